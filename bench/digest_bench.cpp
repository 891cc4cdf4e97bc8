// SHA-256 of files and texts: every install, uninstall and model import digests its files.
#include "app/model/ids.h"
#include "platform/files.h"
#include "platform/paths.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

namespace {
namespace fs = std::filesystem;

void BM_FingerprintFile(benchmark::State& state)
{
    const fs::path folder = korvex::platform::make_temp_folder("korvex-digest-bench-");
    const fs::path file = folder / "payload.bin";
    // The argument counts MiB: 64 << 20 gives a payload of 67,108,864 bytes. It is written before
    // the loop, so only the digest is timed.
    korvex::platform::write_file_atomic(file, std::string(std::size_t(state.range(0)) << 20, 'k'));
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::model::fingerprint(file));
    // The total covers all iterations, which turns the report into a throughput: 10 rounds of 64
    // MiB count as 671,088,640 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * (state.range(0) << 20));
    fs::remove_all(folder);
}
BENCHMARK(BM_FingerprintFile)->Arg(1)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_Sha256Text(benchmark::State& state)
{
    const std::string text(std::size_t(state.range(0)), 'k');
    for (auto _ : state)
        benchmark::DoNotOptimize(korvex::model::sha256_hex(text));
    // Here the argument is already in bytes, so it is not shifted as in the file benchmark.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256Text)->Arg(200)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
