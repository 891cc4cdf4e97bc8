#include "app/output/word_package.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace korvex::output {
namespace {

TEST(WordPackage, RoundTripKeepsOrderBytesAndUtf8Names)
{
    const testing::TempDir dir;
    const Package written = {
        {"word/document.xml", "<a> </a>"},
        {"word/media/主视图.jpg", std::string("\xff\xd8\x00\x01", 4)},
        {"empty", ""},
    };
    write_package(dir / "p.zip", written);
    const std::string bytes = platform::read_file(dir / "p.zip");
    const Package read = read_package(bytes, "damaged");
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, written[i].name);
        EXPECT_EQ(read[i].bytes, written[i].bytes);
    }
    // Local header of the second member: general-purpose flag bit 11 marks a UTF-8 name.
    const size_t header = bytes.find("PK\x03\x04", 4);
    ASSERT_NE(header, std::string::npos);
    EXPECT_NE(static_cast<unsigned char>(bytes[header + 7]) & 0x08, 0);
    EXPECT_EQ(static_cast<unsigned char>(bytes[7]) & 0x08, 0);  // an ASCII name is not flagged

    // The single-space text survives parsing; the part is written back with the declaration.
    const pugi::xml_document part = parse_part(read, "word/document.xml");
    EXPECT_EQ(serialize_part(part), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<a> </a>");
    EXPECT_THROW(parse_part(read, "absent.xml"), UserError);
    EXPECT_THROW(parse_part({{"bad.xml", "<a><b></a>"}}, "bad.xml"), UserError);
}

}  // namespace
}  // namespace korvex::output
