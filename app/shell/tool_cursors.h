// app/shell/tool_cursors.h
// Cursors of the image-editing tools: the tool's blue toolbar art without its paper tile, over a white halo, sharp
// at every device-pixel ratio.
#pragma once

#include <QByteArray>
#include <QCursor>
#include <QString>

#include <array>
#include <filesystem>

namespace korvex::shell {

struct CursorSpec {
    const char* name;
    int hot_x;
    int hot_y;
};

inline constexpr std::array<CursorSpec, 4> SPECS{{
    {"eyedropper", 5, 26},
    {"color-cover", 8, 25},
    {"clone-stamp", 15, 25},
    {"pen-tool", 4, 27},
}};

// assets/icons/color under the program folder.
const std::filesystem::path& ART();

// The cursor of `name` for a widget of device-pixel ratio `dpr`; repeated requests come from a cache of 32.
// An unknown name throws ProgrammingError "Unknown tool cursor".
QCursor tool_cursor(const QString& name, double dpr = 1.0);

// The art of `name` (ART / name-blue.svg) without its paper tile, ready for QSvgRenderer.
QByteArray _cursor_art(const QString& name, const std::filesystem::path& folder = ART());

// The same for art already read: every <rect fill="url(#paper)" x="3" y="3" width="18" height="18" rx="2"> of the
// SVG namespace goes, at any depth. Throws UserError when the bytes are not well-formed XML.
QByteArray without_paper_tile(const QByteArray& svg);

}  // namespace korvex::shell
