// app/three_d/model_loading.h
// Loading a model: the mesh cache first, else one read in a model worker child process that exchanges files
// with us in a private task folder (request, progress lines, mesh files or error text, its output log).
#pragma once

#include "app/three_d/mesh_record.h"
#include "app/model/strict_json.h"
#include "platform/job.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvex::three_d {

inline constexpr const char* MODEL_TOO_LARGE =
    "模型过大，读取所需内存超出本机可用内存，已停止读取。请简化模型，或在内存更大的电脑上导入。";

// Beside "error.txt", the causes of a failed child read (what the file reader said), one a line.
inline constexpr const char* ERROR_CAUSE_FILE = "error_cause.txt";
// The sentence of a child read that failed with an error outside the UserError family.
inline constexpr const char* WORKER_FAILED = "模型文件无法读取，请检查模型文件或尝试其他文件";

// The child's files after a failed read: "error.txt" with the sentence the parent shows, and ERROR_CAUSE_FILE
// with the causes, one a line. Only an error of the UserError family gives its own sentence; any other gives
// WORKER_FAILED, and its words (a library's, which may name a Chinese path) lead the causes.
void write_worker_failure(const std::filesystem::path& folder, const std::exception& error);

// The runtime program started as the worker; the running program unless set (tests point it at the runtime).
std::filesystem::path worker_executable();
void set_worker_executable(const std::filesystem::path& path);

// The most memory the worker may hold in RAM before the read is stopped as too large for this machine: three
// quarters of what the machine can still give when the read starts, at least 512 MB; none where the machine does
// not say. A budget set here (tests) replaces it; 0 restores the machine's.
std::optional<std::uint64_t> worker_memory_budget();
void set_worker_memory_budget(std::uint64_t bytes);

// {runtime, "model-worker", folder}: started as a vector, never through a shell.
std::vector<std::string> worker_command(const std::filesystem::path& folder);

// The child's progress callback: appends [step, total, "text"] lines to "progress.jsonl", thinning repeats of
// one stage to one per 0.12 s; a line it cannot write is dropped.
class ProgressReporter {
public:
    explicit ProgressReporter(const std::filesystem::path& folder);
    void operator()(int step, int total, const std::string& text);

private:
    std::filesystem::path m_path;
    double m_last_time = -1.0;
    std::optional<std::string> m_last_stage;
};

// The parent's incremental reader of that file.
class ProgressReader {
public:
    struct Record {
        model::Json step, total;  // as written; callers check they are numbers
        std::string text;
        bool operator==(const Record&) const = default;
    };
    explicit ProgressReader(const std::filesystem::path& folder);
    // The newest acceptable record among the complete lines read now, or none.
    std::optional<Record> latest();
    std::uintmax_t offset() const { return m_offset; }

private:
    std::filesystem::path m_path;
    std::uintmax_t m_offset = 0;
    std::string m_pending;
};

// A model file as a mesh record at the quality "fast" (0.35) or "fine" (0.08): from the cache, else through the
// worker child. Interrupted("已取消模型读取"); UserError "未知模型精度", MissingFile "模型源文件不存在：…",
// "读取期间模型文件发生变化，请重新导入", the child's own error text (when it is a regular file of some words in UTF-8
// without control characters), else "模型读取进程未完成，请检查模型文件或尝试其他文件",
// or MODEL_TOO_LARGE when the worker outgrows its memory budget (it is killed at once) or the kernel kills it for
// want of memory while it holds over half its budget; a kill the kernel makes while the worker holds less gives
// "系统内存不足，模型读取进程被系统结束，请关闭其他程序后重试", anyone else's "模型读取进程被外部结束，请重试". A failed child's error
// carries the cause "模型文件：<path>" with the child's causes on further lines. While the worker reports nothing
// new, the last text is repeated each second with a second line, "已运行 12 秒 · 内存 850 MB", so a long silent step
// of the geometry kernel still shows the worker alive.
ModelMesh read_model(const std::filesystem::path& path, const std::string& quality = "fast",
                     const Progress& progress = NO_PROGRESS, const Cancel& cancel = NEVER_CANCEL);

// The fine mesh for view generation with the preview's style, part selection and part appearance; the preview
// itself when it is fine already. "模型文件已改变，请重新导入并核对方向与零件" when the source changed.
ModelMesh for_export(const std::filesystem::path& path, const ModelMesh& preview, const Progress& progress = NO_PROGRESS,
                     const Cancel& cancel = NEVER_CANCEL);

}  // namespace korvex::three_d
