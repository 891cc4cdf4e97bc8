// The runtime's pdf-worker mode alone: "pdf_page_worker pdf-worker FOLDER". The PDF tests and benchmark start it
// as their page worker, the same code the runtime runs, without building the whole runtime for them.
// "pdf_page_worker parent FILE OUT" is a window that runs the first page of FILE in such a worker, for ever: it
// writes the worker's process id into OUT once the run has started, for a test to kill it then.
#include "app/sources/page_worker.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/worker_task.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "parent") {
        using namespace korvex;
        const sources::PageWorkerPool pool(sources::page_pool_settings(platform::program_path()));
        const sources::PdfDocument doc(argv[2]);
        bool told = false;
        const sources::PageStop stop{.cancel = [&] {
                                         const sources::PageWorker* worker = sources::worker_of(doc);
                                         if (!told && worker && worker->child_pid()) {
                                             platform::write_file_atomic(
                                                 argv[3], std::to_string(*worker->child_pid()) + "\n");
                                             told = true;
                                         }
                                         return false;
                                     },
                                     .seconds = 3000};
        (void)doc.page(0).render(4.2, std::nullopt, stop);
        return 0;
    }
    if (argc != 3 || std::string(argv[1]) != "pdf-worker") {
        std::fputs("用法：pdf_page_worker pdf-worker folder\n", stderr);
        return 2;
    }
    const int status = korvex::sources::run_page_worker(argv[2]);
    std::fflush(nullptr);
    std::_Exit(status);
}
