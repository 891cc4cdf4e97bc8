// tests/support/work_project.h
// A project whose work folder goes with it, for tests that let the program write there.
#pragma once

#include "app/model/project.h"
#include "platform/path_text.h"

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace korvex::testing {

struct WorkProject {
    model::Project project;

    WorkProject() = default;
    WorkProject(const WorkProject&) = delete;
    WorkProject& operator=(const WorkProject&) = delete;
    ~WorkProject() { std::filesystem::remove_all(project.work); }

    // Entries directly in the work folder.
    std::size_t files() const
    {
        using std::filesystem::directory_iterator;
        return static_cast<std::size_t>(std::distance(directory_iterator(project.work), directory_iterator()));
    }
};

// The source of the project's first view, as a path, after the project is saved into `folder` and loaded back:
// a file's name survives the record only if this is the file.
inline std::filesystem::path source_after_saving(model::Project& project, const std::filesystem::path& folder)
{
    project.save(folder / "saved.orv");
    const model::Project loaded = model::Project::load(folder / "saved.orv");
    std::filesystem::path source = platform::text_path(loaded.views.at(0).source);
    std::filesystem::remove_all(loaded.work);
    return source;
}

}  // namespace korvex::testing
