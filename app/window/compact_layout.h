// app/window/compact_layout.h
// The size rules of the main window's narrow workspace and compact editor, as plain values.
#pragma once

#include <array>
#include <string_view>

namespace korvex::window {

inline constexpr int NARROW_WINDOW_PX = 960;    // a window this wide is wide
inline constexpr int COMPACT_EDITOR_PX = 880;   // an editor pane this wide is not compact
inline constexpr int THREE_COLUMN_EDITOR_PX = 610;
inline constexpr std::array<int, 3> DEFAULT_SPLIT_SIZES{310, 744, 338};
inline constexpr int NARROW_LEFT_PX = 160;
inline constexpr int NARROW_INSPECTOR_PX = 292;
inline constexpr int NARROW_EDITOR_MIN_PX = 312;

bool is_narrow(int window_width_px);

// The editor arrangement: compact tool strip, tool-strip columns (3 or 6), narrow workspace.
struct EditorState {
    bool compact = false;
    int columns = 6;
    bool narrow = false;
    bool operator==(const EditorState&) const = default;
};
EditorState editor_state(int editor_width_px, bool narrow);

// Widths and icon sizes of the workspace step.
struct WorkspaceSizes {
    int left_scroll_min = 198;
    int left_panel_min = 198;
    int icon_w = 72, icon_h = 50;
    int editor_min = 352;
    int inspector_min = 338;
    int mode_width = 166;
    int current_width = 240;
};
WorkspaceSizes workspace_sizes(bool narrow, bool grouped);

// Grid cell of the i-th view list button (0..4): narrow one column; wide two columns, the last across both.
struct GridCell {
    int row = 0, column = 0, column_span = 1;
    bool operator==(const GridCell&) const = default;
};
GridCell list_button_cell(int index, bool narrow);

// Splitter sizes of the narrow workspace for a splitter `width_px` wide.
std::array<int, 3> narrow_split_sizes(int width_px, int handle_px);

// Short import-card title of the narrow layout: "dxf" -> "DXF / DWG".
std::string_view short_card_title(std::string_view kind);

}  // namespace korvex::window
