/*
 * Installs a verified package into a target folder and undoes the work when a step fails.
 * `install_files` checks the whole package, takes the exclusive lock, and copies every file it
 * will overwrite or remove into a backup folder before the first program file changes. New files
 * then go in one by one through `Transaction`, retired ones are deleted, and the manifest and the
 * record come last, since the record is what makes the installation valid. On failure the list of
 * created files and the backup together lead back to the earlier state. Old backups are pruned
 * only after success.
 */
#include "app/setup/install_transaction.h"

#include "app/entry/identity/storage_names.h"
#include "app/model/ids.h"
#include "app/model/text.h"
#include "app/setup/cache_management.h"
#include "app/setup/install_files.h"
#include "app/setup/install_lock.h"
#include "app/setup/install_state.h"
#include "app/setup/process_checks.h"
#include "app/setup/shortcut_records.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cerrno>
#include <ctime>
#include <optional>
#include <regex>

namespace korvex::setup {
namespace fs = std::filesystem;
using model::Json;

namespace {

constexpr std::size_t PATH_LIMIT = 240;  // code points; the longest accepted target has 239

bool variable_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// "~/x" -> home/x, then %NAME%, ${NAME} and $NAME replaced by set variables; unset ones stay as written.
std::string expanded(const std::string& typed)
{
    std::string text = model::trim_text(typed);
    // Only the user's own home is meant: "~name/x" stays as typed.
    if (text == "~" || text.starts_with("~/"))
        text = platform::home_folder().string() + text.substr(1);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t name_begin = 0, name_end = 0, next = 0;
        if (text[i] == '%') {
            name_begin = i + 1;
            name_end = text.find('%', name_begin);
            // With no closing sign `name_end` is npos and this wraps to 0, but the test below then
            // fails and `next` is not used.
            next = name_end + 1;
        } else if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            name_begin = i + 2;
            name_end = text.find('}', name_begin);
            next = name_end + 1;
        } else if (text[i] == '$') {
            name_begin = name_end = i + 1;
            while (name_end < text.size() && variable_char(text[name_end]))
                ++name_end;
            next = name_end;
        }
        // `name_begin` is 0 only when no variable starts here. "%%", "${}" and a lone "$" have
        // empty names and are copied as text.
        if (name_begin != 0 && name_end != std::string::npos && name_end > name_begin) {
            const std::string name = text.substr(name_begin, name_end - name_begin);
            if (std::all_of(name.begin(), name.end(), variable_char))
                if (const char* value = std::getenv(name.c_str()); value != nullptr) {
                    // The value goes straight to the output and is not scanned again, so a "$"
                    // inside it stays as it is and no variable can expand endlessly.
                    out += value;
                    i = next;
                    continue;
                }
        }
        // Only one character is copied when nothing was replaced, so scanning goes on inside the
        // failed name. With X unset, "%X%HOME%" still expands the "%HOME%" at its end.
        out += text[i++];
    }
    return out;
}

// The folders an install may not be itself (folders inside them are fine).
std::vector<fs::path> forbidden_folders()
{
    const fs::path home = platform::home_folder();
    // Resolved because `validate_target` compares them with a resolved root; a home reached
    // through a link would otherwise not be recognised.
    std::vector<fs::path> folders = {fs::path("/"), resolved(home), resolved(platform::local_app_data()), "/opt"};
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules demand, and the
    // default is taken.
    folders.push_back(resolved(config != nullptr && *config == '/' ? fs::path(config) : home / ".config"));
    for (const fs::path& folder : known_shortcut_folders())
        folders.push_back(folder);
    folders.push_back(home / "Desktop");
    folders.push_back(home / "Documents");
    return folders;
}

bool lists(const Json& files, const std::string& name)
{
    return files.is_object() && files.contains(name);
}

// Code a program folder may hold only when a manifest lists it: by suffix (the last dot neither first nor last
// in the name), a versioned shared library, or any file marked executable.
bool executable_type(const fs::path& path, const struct stat& info)
{
    static constexpr std::array SUFFIXES = {".py", ".pyc", ".pyo", ".pyd", ".pth", ".so", ".exe", ".dll", ".zip"};
    if ((info.st_mode & 0111) != 0)
        return true;
    const std::string name = path.filename().string();
    // The last suffix of "libx.so.6" is ".6", so the list below would miss it.
    if (name.find(".so.") != std::string::npos)
        return true;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return false;
    // Folded, so "X.DLL" is found as ".dll".
    const std::string suffix = model::fold_case(name.substr(dot));
    return std::find(SUFFIXES.begin(), SUFFIXES.end(), suffix) != SUFFIXES.end();
}

// Byte by byte rather than through the library copy, which turns a full disk into a bare "I/O error".
void copy_with_times(const fs::path& from, const fs::path& to)
{
    // Declared outside the block because mode and times are applied after both descriptors are
    // closed.
    struct stat info {};
    {
        const platform::Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0 || ::fstat(in.get(), &info) != 0)
            throw_os_error("读取文件", from, errno);
        // The mode counts only when the file is created here, and keeps a half-written copy
        // private to the user. `put` has already made its temporary file with the same mode.
        platform::Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (out.get() < 0)
            throw_os_error("复制文件", to, errno);
        std::vector<char> block(1 << 20);
        for (;;) {
            const ssize_t got = ::read(in.get(), block.data(), block.size());
            // A signal that interrupts the read before any byte arrives is no error; the read is
            // repeated.
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw_os_error("读取文件", from, errno);
            if (got == 0)
                break;
            platform::write_all(out.get(), std::string_view(block.data(), std::size_t(got)), to);
        }
        // Some file systems report a failed write only on closing, so the result of the close is
        // checked too.
        out.close_checked(to);
    }
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    // Applied last, since writing would move the modification time again. The mask drops the file
    // type bits and keeps the permission and set-id bits.
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0 || ::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
        throw_os_error("设置文件属性", to, errno);
}

void make_folders(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw_os_error("创建文件夹", folder, error.value());
}

// The package's launcher, which the running-copy check runs: only as the listed, verified file.
fs::path verified_checker(const fs::path& source, const Json& files)
{
    const fs::path checker = safe_file(source, LAUNCHER_FILE);
    // The listing is tested first because `at` throws its own exception for a missing name instead
    // of the message for the user.
    if (!lists(files, LAUNCHER_FILE) || !matches(checker, files.at(LAUNCHER_FILE)))
        throw UserError(std::string(PACKAGE_DAMAGED) + LAUNCHER_FILE);
    return checker;
}

std::string local_stamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

std::string joined(const std::vector<std::string>& names, const std::string& separator)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : separator) + name;
    return text;
}

// Older backups of this root beyond the newest BACKUPS_KEPT (`current` always kept): the files their record
// names, the record, then the folders that became empty. Anything else found there stays.
void prune_backups(const fs::path& root, const fs::path& current)
{
    static const std::regex BACKUP_NAME("^[0-9]{8}-[0-9]{6}-[0-9a-f]{8}$");
    std::vector<std::pair<std::int64_t, fs::path>> ours;  // by the time their record was written
    std::error_code error;
    // With an error code given, a backup folder that does not exist yet yields an empty walk
    // instead of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(backup_parent(), error)) {
        const fs::path folder = entry.path();
        if (!std::regex_match(folder.filename().string(), BACKUP_NAME) || linked(folder) || !fs::is_directory(folder))
            continue;
        try {
            const auto record = status_of(folder / BACKUP_RECORD);
            // Backups of all install roots share one parent folder, so the recorded root decides
            // which ones belong here. The current backup is left out and counted separately below.
            if (folder != current && record &&
                read_json_object(folder / BACKUP_RECORD).value("root", std::string()) == root.string())
                ours.emplace_back(std::int64_t(record->st_mtim.tv_sec) * 1'000'000'000 + record->st_mtim.tv_nsec,
                                  folder);
        } catch (const UserError&) {
            // no record or not ours: never touched
        }
    }
    // Oldest first; equal times fall back to the order of the paths.
    std::sort(ours.begin(), ours.end());
    // The current backup takes one of the kept places. With a limit of 3, a current backup and 4
    // older ones, `others` is 2 and the two oldest go.
    const std::size_t others = std::size_t(current.empty() ? BACKUPS_KEPT : BACKUPS_KEPT - 1);
    // Written as a sum because `ours.size() - others` would wrap around when there are fewer
    // backups than may be kept.
    for (std::size_t i = 0; i + others < ours.size(); ++i) {
        const fs::path& folder = ours[i].second;
        try {
            const Json record = read_json_object(folder / BACKUP_RECORD);
            std::vector<fs::path> folders;
            for (const Json& name : record.value("files", Json::array())) {
                // The names come from a file on disk, so they pass the same checks as manifest
                // names. A bad one throws and ends the work on this backup, with its record still
                // in place.
                const fs::path file = safe_file(folder, name.get<std::string>());
                if (const auto info = status_of(file); info && S_ISREG(info->st_mode))
                    ::unlink(file.c_str());
                // Collects every folder between the file and the backup folder. Repeats do no
                // harm, because the second `rmdir` just fails.
                for (fs::path up = file.parent_path(); up != folder && platform::within(up, folder); up = up.parent_path())
                    folders.push_back(up);
            }
            ::unlink((folder / BACKUP_RECORD).c_str());
            // Deepest first, since a folder can go only after its subfolders have gone.
            std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
                return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
            });
            for (const fs::path& sub : folders)
                ::rmdir(sub.c_str());  // only when empty
            ::rmdir(folder.c_str());
        } catch (const UserError&) {
            // left for the next install
        }
    }
}

// One running install: its target, operations and the files it created.
class Transaction {
public:
    // The operations are kept by reference and must outlive the transaction.
    Transaction(fs::path source, fs::path target, const InstallOperations& operations)
        : m_source(std::move(source)), m_target(std::move(target)), m_operations(operations)
    {
    }

    // The verified copy of one package file to its place in the target.
    void put(const std::string& name)
    {
        // The file is built under a temporary name and renamed into place, so the target name
        // never shows a half-written file. Existing files must already be in the backup, since
        // nothing is saved here.
        const fs::path from = safe_file(m_source, name);
        const fs::path dst = safe_file(m_target, name);
        // Asked before the write, as afterwards a new file and a replaced one look the same.
        const bool existed = status_of(dst).has_value();
        std::vector<fs::path> missing;
        // Walks upwards until a folder exists. For "app/x/y.so" with only "app" present, just
        // "app/x" is noted.
        for (fs::path up = dst.parent_path(); platform::within(up, m_target) && up != m_target && !status_of(up);
             up = up.parent_path())
            missing.push_back(up);
        // Reversed to put parents first, and noted before the folders are made, so that a failure
        // half-way through making them is cleaned up too.
        created_folders.insert(created_folders.end(), missing.rbegin(), missing.rend());
        make_folders(dst.parent_path());
        // In the same folder as the destination, because a rename works only within one file
        // system.
        const fs::path temporary = dst.parent_path() / (".korvex-copy-" + model::token());
        // O_EXCL makes sure the name is new, and O_NOFOLLOW refuses a link in its place. The copy
        // then reopens this empty file.
        const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            throw_os_error("创建临时文件", temporary, errno);
        ::close(fd);
        try {
            m_operations.copy(from, temporary);
            // Both files are read back, so a copy that came out different is caught before it
            // replaces anything.
            if (digest(from) != digest(temporary))
                throw UserError(WRITE_MISMATCH + name);
            m_operations.replace(temporary, dst);
        } catch (...) {
            ::unlink(temporary.c_str());
            throw;
        }
        // Listed only once the rename has succeeded. Replaced files stay out: the rollback deletes
        // what is listed here, while those come back from the backup.
        if (!existed)
            created.push_back(name);
    }

    std::vector<std::string> created;
    std::vector<fs::path> created_folders;  // parents first

private:
    fs::path m_source;
    fs::path m_target;
    const InstallOperations& m_operations;
};

// What the uninstall needs of the record being replaced: the shortcuts and the folders made for them.
Json previous_record(const fs::path& target)
{
    try {
        const Json previous = read_json_object(target / STATE);
        const auto product = previous.find("product");
        // Records under the older product name count too, so shortcuts made by such an
        // installation are carried on into the new record.
        if (product != previous.end() && (*product == PRODUCT || *product == LEGACY_PRODUCT))
            return previous;
    } catch (const UserError&) {
        // unreadable or no object: no previous record
    }
    return Json::object();
}

}  // namespace

fs::path validate_target(const fs::path& source, const std::string& target)
{
    const fs::path path(expanded(target));
    if (!path.is_absolute())
        throw UserError(TARGET_NOT_ABSOLUTE);
    // Must look at the path as typed, since resolving it in the next step removes the links this
    // test is meant to find.
    if (linked_on_the_way(path))
        throw UserError(TARGET_LINKED);
    const fs::path root = resolved(path);
    const fs::path package = resolved(source);
    const std::vector<fs::path> forbidden = forbidden_folders();
    if (model::code_point_length(root.string()) >= PATH_LIMIT)
        throw UserError(TARGET_TOO_LONG);
    const auto system = platform::system_folders();
    // The forbidden folders are compared for equality only, so a folder inside them is accepted.
    // System folders are refused with their contents, under both their plain and their resolved
    // names, as "/bin" may be a link to "/usr/bin".
    if (std::find(forbidden.begin(), forbidden.end(), root) != forbidden.end() ||
        std::any_of(system.begin(), system.end(), [&](const fs::path& folder) {
            return platform::within(root, folder) || platform::within(root, resolved(folder));
        }))
        throw UserError(TARGET_FORBIDDEN);
    // Both directions matter: a target inside the package would change the source being copied,
    // and a package inside the target would lie among the files being replaced.
    if (platform::within(root, package) || platform::within(package, root))
        throw UserError(TARGET_NESTED);
    if (std::error_code error; fs::exists(root, error) && !fs::is_directory(root, error))
        throw UserError(TARGET_IS_FILE);
    return root;
}

std::vector<std::string> conflict_files(const fs::path& source, const fs::path& target, const Json& doc)
{
    const Json manifest = doc.is_null() || doc.empty() ? load_manifest(source) : doc;
    const Json& files = manifest.at("files");
    std::vector<std::string> names;
    for (const auto& [name, entry] : files.items())
        names.push_back(name);
    // A checked manifest never lists these two, so whenever they exist they count as conflicts and
    // are backed up with the rest.
    names.push_back(MANIFEST);
    names.push_back(STATE);
    std::vector<std::string> conflicts;
    for (const std::string& name : names) {
        const fs::path place = safe_file(target, name);
        const auto info = status_of(place);
        if (!info)
            continue;
        if (!S_ISREG(info->st_mode))
            throw UserError(PLACE_IS_FOLDER + name);
        // A file that already matches its entry will not be written, so it needs no backup. Both
        // an older release's file and one edited by the user end up in the list.
        if (!lists(files, name) || !matches(place, files.at(name)))
            conflicts.push_back(name);
    }
    return conflicts;
}

std::vector<std::pair<std::string, Json>> retired_native_files(const fs::path& target, const Json& doc)
{
    if (!native_layout(doc))
        return {};
    const Json& files = doc.at("files");
    Json old_files = Json::object();
    // The old list is used only after the full check of the installation, because files named in
    // it are going to be deleted. Without a manifest in the target nothing is retired.
    if (status_of(target / MANIFEST))
        old_files = load_installation(target, true).doc.at("files");
    std::vector<std::pair<std::string, Json>> retired;
    for (const auto& [name, entry] : old_files.items())
        if (!lists(files, name))
            retired.emplace_back(name, entry);
    for (const auto& [name, entry] : retired) {
        const fs::path place = safe_file(target, name);
        // A retired file that no longer matches its old entry holds someone's changes, so the
        // install stops instead of deleting it. One that is already gone is fine.
        if (status_of(place) && !matches(place, entry))
            throw UserError(RETIRED_CHANGED + name);
    }
    // These folders hold the program's own code, so code found there that neither manifest lists
    // stops the install. An unlisted "app/notes.txt" without an execute bit is left alone, an
    // "app/extra.py" is refused.
    for (const char* program_folder : {"app", "runtime"}) {
        const fs::path folder = target / program_folder;
        if (linked(folder))
            throw UserError(PROGRAM_FOLDER_LINKED);
        if (!status_of(folder))
            continue;
        std::error_code error;
        fs::recursive_directory_iterator walk(folder, error);
        if (error)
            throw_os_error("读取程序目录", folder, error.value());
        for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
            if (error)
                throw_os_error("读取程序目录", folder, error.value());
            const std::string name = walk->path().lexically_relative(target).generic_string();
            // Called for its refusals only: a link anywhere below the folder ends the install
            // here.
            safe_file(target, name);
            const auto info = status_of(walk->path());
            if (info && S_ISREG(info->st_mode) && !lists(old_files, name) && !lists(files, name) &&
                executable_type(walk->path(), *info))
                throw UserError(UNREGISTERED_PROGRAM + name);
        }
        // A failed `increment` turns the iterator into the end iterator, so the loop stops and the
        // error has to be looked at here.
        if (error)
            throw_os_error("读取程序目录", folder, error.value());
    }
    return retired;
}

fs::path backup_parent()
{
    return platform::local_app_data() / entry::USER_DATA_DIRECTORY / "InstallBackups";
}

InstallOperations default_operations()
{
    return {copy_with_times, [](const fs::path& from, const fs::path& to) { platform::commit_file(from, to); }};
}

// Throws with the target's program files untouched until the `Transaction` starts; from there on a
// failure goes through the rollback below.
fs::path install_files(const fs::path& source_folder, const std::string& target_text, const Progress& progress,
                       const InstallOperations& operations)
{
    const fs::path source = resolved(source_folder);
    const fs::path target = validate_target(source, target_text);
    const Json doc = load_manifest(source);
    const Json& files = doc.at("files");
    const int n = int(files.size());
    const std::string of_n = " / " + std::to_string(n);

    int i = 0;
    for (const auto& [name, entry] : files.items()) {
        // The whole package is verified before the target is touched, so a damaged download cannot
        // lead to a half-done install.
        if (!matches(safe_file(source, name), entry))
            throw UserError(PACKAGE_DAMAGED + name);
        // Progress runs over three times the file count: checking fills the first third,
        // installing the second, and the final call jumps to the end. With 100 files this loop
        // reports 0, 30, 60 and 90 of 300.
        if (i % 30 == 0)
            progress(i, 3 * n, "核对安装文件：" + std::to_string(i + 1) + of_n);
        ++i;
    }
    assert_not_running(target, verified_checker(source, files));
    make_folders(target);
    // Held until the function returns, so it also covers the rollback and the pruning.
    const InstallLock lock = use_lock(target, true);
    // Asked again because a copy may have started between the first check and the lock. The
    // launcher is verified again as well, just before it is run.
    assert_not_running(target, verified_checker(source, files));

    const auto retired = retired_native_files(target, doc);
    std::vector<std::string> backups = conflict_files(source, target, doc);
    // Retired names are by definition not in the new manifest, so none of them is already in the
    // list.
    for (const auto& [name, entry] : retired)
        if (const auto info = status_of(safe_file(target, name)); info && S_ISREG(info->st_mode))
            backups.push_back(name);

    fs::path backup;
    if (!backups.empty()) {
        make_folders(backup_parent());
        backup = backup_parent() / (local_stamp() + "-" + model::token().substr(0, 8));
        // A plain `mkdir` fails when the name is taken, so two backups can never be mixed in one
        // folder.
        if (::mkdir(backup.c_str(), 0700) != 0)
            throw_os_error("创建备份文件夹", backup, errno);
        for (const std::string& name : backups) {
            const fs::path original = safe_file(target, name);
            const fs::path copy = safe_file(backup, name);
            make_folders(copy.parent_path());
            operations.copy(original, copy);
            // A backup that differs from its original would be useless for the rollback, so the
            // install ends here, before any program file has changed.
            if (digest(copy) != digest(original))
                throw UserError(BACKUP_MISMATCH);
        }
        Json retired_names = Json::array();
        for (const auto& [name, entry] : retired)
            retired_names.push_back(name);
        // Written after all the copies. A folder without this record is not recognised by
        // `prune_backups` and is left alone.
        atomic_json(backup / BACKUP_RECORD,
                    {{"root", target.string()}, {"files", backups}, {"retired_files", retired_names}});
    }

    Transaction transaction(source, target, operations);
    try {
        i = 0;
        for (const auto& [name, entry] : files.items()) {
            // Files that are already right are skipped, so repeating an install writes only what
            // is missing or different.
            if (!matches(safe_file(target, name), entry))
                transaction.put(name);
            if (i % 25 == 0 || i + 1 == n)
                progress(n + i + 1, 3 * n, "安装程序文件：" + std::to_string(i + 1) + of_n);
            ++i;
        }
        for (const auto& [name, entry] : retired) {
            const fs::path place = safe_file(target, name);
            if (!status_of(place))
                continue;
            // Checked again right before the deletion, since time has passed since
            // `retired_native_files` looked at it.
            if (!matches(place, entry))
                throw UserError(RETIRED_CHANGED_DURING + name);
            if (::unlink(place.c_str()) != 0)
                throw_os_error("删除旧程序文件", place, errno);
        }
        // The manifest follows the files it describes. Until the new record is written its digest
        // does not fit the old record, so `load_installation` refuses a state left by an
        // interruption in between.
        transaction.put(MANIFEST);
        const Json previous = previous_record(target);
        // Each install gets a fresh token. The digest is taken from the manifest in the target,
        // the very bytes later checks will read.
        Json state = {{"product", PRODUCT},
                      {"version", VERSION},
                      {"root", target.string()},
                      {"token", model::token()},
                      {"manifest_sha256", digest(target / MANIFEST)},
                      {"shortcuts", previous.value("shortcuts", Json::array())},
                      {"last_backup", backup.empty() ? std::string() : backup.string()}};
        if (const auto folders = previous.find("shortcut_folders"); folders != previous.end())
            state["shortcut_folders"] = *folders;
        // Being the last step, it needs no entry in `created`: when it fails, `atomic_json` leaves
        // the target as it was, and an earlier record comes back from the backup.
        atomic_json(target / STATE, state);
    } catch (const std::exception& error) {
        // Every file is tried: one that cannot be put back must not keep the others from it.
        std::vector<std::string> failures;
        for (auto name = transaction.created.rbegin(); name != transaction.created.rend(); ++name) {
            try {
                const fs::path place = safe_file(target, *name);
                // A file that is already gone is what the rollback wants, so ENOENT is no failure.
                if (::unlink(place.c_str()) != 0 && errno != ENOENT)
                    failures.push_back(*name);
            } catch (const std::exception&) {
                failures.push_back(*name);
            }
        }
        if (!backup.empty())
            for (const std::string& name : backups) {
                try {
                    const fs::path place = safe_file(target, name);
                    // The folder may have vanished in the meantime, and the temporary file needs
                    // it.
                    make_folders(place.parent_path());
                    // Beside the place, then renamed: a restore that fails half-way leaves the file as it was.
                    const fs::path temporary = place.parent_path() / (".korvex-copy-" + model::token());
                    try {
                        // Uses the built-in copy and commit, not the `operations` passed in, so a
                        // step that has just failed there is not relied on again.
                        copy_with_times(safe_file(backup, name), temporary);
                        platform::commit_file(temporary, place);
                    } catch (...) {
                        ::unlink(temporary.c_str());
                        throw;
                    }
                } catch (const std::exception&) {
                    failures.push_back(name);
                }
            }
        // Children before parents, the reverse of the order in which they were noted.
        for (auto folder = transaction.created_folders.rbegin(); folder != transaction.created_folders.rend(); ++folder)
            ::rmdir(folder->c_str());  // only when empty: what the user put there meanwhile stays
        if (!failures.empty()) {
            // When something could not be put back, the message names the backup folder and the
            // files, so the user can restore them by hand.
            const std::string where = backup.empty() ? std::string("安装未完成，部分文件未能自动恢复：")
                                                     : PARTLY_RESTORED + backup.string() + "：";
            throw_with_cause(UserError(where + joined(failures, ", ")), error.what());
        }
        const auto* os = dynamic_cast<const OsError*>(&error);
        // A full disk or an exhausted quota gets its own sentence; other errors show their own
        // text. The original error stays attached as the cause either way.
        const bool full = os != nullptr && (os->error_number() == ENOSPC || os->error_number() == EDQUOT);
        throw_with_cause(UserError(ROLLED_BACK + std::string(full ? DISK_FULL : error.what())), error.what());
    }
    try {
        // `backup` is empty when nothing had to be saved; then the full number of older backups is
        // kept.
        prune_backups(target, backup);
    } catch (const std::exception&) {
        // the install has committed; old backups wait for the next one
    }
    progress(3 * n, 3 * n, INSTALL_DONE);
    return target;
}

}  // namespace korvex::setup
