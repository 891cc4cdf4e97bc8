// bench/bench_app.h
// The QApplication of a widget benchmark that keeps Google Benchmark's own main: made on first use, offscreen.
#pragma once

#include <QApplication>

#include <memory>

namespace korvex::bench {

inline QApplication& app()
{
    static int argc = 1;
    static char name[] = "korvex_bench";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    }();
    return *instance;
}

}  // namespace korvex::bench
