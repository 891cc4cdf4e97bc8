/*
 * Runs the runtime program as a child process in its model-worker mode and checks what it leaves
 * behind. A test writes request.json into a temporary task folder, starts the worker on that
 * folder and judges the run by its exit status and by the files progress.jsonl, error.txt and the
 * mesh. The request has to be in place before run_worker is called, because that folder is all the
 * worker is told about.
 */
#include "app/model/ids.h"
#include "app/three_d/mesh_files.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace korvex::three_d {
namespace {

namespace fs = std::filesystem;
using korvex::testing::TempDir;

// Runs the runtime's model-worker mode on a task folder, its output into worker.log; returns the exit status.
int run_worker(const fs::path& folder)
{
    // O_TRUNC matters when one folder serves several runs: worker.log then holds the output of the
    // latest run only.
    const int log = ::open((folder / "worker.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The runtime is looked up beside the test program, so both have to be in the same directory.
    platform::ChildProcess child({(platform::program_path().parent_path() / "KorvexRuntime").string(), "model-worker",
                                  folder.string()},
                                 log);
    child.wait_for(120);
    ::close(log);
    return child.exit_status();
}

TEST(ModelWorker, SuccessfulReadWritesMeshWithSignature)
{
    TempDir task;
    const fs::path model = korvex::testing::fixtures_dir() / "models" / "screw.step";
    korvex::testing::write_text(task / "request.json",
                                "{\"path\": \"" + model.string() + "\", \"tolerance\": 0.35}");
    EXPECT_EQ(run_worker(task.path()), 0);
    EXPECT_FALSE(fs::exists(task / "error.txt"));
    const std::string progress = platform::read_file(task / "progress.jsonl");
    const std::string last = "[0, 0, \"准备模型显示\"]\r\n";
    // Must be an ASSERT: with a shorter file the unsigned subtraction below would wrap around and
    // substr would throw.
    ASSERT_GE(progress.size(), last.size());
    EXPECT_EQ(progress.substr(progress.size() - last.size()), last);
    const ModelMesh mesh = read_mesh(task.path());
    EXPECT_EQ(mesh.model_signature, model::fingerprint(model));
    // Exact equality is intended, so 0.35 must come back as the same double, without a detour
    // through float.
    EXPECT_EQ(mesh.tolerance, 0.35);
}

TEST(ModelWorker, HandledFailuresWriteTheirMessage)
{
    // All four runs share this folder and nothing is deleted between them, so the later checks
    // also depend on how the worker treats files left by earlier runs.
    TempDir task;
    EXPECT_EQ(run_worker(task.path()), 1);  // no request.json
    EXPECT_TRUE(fs::exists(task / "error.txt"));
    EXPECT_FALSE(platform::read_file(task / "worker.log").empty());

    korvex::testing::write_text(task / "request.json", "{\"path\": \"/nonexistent/a.step\", \"tolerance\": 0.35}");
    EXPECT_EQ(run_worker(task.path()), 1);
    EXPECT_FALSE(fs::exists(task / "progress.jsonl"));  // failed before the reader was called

    // A message of several lines reaches the file as it is, with no carriage returns.
    korvex::testing::write_text(task / "request.json", "{\"path\": \"/nonexistent/a\\nb.step\", \"tolerance\": 0.35}");
    // The request holds the JSON escape \n, which decodes to a real line break inside the path, so
    // a message quoting the path spans two lines.
    EXPECT_EQ(run_worker(task.path()), 1);
    const std::string lines = platform::read_file(task / "error.txt");
    EXPECT_NE(lines.find("a\nb.step"), std::string::npos) << lines;
    EXPECT_EQ(lines.find('\r'), std::string::npos);

    // This file exists, so the failure comes from its content and not from a missing path.
    korvex::testing::write_text(task / "bad.igs", "garbage\n");
    korvex::testing::write_text(task / "request.json",
                                "{\"path\": \"" + (task / "bad.igs").string() + "\", \"tolerance\": 0.08}");
    EXPECT_EQ(run_worker(task.path()), 1);
    const std::string message = platform::read_file(task / "error.txt");
    // rfind with position 0 tests only the start of the message.
    EXPECT_EQ(message.rfind("IGES", 0), 0u) << message;
}

}  // namespace
}  // namespace korvex::three_d
