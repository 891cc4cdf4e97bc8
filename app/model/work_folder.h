// app/model/work_folder.h
// A project's work folder under the temporary folder: held by a lock on the folder for as long as the program uses
// it and removed with the last project that shares it. Folders that no running program holds (left by one that
// crashed, its work folders and its workers' task folders) are removed at the next start.
#pragma once

#include "platform/locks.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace korvex::model {

class WorkFolder {
public:
    // A new empty folder "quorvane_XXXXXX" (mode 0700) under `parent`, locked. OsError when it cannot be made.
    // Where the file system cannot lock folders at all (some NFS and FUSE mounts) it is made unlocked: no sweep
    // can take the lock of such a folder, so none removes it, and the program still starts.
    static std::shared_ptr<const WorkFolder> create(const std::filesystem::path& parent);

    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();  // removes the folder and everything in it, then lets the lock go

    const std::filesystem::path& path() const { return m_path; }
    bool locked() const { return m_lock.has_value(); }

private:
    WorkFolder(std::filesystem::path path, std::optional<platform::FileLock> lock);
    std::filesystem::path m_path;
    std::optional<platform::FileLock> m_lock;
};

// A line for the log when work folders under `parent` cannot be locked (they are used unlocked), else empty.
std::string work_folder_lock_warning(const std::filesystem::path& parent);

// "quorvane_aB3xZ9" -> true; "quorvane_", "quorvane_abc", "quorvane_ab-cd9", "korvex_abcdef" -> false.
bool is_work_folder_name(const std::string& name);

// The folders under `parent` a run of the program may have left: real folders (not links) of this user whose name
// is a work folder's or a worker's task folder's. Only names are read: quick enough for the GUI thread, before
// this run makes folders of its own.
std::vector<std::filesystem::path> left_folders(const std::filesystem::path& parent);

// Removes those of `folders` that no running program holds (their lock is free), until `stop` is asked; any
// folder it cannot check is left. Returns how many it removed. Removing gigabytes takes a while: the start-up
// runs it on a thread of its own.
std::size_t remove_abandoned(const std::vector<std::filesystem::path>& folders, const std::stop_token& stop = {});

// Both at once.
std::size_t remove_abandoned_work_folders(const std::filesystem::path& parent);

}  // namespace korvex::model
