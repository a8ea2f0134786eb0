#include <QApplication>
#include <benchmark/benchmark.h>

#include "platform/memory/heap_policy.h"

// Benchmarks measure layout and text work too, so they run inside an offscreen application.
int main(int argc, char** argv) {
    // As the program does, so that the memory figures are the program's.
    idealoom::platform::keepLargeBlocksOutOfTheHeaps();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
