/*
 * Turns a project archive back into a Project, unpacking its members into the project's own work
 * folder and rewriting the relative paths of the record into paths there. Project::load drives the
 * steps in a fixed order: directory sizes, project.json, member names and kinds, unpacking, then
 * records and views. The views come after the unpacking because they test for image files on disk.
 * The Member list made by check_directory is shared by the steps, and check_members fills in the
 * path that unpack needs. Refusals here are thrown as UserError, which ends the load.
 */
#include "app/model/brief.h"
#include "app/model/design_state.h"
#include "app/model/image_backgrounds.h"
#include "app/model/output_size.h"
#include "app/model/project.h"
#include "app/model/project_file.h"
#include "app/model/settings.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <set>
#include <vector>

namespace korvex::model {
namespace {

namespace fs = std::filesystem;

// DAMAGED is for an archive libzip cannot open or describe, BAD_RECORD for a project.json that was
// found but does not have the expected shape.
const char* const DAMAGED = "项目文件已损坏或不是有效的项目文件，无法打开。";
const char* const BAD_RECORD = "项目记录（project.json）已损坏或不完整，无法打开。";
const char* const TOO_LARGE = "项目解压大小超过8 GB，请拆分项目。";
const char* const UNSAFE_PATH = "项目包含不安全路径";

// Splits on "/" and "\\", the separators of both systems a project file travels between.
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The loop runs one step past the end so that the last piece is pushed too. Empty pieces are
    // kept: "a//b" gives "a", "" and "b", and an empty path gives one empty piece.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Compares whole components, so "a/../b" and "a\\.." match while a file called "a..b.png" does
// not.
bool has_parent_component(std::string_view path)
{
    for (const std::string_view part : components(path)) {
        if (part == "..")
            return true;
    }
    return false;
}

// Two characters are enough: "C:" and "c:a.png" have a drive, "1:a" has none.
bool has_drive(std::string_view path)
{
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// `relative` joined to the folder, refused unless it stays inside after normalising.
fs::path inside(const fs::path& folder, std::string_view relative, const char* message)
{
    // The join is done on the text alone, without looking at the disk. With the folder "/w",
    // "a/../b" becomes "/w/b" and is accepted, while "../x" becomes "/x", which is "../x" seen
    // from the folder, and is refused. An absolute path replaces the folder in the join and is
    // caught the same way.
    const fs::path joined = (folder / fs::path(std::string(relative))).lexically_normal();
    const fs::path back = joined.lexically_relative(folder);
    if (back.empty() || *back.begin() == "..")
        throw UserError(message);
    return joined;
}

// Owns the open archive, so that a throw during the load still closes it. zip_discard closes
// without writing anything back to the project file.
struct ZipReader {
    zip_t* archive = nullptr;
    ~ZipReader()
    {
        if (archive)
            zip_discard(archive);
    }
};

// One entry of the archive's directory. Members are read by index, so a repeated name cannot lead
// to another entry. `path` and `folder` are not set until check_members has run.
struct Member {
    zip_uint64_t index = 0;
    std::string name;  // as stored
    std::string path;  // relative to the work folder
    std::uint64_t size = 0;
    bool folder = false;
};

// Reads one member in blocks, stopping it at its declared size, and hands each block to `take`. Reading on to
// the end makes libzip compare the checksum; a member that runs past its size or fails the check is refused.
template <typename Take>
void read_member(zip_t* archive, const Member& member, Take&& take)
{
    zip_file_t* file = zip_fopen_index(archive, member.index, 0);
    if (file == nullptr)
        throw UserError(DAMAGED);
    std::vector<char> block(1 << 20);
    std::uint64_t total = 0;
    bool failed = false;
    for (;;) {
        // One byte beyond the declared size is enough to see that the data runs on.
        const std::uint64_t allowed = member.size - total + 1;
        // For a declared size of 10 the first call asks for 11 bytes. Sound data gives 10, then
        // the next call asks for 1 and gets 0, the end. `total` never exceeds the size here, so
        // `allowed` is at least 1.
        const zip_int64_t got = zip_fread(file, block.data(), std::min<std::uint64_t>(block.size(), allowed));
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        total += std::uint64_t(got);
        // Tested before `take`, so the block that runs over never reaches the caller. Earlier
        // blocks already have, so a caller must not rely on its data until read_member returns.
        if (total > member.size) {
            failed = true;
            break;
        }
        take(block.data(), std::size_t(got));
    }
    zip_fclose(file);
    // Data that ends early raises no read error of its own here, so the total is compared as well.
    if (failed || total != member.size)
        throw UserError("项目文件已损坏（“" + member.name + "”的内容与记录不符），无法打开。");
}

// The archive's directory checked before anything is read: counts, sizes, names and kinds of member.
std::vector<Member> check_directory(zip_t* archive)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0)
        throw UserError(DAMAGED);
    if (std::uint64_t(count) > MAX_MEMBERS)
        throw UserError("项目文件包含的成员超过" + std::to_string(MAX_MEMBERS) + "个，无法打开。");
    std::vector<Member> members;
    members.reserve(std::size_t(count));
    std::uint64_t declared = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        // libzip marks in `valid` which fields it filled in. Without both size and name the checks
        // below would work on meaningless values.
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            !(st.valid & ZIP_STAT_NAME))
            throw UserError(DAMAGED);
        // Written as a subtraction so that huge declared sizes cannot overflow the sum; `declared`
        // never passes the limit, so the difference cannot wrap. After 6 GiB a member of 2 GiB is
        // accepted, and one byte more is refused.
        if (st.size > MAX_UNPACKED_BYTES - declared)
            throw UserError(TOO_LARGE);
        declared += st.size;
        members.push_back(Member{.index = zip_uint64_t(i), .name = st.name, .size = st.size});
    }
    return members;
}

// Member names and kinds, all checked before the first one is unpacked.
void check_members(zip_t* archive, std::vector<Member>& members)
{
    std::set<std::string> seen;
    for (Member& member : members) {
        const std::optional<std::string> path = member_path(member.name);
        if (!path)
            throw UserError(UNSAFE_PATH);
        member.folder = member.name.back() == '/';
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, member.index, 0, &system, &attributes) != 0)
            throw UserError(DAMAGED);
        if (system == ZIP_OPSYS_UNIX) {
            // Archives made on Unix keep the file mode in the upper 16 bits. Type 0 means that no
            // kind was recorded and is accepted; otherwise the kind must agree with the trailing
            // "/" of the name, so a symbolic link is refused either way.
            const mode_t type = (attributes >> 16) & S_IFMT;
            const bool allowed = type == 0 || (member.folder ? type == S_IFDIR : type == S_IFREG);
            if (!allowed)
                throw UserError("项目包含链接或特殊文件，无法打开。");
        }
        // Normalising gives one spelling to names that mean the same place: "assets//0.png" and
        // "assets/./0.png" both become "assets/0.png", which lets the set below find them as
        // duplicates.
        const fs::path normal = fs::path(*path).lexically_normal();
        member.path = normal.string();
        if (!member.path.empty() && member.path.back() == '/')
            member.path.pop_back();
        // A name such as "./" passes member_path but means the work folder itself.
        if (member.path.empty() || member.path == ".")
            throw UserError(UNSAFE_PATH);
        // Folders may be listed twice, since creating an existing folder does no harm. A second
        // file of the same path would compete for the same target.
        if (!member.folder && !seen.insert(member.path).second)
            throw UserError("项目包含重名的文件，无法打开。");
    }
}

// Unpacks every member as a new regular file inside the work folder, whatever its attributes say.
void unpack(zip_t* archive, const std::vector<Member>& members, const fs::path& work)
{
    std::uint64_t written = 0;
    for (const Member& member : members) {
        const fs::path target = inside(work, member.path, UNSAFE_PATH);
        std::error_code error;
        // Archives need not list their folders, so the parent of each file is created as well.
        fs::create_directories(member.folder ? target : target.parent_path(), error);
        if (error)
            throw_os_error("创建文件夹", target, error.value());
        if (member.folder)
            continue;
        // O_EXCL makes the open fail if anything already exists at the target, so a member cannot
        // replace what an earlier one wrote.
        const int fd = platform::open_no_follow(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        try {
            read_member(archive, member, [&](const char* data, std::size_t size) {
                // Counted before writing, so the block that crosses the limit does not reach the
                // disk. The count runs over all members together.
                written += size;
                if (written > MAX_UNPACKED_BYTES)
                    throw UserError(TOO_LARGE);
                while (size > 0) {
                    // write may take fewer bytes than asked, so the loop goes on with the rest; a
                    // call interrupted by a signal is repeated.
                    const ssize_t done = ::write(fd, data, size);
                    if (done < 0) {
                        if (errno == EINTR)
                            continue;
                        throw_os_error("写入文件", target, errno);
                    }
                    data += done;
                    size -= std::size_t(done);
                }
            });
        } catch (...) {
            ::close(fd);
            throw;
        }
        // A delayed write error may show up only at close, so its result counts as part of writing
        // the file.
        if (::close(fd) != 0)
            throw_os_error("写入文件", target, errno);
    }
}

Json read_document(zip_t* archive, const std::vector<Member>& members)
{
    // Matches the stored name exactly and takes the first hit. Repeated names are refused later by
    // check_members, before anything is unpacked.
    const auto it = std::find_if(members.begin(), members.end(),
                                 [](const Member& member) { return member.name == "project.json"; });
    if (it == members.end())
        throw UserError("项目文件中没有项目记录（project.json），无法打开。");
    if (it->size > MAX_RECORD_BYTES)  // read_member stops at the declared size
        throw UserError("项目记录（project.json）超过" + std::to_string(MAX_RECORD_BYTES >> 20) + " MB，无法打开。");
    std::string text;
    text.reserve(std::size_t(std::min<std::uint64_t>(it->size, 16 << 20)));  // a declared size is only a claim
    read_member(archive, *it, [&](const char* data, std::size_t size) { text.append(data, size); });
    Json document;
    try {
        // The parser's own message is replaced by one that tells the user which part of the
        // project is broken.
        document = json_loads(text);
    } catch (const UserError&) {
        throw UserError(BAD_RECORD);
    }
    if (!document.is_object())
        throw UserError(BAD_RECORD);
    const Json& version = record_entry(document, "version");
    if (!version.is_number() || version != PROJECT_FILE_VERSION)
        throw UserError("不支持的项目版本");
    return document;
}

// A stored path turned into its place in the work folder.
std::string restore_path(const fs::path& work, const Json& value, const char* unsafe)
{
    if (!value.is_string())
        throw UserError(BAD_RECORD);
    const std::string& text = value.get_ref<const std::string&>();
    if (!is_safe_stored_path(text))
        throw UserError(unsafe);
    return inside(work, text, unsafe).string();
}

// Rewrites the steps in place and serves both the edit steps and the stretch steps, which is why
// the caller passes the two messages. Null counts as no steps, but a step lacking either path is
// refused.
void restore_steps(const fs::path& work, Json& steps, const char* unsafe, const char* missing)
{
    if (steps.is_null())
        return;
    if (!steps.is_array())
        throw UserError(BAD_RECORD);
    for (Json& step : steps) {
        if (!step.is_object())
            throw UserError(BAD_RECORD);
        for (const char* key : {"image", "restore"}) {
            const auto it = step.find(key);
            if (it == step.end())
                throw UserError(BAD_RECORD);
            *it = restore_path(work, *it, unsafe);
            // symlink_status does not follow links, so a link does not pass as a regular file.
            if (!fs::is_regular_file(fs::symlink_status(it->get<std::string>())))
                throw UserError(missing);
        }
    }
}

// Takes the record by value because its paths are rewritten while the document stays const.
View load_view(const fs::path& work, Json record)
{
    if (!record.is_object() || !record.contains("image") || !record.contains("source") || !record.contains("meta"))
        throw UserError(BAD_RECORD);
    for (const char* key : {"image", "mask", "repair"}) {
        const auto it = record.find(key);
        if (it != record.end() && is_true(*it))
            *it = restore_path(work, *it, UNSAFE_PATH);
    }
    Json& meta = record["meta"];
    if (!meta.is_object())
        throw UserError(BAD_RECORD);
    // These entries are optional: one that is absent or not true stays as it is.
    for (const std::string_view key : META_PATH_KEYS) {
        const auto it = meta.find(key);
        if (it != meta.end() && is_true(*it))
            *it = restore_path(work, *it, UNSAFE_PATH);
    }
    if (const auto steps = meta.find("edit_steps"); steps != meta.end())
        restore_steps(work, *steps, "编辑记录包含不安全路径", "项目编辑图像资源不完整");
    if (stretch_record_has_paths(meta)) {
        Json& stretch = meta["stretch_restore_v20"];
        if (const auto steps = stretch.find("steps"); steps != stretch.end())
            restore_steps(work, *steps, "拉伸恢复记录包含不安全路径", "拉伸恢复图像资源不完整");
    }
    // Checked after the conversion above; the stored relative path would be looked up in the
    // process's current directory.
    const Json& image = record["image"];
    if (!image.is_string() || !fs::is_regular_file(fs::symlink_status(image.get<std::string>())))
        throw UserError("项目图像资源不完整");
    try {
        return view_from_json(record);
    } catch (const ProgrammingError&) {
        throw UserError(BAD_RECORD);
    }
}

// Returns a reference into the document, which must outlive it.
const Json& required(const Json& document, const char* key)
{
    const auto it = document.find(key);
    if (it == document.end())
        throw UserError(BAD_RECORD);
    return *it;
}

// Everything of the document that is not a view, cleaned, then the product-name flag of older files.
void load_records(Project& project, const Json& document)
{
    // The fallback replaces an absent key only; a key stored as null is passed on as null.
    const auto entry_or = [&](const char* key, Json fallback) {
        const auto it = document.find(key);
        return it == document.end() ? fallback : *it;
    };
    project.settings = Settings::from_dict(required(document, "settings"));
    const Json& title = required(document, "title");
    if (!title.is_string())
        throw UserError(BAD_RECORD);
    project.title = title.get<std::string>();
    project.brief = clean_brief(entry_or("brief", Json::object()));
    project.design_state =
        document.contains("design_state") ? clean_state(document.at("design_state")) : default_state();
    project.output_sizes = clean_sizes(entry_or("output_sizes", Json::object()));
    project.image_backgrounds = clean_preferences(entry_or("image_backgrounds", Json::object()));

    const Json defaults = entry_or("brief_defaults", Json::object());
    if (!defaults.is_object())
        throw UserError(BAD_RECORD);
    const Json& defaults_version = record_entry(defaults, "version");
    // The stored flag is used for version 1 alone. Otherwise it is derived from the cleaned brief,
    // so the brief must be loaded first: an empty product name gives true, "Lamp" gives false.
    if (defaults_version.is_number() && defaults_version == 1) {
        project.brief_name_auto = is_true(record_entry(defaults, "product_name_auto"));
    } else {
        // Files from before the flag was stored: an empty name still follows the product group.
        project.brief_name_auto = project.brief["product_name"].get<std::string>().empty();
        if (project.brief["design_points"].get<std::string>().empty())
            project.brief["design_points"] = "形状";
    }
    project.brief_name_default = project.brief["product_name"].get<std::string>();
}

}  // namespace

std::optional<std::string> member_path(std::string_view name)
{
    if (name.empty() || name.find('\\') != std::string_view::npos || has_parent_component(name))
        return std::nullopt;
    if (name.size() >= 2 && name[0] == '/' && name[1] == '/')
        return std::nullopt;  // a network share
    // "C:a.png" loses its first two characters and goes on as "a.png". "C:" alone becomes empty
    // and is refused below.
    if (has_drive(name)) {
        if (name.size() > 2 && name[2] == '/')
            return std::nullopt;
        name.remove_prefix(2);
    }
    while (!name.empty() && name.front() == '/')
        name.remove_prefix(1);
    if (name.empty())
        return std::nullopt;
    return std::string(name);
}

// Stricter than member_path about drives and leading separators: "C:a.png" and "/a.png" are
// refused here, not trimmed. An empty path passes.
bool is_safe_stored_path(std::string_view path)
{
    if (has_drive(path) || has_parent_component(path))
        return false;
    return path.empty() || (path.front() != '/' && path.front() != '\\');
}

Project Project::load(const fs::path& path)
{
    Project project;  // a refused archive leaves nothing on disk: its work folder goes with it

    // Opened by us first, so that a missing or unreadable file, or one that is no file, gets its own message.
    const int fd = platform::open_outside_file(path).release();
    int code = 0;
    ZipReader reader;
    reader.archive = zip_fdopen(fd, ZIP_CHECKCONS, &code);
    // libzip takes over the descriptor only when opening succeeds, so on failure it is still ours
    // to close.
    if (reader.archive == nullptr) {
        ::close(fd);
        throw UserError(DAMAGED);
    }
    std::vector<Member> members = check_directory(reader.archive);
    // Read before anything is unpacked, so a project of an unsupported version is refused without
    // filling the disk.
    const Json document = read_document(reader.archive, members);
    check_members(reader.archive, members);
    unpack(reader.archive, members, project.work);
    zip_discard(reader.archive);
    // Cleared so that the reader's destructor does not discard the archive a second time.
    reader.archive = nullptr;

    try {
        load_records(project, document);
        const Json& records = required(document, "views");
        if (!records.is_array())
            throw UserError(BAD_RECORD);
        for (const Json& record : records)
            project.views.push_back(load_view(project.work, record));
    } catch (const ProgrammingError&) {
        throw UserError(BAD_RECORD);  // a value of the wrong kind in someone else's file
    } catch (const Json::exception&) {
        throw UserError(BAD_RECORD);
    }
    // Both calls work on the finished project, so they come after the records and all views are in
    // place.
    inherit_backgrounds(project, project.views);
    project.sync_brief_name();
    return project;
}

}  // namespace korvex::model
