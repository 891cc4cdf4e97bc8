/*
 * Keeps one process-wide error handler behind a mutex and passes errors to it. report_unhandled
 * copies the handler under the lock and calls it after release, so a handler may itself install
 * another without deadlock. If a handler throws, its own exception is dropped and the original
 * error goes to stderr.
 */
#include "platform/guard.h"

#include <cstdio>
#include <mutex>

namespace korvex {
namespace {

std::mutex handler_mutex;

void write_to_stderr(std::exception_ptr error, const char* context)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", context, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown error\n", context);
    }
}

UnhandledErrorHandler& current_handler()
{
    // Built on first use, so a call during static initialisation already finds the default.
    static UnhandledErrorHandler handler = write_to_stderr;
    return handler;
}

}  // namespace

UnhandledErrorHandler set_unhandled_error_handler(UnhandledErrorHandler handler)
{
    std::lock_guard lock(handler_mutex);
    UnhandledErrorHandler previous = std::move(current_handler());
    current_handler() = handler ? std::move(handler) : UnhandledErrorHandler(write_to_stderr);
    return previous;
}

void report_unhandled(std::exception_ptr error, const char* context) noexcept
{
    UnhandledErrorHandler handler;
    {
        std::lock_guard lock(handler_mutex);
        handler = current_handler();
    }
    try {
        handler(error, context);
    } catch (...) {
        write_to_stderr(error, context);
    }
}

}  // namespace korvex
