// bench/gui_bench_main.h
// The main of a benchmark of widgets: a QApplication (offscreen unless a platform is set) around the run.
// Included by exactly one file of a benchmark executable.
#pragma once

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
