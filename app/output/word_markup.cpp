/*
 * Builds WordprocessingML as plain strings and turns such strings into XML nodes. text_run,
 * section and picture return markup that uses the prefixes of NS without declaring them; fragment
 * wraps that markup in a root that declares them, parses it and hands back the first element in
 * its own document. User text is escaped while a string is built, so fragment treats malformed
 * markup, unknown prefixes and forbidden characters as programming errors. Lengths come in as
 * points and leave as whole numbers in the unit each attribute expects.
 */
#include "app/output/word_markup.h"

#include "app/model/text.h"
#include "platform/errors.h"

#include <algorithm>
#include <vector>

namespace korvex::output {

namespace {

// Five of these (0x0B, 0x0C, 0x1C to 0x1E) are forbidden in XML 1.0. Since text_run splits on
// them, they never reach its markup, while another control such as 0x01 stays in the text and
// makes fragment throw.
bool is_line_boundary(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
           c == 0x85 || c == 0x2028 || c == 0x2029;
}

// "a\r\nb\n" -> {"a", "b"}; "" -> {""}; "a\n\n" -> {"a", ""}: a boundary at the end opens no further line.
std::vector<std::u32string> split_lines(std::u32string_view text)
{
    std::vector<std::u32string> lines;
    std::u32string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (!is_line_boundary(c)) {
            line.push_back(c);
            continue;
        }
        // CR LF is one boundary, so the LF is skipped here; otherwise "a\r\nb" would gain an empty
        // line in the middle.
        if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n')
            ++i;
        lines.push_back(std::move(line));
        line.clear();
    }
    // After "a\n" the pending line is empty and "a" is already stored, so nothing is added. For ""
    // nothing is stored yet, so one empty line goes in and text_run still writes a w:t.
    if (!line.empty() || lines.empty())
        lines.push_back(std::move(line));
    return lines;
}

// Working byte by byte is enough for UTF-8, because the bytes of a multi-byte character never
// equal an ASCII one. Pass quotes = true for attribute values, which the markup here delimits with
// double quotes; element text can keep them as they are.
void append_escaped(std::string& out, std::string_view text, bool quotes)
{
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"':
            out += quotes ? "&quot;" : "\"";
            break;
        default: out += c;
        }
    }
}

std::string number(std::int64_t value)
{
    return std::to_string(value);
}

// The parser does not resolve namespaces, so a prefix outside NS would pass unnoticed without this.
void check_prefixes(const pugi::xml_node& element)
{
    const auto known = [](std::string_view name) {
        const size_t colon = name.find(':');
        // A name without a colon passes: it needs no prefix.
        if (colon == std::string_view::npos)
            return true;
        const std::string_view prefix = name.substr(0, colon);
        // These two are built into XML and have no entry in NS; text_run relies on the first for
        // xml:space.
        if (prefix == "xml" || prefix == "xmlns")
            return true;
        for (const XmlNamespace& ns : NS) {
            if (ns.prefix == prefix)
                return true;
        }
        return false;
    };
    if (!known(element.name()))
        throw ProgrammingError(std::string("fragment: undeclared prefix in element ") + element.name());
    for (const pugi::xml_attribute& attribute : element.attributes()) {
        if (!known(attribute.name()))
            throw ProgrammingError(std::string("fragment: undeclared prefix in attribute ") + attribute.name());
    }
    // Descends through the whole subtree; text nodes have no name to check.
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_element)
            check_prefixes(child);
    }
}

}  // namespace

std::string qualified_name(std::string_view expanded)
{
    // For "{u}p" close is 2, so the namespace is the one character from index 1 and the local name
    // starts at index 3.
    const size_t close = expanded.find('}');
    if (expanded.empty() || expanded.front() != '{' || close == std::string_view::npos)
        throw ProgrammingError("qualified_name: not an expanded name: " + std::string(expanded));
    const std::string_view uri = expanded.substr(1, close - 1);
    const std::string_view local = expanded.substr(close + 1);
    // Must come before the NS search: this namespace is written as the default one and has no
    // entry there, so the search would end in the throw.
    if (uri == PACKAGE_RELATIONSHIPS)
        return std::string(local);
    for (const XmlNamespace& ns : NS) {
        if (ns.name == uri)
            return std::string(ns.prefix) + ":" + std::string(local);
    }
    throw ProgrammingError("qualified_name: namespace without an output prefix: " + std::string(uri));
}

std::string w(std::string_view local)
{
    return "w:" + std::string(local);
}

// 72 points give 914400. Going through one rounding function keeps equal lengths equal wherever
// they are written.
std::int64_t emu(double points)
{
    return model::round_half_even(points * 12700.0);
}

std::string text_run(std::string_view text, int size, bool bold, std::string_view font)
{
    // The two Chinese font names get their Latin-script names for the ascii and hAnsi slots; any
    // other font fills all three slots unchanged.
    const std::string_view latin = font == "楷体" ? "KaiTi" : font == "黑体" ? "SimHei" : font;
    std::string out = "<w:r><w:rPr><w:rFonts w:ascii=\"";
    out.append(latin).append("\" w:hAnsi=\"").append(latin).append("\" w:eastAsia=\"").append(font);
    out += "\"/>";
    // Word reads run and paragraph properties in the schema's order only: b before color and sizes.
    if (bold)
        out += "<w:b/>";
    out += "<w:color w:val=\"000000\"/><w:sz w:val=\"" + number(size) + "\"/><w:szCs w:val=\"" + number(size) +
           "\"/></w:rPr>";
    // "a\n\nb" becomes three w:t elements with two w:br between them, the middle one empty.
    // Splitting comes before escaping, so each piece is escaped on its own.
    const std::vector<std::u32string> lines = split_lines(model::to_code_points(text));
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += "<w:br/>";
        out += "<w:t xml:space=\"preserve\">";
        append_escaped(out, model::to_utf8(lines[i]), false);
        out += "</w:t>";
    }
    out += "</w:r>";
    return out;
}

// Page sizes and margins are in twentieths of a point: a width of 595.28 gives 11905.6, written as
// 11906, and the default margin of 24 gives 480.
std::string section(double width, double height, int margin)
{
    const std::string edge = number(std::int64_t(margin) * 20);
    return "<w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"" + number(model::round_half_even(width * 20.0)) +
           "\" w:h=\"" + number(model::round_half_even(height * 20.0)) + "\"/><w:pgMar w:top=\"" + edge +
           "\" w:right=\"" + edge + "\" w:bottom=\"" + edge + "\" w:left=\"" + edge +
           "\" w:header=\"0\" w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>";
}

// The number i serves as the docPr id, the image name and the relationship id, so picture 3 needs
// a relationship rIdImage3 in the part that receives the run. The extent is converted once and
// written twice, in wp:extent and in a:ext, so the frame and the shape inside it agree.
std::string picture(int i, std::string_view name, double x, double y, double w, double h)
{
    const std::string id = number(i);
    const std::string cx = number(emu(w));
    const std::string cy = number(emu(h));
    // Word refuses the control characters that text_run turns into line breaks; in the description they
    // become spaces, as a line feed does through attribute normalisation.
    std::u32string points = model::to_code_points(name);
    for (char32_t& c : points) {
        if (c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E)
            c = U' ';
    }
    // The description sits in a double-quoted attribute, so quotes in the name have to be escaped
    // as well.
    std::string descr;
    append_escaped(descr, model::to_utf8(points), true);
    const std::string gap = "\n    ";
    // The graphicData uri is taken from NS by position: entry 4 has to stay the picture namespace
    // if that table is reordered or extended. The line feeds in gap become whitespace-only text
    // nodes, which PARSE_OPTIONS keeps.
    return "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\" simplePos=\"0\" "
           "relativeHeight=\"0\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" allowOverlap=\"1\">" +
           gap + "<wp:simplePos x=\"0\" y=\"0\"/>" +
           "<wp:positionH relativeFrom=\"page\"><wp:posOffset>" + number(emu(x)) + "</wp:posOffset></wp:positionH>" +
           "<wp:positionV relativeFrom=\"page\"><wp:posOffset>" + number(emu(y)) + "</wp:posOffset></wp:positionV>" +
           gap + "<wp:extent cx=\"" + cx + "\" cy=\"" + cy + "\"/>" +
           "<wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:wrapNone/>" +
           gap + "<wp:docPr id=\"" + id + "\" name=\"视图" + id + "\" descr=\"" + descr + "\"/>" +
           "<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>" +
           gap + "<a:graphic><a:graphicData uri=\"" + std::string(NS[4].name) + "\"><pic:pic>" +
           gap + "<pic:nvPicPr><pic:cNvPr id=\"" + id + "\" name=\"image" + id + "\"/><pic:cNvPicPr/></pic:nvPicPr>" +
           gap + "<pic:blipFill><a:blip r:embed=\"rIdImage" + id + "\"/><a:stretch><a:fillRect/></a:stretch>" +
           "</pic:blipFill>" +
           gap + "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" + cx + "\" cy=\"" + cy + "\"/></a:xfrm>" +
           "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>" +
           gap + "</pic:pic></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>";
}

// Tab, LF and CR are the only code points below 0x20 that pass.
bool is_xml_forbidden(char32_t c)
{
    return (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || c == 0xFFFE || c == 0xFFFF ||
           (c >= 0xD800 && c <= 0xDFFF);
}

bool has_xml_forbidden_characters(std::string_view text)
{
    const std::u32string points = model::to_code_points(text);
    return std::any_of(points.begin(), points.end(), is_xml_forbidden);
}

pugi::xml_document fragment(std::string_view xml)
{
    // The parser writes such characters back as character references, which Word refuses to open.
    if (has_xml_forbidden_characters(xml))
        throw ProgrammingError("fragment: markup holds a character XML 1.0 forbids");
    // The root gives the parser a single document element and declares every prefix, whatever the
    // markup holds around its first element.
    std::string wrapper = "<root";
    for (const XmlNamespace& ns : NS)
        wrapper.append(" xmlns:").append(ns.prefix).append("=\"").append(ns.name).append("\"");
    wrapper.append(">").append(xml).append("</root>");

    pugi::xml_document parsed;
    const pugi::xml_parse_result result = parsed.load_buffer(wrapper.data(), wrapper.size(), PARSE_OPTIONS,
                                                             pugi::encoding_utf8);
    if (!result)
        throw ProgrammingError(std::string("fragment: ") + result.description() + " at offset " +
                               std::to_string(result.offset));
    // Text before the first element is passed over, and later siblings are dropped: "<w:p/><w:r/>"
    // yields the w:p alone.
    const pugi::xml_node first = parsed.document_element().find_child(
        [](const pugi::xml_node& node) { return node.type() == pugi::node_element; });
    if (!first)
        throw ProgrammingError("fragment: markup holds no element");
    check_prefixes(first);
    // Nodes are handles into the document that owns them, and parsed ends with this function, so
    // the element is deep-copied into a document that is returned.
    pugi::xml_document element;
    element.append_copy(first);
    return element;
}

}  // namespace korvex::output
