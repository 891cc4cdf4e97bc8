/*
 * Maps pixel widths, layout flags and import kinds to plain layout values, without touching
 * widgets or keeping state.
 */
#include "app/window/compact_layout.h"

#include "platform/errors.h"

#include <algorithm>
#include <string>

namespace korvex::window {

bool is_narrow(int window_width_px)
{
    return window_width_px < NARROW_WINDOW_PX;
}

EditorState editor_state(int editor_width_px, bool narrow)
{
    EditorState state;
    state.compact = editor_width_px < COMPACT_EDITOR_PX;
    // Narrow windows get 6 columns at any editor width; otherwise 609 px gives 3 and 610 px gives
    // 6.
    state.columns = narrow ? 6 : (editor_width_px < THREE_COLUMN_EDITOR_PX ? 3 : 6);
    state.narrow = narrow;
    return state;
}

WorkspaceSizes workspace_sizes(bool narrow, bool grouped)
{
    WorkspaceSizes sizes;
    // Narrow wins over grouped; with neither flag the struct's defaults stand.
    if (narrow) {
        sizes = {NARROW_LEFT_PX, 0, 16, 16, NARROW_EDITOR_MIN_PX, NARROW_INSPECTOR_PX, 140, 180};
    } else if (grouped) {
        sizes = {260, 260, 54, 40, 352, 338, 166, 240};
    }
    return sizes;
}

GridCell list_button_cell(int index, bool narrow)
{
    if (index < 0 || index > 4)
        throw ProgrammingError("list_button_cell: index " + std::to_string(index) + " outside 0..4");
    if (narrow)
        return {index, 0, 1};
    if (index == 4)
        return {2, 0, 2};
    // Row-major order: index 3 lands in row 1, column 1.
    return {index / 2, index % 2, 1};
}

std::array<int, 3> narrow_split_sizes(int width_px, int handle_px)
{
    // A 960 px splitter with 5 px handles leaves 960 - 160 - 292 - 10 = 498 for the editor. At 700
    // px the remainder is 238, so the minimum of 312 applies and the sizes add up to more than the
    // width.
    const int editor = std::max(NARROW_EDITOR_MIN_PX, width_px - NARROW_LEFT_PX - NARROW_INSPECTOR_PX - 2 * handle_px);
    return {NARROW_LEFT_PX, editor, NARROW_INSPECTOR_PX};
}

std::string_view short_card_title(std::string_view kind)
{
    if (kind == "dxf")
        return "DXF / DWG";
    if (kind == "step")
        return "STP / IGS";
    if (kind == "pdf")
        return "PDF 图纸";
    if (kind == "photo")
        return "照片 / 图片";
    throw ProgrammingError("short_card_title: unknown import kind \"" + std::string(kind) + "\"");
}

}  // namespace korvex::window
