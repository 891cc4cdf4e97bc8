// The runtime's pdf-worker mode alone: "pdf_page_worker pdf-worker FOLDER". The PDF tests and benchmark start it
// as their page worker, the same code the runtime runs, without building the whole runtime for them.
#include "app/sources/page_worker.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3 || std::string(argv[1]) != "pdf-worker") {
        std::fputs("用法：pdf_page_worker pdf-worker folder\n", stderr);
        return 2;
    }
    const int status = korvex::sources::run_page_worker(argv[2]);
    std::fflush(nullptr);
    std::_Exit(status);
}
