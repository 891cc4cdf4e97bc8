// platform/guard.h
// Boundaries where no exception may pass: Qt slots and event handlers, thread entries, process entry.
#pragma once

#include <exception>
#include <functional>

namespace korvex {

// Receives every error that reached a boundary; the diagnostics install the real one (log, box).
using UnhandledErrorHandler = std::function<void(std::exception_ptr error, const char* context)>;

// Returns the previous handler. The default writes the error to stderr.
UnhandledErrorHandler set_unhandled_error_handler(UnhandledErrorHandler handler);

// Hands an error to the current handler; never throws, even if the handler does.
void report_unhandled(std::exception_ptr error, const char* context) noexcept;

// Runs `fn`; an exception it throws goes to the handler instead of Qt's event loop.
//   connect(button, &QPushButton::clicked, this, [this] { guarded([&] { save(); }); });
template <class F>
void guarded(F&& fn, const char* context = "未处理异常") noexcept
{
    try {
        fn();
    } catch (...) {
        report_unhandled(std::current_exception(), context);
    }
}

}  // namespace korvex
