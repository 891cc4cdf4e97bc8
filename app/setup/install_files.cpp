/*
 * Maps install-relative names to paths below a root, compares files on disk with manifest entries,
 * and reads and writes JSON records. `safe_file` applies the name rule first, then looks for
 * links, and last checks where the resolved path lies. `matches` follows links, so a caller that
 * must refuse them passes its path through `safe_file` first. Nothing is cached: each call looks
 * at the disk again.
 */
#include "app/setup/install_files.h"

#include "platform/errors.h"
#include "platform/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace korvex::setup {
namespace fs = std::filesystem;

namespace {

// Keeps empty parts, so "a//b" gives "a", "", "b" and "a/" gives "a", "". `acceptable_name` relies
// on them to refuse doubled and trailing slashes.
std::vector<std::string> split_name(const std::string& name)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        parts.push_back(name.substr(start, slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

// A proper descendant: "/r/a" within "/r", but not "/r" itself nor "/r2".
bool within(const fs::path& ancestor, const fs::path& path)
{
    const auto trimmed = [](fs::path p) {  // "/r/" -> "/r"
        p = p.lexically_normal();
        return p.has_relative_path() && p.filename().empty() ? p.parent_path() : p;
    };
    // "/r2" relative to "/r" is "../r2", so its first component gives it away. Whole components
    // are compared, so a file named "..x" still counts as inside.
    const fs::path relative = trimmed(path).lexically_relative(trimmed(ancestor));
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

bool acceptable_name(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos)
        return false;
    if (name == ".")
        return true;  // in normal form; the link rule refuses it
    for (const std::string& part : split_name(name)) {
        if (part.empty() || part == "." || part == "..")
            return false;
        if (part.back() == ' ' || part.back() == '.')
            return false;
    }
    return true;
}

fs::path safe_file(const fs::path& root, const std::string& name)
{
    if (!acceptable_name(name))
        throw UserError(NAME_INVALID + name);
    if (name == "." || linked(root))
        throw UserError(NAME_LINKED + name);
    // Every entry from the root down: the root's own folders above it are none of our business.
    std::vector<fs::path> entries;
    // For root "/r" and name "a/b" the entries become "/r/a" and "/r/a/b", and `path` ends as the
    // full result.
    fs::path path = root;
    for (const std::string& part : split_name(name))
        entries.push_back(path /= part);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (linked(*entry))
            throw UserError(NAME_LINKED + name);
    // Both sides are resolved as far as they exist, so a link above the root changes them alike
    // and a file not yet written can still be checked.
    if (!within(fs::weakly_canonical(fs::absolute(root)), fs::weakly_canonical(fs::absolute(path))))
        throw UserError(NAME_OUTSIDE + name);
    return path;
}

bool matches(const fs::path& path, const model::Json& entry)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        // Other errors, such as a denied folder, must not pass for a missing file.
        throw_os_error("检查文件", path, errno);
    }
    if (!S_ISREG(info.st_mode))
        return false;
    const model::Json* size = entry.is_object() && entry.contains("size") ? &entry["size"] : nullptr;
    // The cheap size test comes first, so a file of another length is never hashed.
    if (size == nullptr || !size->is_number_integer() || size->get<std::int64_t>() != std::int64_t(info.st_size))
        return false;
    const model::Json* sha = entry.contains("sha256") ? &entry["sha256"] : nullptr;
    return sha != nullptr && sha->is_string() && digest(path) == sha->get<std::string>();
}

void atomic_json(const fs::path& path, const model::Json& data)
{
    platform::write_file_atomic(path, model::json_dumps(data, 2));
}

model::Json read_json_object(const fs::path& path)
{
    const std::string text = platform::read_regular_file(path);  // a FIFO there must not hang the install
    if (text.starts_with("\xEF\xBB\xBF"))  // a byte-order mark is not JSON text
        throw UserError("记录不是有效的JSON文本：" + path.string());
    model::Json value = model::json_loads(text);
    if (!value.is_object())
        throw UserError("记录不是JSON对象：" + path.string());
    return value;
}

}  // namespace korvex::setup
