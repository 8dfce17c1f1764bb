// Decoding speed of packed members: the engine's decoder against one that follows the steps
// literally, on about 64 MiB of output of text-like and of incompressible data.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "pak_decoder.hpp"
#include "test_support.hpp"

namespace {

using exi::test::Bytes;

// The unpacked size, which is also what both benchmarks count as processed, so their rates are
// output bytes per second and can be compared directly.
constexpr std::size_t kOutputSize = 64u << 20;

// Builds each packed input once and keeps it, so generating and packing stay out of the timed
// loops. References stay valid when another shape is added, because std::map does not move its
// elements. Any shape other than "text" gives pseudorandom data.
const Bytes& Packed(const std::string& shape) {
    static std::map<std::string, Bytes> cache;
    auto it = cache.find(shape);
    if (it == cache.end()) {
        Bytes content = shape == "text" ? exi::test::TextLike(kOutputSize, 1)
                                        : exi::test::Pseudorandom(kOutputSize, 1);
        it = cache.emplace(shape, exi::test::PackLzss(content)).first;
    }
    return it->second;
}

// One output buffer serves all iterations, whereas Literal receives a new string each time and its
// rate includes that cost.
void Fast(benchmark::State& state, const std::string& shape) {
    const Bytes& packed = Packed(shape);
    exi::MemoryBuffer out;
    for (auto _ : state) {
        exi::DecompressPak(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size(),
                           out);
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputSize));
}

void Literal(benchmark::State& state, const std::string& shape) {
    const Bytes& packed = Packed(shape);
    for (auto _ : state) {
        Bytes out = exi::test::UnpackLzssLiterally(packed);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOutputSize));
}

// Keeps each run's output rate, for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // The base class is called first so that the usual table still appears.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Skips aggregates such as mean and median. With repetitions, the last one's rate is
            // kept, since each overwrites the one before.
            if (run.run_type != Run::RT_Iteration) continue;
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    for (const char* shape : {"text", "random"}) {
        // These names are the keys looked up in rates after the run, so both places must change
        // together.
        benchmark::RegisterBenchmark((std::string("decode/fast/") + shape).c_str(), Fast, shape)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("decode/literal/") + shape).c_str(), Literal,
                                     shape)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-8s %12s %12s %8s\n", "data", "fast MB/s", "literal MB/s", "ratio");
    for (const char* shape : {"text", "random"}) {
        // A benchmark left out by a filter has no entry, and operator[] then yields 0. The test
        // below drops that row and so also avoids dividing by zero.
        double fast = reporter.rates["decode/fast/" + std::string(shape)] / 1e6;
        double literal = reporter.rates["decode/literal/" + std::string(shape)] / 1e6;
        if (fast > 0 && literal > 0) {
            std::printf("%-8s %12.0f %12.0f %7.2fx\n", shape, fast, literal, fast / literal);
        }
    }
    benchmark::Shutdown();
    return 0;
}
