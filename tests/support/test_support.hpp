#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "status.hpp"

namespace exi::test {

using Bytes = std::string;  // bytes held as a string: easy to compare and to print

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    // Below `base` instead (a folder outside the system's temporary folder).
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
// Removes path and everything below it; nothing there is no fault.
void RemoveTree(const std::string& path);
// The path with every link resolved, written as the tests write paths ("/" on Windows as well).
std::string Canonical(const std::string& path);
// Whether the test runs under wine (which reads a whole folder for each name it looks up).
bool UnderWine();
// Whether the platform has files without a name (Linux's O_TMPFILE); Windows has none.
#ifdef _WIN32
inline constexpr bool kUnnamedFiles = false;
#else
inline constexpr bool kUnnamedFiles = true;
#endif
// A path as the host writes it when it makes a path absolute: "\" on Windows.
std::string HostPath(const std::string& path);
// Every entry below root, as "relative/path" (folders end in "/"), sorted.
std::vector<std::string> ListTree(const std::string& root);

Bytes U32(std::uint32_t value);
Bytes Hex(std::initializer_list<int> bytes);
std::uint32_t U32At(const Bytes& bytes, std::size_t at);
Bytes Repeat(const Bytes& bytes, std::size_t times);
Bytes Pseudorandom(std::size_t n, std::uint32_t seed);
Bytes TextLike(std::size_t n, std::uint32_t seed);

// Containers built byte by byte in their canonical forms.
struct DatMember {
    Bytes name;  // placed in the 64-byte field, zero-padded (up to 64 bytes)
    Bytes data;
    std::uint32_t opaque = 0;
};
Bytes BuildDat(const std::vector<DatMember>& members, const Bytes& leadBytes = Bytes(8, 'L'),
               const Bytes& gap = {});

struct PakMember {
    Bytes name;
    Bytes stored;            // the bytes at Offset
    std::int32_t size = -1;  // -1: stored.size()
    bool packed = false;     // then stored are packed bytes and PackedSize = stored.size()
};
Bytes BuildPak(const std::vector<PakMember>& members, const Bytes& afterDirectory = {});
PakMember PackedMember(const Bytes& name, const Bytes& content);

struct MipImage {
    std::uint32_t width;
    std::uint32_t height;
    Bytes pixels;  // width x height x 4 bytes, red green blue fourth
};
Bytes BuildMip(const std::vector<MipImage>& images, const Bytes& leadBytes = Bytes(8, 'M'));

// The packed form of content: a small greedy encoder (the tool itself never packs).
Bytes PackLzss(const Bytes& content);
// The decoder at its plainest: 16-bit flag words read a bit at a time from the top; a 0 bit is
// a literal byte, a 1 bit is followed by three bits of count (2 to 9) and a byte d, the copy
// starting 256 - d bytes back, made a byte at a time.
Bytes UnpackLzssLiterally(const Bytes& packed);

// References to the engine's encoder, slow and plain on purpose.
// Greedy: at every position the longest match, from every earlier position within 256 bytes
// that starts with the same two bytes.
Bytes PackGreedy(const Bytes& content);
// The smallest packed size over every parse: the set of (literals, references) pairs that
// some parse of each prefix reaches, each count checked against every distance. Small inputs.
std::size_t BruteForcePackedSize(const Bytes& content);
// The same minimum by dynamic programming over all 16 flag-bit states, without pruning.
std::size_t SlowOptimalPackedSize(const Bytes& content);

// The naming rule at its plainest, the reference the engine's namer is checked against: the
// first candidate (the bare stem, then _0000, _0001 ...) at which nothing exists, found with
// one look-up each. May create the extension folder; the caller creates the file before it
// names the next member.
std::string MakeMemberPath(const std::string& baseFolder, std::string_view storedName);

// Records what a run reports.
class RecordingStatus : public StatusSink {
  public:
    void SetCurrentMessage(const std::string& text) override { messages.push_back(text); }
    void SetExtractedCaption(const std::string& text) override { extracted.push_back(text); }
    void ShowFileProgress(int percent) override { progress.push_back(percent); }
    void ShowTotalProgress(int percent) override { totals.push_back(percent); }
    void PumpMessages() override { ++pumps; }
    void AddResultLine(const std::string& line) override { results.push_back(line); }
    void AddSummaryLine(const std::string& line) override { summaries.push_back(line); }

    std::vector<std::string> messages;
    std::vector<std::string> extracted;
    std::vector<int> progress;
    std::vector<int> totals;
    std::vector<std::string> results;
    std::vector<std::string> summaries;
    int pumps = 0;
};

std::string Crlf(const std::vector<std::string>& lines);

}  // namespace exi::test
