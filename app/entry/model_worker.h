// app/entry/model_worker.h
// The model-worker mode: one disposable model read for the application, in a child process of its own.
#pragma once

#include <filesystem>

namespace korvex::entry {

// Reads "request.json" ({"path", "tolerance", optional "parent": the window's process id, with which it then
// ends whatever its state}) from the task folder, reads the model with progress into
// "progress.jsonl", checks the source did not change meanwhile and writes "mesh.npz" and "mesh.json". 0 on
// success; 1 after a handled failure, with its report on standard error and its files written by
// three_d::write_worker_failure (our sentence in "error.txt", a library's words among the causes).
int run_model_worker(const std::filesystem::path& folder);

}  // namespace korvex::entry
