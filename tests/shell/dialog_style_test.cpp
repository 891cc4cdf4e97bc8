#include "app/shell/dialog_style.h"

#include "app/model/settings.h"
#include "app/shell/look/box_style.h"
#include "app/shell/presentation.h"
#include "platform/errors.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace korvex::shell {
namespace {

class FakeGrid : public QWidget, public CompactSetting {
public:
    explicit FakeGrid(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("scaleGrid")); }
    void set_compact(bool value) override { compact = value; ++calls; }
    bool compact = false;
    int calls = 0;
};

TEST(DialogStyleTest, CompactBelowTwelveHundredByEightHundred)
{
    QDialog dialog;
    auto* root = new QVBoxLayout(&dialog);
    dialog_header(root, QStringLiteral("输出尺寸"), QStringLiteral("ruler"), QStringLiteral("按页面查看"));
    auto* grid = new FakeGrid(&dialog);
    auto* nested = new QDialog(&dialog);
    auto* nested_grid = new FakeGrid(nested);
    QWidget* plain_grid = new QWidget(&dialog);
    plain_grid->setObjectName(QStringLiteral("scaleGrid"));  // without the setting: skipped
    QLabel* subtitle = dialog.findChild<QLabel*>(QStringLiteral("dialogSubtitle"));
    ASSERT_NE(subtitle, nullptr);

    struct Case { QSize size; bool compact; };
    for (const Case& c : {Case{{1200, 800}, false}, Case{{1199, 800}, true}, Case{{1200, 799}, true},
                          Case{{1600, 1000}, false}}) {
        SCOPED_TRACE(c.size.width() * 10000 + c.size.height());
        dialog.resize(c.size);
        subtitle->hide();  // hidden for some other reason: shown again when not compact
        style_dialog(&dialog);
        EXPECT_EQ(grid->compact, c.compact);
        EXPECT_EQ(nested_grid->compact, c.compact);
        EXPECT_EQ(subtitle->isHidden(), c.compact);
    }
    EXPECT_EQ(grid->calls, 4);
}

TEST(DialogStyleTest, HeaderNoteAndHeading)
{
    QDialog dialog;
    auto* root = new QVBoxLayout(&dialog);
    dialog_header(root, QStringLiteral("比较尺寸"), QStringLiteral("ruler"), QString());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("dialogSubtitle")), nullptr);
    auto* title = dialog.findChild<QLabel*>(QStringLiteral("dialogTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_FALSE(title->wordWrap());
    auto* row = qobject_cast<QHBoxLayout*>(root->itemAt(0)->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->spacing(), 10);
    EXPECT_EQ(row->contentsMargins(), QMargins(0, 0, 0, 2));
    auto* glyph = qobject_cast<QLabel*>(row->itemAt(0)->widget());
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->maximumWidth(), 32);
    EXPECT_EQ(glyph->property("_ui_icon_spec").toList(),
              (QVariantList{QStringLiteral("ruler"), QStringLiteral("blue"), 30, 30}));

    std::unique_ptr<QLabel> muted(note(QStringLiteral("说明")));
    EXPECT_TRUE(muted->wordWrap());
    EXPECT_TRUE(muted->property("muted").toBool());
    std::unique_ptr<QLabel> section(heading(QStringLiteral("画布")));
    EXPECT_EQ(section->property("role").toString(), "sectionTitle");
    EXPECT_FALSE(section->wordWrap());
}

TEST(DialogStyleTest, CanvasDescriptionLines)
{
    model::Settings settings = model::Settings::create();
    EXPECT_EQ(canvas_description(settings), QStringLiteral("统一画布  10 × 10 cm\n输出像素  1181 × 1181\n分辨率  300 DPI\n"
                                                           "最小边距  5 mm\n在主窗口的导出设置中调整画布。"));
    settings.canvas["width_cm"] = 12.5;
    settings.canvas["margin_mm"] = 0;
    const QStringList lines = canvas_description(settings).split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("统一画布  12.5 × 10 cm"));
    EXPECT_EQ(lines[1], QStringLiteral("输出像素  1476 × 1181"));  // 12.5 cm at 300 DPI: 1476.4 px
    EXPECT_EQ(lines[3], QStringLiteral("最小边距  0 mm"));
    // 1 cm at 300 DPI is 118 px; 4.95 mm is 58.5, so 59 px on each side leaves nothing.
    settings.canvas["width_cm"] = 1.0;
    settings.canvas["margin_mm"] = 4.95;
    try {
        canvas_description(settings);
        FAIL();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "画布像素尺寸不足，请增加尺寸或减小边距。");
    }
}

TEST(PresentationTest, GlyphRowsNotesAndDividers)
{
    using presentation::dimensional_icon;
    using presentation::heading;
    using presentation::symbol;
    using presentation::technical_heading;
    using presentation::command_icon;
    for (const char* name : {"canvas", "canvas-height", "canvas-inset", "canvas-palette", "canvas-width", "close",
                             "copy", "document", "download", "export-archive", "export-layout", "export-merge",
                             "folder", "globe", "guide-clear", "guide-delete", "guide-visible", "image", "message",
                             "model-color", "model-down", "model-left", "model-main", "model-opacity",
                             "model-restore", "model-right", "model-roll-left", "model-roll-right", "model-up",
                             "save", "settings", "trash", "update"})
        EXPECT_FALSE(dimensional_icon(QString::fromLatin1(name)).pixmap(20, 20).isNull()) << name;

    std::unique_ptr<QLabel> glyph(symbol(QStringLiteral("folder"), 22));
    EXPECT_EQ(glyph->size(), QSize(22, 22));
    EXPECT_FALSE(glyph->property("_ui_icon_spec").isValid());  // dimensional glyphs are never refreshed
    std::unique_ptr<QLabel> missing(symbol(QStringLiteral("no-such-glyph"), 20));
    EXPECT_EQ(missing->size(), QSize(20, 20));

    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    QHBoxLayout* title_row = heading(QStringLiteral("<b>联系反馈</b>"), QStringLiteral("message"), 32, true);
    layout->addLayout(title_row);
    auto* caption = qobject_cast<QLabel*>(title_row->itemAt(1)->widget());
    EXPECT_EQ(caption->property("role").toString(), "dialogHeading");
    EXPECT_EQ(caption->textFormat(), Qt::PlainText);
    EXPECT_TRUE(caption->wordWrap());
    EXPECT_EQ(title_row->spacing(), 10);
    QHBoxLayout* section_row = heading(QStringLiteral("诊断信息"), QStringLiteral("document"));
    layout->addLayout(section_row);
    EXPECT_EQ(qobject_cast<QLabel*>(section_row->itemAt(1)->widget())->property("role").toString(), "sectionTitle");
    EXPECT_EQ(section_row->itemAt(0)->widget()->size(), QSize(28, 28));

    QHBoxLayout* export_title = technical_heading(QStringLiteral("导出内容"), QStringLiteral("download"), true);
    layout->addLayout(export_title);
    auto* export_caption = qobject_cast<QLabel*>(export_title->itemAt(1)->widget());
    EXPECT_EQ(export_caption->objectName(), "exportTitle");
    EXPECT_EQ(export_caption->property("role").toString(), "dialogHeading");
    EXPECT_EQ(export_title->itemAt(0)->widget()->size(), QSize(24, 24));
    QHBoxLayout* plain_title = technical_heading(QStringLiteral("输出"), QStringLiteral("download"));
    layout->addLayout(plain_title);
    EXPECT_TRUE(plain_title->itemAt(1)->widget()->objectName().isEmpty());
    EXPECT_EQ(plain_title->itemAt(0)->widget()->size(), QSize(20, 20));

    std::unique_ptr<QLabel> support(presentation::note(QStringLiteral("联系")));
    EXPECT_EQ(support->property("role").toString(), "supportNote");
    std::unique_ptr<QFrame> divider(presentation::line());
    EXPECT_EQ(divider->objectName(), "uiDivider");
    EXPECT_EQ(divider->maximumHeight(), 1);
    QPushButton button;
    EXPECT_EQ(command_icon(&button, QStringLiteral("copy")), &button);
    EXPECT_EQ(button.iconSize(), QSize(20, 20));
}

TEST(FitDetails, TheDetailsPaneTakesItsLongestLine)
{
    const QString path = QStringLiteral("模型文件：/home/someone/projects/客户资料/2024/a-long-folder/assembly_final_v3.step");
    QMessageBox box(QMessageBox::Warning, "处理提醒", "模型读取进程未完成");
    box.setDetailedText("后台任务中的错误：\n" + path);
    QTextEdit* pane = box.findChild<QTextEdit*>();
    ASSERT_NE(pane, nullptr);
    fit_details(&box);
    const int line = QFontMetrics(pane->document()->defaultFont()).horizontalAdvance(path);
    EXPECT_GE(pane->minimumWidth(), std::min(line, 560));  // 70 % of the 800 px test screen at most
    EXPECT_LE(pane->minimumWidth(), 900);

    box.setDetailedText("短");
    fit_details(&box);
    EXPECT_EQ(pane->minimumWidth(), 420);
    QMessageBox plain(QMessageBox::Information, "提示", "没有详情");
    fit_details(&plain);  // no pane: nothing to do
}

}  // namespace
}  // namespace korvex::shell
