// app/window/undoable.h
// One undo step around a project change that may throw.
#pragma once

#include "app/model/project.h"

#include <optional>
#include <utility>
#include <vector>

namespace korvex::window {

// Takes a checkpoint and runs `change`; on failure the project, its undo and its redo lists are as they were
// before, so a refused change leaves no empty step behind.
template <class F>
void undoable(model::Project& project, F&& change)
{
    std::optional<model::UndoSnapshot> dropped;
    if (project.history.size() >= model::UNDO_LIMIT)
        dropped = project.history.front();
    std::vector<model::UndoSnapshot> future = std::move(project.future);
    project.checkpoint();
    try {
        change();
    } catch (...) {
        project.restore(project.history.back());
        project.history.pop_back();
        if (dropped)
            project.history.insert(project.history.begin(), std::move(*dropped));
        project.future = std::move(future);
        throw;
    }
}

}  // namespace korvex::window
