// A reader's failure named after its file: the kind and what it carries stay, the sentence takes one form, and
// a library's words go to the details only.
#include "app/window/import_refusal.h"

#include "app/sources/pdf_document.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>

namespace korvex::window {
namespace {

// What naming_file makes of `raise` for the file "/data/图纸/a.dxf".
std::exception_ptr named(const std::function<void()>& raise)
{
    try {
        naming_file("/data/图纸/a.dxf", [&] {
            raise();
            return 0;
        });
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(ImportRefusal, KeepsTheKindAndWhatItCarries)
{
    const std::exception_ptr os = named([] { throw_os_error("读取DXF文件", "/data/图纸/a.dxf", EISDIR); });
    try {
        std::rethrow_exception(os);
    } catch (const OsError& error) {
        EXPECT_EQ(error.path(), std::filesystem::path("/data/图纸/a.dxf"));
        EXPECT_EQ(error.error_number(), EISDIR);
        EXPECT_TRUE(std::string(error.what()).starts_with("无法导入“a.dxf”：无法读取DXF文件：")) << error.what();
        EXPECT_EQ(error_causes(error).front(), "文件：/data/图纸/a.dxf");
    } catch (...) {
        ADD_FAILURE() << error_report(std::current_exception());
    }

    const std::exception_ptr gone = named([] { throw MissingFile("/data/图纸/a.dxf"); });
    try {
        std::rethrow_exception(gone);
    } catch (const MissingFile& error) {
        EXPECT_EQ(error.path(), std::filesystem::path("/data/图纸/a.dxf"));
        EXPECT_STREQ(error.what(), "无法导入“a.dxf”：找不到文件：/data/图纸/a.dxf");
    } catch (...) {
        ADD_FAILURE() << error_report(std::current_exception());
    }

    EXPECT_THROW(std::rethrow_exception(named([] { throw sources::PdfError(sources::PDF_DAMAGED); })),
                 sources::PdfError);
    EXPECT_THROW(std::rethrow_exception(named([] { throw TimedOut("DWG转换超时。"); })), TimedOut);
}

TEST(ImportRefusal, OneFormForEveryFailure)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string text;
        std::string details;
    };
    const std::vector<Case> cases{
        {"ours", [] { throw UserError("DXF文件不完整，缺少结束标记。"); }, "无法导入“a.dxf”：DXF文件不完整，缺少结束标记。",
         "文件：/data/图纸/a.dxf\nDXF文件不完整，缺少结束标记。"},
        // A sentence naming the file already is not given the name a second time.
        {"ours naming the file", [] { throw UserError("无法读取图片“a.dxf”：文件是空的。"); }, "无法读取图片“a.dxf”：文件是空的。",
         "文件：/data/图纸/a.dxf\n无法读取图片“a.dxf”：文件是空的。"},
        {"ours with the reader's words", [] { throw_with_cause(UserError("DXF内容无法解析。"), "reader: bad group code 999"); },
         "无法导入“a.dxf”：DXF内容无法解析。", "文件：/data/图纸/a.dxf\nDXF内容无法解析。\nreader: bad group code 999"},
        {"a library's words", [] { throw std::runtime_error("basic_string::_M_create"); },
         std::string("无法导入“a.dxf”：") + FILE_UNREADABLE, "文件：/data/图纸/a.dxf\nbasic_string::_M_create"},
        {"a library's chinese words", [] { throw std::runtime_error("无效的编码"); },
         std::string("无法导入“a.dxf”：") + FILE_UNREADABLE, "文件：/data/图纸/a.dxf\n无效的编码"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            std::rethrow_exception(named(c.raise));
        } catch (const UserError& error) {
            EXPECT_EQ(refusal_text("a.dxf", error), c.text);  // already in its form: shown as it is
            EXPECT_EQ(error.what(), c.text);
            EXPECT_EQ(refusal_details(error), c.details);
        } catch (...) {
            ADD_FAILURE() << error_report(std::current_exception());
        }
    }
    // Unnamed, a library's failure shows only our sentence, its words in the details.
    const std::runtime_error library("cannot open file");
    EXPECT_EQ(refusal_text("b.pdf", library), std::string("无法导入“b.pdf”：") + FILE_UNREADABLE);
    EXPECT_EQ(refusal_details(library), "cannot open file");
}

// A name that is not UTF-8 reaches the reader as record text ("\xB2\xE2" as U+EFB2 U+EFE2); the user reads it with
// U+FFFD, in the sentence and the details alike.
TEST(ImportRefusal, ANameNotInUtf8IsShownReadable)
{
    try {
        naming_file("/data/\uEFB2\uEFE2.dxf", []() -> int { throw UserError("DXF内容无法解析。"); });
        ADD_FAILURE() << "not refused";
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "无法导入“\uFFFD\uFFFD.dxf”：DXF内容无法解析。");
        EXPECT_EQ(refusal_details(error), "文件：/data/\uFFFD\uFFFD.dxf\nDXF内容无法解析。");
    }
}

TEST(ImportRefusal, ACancelAndOurOwnFaultsPassUnchanged)
{
    EXPECT_THROW(std::rethrow_exception(named([] { throw Interrupted("已取消导入"); })), Interrupted);
    try {
        std::rethrow_exception(named([] { throw ProgrammingError("import_cad: empty layout"); }));
    } catch (const ProgrammingError& error) {
        EXPECT_STREQ(error.what(), "import_cad: empty layout");
    }
    EXPECT_THROW(std::rethrow_exception(named([] { throw 7; })), int);
}

}  // namespace
}  // namespace korvex::window
