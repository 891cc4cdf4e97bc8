// app/model/project.h
// The open project: views, settings, short description, design state, per-group sizes and background
// preferences, its private work folder and the undo and redo snapshots.
#pragma once

#include "app/model/settings.h"
#include "app/model/strict_json.h"
#include "app/model/view.h"
#include "app/model/work_folder.h"
#include "platform/job.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv {
class Mat;
}

namespace korvex::model {

// How many undo snapshots a project keeps.
inline constexpr std::size_t UNDO_LIMIT = 30;

// The undoable state, deep-copied. Settings, title and the work folder are not part of it.
struct UndoSnapshot {
    std::vector<View> views;
    Json design_state;
    Json brief;
    bool brief_name_auto = true;
    std::string brief_name_default;
    Json output_sizes;
    Json image_backgrounds;

    bool operator==(const UndoSnapshot&) const = default;
};

// Copies of a project (dialog drafts, preview workers) are deep and share the work folder, which is safe because
// files in it are never overwritten: every change writes a new file under a fresh name. The folder goes with the
// last copy: when the project is replaced, closed or destroyed, nothing of it stays in the temporary folder.
struct Project {
    // A new, empty project with its own work folder (quorvane_XXXXXX under the temporary folder, mode 0700), held
    // by this project and its copies and removed with the last of them. Fails with an OsError when the folder
    // cannot be made.
    Project();

    // A copy for drafts and previews, which never undo: everything but the undo and redo snapshots, which would
    // dominate the copy (thirty snapshots of every view). Shares the work folder, as every copy does.
    static Project without_history(const Project& project);

    // Every field but the two snapshot lists is copied by without_history: a new field goes there too.
    std::filesystem::path work;
    std::vector<View> views;  // in the order the user sees
    Settings settings = Settings::create();
    std::string title = "外观附图项目";
    Json brief;                                 // short description record
    Json design_state;                          // design-state record
    bool brief_name_auto = true;                // product name still follows the product group
    std::string brief_name_default;             // product name the automatic rule wrote last
    Json last_export_report;                    // null until the first export
    Json output_sizes = Json::object();         // product group -> output size record
    Json image_backgrounds = Json::object();    // at most {"image_background": key}
    std::vector<UndoSnapshot> history;          // oldest first
    std::vector<UndoSnapshot> future;           // next to redo last

    // Copies the file into the work folder as <token><suffix in lower case> and returns the new path:
    //   "Photo.JPG" -> "<work>/3f…e1.jpg"     "a.tar.gz" -> ".gz"     "README", ".bashrc", "x." -> no suffix
    // Keeps the file's modes and times. Fails with MissingFile or OsError.
    std::string stash(const std::filesystem::path& path) const;

    // Writes a grey, RGB or RGBA 8-bit image (CV_8UC1, CV_8UC3, CV_8UC4) as a new lossless PNG in the work
    // folder and returns its path; never writes over an existing file.
    std::string png(const cv::Mat& im) const;

    // Records the undoable state before a change: keeps the last UNDO_LIMIT snapshots and clears redo.
    void checkpoint();
    UndoSnapshot snapshot() const;
    void restore(const UndoSnapshot& state);
    void undo();  // nothing when history is empty
    void redo();  // nothing when future is empty

    // The automatic product name: in the single-design mode, while the user has not typed a name of their own,
    // `product_name` follows the given group, or else the group of the first selected "主视图" (first selected
    // view, first view). Then checks the brief with clean_brief (its errors pass through) without replacing it.
    void sync_brief_name(const std::optional<std::string>& group = std::nullopt);

    // Writes the project file (.orv): a ZIP of "project.json" and one "assets/<n><suffix>" member per referenced
    // file. The target is replaced only by a complete file that reached the disk; until then the old file and
    // the project stay as they were. Cancelling throws Interrupted. Only the product-name fields may change,
    // after the new file is in place. Defined in project_file.cpp.
    void save(const std::filesystem::path& path, const Cancel& cancel = NEVER_CANCEL,
              const Progress& progress = NO_PROGRESS);

    // Reads a project file into a new project with its own new work folder. The archive is outside input: it is
    // checked before anything is unpacked, and a refused one leaves nothing on disk. Defined in
    // project_loading.cpp.
    static Project load(const std::filesystem::path& path);

private:
    struct Fields {};
    Project(const Project& project, Fields);
    std::shared_ptr<const WorkFolder> m_work_folder;  // keeps `work` alive while any copy uses it
};

// The automatic product-name rule of Project::sync_brief_name over the parts it reads and changes, so that
// saving can run it on copies.
void sync_brief_name(const std::vector<View>& views, const Json& design_state, Json& brief, bool& brief_name_auto,
                     std::string& brief_name_default, const std::optional<std::string>& group = std::nullopt);

}  // namespace korvex::model
