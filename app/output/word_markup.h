// app/output/word_markup.h
// Small WordprocessingML pieces (runs, sections, floating pictures) as markup text, and their parsing into
// elements that can be inserted into a document part.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex::output {

struct XmlNamespace {
    std::string_view prefix;
    std::string_view name;
};

// Every part we write uses these prefixes for these namespaces; markup text uses them without declaring them.
inline constexpr std::array<XmlNamespace, 5> NS = {{
    {"w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"},
    {"r", "http://schemas.openxmlformats.org/officeDocument/2006/relationships"},
    {"wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
    {"a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
    {"pic", "http://schemas.openxmlformats.org/drawingml/2006/picture"},
}};

// The package relationships namespace: the default namespace of a relationships part.
inline constexpr std::string_view PACKAGE_RELATIONSHIPS = "http://schemas.openxmlformats.org/package/2006/relationships";

// Expanded-name prefixes: W + "p" is "{…/main}p", the paragraph.
inline constexpr std::string_view W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}";
inline constexpr std::string_view REL = "{http://schemas.openxmlformats.org/package/2006/relationships}";

// The element tree is not namespace-aware, so names are handled in their written form under the fixed
// output prefixes: "{…/main}p" -> "w:p", "{…/relationships}Relationship" -> "Relationship" (default namespace).
// A namespace outside NS and the package relationships throws ProgrammingError.
std::string qualified_name(std::string_view expanded);

// qualified_name of W + local: "p" -> "w:p".
std::string w(std::string_view local);

// Points to English Metric Units, 12700 per point, halves to even.
std::int64_t emu(double points);

// One w:r of `text`, lines separated by w:br. `size` in half-points; `font` is the East Asian font name.
std::string text_run(std::string_view text, int size = 24, bool bold = false, std::string_view font = "Noto Sans SC");

// One w:sectPr: a new-page section of width x height points with `margin` points on every side.
std::string section(double width, double height, int margin = 24);

// One w:r holding picture number `i` floating in front of the text: top-left corner (x, y) from the page's
// top-left corner, w x h points, image from relationship "rIdImage<i>".
std::string picture(int i, std::string_view name, double x, double y, double w, double h);

// The first element of markup text that uses the prefixes of NS, alone in a document of its own (copy it into
// a part with append_copy / insert_copy_after). Markup that is not well-formed, holds no element, or holds a
// character XML 1.0 forbids throws ProgrammingError.
pugi::xml_document fragment(std::string_view xml);

// Parse options for every document part: whitespace-only text (a single space run) survives.
inline constexpr unsigned int PARSE_OPTIONS = pugi::parse_default | pugi::parse_ws_pcdata;

// True when the text holds a code point XML 1.0 does not allow (C0 controls other than tab, LF and CR,
// U+FFFE, U+FFFF, surrogates).
bool has_xml_forbidden_characters(std::string_view text);
bool is_xml_forbidden(char32_t c);

}  // namespace korvex::output
