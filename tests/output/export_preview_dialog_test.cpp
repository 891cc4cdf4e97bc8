/*
 * Builds the export preview dialog on a project of three imported photos and works it through its
 * real widgets, then compares labels, check boxes and sizes with the expected text. The fixture
 * owns the project, and the tests hand the dialog pointers into its view list together with the
 * settings to preview. Changes to the project or the settings are therefore made before a dialog
 * is constructed. The size tests also open a nested modal dialog and read the result from the
 * dialog's working project.
 */
#include "app/output/export_preview_dialog.h"
#include "app/output/output_size_controls.h"
#include "app/output/output_size_dialog.h"
#include "app/output/page_preview.h"

#include "app/model/output_size.h"
#include "app/model/photo_import.h"
#include "app/model/unified_canvas.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace korvex::output {
namespace {

class ExportPreviewDialogTest : public ::testing::Test {
protected:
    model::Project project;
    void SetUp() override
    {
        for (const char* photo : {"Portrait_5.jpg", "Landscape_1.jpg", "Landscape_3.jpg"}) {
            project.views.push_back(model::import_photo(project, testing::fixtures_dir() / "photos" / photo));
            project.views.back().group = "产品1";
        }
        // Named out of view order on purpose: the list must put index 1, 主视图, first although it is
        // passed second.
        project.views[0].name = "后视图";
        project.views[1].name = "主视图";
        project.views[2].name = "左视图";
    }
    // The pointers lead into project.views, so no view may be added while a dialog or a test still
    // uses them.
    std::vector<const model::View*> all() const
    {
        return {&project.views[0], &project.views[1], &project.views[2]};
    }
    // Finds a button by its exact caption and returns null when none bears it, so a reworded
    // caption has to be changed in the tests as well.
    static QPushButton* button(QDialog& dialog, const QString& text)
    {
        for (QPushButton* candidate : dialog.findChildren<QPushButton*>())
            if (candidate->text() == text)
                return candidate;
        return nullptr;
    }
};

TEST_F(ExportPreviewDialogTest, StepsThroughTheViewsAtTheirOutputSize)
{
    ExportPreviewDialog dialog(project, all(), project.settings, nullptr, {"A", "B"});
    ASSERT_EQ(dialog.list->count(), 3);
    EXPECT_EQ(dialog.list->item(0)->text(), "主视图");  // the one view order, not the given one
    // actualSize never exceeds the size asked for, so a width of 60 means that the thumbnail fills
    // the full width.
    EXPECT_EQ(dialog.list->item(0)->icon().actualSize(QSize(60, 46)).width(), 60);
    EXPECT_EQ(dialog.list->currentRow(), 0);
    EXPECT_EQ(dialog.page_number->text(), "1 / 3 张附图");
    EXPECT_EQ(dialog.group_label->text(), "整组出图大小\n产品1 · 原始出图大小");
    const int w = dialog.current_image.cols, h = dialog.current_image.rows;
    // Millimetres are pixels times 25.4 over the 300 DPI of the settings, so 300 px would read
    // 25.40.
    EXPECT_EQ(dialog.summary->text(), QString("当前视图：主视图\n\n输出像素  %1 × %2\nWord 尺寸  %3 × %4 mm")
                                          .arg(w)
                                          .arg(h)
                                          .arg(w * 25.4 / 300, 0, 'f', 2)
                                          .arg(h * 25.4 / 300, 0, 'f', 2));
    // These labels have no member to reach them by, so their texts are gathered. contains()
    // compares whole strings, which makes every line of a note count.
    QStringList notes;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        notes << label->text();
    EXPECT_TRUE(notes.contains("待核对：A；B"));
    EXPECT_TRUE(notes.contains("输出上限  1500 × 1500 像素\n分辨率  300 DPI\n四边留白  4 像素"));

    QPushButton* previous = button(dialog, "上一张");
    QPushButton* next = button(dialog, "下一张");
    QTest::mouseClick(previous, Qt::LeftButton);  // stays on the first row
    EXPECT_EQ(dialog.list->currentRow(), 0);
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::mouseClick(next, Qt::LeftButton);  // stays on the last row
    EXPECT_EQ(dialog.list->currentRow(), 2);
    EXPECT_EQ(dialog.page_number->text(), "3 / 3 张附图");
    const QString shown = dialog.summary->text();
    // Rows just outside 0 to 2 are ignored and leave the summary as it was.
    dialog.show_view(-1);
    dialog.show_view(3);
    EXPECT_EQ(dialog.summary->text(), shown);
    dialog.list->setCurrentRow(-1);
    QTest::mouseClick(next, Qt::LeftButton);  // no current row: the first
    EXPECT_EQ(dialog.list->currentRow(), 0);
}

TEST_F(ExportPreviewDialogTest, AViewNameHoldingPlaceholdersIsShownAsTyped)
{
    project.views[1].name = "主视图%1%3";
    ExportPreviewDialog dialog(project, all(), project.settings);
    // The row is searched for by its text because the list has its own order.
    for (int row = 0; row < dialog.list->count(); ++row)
        if (dialog.list->item(row)->text().contains("%1"))
            dialog.list->setCurrentRow(row);
    const int w = dialog.current_image.cols, h = dialog.current_image.rows;
    // The expected text is joined with + since a chain of arg() calls would fill the %1 and %3
    // inside the name.
    EXPECT_TRUE(dialog.summary->text().startsWith(QString("当前视图：主视图%1%3\n\n输出像素  ") + QString::number(w) +
                                                  " × " + QString::number(h) + "\n"))
        << dialog.summary->text().toStdString();
}

TEST_F(ExportPreviewDialogTest, OutputsNeedTheImagesOrTheDocument)
{
    project.settings.outputs = {"zip"};
    ExportPreviewDialog dialog(project, all(), project.settings);
    QPushButton* ok = dialog.bb->button(QDialogButtonBox::Ok);
    EXPECT_EQ(dialog.outputs(), std::vector<std::string>{"zip"});
    // A zip needs something to pack, so the choice is kept in outputs() but cannot be confirmed
    // alone.
    EXPECT_FALSE(ok->isEnabled());
    dialog.checks[1].second->setChecked(true);
    EXPECT_TRUE(ok->isEnabled());
    dialog.checks[0].second->setChecked(true);
    // The second box was ticked before the first, yet the result keeps the fixed order jpg, docx,
    // zip.
    EXPECT_EQ(dialog.outputs(), (std::vector<std::string>{"jpg", "docx", "zip"}));
    dialog.checks[0].second->setChecked(false);
    dialog.checks[1].second->setChecked(false);
    EXPECT_FALSE(ok->isEnabled());

    project.settings.outputs = {"jpg", "docx", "brief", "layout", "zip"};
    ExportPreviewDialog all_checked(project, all(), project.settings);
    // The dialog returns neither "brief" nor "layout", even when the settings hold them.
    EXPECT_EQ(all_checked.outputs(), (std::vector<std::string>{"jpg", "docx", "zip"}));
}

TEST_F(ExportPreviewDialogTest, AnAdjustedGroupSizeStaysInTheDialog)
{
    ExportPreviewDialog dialog(project, all(), project.settings);
    // The handler is registered before the click, because the click opens the modal dialog that it
    // has to operate and close.
    testing::on_next_modal<OutputSizeDialog>([](OutputSizeDialog* size) {
        QTest::mouseClick(size->controls->radios[1].second, Qt::LeftButton);
        QTest::mouseClick(size->bb->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(dialog.adjust, Qt::LeftButton);
    EXPECT_EQ(dialog.group_label->text(), "整组出图大小\n产品1 · 自动适配输出上限");
    // The second radio button stands for the "fit" mode, stored under the group's name in the
    // dialog's working project.
    EXPECT_EQ(model::group_size(dialog.working, "产品1")["mode"], "fit");
    EXPECT_EQ(project.output_sizes, model::Json::object());  // the given project is untouched
    EXPECT_TRUE(dialog.working.history.empty());             // no undo step

    testing::on_next_modal<OutputSizeDialog>([](OutputSizeDialog* size) { size->reject(); });
    QTest::mouseClick(dialog.adjust, Qt::LeftButton);
    // Rejecting the size dialog keeps the mode accepted before it.
    EXPECT_EQ(model::group_size(dialog.working, "产品1")["mode"], "fit");
}

TEST_F(ExportPreviewDialogTest, TheUnifiedCanvasDescribesItselfAndLocksTheSize)
{
    // The canvas is set in a copy, so the dialog shows it only if it follows the settings argument
    // and not project.settings.
    model::Settings settings = project.settings;
    settings.canvas = model::clean_canvas({{"enabled", true}, {"background", "custom"}, {"color", "#ffffff"}});
    ExportPreviewDialog dialog(project, all(), settings);
    EXPECT_FALSE(dialog.adjust->isEnabled());
    EXPECT_EQ(dialog.group_label->text(), "统一画布 · 产品1");
    // No size is given, so the canvas takes its default; 1181 px is what 10 cm comes to at 300
    // DPI.
    EXPECT_EQ(dialog.current_image.size(), cv::Size(1181, 1181));
}

}  // namespace
}  // namespace korvex::output
