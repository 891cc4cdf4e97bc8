#include "app/three_d/model_loading.h"

#include "app/model/ids.h"
#include "app/model/text.h"
#include "app/shell/diagnostics.h"
#include "app/shell/job_thread.h"
#include "app/three_d/appearance.h"
#include "app/three_d/mesh_files.h"
#include "app/three_d/model_appearance.h"
#include "app/three_d/model_cache.h"
#include "app/three_d/model_parts.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/worker_task.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>

namespace korvex::three_d {

namespace {

namespace fs = std::filesystem;
using model::Json;

const char* const CANCELLED = "已取消模型读取";
constexpr std::size_t READ_LIMIT = 65536;
constexpr std::size_t LOG_TAIL = 64000;
constexpr std::uintmax_t MESSAGE_BYTES = 64 * 1024;
const char* const UNFINISHED = "模型读取进程未完成，请检查模型文件或尝试其他文件";

std::atomic<std::uint64_t> MEMORY_BUDGET = 0;

constexpr double HEARTBEAT_SECONDS = 1.0;
constexpr std::uint64_t MEGABYTE = 1 << 20;
constexpr std::uint64_t LEAST_BUDGET = 512 * MEGABYTE;

double monotonic_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Stamp {
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_of(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw_os_error("读取模型文件", path, errno);
    return {static_cast<std::uintmax_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

void check(const Cancel& cancel)
{
    if (cancel())
        throw Interrupted(CANCELLED);
}

// UTF-8 with invalid bytes replaced by U+FFFD and without terminal colour codes, cut to its last `limit` code
// points.
std::string tail_text(const std::string& bytes, std::size_t limit)
{
    const std::string plain = model::without_terminal_codes(bytes);
    const QString text = QString::fromUtf8(plain.data(), static_cast<qsizetype>(plain.size()));
    const std::u32string wide = text.toStdU32String();
    const std::u32string tail = wide.size() > limit ? wide.substr(wide.size() - limit) : wide;
    return QString::fromStdU32String(tail).toStdString();
}

// What the caller was last shown, for the heartbeat that repeats it.
struct Shown {
    int step = 0, total = 0;
    std::string text;
};

// The last `limit` bytes of the child's log, which it may have grown without end or swapped for a FIFO or a
// link: read without waiting, only from a regular file.
std::string log_tail(const fs::path& path, std::size_t limit)
{
    try {
        std::uintmax_t size = 0;
        const platform::Descriptor fd = platform::open_regular_file(path, size);
        const std::uintmax_t from = size > limit ? size - limit : 0;
        std::string tail(std::size_t(size - from), '\0');
        const ssize_t count = ::pread(fd.get(), tail.data(), tail.size(), static_cast<off_t>(from));
        tail.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
        return tail;
    } catch (const UserError&) {
        return {};
    }
}

// Records a failed child run once: how it ended and the tail of its output.
void record_failure(const std::string& how, const fs::path& log_path)
{
    // Four bytes at most for each code point kept.
    shell::record_error(how + "\n" + tail_text(log_tail(log_path, 4 * LOG_TAIL), LOG_TAIL), "模型读取子进程失败");
}

// One of the child's text files after a failed read, when it is a regular file of at most MESSAGE_BYTES in
// UTF-8; none otherwise. The child read a hostile file: what it wrote is checked before it is shown.
std::optional<std::string> child_text(const fs::path& path)
{
    std::string text;
    try {
        text = platform::read_regular_file(path, MESSAGE_BYTES);
    } catch (const UserError&) {
        return std::nullopt;
    }
    if (model::to_utf8(model::to_code_points(text)) != text)
        return std::nullopt;
    return text;
}

// The child's sentence as the failure's own: some words, no control character but line breaks and tabs (a NUL
// would end the message early); else the sentence of a read that did not finish.
std::string child_sentence(const fs::path& folder)
{
    const std::optional<std::string> text = child_text(folder / "error.txt");
    if (!text || model::trim_text(*text).empty() || model::has_control_characters(*text))
        return UNFINISHED;
    return *text;
}

std::string megabytes(std::uint64_t bytes)
{
    return std::to_string(bytes / MEGABYTE) + " MB";
}

std::optional<int> as_int(const Json& value)
{
    if (value.is_number_integer())
        return value.get<int>();
    if (value.is_number_float() && std::isfinite(value.get<double>()))
        return static_cast<int>(value.get<double>());
    return std::nullopt;
}

// The sentence for a worker killed by a signal we did not send (ours come with a sentence of their own: the
// budget, a cancel). The kernel's kill of a worker that held much is the model's size; of one that held little,
// the memory other programs took; anyone else's kill is not about the model at all.
std::string killed_worker(bool kernel_killed, std::uint64_t resident, const std::optional<std::uint64_t>& budget)
{
    if (kernel_killed && resident > budget.value_or(LEAST_BUDGET) / 2)
        return MODEL_TOO_LARGE;
    if (kernel_killed)
        return "系统内存不足，模型读取进程被系统结束，请关闭其他程序后重试";
    return "模型读取进程被外部结束，请重试";
}

}  // namespace

fs::path worker_executable()
{
    return platform::worker_executable();
}

void set_worker_executable(const fs::path& path)
{
    platform::set_worker_executable(path);
}

std::optional<std::uint64_t> worker_memory_budget()
{
    if (const std::uint64_t set = MEMORY_BUDGET.load(); set > 0)
        return set;
    // The rest stays for the window, which then holds the mesh the worker wrote, and for the other programs.
    const std::optional<std::uint64_t> available = platform::available_memory();
    if (!available)
        return std::nullopt;
    return std::max(*available / 4 * 3, LEAST_BUDGET);
}

void set_worker_memory_budget(std::uint64_t bytes)
{
    MEMORY_BUDGET = bytes;
}

std::vector<std::string> worker_command(const fs::path& folder)
{
    return {worker_executable().string(), "model-worker", folder.string()};
}

ProgressReporter::ProgressReporter(const fs::path& folder) : m_path(folder / "progress.jsonl") {}

void ProgressReporter::operator()(int step, int total, const std::string& text)
{
    const double now = monotonic_seconds();
    if (m_last_stage && text == *m_last_stage && now - m_last_time < 0.12 && step != total)
        return;
    const std::string line = model::json_dumps(Json::array({step, total, text})) + "\r\n";
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;  // one update lost, the throttle keeps judging against the last written one
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written)
        return;
    m_last_time = now;
    m_last_stage = text;
}

ProgressReader::ProgressReader(const fs::path& folder) : m_path(folder / "progress.jsonl") {}

std::optional<ProgressReader::Record> ProgressReader::latest()
{
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string chunk(READ_LIMIT, '\0');
    const ssize_t count = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(m_offset));
    ::close(fd);
    if (count < 0)
        return std::nullopt;
    chunk.resize(static_cast<std::size_t>(count));
    m_offset += static_cast<std::uintmax_t>(count);
    m_pending += chunk;
    std::optional<Record> result;
    std::size_t start = 0;
    for (std::size_t lf = m_pending.find('\n'); lf != std::string::npos; lf = m_pending.find('\n', start)) {
        const std::string line = m_pending.substr(start, lf - start);
        start = lf + 1;
        try {
            const Json value = Json::parse(line);
            if (value.is_array() && value.size() == 3 && value[2].is_string())
                result = Record{value[0], value[1], value[2].get<std::string>()};
        } catch (const Json::exception&) {
        }
    }
    m_pending.erase(0, start);
    if (m_pending.size() > READ_LIMIT)
        m_pending.clear();
    return result;
}

void write_worker_failure(const fs::path& folder, const std::exception& error)
{
    // A failure here leaves the process unhandled: the parent then reports the crash with its own text.
    platform::write_file_atomic(folder / "error.txt", shell::is_user_error(error) ? error.what() : WORKER_FAILED);
    // The causes go beside it, one a line, for the parent's failure details.
    std::string causes;
    if (!shell::is_user_error(error))
        causes += std::string(error.what()) + "\n";
    for (const std::string& cause : error_causes(error))
        causes += cause + "\n";
    if (!causes.empty())
        platform::write_file_atomic(folder / ERROR_CAUSE_FILE, causes);
}

ModelMesh read_model(const fs::path& path_in, const std::string& quality, const Progress& progress, const Cancel& cancel)
{
    const std::optional<double> tolerance = quality_tolerance(quality);
    if (!tolerance)
        throw UserError("未知模型精度");
    std::error_code error;
    fs::path path = fs::weakly_canonical(fs::absolute(path_in), error);
    if (error)
        path = fs::absolute(path_in).lexically_normal();
    try {
        platform::check_outside_file(path);
    } catch (const MissingFile&) {
        throw MissingFile(path, "模型源文件不存在：" + path.string());
    }
    check(cancel);
    progress(0, 0, "检查模型缓存");
    const Stamp stamp = stamp_of(path);
    const std::string signature = source_signature(path, cancel);
    std::optional<ModelMesh> cached = load(signature, quality, cancel);
    if (!(stamp_of(path) == stamp))
        throw UserError("读取期间模型文件发生变化，请重新导入");
    if (cached) {
        progress(1, 1, "已从磁盘缓存加载模型");
        return *cached;
    }

    platform::WorkerTask task(platform::MODEL_TASK_PREFIX);
    const auto finish = [&task] {
        if (!task.finish())
            throw TimedOut("模型读取子进程无法结束。");
    };
    try {
        const std::string request = model::json_dumps(
            Json{{"path", platform::path_text(path)}, {"tolerance", *tolerance}, {"parent", int(::getpid())}});
        platform::write_file_atomic(task.folder() / "request.json", request);
        Shown shown{0, 0, std::string("正在读取模型 · ") + (quality == "fast" ? "快速预览" : "精细出图")};
        progress(shown.step, shown.total, shown.text);
        ProgressReader reader(task.folder());
        const fs::path log_path = task.log_path();
        const std::optional<std::uint64_t> budget = worker_memory_budget();
        const std::optional<std::uint64_t> kills_before = platform::out_of_memory_kills();
        task.start(worker_command(task.folder()));
        const double started = monotonic_seconds();
        double shown_at = started;
        std::uint64_t resident_seen = 0;

        std::optional<ProgressReader::Record> last;
        while (task.child().running()) {
            check(cancel);
            const std::optional<std::uint64_t> resident = platform::resident_memory(task.child().pid());
            resident_seen = std::max(resident_seen, resident.value_or(0));
            if (const std::optional<std::uint64_t> over = task.over_budget(budget)) {
                task.kill();
                record_failure("内存超出上限：" + megabytes(*over) + "，上限 " + megabytes(*budget), log_path);
                throw_with_cause(UserError(MODEL_TOO_LARGE), "模型文件：" + path.string());
            }
            try {
                const std::optional<ProgressReader::Record> state = reader.latest();
                if (state && state != last) {
                    const auto step = as_int(state->step), total = as_int(state->total);
                    if (step && total) {
                        shown = {*step, *total, state->text};
                        shown_at = monotonic_seconds();
                        progress(shown.step, shown.total, shown.text);
                    }
                    last = state;
                }
                if (const double now = monotonic_seconds(); now - shown_at >= HEARTBEAT_SECONDS) {
                    std::string alive = "\n已运行 " + std::to_string(static_cast<long long>(now - started)) + " 秒";
                    if (resident)
                        alive += " · 内存 " + megabytes(*resident);
                    progress(shown.step, shown.total, shown.text + alive);
                    shown_at = now;
                }
            } catch (const UserError&) {  // progress never fails a read
            }
            task.child().wait_for(0.05);  // returns as soon as the worker ends
        }
        check(cancel);
        const int status = task.child().exit_status();
        if (status != 0) {
            record_failure("退出码：" + std::to_string(status), log_path);
            if (status == 128 + SIGKILL) {
                const std::optional<std::uint64_t> kills_after = platform::out_of_memory_kills();
                const bool kernel = kills_before && kills_after && *kills_after > *kills_before;
                throw_with_cause(UserError(killed_worker(kernel, resident_seen, budget)),
                                 "模型文件：" + path.string() + "\n模型读取进程的退出状态：" + std::to_string(status));
            }
            std::string cause = "模型文件：" + path.string();
            if (const std::optional<std::string> causes = child_text(task.folder() / ERROR_CAUSE_FILE))
                cause += "\n" + model::trim_text(model::without_control_characters(*causes));
            throw_with_cause(UserError(child_sentence(task.folder())), cause);
        }
        ModelMesh mesh = read_mesh(task.folder(), cancel);
        check(cancel);
        validate_mesh(mesh);
        progress(0, 0, "保存模型缓存");
        store(task.folder(), mesh.model_signature.value_or(""), quality, cancel);
        progress(1, 1, "模型读取完成");
        finish();
        return mesh;
    } catch (...) {
        finish();
        throw;
    }
}

ModelMesh for_export(const fs::path& path, const ModelMesh& preview, const Progress& progress, const Cancel& cancel)
{
    if (cancel())
        throw Interrupted("已取消模型出图");
    const std::string expected = preview.model_signature.value_or("");
    if (!expected.empty() && model::fingerprint(path) != expected)
        throw UserError("模型文件已改变，请重新导入并核对方向与零件");
    if (preview.tolerance.value_or(0.08) <= 0.08)
        return preview;
    const ModelMesh fine = read_model(path, "fine", progress, cancel);
    if (!expected.empty() && fine.model_signature.value_or("") != expected)
        throw UserError("模型文件已改变，请重新导入并核对方向与零件");
    const ModelMesh styled = with_appearance(fine, preview.render_style.value_or("shaded"), preview.color_seed);
    const ModelMesh selected = restore_selection(styled, selection_record(preview));
    model::Json saved = model::Json::object();
    saved["part_appearance"] = preview.part_appearance ? *preview.part_appearance : model::Json::array();
    return restore(selected, saved);
}

}  // namespace korvex::three_d
