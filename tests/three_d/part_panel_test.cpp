#include "app/three_d/model_parts.h"
#include "app/three_d/part_panel.h"
#include "tests/three_d/part_meshes.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <gtest/gtest.h>

namespace korvex::three_d {
namespace {

using testing::three_cubes;

// Parts named for the search tests, ids 0 … n-1, one quad each.
ModelMesh named_parts(const std::vector<std::string>& names)
{
    std::vector<testing::Quad> quads;
    std::vector<int> owners;
    for (int i = 0; i < int(names.size()); ++i) {
        quads.push_back(testing::facing_quad(i, i + 0.5, 0, 1, 0));
        owners.push_back(i);
    }
    ModelMesh mesh = testing::quads_mesh(quads, false, owners);
    mesh.parts = names;
    return mesh;
}

QListWidgetItem* row_of(const PartsPanel& panel, int id)
{
    for (int i = 0; i < panel.list->count(); ++i)
        if (panel.list->item(i)->data(Qt::UserRole).toInt() == id)
            return panel.list->item(i);
    return nullptr;
}

// Clicks a row's check box where the style draws it, as a user does.
void click_check_box(PartsPanel& panel, int id)
{
    QListWidgetItem* item = row_of(panel, id);
    QStyleOptionViewItem option;
    option.initFrom(panel.list->viewport());
    option.rect = panel.list->visualItemRect(item);
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                      QStyleOptionViewItem::HasDecoration;
    option.decorationSize = panel.list->iconSize();
    const QRect box = panel.list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, panel.list);
    QTest::mouseClick(panel.list->viewport(), Qt::LeftButton, {}, box.center());
}

// Click to select one row, Ctrl+click to add more.
void select_rows(PartsPanel& panel, const std::vector<int>& ids)
{
    bool first = true;
    for (const int id : ids) {
        const QRect rect = panel.list->visualItemRect(row_of(panel, id));
        QTest::mouseClick(panel.list->viewport(), Qt::LeftButton, first ? Qt::KeyboardModifiers{} : Qt::ControlModifier,
                          rect.center() + QPoint(rect.width() / 4, 0));
        first = false;
    }
}

std::vector<bool> shown_rows(const PartsPanel& panel)
{
    std::vector<bool> shown;
    for (int i = 0; i < panel.list->count(); ++i)
        shown.push_back(!panel.list->isRowHidden(i));
    return shown;
}

long shown_count(const PartsPanel& panel)
{
    const std::vector<bool> shown = shown_rows(panel);
    return std::count(shown.begin(), shown.end(), true);
}

struct Panel {
    explicit Panel(const ModelMesh& mesh) : panel(mesh)
    {
        panel.resize(280, 700);
        panel.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&panel));
    }
    PartsPanel panel;
    QSignalSpy visibility{&panel, &PartsPanel::visibility_changed};
    QSignalSpy selection{&panel, &PartsPanel::selection_changed};
    QSignalSpy appearance{&panel, &PartsPanel::appearance_changed};
};

TEST(PartsPanel, ListsOnlyPartsThatOwnTriangles)
{
    // Part 3 of the fixture owns no triangle: rows 1, 2 and 3 only, in id order, each carrying its id.
    Panel p(three_cubes());
    ASSERT_EQ(p.panel.list->count(), 3);
    EXPECT_EQ(p.panel.list->item(0)->text(), QStringLiteral("1  底座"));
    EXPECT_EQ(p.panel.list->item(2)->text(), QStringLiteral("3  顶块"));
    EXPECT_EQ(p.panel.list->item(2)->toolTip(), QStringLiteral("顶块"));
    EXPECT_EQ(p.panel.visible_ids(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("显示全部 · 显示 3 / 3 个零件"));
    EXPECT_TRUE(p.panel.all_button->isChecked());
    EXPECT_EQ(p.panel.objectName(), QStringLiteral("partsPanel"));
    EXPECT_EQ(p.panel.list->objectName(), QStringLiteral("partsList"));

    // A gap in the ids shows in the numbers: parts 0, 1 and 3 are numbered 1, 2 and 4.
    ModelMesh gap = named_parts({"a", "b", "c", "d"});
    gap.part_ids.at<int>(4) = 3;
    gap.part_ids.at<int>(5) = 3;
    gap.part_ids.at<int>(6) = 3;
    gap.part_ids.at<int>(7) = 3;
    p.panel.populate(gap);
    ASSERT_EQ(p.panel.list->count(), 3);
    EXPECT_EQ(p.panel.list->item(2)->text(), QStringLiteral("4  d"));
    EXPECT_EQ(p.visibility.count() + p.selection.count() + p.appearance.count(), 0);
}

TEST(PartsPanel, SearchFiltersRowsAsTheUserTypes)
{
    Panel p(named_parts({"Bolt", "washer", "螺母", "bolt cap", "Housing 3", "x", "y", "z", "w", "v", "u", "t", "s"}));
    p.panel.search->setFocus();
    QTest::keyClicks(p.panel.search, QStringLiteral("BOLT"));  // capitals find small letters
    EXPECT_EQ(shown_rows(p.panel),
              (std::vector<bool>{true, false, false, true, false, false, false, false, false, false, false, false, false}));

    // Numbers are searched too: "3" finds row 3, row 13 and a name holding the digit.
    p.panel.search->clear();
    QTest::keyClicks(p.panel.search, QStringLiteral("3"));
    EXPECT_EQ(shown_rows(p.panel),
              (std::vector<bool>{false, false, true, false, true, false, false, false, false, false, false, false, true}));

    // Surrounding white space (the ideographic space too) is dropped; white space inside stays.
    p.panel.search->setText(QStringLiteral("\u3000 螺母 "));
    EXPECT_EQ(shown_count(p.panel), 1);
    p.panel.search->setText(QStringLiteral("bolt cap"));
    EXPECT_EQ(shown_count(p.panel), 1);
    p.panel.search->setText(QStringLiteral("   "));
    EXPECT_EQ(shown_count(p.panel), 13);

    // Hidden rows keep their check state and count; the search survives a populate.
    p.panel.search->setText(QStringLiteral("washer"));
    p.panel.populate(named_parts({"Bolt", "washer"}), std::vector<int>{0});
    EXPECT_EQ(shown_rows(p.panel), (std::vector<bool>{false, true}));
    EXPECT_EQ(p.panel.visible_ids(), std::vector<int>{0});
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("自定义显示 · 显示 1 / 2 个零件"));
    EXPECT_EQ(p.visibility.count(), 0);
}

TEST(PartsPanel, CheckBoxesChangeTheShownParts)
{
    Panel p(three_cubes());
    click_check_box(p.panel, 1);
    EXPECT_EQ(p.panel.visible_ids(), (std::vector<int>{0, 2}));
    EXPECT_EQ(p.visibility.count(), 1);
    EXPECT_EQ(p.panel.visibility_action, "custom");
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("自定义显示 · 显示 2 / 3 个零件"));
    EXPECT_FALSE(p.panel.all_button->isChecked() || p.panel.only_button->isChecked() || p.panel.hide_button->isChecked());

    // The visible-part mesh the dialog derives from the panel's ids has exactly those parts.
    const ModelMesh shown = select_parts(three_cubes(), p.panel.visible_ids());
    EXPECT_EQ(selection_record(shown)["selected_part_keys"], model::Json::parse(R"(["k0","k2"])"));

    // Checking the last unchecked row by hand makes the action "all".
    click_check_box(p.panel, 1);
    EXPECT_EQ(p.panel.visibility_action, "all");
    EXPECT_TRUE(p.panel.all_button->isChecked());
    EXPECT_EQ(p.visibility.count(), 2);

    // The last shown part cannot be unchecked; nobody hears of the attempt.
    click_check_box(p.panel, 0);
    click_check_box(p.panel, 1);
    const int before = p.visibility.count();
    click_check_box(p.panel, 2);
    EXPECT_EQ(p.panel.visible_ids(), std::vector<int>{2});
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("至少保留一个零件显示。"));
    EXPECT_EQ(p.visibility.count(), before);
}

TEST(PartsPanel, BatchButtons)
{
    Panel p(three_cubes());
    // Nothing selected: the two selection buttons answer in the status line and stay unchecked.
    QTest::mouseClick(p.panel.only_button, Qt::LeftButton);
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("请先点击选择零件；按住Ctrl可多选。"));
    EXPECT_FALSE(p.panel.only_button->isChecked());
    EXPECT_TRUE(p.panel.all_button->isChecked());

    select_rows(p.panel, {0, 2});
    EXPECT_EQ(p.selection.count(), 2);
    const std::vector<int> picked = p.panel.selected_ids();
    EXPECT_EQ(std::set<int>(picked.begin(), picked.end()), (std::set<int>{0, 2}));
    QTest::mouseClick(p.panel.only_button, Qt::LeftButton);
    EXPECT_EQ(p.panel.visible_ids(), (std::vector<int>{0, 2}));
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("仅显示所选 · 显示 2 / 3 个零件"));
    EXPECT_TRUE(p.panel.only_button->isChecked());
    EXPECT_EQ(p.visibility.count(), 1);

    // Hiding a selection of one hidden and one shown part unchecks only the shown one.
    select_rows(p.panel, {1, 2});
    QTest::mouseClick(p.panel.hide_button, Qt::LeftButton);
    EXPECT_EQ(p.panel.visible_ids(), std::vector<int>{0});
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("已隐藏所选 · 显示 1 / 3 个零件"));
    EXPECT_EQ(p.visibility.count(), 2);

    // Hiding every shown part is refused and leaves the action as it was.
    select_rows(p.panel, {0});
    QTest::mouseClick(p.panel.hide_button, Qt::LeftButton);
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("至少保留一个零件显示。"));
    EXPECT_EQ(p.panel.visible_ids(), std::vector<int>{0});
    EXPECT_TRUE(p.panel.hide_button->isChecked());  // still the current action
    EXPECT_EQ(p.visibility.count(), 2);

    // "显示全部" brings all back, and a second press changes nothing so emits nothing.
    QTest::mouseClick(p.panel.all_button, Qt::LeftButton);
    EXPECT_EQ(p.panel.visible_ids(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(p.visibility.count(), 3);
    QTest::mouseClick(p.panel.all_button, Qt::LeftButton);
    EXPECT_TRUE(p.panel.all_button->isChecked());
    EXPECT_EQ(p.visibility.count(), 3);

    // "仅显示所选" over every part ends as "all".
    p.panel.list->selectAll();
    QTest::mouseClick(p.panel.only_button, Qt::LeftButton);
    EXPECT_EQ(p.panel.visibility_action, "all");
    EXPECT_EQ(p.visibility.count(), 3);
}

TEST(PartsPanel, EmptyModel)
{
    ModelMesh empty = named_parts({});
    Panel p(empty);
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("显示全部 · 显示 0 / 0 个零件"));
    QTest::mouseClick(p.panel.all_button, Qt::LeftButton);
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("至少保留一个零件显示。"));
    QTest::mouseClick(p.panel.hide_button, Qt::LeftButton);
    EXPECT_EQ(p.panel.status->text(), QStringLiteral("请先点击选择零件；按住Ctrl可多选。"));
    EXPECT_EQ(p.visibility.count(), 0);
}

TEST(PartsPanel, PopulateRestoresVisibilitySelectionAndAction)
{
    struct Case {
        const char* name;
        std::optional<std::vector<int>> visible;
        std::string action;
        const char* expected_action;
    };
    const Case cases[] = {
        {"given action kept", std::vector<int>{0}, "only", "only"},
        {"every part shown wins over a stored action", std::nullopt, "only", "all"},
        {"unknown id makes the sets differ, then all by the count", std::vector<int>{0, 1, 2, 9}, "", "all"},
        {"subset without action", std::vector<int>{1}, "", "custom"},
        {"unknown stored action reads as custom", std::vector<int>{1}, "sideways", "custom"},
    };
    Panel p(three_cubes());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.panel.populate(three_cubes(), c.visible, {2, 7}, c.action);
        EXPECT_EQ(p.panel.visibility_action, c.expected_action);
        EXPECT_EQ(p.panel.selected_ids(), std::vector<int>{2});
    }
    EXPECT_EQ(p.visibility.count() + p.selection.count() + p.appearance.count(), 0);
}

TEST(PartsPanel, AppearanceFollowsTheSelection)
{
    Panel p(three_cubes());
    EXPECT_FALSE(p.panel.appearance_controls->isEnabled());
    EXPECT_EQ(p.panel.appearance_note->text(), QStringLiteral("请先选中零件 · 外观应用于预览和生成视图"));
    p.panel.apply_opacity(20);
    p.panel.apply_color(Qt::red);
    p.panel.clear_color();
    EXPECT_TRUE(p.panel.preview_overrides.empty());
    EXPECT_EQ(p.appearance.count(), 0);

    select_rows(p.panel, {0, 1});
    EXPECT_TRUE(p.panel.appearance_controls->isEnabled());
    QTest::mouseClick(p.panel.transparent, Qt::LeftButton);
    EXPECT_EQ(p.panel.preview_overrides.at(0).opacity, 0.35);
    EXPECT_EQ(p.panel.preview_overrides.at(1).opacity, 0.35);
    EXPECT_EQ(p.panel.opacity->value(), 35);
    EXPECT_EQ(p.panel.opacity_value->value(), 35);
    EXPECT_EQ(p.appearance.count(), 1);

    // The preview the dialog makes from the panel's record draws those parts translucent.
    const ModelMesh display = preview_appearance(three_cubes(), p.panel.preview_overrides, p.panel.selected_ids());
    ASSERT_TRUE(display.preview_opacity);
    for (int t = 0; t < display.triangle_count(); ++t)
        EXPECT_EQ(display.preview_opacity->at<float>(t), three_cubes().part_ids.at<int>(t) == 2 ? 1.0f : 0.35f);

    // Selecting also part 2 (opaque): mixed opacities show 100 with the note's suffix; 100 then changes nothing.
    select_rows(p.panel, {0, 1, 2});
    EXPECT_EQ(p.panel.opacity->value(), 100);
    EXPECT_EQ(p.panel.appearance_note->text(), QStringLiteral("已选 3 个零件 · 用于生成视图（不透明度不同）"));
    const int before = p.appearance.count();
    p.panel.opacity->setValue(100);
    EXPECT_EQ(p.appearance.count(), before);
    QTest::mouseClick(p.panel.restore_opacity, Qt::LeftButton);
    EXPECT_TRUE(p.panel.preview_overrides.empty());
    EXPECT_EQ(p.panel.appearance_note->text(), QStringLiteral("已选 3 个零件 · 用于生成视图"));

    // The spin box drives the slider and the reverse, one record change and one signal per step.
    const int at = p.appearance.count();
    p.panel.opacity_value->setFocus();
    p.panel.opacity_value->selectAll();
    QTest::keyClicks(p.panel.opacity_value, QStringLiteral("0"));
    EXPECT_EQ(p.panel.opacity->value(), 0);
    EXPECT_EQ(p.panel.preview_overrides.at(2).opacity, 0.0);  // fully transparent keeps the key
    EXPECT_EQ(p.appearance.count(), at + 1);
    p.panel.opacity->setFocus();
    QTest::keyClick(p.panel.opacity, Qt::Key_Right);
    EXPECT_EQ(p.panel.opacity_value->value(), 1);
    EXPECT_EQ(p.appearance.count(), at + 2);
}

TEST(PartsPanel, ColoursOfTheSelectedParts)
{
    Panel p(three_cubes());
    select_rows(p.panel, {1});
    // "红色" from the combo, as the user picks it; the combo returns to its placeholder.
    const int red = p.panel.part_color->findText(QStringLiteral("红色"));
    p.panel.part_color->showPopup();
    QAbstractItemView* popup = p.panel.part_color->view();
    QTest::mouseClick(popup->viewport(), Qt::LeftButton, {},
                      popup->visualRect(popup->model()->index(red, 0)).center());
    ASSERT_TRUE(p.panel.preview_overrides.at(1).color);
    const cv::Vec3d expected(230 / 255.0, 90 / 255.0, 83 / 255.0);
    EXPECT_LT(cv::norm(*p.panel.preview_overrides.at(1).color - expected), 1e-6);  // QColor keeps 16 bits a channel
    EXPECT_EQ(p.panel.part_color->currentIndex(), 0);
    EXPECT_EQ(p.appearance.count(), 1);
    p.panel.common_color(0);  // the placeholder does nothing
    EXPECT_EQ(p.appearance.count(), 1);

    // The colour dialog starts at the first selected part's colour, or the grey-blue when it has none.
    std::vector<QColor> starts;
    p.panel.color_picker = [&](const QColor& start, QWidget*, const QString& title) {
        EXPECT_EQ(title, QStringLiteral("选中零件的颜色"));
        starts.push_back(start);
        return QColor();  // cancelled
    };
    QTest::mouseClick(p.panel.custom_color, Qt::LeftButton);
    select_rows(p.panel, {0, 1});
    QTest::mouseClick(p.panel.custom_color, Qt::LeftButton);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].name(), QStringLiteral("#e65a53"));
    EXPECT_NEAR(starts[1].redF(), 0.67, 1e-3);
    EXPECT_NEAR(starts[1].blueF(), 0.76, 1e-3);
    EXPECT_EQ(p.appearance.count(), 1);  // cancelled: nothing changed

    // "恢复配色" removes only colours: part 1 keeps its opacity, part 0 (colour only) leaves the table.
    p.panel.preview_overrides[0] = PartOverride{cv::Vec3d(1, 1, 0), std::nullopt};
    p.panel.preview_overrides[1].opacity = 0.5;
    QTest::mouseClick(p.panel.reset_part_color, Qt::LeftButton);
    EXPECT_EQ(p.panel.preview_overrides.size(), 1u);
    EXPECT_EQ(p.panel.preview_overrides.at(1), (PartOverride{std::nullopt, 0.5}));
    QTest::mouseClick(p.panel.reset_part_color, Qt::LeftButton);  // emits even when nothing was removed
    EXPECT_EQ(p.appearance.count(), 3);
}

TEST(PartsPanel, HiddenLinesAndRestoredTables)
{
    Panel p(three_cubes());
    p.panel.preview_overrides = {{0, {std::nullopt, 0.125}}, {1, {std::nullopt, 0.375}}, {2, {std::nullopt, 1.0}}};
    // Halves go to the even percent: 12.5 -> 12, 37.5 -> 38; a stored 1.0 shows as 100.
    const std::pair<int, int> cases[] = {{0, 12}, {1, 38}, {2, 100}};
    for (const auto& [id, percent] : cases) {
        select_rows(p.panel, {id});
        EXPECT_EQ(p.panel.opacity_value->value(), percent) << id;
    }
    p.panel.sync_appearance_controls("hidden_lines");
    EXPECT_FALSE(p.panel.appearance_controls->isEnabled());
    EXPECT_EQ(p.panel.appearance_note->text(), QStringLiteral("黑白线图保持原样 · 切换着色后可调外观"));
    p.panel.apply_opacity(50);
    EXPECT_EQ(p.panel.preview_overrides.size(), 3u);
    EXPECT_EQ(p.appearance.count(), 0);
    p.panel.sync_appearance_controls("edges");
    EXPECT_TRUE(p.panel.appearance_controls->isEnabled());
    EXPECT_EQ(p.panel.opacity_value->value(), 100);
}

}  // namespace
}  // namespace korvex::three_d
