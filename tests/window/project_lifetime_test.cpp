// How a project ends in the window. Closing asks about unsaved work only when the project holds something it did
// not hold when it was last opened or saved: reopening, browsing, a refused import and a cancelled dialog change
// nothing. A project's work folder goes with it when another project is opened and when the window closes.
#include "app/model/project.h"
#include "app/output/view_list.h"
#include "app/window/main_window.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/window/window_test_support.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <filesystem>
#include <memory>

namespace korvex::window {
namespace {

namespace fs = std::filesystem;
using testing::on_next_modal;
using testing::wait_until;

class ProjectLifetimeTest : public ShownWindowTest {
protected:
    // Closes the window as the window manager asks it to and answers a question, if one comes, with "否".
    // Returns the question's text, or "" when the window closed without asking.
    QString close_asks()
    {
        struct Seen {
            bool finished = false;
            QString text;
        };
        auto seen = std::make_shared<Seen>();
        on_next_modal<QMessageBox>(
            [seen](QMessageBox* box) {
                if (seen->finished)
                    return;  // a later box is not this close's
                seen->text = box->text();
                box->button(QMessageBox::No)->click();
            },
            100);
        const bool closed = window->close();
        seen->finished = true;
        QApplication::processEvents();  // the queued quit has no loop to end here
        EXPECT_EQ(closed, seen->text.isEmpty());
        return seen->text;
    }

    // A project of three photo views, saved to a file and opened from it, as after "打开项目".
    void reopen_saved_project()
    {
        model::Project made;
        for (int i = 0; i < 3; ++i) {
            cv::Mat image(40, 60, CV_8UC4, cv::Scalar(40 * i, 90, 200, 255));
            made.views.push_back(model::View{.image = made.png(image), .source = "/photos/p.png",
                                             .name = "主视图", .group = "产品"});
        }
        made.save(tmp / "saved.orv");
        window->open_done(model::Project::load(tmp / "saved.orv"));
        ASSERT_EQ(project().views.size(), 3u);
    }

    void click_row(int row, Qt::KeyboardModifiers modifiers = {})
    {
        QListWidget* list = window->list;
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    testing::TempDir tmp;
    testing::ScopedEnv temp{"TMPDIR", tmp.path().c_str()};
};

TEST_F(ProjectLifetimeTest, ReopeningBrowsingRefusalsAndCancelledDialogsLeaveNothingToSave)
{
    reopen_saved_project();
    EXPECT_FALSE(window->unsaved_changes()) << "merely reopened";

    // Browsing: click through the list and step with the keyboard.
    for (int row : {1, 2, 0})
        click_row(row);
    QTest::keyClick(window->list, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_FALSE(window->unsaved_changes()) << "browsed";

    // Refused imports: files that are no pictures, and a mixed batch.
    testing::write_text(tmp / "note.jpg", "not a picture");
    testing::write_text(tmp / "sheet.dxf", "0\nEOF\n");
    for (const std::vector<fs::path>& files :
         {std::vector<fs::path>{tmp / "note.jpg"}, std::vector<fs::path>{tmp / "note.jpg", tmp / "sheet.dxf"}}) {
        // Each refusal says so in a box; waited for, so no answer is left pending for a later box.
        auto refused = std::make_shared<QString>();
        on_next_modal<QMessageBox>([refused](QMessageBox* box) {
            *refused = box->text();
            box->buttons().first()->click();
        });
        QStringList paths;
        for (const fs::path& file : files)
            paths << QString::fromStdString(file.string());
        drop_files(*window, paths);
        ASSERT_TRUE(wait_until([&] {
            return !refused->isEmpty() && !window->busy() && QApplication::activeModalWidget() == nullptr;
        })) << "no refusal for " << files.size() << " file(s)";
        ASSERT_EQ(project().views.size(), 3u);
    }
    EXPECT_FALSE(window->unsaved_changes()) << "refused imports";

    // A rename dialog opened and cancelled.
    on_next_modal<QInputDialog>([](QInputDialog* dialog) { dialog->reject(); });
    window->prompt_rename(QString::fromStdString(project().views[1].uid));
    EXPECT_EQ(close_asks(), "") << "cancelled rename";
}

TEST_F(ProjectLifetimeTest, RealChangesAskUntilSavedOrUndone)
{
    reopen_saved_project();
    // Unticking a view is a change that the file would not hold.
    QListWidget* list = window->list;
    const QPoint box = check_indicator(list, 1).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box);
    ASSERT_FALSE(project().views[1].selected) << "the click landed on the check box";
    EXPECT_EQ(close_asks(), "未保存的调整会丢失。确认退出？");
    EXPECT_TRUE(window->isVisible());

    // Undone, the project is as it was opened.
    QTest::mouseClick(window->undo_button, Qt::LeftButton);
    ASSERT_TRUE(project().views[1].selected);
    EXPECT_FALSE(window->unsaved_changes());

    // Changed again and saved: nothing left to lose.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box);
    ASSERT_FALSE(project().views[1].selected);
    const QString target = QString::fromStdString((tmp / "again.orv").string());
    on_next_modal<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(target);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    window->save_project();
    ASSERT_TRUE(wait_until([&] { return !window->busy() && fs::exists(target.toStdString()); }));
    ASSERT_TRUE(wait_until([&] { return window->status->text().startsWith("已保存项目"); }));
    EXPECT_EQ(close_asks(), "");
}

// Before any import: a fresh window closes without a word, but what was typed into it is asked about.
TEST_F(ProjectLifetimeTest, WorkTypedBeforeAnyImportAsksToo)
{
    ASSERT_TRUE(project().views.empty());
    EXPECT_FALSE(window->unsaved_changes()) << "nothing done yet";
    const auto type = [&](QWidget* field, const QString& keys) {
        for (int i = 0; i < window->inspector->count(); ++i)
            if (window->inspector->widget(i)->isAncestorOf(field))
                window->inspector->setCurrentIndex(i);
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, keys);
        QTest::keyClick(field, Qt::Key_Tab);
        QApplication::processEvents();
    };
    const std::pair<QWidget* (*)(MainWindow&), const char*> edits[] = {
        {[](MainWindow& w) -> QWidget* { return w.product_name; }, "Lamp 1"},
        {[](MainWindow& w) -> QWidget* { return w.maxw; }, "1200"},
    };
    for (const auto& [field, keys] : edits) {
        SCOPED_TRACE(keys);
        type(field(*window), keys);
        EXPECT_EQ(close_asks(), "未保存的调整会丢失。确认退出？");
        EXPECT_TRUE(window->isVisible());
        // The next edit in a window of its own.
        window->_main_preview->stop();
        window = std::make_unique<MainWindow>();
        window->show();
    }
}

// The open dialog lists only ".orv" files: a name typed without the suffix is saved with it.
TEST_F(ProjectLifetimeTest, ANameTypedWithoutTheSuffixIsSavedWithIt)
{
    reopen_saved_project();
    struct Case {
        const char* typed;
        const char* saved;
    };
    for (const Case c : {Case{"p1", "p1.orv"}, Case{"p2.v2", "p2.v2.orv"}, Case{"p3.orv", "p3.orv"}}) {
        SCOPED_TRACE(c.typed);
        on_next_modal<QFileDialog>([&](QFileDialog* dialog) {
            dialog->setDirectory(QString::fromStdString(tmp.path().string()));
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            name->selectAll();
            QTest::keyClicks(name, c.typed);
            QTest::keyClick(name, Qt::Key_Return);
        });
        window->save_project();
        ASSERT_TRUE(wait_until([&] { return !window->busy() && window->status->text().startsWith("已保存项目"); }));
        EXPECT_TRUE(fs::is_regular_file(tmp / c.saved));
        if (std::string(c.typed) != c.saved) {
            EXPECT_FALSE(fs::exists(tmp / c.typed));
        }
        EXPECT_TRUE(window->status->text().endsWith(c.saved)) << window->status->text().toStdString();
        window->status->clear();
    }
}

TEST_F(ProjectLifetimeTest, TheWorkFolderGoesWhenAnotherProjectIsOpenedAndWhenTheWindowCloses)
{
    const fs::path first = project().work;
    testing::write_text(first / "copy.step", "model bytes");
    model::Project opened;
    const fs::path second = opened.work;
    window->open_done(std::move(opened));
    // A preview worker may still hold a copy of the old project for a moment.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(first); })) << first;
    EXPECT_TRUE(fs::is_directory(second));

    EXPECT_EQ(close_asks(), "");
    window->_main_preview->stop();
    window.reset();  // as the program's entry does after its loop ends
    EXPECT_TRUE(wait_until([&] { return !fs::exists(second); })) << second;
    window = std::make_unique<MainWindow>();  // for the fixture's tear-down
}

}  // namespace
}  // namespace korvex::window
