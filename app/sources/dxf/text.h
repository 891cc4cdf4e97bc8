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

// A face for glyph outlines: a font family of the system; empty is the drawing default, a CJK sans that covers
// Latin and Chinese alike. Families without a glyph fall back to the default.
struct TextFont {
    std::string family;
    bool bold = false;
    bool italic = false;
    bool operator==(const TextFont&) const = default;
};

// The system family that stands for a drawing's font file or name: "simsun.ttc" -> "Noto Serif CJK SC",
// "Arial" -> "DejaVu Sans"; shape fonts ("txt.shx") and names we do not know -> "" (the default).
std::string font_family(std::string_view font);

// The formatting an MTEXT starts with and that its inline codes change.
struct MtextFormat {
    double height = 2.5;  // drawing units
    double width_factor = 1;
    double oblique_deg = 0;
    TextFont font;
    int aci = 256;  // \C: 1..255, or 256 for the entity's own colour
    int rgb = -1;   // \c: 0xRRGGBB, or -1
    bool underline = false, overline = false, strike = false;
    bool operator==(const MtextFormat&) const = default;
};

// A piece of an MTEXT paragraph in one format, control codes replaced. A stacked fraction (\S) has `stack` set
// ('/' with a bar, '#' slanted, '^' without a bar) and its parts in `upper` and `lower`; its `text` is empty.
struct MtextRun {
    std::string text;
    MtextFormat format;
    std::string upper, lower;
    char stack = 0;
};

// Bounds of one MTEXT: far beyond any note on a drawing, and what keeps a crafted one (millions of paragraph
// breaks or stacked fractions in a few megabytes) small to hold and quick to lay out.
inline constexpr std::size_t MAX_MTEXT_PARAGRAPHS = 10'000;
inline constexpr std::size_t MAX_MTEXT_RUNS = 50'000;  // over all paragraphs

// MTEXT content as paragraphs of formatted runs: "A\PB{\H2x;C}" -> {{"A"}}, {{"B"}, {"C" at twice the height}}.
// More paragraphs or runs than the bounds above fail with a UserError as soon as one too many is met.
std::vector<std::vector<MtextRun>> mtext_runs(std::string_view content, const MtextFormat& base = {});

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
    const GlyphRun& run(const std::string& text, const TextFont& font = {});
    double advance(const std::string& text, const TextFont& font = {});  // without making outlines

private:
    struct Face;
    Face& face(const TextFont& font);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace korvex::sources::dxf
