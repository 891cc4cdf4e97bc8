/*
 * Exercises small controls of the three-dimensional dialogs without opening a dialog: the member
 * chooser, the grouping icon, the turn buttons, the cube icons and the parts list. The tests click
 * or set the widgets' public fields directly, then compare texts, JSON state, cache keys or drawn
 * pixels. Mode and members come from GroupedProject, which fills design_state before a control is
 * built on it. The parts test takes a longer path: it writes a STEP assembly, reads it back, hides
 * a row and cuts the mesh down to the parts still visible.
 */
#include "app/model/project.h"
#include "app/output/design_ui.h"
#include "app/shell/theme.h"
#include "app/three_d/direction_icons.h"
#include "app/three_d/generation_target.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/part_panel.h"
#include "app/three_d/step_reader.h"
#include "app/three_d/turn_controls.h"
#include "tests/support/test_support.h"
#include "tests/three_d/occt_models.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace korvex::three_d {
namespace {

using model::Json;

// A project of the given grouping mode and members, its work folder removed afterwards.
struct GroupedProject {
    GroupedProject(const char* mode, Json members, Json current)
    {
        project.design_state["mode"] = mode;
        project.design_state["members"] = std::move(members);
        project.design_state["current"] = std::move(current);
    }
    // The body runs before project is destroyed, so the path is still valid, and it also runs when
    // a failed ASSERT leaves the test early.
    ~GroupedProject() { std::filesystem::remove_all(project.work); }
    model::Project project;
};

Json member(const char* id, int number, const char* label)
{
    return Json{{"id", id}, {"number", number}, {"label", label}, {"enabled", true}};
}

QStringList items(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

TEST(GenerationTarget, ListsMembersAndAddsOnAPrivateCopy)
{
    // The gap between numbers 1 and 4 tells the numbering rules apart: the highest plus one gives
    // 5, while the member count plus one would give 3.
    GroupedProject grouped("set", Json::array({member("a", 1, "外壳"), member("b", 4, "")}), "b");
    GenerationTarget target(grouped.project);
    EXPECT_EQ(items(target.combo), (QStringList{"套件1（外壳）", "套件4"}));
    EXPECT_EQ(target.combo->currentData().toString(), QStringLiteral("b"));
    EXPECT_EQ(target.add_button->text(), QStringLiteral("新增套件"));
    // Preselecting the stored member leaves the tooltip empty; later changes of the index, by the
    // add button or by setCurrentIndex, put the entry's text into it.
    EXPECT_TRUE(target.combo->toolTip().isEmpty());

    // The user picks the first, then adds one: numbered above the highest in use, no label, chosen.
    QTest::mouseClick(target.add_button, Qt::LeftButton);
    EXPECT_EQ(items(target.combo).back(), QStringLiteral("套件5"));
    EXPECT_EQ(target.combo->currentIndex(), 2);
    EXPECT_EQ(target.combo->toolTip(), QStringLiteral("套件5"));
    const std::string added = target.combo->currentData().toString().toStdString();
    EXPECT_EQ(added.size(), 32u);

    target.combo->setCurrentIndex(0);
    EXPECT_EQ(target.combo->toolTip(), QStringLiteral("套件1（外壳）"));
    Json first = target.state();
    const Json second = target.state();
    EXPECT_EQ(first["current"], "a");
    EXPECT_EQ(first["members"].size(), 3u);
    first["members"].clear();  // the records are independent of each other and of the copy
    EXPECT_EQ(second["members"].size(), 3u);
    EXPECT_EQ(target.state()["members"].size(), 3u);
    EXPECT_EQ(grouped.project.design_state["members"].size(), 2u);  // the project itself is untouched
    EXPECT_EQ(grouped.project.design_state["current"], "b");
}

TEST(GenerationTarget, NoMembersAndAnUnknownCurrent)
{
    {
        GroupedProject grouped("component", Json::array(), "");
        GenerationTarget target(grouped.project);
        EXPECT_EQ(target.combo->count(), 0);
        EXPECT_TRUE(target.state()["current"].is_null());
        QTest::mouseClick(target.add_button, Qt::LeftButton);
        // With no numbers in use the first one given is 1. The click also selects the new member,
        // which is why current turns from null into its id.
        EXPECT_EQ(items(target.combo), QStringList{"组件1"});
        const Json state = target.state();
        EXPECT_EQ(state["current"], state["members"][0]["id"]);
        EXPECT_EQ(state["basic"], state["members"][0]["id"]);  // the first member becomes the basic design
    }
    {
        GroupedProject grouped("similar", Json::array({member("a", 1, "")}), "");
        GenerationTarget target(grouped.project);
        // Qt selects the first item put into an empty combo, so the index of −1 has to be set
        // after filling. Otherwise state() would name member a although nobody chose it.
        EXPECT_EQ(target.combo->currentIndex(), -1);
        EXPECT_TRUE(target.state()["current"].is_null());
        target.combo->setCurrentIndex(0);
        EXPECT_EQ(target.state()["current"], "a");
    }
}

TEST(GroupIcon, OneGlyphPerMode)
{
    // Equal cache keys mean that both calls return the same shared icon, so no pixels need
    // comparing. The last case shows that a mode outside the known four falls back to the glyph of
    // the single design.
    const std::pair<const char*, const char*> cases[] = {
        {"single", "design-single"}, {"similar", "design-similar"}, {"set", "design-kit"},
        {"component", "design-component"}, {"unknown", "design-single"}};
    for (const auto& [mode, glyph] : cases) {
        GroupedProject grouped(mode, Json::array(), "");
        EXPECT_EQ(output::group_icon(grouped.project).cacheKey(),
                  shell::icon(QString::fromLatin1(glyph), QStringLiteral("blue")).cacheKey())
            << mode;
    }
}

TEST(TurnControls, SixButtonsAskTheDialogToTurn)
{
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    QPushButton adopt(QStringLiteral("设为主视图"));
    std::vector<std::string> turns;
    // The tooltips quote the text of adopt, and the call gives that button an icon too. The
    // callback receives the key of the clicked button.
    const TurnButtons buttons =
        direction_buttons(&adopt, [&](std::string_view key) { turns.emplace_back(key); }, layout);
    ASSERT_EQ(buttons.size(), 6u);
    EXPECT_FALSE(adopt.icon().isNull());
    EXPECT_EQ(adopt.iconSize(), QSize(24, 24));
    const qint64 adopt_icon = adopt.icon().cacheKey();
    for (int i = 0; i < 6; ++i) {
        const auto& [key, button] = buttons[std::size_t(i)];
        // The returned vector and the layout both follow TURN_CONTROLS, and the fixed indices 0
        // and 3 further down depend on that order.
        EXPECT_EQ(key, TURN_CONTROLS[std::size_t(i)].key);
        EXPECT_EQ(layout->itemAt(i)->widget(), button);
        EXPECT_EQ(layout->stretch(i), 1);
        EXPECT_EQ(button->iconSize(), QSize(24, 24));
        EXPECT_FALSE(button->icon().isNull()) << key;
    }
    const QPushButton* roll = buttons[0].second;
    EXPECT_EQ(roll->objectName(), QStringLiteral("modelTurn_roll_left"));  // underscores stay in the object name
    EXPECT_EQ(roll->accessibleName(), QStringLiteral("逆时针转90°"));
    EXPECT_EQ(roll->toolTip(), QStringLiteral("在画面内逆时针旋转90°，再点击“设为主视图”确认。"));

    // Clicking in order shows that each callback holds its own key; one shared loop variable would
    // repeat a key.
    for (const auto& [key, button] : buttons)
        QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(turns, (std::vector<std::string>{"roll_left", "roll_right", "left", "right", "up", "down"}));

    direction_tooltips(buttons, QStringLiteral("设为立体图"));
    EXPECT_EQ(buttons[3].second->toolTip(),
              QStringLiteral("绕当前画面的竖直轴向右转90°，使左侧朝向你，再点击“设为立体图”确认。"));
    EXPECT_EQ(adopt.icon().cacheKey(), adopt_icon);
}

TEST(CubeIcon, TheBlueBoxInEveryModeRebuiltAfterAThemeSwitch)
{
    const QImage box = shell::icon(QStringLiteral("box"), QStringLiteral("blue")).pixmap(QSize(36, 36)).toImage();
    for (const QString& name : {QStringLiteral("主视"), QStringLiteral("立体"), QStringLiteral("任意")}) {
        const QIcon cube = cube_icon(name);
        for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected}) {
            const QImage drawn = cube.pixmap(QSize(36, 36), mode).toImage();
            EXPECT_EQ(drawn.size(), QSize(36, 36));
            // Images of different formats compare unequal even when they look the same, hence the
            // conversion. Qt greys the picture it derives for Disabled, so equality in that mode
            // requires the cube icon to supply its own.
            EXPECT_EQ(drawn.convertToFormat(box.format()), box) << name.toStdString() << " mode " << mode;
        }
    }
    const QIcon first = cube_icon(QStringLiteral("俯视"));
    const QIcon second = cube_icon(QStringLiteral("俯视"));
    EXPECT_NE(first.cacheKey(), second.cacheKey());
    // The theme's refresh knows how it was made and builds a new one.
    const std::optional<QIcon> rebuilt = shell::refreshed_icon(first);
    ASSERT_TRUE(rebuilt);
    EXPECT_NE(rebuilt->cacheKey(), first.cacheKey());
    EXPECT_EQ(rebuilt->pixmap(QSize(36, 36), QIcon::Disabled).toImage().convertToFormat(box.format()), box);
}

TEST(PartsPanel, OnARealModel)
{
    // The fixture models are single parts; a written assembly goes through the same reader.
    korvex::testing::TempDir dir;
    testing::write_three_parts(dir / "parts.step");
    const ModelMesh mesh = read_step(dir / "parts.step", 0.35);
    const std::vector<int> parts = available_ids(mesh);
    ASSERT_EQ(parts.size(), 3u);
    PartsPanel panel(mesh);
    ASSERT_EQ(panel.list->count(), int(parts.size()));
    // Hide the first part through its row, then derive the shown mesh the way the dialog does.
    panel.list->item(0)->setSelected(true);
    // Hiding acts on the selected rows, so the selection has to come first. Row 0 stands for
    // parts[0], which is why the expected ids start at begin() + 1.
    QTest::mouseClick(panel.hide_button, Qt::LeftButton);
    const std::vector<int> shown = panel.visible_ids();
    EXPECT_EQ(shown, std::vector<int>(parts.begin() + 1, parts.end()));
    const ModelMesh visible = select_parts(mesh, shown);
    EXPECT_LT(visible.triangle_count(), mesh.triangle_count());
    // select_parts records the kept ids in the mesh as well as dropping the triangles of the
    // others.
    EXPECT_EQ(*visible.selected_part_ids, shown);
}

}  // namespace
}  // namespace korvex::three_d
