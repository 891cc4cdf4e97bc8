#include "app/entry/model_worker.h"

#include "app/model/ids.h"
#include "app/model/strict_json.h"
#include "app/shell/crash_dump.h"
#include "app/three_d/mesh_files.h"
#include "app/three_d/model_loading.h"
#include "app/three_d/step_reader.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/processes.h"

#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>

namespace korvex::entry {

namespace {

namespace fs = std::filesystem;

// A read allocates and frees much memory in large blocks from several threads. This short-lived process keeps
// what it frees (a large top pad and trim threshold, and blocks up to 32 MB from the heap rather than mapped one
// by one) instead of handing it back and faulting it in again: about a tenth of a fine read, for a peak a few
// per cent higher.
void keep_freed_memory()
{
    ::mallopt(M_TOP_PAD, 128 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace

int run_model_worker(const fs::path& folder)
{
    keep_freed_memory();
    // Meshing a part kilometres long at the fine tolerance can take more memory than the machine has; should it,
    // the kernel ends this worker (the window reports the failed read) rather than the window and its project.
    platform::offer_to_out_of_memory_killer();
    shell::enable_fault_dumper(STDERR_FILENO);
    try {
        const model::Json request = model::json_loads(platform::read_file(folder / "request.json"));
        if (!request.is_object() || !request.contains("path") || !request["path"].is_string() ||
            !request.contains("tolerance") || !request["tolerance"].is_number())
            throw UserError("模型读取请求无效。");
        // A worker stopped by a signal when the window dies would hold its memory and task folder for ever; the
        // kernel ends it with the window whatever its state. Started by hand, without the window's id, it is not
        // tied.
        if (const auto parent = request.find("parent"); parent != request.end() && parent->is_number_integer() &&
                                                        parent->get<long long>() > 0 &&
                                                        parent->get<long long>() <= INT_MAX)
            platform::end_with_parent(int(parent->get<long long>()));
        const fs::path path = platform::text_path(request["path"].get_ref<const std::string&>());
        const double tolerance = request["tolerance"].get<double>();
        three_d::ProgressReporter reporter(folder);
        const Progress progress = [&reporter](int step, int total, const std::string& text) { reporter(step, total, text); };
        const std::string signature = model::fingerprint(path);
        three_d::ModelMesh mesh = three_d::read_step(path, tolerance, progress);
        if (model::fingerprint(path) != signature)
            throw UserError("读取期间模型文件发生变化，请重新导入");
        mesh.model_signature = signature;
        reporter(0, 0, "准备模型显示");
        three_d::write_mesh(folder, mesh);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "模型读取失败：%s\n", error_report(std::current_exception()).c_str());
        std::fflush(stderr);
        three_d::write_worker_failure(folder, error);
        return 1;
    }
}

}  // namespace korvex::entry
