/*
 * Locates the converter in the component folder and hands out its path once the manifest checks
 * have passed. bundled_converter returns nothing when the folder is absent; otherwise
 * validate_bundle runs checked and rewraps what it throws as a UserError with one common prefix.
 * checked compares component.json with the expected version and digests, then hashes the listed
 * files, sending file names from the manifest through safe_child first. No verdict is kept, so a
 * later call reads and hashes again.
 */
#include "app/sources/dwg_bundle.h"

#include "app/model/ids.h"
#include "app/model/strict_json.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace korvex::sources {
namespace {

constexpr std::string_view PREFIX = "内置DWG组件缺失或不完整，请重新完整解压安装包。";

// Compares whole path components, so "/a/bc" does not count as below "/a/b" as it would in a
// string prefix test. Equal paths give false. Both arguments must already be resolved, since ".."
// and links are not interpreted here.
bool strictly_below(const fs::path& root, const fs::path& path)
{
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *r != *p)
            return false;
    return p != path.end();
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string checked(const fs::path& root, const std::map<std::string, std::string>& expected)
{
    std::string text = platform::read_file(root / "component.json");
    if (text.starts_with("\xEF\xBB\xBF"))
        throw UserError("component.json begins with a byte-order mark");
    const model::Json manifest = model::json_loads(text);
    if (!manifest.is_object())
        throw UserError("component.json is no object");
    // The lookups below index the const manifest without asking again, so all four keys must be
    // known to exist first.
    for (const char* key : {"version", "archives", "executable", "files"})
        if (!manifest.contains(key))
            throw UserError(std::string("'") + key + "'");
    const model::Json& version = manifest["version"];
    const model::Json& listed = manifest["archives"];
    // Equal sizes plus a match for each expected name make the two sets identical, so an extra
    // archive in the manifest fails too.
    bool same_archives = listed.is_object() && listed.size() == expected.size();
    for (const auto& [name, digest] : expected)
        same_archives = same_archives && listed.contains(name) && listed[name].is_string() &&
                        listed[name].get<std::string>() == digest;
    if (!version.is_string() || version.get<std::string>() != VERSION || !same_archives)
        throw UserError("组件版本或来源不匹配");
    if (!manifest["executable"].is_string())
        throw UserError("'executable' is no text");
    const std::string executable = manifest["executable"].get<std::string>();
    const fs::path exe = safe_child(root, executable);
    const std::string exe_name = lower(exe.filename().string());
    if (exe_name != "dwg2dxf.exe" && exe_name != "dwg2dxf")  // Linux builds have no ".exe"
        throw UserError("缺少转换程序");
    const model::Json& files = manifest["files"];
    if (!files.is_object())
        throw UserError("'files' is no record");
    // The key must be spelled exactly like "executable"; this ensures that the loop below hashes
    // the converter itself.
    if (files.empty() || !files.contains(executable))
        throw UserError("缺少完整性清单");
    for (const auto& [name, digest] : files.items()) {
        const fs::path path = safe_child(root, name);
        std::error_code ec;
        // The order matters: a file is hashed only once it is known to be regular, and the digest
        // is read only once it is known to be text.
        if (!fs::is_regular_file(path, ec) || !digest.is_string() || model::fingerprint(path) != digest.get<std::string>())
            throw UserError("文件缺失或损坏：" + name);
    }
    const std::string source_digest = model::fingerprint(root / "source" / "libredwg-0.14.tar.xz");
    const auto source = expected.find("libredwg-0.14.tar.xz");
    if (source == expected.end() || source_digest != source->second)
        throw UserError("对应源代码缺失或损坏");
    return exe.string();
}

}  // namespace

const std::map<std::string, std::string>& archives()
{
    // Filled in with the published digests when a component ships; empty digests match no manifest.
    static const std::map<std::string, std::string> table = {{"libredwg-0.14-win64.zip", ""},
                                                             {"libredwg-0.14.tar.xz", ""}};
    return table;
}

fs::path component_root() { return platform::program_path().parent_path() / "vendor" / "libredwg"; }

fs::path safe_child(const fs::path& root, const std::string& name)
{
    // The split below knows only '/', while Windows also reads '\' as a separator and ':' as a
    // drive mark.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos)
        throw UserError("DWG组件包含无效文件路径");
    fs::path relative;
    std::size_t start = 0;
    // "a/b" gives "a" (0 to 1), then "b" (2 to 3), and start 4 ends the loop. Empty parts and "."
    // are dropped.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part == "..")
            throw UserError("DWG组件包含无效文件路径");
        if (!part.empty() && part != ".")
            relative /= part;
        start = end + 1;
    }
    // Both sides are resolved alike, so a link inside the root that leads out of it fails the
    // comparison.
    const fs::path resolved_root = fs::weakly_canonical(fs::absolute(root));
    const fs::path path = fs::weakly_canonical(resolved_root / relative);
    if (!strictly_below(resolved_root, path))
        throw UserError("DWG组件路径超出目录");
    return path;
}

std::string validate_bundle(const fs::path& root, const std::map<std::string, std::string>& expected)
{
    try {
        return checked(root, expected);
    } catch (const std::exception& error) {
        std::throw_with_nested(UserError(std::string(PREFIX) + error.what()));
    }
}

std::optional<fs::path> bundled_converter()
{
    const fs::path root = component_root();
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return std::nullopt;
    return fs::path(validate_bundle(root));
}

}  // namespace korvex::sources
