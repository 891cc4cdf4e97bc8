#include "app/three_d/mesh_files.h"
#include "app/three_d/model_cache.h"
#include "app/three_d/model_loading.h"
#include "app/three_d/model_generation.h"
#include "app/three_d/model_parts.h"
#include "app/three_d/standard_views.h"
#include "app/model/project.h"
#include "app/shell/diagnostics.h"
#include "platform/child_process.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "tests/support/hang_guard.h"
#include "tests/support/test_support.h"
#include "tests/support/work_project.h"
#include "tests/three_d/occt_models.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>

namespace korvex::three_d {
namespace {

namespace fs = std::filesystem;
using korvex::testing::ScopedEnv;
using korvex::testing::TempDir;

fs::path fixture(const std::string& name)
{
    return korvex::testing::fixtures_dir() / "models" / name;
}

// Keeps what the log receives.
struct CapturedLog : shell::LogHandler {
    void handle(const shell::LogRecord& record) override { text += record.message + "\n"; }
    std::string text;
};

// Each test reads through the real runtime program, with its own cache root and log folder.
class ModelLoading : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_worker_executable(platform::program_path().parent_path() / "KorvexRuntime");
        shell::reset_log_state_for_tests();
        shell::logger().add_handler(m_log);
    }
    void TearDown() override
    {
        set_worker_executable({});
        shell::reset_log_state_for_tests();
    }
    std::shared_ptr<CapturedLog> m_log = std::make_shared<CapturedLog>();

    fs::path script(const std::string& body)
    {
        const fs::path path = m_dir / "worker.sh";
        korvex::testing::write_text(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    TempDir m_dir;
    ScopedEnv m_cache{"QUORVANE_MODEL_CACHE_DIR", (m_dir / "cache").c_str()};
    ScopedEnv m_data{"XDG_DATA_HOME", (m_dir / "data").c_str()};
    ScopedEnv m_tmp{"TMPDIR", m_dir.path().c_str()};
};

// Above what an ordinary model's read takes in the worker, below what the hostile ones grow to.
constexpr std::uint64_t HOSTILE_BUDGET = std::uint64_t(300) << 20;

std::vector<fs::path> task_folders(const fs::path& dir)
{
    std::vector<fs::path> out;
    for (const auto& child : fs::directory_iterator(dir))
        if (child.path().filename().string().rfind("Orvelline-model-task-", 0) == 0)
            out.push_back(child.path());
    return out;
}

// A cylinder of radius 5 km, whose read at a 0.35 mm tolerance grows for minutes, past a gigabyte.
fs::path write_huge_cylinder(const fs::path& dir)
{
    const fs::path cylinder = dir / "cylinder.step";
    testing::StepBuilder model;
    model.add({BRepPrimAPI_MakeCylinder(5e6, 1000).Shape(), "筒", std::nullopt});
    model.write(cylinder);
    return cylinder;
}

TEST_F(ModelLoading, EveryFixtureThroughTheWorkerThenFromTheCache)
{
    for (const char* name : {"screw.step", "linkrods.step", "bearing.iges", "hammer.iges"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> texts;
        const Progress progress = [&](int, int, const std::string& text) { texts.push_back(text); };
        const ModelMesh mesh = read_model(fixture(name), "fast", progress);
        validate_mesh(mesh);
        EXPECT_FALSE(mesh.parts.empty());
        EXPECT_EQ(mesh.parts.size(), mesh.part_keys.size());
        EXPECT_EQ(mesh.model_format, std::string(name).find(".iges") != std::string::npos ? "IGES" : "STEP");
        EXPECT_EQ(mesh.model_signature, source_signature(fixture(name)));
        for (double extent : mesh.bounds)
            EXPECT_GT(extent, 0);
        // The fixture files carry product names and no colours: every face shows the provisional grey-blue.
        EXPECT_EQ(mesh.parts, std::vector<std::string>{std::string(name).find(".iges") != std::string::npos
                                                            ? "COMPOUND" : "the product name"});
        EXPECT_EQ(mesh.part_keys, std::vector<std::string>{"1"});
        EXPECT_GT(mesh.missing_color, 0);
        ASSERT_EQ(mesh.warnings.size(), 1u);
        EXPECT_EQ(mesh.warnings[0], std::to_string(mesh.missing_color) +
                                        "个曲面没有可读取颜色；预览灰蓝色为临时显示色，请明确确认或选择颜色");
        EXPECT_NEAR(mesh.colors->at<double>(0, 0), 0.67, 1e-12);
        ASSERT_GE(texts.size(), 4u);
        EXPECT_EQ(texts.front(), "检查模型缓存");
        EXPECT_EQ(texts[1], "正在读取模型 · 快速预览");
        EXPECT_EQ(texts.back(), "模型读取完成");
        EXPECT_EQ(texts[texts.size() - 2], "保存模型缓存");
        EXPECT_TRUE(task_folders(m_dir.path()).empty());

        texts.clear();
        const ModelMesh again = read_model(fixture(name), "fast", progress);
        EXPECT_EQ(texts, (std::vector<std::string>{"检查模型缓存", "已从磁盘缓存加载模型"}));
        EXPECT_EQ(again.triangle_count(), mesh.triangle_count());
        EXPECT_EQ(again.parts, mesh.parts);
    }
}

TEST_F(ModelLoading, RefusalsBeforeAnythingStarts)
{
    try {
        read_model(fixture("screw.step"), "medium");
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "未知模型精度");
    }
    try {
        read_model(m_dir / "missing.step");
        ADD_FAILURE();
    } catch (const MissingFile& error) {
        EXPECT_EQ(std::string(error.what()), "模型源文件不存在：" + (m_dir / "missing.step").string());
    }
    // A folder, a FIFO or a device is there but is no model: said so, at once, and nothing is started.
    EXPECT_NE(korvex::testing::user_error_of([&] { read_model(m_dir.path()); }).find("文件夹"), std::string::npos);
    fs::create_directory(m_dir / "no-files");
    for (const fs::path& path : korvex::testing::make_non_files(m_dir / "no-files", ".step")) {
        SCOPED_TRACE(path.filename());
        const std::string refusal = korvex::testing::refusal_without_waiting(path, [&] { read_model(path); });
        EXPECT_NE(refusal.find("不是普通文件"), std::string::npos) << refusal;
    }
    EXPECT_THROW(read_model(fixture("screw.step"), "fast", NO_PROGRESS, [] { return true; }), Interrupted);
    EXPECT_FALSE(fs::exists(m_dir / "cache"));
    EXPECT_TRUE(task_folders(m_dir.path()).empty());
}

TEST_F(ModelLoading, ChildErrorTextReachesTheCaller)
{
    korvex::testing::write_text(m_dir / "broken.step", "ISO-10303-21;\nnonsense\n");
    try {
        read_model(m_dir / "broken.step");
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "STEP文件无法读取，内容不完整或不是有效的STEP格式。");
        // The details name the file and carry what the child's reader said about it.
        const std::vector<std::string> causes = error_causes(error);
        ASSERT_EQ(causes.size(), 1u);
        EXPECT_TRUE(causes[0].starts_with("模型文件：" + (m_dir / "broken.step").string() + "\n读取器：")) << causes[0];
        EXPECT_NE(causes[0].find("StepFile"), std::string::npos) << causes[0];
    }
    korvex::testing::write_text(m_dir / "empty.igs", "");
    EXPECT_THROW(read_model(m_dir / "empty.igs"), UserError);
    EXPECT_TRUE(task_folders(m_dir.path()).empty());
    // Each failed child left one log record with its exit status.
    const std::string& log = m_log->text;
    EXPECT_NE(log.find("模型读取子进程失败"), std::string::npos);
    EXPECT_NE(log.find("退出码：1"), std::string::npos);
}

TEST_F(ModelLoading, CrashedChildIsReportedAndTheParentGoesOn)
{
    set_worker_executable(script("echo dying; kill -SEGV $$"));
    try {
        read_model(fixture("screw.step"));
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "模型读取进程未完成，请检查模型文件或尝试其他文件");
        // Without the child's own words the details still name the file.
        const std::vector<std::string> causes = error_causes(error);
        ASSERT_EQ(causes.size(), 1u);
        EXPECT_TRUE(causes[0].starts_with("模型文件：") && causes[0].ends_with("screw.step")) << causes[0];
    }
    const std::string& log = m_log->text;
    EXPECT_NE(log.find("退出码：139"), std::string::npos);
    EXPECT_NE(log.find("dying"), std::string::npos);

}

// The call's refusal, or "waited" when it is still at work after the hang guard: a FIFO in a task folder that
// stops it is then given a writer, which lets it go.
std::string refusal_without_waiting(const fs::path& dir, const std::function<void()>& call)
{
    auto outcome = std::async(std::launch::async, [&] { return korvex::testing::user_error_of(call); });
    if (outcome.wait_for(korvex::testing::HANG_TIME) == std::future_status::ready)
        return outcome.get();
    while (outcome.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        for (const fs::path& task : task_folders(dir))
            for (const auto& entry : fs::directory_iterator(task))
                if (fs::is_fifo(fs::symlink_status(entry.path())))
                    ::close(::open(entry.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    outcome.get();
    return "waited";
}

// The worker read a hostile file and may have been made to write anything: its files are read only as regular
// files of a bounded size (no FIFO waited on, no link to a device followed, no log read whole), and a sentence
// that is empty, not UTF-8 or holds a control character is not shown: the window says in its own words that the
// read did not finish.
TEST_F(ModelLoading, WhatALyingWorkerLeavesIsCheckedBeforeItIsBelieved)
{
    const std::string unfinished = "模型读取进程未完成，请检查模型文件或尝试其他文件";
    const fs::path mesh = m_dir / "mesh";
    fs::create_directory(mesh);
    write_mesh(mesh, read_model(fixture("screw.step")));
    const std::string copy_mesh = "cp \"" + mesh.string() + "\"/* \"$2\"/; ";
    const fs::path words = m_dir / "words.txt";
    korvex::testing::write_text(words, "别处的话");
    const struct {
        const char* name;
        std::string body;
        std::string said;
    } rows[] = {
        {"empty sentence", ": > \"$2/error.txt\"; exit 1", unfinished},
        {"blank sentence", "printf ' \\n' > \"$2/error.txt\"; exit 1", unfinished},
        {"a NUL in it", "printf '模型\\000坏了' > \"$2/error.txt\"; exit 1", unfinished},
        {"not UTF-8", "printf '\\377\\376' > \"$2/error.txt\"; exit 1", unfinished},
        {"a megabyte", "head -c 1048576 /dev/zero | tr '\\000' x > \"$2/error.txt\"; exit 1", unfinished},
        {"a FIFO", "mkfifo \"$2/error.txt\"; exit 1", unfinished},
        {"a link elsewhere", "ln -s \"" + words.string() + "\" \"$2/error.txt\"; exit 1", unfinished},
        {"a link to a device", "ln -s /dev/zero \"$2/error.txt\"; exit 1", unfinished},
        {"its causes a FIFO", "printf '模型有误' > \"$2/error.txt\"; mkfifo \"$2/error_cause.txt\"; exit 1", "模型有误"},
        {"its log a FIFO", "rm \"$2/worker.log\"; mkfifo \"$2/worker.log\"; exit 1", unfinished},
        {"its record a FIFO", copy_mesh + "rm \"$2/mesh.json\"; mkfifo \"$2/mesh.json\"", "模型网格文件已损坏"},
        {"its record a link", copy_mesh + "rm \"$2/mesh.json\"; ln -s \"" + (mesh / "mesh.json").string() + "\" \"$2/\"",
         "模型网格文件已损坏"},
        {"its arrays a FIFO", copy_mesh + "rm \"$2/mesh.npz\"; mkfifo \"$2/mesh.npz\"", "模型网格文件已损坏"},
        {"its arrays a link", copy_mesh + "mv \"$2/mesh.npz\" \"$2/a.npz\"; ln -s a.npz \"$2/mesh.npz\"",
         "模型网格文件已损坏"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        set_worker_executable(script(row.body));
        EXPECT_EQ(refusal_without_waiting(m_dir.path(), [&] { read_model(fixture("linkrods.step")); }), row.said);
        EXPECT_TRUE(task_folders(m_dir.path()).empty());
    }

    // A log of a hundred megabytes: the window keeps its tail, and holds no copy of the whole.
    set_worker_executable(script("head -c 100000000 /dev/zero | tr '\\000' x; echo; echo last words; exit 1"));
    const bool peaks = korvex::testing::reset_peak_memory();
    const std::int64_t before = korvex::testing::peak_memory_kib();
    EXPECT_EQ(korvex::testing::user_error_of([&] { read_model(fixture("linkrods.step")); }), unfinished);
    if (peaks) {
        EXPECT_LT(korvex::testing::peak_memory_kib() - before, 32 << 10) << "KiB the window took for the log";
    }
    EXPECT_NE(m_log->text.find("last words"), std::string::npos);
}

// The worker's error file holds a sentence of ours only: an error outside our family (a library's, here naming a
// Chinese path) gives the worker's own sentence, its words reaching the parent's details.
TEST_F(ModelLoading, AChildsLibraryErrorReachesTheDetailsNotTheSentence)
{
    struct Row {
        const char* name;
        std::exception_ptr error;
        std::string sentence;
        std::string first_cause;  // the line after the parent's "模型文件：" line
    };
    const std::string library = "filesystem error: cannot open file: Permission denied [/home/张三/零件图.step]";
    std::exception_ptr with_cause;
    try {
        throw_with_cause(UserError("IGES文件无法读取"), "读取器：Line 3");
    } catch (...) {
        with_cause = std::current_exception();
    }
    const Row rows[] = {
        {"library error", std::make_exception_ptr(std::filesystem::filesystem_error(
                              "cannot open file", "/home/张三/零件图.step",
                              std::make_error_code(std::errc::permission_denied))),
         WORKER_FAILED, library},
        {"our sentence with its cause", with_cause, "IGES文件无法读取", "读取器：Line 3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path written = m_dir / "written";
        fs::create_directories(written);
        try {
            std::rethrow_exception(row.error);
        } catch (const std::exception& error) {
            write_worker_failure(written, error);
        }
        set_worker_executable(script("cp \"" + written.string() + "\"/* \"$2\"/; exit 1"));
        try {
            read_model(fixture("screw.step"));
            ADD_FAILURE();
        } catch (const UserError& error) {
            EXPECT_EQ(error.message(), row.sentence);
            const std::vector<std::string> causes = error_causes(error);
            ASSERT_FALSE(causes.empty());
            EXPECT_NE(causes[0].find("\n" + row.first_cause), std::string::npos) << causes[0];
        }
        fs::remove_all(written);
    }
}

TEST_F(ModelLoading, CancelEndsTheChildAndRemovesTheFolder)
{
    set_worker_executable(script("printf '[1, 4, \"阶段\"]\\r\\n' >> \"$2/progress.jsonl\"; exec sleep 300"));
    std::vector<std::string> texts;
    // Cancelled once the child is seen at work (its stage reported), however slowly a loaded machine starts it.
    const auto at_work = [&] { return std::find(texts.begin(), texts.end(), "阶段") != texts.end(); };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(read_model(fixture("screw.step"), "fine", [&](int, int, const std::string& t) { texts.push_back(t); },
                            at_work),
                 Interrupted);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(korvex::testing::HANG_SECONDS))
        << "the child was waited for, not ended";
    EXPECT_TRUE(task_folders(m_dir.path()).empty());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "阶段"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "正在读取模型 · 精细出图"), texts.end());
    EXPECT_FALSE(load(source_signature(fixture("screw.step")), "fine"));
}

TEST_F(ModelLoading, AWorkerOutgrowingItsMemoryBudgetIsEndedAsTooLarge)
{
    // The shell doubles a string towards 256 MB and then waits: past the 64 MB set here well before it is done.
    set_worker_executable(script("s=x; while [ ${#s} -lt 200000000 ]; do s=\"$s$s\"; done; exec sleep 300"));
    set_worker_memory_budget(64 << 20);
    const auto started = std::chrono::steady_clock::now();
    try {
        read_model(fixture("screw.step"));
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), MODEL_TOO_LARGE);
        const std::vector<std::string> causes = error_causes(error);
        ASSERT_EQ(causes.size(), 1u);
        EXPECT_EQ(causes[0], "模型文件：" + fs::weakly_canonical(fixture("screw.step")).string());
    }
    set_worker_memory_budget(0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::duration<double>(korvex::testing::HANG_SECONDS))
        << "the child was waited for, not ended";
    EXPECT_TRUE(task_folders(m_dir.path()).empty());
    EXPECT_NE(m_log->text.find("内存超出上限："), std::string::npos) << m_log->text;
    EXPECT_FALSE(load(source_signature(fixture("screw.step")), "fast"));

    // The machine's own budget leaves room for the window and never falls below what a small model needs.
    const std::optional<std::uint64_t> budget = worker_memory_budget();
    ASSERT_TRUE(budget);
    EXPECT_GE(*budget, std::uint64_t(512) << 20);
    EXPECT_LT(*budget, std::max(*platform::available_memory(), std::uint64_t(600) << 20));
}

// The models the budget is for, read by the real worker under a small budget: a cylinder of radius 5 km and a
// box of huge coordinates (10^15 mm a side), whose reads at a 0.35 mm tolerance grow for minutes, past a
// gigabyte. Each is ended with the memory sentence long before it would end by itself, its task folder goes,
// and the next import works as ever.
TEST_F(ModelLoading, HostileModelsAreEndedAtTheBudgetAndTheNextReadWorks)
{
    const fs::path cylinder = write_huge_cylinder(m_dir.path());
    const fs::path huge = m_dir / "huge.step";
    {
        testing::StepBuilder model;
        model.add({testing::box(1e15, 1e15, 1e15), "巨大", std::nullopt});
        model.write(huge);
    }
    set_worker_memory_budget(HOSTILE_BUDGET);
    for (const fs::path& model : {cylinder, huge}) {
        SCOPED_TRACE(model.filename());
        const auto started = std::chrono::steady_clock::now();
        try {
            read_model(model);
            ADD_FAILURE() << "read";
        } catch (const UserError& error) {
            EXPECT_STREQ(error.what(), MODEL_TOO_LARGE);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(90));  // only against a hang
        EXPECT_TRUE(task_folders(m_dir.path()).empty());
    }
    EXPECT_NE(m_log->text.find("内存超出上限："), std::string::npos) << m_log->text;
    set_worker_memory_budget(0);
    const ModelMesh mesh = read_model(fixture("screw.step"));
    validate_mesh(mesh);
    EXPECT_GT(mesh.triangle_count(), 0);
}

// A worker ends with the window that started it whatever it is doing, even stopped by a signal (when it can
// notice nothing): a window started from the desktop leads a session of its own, and its worker would otherwise
// hold its memory and task folder for ever.
TEST_F(ModelLoading, AStoppedWorkerEndsWithItsWindow)
{
    const fs::path cylinder = write_huge_cylinder(m_dir.path());  // read for minutes: still at work when stopped
    const int window = platform::start_detached(
        {(platform::program_path().parent_path() / "model_reading_window").string(), cylinder.string()},
        m_dir.path().string());
    // At work: past its start, its first progress line written.
    int worker = 0;
    const auto at_work = [&] {
        if (worker == 0)
            worker = korvex::testing::child_of(window);
        for (const fs::path& task : task_folders(m_dir.path()))
            if (fs::exists(task / "progress.jsonl"))
                return worker != 0;
        return false;
    };
    for (const auto start = std::chrono::steady_clock::now();
         !at_work() && std::chrono::steady_clock::now() - start < korvex::testing::HANG_TIME;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(at_work()) << "hang guard";
    ASSERT_EQ(::kill(worker, SIGSTOP), 0);
    ::kill(window, SIGKILL);
    ::waitpid(window, nullptr, 0);
    bool gone = false;
    for (const auto start = std::chrono::steady_clock::now();
         !gone && std::chrono::steady_clock::now() - start < korvex::testing::HANG_TIME;) {
        gone = korvex::testing::process_ended(worker);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "the stopped worker outlived its window";
    if (!gone)
        ::kill(worker, SIGKILL);
}

// A worker killed by a signal we did not send is not blamed on the model file: someone ended it, or the kernel
// did for want of memory (while it held little: for other programs).
TEST_F(ModelLoading, AWorkerKilledFromOutsideSaysSo)
{
    set_worker_executable(script("printf '[1, 4, \"阶段\"]\\r\\n' >> \"$2/progress.jsonl\"; exec sleep 300"));
    std::atomic<int> worker = 0;
    std::jthread killer([&] {
        for (const auto start = std::chrono::steady_clock::now();
             worker == 0 && std::chrono::steady_clock::now() - start < korvex::testing::HANG_TIME;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (worker != 0)
            ::kill(worker, SIGKILL);
    });
    const Progress progress = [&](int, int, const std::string& text) {
        if (text == "阶段" && worker == 0)
            worker = korvex::testing::child_of(::getpid());
    };
    try {
        read_model(fixture("screw.step"), "fast", progress);
        ADD_FAILURE();
    } catch (const UserError& error) {
        const std::string said = error.what();
        EXPECT_TRUE(said == "模型读取进程被外部结束，请重试" || said == "系统内存不足，模型读取进程被系统结束，请关闭其他程序后重试")
            << said;
        const std::vector<std::string> causes = error_causes(error);
        ASSERT_EQ(causes.size(), 1u);
        EXPECT_TRUE(causes[0].ends_with("\n模型读取进程的退出状态：137")) << causes[0];
    }
    killer.join();
    EXPECT_TRUE(task_folders(m_dir.path()).empty());
}

TEST_F(ModelLoading, AWorkerSilentForLongStillShowsItIsAlive)
{
    set_worker_executable(script("printf '[1, 4, \"阶段\"]\\r\\n' >> \"$2/progress.jsonl\"; exec sleep 30"));
    std::atomic<bool> stop = false;
    std::vector<std::pair<int, std::string>> shown;
    const Progress progress = [&](int step, int total, const std::string& text) {
        shown.emplace_back(step * 100 + total, text);
        stop = std::count_if(shown.begin(), shown.end(), [](const auto& s) { return s.second.find("已运行") != std::string::npos; }) >= 2;
    };
    EXPECT_THROW(read_model(fixture("screw.step"), "fine", progress, [&] { return stop.load(); }), Interrupted);
    // After the worker's own line, one heartbeat a second repeats it with the time run and the memory held.
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(shown[2], std::make_pair(104, std::string("阶段")));
    const std::regex heartbeat("阶段\n已运行 ([0-9]+) 秒 · 内存 [0-9]+ MB");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(shown[3].second, match, heartbeat)) << shown[3].second;
    EXPECT_EQ(match[1], "1");
    EXPECT_EQ(shown[3].first, 104);
    ASSERT_TRUE(std::regex_match(shown[4].second, match, heartbeat)) << shown[4].second;
    EXPECT_EQ(match[1], "2");
    EXPECT_TRUE(task_folders(m_dir.path()).empty());
}

TEST(ProgressReporter, ThinsRepeatsOfOneStage)
{
    TempDir dir;
    ProgressReporter report(dir.path());
    report(1, 10, "网格");
    report(2, 10, "网格");   // same stage within 0.12 s: dropped
    report(10, 10, "网格");  // step equals total: written
    report(3, 10, "边线");   // new stage: written
    report(0, 0, "准备模型显示");
    EXPECT_EQ(platform::read_file(dir / "progress.jsonl"),
              "[1, 10, \"网格\"]\r\n[10, 10, \"网格\"]\r\n[3, 10, \"边线\"]\r\n[0, 0, \"准备模型显示\"]\r\n");
}

TEST(ProgressReader, CompleteLinesOnlyNewestWins)
{
    TempDir dir;
    ProgressReader reader(dir.path());
    EXPECT_FALSE(reader.latest());  // no file yet
    EXPECT_EQ(reader.offset(), 0u);
    const fs::path file = dir / "progress.jsonl";
    auto append = [&](const std::string& bytes) {
        std::string all;
        try {
            all = platform::read_file(file);
        } catch (const UserError&) {
        }
        korvex::testing::write_text(file, all + bytes);
    };
    append("[1, 2, \"a\"]\r\n[2, 2, \"b\"]\r\n[3, 4, \"hal");
    auto got = reader.latest();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "b");
    append("f\"]\r\n");
    got = reader.latest();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "half");
    append("[1, 2]\n[1, 2, 3]\n{\"a\": 1}\n\n\xff\xfe\n");
    EXPECT_FALSE(reader.latest());
    append(std::string(70000, 'x'));
    EXPECT_FALSE(reader.latest());
    append(std::string(10, 'x') + "\n[5, 5, \"after\"]\n");
    got = reader.latest();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "after");
}

TEST_F(ModelLoading, ExportMeshKeepsPreviewChoices)
{
    testing::StepBuilder model;
    const TDF_Label pin = model.prototype({testing::box(2, 2, 8), "销", testing::rgba(1, 0, 0)});
    model.assembly("总成", {{pin, gp_Vec(0, 0, 0)}, {pin, gp_Vec(50, 0, 0)}});
    const fs::path file = m_dir / "pins.step";
    model.write(file);
    ModelMesh preview = read_model(file, "fast");
    ASSERT_EQ(preview.parts.size(), 2u);
    // Untouched fine preview comes back as it is.
    ModelMesh fine_preview = preview;
    fine_preview.tolerance = 0.08;
    EXPECT_EQ(for_export(file, fine_preview).vertices.data, preview.vertices.data);

    preview.render_style = "hidden_lines";
    preview.selected_part_ids = std::vector<int>{1};
    preview.part_appearance = model::Json::array({{{"part_key", preview.part_keys[1]}, {"opacity", 0.5}}});
    const ModelMesh fine = for_export(file, preview);
    EXPECT_EQ(fine.tolerance, 0.08);
    EXPECT_EQ(fine.render_style, "hidden_lines");
    ASSERT_TRUE(fine.selected_part_ids);
    EXPECT_EQ(*fine.selected_part_ids, std::vector<int>{1});
    for (int t = 0; t < fine.triangle_count(); ++t)
        ASSERT_EQ(fine.part_ids.at<int>(t), 1);
    // The saved list comes along; a hidden-line drawing shows no colours or opacities.
    EXPECT_EQ(fine.part_appearance, preview.part_appearance);
    EXPECT_FALSE(fine.preview_opacity);

    ModelMesh changed = preview;
    changed.model_signature = std::string(64, '0');
    try {
        for_export(file, changed);
        ADD_FAILURE();
    } catch (const UserError& error) {
        EXPECT_STREQ(error.what(), "模型文件已改变，请重新导入并核对方向与零件");
    }
    EXPECT_THROW(for_export(file, preview, NO_PROGRESS, [] { return true; }), Interrupted);
}

// A name in GBK is no UTF-8: the worker is told the very bytes, and the views' source is stored so that the
// project saves and reads back byte for byte.
TEST_F(ModelLoading, NameInALegacyEncodingIsReadAndTheProjectSaves)
{
    const fs::path file = m_dir / "\xC2\xDD\xCB\xBF.step";  // "螺丝"
    fs::copy_file(fixture("screw.step"), file);
    const ModelMesh mesh = read_model(file, "fast");
    EXPECT_EQ(mesh.model_signature, source_signature(fixture("screw.step")));
    korvex::testing::WorkProject work;
    const std::vector<model::View> views = import_step(work.project, file, cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), mesh);
    // C2 and DD start no sequence that follows; CB BF happens to be UTF-8 ("\u02FF") and shows as itself.
    EXPECT_EQ(destination_group(file, nullptr), "\uFFFD\uFFFD\u02FF");
    EXPECT_EQ(platform::text_path(views.at(0).source), fs::canonical(file));
    work.project.views = views;
    EXPECT_EQ(korvex::testing::source_after_saving(work.project, m_dir.path()), fs::canonical(file));
}

TEST_F(ModelLoading, SevenViewsOfARealModelAtOneScale)
{
    const ModelMesh mesh = read_model(fixture("screw.step"), "fast");
    model::Project project;
    std::vector<int> steps;
    const auto views = import_step(project, fixture("screw.step"), cv::Vec3d(0, -1, 0), cv::Vec3d(0, 0, 1), mesh,
                                   [&](int step, int, const std::string&) { steps.push_back(step); });
    ASSERT_EQ(views.size(), 7u);
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(views[i].px_per_unit, views[0].px_per_unit);
        EXPECT_EQ(views[i].scale_key, views[0].meta["native"].get<std::string>());
        EXPECT_TRUE(fs::exists(views[i].image));
    }
    EXPECT_FALSE(views[6].px_per_unit);
    EXPECT_EQ(views[6].name, "立体图");
    // The model was copied into the work folder once.
    int copies = 0;
    for (const auto& child : fs::directory_iterator(project.work))
        copies += child.path().extension() == ".step";
    EXPECT_EQ(copies, 1);
    fs::remove_all(project.work);
}

}  // namespace
}  // namespace korvex::three_d
