/*
 * Tests the widgets that choose and preview the output size of a view group, from the page drawing
 * up to the dialog that edits a project. PagePreview draws one image on a white page, and
 * CompareDialog shows two of them on a common page size. OutputSizeControls holds the size rule as
 * JSON. In OutputSizeDialog a change of that rule starts a timer, whose timeout renders a preview
 * from the dialog's own working copy. The dialog tests compare this preview pixel by pixel with
 * what prepare_output and render_output give for the same rule.
 */
#include "app/output/compare_dialog.h"
#include "app/output/output_size_controls.h"
#include "app/output/output_size_dialog.h"
#include "app/output/page_preview.h"

#include "app/model/output_size.h"
#include "app/model/photo_import.h"
#include "app/model/unified_canvas.h"
#include "app/output/output_render.h"
#include "app/model/project.h"
#include "app/shell/theme.h"
#include "app/shell/look/ui_style.h"
#include "platform/errors.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace korvex::output {
namespace {

namespace fs = std::filesystem;

cv::Mat blank(int width, int height)
{
    return cv::Mat(height, width, CV_8UC3, cv::Scalar(200, 200, 200));
}

// Finds an item by its concrete class, because plain graphics items such as the pixmap are not
// QObjects and findChild cannot reach them. Gives the topmost match, or nullptr when the scene
// holds none.
template <class Item>
Item* item_of(QGraphicsScene* scene)
{
    for (QGraphicsItem* item : scene->items())
        if (auto* found = dynamic_cast<Item*>(item))
            return found;
    return nullptr;
}

// Sends a real press and release, so the button's clicked signal fires; setChecked would change
// the state without it.
void click(QToolButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// ---- page preview ------------------------------------------------------------------------------------------

TEST(PagePreview, DrawsTheImageAtWordScaleOnAtLeastAnA4Page)
{
    PagePreview preview;
    preview.resize(300, 400);
    preview.fit();  // nothing drawn yet: nothing to fit
    EXPECT_FALSE(preview.page_bounds);
    // Page sizes and positions are in points, 1/72 inch. Without given bounds the width is the
    // image plus 48 and the height the image plus 80, but neither goes below A4. The square is
    // 1500 / 300 * 72 = 360 points wide, so x = (595.276 - 360) / 2 = 117.638 and y = (841.89 -
    // 360) / 2 - 12 = 228.945, which is 12 above the middle.
    const struct {
        const char* name;
        cv::Size pixels;
        int dpi;
        std::optional<QSizeF> bounds;
        QSizeF page;
        QPointF at;
    } cases[] = {
        {"square", {1500, 1500}, 300, std::nullopt, {595.276, 841.89}, {117.638, 228.945}},
        {"wide", {2400, 1200}, 300, std::nullopt, {624, 841.89}, {24, 264.945}},
        {"large", {1500, 2000}, 72, std::nullopt, {1548, 2080}, {24, 28}},
        {"given_page", {1500, 1500}, 300, QSizeF(700, 900), {700, 900}, {170, 258}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preview.set_image(blank(c.pixels.width, c.pixels.height), "主视图", c.dpi, c.bounds);
        ASSERT_TRUE(preview.page_bounds);
        EXPECT_NEAR(preview.page_bounds->width(), c.page.width(), 1e-9);
        EXPECT_NEAR(preview.page_bounds->height(), c.page.height(), 1e-9);
        // Shadow, page, pixmap and caption. The count stays at four through the loop, so set_image
        // replaces the previous drawing instead of adding to it.
        EXPECT_EQ(preview.scene()->items().size(), 4);
        auto* pixmap = item_of<QGraphicsPixmapItem>(preview.scene());
        ASSERT_NE(pixmap, nullptr);
        EXPECT_NEAR(pixmap->pos().x(), c.at.x(), 1e-6);
        EXPECT_NEAR(pixmap->pos().y(), c.at.y(), 1e-6);
        EXPECT_DOUBLE_EQ(pixmap->scale(), 72.0 / c.dpi);
        auto* caption = item_of<QGraphicsTextItem>(preview.scene());
        ASSERT_NE(caption, nullptr);
        // The caption starts 20 points below the image: for the square the image ends at 228.945 +
        // 360 = 588.945 and the caption is at 608.945.
        EXPECT_NEAR(caption->pos().y(), (c.page.height() + c.pixels.height * 72.0 / c.dpi) / 2 + 8, 1e-6);
        EXPECT_EQ(preview.scene()->sceneRect(), QRectF(-20, -20, c.page.width() + 40, c.page.height() + 40));
    }
    // The whole page fits the window, also after a zoom and a resize.
    preview.show();
    // The zoom leaves only part of the page in sight, so the check below passes only if the view
    // is fitted again afterwards. 700 x 900 is the page of the last case above.
    preview.scale(4, 4);
    preview.resize(320, 420);
    QApplication::processEvents();
    const QRectF shown = preview.mapToScene(preview.viewport()->rect()).boundingRect();
    EXPECT_TRUE(shown.adjusted(-1, -1, 1, 1).contains(QRectF(0, 0, 700, 900)));

    // A theme switch recolours the workspace and the shadow, never the white page.
    shell::select_colors("classic_color");
    shell::refresh_widget_icons(qApp);
    EXPECT_EQ(preview.backgroundBrush().color(), shell::COLORS.color("preview_workspace"));
    EXPECT_EQ(preview.shadow->brush().color(), shell::COLORS.color("preview_shadow"));
    // The selected theme is global state, so the default is put back for the tests that follow.
    shell::select_colors(shell::DEFAULT_THEME);
    shell::refresh_widget_icons(qApp);
    EXPECT_EQ(preview.backgroundBrush().color(), shell::COLORS.color("preview_workspace"));
    int white_pages = 0;
    // The shadow is a rectangle item too and has to be left out of the count.
    for (QGraphicsItem* item : preview.scene()->items())
        if (auto* rect = dynamic_cast<QGraphicsRectItem*>(item); rect != nullptr && rect != preview.shadow)
            white_pages += rect->brush().color() == Qt::white;
    EXPECT_EQ(white_pages, 1);
}

// ---- output size controls ----------------------------------------------------------------------------------

TEST(OutputSizeControls, KeepsAStoredEnlargementUntilTheUserChooses)
{
    OutputSizeControls controls;
    QToolButton* original = controls.radios[0].second;
    QToolButton* fit = controls.radios[1].second;
    EXPECT_EQ(controls.value(), (model::Json{{"mode", "original"}, {"factor", 1.0}}));
    EXPECT_TRUE(original->isChecked());
    EXPECT_EQ(controls.before_text->text(), "正在计算…");
    // Counts one signal for the accepted set_value, none for the refused one and one for each of
    // the two clicks, which makes 3.
    QSignalSpy changes(&controls, &OutputSizeControls::changed);

    // A multiply rule is shown on the first radio button, whose text then speaks of the current
    // size, while value() still returns the stored record with its factor. The accessible name
    // does not follow the changed text.
    controls.set_value({{"mode", "multiply"}, {"factor", 2.5}});
    EXPECT_EQ(original->text(), "保持当前大小");
    EXPECT_EQ(original->accessibleName(), "保持原始大小");
    EXPECT_TRUE(original->isChecked());
    EXPECT_EQ(controls.value(), (model::Json{{"mode", "multiply"}, {"factor", 2.5}}));

    EXPECT_EQ(testing::user_error_of([&] { controls.set_value({{"mode", "zoom"}}); }), "未知的整组出图大小模式");
    EXPECT_EQ(original->text(), "保持当前大小");  // a refused record changes nothing
    EXPECT_EQ(changes.count(), 1);

    click(original);  // the checked button still drops the kept record
    EXPECT_EQ(original->text(), "保持原始大小");
    EXPECT_TRUE(original->isChecked());
    EXPECT_EQ(controls.value(), (model::Json{{"mode", "original"}, {"factor", 1.0}}));
    click(fit);
    EXPECT_TRUE(fit->isChecked());
    EXPECT_FALSE(original->isChecked());
    EXPECT_EQ(controls.value(), (model::Json{{"mode", "fit"}, {"factor", 1.0}}));
    EXPECT_EQ(changes.count(), 3);

    controls.set_value({{"mode", "multiply"}, {"factor", 3}});
    // Index 1 comes first because a combo box sends no index change when it is set to the index it
    // already has. Back at 0, the value is the plain original rule and not the record with factor
    // 3.
    controls.mode->setCurrentIndex(1);  // a change from outside drops the kept record too
    controls.mode->setCurrentIndex(0);
    EXPECT_EQ(controls.value()["mode"], "original");

    // The Word size follows from the second size: 1500 / 300 * 25.4 = 127.00 mm and 1125 / 300 *
    // 25.4 = 95.25 mm.
    controls.show_dimensions("主视图", {1200, 900}, {1500, 1125}, 300);
    EXPECT_EQ(controls.view_name->text(), "当前尺寸：主视图");
    EXPECT_EQ(controls.before_text->text(), "1200 × 900 像素");
    EXPECT_EQ(controls.after_text->text(), "1500 × 1125 像素");
    EXPECT_EQ(controls.word_size->text(), "Word 中约 127.00 × 95.25 毫米\n（300 DPI，含四边留白）");
}

// ---- comparison --------------------------------------------------------------------------------------------

TEST(CompareDialog, ShowsBothSidesOnOnePageSize)
{
    // The shared page must hold both images. In the second case they measure 720 x 240 and 240 x
    // 960 points, so the width comes from the first, 720 + 48 = 768, and the height from the
    // second, 960 + 80 = 1040.
    const struct {
        const char* name;
        cv::Size before, after;
        QSizeF page;
    } pages[] = {
        {"both_small", {1000, 800}, {1500, 1500}, {595.276, 841.89}},
        {"sides_from_each", {3000, 1000}, {1000, 4000}, {768, 1040}},
    };
    for (const auto& c : pages) {
        SCOPED_TRACE(c.name);
        CompareDialog dialog(blank(c.before.width, c.before.height), blank(c.after.width, c.after.height), "主视图",
                             300, {{"mode", "fit"}});
        ASSERT_EQ(dialog.pages.size(), 2u);
        for (PagePreview* page : dialog.pages) {
            EXPECT_NEAR(page->page_bounds->width(), c.page.width(), 1e-9);
            EXPECT_NEAR(page->page_bounds->height(), c.page.height(), 1e-9);
        }
    }

    // A missing count and a count of 0 give the same footer; the number appears only for the 3.
    // The multiply title carries its factor.
    const struct {
        model::Json policy;
        std::optional<int> count;
        QString title;
        QString footer;
    } labels[] = {
        {{{"mode", "fit"}}, std::nullopt, "自动适配输出上限", "本组视图同步调整，保持核对后的比例。"},
        {{{"mode", "multiply"}, {"factor", 1.5}}, 0, "整组放大 1.5 倍", "本组视图同步调整，保持核对后的比例。"},
        {{{"mode", "original"}}, 3, "原始出图大小", "本组 3 张视图同步调整，保持核对后的比例。"},
    };
    for (const auto& c : labels) {
        CompareDialog dialog(blank(1500, 1500), blank(1500, 1500), "主视图", 300, c.policy, nullptr, c.count);
        QStringList texts;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains("原始大小"));
        EXPECT_TRUE(texts.contains(c.title)) << c.title.toStdString();
        EXPECT_TRUE(texts.contains(c.footer)) << c.footer.toStdString();
        EXPECT_TRUE(texts.contains("Word 中约 127.00 × 127.00 毫米"));
    }

    CompareDialog dialog(blank(10, 10), blank(20, 20), "主视图", 300, {{"mode", "fit"}});
    dialog.show();
    auto* subtitle = dialog.findChild<QLabel*>("dialogSubtitle");
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(), "同一页幅 · 同一预览倍率 · 300 DPI");
    // The subtitle gives way in a narrow window: hidden at 1100, back at 1300. processEvents lets
    // the dialog handle the resize before the check.
    dialog.resize(1100, 900);
    QApplication::processEvents();
    EXPECT_TRUE(subtitle->isHidden());
    dialog.resize(1300, 900);
    QApplication::processEvents();
    EXPECT_FALSE(subtitle->isHidden());
    QTest::mouseClick(dialog.back, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// ---- output size dialog ------------------------------------------------------------------------------------

class OutputSizeDialogTest : public ::testing::Test {
protected:
    // Filled with two photos in one group, so a group rule applies to more than the view being
    // previewed.
    model::Project project;
    void SetUp() override
    {
        // Width and height are the output limit that the dialog quotes in its note.
        project.settings = model::Settings::create(model::Json{{"width", 1000}, {"height", 700}, {"margin_px", 3}});
        for (const char* photo : {"Landscape_1.jpg", "Portrait_5.jpg"}) {
            model::View view = model::import_photo(project, testing::fixtures_dir() / "photos" / photo);
            view.group = "椅子";
            project.views.push_back(view);
        }
    }
    // Refers into project.views, so the reference holds only while that vector is not grown or
    // replaced.
    const model::View& first() const { return project.views[0]; }
    // What the export writes for the first view with the group sized by `rule`.
    cv::Mat exported(const model::Json& rule) const
    {
        // The rule goes into a copy, which leaves the fixture's project as it was. The layout is
        // built from pointers into this copy and looked up by its uid, so both calls must use the
        // same copy.
        model::Project copy = project;
        model::set_group_size(copy, "椅子", rule, false);
        const OutputLayout layout = prepare_output(copy, std::vector<const model::View*>{&copy.views[0]});
        return render_output(copy.views[0], copy.settings, entry_of(layout, copy.views[0].uid));
    }
    static bool same(const cv::Mat& a, const cv::Mat& b)
    {
        // Size and type come first because cv::norm raises an error on images that differ in them.
        // A largest difference of 0 then means equal pixels.
        return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
    }
    // Runs the pending preview: its timer waits 180 ms after the last change, then renders at once.
    static bool settle(const OutputSizeDialog& dialog)
    {
        return testing::wait_until([&] { return !dialog.timer->isActive(); });
    }
};

TEST_F(OutputSizeDialogTest, PreviewsTheChosenRuleOnACopyOfTheProject)
{
    const model::Json sizes_before = project.output_sizes;
    // The constructor renders the first preview itself: image is filled here without waiting for
    // the timer.
    OutputSizeDialog dialog(project, first());
    EXPECT_EQ(dialog.controls->value()["mode"], "original");
    ASSERT_FALSE(dialog.image.empty());
    EXPECT_TRUE(same(dialog.image, dialog.before_image));  // no rule: the preview is the original
    EXPECT_TRUE(same(dialog.before_image, exported({{"mode", "original"}})));
    EXPECT_EQ(dialog.controls->limit_note->text(),
              "输出上限 1000 × 700 像素；达到上限时统一限制比例，低像素原图的缺失细节不会恢复。");

    int previews = 0;
    // Counts timeouts, not clicks. A further click starts the wait again, so fit, original, fit
    // ends in a single render with the fit rule.
    QObject::connect(dialog.timer, &QTimer::timeout, [&] { ++previews; });
    click(dialog.controls->radios[1].second);
    click(dialog.controls->radios[0].second);
    click(dialog.controls->radios[1].second);
    ASSERT_TRUE(settle(dialog));
    EXPECT_EQ(previews, 1);  // one preview for the burst, of the last choice
    EXPECT_TRUE(same(dialog.image, exported({{"mode", "fit"}})));  // exactly the export pixels
    EXPECT_EQ(dialog.controls->after_text->text(),
              QString("%1 × %2 像素").arg(dialog.image.cols).arg(dialog.image.rows));
    EXPECT_TRUE(dialog.compare->isEnabled());
    // The choice is held in the dialog's working project even before anything is accepted.
    EXPECT_EQ(dialog.working.output_sizes["椅子"]["mode"], "fit");
    EXPECT_EQ(project.output_sizes, sizes_before);  // the project itself is never touched

    dialog.reject();
    EXPECT_EQ(project.output_sizes, sizes_before);
}

TEST_F(OutputSizeDialogTest, AcceptsOnlyAPreviewThatSucceeds)
{
    // Stored before the dialog opens, so the controls have to start from the saved rule and not
    // from the default one.
    model::set_group_size(project, "椅子", {{"mode", "fit"}}, false);
    {
        OutputSizeDialog dialog(project, first());
        EXPECT_TRUE(dialog.controls->radios[1].second->isChecked());
        // The original size, though the group is stored as fit.
        EXPECT_TRUE(same(dialog.before_image, exported({{"mode", "original"}})));
        EXPECT_EQ(project.output_sizes["椅子"]["mode"], "fit");
        // OK while a preview waits: the preview runs first, then the dialog closes.
        click(dialog.controls->radios[0].second);
        // There is no settle() before this click, so the timer is still running when OK is
        // pressed. It has to be stopped once the dialog has closed.
        QTest::mouseClick(dialog.bb->button(QDialogButtonBox::Ok), Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.value(), (model::Json{{"mode", "original"}, {"factor", 1.0}}));
        EXPECT_FALSE(dialog.timer->isActive());
    }
    {
        model::Project broken = project;
        // The dialog must be built before the file is moved, since its constructor already
        // renders. The next preview reads the file again and fails.
        OutputSizeDialog dialog(broken, broken.views[0]);
        fs::rename(broken.views[0].image, broken.views[0].image + ".gone");  // the view can no longer be read
        click(dialog.controls->radios[0].second);
        dialog.accept();
        // accept() does not close the dialog after a failed preview, so the result stays at
        // Rejected, the value a QDialog starts with.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(dialog.controls->word_size->text().startsWith("无法预览：")) << dialog.controls->word_size->text().toStdString();
        EXPECT_FALSE(dialog.compare->isEnabled());
        EXPECT_FALSE(dialog.bb->button(QDialogButtonBox::Ok)->isEnabled());
        // The file needs its old name back before the next render. update_preview() is then called
        // directly, without the timer.
        fs::rename(broken.views[0].image + ".gone", broken.views[0].image);
        dialog.update_preview();  // the next good preview enables both again
        EXPECT_TRUE(dialog.compare->isEnabled());
        EXPECT_TRUE(dialog.bb->button(QDialogButtonBox::Ok)->isEnabled());
    }
}

TEST_F(OutputSizeDialogTest, TheUnifiedCanvasOnlyPreviews)
{
    model::Settings settings = project.settings;
    // The record names no size, so the 10 x 10 cm come from defaults. At 300 DPI that is 10 / 2.54
    // * 300 = 1181.1, rounded to 1181 pixels.
    settings.canvas = model::clean_canvas({{"enabled", true}, {"background", "custom"}, {"color", "#ffffff"}});
    OutputSizeDialog dialog(project, first(), settings);
    EXPECT_FALSE(dialog.controls->isEnabled());
    EXPECT_FALSE(dialog.compare->isEnabled());
    EXPECT_TRUE(dialog.controls->limit_note->text().startsWith("统一画布  10 × 10 cm"));
    EXPECT_EQ(dialog.image.size(), cv::Size(1181, 1181));  // the canvas at 300 dpi
    dialog.show();
    // Tries two ways to confirm, the Return key and a direct accept(); neither may end in Accepted
    // while the canvas is on.
    QTest::keyClick(&dialog, Qt::Key_Return);
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(OutputSizeDialogTest, AStoredInvalidRuleRefusesToOpen)
{
    // Lies above the limit of 20 and is written straight into the stored sizes. The constructor
    // itself throws the user error, so no dialog comes into being.
    project.output_sizes["椅子"] = {{"mode", "multiply"}, {"factor", 40}};
    EXPECT_EQ(testing::user_error_of([&] { OutputSizeDialog dialog(project, first()); }), "整组放大倍数应为1～20倍");
}

}  // namespace
}  // namespace korvex::output
