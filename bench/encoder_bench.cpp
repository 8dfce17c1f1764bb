// Packing speed and packed sizes: the engine's encoder on 16 MiB of text-like and of
// incompressible data, with and without the check that unpacks the result again; then every
// member of the whole-run benchmark's packed-members corpus packed by the engine and by greedy
// longest-match encoders, member by member.
// bench_encoder [--scale S] [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "packed_corpus.hpp"
#include "pak_encoder.hpp"
#include "test_support.hpp"

namespace {

using exi::test::Bytes;

constexpr std::size_t kInputSize = 16u << 20;

double D(std::size_t v) {
    return static_cast<double>(v);
}

const std::uint8_t* Ptr(const Bytes& b) {
    return reinterpret_cast<const std::uint8_t*>(b.data());
}

// Keeps one copy of each content, so the runs with and without the check pack the same bytes and
// generating them is not timed.
const Bytes& Input(const std::string& shape) {
    static std::map<std::string, Bytes> cache;
    auto it = cache.find(shape);
    if (it == cache.end()) {
        Bytes content = shape == "text" ? exi::test::TextLike(kInputSize, 1)
                                        : exi::test::Pseudorandom(kInputSize, 1);
        it = cache.emplace(shape, std::move(content)).first;
    }
    return it->second;
}

// The encoder and buffers live across iterations, as they do across members in CompareOnCorpus.
// The check runs inside the timed loop, so the gap between "encode" and "encode+check" is its
// cost.
void Encode(benchmark::State& state, const std::string& shape, bool check) {
    const Bytes& content = Input(shape);
    exi::PakEncoder encoder;
    exi::MemoryBuffer packed;
    exi::MemoryBuffer scratch;
    for (auto _ : state) {
        encoder.Compress(Ptr(content), content.size(), 0, packed);
        if (check) {
            exi::CheckPackedForm(packed.Data(), packed.Size(), Ptr(content), content.size(),
                                 scratch);
        }
        benchmark::DoNotOptimize(packed.Data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kInputSize));
    // Taken from the last iteration's result: packed size over plain size, so 0.25 means a quarter
    // of the input.
    state.counters["ratio"] = static_cast<double>(packed.Size()) / kInputSize;
}

// Sizes over the corpus. Every member's size is checked against the greedy encoders'; the
// unpacking check runs on every member as in a rebuild.
int CompareOnCorpus(double scale) {
    const std::size_t count = exi::bench::PackedCorpus::Count(scale);
    // A new PackedCorpus starts its sequence from the beginning, so Next must be called exactly
    // once per member to stay in step with the corpus on disk.
    exi::bench::PackedCorpus corpus;
    exi::PakEncoder encoder;
    exi::MemoryBuffer packed;
    exi::MemoryBuffer scratch;
    std::size_t plain = 0, optimal = 0, greedy = 0, stored = 0;
    std::size_t larger = 0, smaller = 0;
    double worst = 0, best = 0;
    double seconds = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes content = corpus.Next();
        // Only Compress lies between the two clock readings; making the content, checking it and
        // running the greedy encoders are left out of the speed.
        auto start = std::chrono::steady_clock::now();
        encoder.Compress(Ptr(content), content.size(), 0, packed);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        exi::CheckPackedForm(packed.Data(), packed.Size(), Ptr(content), content.size(), scratch);
        const std::size_t longest = exi::test::PackGreedy(content).size();
        const std::size_t lzss = exi::test::PackLzss(content).size();
        plain += content.size();
        optimal += packed.Size();
        greedy += longest;
        stored += lzss;
        // larger counts a member that loses to either greedy encoder, smaller only one that beats
        // the longest-match encoder. A tie with both counts in neither.
        if (packed.Size() > longest || packed.Size() > lzss) ++larger;
        if (packed.Size() < longest) ++smaller;
        // Percent saved against the longest-match size: 90 bytes against 100 gives 10, and a
        // larger result gives a negative number.
        double gain = 100.0 * (1.0 - D(packed.Size()) / D(longest));
        // The first member sets both bounds. Starting from 0 instead, worst would stay at 0
        // whenever every member gained.
        if (i == 0 || gain < worst) worst = gain;
        if (i == 0 || gain > best) best = gain;
    }
    std::printf("\npacked-members corpus: %zu members, %.1f MiB plain\n", count,
                D(plain) / 1048576.0);
    std::printf("%-34s %14s %8s\n", "encoder", "packed bytes", "of plain");
    // Divides by the finished total in plain, so it is used only after the loop.
    auto line = [&](const char* name, std::size_t bytes) {
        std::printf("%-34s %14zu %7.2f%%\n", name, bytes, 100.0 * D(bytes) / D(plain));
    };
    line("engine (optimal parse)", optimal);
    line("greedy longest match", greedy);
    line("greedy, corpus's own (chain 32)", stored);
    // The overall figure compares summed bytes, so large members weigh more; worst and best treat
    // each member alike.
    std::printf(
        "optimal vs greedy longest match: %.2f%% smaller in all; per member %.2f%% to "
        "%.2f%%\n",
        100.0 * (1.0 - D(optimal) / D(greedy)), worst, best);
    std::printf("engine encoding, member by member: %.1f MB/s\n", D(plain) / seconds / 1e6);
    std::printf("members smaller than greedy: %zu of %zu; larger than either greedy: %zu\n",
                smaller, count, larger);
    // A single member larger than either greedy form makes the exit status 1, so a script can
    // detect it.
    return larger == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 1;
    std::vector<char*> args;
    // Takes --scale and its value out of the arguments before the library parses the rest. Index 0
    // keeps the program name, and a final --scale without a value is passed on.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) {
            scale = std::atof(argv[++i]);
        } else {
            args.push_back(argv[i]);
        }
    }
    // argv now points into args, which must therefore outlive the call to Initialize.
    argc = static_cast<int>(args.size());
    argv = args.data();
    for (const char* shape : {"text", "random"}) {
        benchmark::RegisterBenchmark((std::string("encode/") + shape).c_str(), Encode, shape, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("encode+check/") + shape).c_str(), Encode, shape,
                                     true)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs whatever benchmarks were filtered out, and its result becomes the process's exit
    // status.
    return CompareOnCorpus(scale);
}
