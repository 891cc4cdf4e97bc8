/*
 * Tests reading DXF bytes into a Document and the audit that follows. Most tests write a tiny
 * drawing as pairs of group code and value, pass it to read_bytes and check the entities, layers,
 * blocks or layouts that result; whole sample drawings go through read_file. Unreadable input has
 * to end in a user error with a telling text. The audit changes the document in place and reports
 * its repairs apart from the errors it cannot repair.
 */
#include "app/sources/dxf/audit.h"
#include "app/sources/dxf/reader.h"
#include "tests/dxf/dxf_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <typeinfo>

namespace korvex::sources::dxf::reader_test {
namespace {

using testing::concat;
using testing::dxf_drawing;
using testing::dxf_tags;
using testing::line_tags;
using testing::Tags;

std::string fixture(const std::string& name)
{
    return (testing::fixtures_dir() / "dxf" / name).string();
}

struct FixtureCase {
    const char* file;
    std::size_t model_entities;  // counted with awk over the ENTITIES section
    std::vector<std::string> layouts;
};

const FixtureCase FIXTURES[] = {
    {"A4V.dxf", 4068, {"Model", "Layout1", "Layout2"}},
    {"A4_1_draw.dxf", 114, {"Model", "Layout1", "Layout2"}},
    {"Complete-Lib-V.dxf", 50, {"Model"}},
    {"Valve-ECF80.dxf", 88, {"Model"}},
    {"a3.dxf", 132, {"Model", "Layout1", "Layout2"}},
    {"hammer-sheet.dxf", 525, {"Model"}},
    {"linkrods-sheet.dxf", 291, {"Model"}},
    {"lm_29.dxf", 73, {"Model"}},
    {"screw-sheet.dxf", 74, {"Model"}},
};

class ReadFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(ReadFixture, ReadsLayoutsAndEntities)
{
    const FixtureCase& c = GetParam();
    // Not const, because audit may repair the document.
    Document doc = read_file(fixture(c.file));
    EXPECT_EQ(doc.layout_names(), c.layouts);
    EXPECT_EQ(doc.model_space().entities.size(), c.model_entities);
    EXPECT_TRUE(doc.has_layer("0"));
    const AuditReport report = audit(doc);
    // The streamed front() is evaluated only when the check fails, that is, when there is at least
    // one error to show.
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
}

// Googletest accepts only letters, digits and underscores in these names, so "hammer-sheet.dxf"
// has to become "hammer_sheet_dxf".
INSTANTIATE_TEST_SUITE_P(Dxf, ReadFixture, ::testing::ValuesIn(FIXTURES),
                         [](const auto& info) { return testing::test_name(info.param.file); });

TEST(ReadDxf, FixtureDetails)
{
    const Document doc = read_file(fixture("Complete-Lib-V.dxf"));
    // The fallback -1 differs from the expected 4, so the value must come from the file; the
    // unknown variable below returns its fallback.
    EXPECT_EQ(doc.header_int("$INSUNITS", -1), 4);
    EXPECT_EQ(doc.header_int("$NO_SUCH_VARIABLE", 17), 17);
    std::size_t inserts = 0;
    // A bool adds 0 or 1, so this counts the block references.
    for (const Entity& e : doc.model_space().entities)
        inserts += e.type == "INSERT";
    EXPECT_EQ(inserts, 14u);
}

// Chinese text in the two encodings of the format, and the escapes that carry characters in ASCII.
struct TextCase {
    const char* name;
    std::string version;
    std::string codepage;
    std::string raw;  // bytes of the TEXT value in the file
    std::string expected;
};

// From AC1021 on the text is UTF-8 whatever code page is declared; before that the code page
// decides, so D6 D0 CE C4 under ANSI_936 reads as 中文. An old file that declares ANSI_1252 but
// holds UTF-8 Chinese is still read as UTF-8. An escape with too few digits, like \U+4E2, stays as
// written, and so does %%c, which is not a character escape.
const TextCase TEXTS[] = {
    {"gbk_r2000", "AC1015", "ANSI_936", "\xD6\xD0\xCE\xC4", "中文"},
    {"gbk_r2004", "AC1018", "ANSI_936", "\xB8\xD7\xCC\xE5 %%c20", "缸体 %%c20"},
    {"utf8_r2007", "AC1021", "ANSI_936", "中文", "中文"},
    {"utf8_r2018", "AC1032", "ANSI_1252", "图层", "图层"},
    {"western_r2000", "AC1015", "ANSI_1252", "\xB0", "°"},
    {"utf8_declared_western", "AC1015", "ANSI_1252", "中文", "中文"},
    {"unicode_escape", "AC1015", "ANSI_1252", "\\U+4E2D\\U+6587", "中文"},
    {"multibyte_escape", "AC1009", "ANSI_1252", "\\M+5D6D0\\M+5CEC4", "中文"},
    {"broken_escape_kept", "AC1015", "ANSI_1252", "\\U+4E2", "\\U+4E2"},
};

class ReadText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReadText, DecodesToUtf8)
{
    const TextCase& c = GetParam();
    // The version and the code page stand in the header, before the text they apply to.
    const std::string file = dxf_drawing({{0, "TEXT"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "2.5"}, {1, c.raw}},
                                         {{9, "$ACADVER"}, {1, c.version}, {9, "$DWGCODEPAGE"}, {3, c.codepage}});
    const Document doc = read_bytes(file);
    ASSERT_EQ(doc.model_space().entities.size(), 1u);
    EXPECT_EQ(doc.model_space().entities[0].text(1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Dxf, ReadText, ::testing::ValuesIn(TEXTS),
                         [](const auto& info) { return std::string(info.param.name); });

// The name is decoded in the layer table and on the entity alike; if only one of them were, the
// line would no longer find its layer.
TEST(ReadDxf, LayerNamesInGbk)
{
    const std::string file =
        dxf_drawing(line_tags(0, 0, 1, 1, "\xB3\xDF\xB4\xE7"),
                    {{9, "$ACADVER"}, {1, "AC1015"}, {9, "$DWGCODEPAGE"}, {3, "ANSI_936"}}, {},
                    {"0", "\xB3\xDF\xB4\xE7"});
    const Document doc = read_bytes(file);
    EXPECT_EQ(doc.layer_names(), (std::vector<std::string>{"0", "尺寸"}));
    EXPECT_EQ(doc.model_space().entities[0].layer, "尺寸");
}

// Damaged or foreign files end in a sentence, never a crash.
struct DamagedCase {
    const char* name;
    std::string bytes;
    std::string contains;
};

// 1e999 overflows a double and "12mm" has trailing letters; both are refused rather than clamped
// or cut short. The two ENDSEC cases differ in how the open section ends: one meets EOF, the other
// simply runs out of lines. The binary case passes its length of 22 explicitly, because the mark
// ends in a NUL byte that would otherwise end the string.
const DamagedCase DAMAGED[] = {
    {"empty", "", "空的"},
    {"no_section", dxf_tags({{0, "LINE"}, {8, "0"}, {0, "EOF"}}), "不是有效的DXF文件"},
    {"not_dxf", "%PDF-1.7\nhello\n", "组码无效"},
    {"text_file", "hello\nworld\n", "组码无效"},
    {"group_code_too_large", "2000\nx\n", "组码无效"},
    {"odd_line_count", "0\nSECTION\n2\n", "缺少组值"},
    {"infinite_number", dxf_drawing({{0, "LINE"}, {10, "1e999"}}), "数值无效"},
    {"nan", dxf_drawing({{0, "LINE"}, {10, "nan"}}), "数值无效"},
    {"text_in_number", dxf_drawing({{0, "CIRCLE"}, {40, "12mm"}}), "数值无效"},
    {"missing_endsec", dxf_tags({{0, "SECTION"}, {2, "ENTITIES"}, {0, "LINE"}, {0, "EOF"}}), "ENDSEC"},
    {"truncated_section", dxf_tags({{0, "SECTION"}, {2, "ENTITIES"}, {0, "LINE"}}), "ENDSEC"},
    {"missing_endblk",
     dxf_tags({{0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {2, "A"}, {0, "LINE"}, {0, "ENDSEC"}, {0, "EOF"}}),
     "ENDBLK"},
    {"binary", std::string("AutoCAD Binary DXF\r\n\x1a\0", 22) + "junk", "二进制"},
};

class ReadDamaged : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(ReadDamaged, FailsWithSentence)
{
    const DamagedCase& c = GetParam();
    // A call that throws no user error would not return a text containing the expected words, so
    // accepting damaged input fails here too.
    const std::string message = testing::user_error_of([&] { read_bytes(c.bytes); });
    EXPECT_NE(message.find(c.contains), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Dxf, ReadDamaged, ::testing::ValuesIn(DAMAGED),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadDxf, NumbersWithBlanksAndPlusSign)
{
    // Blanks are stripped from both ends of names and numbers, a leading plus sign is accepted,
    // and 3e1 is 30.
    const Document doc = read_bytes(dxf_drawing({{0, "CIRCLE"}, {8, " walls "}, {10, "  +1.5  "}, {20, "2"},
                                                 {40, " 3e1"}}));
    const Entity& circle = doc.model_space().entities.at(0);
    EXPECT_EQ(circle.layer, "walls");
    EXPECT_DOUBLE_EQ(circle.real(10), 1.5);
    EXPECT_DOUBLE_EQ(circle.real(40), 30.0);
}

TEST(ReadDxf, CrLfAndMissingEof)
{
    // Ends after ENDSEC without the closing EOF tag, which the reader tolerates as long as no
    // section is open.
    std::string file = dxf_tags(concat({{{0, "SECTION"}, {2, "ENTITIES"}}, line_tags(0, 0, 3, 4), {{0, "ENDSEC"}}}));
    std::string crlf;
    // Doubles as a check that the carriage return is not left on the values, where "LINE\r" would
    // be no known type.
    for (char c : file)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(read_bytes(crlf).model_space().entities.size(), 1u);
}

// The root dictionary is the first object; an entry pointing at handle 0 fails with the one text the
// reading of converted drawings retries on.
TEST(ReadDxf, RootDictionaryReferenceToHandleZero)
{
    // Places the given root first among the objects and adds the dictionary with handle D, so that
    // the entry in `good` has something to point at.
    auto with_objects = [](const Tags& root) {
        return dxf_tags(concat({{{0, "SECTION"}, {2, "ENTITIES"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "OBJECTS"}},
                                root,
                                {{0, "DICTIONARY"}, {5, "D"}, {330, "C"}, {0, "ENDSEC"}, {0, "EOF"}}}));
    };
    // The root's own owner is handle 0, which is valid; only an entry may not point there.
    const Tags good = {{0, "DICTIONARY"}, {5, "C"}, {330, "0"}, {100, "AcDbDictionary"}, {3, "ACAD_GROUP"},
                       {350, "D"}};
    EXPECT_NO_THROW(read_bytes(with_objects(good)));
    // Both spellings are the same handle, so the check has to go by value and not by text.
    for (const std::string zero : {"0", "00"}) {
        Tags bad = good;
        bad.insert(bad.end(), {{3, ""}, {350, zero}});
        try {
            read_bytes(with_objects(bad));
            ADD_FAILURE() << "handle " << zero << " accepted";
        } catch (const UserError& error) {
            // The catch clause would also accept a derived error; typeid compares the exact type,
            // and the text must match in full because other code depends on it.
            EXPECT_EQ(typeid(error), typeid(UserError));  // the plain kind, not a subclass
            EXPECT_STREQ(error.what(), "Invalid handle 0.");
        }
    }
    // Inside a reactor group the owner handle 0 is no entry.
    Tags reactors = good;
    // Position 3 lies after the type, handle and owner tags and before the subclass marker, so the
    // group comes ahead of the entries.
    reactors.insert(reactors.begin() + 3, {{102, "{ACAD_REACTORS"}, {330, "0"}, {102, "}"}});
    EXPECT_NO_THROW(read_bytes(with_objects(reactors)));
}

TEST(ReadDxf, PolylineVerticesAndInsertAttributes)
{
    // Code 66 announces followers: the vertices and the attribute become children of the entity
    // before them, and SEQEND closes the run without becoming an entity. The last LINE shows that
    // reading then returns to the top level, so three entities remain.
    const Tags entities = {
        {0, "POLYLINE"}, {8, "0"}, {66, "1"}, {70, "1"},
        {0, "VERTEX"}, {8, "0"}, {10, "0"}, {20, "0"}, {42, "1"},
        {0, "VERTEX"}, {8, "0"}, {10, "10"}, {20, "0"},
        {0, "SEQEND"}, {8, "0"},
        {0, "INSERT"}, {8, "0"}, {66, "1"}, {2, "B"}, {10, "0"}, {20, "0"},
        {0, "ATTRIB"}, {8, "0"}, {1, "A-1"}, {2, "TAG"}, {10, "0"}, {20, "0"}, {40, "1"},
        {0, "SEQEND"},
        {0, "LINE"}, {8, "0"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"},
    };
    const Tags blocks = {{0, "BLOCK"}, {2, "B"}, {70, "0"}, {10, "0"}, {20, "0"}, {0, "ENDBLK"}};
    const Document doc = read_bytes(dxf_drawing(entities, {}, blocks));
    const auto& list = doc.model_space().entities;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].children.size(), 2u);
    EXPECT_DOUBLE_EQ(list[0].children[0].real(42), 1.0);
    ASSERT_EQ(list[1].children.size(), 1u);
    EXPECT_EQ(list[1].children[0].text(1), "A-1");
    EXPECT_EQ(list[2].type, "LINE");
}

// A table holds its entities, not their followers: a slot reserved per vertex would never fill and would stay
// with the document.
TEST(ReadDxf, TablesReserveRoomForTheirEntitiesOnly)
{
    // The same polyline is used in the model space and inside a block, so both tables are checked.
    Tags polyline = {{0, "POLYLINE"}, {8, "0"}, {66, "1"}};
    for (int i = 0; i < 1000; ++i)
        polyline.insert(polyline.end(), {{0, "VERTEX"}, {8, "0"}, {10, std::to_string(i)}, {20, "0"}});
    polyline.push_back({0, "SEQEND"});
    Tags entities = polyline;
    entities.insert(entities.end(), {{0, "INSERT"}, {8, "0"}, {66, "1"}, {2, "B"}, {0, "ATTRIB"}, {1, "A-1"},
                                     {2, "TAG"}, {0, "ATTRIB"}, {1, "A-2"}, {2, "TAG2"}, {0, "SEQEND"}});
    Tags blocks = {{0, "BLOCK"}, {2, "B"}, {70, "0"}, {10, "0"}, {20, "0"}};
    blocks.insert(blocks.end(), polyline.begin(), polyline.end());
    blocks.push_back({0, "ENDBLK"});
    const Document doc = read_bytes(dxf_drawing(entities, {}, blocks));
    const auto& list = doc.model_space().entities;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].children.size(), 1000u);
    EXPECT_EQ(list[1].children.size(), 2u);
    // Two entities with 1002 vertices and attributes between them still leave room for exactly
    // two. A reservation that counted every record would show up here as a far larger capacity.
    EXPECT_EQ(list.capacity(), 2u);
    const auto block = std::find_if(doc.blocks.begin(), doc.blocks.end(), [](const Block& b) { return b.name == "B"; });
    ASSERT_NE(block, doc.blocks.end());
    ASSERT_EQ(block->entities.size(), 1u);
    EXPECT_EQ(block->entities.capacity(), 1u);
}

// Paper layouts come after the model space in tab order; the ENTITIES section's paper-space entities belong to
// the active one, a layout block's entities to its layout.
TEST(ReadDxf, LayoutsInTabOrder)
{
    const Tags tables = {};
    // Three links have to be followed: a LAYOUT names its block record by handle (330), the record
    // names the block, and code 71 gives the tab position. The layouts are written as B, Model, A
    // with tabs 2, 0, 1, so file order would fail. The circle carries 67 = 1 and goes to
    // *Paper_Space, record 1E, which is Sheet A; the two lines in the block owned by 2A go to
    // Sheet B.
    const std::string file = dxf_tags(concat({
        {{0, "SECTION"}, {2, "TABLES"}, {0, "TABLE"}, {2, "BLOCK_RECORD"},
         {0, "BLOCK_RECORD"}, {5, "1F"}, {2, "*Model_Space"},
         {0, "BLOCK_RECORD"}, {5, "1E"}, {2, "*Paper_Space"},
         {0, "BLOCK_RECORD"}, {5, "2A"}, {2, "*Paper_Space0"},
         {0, "ENDTAB"}, {0, "ENDSEC"}},
        {{0, "SECTION"}, {2, "BLOCKS"},
         {0, "BLOCK"}, {330, "2A"}, {2, "*Paper_Space0"}, {70, "0"}, {10, "0"}, {20, "0"}},
        line_tags(0, 0, 1, 0, "0"),
        line_tags(0, 0, 2, 0, "0"),
        {{0, "ENDBLK"}, {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"}},
        line_tags(0, 0, 5, 5),
        {{0, "CIRCLE"}, {67, "1"}, {8, "0"}, {10, "0"}, {20, "0"}, {40, "1"}},
        line_tags(0, 0, 6, 6),
        {{0, "ENDSEC"}, {0, "SECTION"}, {2, "OBJECTS"}, {0, "DICTIONARY"}, {5, "C"}, {330, "0"}},
        {{0, "LAYOUT"}, {5, "40"}, {100, "AcDbLayout"}, {1, "Sheet B"}, {71, "2"}, {330, "2A"}},
        {{0, "LAYOUT"}, {5, "41"}, {100, "AcDbLayout"}, {1, "Model"}, {71, "0"}, {330, "1F"}},
        {{0, "LAYOUT"}, {5, "42"}, {100, "AcDbLayout"}, {1, "Sheet A"}, {71, "1"}, {330, "1E"}},
        {{0, "ENDSEC"}, {0, "EOF"}},
    }));
    const Document doc = read_bytes(file);
    EXPECT_EQ(doc.layout_names(), (std::vector<std::string>{"Model", "Sheet A", "Sheet B"}));
    // The paper entity between them leaves the model entities in their order.
    ASSERT_EQ(doc.layout("Model").entities.size(), 2u);
    // Code 11 is the end point's x, which tells the two model lines apart.
    EXPECT_EQ(doc.layout("Model").entities[0].real(11), 5);
    EXPECT_EQ(doc.layout("Model").entities[1].real(11), 6);
    ASSERT_EQ(doc.layout("Sheet A").entities.size(), 1u);
    EXPECT_EQ(doc.layout("Sheet A").entities[0].type, "CIRCLE");
    EXPECT_EQ(doc.layout("Sheet B").entities.size(), 2u);
    EXPECT_EQ(testing::user_error_of([&] { doc.layout("Sheet C"); }), "DXF图纸中没有名为“Sheet C”的布局。");
}

TEST(AuditDxf, RepairsAndErrors)
{
    // SELF inserts LOOP and LOOP inserts "self", so the cycle runs over two blocks and closes only
    // if block names are matched without regard to case.
    const Tags blocks = {
        {0, "BLOCK"}, {2, "SELF"}, {70, "0"}, {10, "0"}, {20, "0"},
        {0, "INSERT"}, {8, "0"}, {2, "LOOP"}, {10, "0"}, {20, "0"}, {0, "ENDBLK"},
        {0, "BLOCK"}, {2, "LOOP"}, {70, "0"}, {10, "0"}, {20, "0"},
        {0, "INSERT"}, {8, "0"}, {2, "self"}, {10, "0"}, {20, "0"}, {0, "ENDBLK"},
    };
    // One fault or two per entity: an undefined layer; a repeated handle A1 with an unknown
    // linetype; a reference to a missing block; a polyline without vertices; an image whose
    // definition FF does not exist.
    const Tags entities = concat({
        {{0, "LINE"}, {5, "A1"}, {8, "GHOST"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}},
        {{0, "LINE"}, {5, "A1"}, {8, "0"}, {6, "NOSUCHTYPE"}, {10, "0"}, {20, "0"}, {11, "1"}, {21, "1"}},
        {{0, "INSERT"}, {5, "A2"}, {8, "0"}, {2, "MISSING"}, {10, "0"}, {20, "0"}},
        {{0, "LWPOLYLINE"}, {5, "A3"}, {8, "0"}, {90, "0"}},
        {{0, "IMAGE"}, {5, "A4"}, {8, "0"}, {10, "0"}, {20, "0"}, {340, "FF"}},
    });
    Document doc = read_bytes(dxf_drawing(entities, {{9, "$ACADVER"}, {1, "AC1015"}}, blocks));
    const AuditReport report = audit(doc);
    // The missing block and image definition and both members of the cycle are reported only,
    // since the audit has nothing to put in their place.
    EXPECT_EQ(report.errors, (std::vector<std::string>{"引用的图块“MISSING”不存在。", "图像 A4 引用的图像定义不存在。",
                                                       "图块“SELF”引用了自身。", "图块“LOOP”引用了自身。"}));
    EXPECT_EQ(report.fixes.size(), 4u);  // layer, handle, linetype, empty polyline
    EXPECT_TRUE(doc.has_layer("GHOST"));
    const auto& list = doc.model_space().entities;
    // Of five entities only the empty polyline is removed; the broken block reference and the
    // image stay in the drawing.
    ASSERT_EQ(list.size(), 4u);
    // The repeated handle was replaced, so the two lines can be told apart again.
    EXPECT_NE(list[0].handle, list[1].handle);
    EXPECT_EQ(list[1].text(6), "BYLAYER");
    // A second audit finds nothing more to repair.
    EXPECT_TRUE(audit(doc).fixes.empty());
}

TEST(ReadDxf, LayerTableAndSwitchOff)
{
    // The line uses DIM, but TEXT is in the list without any entity on it: the names come from the
    // layer table.
    Document doc = read_bytes(dxf_drawing(line_tags(0, 0, 1, 1, "DIM"), {}, {}, {"0", "DIM", "TEXT"}));
    EXPECT_EQ(doc.layer_names(), (std::vector<std::string>{"0", "DIM", "TEXT"}));
    EXPECT_TRUE(doc.has_layer("dim"));  // layer names compare without case, as CAD programs do
    // Only the named layer changes; TEXT is still on afterwards.
    doc.switch_layer_off("DIM");
    EXPECT_FALSE(doc.find_layer("DIM")->is_on());
    EXPECT_TRUE(doc.find_layer("TEXT")->is_on());
    doc.switch_layer_off("NONE");  // ignored
}

// Files within the size limit that would take gigabytes to hold: refused by their lines or by the memory their
// records take, before that memory is taken.
TEST(ReadDxf, OutsizedContentIsRefusedBeforeItIsHeld)
{
    // A line break alone makes a line, so one byte per line is enough to pass the limit by one.
    const std::string too_many_lines(MAX_LINES + 1, '\n');
    EXPECT_EQ(testing::user_error_of([&] { read_bytes(too_many_lines); }), "DXF文件超过 40000000 行，无法读取。");

    std::string points = "0\nSECTION\n2\nENTITIES\n";
    // `fit` is how many bare Entity records fill the memory limit, and the loop below, with its
    // <=, writes one more. Each takes only 8 bytes in the file, so the input stays small compared
    // with what holding it would need.
    const std::size_t fit = MAX_DOCUMENT_BYTES / sizeof(Entity);
    for (std::size_t i = 0; i <= fit; ++i)
        points += "0\nPOINT\n";
    points += "0\nENDSEC\n0\nEOF\n";
    EXPECT_EQ(testing::user_error_of([&] { read_bytes(points); }),
              "DXF图纸的对象过多，读取所需内存超过 768 MB 的上限，无法读取。");
}

TEST(ReadDxf, FileErrors)
{
    testing::TempDir tmp;
    // A missing file has its own exception type, apart from the errors about content.
    EXPECT_THROW(read_file(tmp / "missing.dxf"), MissingFile);
    testing::write_text(tmp / "one.dxf", dxf_drawing(line_tags(0, 0, 1, 1)));
    EXPECT_EQ(read_file(tmp / "one.dxf").model_space().entities.size(), 1u);
}

}  // namespace
}  // namespace korvex::sources::dxf::reader_test

namespace korvex::sources::dxf::reader_test {
namespace {

TEST(AuditDxf, CyclesAmongManyBlocks)
{
    // A chain of 20,000 blocks whose last one refers back to the 10,000th, and a chain with no cycle.
    Tags blocks;
    const int count = 20'000;
    for (int i = 0; i < count; ++i) {
        blocks.insert(blocks.end(), {{0, "BLOCK"}, {2, "C" + std::to_string(i)}, {70, "0"}, {10, "0"}, {20, "0"}});
        // Every block points to the next one; the last, C19999, points back to C10000.
        const int next = i + 1 < count ? i + 1 : count / 2;
        blocks.insert(blocks.end(), {{0, "INSERT"}, {8, "0"}, {2, "C" + std::to_string(next)}, {10, "0"}, {20, "0"},
                                     {0, "ENDBLK"}});
    }
    // FREE leads into the chain at C0 but nothing leads back to it. Like C0 to C9999 it reaches
    // the cycle without being part of it, so it must not be listed.
    blocks.insert(blocks.end(), {{0, "BLOCK"}, {2, "FREE"}, {70, "0"}, {10, "0"}, {20, "0"},
                                 {0, "INSERT"}, {8, "0"}, {2, "C0"}, {10, "0"}, {20, "0"}, {0, "ENDBLK"}});
    // A chain this long also tests the depth of the search: one nested call per block would go
    // 20,000 calls deep.
    const Document doc = read_bytes(dxf_drawing({}, {}, blocks));
    const std::vector<std::string> cyclic = self_referencing_blocks(doc);
    ASSERT_EQ(cyclic.size(), std::size_t(count / 2));  // C10000 .. C19999
    // The result follows the order in which the blocks were defined.
    EXPECT_EQ(cyclic.front(), "C10000");
    EXPECT_EQ(cyclic.back(), "C19999");
}

TEST(DxfReader, MultileadersGoByTheirShortName)
{
    // Both spellings name the same kind of entity; storing one of them means later code has a
    // single type name to compare with.
    const Document doc = read_bytes(testing::dxf_drawing({{0, "MULTILEADER"}, {8, "0"}, {0, "MLEADER"}, {8, "0"}}));
    ASSERT_EQ(doc.model_space().entities.size(), 2u);
    EXPECT_EQ(doc.model_space().entities[0].type, "MLEADER");
    EXPECT_EQ(doc.model_space().entities[1].type, "MLEADER");
}

}  // namespace
}  // namespace korvex::sources::dxf::reader_test
