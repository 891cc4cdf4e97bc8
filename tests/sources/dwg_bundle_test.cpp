/*
 * Runs validate_bundle on a small converter folder built on disk, first intact and then with one
 * fault at a time. Component writes the files and holds the manifest in memory; a case damages
 * either one, and detail() then writes component.json and returns the text after the shared
 * prefix. The manifest has to be written after the damage, or an edit to it would go untested.
 * Digests are computed from the same short strings the files hold, so an untouched folder agrees
 * with its manifest.
 */
#include "app/sources/dwg_bundle.h"
#include "app/model/ids.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

using nlohmann::ordered_json;

const std::string PREFIX = "内置DWG组件缺失或不完整，请重新完整解压安装包。";

// A component folder of our own: a converter, one more file, the source archive and a manifest that lists them.
struct Component {
    // Declared before root, which is built from it: members are initialised in the order they are
    // declared.
    testing::TempDir dir;
    fs::path root = dir / "libredwg";
    std::map<std::string, std::string> expected;
    ordered_json manifest;

    Component()
    {
        fs::create_directories(root / "bin");
        fs::create_directories(root / "source");
        testing::write_text(root / "bin" / "dwg2dxf.exe", "converter");
        testing::write_text(root / "bin" / "libredwg.dll", "library");
        testing::write_text(root / "source" / "libredwg-0.14.tar.xz", "sources");
        // The zip is listed by digest alone and no such file is written, while the tar.xz digest
        // has to match the file under source.
        expected = {{"libredwg-0.14-win64.zip", model::sha256_hex("zip")},
                    {"libredwg-0.14.tar.xz", model::sha256_hex("sources")}};
        manifest = {{"version", "0.14"},
                    {"archives", expected},
                    {"executable", "bin/dwg2dxf.exe"},
                    {"files",
                     {{"bin/dwg2dxf.exe", model::sha256_hex("converter")},
                      {"bin/libredwg.dll", model::sha256_hex("library")}}}};
    }

    // The check's message after the common prefix.
    std::string detail()
    {
        testing::write_text(root / "component.json", manifest.dump());
        const std::string message = testing::user_error_of([&] { validate_bundle(root, expected); });
        EXPECT_TRUE(message.starts_with(PREFIX)) << message;
        // user_error_of gives "ok" when nothing is thrown. Those 2 bytes are shorter than PREFIX,
        // and substr throws when its start lies past the end, hence the min.
        return message.substr(std::min(message.size(), PREFIX.size()));
    }
};

TEST(DwgBundle, AnIntactComponentGivesItsConverter)
{
    Component c;
    testing::write_text(c.root / "component.json", c.manifest.dump());
    EXPECT_EQ(validate_bundle(c.root, c.expected), fs::canonical(c.root / "bin" / "dwg2dxf.exe").string());
    // Shipped digests are not filled in, so the same folder fails against the built-in table.
    EXPECT_NE(testing::user_error_of([&] { validate_bundle(c.root); }).find("组件版本或来源不匹配"), std::string::npos);
    EXPECT_FALSE(bundled_converter());  // no vendor folder beside the test program
}

TEST(DwgBundle, EveryFaultNamesItsCause)
{
    struct Case {
        const char* what;
        std::function<void(Component&)> damage;
        std::string detail;
    };
    // Details are compared whole, so a case fails if a different check answers first. The number
    // 0.14 is refused where the string "0.14" passes: the type counts too.
    const std::vector<Case> cases = {
        {"version as a number", [](Component& c) { c.manifest["version"] = 0.14; }, "组件版本或来源不匹配"},
        {"a third archive", [](Component& c) { c.manifest["archives"]["x.zip"] = "00"; }, "组件版本或来源不匹配"},
        {"parent folder", [](Component& c) { c.manifest["executable"] = "../dwg2dxf.exe"; }, "DWG组件包含无效文件路径"},
        {"backslash", [](Component& c) { c.manifest["executable"] = "bin\\dwg2dxf.exe"; }, "DWG组件包含无效文件路径"},
        {"drive letter", [](Component& c) { c.manifest["executable"] = "C:dwg2dxf.exe"; }, "DWG组件包含无效文件路径"},
        {"the root itself", [](Component& c) { c.manifest["executable"] = "."; }, "DWG组件路径超出目录"},
        {"a link out",
         [](Component& c) {
             // The target exists with the right name and content and the path has no "..", so only
             // resolving the link shows that it leaves root.
             testing::write_text(c.dir / "dwg2dxf.exe", "converter");
             fs::create_directory_symlink(c.dir.path(), c.root / "out");
             c.manifest["executable"] = "out/dwg2dxf.exe";
         },
         "DWG组件路径超出目录"},
        {"another program", [](Component& c) { c.manifest["executable"] = "bin/libredwg.dll"; }, "缺少转换程序"},
        {"capital name passes",
         [](Component& c) {
             // Getting as far as the file list shows that the program's name is compared without
             // regard to case; the list still holds the old spelling, so the check stops there.
             fs::rename(c.root / "bin" / "dwg2dxf.exe", c.root / "bin" / "DWG2DXF.EXE");
             c.manifest["executable"] = "bin/DWG2DXF.EXE";
         },
         "缺少完整性清单"},
        {"empty files", [](Component& c) { c.manifest["files"] = ordered_json::object(); }, "缺少完整性清单"},
        {"upper-case digest",
         [](Component& c) {
             std::string d = c.manifest["files"]["bin/libredwg.dll"];
             for (char& ch : d)
                 ch = char(std::toupper(static_cast<unsigned char>(ch)));
             c.manifest["files"]["bin/libredwg.dll"] = d;
         },
         "文件缺失或损坏：bin/libredwg.dll"},
        {"two damaged files, the first named",
         [](Component& c) {
             testing::write_text(c.root / "bin" / "dwg2dxf.exe", "changed");
             testing::write_text(c.root / "bin" / "libredwg.dll", "changed");
         },
         "文件缺失或损坏：bin/dwg2dxf.exe"},
        {"altered sources", [](Component& c) { testing::write_text(c.root / "source" / "libredwg-0.14.tar.xz", "x"); },
         "对应源代码缺失或损坏"},
        {"missing key", [](Component& c) { c.manifest.erase("files"); }, "'files'"},
    };
    for (const Case& test : cases) {
        Component c;
        test.damage(c);
        EXPECT_EQ(c.detail(), test.detail) << test.what;
    }

    // The nlohmann parser skips a UTF-8 byte order mark by itself, so this refusal has to come
    // from validate_bundle's own reading.
    Component bom;
    testing::write_text(bom.root / "component.json", "\xEF\xBB\xBF" + bom.manifest.dump());
    EXPECT_TRUE(testing::user_error_of([&] { validate_bundle(bom.root, bom.expected); }).starts_with(PREFIX));
    // No component.json is written here. The wording is left open: a message longer than the
    // prefix shows that some cause is given, and "ok" would be too short.
    Component bare;
    EXPECT_GT(testing::user_error_of([&] { validate_bundle(bare.root, bare.expected); }).size(), PREFIX.size());
    fs::remove(bare.root / "source" / "libredwg-0.14.tar.xz");
    testing::write_text(bare.root / "component.json", bare.manifest.dump());
    EXPECT_GT(testing::user_error_of([&] { validate_bundle(bare.root, bare.expected); }).size(), PREFIX.size());
}

}  // namespace
}  // namespace korvex::sources
