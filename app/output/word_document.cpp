/*
 * Writes a Word document from a template, with the brief's clauses, the figures with captions, or
 * both. write_word() validates the texts, edits the template's document and relationship parts as
 * XML trees, and writes the package only after each part and image is in memory. Each figure
 * passes through layout_figure(), whose result positions both the picture paragraph and its
 * caption paragraph. The brief keeps the template's page setup by closing its own section, while
 * the figures get an A4 section with 24-pt margins. write_view_layout() is the same path with the
 * brief's text left out.
 */
#include "app/output/word_document.h"

#include "app/model/brief.h"
#include "app/model/text.h"
#include "app/output/word_markup.h"
#include "app/output/word_package.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace korvex::output {

namespace fs = std::filesystem;

namespace {

// Page sizes are in points, while the spacing values in the markup are in twentieths of a point,
// hence the factor 20 in layout_figure().
constexpr double A4_WIDTH = 595.276;
constexpr double A4_HEIGHT = 841.89;
constexpr double MARGIN = 24;
constexpr double TEXT_WIDTH = A4_WIDTH - 2 * MARGIN;    // 547.276
constexpr double TEXT_HEIGHT = A4_HEIGHT - 2 * MARGIN;  // 793.89

constexpr std::string_view MARKUP_COMPATIBILITY = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view IMAGE_RELATIONSHIP =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// Qualified names under the fixed output prefixes (the template binds w to the WordprocessingML namespace).
constexpr const char* PPR = "w:pPr";
constexpr const char* BODY = "w:body";
constexpr const char* SECTPR = "w:sectPr";

bool is_wide(char32_t c)
{
    const int width = u_getIntPropertyValue(UChar32(c), UCHAR_EAST_ASIAN_WIDTH);
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH;
}

// "名称。；" -> "名称。": the clause supplies its own full stop.
std::string clause_text(int number, std::string_view label, const std::string& value)
{
    // The marks are stripped as code points because the Chinese ones take several bytes in UTF-8.
    // An empty value still yields a clause, made of number, label and "：。".
    std::u32string points = model::to_code_points(value);
    while (!points.empty() && (points.back() == U'。' || points.back() == U'；' || points.back() == U';'))
        points.pop_back();
    return std::to_string(number) + "." + std::string(label) + "：" + model::to_utf8(points) + "。";
}

// The parsed fragment dies with this function, so its node is copied into the parent's document.
// Only the first top-level element is taken; markup with several siblings needs one call for each.
void append_markup(pugi::xml_node parent, const std::string& markup)
{
    const pugi::xml_document element = fragment(markup);
    parent.append_copy(element.first_child());
}

// Keeps the paragraph's first w:pPr and removes every other child; returns that w:pPr (or an empty node).
pugi::xml_node strip_to_properties(pugi::xml_node paragraph)
{
    const pugi::xml_node props = paragraph.child(PPR);
    for (pugi::xml_node child = paragraph.first_child(); child;) {
        // The successor is fetched before the removal, which invalidates `child`. Without a w:pPr,
        // `props` is empty, matches no child, and the paragraph is emptied.
        const pugi::xml_node next = child.next_sibling();
        if (child != props)
            paragraph.remove_child(child);
        child = next;
    }
    return props;
}

// Finds the prefix a namespace is bound to on this element, skipping a default `xmlns`
// declaration; empty when there is none.
std::string attribute_prefix(const pugi::xml_node& root, std::string_view uri)
{
    for (const pugi::xml_attribute& attribute : root.attributes()) {
        const std::string_view name = attribute.name();
        if (name.starts_with("xmlns:") && attribute.value() == uri)
            return std::string(name.substr(6));
    }
    return {};
}

// The inserted markup uses the prefixes of NS; the root must bind them (the shipped template does).
void bind_output_prefixes(pugi::xml_node root)
{
    // A missing binding is added, but a prefix already bound to another namespace is refused:
    // rebinding it would change the meaning of the template's own elements.
    for (const XmlNamespace& ns : NS) {
        const std::string name = "xmlns:" + std::string(ns.prefix);
        pugi::xml_attribute declared = root.attribute(name.c_str());
        if (!declared)
            root.append_attribute(name.c_str()).set_value(std::string(ns.name).c_str());
        else if (declared.value() != ns.name)
            throw UserError("Word模板结构无效。");
    }
}

void remove_ignorable(pugi::xml_node root)
{
    // The attribute is looked up through its namespace, so it is found whatever prefix the
    // template chose.
    const std::string prefix = attribute_prefix(root, MARKUP_COMPATIBILITY);
    if (!prefix.empty())
        root.remove_attribute((prefix + ":Ignorable").c_str());
}

std::string picture_paragraph(int i, const std::string& name, const FigureLayout& layout)
{
    std::string markup = "<w:p><w:pPr>";
    // Starts each later figure on a page of its own. The first one either opens the body or
    // follows the paragraph that ends the brief's section.
    if (i > 1)
        markup += "<w:pageBreakBefore/>";
    markup += "<w:spacing w:after=\"0\" w:line=\"20\" w:lineRule=\"exact\"/><w:jc w:val=\"left\"/></w:pPr>";
    markup += picture(i, name, layout.x, layout.top, layout.w, layout.h);
    return markup + "</w:p>";
}

std::string caption_paragraph(const std::string& name, const FigureLayout& layout)
{
    return "<w:p><w:pPr><w:spacing w:before=\"" + std::to_string(layout.before) +
           "\" w:after=\"0\" w:line=\"280\" w:lineRule=\"exact\"/><w:jc w:val=\"center\"/></w:pPr>" +
           text_run(name, 28, true, "楷体") + "</w:p>";
}

// Characters XML forbids would reach the package as character references, which Word refuses to open.
// Line-boundary controls become line breaks in runs and spaces in descriptions; only the rest is refused.
bool is_unwritable(char32_t c)
{
    const bool line_boundary = c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E;
    return !line_boundary && is_xml_forbidden(c);
}

void check_texts(const std::vector<WordFigure>& figures, const std::vector<std::string>& extra_clauses)
{
    for (const std::string& clause : extra_clauses) {
        const std::u32string points = model::to_code_points(clause);
        if (std::any_of(points.begin(), points.end(), is_unwritable))
            throw UserError("简要说明包含无效控制字符。");
    }
    for (const WordFigure& figure : figures) {
        // erase_if both detects the bad characters and cleans the copy, so the message can quote
        // the name without them.
        std::u32string points = model::to_code_points(figure.name);
        if (std::erase_if(points, is_unwritable) > 0)
            throw UserError("视图名称“" + model::to_utf8(points) + "”包含无效控制字符，请修改名称后再导出。");
    }
}

}  // namespace

// Placement has its origin at the page's bottom left, while the result counts from the top. On an
// 841.89-pt page, y = 500 and h = 200 give top = 141.89 and a bottom edge at 341.89; the caption's
// `before` is then (341.89 - 16) * 20 = 6517.8, rounded to 6518.
FigureLayout layout_figure(const WordFigure& figure)
{
    double ph = figure.page[1];
    auto [x, y, w, h] = figure.placement;
    // Written as negated comparisons so that NaN is refused too; the sizes are divisors further
    // down.
    if (!(w > 0) || !(h > 0))
        throw ProgrammingError("layout_figure: placement needs a positive width and height, got " +
                               model::real_text(w) + " x " + model::real_text(h));
    double top = ph - y - h;

    FigureLayout layout;
    const std::u32string name = model::to_code_points(figure.name);
    // Estimates the wrapped lines of each line of the name at 14 pt per wide character and 8 pt
    // per other one. 39 wide characters take 546 pt and fit in 547.276; 40 take 560 and count as
    // two lines. An empty line counts as one, including the one after a trailing line feed.
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(name.find(U'\n', start), name.size());
        double width = 0;
        for (size_t k = start; k < end; ++k)
            width += is_wide(name[k]) ? 14 : 8;
        layout.caption_lines += std::max(1, int(std::ceil(width / TEXT_WIDTH)));
        if (end == name.size())
            break;
        start = end + 1;
    }
    // One line reserves 30 pt, two reserve 44. At 56 lines the need is 800 pt, over the 793.89
    // available, and the name is refused; this also keeps the scale below positive.
    layout.caption = std::max(30.0, 14.0 * layout.caption_lines + 16);
    if (layout.caption >= TEXT_HEIGHT)
        throw UserError("视图名称过长，无法与图片排在同一页，请缩短名称。");

    // Never enlarges. A picture 1527.78 pt high with a one-line caption gets at most 763.89 /
    // 1527.78 = 0.5.
    const double scale = std::min({1.0, TEXT_WIDTH / w, (TEXT_HEIGHT - layout.caption) / h});
    // A placement that fits with its caption inside the margins is kept as it is. Otherwise
    // picture and caption are centred as one block; at scale 1 this only moves them.
    if (scale < 1 || x < MARGIN || x + w > A4_WIDTH - MARGIN || top < MARGIN ||
        top + h + layout.caption > A4_HEIGHT - MARGIN) {
        w *= scale;
        h *= scale;
        x = (A4_WIDTH - w) / 2;
        top = (A4_HEIGHT - h - layout.caption) / 2;
        // `ph` and `y` are reset together so that ph - y is again the bottom edge, top + h, which
        // the caption spacing relies on.
        ph = A4_HEIGHT;
        y = ph - top - h;
    }
    layout.x = x;
    layout.top = top;
    layout.w = w;
    layout.h = h;
    // ph - y is the picture's bottom edge from the page top; the caption's first line ends 23 pt below it
    // (24-pt top margin, the 1-pt picture paragraph, 14-pt exact caption lines).
    layout.before = std::max<std::int64_t>(0, model::round_half_even((ph - y + 23 - 24 - 14 - 1) * 20));
    return layout;
}

// The order matters throughout: the clauses are filled before they are copied, the template's
// section is taken out before the body is cleared, and the output file is written last, so a
// refusal on the way leaves the target untouched.
void write_word(const fs::path& path, const model::Json& brief, const std::vector<WordFigure>& figures,
                const WordOptions& options)
{
    const model::Json cleaned = model::clean_brief(brief);
    check_texts(figures, options.extra_clauses);
    Package package = read_checked_template(options.word_template ? *options.word_template : shipped_template());

    pugi::xml_document document = parse_part(package, "word/document.xml");
    pugi::xml_node root = document.document_element();
    remove_ignorable(root);
    bind_output_prefixes(root);
    pugi::xml_node body = root.child(BODY);

    // Clauses are matched to paragraphs purely by position, so the count has to equal the number
    // of fields. The check applies even when the brief is later left out.
    std::vector<pugi::xml_node> fixed = filled_paragraphs(body);
    if (fixed.size() != model::FIELDS.size())
        throw UserError("简要说明模板应包含四个固定条目。");

    size_t total_length = 0;
    for (const auto& [key, value] : cleaned.items())
        total_length += model::code_point_length(value.get<std::string>());
    // The four values are counted together, without labels or numbers: exactly 600 code points
    // keeps the template's spacing, 601 switches to fixed 20-pt lines.
    const bool compact = total_length > 600;

    for (size_t n = 0; n < fixed.size(); ++n) {
        const model::BriefField& field = model::FIELDS[n];
        pugi::xml_node props = strip_to_properties(fixed[n]);
        const std::string text =
            clause_text(int(n) + 1, field.label, cleaned[std::string(field.key)].get<std::string>());
        append_markup(fixed[n], text_run(text, 28, false, "宋体"));
        if (compact) {
            // A fixed paragraph without properties gets its own, so the tighter spacing still applies.
            if (!props)
                props = fixed[n].prepend_child(PPR);
            append_markup(props, "<w:snapToGrid w:val=\"0\"/>");
            append_markup(props, "<w:spacing w:line=\"400\" w:lineRule=\"exact\" w:after=\"0\"/>");
        }
    }

    // Each copy is made from the last fixed clause, so it inherits its properties, including the
    // compact spacing. Advancing `anchor` keeps the given order; inserting after the same
    // paragraph each time would reverse it.
    pugi::xml_node anchor = fixed.back();
    for (size_t k = 0; k < options.extra_clauses.size(); ++k) {
        pugi::xml_node copy = body.insert_copy_after(fixed.back(), anchor);
        strip_to_properties(copy);
        // Numbering continues after the four fixed clauses: k = 0 gives "5.".
        append_markup(copy, text_run(std::to_string(k + 5) + "." + options.extra_clauses[k], 28, false, "宋体"));
        anchor = copy;
    }

    // A body-level w:sectPr must stay the last element, so it is set aside here before paragraphs
    // are appended, and put back later where it belongs.
    pugi::xml_document template_section;
    if (pugi::xml_node section_node = body.child(SECTPR)) {
        template_section.append_copy(section_node);
        body.remove_child(section_node);
    }
    if (!options.include_brief)
        body.remove_children();
    // A section's properties sit in its last paragraph. This 1-pt paragraph therefore ends the
    // brief's section with the template's setup, and the section appended after the figures
    // applies to the figures alone.
    if (!figures.empty() && options.include_brief) {
        append_markup(body, "<w:p><w:pPr><w:snapToGrid w:val=\"0\"/>"
                            "<w:spacing w:line=\"20\" w:lineRule=\"exact\" w:after=\"0\"/></w:pPr></w:p>");
        body.last_child().child(PPR).append_copy(template_section.first_child());
    }

    pugi::xml_document relationships = parse_part(package, "word/_rels/document.xml.rels");
    pugi::xml_node relationships_root = relationships.document_element();
    // Elements of the default namespace, unless the template's part gave it a prefix.
    const std::string_view root_name = relationships_root.name();
    // The new elements must share the root's prefix to be in its namespace: "r:Relationships"
    // leads to "r:Relationship", an unprefixed root to "Relationship".
    const size_t colon = root_name.find(':');
    const std::string relationship_name =
        (colon == std::string_view::npos ? std::string() : std::string(root_name.substr(0, colon + 1))) +
        "Relationship";

    std::vector<std::string> media_names;
    for (size_t k = 0; k < figures.size(); ++k) {
        // The same 1-based number goes into the picture markup, the relationship id and the media
        // file name, and these must keep agreeing.
        const int i = int(k) + 1;
        const WordFigure& figure = figures[k];
        const FigureLayout layout = layout_figure(figure);
        append_markup(body, picture_paragraph(i, figure.name, layout));
        append_markup(body, caption_paragraph(figure.name, layout));
        // The target is relative to the word/ folder, whereas the package member needs the full
        // name: "media/image1.png" is stored as "word/media/image1.png".
        const std::string target = "media/image" + std::to_string(i) + figure.path.extension().string();
        pugi::xml_node relationship = relationships_root.append_child(relationship_name.c_str());
        relationship.append_attribute("Id").set_value(("rIdImage" + std::to_string(i)).c_str());
        relationship.append_attribute("Type").set_value(std::string(IMAGE_RELATIONSHIP).c_str());
        relationship.append_attribute("Target").set_value(target.c_str());
        media_names.push_back("word/" + target);
    }

    // The body's closing section: A4 for figures, otherwise the template's own, if it had one.
    if (!figures.empty())
        append_markup(body, section(A4_WIDTH, A4_HEIGHT, int(MARGIN)));
    else if (template_section.first_child())
        body.append_copy(template_section.first_child());

    // Only the two edited parts are serialized again; the other members keep the bytes they were
    // read with.
    for (PackageMember& member : package) {
        if (member.name == "word/document.xml")
            member.bytes = serialize_part(document);
        else if (member.name == "word/_rels/document.xml.rels")
            member.bytes = serialize_part(relationships);
    }
    // Read before anything is written, so an unreadable image leaves no half-made document.
    for (size_t k = 0; k < figures.size(); ++k)
        package.push_back({media_names[k], platform::read_file(figures[k].path)});
    write_package(path, package);
}

void write_view_layout(const fs::path& path, const std::vector<WordFigure>& figures,
                       const std::optional<WordTemplate>& word_template)
{
    // The default brief only satisfies the clause filling, since its paragraphs are removed again.
    // The template must still pass the same checks.
    write_word(path, model::default_brief(), figures, {.include_brief = false, .word_template = word_template});
}

}  // namespace korvex::output
