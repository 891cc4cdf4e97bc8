/*
 * Temporary work folders are created here, deleted with their last owner, and swept up when a
 * program ended without doing so. The folder lock is the sign of life both sides rely on: create
 * keeps it for as long as the object lives, and remove_abandoned deletes only a folder whose lock
 * it can take. left_folders picks the candidates by name, type and owner before any lock is tried.
 * A folder exists for a moment before it is locked, which is why create works in a loop.
 */
#include "app/model/work_folder.h"

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/worker_task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace korvex::model {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PREFIX = "quorvane_";
constexpr std::size_t SUFFIX_LENGTH = 6;  // mkdtemp's XXXXXX
constexpr int CREATE_TRIES = 8;

// ASCII only and independent of the locale, unlike std::isalnum.
bool is_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

WorkFolder::WorkFolder(fs::path path, std::optional<platform::FileLock> lock)
    : m_path(std::move(path)), m_lock(std::move(lock))
{
}

std::shared_ptr<const WorkFolder> WorkFolder::create(const fs::path& parent)
{
    // Another program's start-up sweep may find the new folder before it is locked and remove it; the lock
    // check notices that, and a fresh folder is made.
    for (int attempt = 0; attempt < CREATE_TRIES; ++attempt) {
        fs::path path = platform::make_temp_folder(std::string(PREFIX), parent);
        std::optional<platform::FileLock> lock;
        try {
            lock = platform::FileLock::try_acquire_folder(path);
        } catch (const OsError& error) {
            // On any other failure the new folder is still empty, so a plain remove is enough. Its
            // error is ignored so that the original one reaches the caller.
            if (!platform::locks_unsupported(error.error_number())) {
                std::error_code ignored;
                fs::remove(path, ignored);
                throw;
            }
            return std::shared_ptr<const WorkFolder>(new WorkFolder(std::move(path), std::nullopt));
        }
        if (lock)
            return std::shared_ptr<const WorkFolder>(new WorkFolder(std::move(path), std::move(lock)));
    }
    // Reached when every try lost its folder before the lock was taken; EAGAIN marks the failure
    // as a passing one.
    throw OsError("创建临时文件夹", parent, EAGAIN);
}

WorkFolder::~WorkFolder()
{
    // A destructor must not throw, so a failed removal is ignored. The lock is a member and is
    // released only after this body has run.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);  // still locked: no sweep of another program touches it meanwhile
}

std::string work_folder_lock_warning(const fs::path& parent)
{
    // The probe folder is a temporary object, deleted again at the end of this condition.
    if (WorkFolder::create(parent)->locked())
        return {};
    return "临时文件夹“" + parent.string() +
           "”所在的文件系统不支持文件夹锁（如部分 NFS 或 FUSE 挂载），项目工作文件夹将不加锁使用，"
           "启动清理也不会删除其中遗留的工作文件夹。";
}

bool is_work_folder_name(const std::string& name)
{
    // The prefix has 9 characters, so a name must have 15: "quorvane_Ab3xY9" passes, while
    // "quorvane_old" and "quorvane_ab-c12" do not.
    if (name.size() != PREFIX.size() + SUFFIX_LENGTH || name.compare(0, PREFIX.size(), PREFIX) != 0)
        return false;
    for (std::size_t i = PREFIX.size(); i < name.size(); ++i)
        if (!is_alnum(name[i]))
            return false;
    return true;
}

std::vector<fs::path> left_folders(const fs::path& parent)
{
    std::vector<fs::path> folders;
    std::error_code error;
    // With error codes, a missing or unreadable parent gives an empty list, and a failure midway
    // ends the walk with what was found so far.
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        if (!is_work_folder_name(name) && !platform::is_task_folder_name(name))
            continue;
        struct stat info {};
        // lstat does not follow links, so a link with a matching name is skipped and its target is
        // never listed. The owner test leaves out other users' folders in a shared temporary
        // directory.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        folders.push_back(path);
    }
    return folders;
}

std::size_t remove_abandoned(const std::vector<fs::path>& folders, const std::stop_token& stop)
{
    std::size_t removed = 0;
    for (const fs::path& path : folders) {
        // Tested between folders only, so a removal that has begun is finished.
        if (stop.stop_requested())
            break;
        try {
            // A running program holds its folder's lock; the lock of one that ended went with it, however it ended.
            const std::optional<platform::FileLock> lock = platform::FileLock::try_acquire_folder(path);
            if (!lock)
                continue;
            std::error_code failed;
            // The lock is held until the end of this pass, so it covers the whole removal. A
            // folder that could be deleted only in part is not counted.
            fs::remove_all(path, failed);
            if (!failed)
                ++removed;
        } catch (const UserError&) {
            continue;  // cannot be checked: left as it is
        }
    }
    return removed;
}

std::size_t remove_abandoned_work_folders(const fs::path& parent)
{
    return remove_abandoned(left_folders(parent));
}

}  // namespace korvex::model
