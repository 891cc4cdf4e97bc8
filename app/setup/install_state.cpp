/*
 * Decides whether a folder holds an installation of this product that may be worked on.
 * `load_installation` checks the folder itself, then the record, then the manifest through
 * `load_manifest`, and last that the manifest's bytes match the digest in the record. The small
 * helpers treat a missing or wrongly typed member as a failed check, so a malformed record ends in
 * a fixed sentence for the user. Nothing here writes to the disk.
 */
#include "app/setup/install_state.h"

#include "app/model/text.h"
#include "app/setup/cache_management.h"
#include "app/setup/install_files.h"
#include "platform/errors.h"
#include "platform/paths.h"

#include <algorithm>
#include <set>

namespace korvex::setup {
namespace fs = std::filesystem;

namespace {

bool lower_hex(const model::Json& value, std::size_t length)
{
    if (!value.is_string())
        return false;
    const std::string& text = value.get_ref<const std::string&>();
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A missing member and one that is no string both read as empty, which spares the callers a type
// check before each comparison.
std::string text_of(const model::Json& record, const char* key)
{
    const auto found = record.find(key);
    return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool valid_entry(const model::Json& value)
{
    if (!value.is_object())
        return false;
    const auto sha = value.find("sha256");
    if (!lower_hex(sha != value.end() ? *sha : model::Json(""), 64))
        return false;
    const auto size = value.find("size");
    // Unsigned is asked first: a value above the signed 64-bit maximum would turn negative in the
    // conversion and be refused as such.
    return size != value.end() && size->is_number_integer() &&
           (size->is_number_unsigned() || size->get<std::int64_t>() >= 0);
}

// The record's root against ours: a trailing separator is no difference.
std::string comparable(const fs::path& path)
{
    // "/r/./x/" becomes "/r/x". The size test in the loop keeps "/" from being stripped to
    // nothing.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

std::string versioned(std::string_view before, std::string_view after)
{
    std::string text;
    text.append(before).append(VERSION).append(after);
    return text;
}

std::string product_title()
{
    std::string text(NAME);
    text.append(" ").append(VERSION);
    return text;
}

std::string manifest_foreign()
{
    return versioned("文件清单不属于本版本，请重新完整解压", "安装包。");
}

std::string manifest_changed()
{
    return versioned("安装文件清单已改变，请重新安装", "修复后再卸载。");
}

bool valid_token(const model::Json& token)
{
    return lower_hex(token, 32);
}

// A missing or non-string format counts as the older script layout, which has its own list of
// required files.
bool native_layout(const model::Json& doc)
{
    const auto format = doc.find("execution_format");
    return format != doc.end() && format->is_string() && format->get<std::string>() == NATIVE_FORMAT;
}

model::Json load_manifest(const fs::path& root, const std::string& version)
{
    model::Json doc = read_json_object(safe_file(root, MANIFEST));
    const auto product = doc.find("product");
    const auto found_version = doc.find("version");
    const auto schema = doc.find("schema");
    // The integer test is needed beside the comparison, since 1.0 compares equal to 1 in JSON
    // numbers.
    if (product == doc.end() || *product != PRODUCT || found_version == doc.end() || *found_version != version ||
        schema == doc.end() || !schema->is_number_integer() || *schema != 1)
        throw UserError(manifest_foreign());

    const auto files = doc.find("files");
    if (files == doc.end() || !files->is_object())
        throw UserError(MANIFEST_INCOMPLETE);
    const bool native = native_layout(doc);
    const auto has = [&](const char* name) { return files->contains(name); };
    if (native ? !std::all_of(NATIVE_CORE_FILES.begin(), NATIVE_CORE_FILES.end(), has)
               : !std::all_of(CORE_FILES.begin(), CORE_FILES.end(), has))
        throw UserError(MANIFEST_INCOMPLETE);

    std::set<std::string> seen;
    for (const auto& [name, value] : files->items()) {
        // "." has to be refused separately because `acceptable_name` lets it through. The manifest
        // cannot list its own digest, nor that of the record, which in turn holds the manifest's.
        // Folding makes "app/A.py" and "app/a.py" duplicates.
        if (!acceptable_name(name) || name == "." || name == MANIFEST || name == STATE ||
            !seen.insert(model::fold_case(name)).second)
            throw UserError(MANIFEST_BAD_PATH);
        if (!valid_entry(value))
            throw UserError(MANIFEST_BAD_ENTRY);
    }
    return doc;
}

Installation load_installation(const fs::path& given, bool allow_previous)
{
    const fs::path root = fs::path(comparable(fs::absolute(given)));
    // Tested before anything is read, so a record lying in the home folder or in "/" can never
    // make it an installation.
    if (root == root.root_path() || root == fs::path(comparable(platform::home_folder())) || linked(root))
        throw UserError(INSTALL_ROOT_INVALID);

    model::Json state = read_json_object(safe_file(root, STATE));
    const std::string version = text_of(state, "version");
    static const std::array<const char*, 5> PREVIOUS = {"2.0", "1.9", "1.8", "1.7", "1.6"};
    const bool allowed = version == VERSION || (allow_previous && std::find(PREVIOUS.begin(), PREVIOUS.end(),
                                                                            version) != PREVIOUS.end());
    const auto token = state.find("token");
    // The recorded root is compared with the resolved folder, so a copied or moved installation is
    // refused, while one reached through a link higher up still matches.
    if (text_of(state, "product") != PRODUCT || !allowed ||
        comparable(fs::path(text_of(state, "root"))) != comparable(fs::weakly_canonical(root)) ||
        token == state.end() || !valid_token(*token))
        throw UserError(RECORD_MISMATCH);

    model::Json doc = load_manifest(root, version);
    // The digest covers the raw bytes, so even a change of blanks is noticed. It comes after
    // `load_manifest`, so a manifest of another version gets the message about the version.
    if (digest(root / MANIFEST) != text_of(state, "manifest_sha256"))
        throw UserError(manifest_changed());
    return {root, std::move(state), std::move(doc)};
}

bool is_bootstrap(const std::string& name)
{
    if (std::find(CORE_FILES.begin(), CORE_FILES.end(), name) != CORE_FILES.end())
        return true;
    if (name.starts_with("uninstaller/"))
        return true;
    // Exactly one slash means directly in the folder: "runtime/a.so" counts, "runtime/lib/a.so"
    // does not.
    return name.starts_with("runtime/") && std::count(name.begin(), name.end(), '/') == 1;
}

}  // namespace korvex::setup
