// What making an output durable costs: a converted block written through the
// atomic output file, with the time of close() (data sync, putting the file
// in place, folder sync) reported apart from the writes. Runs in the folder
// named by QUORVANT_BENCH_DIR (default: the temporary folder), which should be
// on the disk a user converts to, not on a memory file system.
//
//   build/bench/bench_durable_output --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "io/atomic_file.h"
#include "io/sample_blocks.h"

namespace quorvant {
namespace {

std::string BenchFolder()
{
    const char* dir = std::getenv("QUORVANT_BENCH_DIR");
    return dir ? dir : std::filesystem::temp_directory_path().string();
}

void WriteThroughAtomicFile(benchmark::State& state)
{
    const std::size_t bytes = std::size_t(state.range(0)) << 20;
    ByteArray block = ByteArray::Allocate(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        block.data()[i] = uint8_t(i * 131 + 7);
    const std::string target = BenchFolder() + "/quorvant-bench-durable-" + std::to_string(::getpid()) + ".wav";
    double closeSeconds = 0;
    for (auto _ : state) {
        auto file = AtomicFile::Create(target);
        if (!file || !file->reserve(bytes) || !file->write(block.data(), bytes)) {
            state.SkipWithError("could not write the output");
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        if (!file->close()) {
            state.SkipWithError("could not close the output");
            break;
        }
        closeSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::filesystem::remove(target);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["close_s"] = benchmark::Counter(closeSeconds / double(state.iterations()));
}

BENCHMARK(WriteThroughAtomicFile)->Arg(1)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvant

BENCHMARK_MAIN();
