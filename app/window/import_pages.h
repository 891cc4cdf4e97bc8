// app/window/import_pages.h
// The page choice typed for a single PDF import: "1,3-5" -> pages 1, 3, 4 and 5.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace korvex::window {

// The chosen pages as distinct 0-based indices in ascending order, or none for a blank answer (every page).
// Parts are separated by ","; a part is a page or "first-last" (a part with more dashes counts its first and
// last numbers, a part whose last page is below its first gives nothing). Throws UserError with the piece for a
// piece that is no whole number, and "页码超出范围" for a part outside 1..page_count or when nothing is chosen.
// Each part is checked against the page count before it is expanded, so a huge range costs nothing.
std::optional<std::vector<int>> parse_page_choice(std::string_view answer, int page_count);

}  // namespace korvex::window
