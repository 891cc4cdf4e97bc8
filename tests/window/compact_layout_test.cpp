/*
 * Pins the layout's size rules with plain function calls and no window. Switching widths are
 * checked one pixel to either side, and the workspace sizes by at least one sample for each of the
 * four flag combinations.
 */
#include "app/window/compact_layout.h"
#include "platform/errors.h"

#include <gtest/gtest.h>

namespace korvex::window {
namespace {

TEST(CompactLayout, Thresholds)
{
    EXPECT_FALSE(is_narrow(960));
    EXPECT_TRUE(is_narrow(959));
    struct Row { int editor_px; bool narrow; EditorState expected; };
    // 880 and 610 are the first widths of the roomier state: at 879 the first flag turns on, at
    // 609 the six per row drop to three.
    const Row rows[] = {
        {880, false, {false, 6, false}},
        {879, false, {true, 6, false}},
        {610, false, {true, 6, false}},
        {609, false, {true, 3, false}},
        {400, true, {true, 6, true}},  // narrow keeps one row of six
        {1000, true, {false, 6, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.editor_px);
        EXPECT_EQ(editor_state(row.editor_px, row.narrow), row.expected);
    }
}

TEST(CompactLayout, WorkspaceSizes)
{
    EXPECT_EQ(workspace_sizes(true, true).left_scroll_min, 160);
    EXPECT_EQ(workspace_sizes(true, false).left_panel_min, 0);
    EXPECT_EQ(workspace_sizes(false, true).left_scroll_min, 260);
    EXPECT_EQ(workspace_sizes(false, true).icon_w, 54);
    EXPECT_EQ(workspace_sizes(false, false).left_scroll_min, 198);
    EXPECT_EQ(workspace_sizes(false, false).icon_h, 50);
    EXPECT_EQ(workspace_sizes(true, false).inspector_min, 292);
}

TEST(CompactLayout, ListButtonCells)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list_button_cell(i, true), (GridCell{i, 0, 1}));
    // In two columns button i sits at row i / 2, column i % 2, so 3 lands in (1, 1); the last, 4,
    // spans both columns of row 2.
    EXPECT_EQ(list_button_cell(1, false), (GridCell{0, 1, 1}));
    EXPECT_EQ(list_button_cell(3, false), (GridCell{1, 1, 1}));
    EXPECT_EQ(list_button_cell(4, false), (GridCell{2, 0, 2}));
    EXPECT_THROW(list_button_cell(5, false), ProgrammingError);
}

TEST(CompactLayout, NarrowSplitKeepsTheEditorMinimum)
{
    // 940 - 160 - 292 - 12 = 476
    EXPECT_EQ(narrow_split_sizes(940, 6), (std::array<int, 3>{160, 476, 292}));
    // 500 - 160 - 292 - 12 leaves 36, so the minimum of 312 wins and the sizes add up to more than
    // the width given.
    EXPECT_EQ(narrow_split_sizes(500, 6), (std::array<int, 3>{160, 312, 292}));
    EXPECT_EQ(short_card_title("dxf"), "DXF / DWG");
    EXPECT_EQ(short_card_title("photo"), "照片 / 图片");
}

}  // namespace
}  // namespace korvex::window
