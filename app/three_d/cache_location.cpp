/*
 * Chooses, marks and checks the folder that holds the model cache. resolve() trusts a saved
 * location only while its marker matches; with nothing saved, it hands the install folder and then
 * the user's Cache folder to initialize() and saves the first one accepted. access() takes the
 * control lock before resolving, because resolving may itself create a folder and write the
 * setting.
 */
#include "app/three_d/cache_location.h"

#include "app/model/strict_json.h"
#include "app/model/view.h"
#include "app/three_d/model_cache.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <QSettings>

#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>

namespace korvex::three_d {

namespace {

namespace fs = std::filesystem;

const char* const MARKER_OWNER = "Korvex";

model::Json marker_record()
{
    return model::Json{{"owner", MARKER_OWNER}, {"kind", "model-cache"}, {"version", 1}};
}

// Compares owner and kind but not the version number. A linked marker is refused before it is
// read, and a UserError while reading or parsing counts as "not ours".
bool marker_is_ours(const fs::path& folder)
{
    const fs::path marker = folder / CACHE_MARKER;
    if (linked(marker))
        return false;
    try {
        const model::Json record = model::json_loads(platform::read_file(marker));
        return record.is_object() && record.value("owner", "") == MARKER_OWNER &&
               record.value("kind", "") == "model-cache";
    } catch (const UserError&) {
        return false;
    }
}

void check_writable(const fs::path& folder)
{
    // The process id in the name keeps two processes that test the same folder off each other's
    // probe file.
    const fs::path probe = folder / (".write-test-" + std::to_string(::getpid()));
    platform::write_file_atomic(probe, "0");
    std::error_code ignored;
    fs::remove(probe, ignored);
}

QSettings cache_settings()
{
    return QSettings("Korvex", "Cache");
}

}  // namespace

bool linked(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a parent in the path is a plain file, so nothing can exist below it:
        // the same answer as for a missing path.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw OsError("检查缓存路径", path, errno);
    }
    return S_ISLNK(info.st_mode);
}

std::uintmax_t usage(const fs::path& root)
{
    std::uintmax_t total = 0;
    std::error_code error;
    if (linked(root) || !fs::is_directory(root, error))
        return 0;
    fs::directory_iterator children(root, error);
    if (error)
        return 0;
    for (const fs::directory_entry& child : children) {
        // Links are skipped before the type is looked at, so the recursion enters real directories
        // only and cannot circle through a link.
        const fs::path path = child.path();
        if (linked(path))
            continue;
        const fs::file_status status = fs::symlink_status(path);
        if (fs::is_directory(status))
            total += usage(path);
        else if (fs::is_regular_file(status))
            total += fs::file_size(path);
    }
    return total;
}

fs::path initialize(const fs::path& path)
{
    if (path.empty() || !path.is_absolute())
        throw UserError("缓存位置必须是完整的文件夹路径。");
    const fs::path folder = path.lexically_normal();
    // Tests the folder and each parent up to the root: "/a/b/../c" is first reduced to "/a/c",
    // then "/a/c", "/a" and "/" are checked.
    for (fs::path part = folder; !part.empty(); part = part.parent_path()) {
        if (linked(part))
            throw UserError("缓存位置不可为链接或目录联接。");
        // The root is its own parent, so an absolute path never becomes empty and the walk must
        // stop here.
        if (part == part.parent_path())
            break;
    }
    std::error_code error;
    if (fs::exists(folder, error)) {
        if (!fs::is_directory(folder))
            throw UserError("缓存位置必须是目录。");
        // The marker is looked for before the emptiness test, since an adopted folder holds at
        // least the marker and would fail that test.
        if (fs::exists(folder / CACHE_MARKER)) {
            if (!marker_is_ours(folder))
                throw OsError("使用缓存位置", folder, EACCES);
            check_writable(folder);
            return folder;
        }
        if (!fs::is_empty(folder))
            throw UserError("缓存位置不是空目录，请选择空目录或澜绘通的缓存目录。");
    }
    fs::create_directories(folder, error);
    if (error)
        throw OsError("创建缓存目录", folder, error.value());
    // The marker is written last, so a folder that fails the write test is not marked as a cache.
    check_writable(folder);
    platform::write_file_atomic(folder / CACHE_MARKER, model::json_dumps(marker_record()));
    return folder;
}

CacheManager::CacheManager()
    : CacheManager(model::ROOT() / "Cache", platform::local_app_data() / "Korvex")
{
}

CacheManager::CacheManager(fs::path install_folder, fs::path user_folder)
    : m_install_folder(std::move(install_folder)), m_user_folder(std::move(user_folder))
{
}

std::unique_ptr<CacheLock> CacheManager::guard() const
{
    return std::make_unique<CacheLock>(m_user_folder / "cache-control-v1");
}

fs::path CacheManager::resolve() const
{
    QSettings settings = cache_settings();
    const QString saved = settings.value("location").toString();
    if (!saved.isEmpty()) {
        const fs::path folder = fs::path(saved.toStdString());
        // An unusable saved location ends in an error; the candidates below are not tried in its
        // place.
        if (!fs::is_directory(folder) || linked(folder) || !marker_is_ours(folder))
            throw OsError("使用缓存位置", folder, ENOENT);
        return folder;
    }
    std::string reasons;
    for (const fs::path& candidate : {m_install_folder, m_user_folder / "Cache"}) {
        try {
            const fs::path folder = initialize(candidate);
            settings.setValue("location", QString::fromStdString(folder.string()));
            return folder;
        } catch (const UserError& error) {
            reasons += (reasons.empty() ? "" : "；") + std::string(error.what());
        }
    }
    throw OsError("使用安装目录或独立用户缓存位置：" + reasons, m_user_folder, EACCES);
}

CacheManager::Access CacheManager::access() const
{
    Access result;
    // If a later step throws, the destruction of result releases the lock again. A missing managed
    // folder passes the link test and is not created here.
    result.control = guard();
    result.folder = resolve() / MANAGED_CACHE_FOLDER;
    if (linked(result.folder))
        throw OsError("使用缓存位置", result.folder, ELOOP);
    return result;
}

CacheManager manager()
{
    return CacheManager();
}

}  // namespace korvex::three_d
