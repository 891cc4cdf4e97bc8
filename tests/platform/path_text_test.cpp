#include "platform/path_text.h"

#include "platform/errors.h"

#include "tests/support/test_support.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex::platform {
namespace {

// Names as Linux keeps them, bytes: each becomes valid UTF-8 text that turns back into the same bytes, and a name
// already in UTF-8 stays as it is, so that records saved before read the same.
TEST(PathText, EveryNameRoundTripsAsValidUtf8)
{
    const struct {
        std::string bytes;
        std::string text;      // empty: the name itself
        std::string readable;  // empty: the text
    } cases[] = {
        {"/home/user/产品A_主视图.jpg", "", ""},
        {"plain/ascii name.step", "", ""},
        // GBK "照片" (D5 D5 C6 AC): two undecodable bytes, then two that happen to be UTF-8 (U+01AC) and stay.
        {"/tmp/\xD5\xD5\xC6\xAC.jpg", "/tmp/\uEFD5\uEFD5\u01AC.jpg", "/tmp/\uFFFD\uFFFD\u01AC.jpg"},
        {"\xFF", "\uEFFF", "\uFFFD"},
        {"cut\xE4\xB8", "cut\uEFE4\uEFB8", "cut\uFFFD\uFFFD"},               // a sequence cut short
        // An overlong form and a surrogate.
        {"\xC0\x80 \xED\xA0\x80", "\uEFC0\uEF80 \uEFED\uEFA0\uEF80", "\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD"},
        // A name holding one of the escape characters itself: written byte by byte, so it still round-trips.
        {"a\uEF80b", "a\uEFEE\uEFBE\uEF80b", "a\uEF80b"},
        {"\uEE80\uF000", "", ""},  // neighbours of the escapes are plain characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string text = path_text(std::filesystem::path(c.bytes));
        EXPECT_EQ(text, c.text.empty() ? c.bytes : c.text);
        EXPECT_EQ(QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8().toStdString(), text);  // valid
        EXPECT_EQ(text_path(text).native(), c.bytes);
        const std::string readable = c.readable.empty() ? text : c.readable;
        EXPECT_EQ(readable_name(text), readable);
        if (c.bytes.find("\xEE\xBE") == std::string::npos) {  // raw bytes holding an escape read as that byte
            EXPECT_EQ(readable_name(c.bytes), readable);
        }
    }
}

// A file chosen in a dialog comes back as Qt reads its name: each byte that is not UTF-8 as U+FFFD. The folder
// gives the bytes back when exactly one of its entries reads so; when several do, none is opened, since the one
// spelled as chosen (a name of U+FFFD characters itself) may not be the one the user chose.
TEST(ResolveLossyPath, FindsTheOneEntryThatReadsAsChosen)
{
    namespace fs = std::filesystem;
    const std::string gbk = "\xB2\xE2\xCA\xD4.jpg";  // "测试.jpg"
    const std::string also = "\xC0\xC1\xC2\xC3.jpg";  // another GBK name that Qt reads the same
    const std::string ambiguous = "AMBIGUOUS";
    const struct {
        const char* what;
        std::vector<std::string> entries;  // files made in the folder, folders with a trailing '/'
        std::string chosen;                // the name as it exists, given to Qt to read
        std::string found;                 // empty: the path Qt read, unchanged
    } cases[] = {
        {"one entry reads so", {gbk, "\xB2\xE2.jpg", "a.jpg"}, gbk, gbk},
        {"no entry reads so", {"a.jpg"}, gbk, ""},
        {"two entries read so", {gbk, also}, gbk, ambiguous},
        {"a folder read so", {"\xCE\xC4\xBC\xFE/", "\xCE\xC4\xBC\xFE/" + gbk}, "\xCE\xC4\xBC\xFE/" + gbk,
         "\xCE\xC4\xBC\xFE/" + gbk},
        {"two folders read so", {"\xB2\xE2\xCA\xD4/", "\xB2\xE2\xCA\xD4/a.jpg", "\xC0\xC1\xC2\xC3/"},
         "\xB2\xE2\xCA\xD4/a.jpg", ambiguous},
        // Choosing the GBK file gives the name that is U+FFFD itself, which exists: it must not be opened instead.
        {"the GBK one beside a name of U+FFFD", {"\uFFFD\uFFFD.jpg", "\xB2\xE2.jpg"}, "\xB2\xE2.jpg", ambiguous},
        {"the name of U+FFFD beside a GBK one", {"\uFFFD\uFFFD.jpg", "\xB2\xE2.jpg"}, "\uFFFD\uFFFD.jpg", ambiguous},
        {"the name of U+FFFD alone", {"\uFFFD\uFFFD.jpg", "a.jpg"}, "\uFFFD\uFFFD.jpg", ""},
        {"a name Qt reads whole", {"产品.jpg"}, "产品.jpg", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        korvex::testing::TempDir dir;
        for (const std::string& entry : c.entries) {
            if (entry.ends_with('/'))
                fs::create_directory(dir.path() / entry);
            else
                korvex::testing::write_text(dir.path() / entry, "x");
        }
        const std::string native = (dir.path() / c.chosen).native();
        const fs::path shown = QFile::decodeName(QByteArray::fromStdString(native)).toStdString();
        if (c.found == ambiguous) {
            try {
                const fs::path opened = resolve_lossy_path(shown);
                ADD_FAILURE() << "resolved to " << opened;
            } catch (const UserError& error) {
                EXPECT_NE(std::string(error.what()).find("无法确定所选的是哪一个"), std::string::npos) << error.what();
            }
            continue;
        }
        EXPECT_EQ(resolve_lossy_path(shown), c.found.empty() ? shown : dir.path() / c.found);
    }
}

}  // namespace
}  // namespace korvex::platform
