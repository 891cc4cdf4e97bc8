/*
 * Checks the WordprocessingML builders in two ways: by exact string comparison where the written
 * form matters, and through fragment into a pugixml tree where the parsed meaning matters. The
 * second way also shows that fragment, which refuses malformed markup and unbound prefixes,
 * accepts what a builder writes. Nodes are only handles into their document, so a test keeps the
 * returned document in a local while it uses them.
 */
#include "app/output/word_markup.h"

#include "platform/errors.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvex::output {
namespace {

// format_raw adds no indentation or line breaks of its own, so white space in the result was
// already in the tree.
std::string raw(const pugi::xml_node& node)
{
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
}

// Flattens a run to its texts and breaks in document order. Other children, such as w:rPr, are
// skipped, while an empty w:t still adds an empty string, which is how an empty line shows up.
std::vector<std::string> texts(const pugi::xml_node& run)
{
    std::vector<std::string> result;
    for (const pugi::xml_node& child : run.children()) {
        if (std::string(child.name()) == "w:t")
            result.push_back(child.text().get());
        else if (std::string(child.name()) == "w:br")
            result.push_back("<br>");
    }
    return result;
}

TEST(Emu, PointsToEnglishMetricUnits)
{
    EXPECT_EQ(emu(1), 12700);
    EXPECT_EQ(emu(24), 24 * 12700);
    EXPECT_EQ(emu(595.276), 7560005);  // 7560005.2 rounds down
    // 2.5 and 3.5 EMU: halves go to the even neighbour.
    EXPECT_EQ(emu(2.5 / 12700), 2);
    // Rounding half up would already fail on 2.5; this case rules out cutting off the fraction,
    // which would give 3.
    EXPECT_EQ(emu(3.5 / 12700), 4);
}

TEST(QualifiedName, UsesTheFixedOutputPrefixes)
{
    EXPECT_EQ(qualified_name(std::string(W) + "p"), "w:p");
    EXPECT_EQ(qualified_name(std::string(REL) + "Relationship"), "Relationship");
    EXPECT_EQ(qualified_name("{http://schemas.openxmlformats.org/drawingml/2006/picture}pic"), "pic:pic");
    EXPECT_EQ(w("sectPr"), "w:sectPr");
    EXPECT_THROW(qualified_name("{urn:other}p"), ProgrammingError);
    EXPECT_THROW(qualified_name("w:p"), ProgrammingError);
}

TEST(TextRun, SplitsLinesAtEveryBoundary)
{
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // A break stands between lines, so a closing boundary adds nothing: "b\n" ends at b, while
    // "a\n\n" holds a second, empty line and gives a, break, empty text. The literal before "e" is
    // split because the hex escape would otherwise take the e as another digit.
    const Row rows[] = {
        {"empty", "", {""}},
        {"crlf_is_one_boundary", "a\r\nb\n", {"a", "<br>", "b"}},
        {"two_feeds", "a\n\n", {"a", "<br>", ""}},
        {"vertical_tab_and_separators", "a\vb\u2028c\u0085d\x1e" "e", {"a", "<br>", "b", "<br>", "c", "<br>", "d", "<br>", "e"}},
        {"lone_cr", "a\rb", {"a", "<br>", "b"}},
        {"spaces_kept", " ", {" "}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const pugi::xml_document run = fragment(text_run(row.text));
        EXPECT_EQ(texts(run.first_child()), row.expected);
    }
}

TEST(TextRun, WritesPropertiesInOrder)
{
    // w:sz counts half-points, so 28 means 14 points. The Chinese font name stays in w:eastAsia,
    // while the two Latin slots get SimHei. The quote is left as it is in text content, unlike in
    // an attribute.
    EXPECT_EQ(text_run("x<&>\"", 28, true, "黑体"),
              "<w:r><w:rPr><w:rFonts w:ascii=\"SimHei\" w:hAnsi=\"SimHei\" w:eastAsia=\"黑体\"/>"
              "<w:b/><w:color w:val=\"000000\"/><w:sz w:val=\"28\"/><w:szCs w:val=\"28\"/></w:rPr>"
              "<w:t xml:space=\"preserve\">x&lt;&amp;&gt;\"</w:t></w:r>");
    const std::string plain = text_run("a", 24, false, "宋体");
    EXPECT_NE(plain.find("w:ascii=\"宋体\" w:hAnsi=\"宋体\" w:eastAsia=\"宋体\""), std::string::npos);
    EXPECT_EQ(plain.find("<w:b/>"), std::string::npos);
    EXPECT_NE(text_run("a", 24, false, "楷体").find("w:ascii=\"KaiTi\""), std::string::npos);
    EXPECT_NE(text_run("a").find("w:eastAsia=\"Noto Sans SC\""), std::string::npos);
}

TEST(Section, A4WithPointMargins)
{
    // Page sizes and margins are in twentieths of a point: 595.276 x 20 = 11905.52 gives 11906,
    // 841.89 x 20 = 16837.8 gives 16838, and 480 is 24 points.
    EXPECT_EQ(section(595.276, 841.89),
              "<w:sectPr><w:type w:val=\"nextPage\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
              "<w:pgMar w:top=\"480\" w:right=\"480\" w:bottom=\"480\" w:left=\"480\" w:header=\"0\" "
              "w:footer=\"0\" w:gutter=\"0\"/></w:sectPr>");
    // 100.025 x 20 = 2000.5 -> 2000 (to even)
    EXPECT_NE(section(100.025, 10, 0).find("w:w=\"2000\" w:h=\"200\""), std::string::npos);
}

TEST(Picture, CarriesNumberedIdsAndGeometry)
{
    const pugi::xml_document run = fragment(picture(3, "A\"&B\nC", 10, 20, 30, 40.5));
    const pugi::xml_node anchor = run.first_child().child("w:drawing").child("wp:anchor");
    ASSERT_TRUE(anchor);
    EXPECT_EQ(std::string(anchor.child("wp:positionH").attribute("relativeFrom").value()), "page");
    EXPECT_EQ(std::string(anchor.child("wp:positionH").child_value("wp:posOffset")), "127000");
    EXPECT_EQ(std::string(anchor.child("wp:positionV").child_value("wp:posOffset")), "254000");
    EXPECT_EQ(anchor.child("wp:extent").attribute("cx").as_llong(), 381000);
    EXPECT_EQ(anchor.child("wp:extent").attribute("cy").as_llong(), 514350);
    const pugi::xml_node doc_pr = anchor.child("wp:docPr");
    EXPECT_EQ(std::string(doc_pr.attribute("id").value()), "3");
    EXPECT_EQ(std::string(doc_pr.attribute("name").value()), "视图3");
    // The line feed reaches the parsed attribute as a space (attribute-value normalisation).
    EXPECT_EQ(std::string(doc_pr.attribute("descr").value()), "A\"&B C");
    const pugi::xml_node pic = anchor.child("a:graphic").child("a:graphicData").child("pic:pic");
    EXPECT_EQ(std::string(pic.child("pic:nvPicPr").child("pic:cNvPr").attribute("id").value()), "3");
    EXPECT_EQ(std::string(pic.child("pic:nvPicPr").child("pic:cNvPr").attribute("name").value()), "image3");
    EXPECT_EQ(std::string(pic.child("pic:blipFill").child("a:blip").attribute("r:embed").value()), "rIdImage3");
    EXPECT_EQ(pic.child("pic:spPr").child("a:xfrm").child("a:ext").attribute("cy").as_llong(), 514350);

    const std::string markup = picture(3, "A\"&B", 10, 20, 30, 40);
    EXPECT_NE(markup.find("descr=\"A&quot;&amp;B\""), std::string::npos);
    // Whitespace only before the listed elements and the end tag of pic:pic.
    EXPECT_NE(markup.find(">\n    <wp:simplePos"), std::string::npos);
    EXPECT_NE(markup.find(">\n    </pic:pic>"), std::string::npos);
    size_t gaps = 0;
    // A match needs only the line feed and four spaces, so deeper indentation counts too; the two
    // places checked above are among the eight.
    for (size_t at = markup.find("\n    "); at != std::string::npos; at = markup.find("\n    ", at + 1))
        ++gaps;
    EXPECT_EQ(gaps, 8u);
    // The indentation survives parsing and reaches the document.
    EXPECT_NE(raw(run.first_child()).find(">\n    <wp:simplePos"), std::string::npos);
}

TEST(Picture, ControlLineBreaksInTheDescriptionBecomeSpaces)
{
    // Both control characters are forbidden in XML 1.0, so fragment would refuse the picture if
    // they were written as they stand.
    const pugi::xml_document run = fragment(picture(1, "a\vb\x1c" "c", 0, 0, 1, 1));
    EXPECT_EQ(std::string(run.first_child().first_element_by_path("w:drawing/wp:anchor/wp:docPr")
                              .attribute("descr").value()),
              "a b c");
}

TEST(Fragment, ReturnsTheFirstElementOnly)
{
    const pugi::xml_document first = fragment("<w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r>tail");
    EXPECT_EQ(raw(first), "<w:r><w:t>a</w:t></w:r>");
    EXPECT_EQ(std::distance(first.children().begin(), first.children().end()), 1);
}

TEST(Fragment, Refusals)
{
    EXPECT_THROW(fragment("<w:r>"), ProgrammingError);
    // pugixml does not resolve namespaces, so unbound prefixes on elements and attributes have to
    // be caught by a check of their own.
    EXPECT_THROW(fragment("<x:r/>"), ProgrammingError);
    EXPECT_THROW(fragment("<w:r x:val=\"1\"/>"), ProgrammingError);
    EXPECT_THROW(fragment("just text"), ProgrammingError);
    EXPECT_THROW(fragment(""), ProgrammingError);
    EXPECT_THROW(fragment(text_run("a\x01" "b")), ProgrammingError);
    EXPECT_THROW(fragment(text_run("a\uFFFE")), ProgrammingError);
}

TEST(XmlForbiddenCharacters, Table)
{
    EXPECT_FALSE(has_xml_forbidden_characters("主视图\t\n\r \u0085\u2028"));
    EXPECT_TRUE(has_xml_forbidden_characters("a\x01"));
    EXPECT_TRUE(has_xml_forbidden_characters("\x1f"));
    EXPECT_TRUE(has_xml_forbidden_characters("\x0b"));
    // A noncharacter, which XML 1.0 excludes. The NUL case below passes a length of 3, because a
    // view built from the bare literal would end after the a and miss the NUL.
    EXPECT_TRUE(has_xml_forbidden_characters("\uFFFF"));
    EXPECT_TRUE(has_xml_forbidden_characters(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace korvex::output
