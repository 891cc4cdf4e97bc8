/*
 * Claims, measures, cleans, moves and removes a folder of regenerable cache entries whose place is
 * saved in a settings store under "location". A root first passes safe_path; then owned proves its
 * marker file, or initialize writes one. plan, clear and migrate take the control lock under the
 * user root, resolve the root and then lock its model folder, in that order. plan records file
 * stamps, and clear deletes just the entries that still match them. migrate and start_empty save
 * the new location last, once the target is ready. Failures travel as UserError or as OsError, the
 * subclass with an errno.
 */
#include "app/setup/cache_management.h"

#include "app/entry/identity/storage_names.h"
#include "app/model/ids.h"
#include "app/model/strict_json.h"
#include "app/model/text.h"
#include "app/model/view.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/qpath_text.h"

#include <QSettings>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace korvex::setup {

namespace fs = std::filesystem;

namespace {

// Bytes requested per read in copy_verified. With full reads, a file of 2.5 MiB takes three reads
// that bring data and a fourth that returns 0 and ends the loop.
constexpr std::size_t BLOCK = 1048576;

const char* const ROOT_REFUSED = "请选择独立的应用缓存子目录，不能使用磁盘根目录。";
const char* const LINK_REFUSED = "缓存路径不能包含链接或目录联接。";
const char* const SYSTEM_REFUSED = "不能使用系统目录作为缓存。";
const char* const PROFILE_REFUSED = "请选择独立缓存子目录。";
const char* const NAME_REFUSED = "此类系统或回收站文件夹不能作为缓存目录。";
// owned also throws this when a marker exists but is a link, is no regular file or is larger than
// MARKER_LIMIT.
const char* const MARKER_MISSING =
    "缓存位置不可用或缺少澜绘通缓存标识；原位置保持，请连接原磁盘并恢复目录后再更改位置。";
const char* const MARKER_UNREADABLE = "缓存标识不是有效的文本，无法确认此目录属于澜绘通缓存。";
const char* const NOT_OURS = "此目录不是澜绘通管理的缓存。";
const char* const PROBE_FAILED = "缓存目录读写验证失败。";
const char* const NOT_A_FOLDER = "缓存位置必须是目录。";
const char* const NOT_EMPTY = "所选目录非空且不是澜绘通缓存，请选择新的独立子目录。";
const char* const COPY_FAILED = "缓存复制校验失败，未切换位置。";
const char* const SAVE_FAILED = "无法保存缓存位置；未切换，原位置和文件保留。";
const char* const NO_CANDIDATE = "无法使用安装目录或独立用户缓存位置：";
const char* const SELECTION_CHANGED = "原缓存选择已变化，请重新打开缓存管理后确认。";
const char* const SOURCE_AVAILABLE = "原缓存已可用，请使用正常迁移以复制并校验缓存。";
const char* const RECOVERY_NESTED = "新缓存不能与原缓存相同或互相包含。";
const char* const LOCATION_CHANGED = "缓存位置已变化，请重新确认清理范围。";
const char* const FOLDER_CHANGED = "缓存目录已变化，停止清理。";
const char* const MOVE_NESTED = "新旧缓存目录不能互相包含。";
const char* const NAMESAKE_DIFFERS = "新位置有不同的同名缓存，未覆盖，未切换。";
// This reason and the next two are returned as text by remove_install_cache; they are not thrown.
const char* const CACHE_IN_USE = "正被其他窗口或程序使用";
const char* const CACHE_HOLDS_OTHERS = "其中有缓存以外的文件";
const char* const MARKER_KEPT = "缓存标识无法确认";

// Folders of the system itself; neither they nor anything inside them can hold the cache.
const char* const FORBIDDEN_NAMES[] = {"$recycle.bin", "system volume information", "system32", "syswow64",
                                       "windows", "windowsapps", "winsxs"};

}  // namespace

// Uses lstat, so a link in the last component is reported as the link itself and a dangling one
// still counts as present. Links earlier in the path are followed; linked_on_the_way covers those.
std::optional<struct stat> status_of(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return info;
    // ENOTDIR counts as absent too: for "/a/file/x", where "file" is a regular file, nothing can
    // exist at x. Other errors, such as a refused search permission, must not pass for absence, or
    // callers would treat an unreadable place as free.
    if (errno == ENOENT || errno == ENOTDIR)
        return std::nullopt;
    throw OsError("检查路径", path, errno);  // also the install rules' link test
}

namespace {

// A link to a folder answers false, because status_of does not follow it; is_regular treats links
// to files the same way.
bool is_folder(const fs::path& path)
{
    const auto info = status_of(path);
    return info && S_ISDIR(info->st_mode);
}

bool is_regular(const fs::path& path)
{
    const auto info = status_of(path);
    return info && S_ISREG(info->st_mode);
}

// Exactly 64 lowercase hex digits. A single uppercase "A" makes the name foreign, and the cache
// code then leaves that folder alone.
bool entry_name(const std::string& name)
{
    return name.size() == 64 &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A folder the mesh cache or a move writes into the model folder: an entry, ".pending-" or ".migration-" + 32 hex.
bool cache_folder_name(const std::string& name)
{
    // The length must match exactly: ".pending-" has 9 characters, so such a name has 41, and
    // ".migration-" has 11, so 43. A longer or shorter name is not taken for cache work.
    for (const std::string prefix : {".pending-", ".migration-"})
        if (name.starts_with(prefix) && name.size() == prefix.size() + 32 &&
            std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            return true;
    return entry_name(name);
}

// Why the cache stayed after `error`: a refused lock means someone uses it.
std::string kept_because(const UserError& error)
{
    // CacheLock throws EWOULDBLOCK when another holder has the lock. That case gets a short
    // reason, and other errors keep their own text.
    const auto* os = dynamic_cast<const OsError*>(&error);
    return os != nullptr && os->error_number() == EWOULDBLOCK ? CACHE_IN_USE : error.what();
}

// The children of a folder in listing order; an OsError when it cannot be listed.
std::vector<fs::path> children_of(const fs::path& folder)
{
    std::vector<fs::path> children;
    std::error_code error;
    // The error_code forms do not throw, and a failed step ends the loop. The check after the loop
    // is what stops a half-read listing from passing as complete, which initialize could mistake
    // for an empty folder.
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        children.push_back(it->path());
    if (error)
        throw OsError("读取缓存目录", folder, error.value());
    return children;
}

// "~" and "~/x" start at the home folder; empty and "." components vanish, ".." stays for the rules to see.
fs::path cleaned_components(const fs::path& path)
{
    fs::path cleaned;
    bool first = true;
    for (const fs::path& part : path) {
        // "~" counts just as the whole first component: "~/./a//b/" becomes a/b under the home
        // folder, while "/x/~" and "~name" keep their text.
        if (first && part == "~") {
            cleaned = platform::home_folder();
        } else if (!part.empty() && part != ".") {
            cleaned /= part;
        }
        first = false;
    }
    return cleaned;
}

}  // namespace

fs::path resolved(const fs::path& path)
{
    std::error_code error;
    // The existing front part is resolved through its links and the rest is normalised as text, so
    // a folder that is not created yet can be resolved too.
    fs::path result = fs::weakly_canonical(path, error);
    if (error)
        throw OsError("解析路径", path, error.value());
    // "/a/b/c/.." resolves to "/a/b/": without the separator it compares equal to "/a/b".
    if (!result.has_filename() && result != result.root_path())
        result = result.parent_path();
    return result;
}

namespace {

// Shared folders that may contain a cache but may not be one themselves; safe_path compares them
// for equality, not for containment.
std::vector<fs::path> profile_folders()
{
    std::vector<fs::path> folders = {platform::home_folder(), platform::local_app_data(), platform::cache_home(),
                                     "/opt"};
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative XDG_CONFIG_HOME is ignored, and ".config" under the home folder
    // takes its place.
    folders.push_back(config != nullptr && *config == '/' ? fs::path(config) : platform::home_folder() / ".config");
    return folders;
}

std::string random_bytes(std::size_t count)
{
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal. The loop goes on
    // from what is filled, so the string never keeps part of its initial zeros unnoticed.
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0 && errno != EINTR)
            throw OsError("生成随机数据", "/dev/urandom", errno);
        if (got > 0)
            filled += std::size_t(got);
    }
    return bytes;
}

// An absent file counts as deleted. The clean-up in migrate relies on this, since a stage folder
// may hold just some of FILES when the copy stopped.
void remove_file(const fs::path& path)
{
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw OsError("删除缓存文件", path, errno);
}

// rmdir refuses a folder that still holds something, so an unexpected file is kept and the call
// throws.
void remove_empty_folder(const fs::path& path)
{
    if (::rmdir(path.c_str()) != 0)
        throw OsError("删除缓存文件夹", path, errno);
}

// Follows links, unlike status_of, so clear rules out a link before it asks for the size.
std::uintmax_t size_of(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw OsError("读取缓存文件大小", path, errno);
    return std::uintmax_t(info.st_size);
}

bool marker_equals_owner(const model::Json& value)
{
    // Three keys exactly: a record with the right values and a fourth key is refused. The schema
    // may be 1 or 1.0, but not true or "1".
    if (!value.is_object() || value.size() != 3)
        return false;
    const auto application = value.find("application");
    const auto purpose = value.find("purpose");
    const auto schema = value.find("schema");
    return application != value.end() && purpose != value.end() && schema != value.end() &&
           *application == entry::CACHE_APPLICATION && *purpose == "regenerable-cache" && schema->is_number() &&
           !schema->is_boolean() && schema->get<double>() == 1.0;
}

// Has to satisfy marker_equals_owner; if the two drift apart, initialize writes markers that owned
// then refuses.
model::Json owner_record()
{
    return model::Json{{"application", entry::CACHE_APPLICATION}, {"purpose", "regenerable-cache"}, {"schema", 1}};
}

// The values are paths, kept as path texts so that a name that is not UTF-8 keeps its bytes.
class QtLocationStore : public LocationStore {
public:
    explicit QtLocationStore(std::shared_ptr<QSettings> settings) : m_settings(std::move(settings)) {}
    void sync() override { m_settings->sync(); }
    std::string value(const std::string& key) override
    {
        // An absent key falls back to a null string, and callers read an empty result as "nothing
        // saved".
        return platform::qtext_path(m_settings->value(QString::fromStdString(key), QString()).toString()).native();
    }
    void set_value(const std::string& key, const std::string& value) override
    {
        m_settings->setValue(QString::fromStdString(key), platform::qpath_text(value));
    }
    void remove(const std::string& key) override { m_settings->remove(QString::fromStdString(key)); }
    // QSettings may delay its writes, so the status says something about a stored value only after
    // sync; save_location keeps that order.
    bool failed() override { return m_settings->status() != QSettings::NoError; }

private:
    std::shared_ptr<QSettings> m_settings;
};

}  // namespace

std::shared_ptr<LocationStore> settings_store(std::shared_ptr<QSettings> settings)
{
    return std::make_shared<QtLocationStore>(std::move(settings));
}

bool linked(const fs::path& path)
{
    const auto info = status_of(path);
    return info && S_ISLNK(info->st_mode);
}

bool linked_on_the_way(const fs::path& path)
{
    // Every component as written, the way the system walks it: in "a/lnk/../b" the link is passed through
    // although the collapsed form never names it.
    fs::path part;
    // For "/a/b" this tests "/", "/a" and "/a/b". Components that do not exist yet count as no
    // link. A trailing slash would make lstat follow a final link, but that link was already
    // tested one step earlier.
    for (const fs::path& component : path) {
        part /= component;
        if (component != "." && linked(part))
            return true;
    }
    return false;
}

// Gate for paths the cache is to use: returns the resolved form or throws. The path need not
// exist. Callers go on with the returned path, because the later comparisons and the saved
// location depend on one spelling.
fs::path safe_path(const fs::path& path)
{
    const fs::path cleaned = cleaned_components(path);
    // ".." is refused instead of collapsed, and this happens before the disk is asked, so the link
    // test below walks a path that only descends.
    const bool climbs = std::any_of(cleaned.begin(), cleaned.end(), [](const fs::path& part) { return part == ".."; });
    if (!cleaned.is_absolute() || cleaned == cleaned.root_path() || climbs)
        throw UserError(ROOT_REFUSED);
    if (linked_on_the_way(cleaned))
        throw UserError(LINK_REFUSED);
    const fs::path result = resolved(cleaned);
    // System folders exclude themselves and everything inside them. Both sides are resolved, so a
    // system folder that is itself reached through a link is still recognised.
    for (const fs::path& system : platform::system_folders())
        if (platform::within(result, resolved(system)))
            throw UserError(SYSTEM_REFUSED);
    // Only the folder itself is refused here: "/opt" fails, while "/opt/app/cache" passes this
    // test.
    for (const fs::path& profile : profile_folders())
        if (result == resolved(profile))
            throw UserError(PROFILE_REFUSED);
    for (const fs::path& part : result.relative_path()) {
        // Whole components are compared after case folding: "/mnt/d/Windows/x" is refused,
        // "/mnt/d/windows-cache" is not.
        const std::string folded = model::fold_case(part.string());
        for (const char* name : FORBIDDEN_NAMES)
            if (folded == name)
                throw UserError(NAME_REFUSED);
    }
    return result;
}

// Proves that the folder can be created in, written, read back and deleted from, using a file with
// a fresh name and 32 random bytes. It throws when a step before the removal fails.
void write_probe(const fs::path& root)
{
    const fs::path probe = root / (".korvex-probe-" + model::token());
    const std::string payload = random_bytes(32);
    // O_EXCL makes an existing file of that name an error, so the probe overwrites nothing.
    platform::Descriptor file(platform::open_no_follow(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // Declared after the open, so a failed creation removes nothing; from here on the probe is
    // unlinked on every way out, including the throws below.
    struct Remover {
        const fs::path& path;
        ~Remover() { ::unlink(path.c_str()); }
    } remover{probe};
    platform::write_all(file.get(), payload, probe);
    // Forces the data out, so that a write error the system would report later shows up in the
    // probe.
    if (::fsync(file.get()) != 0)
        throw OsError("写入缓存目录", probe, errno);
    file.close_quietly();
    if (platform::read_file(probe) != payload)
        throw OsError(PROBE_FAILED, EIO);
}

namespace {

// The marker's text proven ours.
void check_marker(const std::string& text)
{
    // Written without a byte-order mark; one in front is no marker of ours, and no JSON either.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        throw UserError(MARKER_UNREADABLE);
    const model::Json record = model::json_loads(text);  // UserError when not JSON
    if (!marker_equals_owner(record))
        throw OsError(NOT_OURS, EACCES);
}

}  // namespace

fs::path owned(const fs::path& root)
{
    // The marker is looked up under the resolved root, and that form is what callers get back.
    const fs::path safe = safe_path(root);
    const fs::path marker = safe / MARKER;
    const auto info = status_of(marker);
    // The type and size are checked before reading, so a link, a pipe or a huge file under the
    // marker's name is never opened here as a marker.
    if (!info || S_ISLNK(info->st_mode) || !S_ISREG(info->st_mode) || std::uintmax_t(info->st_size) > MARKER_LIMIT)
        throw OsError(MARKER_MISSING, ENOENT);
    check_marker(platform::read_regular_file(marker));
    return safe;
}

// Four cases: a folder with a marker is verified and probed; an empty one is claimed; an absent
// one is created and claimed; one with content but no marker is refused, because its files belong
// to somebody else.
fs::path initialize(const fs::path& path)
{
    const fs::path root = safe_path(path);
    if (const auto info = status_of(root)) {
        if (!S_ISDIR(info->st_mode))
            throw UserError(NOT_A_FOLDER);
        if (status_of(root / MARKER)) {  // never rewritten
            owned(root);
            write_probe(root);
            return root;
        }
        if (!children_of(root).empty())
            throw UserError(NOT_EMPTY);
    }
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        throw OsError("创建缓存目录", root, error.value());
    // Probed before the marker is written, so a folder that fails the test is not left claimed.
    write_probe(root);
    const fs::path marker = root / MARKER;
    // O_EXCL decides between two processes that claim the folder at once: one creates the marker,
    // the other gets EEXIST and has to accept or refuse what it finds.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) {  // claimed by another process meanwhile: verify theirs
            owned(root);
            return root;
        }
        throw OsError("创建缓存标识", marker, errno);
    }
    platform::Descriptor file(fd);
    const std::string text = model::json_dumps(owner_record());
    platform::write_all(file.get(), text, marker);
    if (::fsync(file.get()) != 0)
        throw OsError("写入缓存标识", marker, errno);
    return root;
}

std::string digest(const fs::path& path)
{
    return model::fingerprint(path);
}

// The destination must not exist yet. The source is only read. On failure a partial destination
// stays behind, and the caller has to delete it, as migrate does.
void copy_verified(const fs::path& source, const fs::path& destination)
{
    platform::Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw_os_error("读取缓存文件", source, errno);
    platform::Descriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throw OsError("创建缓存副本", destination, errno);
    std::vector<char> block(BLOCK);
    for (;;) {
        const ssize_t got = ::read(in.get(), block.data(), block.size());
        if (got < 0) {
            // A signal before any data arrived is no error; the same read is simply repeated.
            if (errno == EINTR)
                continue;
            throw OsError("读取缓存文件", source, errno);
        }
        if (got == 0)
            break;
        platform::write_all(out.get(), std::string_view(block.data(), std::size_t(got)), destination);
    }
    if (::fsync(out.get()) != 0)
        throw OsError("写入缓存副本", destination, errno);
    out.close_quietly();
    in.close_quietly();
    // The sizes are compared first because that is cheap; the digests then read both files in full
    // and catch equal sizes with different content.
    if (size_of(source) != size_of(destination))
        throw OsError(COPY_FAILED, EIO);
    if (digest(source) != digest(destination))
        throw OsError(COPY_FAILED, EIO);
}

// Returns complete entries only. Stage folders, half-written entries and foreign folders are
// passed over without an error, so plan, clear and migrate never count, delete or copy them.
std::vector<fs::path> entries(const fs::path& root)
{
    const fs::path folder = root / MODEL_FOLDER;
    if (!status_of(folder))
        return {};
    // Called for its checks, not its result: it throws when the model folder is a link, before
    // anything is listed through it.
    safe_path(folder);
    std::vector<fs::path> result;
    for (const fs::path& child : children_of(folder)) {
        if (!entry_name(child.filename().string()) || linked(child) || !is_folder(child))
            continue;
        const std::vector<fs::path> items = children_of(child);
        std::set<std::string> names;
        for (const fs::path& item : items)
            names.insert(item.filename().string());
        // The names must be exactly FILES. An entry with one file too few or one extra note in it
        // is not an entry, so clear would not touch it.
        if (items.size() != FILES.size() || names != std::set<std::string>(FILES.begin(), FILES.end()))
            continue;
        const bool files = std::all_of(items.begin(), items.end(),
                                       [](const fs::path& item) { return !linked(item) && is_regular(item); });
        if (files)
            result.push_back(child);
    }
    return result;
}

// Maps each file name to its size and modification time in nanoseconds: 5 s and 7 ns become
// 5000000007. Comparing two maps therefore notices an added, removed, resized or rewritten file.
Stamps stamps(const fs::path& entry)
{
    Stamps result;
    for (const fs::path& item : children_of(entry)) {
        struct stat info {};
        if (::stat(item.c_str(), &info) != 0)
            throw OsError("读取缓存条目", item, errno);
        result[item.filename().string()] = {std::int64_t(info.st_size),
                                            std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
    }
    return result;
}

// Walks the tree with its own stack and adds up file lengths, not disk blocks. The marker, lock
// files and unfinished entries count as well, so the total can exceed what plan calls reclaimable.
std::uintmax_t usage(const fs::path& root)
{
    std::uintmax_t total = 0;
    std::vector<fs::path> folders = {root};
    while (!folders.empty()) {
        const fs::path folder = folders.back();
        folders.pop_back();
        std::vector<fs::path> children;
        try {
            children = children_of(folder);
        } catch (const OsError&) {  // unlistable, gone or no folder: skipped with all below it
            continue;
        }
        for (const fs::path& child : children) {
            const auto info = status_of(child);
            // Links are neither counted nor followed, which keeps the walk inside the tree and
            // free of loops. A file that vanished since the listing is skipped.
            if (!info || S_ISLNK(info->st_mode))
                continue;
            if (S_ISDIR(info->st_mode))
                folders.push_back(child);
            else if (S_ISREG(info->st_mode))
                total += std::uintmax_t(info->st_size);
        }
    }
    return total;
}

// Creates the folder and its "cache.lock" when absent, then takes the lock without waiting. It is
// held as long as this object lives, so callers keep it in a local variable for the whole
// operation.
CacheLock::CacheLock(const fs::path& root)
{
    if (linked_on_the_way(root))
        throw OsError("缓存目录不可为链接或目录联接", 0);
    std::error_code error;
    fs::create_directories(root, error);
    if (error)
        throw OsError("创建缓存目录", root, error.value());
    const fs::path lock_path = root / "cache.lock";
    if (linked(lock_path))
        throw OsError("缓存锁不可为链接", 0);
    platform::Descriptor file(platform::open_no_follow(lock_path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    struct stat info {};
    // A new lock file gets one byte; a file that already has content is left as it is.
    if (::fstat(file.get(), &info) == 0 && info.st_size == 0 && ::write(file.get(), "0", 1) != 1)
        throw OsError("写入缓存锁", lock_path, errno);
    // This descriptor only prepares the file; the lock itself is taken by path afterwards.
    file.close_quietly();
    m_lock = platform::FileLock::try_acquire(lock_path, platform::LockMode::Exclusive);
    // The errno matters: kept_because recognises a cache in use by EWOULDBLOCK.
    if (!m_lock)
        throw OsError("锁定缓存（正被其他程序或窗口使用）", lock_path, EWOULDBLOCK);
}

// Each empty argument selects its default: the application's settings, the parent of the model
// root, and a folder under the user's cache home.
CacheManager::CacheManager(std::shared_ptr<LocationStore> settings, fs::path install_root, fs::path user_root)
    : m_settings(settings ? std::move(settings) : settings_store(std::make_shared<QSettings>(entry::SETTINGS_ORGANIZATION, "Cache"))),
      m_install_root(install_root.empty() ? resolved(model::ROOT().parent_path()) : std::move(install_root)),
      m_user_root(user_root.empty() ? platform::cache_home() / entry::USER_DATA_DIRECTORY : std::move(user_root))
{
}

// The lock lies under the user root, not in the cache, so it stays in the same place when the
// cache moves. It guards the choice of location; entries have a lock of their own in the model
// folder.
CacheLock CacheManager::guard() const
{
    return CacheLock(safe_path(m_user_root / CONTROL_FOLDER));
}

void CacheManager::save_location(const fs::path& path) const
{
    // Remembered before the write, so a failed save can put the old value back; otherwise the
    // settings object would go on answering with the new location. The throw follows even when the
    // restore worked, and callers treat the move as not done.
    const std::string previous = m_settings->value("location");
    m_settings->set_value("location", path.string());
    m_settings->sync();
    if (!m_settings->failed())
        return;
    if (!previous.empty())
        m_settings->set_value("location", previous);
    else
        m_settings->remove("location");
    m_settings->sync();
    throw OsError(SAVE_FAILED, EIO);
}

// The caller must hold the control lock, since this may claim a folder and write the setting.
fs::path CacheManager::resolve_locked() const
{
    m_settings->sync();
    const std::string saved = m_settings->value("location");
    // A saved location that cannot be proven is an error, not a reason to pick another: with its
    // disk unplugged, a fallback would silently start a second cache and forget the first.
    if (!saved.empty())
        return owned(saved);
    std::string reasons;
    // The install folder is tried first, then the user folder. Failing to claim or to save moves
    // on to the next candidate, and the reasons are collected for the final error.
    for (const fs::path& candidate : {m_install_root / CANDIDATE_FOLDER, m_user_root / CANDIDATE_FOLDER}) {
        try {
            const fs::path root = initialize(candidate);
            save_location(root);
            return root;
        } catch (const UserError& error) {
            reasons += (reasons.empty() ? "" : "；") + std::string(error.what());
        }
    }
    throw OsError(NO_CANDIDATE + reasons, EACCES);
}

fs::path CacheManager::resolve() const
{
    const CacheLock control = guard();
    return resolve_locked();
}

// The control lock goes to the caller together with the model folder, so the location cannot be
// switched by another manager on the same user root while the result is held.
CacheManager::Access CacheManager::access() const
{
    CacheLock control = guard();
    fs::path folder = safe_path(resolve_locked() / MODEL_FOLDER);
    return Access{std::move(control), std::move(folder)};
}

// Returns the saved text when that location cannot be used, and an empty string when it works or
// nothing is saved. start_empty expects this same text as proof of what the user saw.
std::string CacheManager::unavailable_selection() const
{
    const CacheLock control = guard();
    m_settings->sync();
    const std::string saved = m_settings->value("location");
    // Has to return before resolve_locked, which would claim a new cache when nothing is saved.
    if (saved.empty())
        return {};
    try {
        resolve_locked();
    } catch (const UserError&) {
        return saved;
    }
    return {};
}

// Switches to a new cache without copying, for when the old one cannot be reached. The old folder
// is neither changed nor deleted.
MoveResult CacheManager::start_empty(const fs::path& destination, const std::string& expected) const
{
    const CacheLock control = guard();
    m_settings->sync();
    const std::string saved = m_settings->value("location");
    // The setting may have changed between the question to the user and this call; a different or
    // empty text stops it.
    if (expected.empty() || expected != saved)
        throw OsError(SELECTION_CHANGED, ESTALE);
    bool available = true;
    try {
        resolve_locked();
    } catch (const UserError&) {
        available = false;
    }
    // A reachable cache has to go through migrate, so that its entries are copied rather than left
    // behind.
    if (available)
        throw OsError(SOURCE_AVAILABLE, EEXIST);
    const fs::path source = safe_path(saved);
    const fs::path target = safe_path(destination);
    // Tested both ways, since either folder could contain the other; equal paths are meant to be
    // refused here too.
    if (platform::within(source, target) || platform::within(target, source))
        throw UserError(RECOVERY_NESTED);
    const fs::path root = initialize(target);
    save_location(root);
    return MoveResult{root.string(), 0, true};
}

CachePlan CacheManager::plan() const
{
    const CacheLock control = guard();
    const fs::path root = resolve_locked();
    // Keeps other lock holders from changing entries while they are measured. Taking it creates
    // the model folder if there is none.
    const CacheLock models(safe_path(root / MODEL_FOLDER));
    CachePlan result;
    result.root = root.string();
    for (const fs::path& entry : entries(root)) {
        Stamps entry_stamps = stamps(entry);
        // Adds the recorded sizes: entries of 300 and 200 bytes give 500. The same stamps are
        // stored, so the figure shown and the later check in clear rest on one reading.
        for (const auto& [name, stamp] : entry_stamps)
            result.reclaimable += std::uintmax_t(stamp.first);
        result.entries[entry.filename().string()] = std::move(entry_stamps);
    }
    result.used = usage(root);
    return result;
}

// Deletes what the plan listed and nothing newer. A failure in the deletion loop is returned in
// the result; failures before it, such as a refused lock, are thrown.
ClearResult CacheManager::clear(const CachePlan& plan) const
{
    ClearResult result;
    const CacheLock control = guard();
    const fs::path root = resolve_locked();
    // The plan belongs to one root; after a move, its entry names could match copies in the new
    // place.
    if (root.string() != plan.root)
        throw OsError(LOCATION_CHANGED, ESTALE);
    const CacheLock models(safe_path(root / MODEL_FOLDER));
    for (const fs::path& entry : entries(root)) {
        const auto expected = plan.entries.find(entry.filename().string());
        // An entry made after the plan, or changed since, is counted as skipped and kept.
        if (expected == plan.entries.end() || expected->second.empty() || stamps(entry) != expected->second) {
            ++result.skipped;
            continue;
        }
        try {
            for (const char* name : FILES) {
                // Repeated before each file, not once per run, so a root that lost its marker or
                // an entry swapped for a link stops the deletion at that point.
                owned(root);
                safe_path(entry);
                const fs::path file = entry / name;
                if (linked(file))
                    throw OsError(FOLDER_CHANGED, ELOOP);
                // Read before the unlink, as there is nothing to measure afterwards; it is added
                // only once the file is gone.
                const std::uintmax_t size = size_of(file);
                if (::unlink(file.c_str()) != 0)
                    throw OsError("删除缓存文件", file, errno);
                result.removed += size;
            }
            remove_empty_folder(entry);
        } catch (const UserError& error) {
            // The first failure ends the run, but the count stays true: if files of 10 and 20
            // bytes went and the next deletion fails, removed is 30 with one error.
            result.errors.emplace_back(error.what());
            break;
        }
    }
    return result;
}

// Copies the entries, then switches the setting. The source is not deleted, so a failure at any
// step leaves the old cache complete and selected.
MoveResult CacheManager::migrate(const fs::path& destination) const
{
    const CacheLock control = guard();
    const fs::path source = resolve_locked();
    fs::path target = safe_path(destination);
    if (source == target)
        return MoveResult{source.string(), 0, false};
    // Checked before the target is initialised, so a nested folder is never created or marked.
    if (platform::within(source, target) || platform::within(target, source))
        throw UserError(MOVE_NESTED);
    const CacheLock source_models(safe_path(source / MODEL_FOLDER));
    target = initialize(target);
    const CacheLock target_models(safe_path(target / MODEL_FOLDER));
    std::vector<fs::path> pending;
    std::vector<fs::path> installed;
    std::uintmax_t copied = 0;
    try {
        for (const fs::path& old : entries(source)) {
            const fs::path final_folder = target / MODEL_FOLDER / old.filename();
            // An entry already in the target is accepted only if it is complete and each file has
            // the same digest; it then adds nothing to the copied bytes. A differing one stops the
            // move instead of being overwritten.
            if (status_of(final_folder)) {
                const std::vector<fs::path> present = entries(target);
                if (std::find(present.begin(), present.end(), final_folder) == present.end())
                    throw OsError(NAMESAKE_DIFFERS, EEXIST);
                for (const char* name : FILES)
                    if (digest(final_folder / name) != digest(old / name))
                        throw OsError(NAMESAKE_DIFFERS, EEXIST);
                continue;
            }
            // Files are collected under a stage name that entries does not recognise, so a copy
            // cut short never looks like a finished entry.
            const fs::path stage = target / MODEL_FOLDER / (".migration-" + model::token());
            if (::mkdir(stage.c_str(), 0700) != 0)
                throw OsError("创建缓存迁移文件夹", stage, errno);
            // Listed only after mkdir succeeded, so the clean-up deletes folders this call made
            // and no others.
            pending.push_back(stage);
            for (const char* name : FILES) {
                copy_verified(old / name, stage / name);
                copied += size_of(old / name);
            }
            // Renaming puts the whole entry in place at once, and a folder that appeared there
            // meanwhile is not replaced.
            if (!platform::rename_no_replace(stage, final_folder))
                throw OsError(NAMESAKE_DIFFERS, EEXIST);
            // The stage name no longer exists after the rename, so the folder is now tracked under
            // its final name for the clean-up.
            pending.pop_back();
            installed.push_back(final_folder);
        }
        // Inside the try block: if the setting cannot be saved, the installed copies are removed
        // as well.
        save_location(target);
    } catch (...) {
        // Everything this call staged or installed goes again; a failing clean-up reports itself instead.
        for (const std::vector<fs::path>* folders : {&pending, &installed}) {
            for (const fs::path& folder : *folders) {
                for (const char* name : FILES)
                    remove_file(folder / name);
                remove_empty_folder(folder);
            }
        }
        throw;
    }
    return MoveResult{target.string(), copied, false};
}

namespace {

// `path` (absolute, no link on the way) opened as a folder one component at a time, none of them followed: what
// is deleted through the result stays inside that folder even when a name on the way is swapped for a link.
platform::Descriptor open_folder(const fs::path& path)
{
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        throw OsError("打开缓存目录", "/", errno);
    for (const fs::path& part : path.relative_path()) {
        // Each step starts from the folder already open, so renaming a parent later does not
        // redirect the walk. A link or a file at any component fails the open.
        const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // Kept at once, because closing the previous folder may overwrite errno.
        const int error = errno;
        ::close(folder);
        if (next < 0)
            throw OsError("打开缓存目录", path, error);
        folder = next;
    }
    return platform::Descriptor(folder);
}

// The folder `name` inside `at`, itself and no link; none when it is absent, a link or no folder.
std::optional<platform::Descriptor> open_child_folder(int at, const std::string& name)
{
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    return std::optional<platform::Descriptor>(std::in_place, fd);
}

// The names in the folder open as `at`, "." and ".." left out.
std::vector<std::string> names_in(int at, const fs::path& shown)
{
    // closedir also closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's stays open. Both share one read position, hence the rewind before reading.
    const int copy = ::dup(at);
    DIR* listing = copy < 0 ? nullptr : ::fdopendir(copy);
    if (listing == nullptr) {
        const int error = errno;
        if (copy >= 0)
            ::close(copy);
        throw OsError("读取缓存目录", shown, error);
    }
    ::rewinddir(listing);
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only an errno that was zero beforehand
    // tells them apart.
    errno = 0;
    while (const dirent* item = ::readdir(listing)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0)
        throw OsError("读取缓存目录", shown, error);
    return names;
}

// Deletes `name` in `at` when it is a regular file there (a link is never a cache file).
void remove_plain_file_at(int at, const std::string& name, const fs::path& shown)
{
    struct stat info {};
    // Anything absent or not a regular file is left without an error. What stays makes the later
    // removal of its folder fail, so that folder is kept too.
    if (::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return;
    if (::unlinkat(at, name.c_str(), 0) != 0 && errno != ENOENT)
        throw OsError("删除缓存文件", shown / name, errno);
}

// The marker in the folder open as `at` proven ours, read through that folder.
void check_marker_at(int at, const fs::path& shown)
{
    std::string text;
    try {
        text = platform::read_regular_file_at(at, MARKER, shown / MARKER, MARKER_LIMIT);
    } catch (const UserError&) {
        // Whatever prevented the read is told as an absent marker; a marker that was read but is
        // not ours gets its own error from check_marker.
        throw OsError(MARKER_MISSING, ENOENT);
    }
    check_marker(text);
}

}  // namespace

// Returns an empty string when the cache is gone or there was none to remove, otherwise the reason
// it stayed. Only the cache in the install folder is concerned, even if the saved location is
// elsewhere.
std::string CacheManager::remove_install_cache() const
{
    // Rebuilt on demand: whatever fails here is told as the reason the cache stayed, never raised.
    const fs::path folder = m_install_root / CANDIDATE_FOLDER;
    try {
        const auto info = status_of(folder);
        if (!info || !S_ISDIR(info->st_mode))
            return {};  // none made, or a link or a file that is not the cache's
    } catch (const UserError& error) {
        return error.what();
    }
    // Other installations of this user may use this cache through the saved location: their locks keep it.
    std::optional<CacheLock> control;
    try {
        // The lock is taken only if its folder exists, since guard would otherwise create that
        // folder during a removal.
        if (status_of(m_user_root / CONTROL_FOLDER))
            control.emplace(guard());
    } catch (const UserError& error) {
        return kept_because(error);
    }
    fs::path root;
    try {
        root = owned(folder);
    } catch (const UserError&) {
        // Without a marker it is the user's folder. A marker that is there but cannot be read or proven ours
        // keeps the folder all the same, and out of the list of the user's files.
        bool marked = true;
        try {
            // If even this look fails, marked keeps its true value and the folder is reported as
            // kept.
            marked = status_of(folder / MARKER).has_value();
        } catch (const UserError&) {
        }
        return marked ? MARKER_KEPT : std::string();
    }
    try {
        // Everything below goes through descriptors of folders opened without following links, so that a name
        // swapped for a link after a check deletes nothing outside the cache.
        const platform::Descriptor parent = open_folder(root.parent_path());
        // Opened through its parent, which stays open because the last step removes the folder by
        // name from there.
        const std::optional<platform::Descriptor> cache = open_child_folder(parent.get(), root.filename());
        if (!cache)
            throw OsError(FOLDER_CHANGED, ELOOP);
        // owned checked the marker by path; reading it again through the open folder ties the
        // proof to the very folder that is emptied below.
        check_marker_at(cache->get(), root);
        const fs::path models = root / MODEL_FOLDER;
        if (const std::optional<platform::Descriptor> models_folder = open_child_folder(cache->get(), MODEL_FOLDER)) {
            // A refused lock ends the removal before any file is deleted and is told as "in use".
            const CacheLock lock(safe_path(models));
            for (const std::string& name : names_in(models_folder->get(), models)) {
                // Names the cache does not write are left alone; they keep the model folder from
                // being removed and so show up in the check below.
                if (!cache_folder_name(name))
                    continue;
                const std::optional<platform::Descriptor> child = open_child_folder(models_folder->get(), name);
                if (!child)
                    continue;
                for (const char* file : FILES)
                    remove_plain_file_at(child->get(), file, models / name);
                ::unlinkat(models_folder->get(), name.c_str(), AT_REMOVEDIR);  // anything else in it stays
            }
            // Goes last and while the lock is still held; until then the file is what keeps others
            // out, and with it in place the folder could not be removed.
            remove_plain_file_at(models_folder->get(), "cache.lock", models);
        }
        ::unlinkat(cache->get(), MODEL_FOLDER, AT_REMOVEDIR);
        // Exactly the marker may be left. This also catches a model folder whose removal just
        // failed, since that result is not looked at.
        if (names_in(cache->get(), root) != std::vector<std::string>{MARKER})
            return CACHE_HOLDS_OTHERS;  // the marker stays with them: still a cache another run can adopt
        // The marker goes only when nothing else is left, so a removal that stopped earlier leaves
        // a folder that is still recognised as a cache.
        if (::unlinkat(cache->get(), MARKER, 0) != 0)
            throw OsError("删除缓存文件", root / MARKER, errno);
        if (::unlinkat(parent.get(), root.filename().c_str(), AT_REMOVEDIR) != 0)
            throw OsError("删除缓存文件夹", root, errno);
    } catch (const UserError& error) {
        return kept_because(error);
    }
    m_settings->sync();
    const std::string saved = m_settings->value("location");
    try {
        // Compared in resolved form, as the saved text may spell the same folder differently. A
        // setting that points to another cache is kept.
        if (!saved.empty() && resolved(saved) == root) {
            m_settings->remove("location");  // a reinstall then claims a new one instead of finding it gone
            m_settings->sync();
        }
    } catch (const UserError&) {
        // a saved text that cannot be resolved names another place
    }
    return {};
}

CacheManager manager()
{
    return CacheManager();
}

}  // namespace korvex::setup
