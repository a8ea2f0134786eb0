#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

// A benchmark program for the smoke harness's own test: one sound family, and one family for each
// way a benchmark can fail, which the harness must report as failed.
namespace {

// Only the smallest size may run.
void BM_Sound(benchmark::State& state) {
    if (state.range(0) > 1)
        state.SkipWithError("a larger size ran");
    for (auto _ : state) benchmark::DoNotOptimize(state.range(0));
}
BENCHMARK(BM_Sound)->Arg(1)->Arg(1000);

void BM_EndsWithError(benchmark::State& state) {
    for (auto _ : state) {
        state.SkipWithError("deliberate error");
        break;
    }
}
BENCHMARK(BM_EndsWithError);

void BM_Crashes(benchmark::State& state) {
    for (auto _ : state) std::abort();
}
BENCHMARK(BM_Crashes);

void BM_Hangs(benchmark::State& state) {
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::hours(1));
}
BENCHMARK(BM_Hangs);

void BM_ExitsWithThree(benchmark::State&) {
    std::exit(3);
}
BENCHMARK(BM_ExitsWithThree);

}  // namespace

BENCHMARK_MAIN();
