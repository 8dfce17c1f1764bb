// The naming rule on 20,000 members that share one name against 20,000 distinct names: with
// the remembered counters the shared name should cost less than twice as much.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "file_stream.hpp"
#include "naming.hpp"
#include "test_support.hpp"

namespace {

double Seconds(int members, bool sameName, bool cached) {
    exi::test::TempDir dir;
    exi::MemberNamer namer;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < members; ++i) {
        std::string name = sameName ? "readme.txt" : "readme" + std::to_string(i) + ".txt";
        if (cached) {
            namer.CreateMemberFile(dir.Path(), name).Finish();
        } else {
            exi::FileStream::CreateExclusive(exi::test::MakeMemberPath(dir.Path(), name));
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(int members, bool sameName, bool cached) {
    double runs[3];
    for (double& r : runs)
        r = Seconds(members, sameName, cached);
    std::sort(runs, runs + 3);
    return runs[1];
}

}  // namespace

int main(int argc, char** argv) {
    const int members = argc > 1 ? std::stoi(argv[1]) : 20000;
    const double distinct = Median(members, false, true);
    const double same = Median(members, true, true);
    std::printf("%d members, distinct names: %.3f s\n", members, distinct);
    std::printf("%d members, one shared name: %.3f s\n", members, same);
    std::printf("ratio shared / distinct: %.2f (goal: below 2)\n", same / distinct);
    // The rule without memory probes j + 1 names for the j-th duplicate.
    const int few = members / 10;
    std::printf("without remembered counters, %d shared names: %.3f s (distinct: %.3f s)\n", few,
                Median(few, true, false), Median(few, false, false));
    return 0;
}
