// app/sources/dxf/text.h
// Text of TEXT and MTEXT entities: control codes, MTEXT formatting, and glyph outlines from the CJK system font.
#pragma once

#include "app/sources/dxf/geometry.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::sources::dxf {

// TEXT control codes: "%%c20" -> "⌀20", "%%d" -> "°", "%%p" -> "±", "%%%" -> "%", "%%u" and "%%o" dropped.
std::string plain_text(std::string_view text);

// MTEXT content without its formatting, split into paragraphs: "{\fSimSun|b0;A}\PB\S1^2;" -> {"A", "B1/2"}.
std::vector<std::string> mtext_paragraphs(std::string_view content);

// One line of text as glyph outlines: baseline at y = 0, y upwards, cap height 1.
struct GlyphRun {
    std::vector<Path> outlines;
    double advance = 0;  // width of the line in the same units
};

// Glyph outlines cached by text. Qt fonts need a running QGuiApplication.
class GlyphCache {
public:
    GlyphCache();
    ~GlyphCache();
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;
    const GlyphRun& run(const std::string& text);
    double advance(const std::string& text);  // without making outlines

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Word wrapping of a paragraph at `width` (in cap heights): breaks at blanks, and anywhere between CJK characters.
std::vector<std::string> wrap_paragraph(const std::string& paragraph, double width, GlyphCache& glyphs);

}  // namespace korvex::sources::dxf
