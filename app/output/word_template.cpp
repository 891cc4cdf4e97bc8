/*
 * Locates the Word template and refuses it unless its bytes match a pinned SHA-256 and its body
 * has the expected shape. The checks sit in read_checked_template; both validate_template
 * overloads end there and hand back just the path, while a caller that wants the content takes the
 * returned package. They run from coarse to fine: file, digest, archive, parts, paragraphs.
 */
#include "app/output/word_template.h"

#include "app/model/ids.h"
#include "app/model/text.h"
#include "app/output/word_markup.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <array>

namespace korvex::output {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 4> REQUIRED_PARTS = {
    "[Content_Types].xml", "word/document.xml", "word/styles.xml", "word/_rels/document.xml.rels"};

// Walks depth first, so text nested as w:p, w:r, w:t comes out in reading order; comments and
// processing instructions add nothing.
void collect_text(const pugi::xml_node& node, std::string& text)
{
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
        else if (child.type() == pugi::node_element)
            collect_text(child, text);
    }
}

}  // namespace

fs::path default_template_path()
{
    return platform::program_path().parent_path() / "assets" / "templates" / "design_brief.docx";
}

WordTemplate shipped_template()
{
    return {default_template_path(), std::string(TEMPLATE_SHA256)};
}

std::vector<pugi::xml_node> filled_paragraphs(const pugi::xml_node& body)
{
    std::vector<pugi::xml_node> paragraphs;
    const std::string paragraph = w("p");  // the node range keeps only a pointer to the name
    for (const pugi::xml_node& child : body.children(paragraph.c_str())) {
        std::string text;
        collect_text(child, text);
        if (!model::trim_text(text).empty())
            paragraphs.push_back(child);
    }
    return paragraphs;
}

Package read_checked_template(const WordTemplate& word_template)
{
    // The error_code overload returns false instead of throwing, so a missing path and a folder
    // both end in the UserError below.
    std::error_code error;
    if (!fs::is_regular_file(word_template.path, error))
        throw UserError("Word简要说明模板缺失，请重新安装完整测试版。");
    const std::string bytes = platform::read_file(word_template.path);
    if (model::sha256_hex(bytes) != word_template.sha256)
        throw UserError("Word简要说明模板与原版不一致，请重新安装完整测试版。");

    Package package = read_package(bytes, "Word模板压缩包损坏。");
    for (const std::string_view name : REQUIRED_PARTS)
        parse_part(package, name);

    const pugi::xml_document document = parse_part(package, "word/document.xml");
    const pugi::xml_node body = document.document_element().child(w("body").c_str());
    if (!body)
        throw UserError("Word模板的 word/document.xml 没有 w:body 元素。");
    // Exactly four filled paragraphs pass; blank ones between them don't count, and neither do
    // paragraphs inside tables.
    if (filled_paragraphs(body).size() != 4 || !body.child(w("sectPr").c_str()))
        throw UserError("Word模板结构无效。");
    return package;
}

fs::path validate_template(const WordTemplate& word_template)
{
    read_checked_template(word_template);
    return word_template.path;
}

fs::path validate_template(std::optional<fs::path> path)
{
    WordTemplate word_template = shipped_template();
    // The shipped digest stays in place, so a file at another path can pass only if it is byte for
    // byte the same.
    if (path)
        word_template.path = *path;
    return validate_template(word_template);
}

}  // namespace korvex::output
