// "model_reading_window MODEL": a window that reads MODEL at the fine quality through the runtime's model worker
// beside it, with the environment it was given (cache, temporary folder), for a test to stop the worker and kill
// this window meanwhile.
#include "app/three_d/model_loading.h"
#include "platform/paths.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("用法：model_reading_window model\n", stderr);
        return 2;
    }
    using namespace korvex;
    three_d::set_worker_executable(platform::program_path().parent_path() / "KorvexRuntime");
    try {
        (void)three_d::read_model(argv[1], "fine");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
