/*
 * Exercises the check of a Word template, first on the shipped file and then on damaged and
 * made-up ones. The digest is compared before the archive is judged, so a made-up template is
 * paired with the digest of its own bytes; with the shipped digest these cases would end at the
 * mismatch sentence and not reach the archive and structure checks. message_of turns an outcome
 * into a string, so that passing and failing cases can share one table.
 */
#include "app/output/word_template.h"

#include "app/model/ids.h"
#include "app/output/word_markup.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/output/word_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace korvex::output {
namespace {

namespace fs = std::filesystem;

using test::clause;
using test::custom_template;
using test::four_clauses;
using test::SECTION;

// Only UserError becomes text; another kind of exception escapes and fails the test.
std::string message_of(const WordTemplate& word_template)
{
    try {
        validate_template(word_template);
    } catch (const UserError& error) {
        return error.what();
    }
    return "passed";
}

TEST(ShippedTemplate, PassesAtTheDefaultPlace)
{
    // The template is looked for next to the running program, so the assets folder must stand
    // beside the test executable too.
    const fs::path expected = platform::program_path().parent_path() / "assets" / "templates" / "design_brief.docx";
    EXPECT_EQ(default_template_path(), expected);
    EXPECT_EQ(validate_template(), expected);
    // Editing the shipped document means updating this constant as well.
    EXPECT_EQ(model::fingerprint(expected), TEMPLATE_SHA256);
}

TEST(ShippedTemplate, HoldsWhatTheWriterNeeds)
{
    const Package package = read_checked_template(shipped_template());
    const std::string* types = find_member(package, "[Content_Types].xml");
    ASSERT_NE(types, nullptr);
    EXPECT_NE(types->find("Extension=\"jpg\" ContentType=\"image/jpeg\""), std::string::npos);
    const pugi::xml_document document = parse_part(package, "word/document.xml");
    const pugi::xml_node root = document.document_element();
    // text_run writes w: names without declaring the prefix, so the root of the document has to
    // bind the prefixes to the expected namespaces.
    for (const XmlNamespace& ns : NS)
        EXPECT_EQ(std::string(root.attribute(("xmlns:" + std::string(ns.prefix)).c_str()).value()), ns.name);
    const pugi::xml_node body = root.child("w:body");
    for (const pugi::xml_node& paragraph : filled_paragraphs(body))
        EXPECT_TRUE(paragraph.first_child().name() == std::string("w:pPr"));
    EXPECT_EQ(std::string(body.last_child().name()), "w:sectPr");
    // picture refers to its image by a numbered id such as rIdImage3; an id of that form already
    // in the template could clash with it.
    EXPECT_EQ(find_member(package, "word/_rels/document.xml.rels")->find("rIdImage"), std::string::npos);
}

TEST(TemplateCheck, MissingOrAlteredFile)
{
    const testing::TempDir dir;
    const std::string missing = "Word简要说明模板缺失，请重新安装完整测试版。";
    EXPECT_EQ(message_of({dir / "design_brief.docx", std::string(TEMPLATE_SHA256)}), missing);
    fs::create_directory(dir / "design_brief.docx");
    EXPECT_EQ(message_of({dir / "design_brief.docx", std::string(TEMPLATE_SHA256)}), missing);
    try {
        validate_template(dir / "design_brief.docx");
        ADD_FAILURE() << "a folder passed";
    } catch (const MissingFile&) {
        ADD_FAILURE() << "reported as a missing file, not the template message";
    } catch (const UserError& error) {
        EXPECT_EQ(error.what(), missing);
    }

    // One byte changed, the document still valid: the digest alone refuses it.
    std::string bytes = platform::read_file(default_template_path());
    const size_t at = bytes.find("本外观设计产品的名称为");
    ASSERT_NE(at, std::string::npos);
    // Flipping the lowest bit of the third byte turns 0xAC into 0xAD, still a continuation byte: 本
    // becomes 札 and the text stays valid UTF-8.
    bytes[at + 2] = char(bytes[at + 2] ^ 1);
    const fs::path altered = dir / "altered.docx";
    testing::write_text(altered, bytes);
    EXPECT_EQ(message_of({altered, std::string(TEMPLATE_SHA256)}), "Word简要说明模板与原版不一致，请重新安装完整测试版。");
    EXPECT_THROW(validate_template(altered), UserError);
}

TEST(TemplateCheck, StructureOfTemplatesWithMatchingDigests)
{
    const testing::TempDir dir;
    struct Row {
        const char* name;
        std::string body;
        std::string drop;
        std::string expected;
    };
    const std::string invalid = "Word模板结构无效。";
    // Only paragraphs with visible text directly in the body count: the second row has seven,
    // three of them blank (an ideographic space is blank too), which leaves four. A clause in a
    // table cell is not a child of the body. Neither is a section held in a paragraph's
    // properties, so that row fails despite its four clauses.
    const Row rows[] = {
        {"four_clauses", four_clauses() + SECTION, "", "passed"},
        {"blank_paragraphs_beside", "<w:p/>" + clause("1") + clause(" \u3000 ") + clause("2") + clause("3") +
                                        clause("\t") + clause("4") + SECTION, "", "passed"},
        {"five_clauses", four_clauses() + clause("5") + SECTION, "", invalid},
        {"three_clauses", clause("1") + clause("2") + clause("3") + SECTION, "", invalid},
        {"no_section", four_clauses(), "", invalid},
        {"section_only_inside_a_paragraph",
         clause("1") + clause("2") + clause("3") + "<w:p><w:pPr>" + SECTION + "</w:pPr><w:r><w:t>4</w:t></w:r></w:p>",
         "", invalid},
        {"clause_inside_a_table_not_counted",
         four_clauses() + "<w:tbl><w:tr><w:tc>" + clause("5") + "</w:tc></w:tr></w:tbl>" + SECTION, "", "passed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(message_of(custom_template(dir / (std::string(row.name) + ".docx"), row.body, row.drop)),
                  row.expected);
    }
}

TEST(TemplateCheck, ArchiveFailuresOfTemplatesWithMatchingDigests)
{
    const testing::TempDir dir;
    // A missing styles part fails with the reader's own error, not one of the sentences of the check.
    const std::string missing_styles =
        message_of(custom_template(dir / "no_styles.docx", four_clauses() + SECTION, "word/styles.xml"));
    EXPECT_NE(missing_styles, "passed");
    EXPECT_NE(missing_styles, "Word模板结构无效。");
    EXPECT_NE(missing_styles.find("word/styles.xml"), std::string::npos);

    // A member whose bytes no longer match its CRC-32 (the shipped members are stored, not deflated).
    std::string bytes = platform::read_file(default_template_path());
    const size_t at = bytes.find("BriefClause");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';
    testing::write_text(dir / "crc.docx", bytes);
    // The digest is taken after the change, so it matches, and the CRC check is what refuses the
    // file.
    EXPECT_EQ(message_of({dir / "crc.docx", model::sha256_hex(bytes)}), "Word模板压缩包损坏。");

    testing::write_text(dir / "text.docx", "not a zip archive");
    const std::string not_zip = message_of({dir / "text.docx", model::sha256_hex("not a zip archive")});
    // A file that is no archive at all gets a different error from a damaged archive.
    EXPECT_NE(not_zip, "passed");
    EXPECT_NE(not_zip, "Word模板压缩包损坏。");

    const std::string broken_xml = message_of(custom_template(dir / "xml.docx", four_clauses() + "<w:sectPr>"));
    // The unclosed section makes the main part malformed, and the error has to name that part.
    EXPECT_NE(broken_xml.find("word/document.xml"), std::string::npos);
}

}  // namespace
}  // namespace korvex::output
