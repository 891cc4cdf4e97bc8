/*
 * Checks how figures are laid out on a page and how a Word document is put together from a
 * template, a brief and figures. The FigureLayout tests need only numbers and caption text. The
 * others write real files to a temporary directory, read them back through Written and look at
 * package members, XML parts and relationships; small helpers collect text and child nodes and
 * check the order of property elements. The fixture supplies the images and a brief with awkward
 * punctuation. The last tests cover unusual templates, refusals that must leave no file, and
 * repeated writing.
 */
#include "app/output/word_document.h"

#include "app/model/brief.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/output/word_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <sstream>

namespace korvex::output {
namespace {

namespace fs = std::filesystem;

// Page size in points, 72 to the inch: 210 x 297 mm.
constexpr double A4_W = 595.276;
constexpr double A4_H = 841.89;

// Repeats one ideograph, which takes three bytes in UTF-8, so the byte length of the result is
// three times count.
std::string cjk(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "图";
    return text;
}

// The placement is x, y, width and height, with y measured up from the bottom edge of the page.
// The tests that use this helper create no view.jpg; the layout is worked out from the numbers and
// the name.
WordFigure figure_named(std::string name, std::array<double, 4> placement = {100, 400, 200, 150})
{
    return {"view.jpg", std::move(name), {A4_W, A4_H}, placement};
}

TEST(FigureLayout, CaptionLines)
{
    struct Row {
        const char* name;
        std::string text;
        int lines;
        double caption;
    };
    std::string many_lines = "a";
    for (int i = 1; i < 55; ++i)
        many_lines += "\na";
    // An ideograph counts as 14 wide and a Latin letter as 8, against a room of 595.276 - 48 =
    // 547.276. So 39 x 14 = 546 fits one line and 40 x 14 = 560 needs two. Trailing line feeds
    // count as lines, and an empty name still takes one. The caption height is 16 plus 14 per
    // line: 30, 44, 58 and, for 55 lines, 786.
    const Row rows[] = {
        {"39_ideographs_width_546", cjk(39), 1, 30},
        {"40_ideographs_width_560", cjk(40), 2, 44},
        {"empty", "", 1, 30},
        {"one_line_two_feeds", "主视图\n\n", 3, 58},
        {"68_latin_width_544", std::string(68, 'x'), 1, 30},
        {"69_latin_width_552", std::string(69, 'x'), 2, 44},
        {"55_lines", many_lines, 55, 786},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FigureLayout layout = layout_figure(figure_named(row.text));
        EXPECT_EQ(layout.caption_lines, row.lines);
        EXPECT_DOUBLE_EQ(layout.caption, row.caption);
    }
    // 55 lines leave 793.89 - 786 = 7.89 pt for the picture.
    EXPECT_NEAR(layout_figure(figure_named(many_lines)).h, 7.89, 1e-9);
    try {
        // 56 lines need 16 + 56 x 14 = 800 pt, more than the 793.89 pt between the margins, so no
        // height is left for a picture.
        layout_figure(figure_named(many_lines + "\na"));
        ADD_FAILURE() << "56 lines fitted";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "视图名称过长，无法与图片排在同一页，请缩短名称。");
    }
}

TEST(FigureLayout, KeepsAFittingPlacementAndRefitsTheRest)
{
    // Fits: top = 841.89 - 400 - 150 = 291.89; before = (441.89 + 23 - 24 - 14 - 1) x 20 = 8517.8 -> 8518.
    const FigureLayout kept = layout_figure(figure_named("主视图"));
    // Picture and caption end at 291.89 + 150 + 30 = 471.89, well above the limit of 817.89, so
    // the given placement is kept.
    EXPECT_DOUBLE_EQ(kept.x, 100);
    EXPECT_NEAR(kept.top, 291.89, 1e-9);
    EXPECT_DOUBLE_EQ(kept.w, 200);
    EXPECT_DOUBLE_EQ(kept.h, 150);
    EXPECT_EQ(kept.before, 8518);

    // 600 x 300: scale 547.276/600 gives 547.276 x 273.638 at x 24; top = (841.89 - 273.638 - 30) / 2 =
    // 269.126; before = (269.126 + 273.638 + 23 - 24 - 14 - 1) x 20 = 10535.28 -> 10535.
    const FigureLayout wide = layout_figure(figure_named("主视图", {0, 0, 600, 300}));
    EXPECT_NEAR(wide.w, 547.276, 1e-9);
    EXPECT_NEAR(wide.h, 273.638, 1e-9);
    EXPECT_NEAR(wide.x, 24, 1e-9);
    EXPECT_NEAR(wide.top, 269.126, 1e-9);
    EXPECT_EQ(wide.before, 10535);

    // Small but too close to the left edge: centred, not scaled. top = (841.89 - 100 - 30) / 2 = 355.945.
    const FigureLayout moved = layout_figure(figure_named("主视图", {10, 400, 100, 100}));
    // The left edge at 10 lies inside the 24 pt margin; centring gives (595.276 - 100) / 2 =
    // 247.638.
    EXPECT_NEAR(moved.x, (A4_W - 100) / 2, 1e-9);
    EXPECT_NEAR(moved.top, 355.945, 1e-9);
    EXPECT_DOUBLE_EQ(moved.w, 100);

    // Caption running off the bottom, 50 + 750 + 30 > 817.89, although no scaling is needed:
    // top = (841.89 - 750 - 30) / 2 = 30.945.
    const FigureLayout low = layout_figure(figure_named("主视图", {100, A4_H - 50 - 750, 300, 750}));
    // The given y is 841.89 - 50 - 750 = 41.89, which would put the top at 50. Moving it up to
    // 30.945 makes room for the caption at full size.
    EXPECT_NEAR(low.top, 30.945, 1e-9);
    EXPECT_DOUBLE_EQ(low.h, 750);

    // A zero width gives ProgrammingError, not the UserError of an overlong name.
    EXPECT_THROW(layout_figure(figure_named("主视图", {0, 0, 0, 10})), ProgrammingError);
}

// A written document read back.
struct Written {
    // Members are initialised in the order declared here: both parts are parsed from package and
    // body is looked up in document, so reordering these declarations would read a member that is
    // not yet set.
    Package package;
    pugi::xml_document document;
    pugi::xml_document relationships;
    // A handle into document, not a copy: nodes taken from it are valid only while the Written
    // object lives.
    pugi::xml_node body;

    explicit Written(const fs::path& path)
        : package(read_package(platform::read_file(path), "damaged")),
          document(parse_part(package, "word/document.xml")),
          relationships(parse_part(package, "word/_rels/document.xml.rels")),
          body(document.document_element().child("w:body"))
    {
    }

    // Keeps the order of the members in the package, which the tests compare too.
    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const PackageMember& member : package)
            result.push_back(member.name);
        return result;
    }
};

// Joins the w:t texts in document order. A w:br adds nothing, so a caption broken over two lines
// reads back as one unbroken string.
std::string text_of(const pugi::xml_node& node)
{
    std::string text;
    for (const pugi::xpath_node& t : node.select_nodes(".//w:t"))
        text += t.node().text().get();
    return text;
}

std::vector<pugi::xml_node> children(const pugi::xml_node& node)
{
    return {node.children().begin(), node.children().end()};
}

// Word refuses a document whose property elements stand out of the schema's sequence ("unreadable content").
void expect_schema_order(const pugi::xml_document& document)
{
    // Any child element not listed fails the check, so a newly written property must be added here
    // at its place in the schema.
    const std::vector<std::string> paragraph = {"w:pStyle", "w:keepNext", "w:pageBreakBefore", "w:snapToGrid",
                                                "w:spacing", "w:ind", "w:jc", "w:rPr", "w:sectPr"};
    const std::vector<std::string> run = {"w:rStyle", "w:rFonts", "w:b", "w:bCs", "w:i", "w:color",
                                          "w:sz", "w:szCs", "w:u"};
    // ASSERT_NE leaves the lambda alone, so after an unknown element the remaining property blocks
    // are still checked.
    const auto check = [](const pugi::xml_node& properties, const std::vector<std::string>& order) {
        size_t last = 0;
        for (const pugi::xml_node& child : properties.children()) {
            const auto at = std::find(order.begin(), order.end(), std::string(child.name()));
            ASSERT_NE(at, order.end()) << child.name();
            const size_t index = size_t(at - order.begin());
            // Equal positions pass and a step back fails, such as w:spacing (4) after w:jc (6).
            EXPECT_GE(index, last) << child.name() << " after " << order[last];
            last = index;
        }
    };
    for (const pugi::xpath_node& node : document.select_nodes("//w:pPr"))
        check(node.node(), paragraph);
    // This also reaches a w:rPr inside a w:pPr, so the properties of a paragraph mark follow the
    // run order as well.
    for (const pugi::xpath_node& node : document.select_nodes("//w:rPr"))
        check(node.node(), run);
}

class WordDocument : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<uchar> jpeg;
        // cv::Mat takes rows before columns, so the picture is 60 wide and 40 high.
        cv::imencode(".jpg", cv::Mat(40, 60, CV_8UC3, cv::Scalar(30, 90, 200)), jpeg);
        m_jpeg.assign(jpeg.begin(), jpeg.end());
        testing::write_text(m_dir / "front.jpg", m_jpeg);
        // The extra byte makes the second image differ from the first, so swapped media would show
        // up. The upper-case suffix has to survive into the package.
        testing::write_text(m_dir / "back.JPG", m_jpeg + "x");
        testing::write_text(m_dir / "plain", m_jpeg);
        m_brief = model::default_brief();
        // The trailing ；。 must be cut before the clause adds its own full stop, while the ASCII
        // dot in design_points stays. The empty use leaves a clause with nothing between colon and
        // full stop.
        m_brief["product_name"] = "台灯；。";
        m_brief["use"] = "";
        m_brief["design_points"] = "形状.";
    }

    // The first figure fits as placed; the second is too wide and has a line feed in its name, so
    // the pair covers both a kept and a refitted layout. The paths rely on the files written in
    // SetUp.
    std::vector<WordFigure> figures() const
    {
        return {{m_dir / "front.jpg", "主视图", {A4_W, A4_H}, {100, 400, 200, 150}},
                {m_dir / "back.JPG", "设计1后视图\n（局部）", {A4_W, A4_H}, {0, 0, 600, 300}}};
    }

    testing::TempDir m_dir;
    std::string m_jpeg;
    model::Json m_brief;
};

TEST_F(WordDocument, MergedDocumentHoldsClausesAndFigurePages)
{
    const fs::path path = m_dir / "简要说明.docx";
    write_word(path, m_brief, figures(), {.extra_clauses = {"本外观设计有2项相似设计。", "其他说明：无。"}});
    const Written out(path);

    const Package shipped = read_checked_template(shipped_template());
    std::vector<std::string> expected_names;
    for (const PackageMember& member : shipped)
        expected_names.push_back(member.name);
    // Images go after the template's own members, numbered from 1, with the suffix spelled as in
    // the source file.
    expected_names.push_back("word/media/image1.jpg");
    expected_names.push_back("word/media/image2.JPG");
    EXPECT_EQ(out.names(), expected_names);
    for (const PackageMember& member : shipped) {
        // Adding clauses and figures rewrites just these two parts; the other template members
        // must come through byte for byte.
        if (member.name != "word/document.xml" && member.name != "word/_rels/document.xml.rels") {
            EXPECT_EQ(*find_member(out.package, member.name), member.bytes) << member.name;
        }
    }
    EXPECT_EQ(*find_member(out.package, "word/media/image1.jpg"), m_jpeg);
    EXPECT_EQ(*find_member(out.package, "word/media/image2.JPG"), m_jpeg + "x");
    EXPECT_TRUE(find_member(out.package, "word/document.xml")->starts_with(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"));

    const std::vector<pugi::xml_node> body = children(out.body);
    // Four fixed clauses, two extra ones, the paragraph that ends the brief's section, a picture
    // and a caption paragraph for each of the two figures, and the closing w:sectPr make 12.
    ASSERT_EQ(body.size(), 4u + 2 + 1 + 4 + 1);
    const char* const clauses[] = {
        "1.本外观设计产品的名称为：台灯。",
        "2.本外观设计产品的设计要点：形状.。",
        "3.本外观设计产品主要用于：。",
        "4.最能表明本外观设计设计要点的图片或照片：立体图。",
        "5.本外观设计有2项相似设计。",
        "6.其他说明：无。",
    };
    // Extra clauses carry on the numbering at 5 and 6 and get the same style and font as the fixed
    // ones. w:sz counts half-points, so 28 is 14 pt.
    for (size_t n = 0; n < 6; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(text_of(body[n]), clauses[n]);
        EXPECT_EQ(std::string(body[n].child("w:pPr").child("w:pStyle").attribute("w:val").value()), "BriefClause");
        EXPECT_EQ(body[n].select_nodes("w:r").size(), 1u);
        EXPECT_FALSE(body[n].child("w:pPr").child("w:snapToGrid"));
        const pugi::xml_node fonts = body[n].first_element_by_path("w:r/w:rPr/w:rFonts");
        EXPECT_STREQ(fonts.attribute("w:eastAsia").value(), "宋体");
        EXPECT_STREQ(body[n].first_element_by_path("w:r/w:rPr/w:sz").attribute("w:val").value(), "28");
    }

    // The brief keeps the template's page settings in a section of its own.
    const pugi::xml_node brief_section = body[6].child("w:pPr").child("w:sectPr");
    // A w:sectPr inside a paragraph closes the section that ends there, so these margins hold for
    // the brief; the one at the end of the body governs the figure pages.
    ASSERT_TRUE(brief_section);
    EXPECT_STREQ(brief_section.child("w:pgMar").attribute("w:left").value(), "1800");
    EXPECT_STREQ(body[6].child("w:pPr").first_child().name(), "w:snapToGrid");
    expect_schema_order(out.document);

    // From here odd indices are picture paragraphs and even ones captions. The first figure opens
    // the new section and carries no page break; the second does.
    EXPECT_FALSE(body[7].child("w:pPr").child("w:pageBreakBefore"));
    EXPECT_TRUE(body[9].child("w:pPr").child("w:pageBreakBefore"));
    // Figure 1 has the placement kept in the layout test, hence the same 8518 twentieths of a
    // point.
    EXPECT_STREQ(body[8].child("w:pPr").child("w:spacing").attribute("w:before").value(), "8518");
    EXPECT_EQ(text_of(body[10]), "设计1后视图（局部）");
    EXPECT_EQ(body[10].select_nodes("w:r/w:br").size(), 1u);
    EXPECT_STREQ(body[10].first_element_by_path("w:r/w:rPr/w:rFonts").attribute("w:ascii").value(), "KaiTi");
    EXPECT_TRUE(body[10].first_element_by_path("w:r/w:rPr/w:b"));

    // Figure 2 was refitted: 547.276 pt wide at x 24; its two-line caption keeps 44 pt, so
    // top = (841.89 - 273.638 - 44) / 2 = 262.126.
    const pugi::xml_node anchor = body[9].first_element_by_path("w:r/w:drawing/wp:anchor");
    // DrawingML measures in EMU, 12700 to the point, so the x of 24 pt below becomes 304800.
    EXPECT_EQ(anchor.child("wp:extent").attribute("cx").as_llong(), std::llround(547.276 * 12700));
    EXPECT_STREQ(anchor.child("wp:positionH").child_value("wp:posOffset"), "304800");
    EXPECT_EQ(std::stoll(anchor.child("wp:positionV").child_value("wp:posOffset")), std::llround(262.126 * 12700));
    // The line feed of the name turns into a space here, while the caption gets a w:br for it.
    EXPECT_STREQ(anchor.child("wp:docPr").attribute("descr").value(), "设计1后视图 （局部）");

    const pugi::xml_node last = body.back();
    EXPECT_STREQ(last.name(), "w:sectPr");
    EXPECT_STREQ(last.child("w:pgSz").attribute("w:w").value(), "11906");
    // 480 twentieths of a point are the 24 pt margin that the layout reckons with.
    EXPECT_STREQ(last.child("w:pgMar").attribute("w:top").value(), "480");

    const pugi::xml_node root = out.relationships.document_element();
    const pugi::xml_node image1 = root.find_child_by_attribute("Relationship", "Id", "rIdImage1");
    const pugi::xml_node image2 = root.find_child_by_attribute("Relationship", "Id", "rIdImage2");
    EXPECT_STREQ(image1.attribute("Target").value(), "media/image1.jpg");
    EXPECT_STREQ(image2.attribute("Target").value(), "media/image2.JPG");
    EXPECT_STREQ(image2.attribute("Type").value(),
                 "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image");
    // The template's own relationship stays, and the new ones are appended in figure order.
    EXPECT_TRUE(root.find_child_by_attribute("Relationship", "Id", "rId1"));
    EXPECT_EQ(root.last_child(), image2);
    EXPECT_STREQ(root.attribute("xmlns").value(), "http://schemas.openxmlformats.org/package/2006/relationships");
}

TEST_F(WordDocument, DocumentsWithoutFigures)
{
    const Package shipped = read_checked_template(shipped_template());
    const pugi::xml_document template_document = parse_part(shipped, "word/document.xml");
    // This is a handle into template_document, which has to stay alive until the section is
    // printed.
    const pugi::xml_node template_section = template_document.document_element().child("w:body").child("w:sectPr");
    std::ostringstream expected_section;
    template_section.print(expected_section, "", pugi::format_raw);

    write_word(m_dir / "brief.docx", m_brief, {});
    const Written brief(m_dir / "brief.docx");
    EXPECT_EQ(brief.package.size(), shipped.size());
    const std::vector<pugi::xml_node> body = children(brief.body);
    // Without figures no section paragraph is added: four clauses and the template's own w:sectPr,
    // which must print exactly as before.
    ASSERT_EQ(body.size(), 5u);
    std::ostringstream last;
    body.back().print(last, "", pugi::format_raw);
    EXPECT_EQ(last.str(), expected_section.str());

    write_view_layout(m_dir / "layout.docx", {});
    const Written layout(m_dir / "layout.docx");
    // The layout document holds no clauses, so without figures the w:sectPr is all that remains in
    // the body, and no media are added to the package.
    ASSERT_EQ(children(layout.body).size(), 1u);
    EXPECT_STREQ(layout.body.first_child().name(), "w:sectPr");
    EXPECT_EQ(layout.package.size(), shipped.size());
}

TEST_F(WordDocument, LayoutDocumentHoldsOnlyFigurePages)
{
    std::vector<WordFigure> pages = figures();
    pages.push_back({m_dir / "plain", "立体图", {A4_W, A4_H}, {100, 400, 200, 150}});
    write_view_layout(m_dir / "layout.docx", pages);
    const Written out(m_dir / "layout.docx");
    const std::vector<pugi::xml_node> body = children(out.body);
    ASSERT_EQ(body.size(), 3u * 2 + 1);
    EXPECT_FALSE(body[0].child("w:pPr").child("w:pageBreakBefore"));
    EXPECT_TRUE(body[0].select_node(".//pic:pic"));
    // Index 4 is the picture paragraph of the third figure.
    EXPECT_TRUE(body[4].child("w:pPr").child("w:pageBreakBefore"));
    EXPECT_STREQ(body.back().child("w:pgSz").attribute("w:h").value(), "16838");
    // A file without a suffix gives a member and a target ending in the number.
    EXPECT_EQ(out.names().back(), "word/media/image3");
    EXPECT_STREQ(out.relationships.document_element().last_child().attribute("Target").value(), "media/image3");
}

TEST_F(WordDocument, CompactModeAbove600Characters)
{
    model::Json brief = model::default_brief();  // "形状" and "立体图": 5 characters
    // 5 + 595 = 600 characters is still roomy. Characters are counted, not bytes, as the five
    // ideographs alone take 15 bytes. The extra clause is left out of the count: its three
    // characters would make 603.
    brief["other"] = std::string(595, 'x');
    write_word(m_dir / "600.docx", brief, {}, {.extra_clauses = {"附加。"}});
    const Written roomy(m_dir / "600.docx");
    // The closing w:sectPr is in this list too; it has no w:pPr, and pugixml answers a lookup on
    // an empty node with another empty node.
    for (const pugi::xml_node& paragraph : children(roomy.body))
        EXPECT_FALSE(paragraph.child("w:pPr").child("w:snapToGrid"));

    // One more character, 601 in all, switches to compact.
    brief["other"] = std::string(596, 'x');
    write_word(m_dir / "601.docx", brief, {}, {.extra_clauses = {"附加。"}});
    const Written compact(m_dir / "601.docx");
    const std::vector<pugi::xml_node> body = children(compact.body);
    for (size_t n = 0; n < 5; ++n) {  // the four fixed clauses and, through the copy, the extra one
        SCOPED_TRACE(n);
        const std::vector<pugi::xml_node> props = children(body[n].child("w:pPr"));
        ASSERT_EQ(props.size(), 3u);
        EXPECT_STREQ(props[1].name(), "w:snapToGrid");
        EXPECT_STREQ(props[2].name(), "w:spacing");
        // With the rule "exact" the value is in twentieths of a point, so each line is 20 pt high.
        EXPECT_STREQ(props[2].attribute("w:line").value(), "400");
        EXPECT_STREQ(props[2].attribute("w:lineRule").value(), "exact");
    }
    expect_schema_order(compact.document);
}

TEST_F(WordDocument, TemplateVariants)
{
    // Blank paragraphs keep their places; the mc:Ignorable attribute goes, its declaration stays.
    const std::string body = "<w:p/>" + test::clause("a") + test::clause("\u3000") + test::clause("b") +
                             test::clause("c") + test::clause("d") + test::SECTION;
    const WordTemplate variant = test::custom_template(
        m_dir / "variant.docx", body, {},
        " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" mc:Ignorable=\"w14\"");
    write_word(m_dir / "out.docx", m_brief, {}, {.extra_clauses = {"五。"}, .word_template = variant});
    const Written out(m_dir / "out.docx");
    const pugi::xml_node root = out.document.document_element();
    EXPECT_FALSE(root.attribute("mc:Ignorable"));
    EXPECT_TRUE(root.attribute("xmlns:mc"));
    EXPECT_STREQ(root.attribute("xmlns:pic").value(), "http://schemas.openxmlformats.org/drawingml/2006/picture");
    const std::vector<pugi::xml_node> paragraphs = children(out.body);
    // Six template paragraphs, the extra clause and the section make 8. The two blank paragraphs
    // get no number, so a to d take 1 to 4 and the extra clause at index 6 becomes 5.
    ASSERT_EQ(paragraphs.size(), 8u);
    EXPECT_EQ(text_of(paragraphs[0]), "");
    EXPECT_EQ(text_of(paragraphs[2]), "\u3000");
    EXPECT_TRUE(text_of(paragraphs[6]).starts_with("5."));

    // The writer checks the template it is given: a changed digest refuses before anything is written.
    WordTemplate wrong = variant;
    wrong.sha256 = std::string(TEMPLATE_SHA256);
    try {
        write_word(m_dir / "refused.docx", m_brief, figures(), {.word_template = wrong});
        ADD_FAILURE() << "a template with another digest was used";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "Word简要说明模板与原版不一致，请重新安装完整测试版。");
    }
    // Five filled clauses instead of four are refused as well, even by write_view_layout, which
    // writes no clauses.
    const WordTemplate five = test::custom_template(m_dir / "five.docx",
                                                    test::four_clauses() + test::clause("5") + test::SECTION);
    EXPECT_THROW(write_view_layout(m_dir / "refused.docx", figures(), five), UserError);
    EXPECT_FALSE(fs::exists(m_dir / "refused.docx"));
}

TEST_F(WordDocument, RefusalsWriteNothing)
{
    const fs::path path = m_dir / "out.docx";
    struct Row {
        const char* name;
        model::Json brief;
        std::vector<WordFigure> figures;
        std::vector<std::string> extra;
        std::string message;
    };
    model::Json long_brief = model::default_brief();
    // One character above the limit of 80.
    long_brief["product_name"] = std::string(81, 'x');
    std::vector<WordFigure> control = figures();
    // The message quotes the name without its control character, as 后视图.
    control[1].name = "后视\x01图";
    std::vector<WordFigure> long_name = figures();
    // 60 line feeds make 61 lines, which need 16 + 61 x 14 = 870 pt and leave no room for a
    // picture.
    long_name[0].name = std::string(60, '\n');
    std::vector<WordFigure> missing_file = figures();
    // The first image exists and only the second is absent, so a refusal at a later figure must
    // leave no file either.
    missing_file[1].path = m_dir / "absent.jpg";
    const Row rows[] = {
        {"brief_too_long", long_brief, {}, {}, "简要说明“本外观设计产品的名称为”内容过长，请控制在80字以内。"},
        {"control_in_name", m_brief, control, {}, "视图名称“后视图”包含无效控制字符，请修改名称后再导出。"},
        {"control_in_clause", m_brief, {}, {"五\x02。"}, "简要说明包含无效控制字符。"},
        {"name_too_long", m_brief, long_name, {}, "视图名称过长，无法与图片排在同一页，请缩短名称。"},
        {"image_missing", m_brief, missing_file, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            write_word(path, row.brief, row.figures, {.extra_clauses = row.extra});
            ADD_FAILURE() << "written";
        } catch (const UserError& error) {
            // An empty message in a row means that the exception type alone is checked.
            if (!row.message.empty()) {
                EXPECT_EQ(error.what(), row.message);
            }
        }
        // The rows share one path, so a file left by one of them would make the later rows fail
        // too.
        EXPECT_FALSE(fs::exists(path));
    }

    // A line-boundary control is no refusal: a break in the caption, a space in the description.
    std::vector<WordFigure> vertical_tab = figures();
    vertical_tab[0].name = "主\v视图";
    write_word(path, m_brief, vertical_tab);
    const Written out(path);
    EXPECT_EQ(out.body.select_nodes("w:p/w:r/w:br").size(), 2u);  // one in each caption
}

TEST_F(WordDocument, ReplacesAnExistingFileAndRepeatsItself)
{
    const fs::path path = m_dir / "out.docx";
    testing::write_text(path, "old");
    write_word(path, m_brief, figures());
    // Equal input has to give equal bytes, so nothing in the package may depend on the time of
    // writing or on chance.
    const std::string first = platform::read_file(path);
    write_word(path, m_brief, figures());
    EXPECT_EQ(platform::read_file(path), first);
    // Replacing the file must not pile up media: the template's members plus one for each of the
    // two figures.
    EXPECT_EQ(Written(path).names().size(), read_checked_template(shipped_template()).size() + 2);
}

}  // namespace
}  // namespace korvex::output
