// tests/support/work_project.h
// A project whose work folder goes with it, for tests that let the program write there.
#pragma once

#include "app/model/project.h"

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

}  // namespace korvex::testing
