// Files whose names are not UTF-8 (GBK names, as archives made on Chinese systems carry), dropped on the window
// or chosen in its dialogs: the import opens the very file and the project records its bytes.
#include "app/window/main_window.h"

#include "app/model/project.h"
#include "app/sources/cad_import_ui.h"
#include "app/three_d/model_dialog.h"
#include "app/window/job_runner.h"
#include "platform/path_text.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"
#include "tests/support/work_project.h"
#include "tests/window/window_test_support.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace korvex::window::legacy_names_test {
namespace {

namespace fs = std::filesystem;

// Answers, while it lives, every modal dialog an import opens as a user taking what is offered would: all pages
// of a PDF, the layers of a drawing as they are, the model's views once its preview shows. A message box (a
// refusal) is recorded as "title|text" and closed.
class ImportAnswers : public QObject {
public:
    ImportAnswers()
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }
    QStringList boxes;

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes << box->windowTitle() + "|" + box->text();
            box->reject();
        } else if (auto* pages = qobject_cast<QInputDialog*>(modal)) {
            pages->accept();
        } else if (auto* layers = qobject_cast<sources::CadImportDialog*>(modal)) {
            layers->accept();
        } else if (auto* model = qobject_cast<three_d::ModelDialog*>(modal)) {
            if (model->valid && model->shown_revision == model->revision && model->preview_thread == nullptr) {
                model->ack->setChecked(true);
                model->generate_button->click();
            }
        }
    }
    QTimer timer;
};

// A name with no escape characters left in it: what the user reads.
bool readable(const std::string& text)
{
    return platform::readable_name(text) == text;
}

class LegacyNamesTest : public ModelReadingTest {};

// A file manager drops a list of URLs whose paths keep each byte percent-encoded; toLocalFile() would read them
// as UTF-8 and lose the GBK bytes, so that the import looked for a file that is not there. Every dialog the
// import opens must be answered: the page prompt opens inside the drop's own sendEvent and would wait for ever.
TEST_F(LegacyNamesTest, EachKindDroppedUnderAGbkNameImportsAndTheProjectSaves)
{
    const struct {
        const char* fixture;
        const char* name;
    } cases[] = {
        {"photos/Portrait_5.jpg", "\xB2\xE2\xCA\xD4.jpg"},  // "测试"
        {"pdf/a3.pdf", "\xB2\xE2\xCA\xD4.pdf"},             // "测试"
        {"dxf/a3.dxf", "\xB5\xD7\xCD\xBC.dxf"},             // "底图"
        {"models/screw.step", "\xC2\xDD\xCB\xBF.step"},     // "螺丝"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const fs::path file = tmp / c.name;
        fs::copy_file(korvex::testing::fixtures_dir() / c.fixture, file);
        QMimeData data;
        data.setData("text/uri-list",
                     "file://" + QByteArray::fromStdString(file.native()).toPercentEncoding("/") + "\r\n");
        MainWindow window;
        window.show();
        ImportAnswers answers;
        drop(window, data);
        ASSERT_TRUE(korvex::testing::wait_until([&] {
            return !answers.boxes.isEmpty() || (!window.busy() && !window.project->views.empty());
        }));
        EXPECT_EQ(answers.boxes, QStringList());
        EXPECT_FALSE(window.project->views.empty());
        for (const model::View& view : window.project->views) {
            EXPECT_EQ(platform::text_path(view.source), fs::canonical(file)) << view.name;
            EXPECT_TRUE(readable(view.group)) << view.group;
        }
        if (!window.project->views.empty()) {
            EXPECT_EQ(korvex::testing::source_after_saving(*window.project, tmp.path()), fs::canonical(file));
        }
        end_running_job(window);
        window._main_preview->stop();
    }
}

// Qt's file dialogs read names as UTF-8 too; the desktop's dialogs hand back such a name with U+FFFD in place of
// each byte that is not UTF-8. The file is found again by how its name reads, the project's folder likewise.
TEST_F(LegacyNamesTest, DialogsThatReadTheNameLossilyStillReachTheFile)
{
    const fs::path folder = tmp / "\xCE\xC4\xBC\xFE";  // "文件"
    fs::create_directory(folder);
    const fs::path photo = folder / "\xB2\xE2\xCA\xD4.jpg";
    fs::copy_file(korvex::testing::fixtures_dir() / "photos" / "Portrait_5.jpg", photo);
    // As the desktop's dialog answers: the path as Qt reads it, accepted without Qt's own look for the file. Typed
    // below the test's folder, which Qt's own dialog can enter.
    const QString start = QString::fromStdString(tmp.path());
    const auto answer_dialog = [start](const std::string& below) {
        const QString typed = QFile::decodeName(QByteArray::fromStdString(below));
        korvex::testing::on_next_modal<QFileDialog>([start, typed](QFileDialog* dialog) {
            dialog->setDirectory(start);
            dialog->selectFile(typed);
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);  // past QFileDialog::accept
        });
    };
    MainWindow window;
    window.show();
    ImportAnswers answers;

    answer_dialog("\xCE\xC4\xBC\xFE/\xB2\xE2\xCA\xD4.jpg");
    window.choose("photo");
    ASSERT_TRUE(korvex::testing::wait_until(
        [&] { return !answers.boxes.isEmpty() || (!window.busy() && !window.project->views.empty()); }));
    EXPECT_EQ(answers.boxes, QStringList());
    ASSERT_EQ(window.project->views.size(), 1u);
    EXPECT_EQ(platform::text_path(window.project->views[0].source), fs::canonical(photo));
    EXPECT_EQ(window.project->views[0].group, "\uFFFD\uFFFD\uFFFD\uFFFD");

    // Saved into the folder under a name the user typed, and opened again from there.
    answer_dialog("\xCE\xC4\xBC\xFE/项目.orv");
    window.save_project();
    ASSERT_TRUE(korvex::testing::wait_until([&] { return !answers.boxes.isEmpty() || !window.busy(); }));
    EXPECT_EQ(answers.boxes, QStringList());
    ASSERT_TRUE(fs::is_regular_file(folder / "项目.orv"));
    window.open_done(model::Project{});  // an empty project in its place, nothing of it unsaved
    answer_dialog("\xCE\xC4\xBC\xFE/项目.orv");
    window.open_project();
    ASSERT_TRUE(korvex::testing::wait_until(
        [&] { return !answers.boxes.isEmpty() || (!window.busy() && !window.project->views.empty()); }));
    EXPECT_EQ(answers.boxes, QStringList());
    ASSERT_EQ(window.project->views.size(), 1u);
    EXPECT_EQ(platform::text_path(window.project->views[0].source), fs::canonical(photo));
    end_running_job(window);
    window._main_preview->stop();
}

}  // namespace
}  // namespace korvex::window::legacy_names_test
