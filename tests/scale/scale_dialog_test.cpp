// The scale review dialog as it opens: what it takes up from the views, its widgets, and its layout at the
// sizes small and large screens give it.
#include "app/scale/scale_dialog.h"

#include "app/model/image_codec.h"
#include "app/model/project.h"
#include "app/scale/scale_dialog_state.h"
#include "app/scale/scale_preview.h"
#include "app/scale/view_grid.h"
#include "app/shell/theme_widgets.h"
#include "app/three_d/preview_cache.h"
#include "platform/errors.h"
#include "tests/support/gui_support.h"
#include "tests/support/test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex::scale {
namespace {

using model::Json;
using model::View;

// Builds a view in memory for the tests of pure functions. The image name is set but no such file
// is written here, and the density of 1.0 makes the opening factor 1.0 unless a test changes the
// density or saves a factor in meta.
View view(const std::string& uid, const std::string& name, Json meta = Json::object())
{
    return View{.image = "v.png", .name = name, .uid = uid, .px_per_unit = 1.0, .meta = std::move(meta)};
}

// With nothing saved, the opening factors come from the densities: under one scale_key, view a at
// 2 pixels per unit opens at 0.5 beside view b at 1 pixel per unit, which opens at 1.0. Stamp,
// swaps and review stay empty rather than being filled with defaults.
TEST(ScaleDialogOpening, FirstOpeningTakesDensitiesAndTheFirstFrontView)
{
    std::vector<View> views{view("a", "左视图"), view("b", "主视图"), view("c", "主视图")};
    views[0].px_per_unit = 2.0;
    views[0].scale_key = "verified:x";
    views[1].scale_key = "verified:x";
    const OpeningState state = opening_state(views);
    EXPECT_DOUBLE_EQ(*state.initial.find("a"), 0.5);
    EXPECT_DOUBLE_EQ(*state.initial.find("b"), 1.0);
    EXPECT_TRUE(state.axis_swaps.empty());
    EXPECT_FALSE(state.stretch_stamp);
    EXPECT_TRUE(state.saved_review.empty());
    // Rows 1 and 2 are both front views, so this pins that the first match is taken.
    EXPECT_EQ(state.opening_row, 1);
    // With no front view in the list the opening row falls back to 0, so a non-empty group still
    // has a valid row.
    EXPECT_EQ(opening_state({view("x", "立体图"), view("y", "参考图")}).opening_row, 0);
}

// A saved factor is untrusted input: it counts when it is a JSON number from 0.0001 to 10000, both
// ends included. A factor in scale_review also needs the ui_scale_review flag beside it. Anything
// else falls back to the density factor, which is 1.0 here because both views share one density.
TEST(ScaleDialogOpening, SavedFactorsAreTakenOnlyWhenTheDialogWroteThemAndTheyAreUsable)
{
    struct Case {
        const char* what;
        Json meta;
        double expected;
    };
    // NaN is held as a JSON number, so a check of the type alone would let it through; the range
    // check has to reject it as well.
    const Json nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {"ui state factor", {{"scale_ui_state", {{"factor", 2.5}}}}, 2.5},
        {"review without ui flag", {{"scale_review", {{"relative_factor", 0.8}}}}, 1.0},
        {"review with ui flag", {{"scale_review", {{"relative_factor", 0.8}, {"ui_scale_review", true}}}}, 0.8},
        {"lower bound", {{"scale_ui_state", {{"factor", 0.0001}}}}, 0.0001},
        {"upper bound", {{"scale_ui_state", {{"factor", 10000}}}}, 10000},
        {"below range", {{"scale_ui_state", {{"factor", 0.00009}}}}, 1.0},
        {"above range", {{"scale_ui_state", {{"factor", 10000.5}}}}, 1.0},
        {"zero", {{"scale_ui_state", {{"factor", 0}}}}, 1.0},
        {"negative", {{"scale_ui_state", {{"factor", -2}}}}, 1.0},
        {"not a number", {{"scale_ui_state", {{"factor", nan}}}}, 1.0},
        {"text", {{"scale_ui_state", {{"factor", "2.5"}}}}, 1.0},
    };
    for (const Case& c : cases) {
        const OpeningState state = opening_state({view("m", "主视图"), view("v", "左视图", c.meta)});
        EXPECT_DOUBLE_EQ(*state.initial.find("v"), c.expected) << c.what;
    }
}

// Each item has its own precedence rule: a view's own swap flag beats the flag in its review
// record, while the stamp and the saved review come from the first view that holds a usable one.
// The four views are laid out so that a last-wins rule would give other results.
TEST(ScaleDialogOpening, SwapsStampAndSavedReviewFollowTheFirstViewThatHasThem)
{
    const Json review_a{{"ui_scale_review", true}, {"reference_uid", "c"}, {"comparison_mode", "2"}};
    const Json review_b{{"ui_scale_review", true}, {"reference_uid", "a"}};
    // View a's review record lacks ui_scale_review, so it is passed over as a saved review and
    // view b's is taken. View d has no swap flag of its own, so the one in its record counts.
    std::vector<View> views{
        view("a", "主视图", {{"projection_axes_swapped", false}, {"scale_review", {{"projection_axes_swapped", true}}}}),
        view("b", "左视图", {{"scale_review", review_a}, {"stretch_flow_v20", ""}}),
        view("c", "俯视图", {{"scale_review", review_b}, {"stretch_flow_v20", "s1"}, {"projection_axes_swapped", true}}),
        view("d", "右视图", {{"scale_review", {{"projection_axes_swapped", true}}}, {"stretch_flow_v20", "s2"}}),
    };
    const OpeningState state = opening_state(views);
    EXPECT_EQ(state.axis_swaps, (model::Swaps{"c", "d"}));  // a's own false flag wins over its record
    EXPECT_EQ(state.stretch_stamp, Json("s1"));              // b's empty stamp is skipped
    EXPECT_EQ(state.saved_review, review_a);                 // the earlier review wins, not merged
    // Row 2 is view c, the reference_uid of the review taken from view b. The front view in row 0
    // would have been the choice without it.
    EXPECT_EQ(state.opening_row, 2);

    // A reference that left the group falls back to the first front view, then to row 0.
    views[1].meta["scale_review"]["reference_uid"] = "gone";
    // Row 0 holds the front view here, so this result alone cannot tell the two fallbacks apart.
    // The renames that follow move the front view to row 2 and then remove it, which separates
    // them.
    EXPECT_EQ(opening_state(views).opening_row, 0);
    views[0].name = "立体图";
    views[2].name = "主视图";
    EXPECT_EQ(opening_state(views).opening_row, 2);
    views[2].name = "仰视图";
    EXPECT_EQ(opening_state(views).opening_row, 0);
}

// The default goes by the whole view name: a name that merely contains the front view's name does
// not take part. A saved participates flag overrides the default in both directions, so a
// reference picture can be switched on and a front view off.
TEST(ScaleDialogOpening, ParticipationStartsOnProjectionViewsUnlessSaved)
{
    EXPECT_TRUE(starts_participating(view("a", "主视图")));
    EXPECT_FALSE(starts_participating(view("a", "立体图")));
    EXPECT_FALSE(starts_participating(view("a", "设计1主视图A")));
    EXPECT_FALSE(starts_participating(view("a", "主视图", {{"scale_ui_state", {{"participates", false}}}})));
    EXPECT_TRUE(starts_participating(view("a", "参考图", {{"scale_ui_state", {{"participates", true}}}})));
}

// The fitted size is the screen less 40 in width and 35 in height, held between 760 × 480 and 1360
// × 960. So 1000 × 700 gives 960 × 665, 1920 × 1040 is cut to the maximum, and 700 × 450 is raised
// to the minimum even though that exceeds the screen.
TEST(ScaleDialogOpening, ScreenFittingAndComparisonMode)
{
    const std::vector<std::string> modes{"overview", "1", "0", "2"};
    struct Case {
        QSize screen;
        Json review;
        QSize size;
        std::optional<std::string> mode;
    };
    // A saved text mode wins at either screen size. Without one, a small screen gets "1" and a
    // large one gets no value, which leaves the choice to the caller. 1280 × 720 counts as small
    // through its height alone, and the number 2 is treated as if nothing had been saved.
    const std::vector<Case> cases{
        {{1920, 1040}, Json::object(), {1360, 960}, std::nullopt},
        {{1000, 700}, Json::object(), {960, 665}, "1"},
        {{1280, 720}, Json::object(), {1240, 685}, "1"},
        {{700, 450}, Json::object(), {760, 480}, "1"},
        {{1000, 700}, {{"comparison_mode", "2"}}, {960, 665}, "2"},
        {{1920, 1040}, {{"comparison_mode", "overview"}}, {1360, 960}, "overview"},
        {{1920, 1040}, {{"comparison_mode", 2}}, {1360, 960}, std::nullopt},  // data are texts, never numbers
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitted_size(c.screen), c.size) << c.screen.width();
        EXPECT_EQ(opening_comparison(c.review, c.screen, modes), c.mode) << c.review.dump();
    }
}

// Several rows sit in pairs on either side of a limit: 620 against 619 in height switches the
// limit note, the summary and the row count, 950 against 949 in width switches the guide note, and
// 560 against 559 in height switches the preview height and the guide note. Moving a limit by one
// pixel should fail here.
TEST(ScaleDialogLayout, SizeRulesAtTheirBounds)
{
    struct Case {
        int w, h, views;
        bool compact, compact_note, headers, heading;
        int rows;
        bool summary;
        int preview;
        bool guide;
    };
    // The row count is also held down by the number of views: at 1360 × 960 seven views show 6
    // rows and a single view shows 1. The 949 × 900 row shows that a narrow window is compact even
    // when it is tall.
    const std::vector<Case> cases{
        {960, 665, 5, true, false, false, true, 3, true, 148, true},
        {1240, 685, 5, true, false, false, true, 3, true, 148, true},
        {1360, 960, 7, false, false, true, true, 6, true, 148, true},
        {1360, 960, 1, false, false, true, true, 1, true, 148, true},
        {1000, 620, 5, true, false, false, false, 3, true, 112, true},
        {1000, 619, 5, true, true, false, false, 2, false, 112, true},
        {1200, 800, 7, false, false, true, true, 6, true, 148, true},
        {950, 560, 5, true, true, false, false, 2, false, 112, true},
        {949, 900, 5, true, false, true, true, 5, true, 148, false},
        {1000, 559, 5, true, true, false, false, 2, false, 90, false},
    };
    for (const Case& c : cases) {
        const DialogLayout look = dialog_layout(c.w, c.h, c.views);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(look.compact, c.compact);
        EXPECT_EQ(look.compact_limit_note, c.compact_note);
        EXPECT_EQ(look.naming_headers, c.headers);
        EXPECT_EQ(look.bottom_heading, c.heading);
        EXPECT_EQ(look.table_rows, c.rows);
        EXPECT_EQ(look.output_summary, c.summary);
        // The scope note appears and disappears together with the output summary, so both are
        // checked against one column. Spacing and margins follow the naming headers in the same
        // way.
        EXPECT_EQ(look.scope_note, c.summary);
        EXPECT_EQ(look.preview_min_height, c.preview);
        EXPECT_EQ(look.guide_note, c.guide);
        EXPECT_EQ(look.naming_spacing, c.headers ? 5 : 3);
        EXPECT_EQ(look.naming_margins, c.headers ? QMargins(10, 8, 10, 8) : QMargins(10, 4, 10, 4));
    }
}

// Whole numbers drop their decimals, so 15.0 is written as 15 while 12.5 keeps its fraction.
TEST(ScaleDialogTexts, LimitAndCanvasNotes)
{
    model::Settings settings = model::Settings::create();
    EXPECT_EQ(limit_text(settings), "输出上限 1500 × 1500 像素 · 300 DPI，尺寸含四边留白");
    settings.canvas["width_cm"] = 15.0;
    settings.canvas["height_cm"] = 12.5;
    settings.canvas["margin_mm"] = 5;
    EXPECT_EQ(compact_canvas_text(settings), "统一画布 15 × 12.5 cm · 300 DPI\n边距 5 mm · 在窗口外的导出设置中调整");
}

// The control keeps a whole record, not just the checked radio. A multiply record has no radio of
// its own: it is shown on "original" under the label for keeping the current size, and value()
// still returns its factor.
TEST(TableOutputControls, ModesRecordsAndSignals)
{
    TableOutputControls multiply(Json{{"mode", "multiply"}, {"factor", 2.5}});
    EXPECT_TRUE(multiply.radios.at("original")->isChecked());
    EXPECT_EQ(multiply.radios.at("original")->text(), "保持当前大小");
    EXPECT_EQ(multiply.value(), (Json{{"mode", "multiply"}, {"factor", 2.5}}));
    QSignalSpy changed(&multiply, &TableOutputControls::changed);
    // Clicking a radio that is already checked does not toggle it, so the control has to react to
    // the click itself. The pick turns multiply 2.5 into original with factor 1.0, changes the
    // label and emits once.
    QTest::mouseClick(multiply.radios.at("original"), Qt::LeftButton);  // already checked, still a pick
    EXPECT_EQ(multiply.value(), (Json{{"mode", "original"}, {"factor", 1.0}}));
    EXPECT_EQ(multiply.radios.at("original")->text(), "保持原始大小");
    EXPECT_EQ(changed.count(), 1);
    // A stored record put back leaves the labels as they are, whichever way they read.
    multiply.set_value(Json{{"mode", "multiply"}, {"factor", 3}});
    EXPECT_EQ(multiply.radios.at("original")->text(), "保持原始大小");
    EXPECT_TRUE(multiply.radios.at("original")->isChecked());
    TableOutputControls stored(Json{{"mode", "multiply"}, {"factor", 2.5}});
    stored.set_value(Json{{"mode", "fit"}, {"factor", 1.0}});
    EXPECT_EQ(stored.radios.at("original")->text(), "保持当前大小");
    EXPECT_TRUE(stored.radios.at("fit")->isChecked());

    TableOutputControls empty;
    EXPECT_EQ(empty.value(), (Json{{"mode", "original"}, {"factor", 1.0}}));
    EXPECT_TRUE(empty.radios.at("original")->isChecked());
    TableOutputControls fit(Json{{"mode", "fit"}, {"factor", 3}});
    EXPECT_TRUE(fit.radios.at("fit")->isChecked());
    // The factor is carried along in fit mode too, so a record read in and written back does not
    // lose it.
    EXPECT_DOUBLE_EQ(fit.value()["factor"].get<double>(), 3.0);

    QSignalSpy fit_changed(&fit, &TableOutputControls::changed);
    // Setting the value it already has still emits changed, so a handler that writes the value
    // back would call itself again.
    fit.set_value(fit.value());
    EXPECT_EQ(fit_changed.count(), 1);
    // A bad record must be refused before anything is altered. The two throws cover an unknown
    // mode and a factor out of range, and the signal count and the checked radio afterwards show
    // that neither left a partial change.
    EXPECT_THROW(fit.set_value(Json{{"mode", "huge"}}), UserError);
    EXPECT_THROW(fit.set_value(Json{{"mode", "multiply"}, {"factor", 25}}), UserError);
    EXPECT_EQ(fit_changed.count(), 1);
    EXPECT_TRUE(fit.radios.at("fit")->isChecked());
    EXPECT_THROW(TableOutputControls(Json{{"mode", "other"}}), UserError);
}

// The delegate is compared with Qt's own by pixels: without data in the user role both must draw
// the same image, and with it they must differ. No view is shown, so the test prepares the option
// a view would normally pass to paint.
TEST(SidebarDimensionDelegate, TwoLinesWithAValuePlainItemWithout)
{
    QTableWidget table(1, 1);
    table.resize(200, 100);
    table.setItem(0, 0, new QTableWidgetItem("1500 × 1000 像素"));
    const QModelIndex index = table.model()->index(0, 0);
    QStyleOptionViewItem option;
    option.initFrom(&table);
    option.rect = QRect(0, 0, 100, 38);
    option.widget = &table;
    // Each call paints on a fresh white image of the same size as the option's rectangle, so two
    // results can be compared whole and nothing carries over from an earlier call.
    const auto render = [&](const QStyledItemDelegate& delegate) {
        QImage image(100, 38, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        return image;
    };
    SidebarDimensionDelegate sidebar;
    QStyledItemDelegate plain;
    EXPECT_EQ(render(sidebar), render(plain));  // no value: the item's own text, "—" included
    table.item(0, 0)->setData(Qt::UserRole, QVariantList{1500, 1000, 300});
    const QImage two_lines = render(sidebar);
    EXPECT_NE(two_lines, render(plain));
    // Something is drawn in both halves: pixels on top, millimetres below.
    const auto inked = [&](int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < two_lines.width(); ++x)
                if (qGray(two_lines.pixel(x, y)) < 160)
                    return true;
        return false;
    };
    EXPECT_TRUE(inked(0, 18));
    EXPECT_TRUE(inked(20, 38));
}

// A group of fixture photos in a real project.
class ScaleDialogTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed and after the dialogs local to a test are gone, so
    // nothing on the test's side still uses the folder when it is deleted.
    ~ScaleDialogTest() override { std::filesystem::remove_all(work); }

    // Decodes a fixture photo and stores it as the project's own PNG, so the dialog works on real
    // files inside the work folder. The uid is not set here, which is why tests read it back from
    // project.views. The density of 1.0 gives an opening factor of 1.0 unless meta brings another.
    void add(const char* photo, const std::string& name, Json meta = Json::object())
    {
        const cv::Mat im = model::read_rgba(testing::fixtures_dir() / "photos" / photo);
        project.views.push_back(View{.image = project.png(im), .source = photo, .name = name, .group = "A",
                                     .px_per_unit = 1.0, .meta = std::move(meta)});
    }

    // The caller owns the dialog, as it has no parent. Changes to project.views or settings must
    // be made before this call to be part of what the dialog opens with.
    std::unique_ptr<ScaleDialog> open()
    {
        auto dialog = std::make_unique<ScaleDialog>(project.views, nullptr, &project, project.settings);
        return dialog;
    }

    model::Project project;
    // Initialised from project, so it must stay declared after it: members are built in the order
    // of declaration.
    std::filesystem::path work = project.work;
};

TEST_F(ScaleDialogTest, OpensOnARealGroup)
{
    add("Landscape_1.jpg", "立体图");
    add("Landscape_3.jpg", "左视图", {{"scale_ui_state", {{"participates", true}, {"factor", 2.5}}}});
    add("Portrait_5.jpg", "主视图");
    add("Landscape_6.jpg", "参考图");
    // Copied before the dialog is built, so the last check can show that opening wrote nothing
    // back to the project's views.
    const std::vector<View> before = project.views;
    auto dialog = open();

    // Rows come in design order, each row's check, spin, combo item and card name the same view.
    std::vector<std::string> names;
    for (const View& v : dialog->views)
        names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"主视图", "左视图", "立体图", "参考图"}));
    ASSERT_EQ(dialog->table->rowCount(), 4);
    // Table, reference list and card grid are separate widgets joined only by row number. If one
    // of them were filled in another order, an edit in a row would reach the wrong view.
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(dialog->table->item(row, 1)->text().toStdString(), names[std::size_t(row)]);
        EXPECT_EQ(dialog->reference->itemData(row).toString().toStdString(), dialog->views[std::size_t(row)].uid);
        EXPECT_EQ(dialog->grid->cards[std::size_t(row)]->view.uid, dialog->views[std::size_t(row)].uid);
        EXPECT_FALSE(dialog->table->item(row, 1)->flags() & Qt::ItemIsEditable);
        // The output column holds a dash because no output has been worked out yet when the dialog
        // opens.
        EXPECT_EQ(dialog->table->item(row, 3)->text(), "—");
    }
    EXPECT_EQ(dialog->checks[0]->accessibleName(), "主视图参与比例核对");
    EXPECT_TRUE(dialog->checks[0]->isChecked());
    EXPECT_TRUE(dialog->checks[1]->isChecked());
    EXPECT_FALSE(dialog->checks[2]->isChecked());
    EXPECT_FALSE(dialog->checks[3]->isChecked());
    // The spin boxes show percent while the saved state holds plain factors, so the saved 2.5
    // appears as 250.
    EXPECT_DOUBLE_EQ(dialog->spins[0]->value(), 100.0);
    EXPECT_DOUBLE_EQ(dialog->spins[1]->value(), 250.0);
    EXPECT_EQ(dialog->spins[0]->suffix(), " %");
    EXPECT_TRUE(dialog->table->isColumnHidden(2));
    EXPECT_TRUE(dialog->table->isColumnHidden(5));
    EXPECT_FALSE(dialog->spins[2]->isEnabled());  // an unchecked row's factor waits

    // Opening state.
    EXPECT_FALSE(dialog->_loading);
    // Opening counts as one revision with its output still to come. The event loop has not run
    // since open(), so the zero-interval timer is still waiting; processing events before these
    // checks would let it fire and change the state they look at.
    EXPECT_EQ(dialog->_revision, 1);
    EXPECT_TRUE(dialog->_pending);
    EXPECT_FALSE(dialog->_ready);
    EXPECT_TRUE(dialog->output_timer->isActive());
    EXPECT_EQ(dialog->output_timer->interval(), 0);
    EXPECT_EQ(dialog->note, "用户调整比例后核对同组尺寸");
    EXPECT_EQ(dialog->reference->currentIndex(), 0);
    EXPECT_EQ(dialog->table->currentRow(), 0);
    EXPECT_TRUE(dialog->name_buttons.at("主视图")->isChecked());
    EXPECT_EQ(dialog->current_name_label->toolTip(), "当前选中：主视图");
    EXPECT_FALSE(dialog->restore_round->isEnabled());
    EXPECT_DOUBLE_EQ(dialog->grid->cards[2]->passive_factor, 1.0);
    // Four views are open but two are checked, and factors() returns the participating ones alone.
    EXPECT_EQ(dialog->factors().size(), 2u);

    // Texts and widths of the header and footer.
    EXPECT_EQ(dialog->windowTitle(), "自动比例校正");
    EXPECT_EQ(dialog->scope_note->text(), "当前分组：A · 已带入4张二维视图");
    EXPECT_EQ(dialog->limit_note->text(), "输出上限 1500 × 1500 像素 · 300 DPI，尺寸含四边留白");
    EXPECT_EQ(dialog->bb->button(QDialogButtonBox::Ok)->text(), "应用校正");
    EXPECT_EQ(dialog->bb->button(QDialogButtonBox::Cancel)->text(), "取消");
    EXPECT_EQ(dialog->footer_actions->width(), 342);
    EXPECT_EQ(dialog->bb->width(), 225);
    EXPECT_EQ(dialog->auto_button->width(), 110);
    EXPECT_EQ(dialog->compare_axis->itemData(1).toString(), "1");
    // The compare and repair buttons are placed in the second row of the output control's own
    // grid, so a change to that grid's layout also moves them.
    EXPECT_EQ(dialog->output_controls->button_grid->itemAtPosition(1, 0)->widget(), dialog->compare_button);
    EXPECT_EQ(dialog->output_controls->button_grid->itemAtPosition(1, 1)->widget(), dialog->repair_button);
    // A scroll area moves its content widget under its viewport, so the viewport is the expected
    // parent and not the scroll area itself.
    EXPECT_EQ(dialog->controls_panel->parentWidget(), dialog->naming_scroll->viewport());
    EXPECT_EQ(dialog->name_buttons.size(), 8u);
    EXPECT_EQ(dialog->name_buttons.at("参考图")->parentWidget(), dialog->controls_panel);
    EXPECT_EQ(dialog->message_bar->parentWidget(), dialog->naming_panel);

    // The project's own views stay untouched.
    EXPECT_EQ(project.views, before);
}

// The review is stored on the second view but names the third as reference, so index 2 can only
// come from the saved uid. The views are added in design order here, which makes their row numbers
// equal to their positions in the project.
TEST_F(ScaleDialogTest, ReopensOnTheSavedReferenceComparisonAndScreen)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "左视图");
    add("Landscape_6.jpg", "俯视图");
    const Json saved{{"ui_scale_review", true}, {"reference_uid", project.views[2].uid}, {"comparison_mode", "2"}};
    project.views[1].meta["scale_review"] = saved;
    auto dialog = open();
    EXPECT_EQ(dialog->reference->currentIndex(), 2);
    EXPECT_EQ(dialog->compare_axis->currentData().toString(), "2");
    ASSERT_NE(dialog->screen(), nullptr);
    // The screen differs between machines, so the expected size is computed from the one the
    // dialog is on instead of being written out.
    EXPECT_EQ(dialog->size(), fitted_size(dialog->screen()->availableGeometry().size()));

    // Without a saved mode a small screen starts on the height focus, a large one on the overview.
    project.views[1].meta.erase("scale_review");
    auto fresh = open();
    const QSize screen = fresh->screen()->availableGeometry().size();
    const bool small = screen.width() < 1200 || screen.height() < 800;
    EXPECT_EQ(fresh->compare_axis->currentData().toString(), small ? "1" : "overview");
    EXPECT_EQ(fresh->reference->currentIndex(), 0);
}

// Checks the layout rules on real widgets after real resizes, where size hints and minimum sizes
// could still push the result away from what the rules ask for.
TEST_F(ScaleDialogTest, LayoutAtTheWorkedSizes)
{
    for (const char* photo : {"Landscape_1.jpg", "Landscape_3.jpg", "Landscape_6.jpg", "Landscape_8.jpg",
                              "Portrait_5.jpg"})
        add(photo, "主视图");
    // The views are renamed before the dialog opens because names decide both the row order and
    // which views start checked. The first keeps the front view's name and so becomes the selected
    // row.
    project.views[1].name = "左视图";
    project.views[2].name = "俯视图";
    project.views[3].name = "后视图";
    project.views[4].name = "立体图";
    auto dialog = open();
    dialog->show();
    for (const QSize size : {QSize(960, 665), QSize(1240, 685), QSize(1360, 960)}) {
        dialog->resize(size);
        // Layouts and posted refits are carried out from the event loop; without this the sizes
        // read below could belong to the previous round.
        QApplication::processEvents();
        SCOPED_TRACE(size.width());
        const int header = dialog->table->horizontalHeader()->sizeHint().height();
        const int rows = size.height() < 760 ? 3 : 5;
        // The table must show whole rows: at height 665 that is 3 × 38 = 114 pixels plus header
        // and both frame edges, and at 960 the same with 5 × 38 = 190.
        EXPECT_EQ(dialog->table->height(), 38 * rows + header + 2 * dialog->table->frameWidth());
        EXPECT_EQ(dialog->naming_panel->width(), 342);
        EXPECT_EQ(dialog->current_name_label->isVisible(), size.height() >= 800);
        if (size.height() >= 800) {  // refitted from the event loop after the resize
            EXPECT_EQ(dialog->current_name_label->text(), "当前选中：主视图");
        }
        EXPECT_TRUE(dialog->bottom_heading->isVisible());
        EXPECT_TRUE(dialog->scope_note->isVisible());
        EXPECT_TRUE(dialog->guide_note->isVisible());
        EXPECT_EQ(dialog->grid->compact, size.height() < 800);
        EXPECT_LE(dialog->output_summary->height(), 40);
        EXPECT_GE(dialog->footer_actions->geometry().right(), dialog->naming_panel->geometry().right() - 1);
    }
    // Pictures are saved only when the variable names a folder, so an ordinary run writes none.
    // The width in the file name keeps the two sizes apart.
    if (const char* out = std::getenv("KORVEX_SCALE_DIALOG_SHOTS")) {
        for (const QSize size : {QSize(960, 665), QSize(1240, 685)}) {
            dialog->resize(size);
            QApplication::processEvents();
            dialog->grab().save(QString("%1/scale_dialog_%2.png").arg(out).arg(size.width()));
        }
    }
}

// The draft is a changed copy of the project. Participating views get a review record, every view
// of the group gets its dialog state, and both the real project and other groups stay as they
// were.
TEST_F(ScaleDialogTest, OutputDraftWritesEvidenceOnlyForTwoOrMoreAndStateForAll)
{
    add("Landscape_1.jpg", "主视图", {{"stretch_flow_v20", "old"}});
    add("Landscape_3.jpg", "左视图");
    add("Landscape_6.jpg", "立体图");
    add("Portrait_5.jpg", "主视图");
    // This view is in the project but is not handed to the dialog, which shows that the draft
    // reaches no further than the group. Its front view name would make it take part if names
    // alone decided.
    project.views[3].group = "B";
    project.views[3].meta["stretch_flow_v20"] = "other group";
    const std::vector<View> group(project.views.begin(), project.views.begin() + 3);
    const std::vector<View> before = project.views;
    ScaleDialog dialog(group, nullptr, &project, project.settings);
    // Opening picked up the stamp "old" from the first view. With it reset, the draft has to
    // remove the key from the group's views and not merely leave it alone.
    dialog._stretch_stamp.reset();
    dialog.spins[1]->setValue(80);
    dialog.spins[2]->setValue(250);  // unchecked: its saved factor stays the opening one
    dialog.output_controls->choose_mode("fit");
    dialog.table->setCurrentCell(1, 1);

    const auto out = dialog.output_draft();
    // Refers into the project held by out, so out has to stay alive for as long as draft is used.
    const model::Project& draft = *out.project;
    ASSERT_NE(out.view, nullptr);
    // The current table row decides which view is reported, here row 1.
    EXPECT_EQ(out.view->uid, dialog.views[1].uid);
    EXPECT_TRUE(draft.history.size() == 1 && draft.future.empty());  // apply_scales' own checkpoint only
    EXPECT_EQ(draft.output_sizes["A"], (Json{{"mode", "fit"}, {"factor", 1.0}}));
    const Json& review = draft.views[1].meta["scale_review"];
    EXPECT_DOUBLE_EQ(review["relative_factor"].get<double>(), 0.8);
    EXPECT_EQ(review["ui_scale_review"], true);
    EXPECT_EQ(review["reference_uid"], dialog.views[0].uid);
    EXPECT_EQ(review["comparison_mode"], dialog.compare_axis->currentData().toString().toStdString());
    EXPECT_EQ(draft.views[1].meta["projection_axes_swapped"], false);
    EXPECT_FALSE(draft.views[2].meta.contains("scale_review"));
    // The spin box was set to 250, yet the stored factor is 1.0: for an unchecked view the draft
    // writes the opening factor, not what the disabled box shows.
    EXPECT_EQ(draft.views[2].meta["scale_ui_state"], (Json{{"participates", false}, {"factor", 1.0}}));
    EXPECT_EQ(draft.views[1].meta["scale_ui_state"], (Json{{"participates", true}, {"factor", 0.8}}));
    EXPECT_FALSE(draft.views[0].meta.contains("stretch_flow_v20"));           // no stamp in force
    EXPECT_EQ(draft.views[3].meta["stretch_flow_v20"], "other group");       // another group is left alone
    EXPECT_EQ(project.views, before);
    EXPECT_TRUE(project.history.empty());

    // One participating view: no evidence at all, yet the dialog state and the stamp rule.
    dialog.checks[1]->setChecked(false);
    dialog._stretch_stamp = Json("s1");
    // Clears the current cell, so the draft has no row to report and falls back to the first view.
    dialog.table->setCurrentCell(-1, -1);
    const auto single = dialog.output_draft();
    // A comparison needs two participants. With one, the scales are not applied, so their
    // checkpoint is missing from the history too.
    EXPECT_TRUE(single.project->history.empty());
    EXPECT_FALSE(single.project->views[0].meta.contains("scale_review"));
    // The third view is unchecked and still receives the stamp, since the stamp belongs to the
    // group and not to the participants.
    EXPECT_EQ(single.project->views[2].meta["stretch_flow_v20"], "s1");
    EXPECT_EQ(single.view->uid, dialog.views[0].uid);
}

// The hint goes away once two views have projection names and a kind that can take part. Pictorial
// and reference views do not count towards the two, nor do step views however they are named,
// while photo, pdf and dxf views may be mixed. Further unnamed views do not bring the hint back.
TEST(ScaleDialogTexts, NamingHintUntilTwoViewsCanBeCompared)
{
    const auto named = [](std::vector<std::pair<std::string, std::string>> views) {
        std::vector<View> list;
        for (const auto& [name, kind] : views) {
            // The uid uses the list's size before the push, giving v0, v1 and so on, so that no
            // two views share one.
            list.push_back(view("v" + std::to_string(list.size()), name));
            list.back().kind = kind;
        }
        return naming_hint(list).has_value();
    };
    EXPECT_TRUE(named({{"待核对视图", "photo"}, {"待核对视图", "photo"}}));
    EXPECT_TRUE(named({{"主视图", "photo"}, {"待核对视图", "pdf"}}));
    EXPECT_TRUE(named({{"主视图", "photo"}, {"立体图", "photo"}, {"参考图", "photo"}}));
    EXPECT_TRUE(named({{"主视图", "step"}, {"左视图", "step"}})) << "model views never take part";
    EXPECT_FALSE(named({{"主视图", "photo"}, {"左视图", "pdf"}, {"待核对视图", "photo"}}));
    EXPECT_FALSE(named({{"俯视图", "photo"}, {"仰视图", "dxf"}}));
}

// Views not yet named: the dialog says how to name them instead of leaving every card "自动校正不参与".
TEST_F(ScaleDialogTest, UnnamedViewsAreToldToBeNamedFirst)
{
    add("Landscape_1.jpg", "待核对视图");
    add("Landscape_3.jpg", "待核对视图");
    auto dialog = open();
    dialog->show();
    // The diagnosis arrives some time after opening. Its opening words mark a finished text, so
    // the checks do not read an interim one.
    const auto diagnosed = [&] { return dialog->diagnosis_note->text().startsWith("整组当前差异"); };
    ASSERT_TRUE(testing::wait_until(diagnosed));
    EXPECT_TRUE(dialog->diagnosis_note->text().contains("请先命名视图")) << dialog->diagnosis_note->text().toStdString();
    if (const QString folder = qEnvironmentVariable("KORVEX_SCREENSHOT_DIR"); !folder.isEmpty())
        dialog->grab().save(folder + "/scale_unnamed.png");

    // Named with the dialog's own buttons, one view after the other.
    for (const auto& [row, name] : {std::pair{0, "主视图"}, std::pair{1, "左视图"}}) {
        // The naming buttons act on the selected view, so the row has to be chosen before each
        // click.
        dialog->select_view(row);
        QTest::mouseClick(dialog->name_buttons.at(name), Qt::LeftButton);
    }
    // Both conditions are needed: an interim text also lacks the hint, and accepting it would end
    // the wait before the new names had been evaluated.
    ASSERT_TRUE(testing::wait_until([&] { return diagnosed() && !dialog->diagnosis_note->text().contains("请先命名"); },
                                    20000))
        << dialog->diagnosis_note->text().toStdString();
}

// Given no project, the dialog makes one of its own with its own work folder and has to remove
// that folder when it is destroyed. The inner block ends the dialog's life so the test can look
// afterwards; the path is copied out first because the dialog's project is gone by then.
TEST_F(ScaleDialogTest, ADialogWithoutAProjectLeavesNoFolderBehind)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "左视图");
    std::filesystem::path own;
    {
        ScaleDialog dialog(project.views);
        own = dialog.project->work;
        ASSERT_NE(own, project.work);
        EXPECT_TRUE(std::filesystem::is_directory(own));
    }
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_TRUE(std::filesystem::exists(project.views[0].image)) << "the views' own files stay";
}

TEST_F(ScaleDialogTest, NoticeBarReplacesTheFirstSeparatorAndFlagsOneCard)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "左视图");
    auto dialog = open();
    const std::string uid = dialog->views[1].uid;
    dialog->show_notice("最大偏差 · 左视图 · 请核对", uid);
    // Only the first spaced separator becomes a line break, and the second stays in the text. The
    // tooltip keeps the message as it was given.
    EXPECT_EQ(dialog->message->text(), "最大偏差\n左视图 · 请核对");
    EXPECT_EQ(dialog->message->toolTip(), "最大偏差 · 左视图 · 请核对");
    EXPECT_TRUE(dialog->message_bar->property("warning").toBool());
    EXPECT_FALSE(dialog->notice_action->isHidden());
    EXPECT_TRUE(dialog->grid->cards[1]->suggestion_warning);
    EXPECT_TRUE(dialog->grid->cards[1]->warning);
    // The notice's button leads to the flagged view: row 0 was current, and the click moves the
    // table to row 1.
    QTest::mouseClick(dialog->notice_action, Qt::LeftButton);
    EXPECT_EQ(dialog->table->currentRow(), 1);

    // A notice without a uid also takes the warning off the card flagged before. A dot without
    // spaces around it is no separator, so the text stays on one line, and its markup characters
    // are kept as they are.
    dialog->show_notice("<b>已完成</b>·无分隔");
    EXPECT_EQ(dialog->message->text(), "<b>已完成</b>·无分隔");
    EXPECT_FALSE(dialog->message_bar->property("warning").toBool());
    EXPECT_TRUE(dialog->notice_action->isHidden());
    EXPECT_FALSE(dialog->grid->cards[1]->suggestion_warning);
    dialog->clear_notice();
    // Clearing a notice that is already gone must be harmless, so callers need not check first.
    dialog->clear_notice();
    EXPECT_TRUE(dialog->message_bar->isHidden());
}

TEST_F(ScaleDialogTest, CanvasDisablesTheModesAndShowsItsDescription)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "左视图");
    // Switched on before opening because the dialog is handed the settings when it is built.
    project.settings.canvas["enabled"] = true;
    auto dialog = open();
    dialog->show();
    EXPECT_FALSE(dialog->output_controls->radios.at("original")->isEnabled());
    EXPECT_FALSE(dialog->output_controls->radios.at("fit")->isEnabled());
    EXPECT_TRUE(dialog->limit_note->text().startsWith("统一画布"));
    // At 600 the height is below the 620 limit and the short note is shown; at 700 the full text
    // returns, equal to the tooltip. No events are processed in between, so the note has to change
    // during the resize itself.
    dialog->resize(1000, 600);
    EXPECT_TRUE(dialog->limit_note->text().endsWith("在窗口外的导出设置中调整"));
    dialog->resize(1000, 700);
    EXPECT_EQ(dialog->limit_note->text(), dialog->limit_note->toolTip());
}

// A dialog must not close while its worker is still running. done() then cancels the worker,
// disables the window and keeps the result for later, and finished is not emitted until the dialog
// really closes.
TEST_F(ScaleDialogTest, ACloseWhileTheWorkerRunsWaitsAndKeepsAnAcceptance)
{
    add("Landscape_1.jpg", "主视图");
    add("Landscape_3.jpg", "左视图");
    auto dialog = open();
    dialog->show();
    // A worker that is never started stands for one still running.
    auto worker = std::make_unique<ScalePreviewWorker>(1, std::make_shared<model::Project>(project),
                                                       std::vector<std::string>{}, model::Factors{}, "",
                                                       project.settings, dialog->_preview_cache);
    // The dialog gets a plain pointer and the test keeps ownership. The worker is declared after
    // the dialog and so is destroyed first, which is why the pointer is cleared again below.
    dialog->_worker = worker.get();
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->done(QDialog::Accepted);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isEnabled());
    EXPECT_TRUE(worker->is_cancelled());
    // Closing the window normally means a rejection. The acceptance stored by done() must survive
    // it, or the user's confirmed changes would be dropped.
    dialog->close();  // the window's close button while the worker ends
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->_closing_result, QDialog::Accepted);
    EXPECT_EQ(finished.count(), 0);

    // Stands for the worker having ended. With no worker and no stored result, done() closes at
    // once and reports the result it was given.
    dialog->_worker = nullptr;
    dialog->_closing_result.reset();
    dialog->done(QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

}  // namespace
}  // namespace korvex::scale
