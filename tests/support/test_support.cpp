/*
 * Gives the tests scratch directories, file helpers and in-memory archives, along with packers, a
 * decoder and size calculators for one LZSS format. File helpers take string paths and turn them
 * into file system paths through Native; Generic turns results back into strings. The archive
 * builders lay out headers and directories from U32 fields. PackLzss and PackGreedy both emit
 * through LzssWriter, UnpackLzssLiterally reads such a stream back, and BruteForcePackedSize and
 * SlowOptimalPackedSize search independently for the smallest size a stream can have.
 */
#include "test_support.hpp"

#include "naming.hpp"
#include "paths.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

namespace exi::test {

namespace fs = std::filesystem;

namespace {

fs::path Native(const std::string& path) {
#ifdef _WIN32
    // The tests' strings are UTF-8, as the engine's are; Windows would read them as ANSI.
    return fs::path(std::u8string(path.begin(), path.end()));
#else
    return fs::path(path);
#endif
}

std::string Generic(const fs::path& path) {
#ifdef _WIN32
    // The generic form uses "/" between parts, so the result can be joined and compared like the
    // other paths here.
    std::u8string utf8 = path.generic_u8string();
    return std::string(utf8.begin(), utf8.end());
#else
    return path.string();
#endif
}

}  // namespace

TempDir::TempDir() : TempDir(Generic(fs::temp_directory_path())) {}

TempDir::TempDir(const std::string& base) {
#ifdef _WIN32
    // Written with "/", which Windows takes as well, so that the tests' joins read alike.
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory returns false when the name is already taken, so a collision just draws
    // another number. Other failures throw and end the loop.
    for (;;) {
        fs::path candidate = Native(base) / ("exi-test-" + std::to_string(random() % 1000000));
        if (fs::create_directory(candidate)) {
            path_ = Generic(candidate);
            return;
        }
    }
#else
    // mkdtemp replaces the six X characters inside this buffer, so pattern holds the real
    // directory name only after the call succeeds.
    std::string pattern = (fs::path(base) / "exi-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
#endif
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken permissions away from the directory, which would stop remove_all from
    // listing or emptying it. Both calls report through an error code, since a destructor must not
    // throw.
    fs::permissions(Native(path_), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(Native(path_), ignored);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    // Binary mode keeps "\r\n" and other bytes exactly as given on Windows too.
    std::ofstream out(Native(path), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(Native(path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as existing.
    const auto type = fs::symlink_status(Native(path), error).type();
    return !error && type != fs::file_type::not_found;
}

void MakeDirs(const std::string& path) {
    fs::create_directories(Native(path));
}

void RemoveTree(const std::string& path) {
    // A path that does not exist is no error here, but a failed removal throws, unlike in the
    // TempDir destructor.
    fs::remove_all(Native(path));
}

std::string Canonical(const std::string& path) {
    // canonical resolves links and needs the path to exist; otherwise it throws.
    return Generic(fs::canonical(Native(path)));
}

bool UnderWine() {
#ifdef _WIN32
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not, so finding it tells the
    // two apart.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

std::string HostPath(const std::string& path) {
#ifdef _WIN32
    std::string out = path;
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
#else
    return path;
#endif
}

std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> entries;
    for (auto it = fs::recursive_directory_iterator(Native(root));
         it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = Generic(fs::relative(it->path(), Native(root)));
        // is_directory follows links, so the second test keeps a link to a directory from being
        // marked as a directory.
        if (it->is_directory() && !it->is_symlink()) rel += "/";
        entries.push_back(rel);
    }
    // Directory iteration has no defined order; sorting makes lists comparable.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Little-endian whatever the host: 0x01020304 becomes 04 03 02 01.
Bytes U32(std::uint32_t v) {
    Bytes b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return b;
}

Bytes Hex(std::initializer_list<int> bytes) {
    Bytes out;
    for (int b : bytes)
        out += static_cast<char>(b);
    return out;
}

std::uint32_t U32At(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Going through unsigned char stops a byte such as 0xFF from being sign-extended over the
        // higher bits. at() throws when fewer than four bytes remain.
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at + i))) << (8 * i);
    }
    return v;
}

Bytes Repeat(const Bytes& bytes, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i)
        out += bytes;
    return out;
}

Bytes Pseudorandom(std::size_t n, std::uint32_t seed) {
    Bytes out(n, '\0');
    // The shifts below can never leave a state of zero. Adding 1 makes seed 0 start from 1
    // instead.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return out;
}

Bytes TextLike(std::size_t n, std::uint32_t seed) {
    static const char* words[] = {"the ",     "archive ", "member ", "of ",   "and ",   "packed ",
                                  "data ",    "image ",   "to ",     "game ", "level ", "sound ",
                                  "texture ", "map ",     "is ",     "a ",    "file ",  "\r\n"};
    Bytes out;
    std::uint32_t x = seed + 12345;
    while (out.size() < n) {
        // The word is picked from the upper bits because the low bits of such a generator repeat
        // after short periods.
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % (sizeof words / sizeof *words)];
    }
    // The last word may overshoot n and is cut, so exactly n bytes come back.
    out.resize(n);
    return out;
}

Bytes BuildDat(const std::vector<DatMember>& members, const Bytes& leadBytes, const Bytes& gap) {
    // Where member data starts: a 16-byte header, then 76 bytes per member (three 4-byte fields
    // and a 64-byte name), then the gap. One member without a gap has its data at 92.
    const std::size_t prefix = 16 + 76 * members.size() + gap.size();
    Bytes directory;
    Bytes data;
    for (const auto& m : members) {
        Bytes name = m.name;
        // Shorter names are padded with zeros and longer ones cut; a name of 64 bytes or more ends
        // up without a terminator.
        name.resize(64, '\0');
        // The third field is counted from the start of the file, so it must be computed before
        // this member's data is appended.
        directory += U32(m.opaque) + U32(static_cast<std::uint32_t>(m.data.size())) +
                     U32(static_cast<std::uint32_t>(prefix + data.size())) + name;
        data += m.data;
    }
    Bytes lead = leadBytes;
    lead.resize(8, '\0');
    return lead + U32(static_cast<std::uint32_t>(members.size())) +
           U32(static_cast<std::uint32_t>(prefix + data.size())) + directory + gap + data;
}

Bytes BuildPak(const std::vector<PakMember>& members, const Bytes& afterDirectory) {
    Bytes data;
    Bytes directory = U32(static_cast<std::uint32_t>(members.size()));
    for (const auto& m : members) {
        // A negative size means "use the stored length"; a value of zero or more is written as it
        // is, even if it disagrees with the data.
        std::int32_t size = m.size >= 0 ? m.size : static_cast<std::int32_t>(m.stored.size());
        Bytes name = m.name + Bytes(1, '\0');
        // Data comes first in the file, so data.size() is already the member's file offset. The
        // third field is the packed length, or 0 for a member stored plain, and the name length
        // includes its terminating zero.
        directory += U32(static_cast<std::uint32_t>(data.size())) +
                     U32(static_cast<std::uint32_t>(size)) +
                     U32(m.packed ? static_cast<std::uint32_t>(m.stored.size()) : 0) +
                     U32(static_cast<std::uint32_t>(name.size())) + name;
        data += m.stored;
    }
    directory += afterDirectory;
    // The last four bytes give the offset of the directory, which follows the data directly.
    // afterDirectory lies between the two.
    return data + directory + U32(static_cast<std::uint32_t>(data.size()));
}

PakMember PackedMember(const Bytes& name, const Bytes& content) {
    // The size field carries the unpacked length, since stored now holds the packed bytes.
    return {name, PackLzss(content), static_cast<std::int32_t>(content.size()), true};
}

Bytes BuildMip(const std::vector<MipImage>& images, const Bytes& leadBytes) {
    Bytes lead = leadBytes;
    lead.resize(8, '\0');
    Bytes out = lead + U32(static_cast<std::uint32_t>(images.size()));
    // Pixel offsets count from the start of the file, past a 12-byte header and 12 bytes per
    // image: with two images the first pixels are at 36.
    std::size_t offset = 12 + 12 * images.size();
    for (const auto& image : images) {
        out += U32(image.width) + U32(image.height) + U32(static_cast<std::uint32_t>(offset));
        offset += image.pixels.size();
    }
    for (const auto& image : images)
        out += image.pixels;
    return out;
}

namespace {

// Emits items with flag words placed where the decoder reads them.
class LzssWriter {
  public:
    explicit LzssWriter(std::size_t unpacked) {
        // The 8-byte header is four zero bytes and the unpacked size; the first flag word follows
        // it.
        out_ = Bytes(4, '\0') + U32(static_cast<std::uint32_t>(unpacked));
        StartWord();
    }
    void Literal(char c) {
        // The flag goes first: if it fills the word, the next word is reserved ahead of this byte,
        // which is where the decoder looks for it.
        Bit(0);
        out_ += c;
    }
    void Reference(std::size_t distance, std::size_t count) {
        // Counts 2 to 9 fit in three bits as 0 to 7, sent high bit first after the flag 1. The
        // distance, 1 to 256, is stored as 256 minus itself: 1 gives 255 and 256 gives 0.
        unsigned code = static_cast<unsigned>(count - 2);
        Bit(1);
        Bit((code >> 2) & 1);
        Bit((code >> 1) & 1);
        Bit(code & 1);
        out_ += static_cast<char>(256 - distance);
    }
    Bytes Finish() {
        // Writes the last word even if it is partly filled or empty; unused bits stay zero.
        Flush();
        return out_;
    }

  private:
    void StartWord() {
        // Remembers where the two placeholder bytes sit, because the word's value is known only
        // after later items have been appended.
        wordAt_ = out_.size();
        out_ += Bytes(2, '\0');
        word_ = 0;
        bits_ = 0;
    }
    void Flush() {
        out_[wordAt_] = static_cast<char>(word_ & 0xFF);
        out_[wordAt_ + 1] = static_cast<char>(word_ >> 8);
    }
    // A full word is written out and the next one reserved at once, as the decoder reads it.
    void Bit(unsigned b) {
        // Bits fill from the top, so the first item's flag is bit 15.
        word_ |= static_cast<std::uint16_t>(b << (15 - bits_));
        if (++bits_ == 16) {
            Flush();
            StartWord();
        }
    }

    Bytes out_;
    std::size_t wordAt_ = 0;
    std::uint16_t word_ = 0;
    int bits_ = 0;
};

}  // namespace

Bytes PackLzss(const Bytes& content) {
    LzssWriter writer(content.size());
    // head holds the newest position for each hash and prev links each position to the next older
    // one; -1 ends a chain.
    std::vector<std::int64_t> head(1 << 16, -1);
    std::vector<std::int64_t> prev(content.size(), -1);
    auto hash = [&](std::size_t i) {
        const unsigned a = static_cast<unsigned char>(content[i]);
        const unsigned b = static_cast<unsigned char>(content[i + 1]);
        return ((a << 8) ^ (b * 31u)) & 0xFFFFu;
    };
    std::size_t i = 0;
    while (i < content.size()) {
        std::size_t bestLength = 0;
        std::size_t bestDistance = 0;
        if (i + 1 < content.size()) {
            int chain = 0;
            // At most 32 candidates are tried, so a longer match further down the chain can be
            // missed. PackGreedy has no such limit.
            for (std::int64_t j = head[hash(i)]; j >= 0 && chain < 32;
                 j = prev[static_cast<std::size_t>(j)], ++chain) {
                std::size_t distance = i - static_cast<std::size_t>(j);
                // Chains run from newest to oldest, so every later candidate would be too far away
                // as well.
                if (distance > 256) break;
                // Different pairs can share a hash, so comparison starts at the first byte. The
                // match may run past i into the bytes being produced: "aaaaa" becomes one literal
                // and a reference with distance 1 and count 4.
                std::size_t length = 0;
                while (length < 9 && i + length < content.size() &&
                       content[static_cast<std::size_t>(j) + length] == content[i + length]) {
                    ++length;
                }
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = distance;
                }
            }
        }
        std::size_t step = 1;
        if (bestLength >= 2) {
            writer.Reference(bestDistance, bestLength);
            step = bestLength;
        } else {
            writer.Literal(content[i]);
        }
        // Positions covered by a reference are entered too, so later matches can start inside it.
        // The last byte has no pair to hash and is left out.
        for (std::size_t k = 0; k < step; ++k, ++i) {
            if (i + 1 < content.size()) {
                auto h = hash(i);
                prev[i] = head[h];
                head[h] = static_cast<std::int64_t>(i);
            }
        }
    }
    return writer.Finish();
}

Bytes UnpackLzssLiterally(const Bytes& packed) {
    auto byteAt = [&](std::size_t at) -> unsigned {
        if (at >= packed.size()) throw std::runtime_error("input ran out");
        return static_cast<unsigned char>(packed[at]);
    };
    std::size_t unpacked = U32At(packed, 4);
    Bytes out(unpacked, '\0');
    std::size_t in = 8;
    unsigned word = byteAt(in) | byteAt(in + 1) << 8;
    in += 2;
    int left = 16;
    auto takeBit = [&]() {
        unsigned bit = (word >> 15) & 1;
        word = (word << 1) & 0xFFFF;
        // The next word is fetched as soon as the 16th bit is taken, before the item's own byte.
        // Input that ends right after a full word therefore throws, even if no further item is
        // due.
        if (--left == 0) {
            word = byteAt(in) | byteAt(in + 1) << 8;
            in += 2;
            left = 16;
        }
        return bit;
    };
    std::size_t pos = 0;
    while (pos < unpacked) {
        if (takeBit() == 0) {
            out[pos++] = static_cast<char>(byteAt(in++));
        } else {
            unsigned a = takeBit();
            unsigned b = takeBit();
            unsigned c = takeBit();
            std::size_t count = 4 * a + 2 * b + c + 2;
            unsigned d = byteAt(in++);
            // A reference may reach back no further than the output so far: at pos 1 only d = 255
            // passes.
            if (256 - d > pos) throw std::runtime_error("reference before the start");
            std::size_t from = pos - 256 + d;
            // Copying byte by byte lets a reference repeat bytes it has just written, and stops at
            // the declared size if the count would run beyond it.
            for (std::size_t k = 0; k < count && pos < unpacked; ++k)
                out[pos++] = out[from++];
        }
    }
    return out;
}

namespace {

// Bytes from 0 up to 9 in which content agrees with itself `distance` bytes back, as the
// decoder's copy would produce them.
std::size_t MatchAt(const Bytes& content, std::size_t pos, std::size_t distance) {
    std::size_t n = 0;
    // distance must be between 1 and pos, or the index would fall before the start.
    while (n < 9 && pos + n < content.size() && content[pos + n] == content[pos + n - distance])
        ++n;
    return n;
}

std::size_t SizeOfParse(std::size_t literals, std::size_t references) {
    // 10 is the header plus the first flag word. A literal uses one flag bit and a reference four,
    // and each 16 bits used add another word at once: 16 literals take 10 + 16 + 2 = 28 bytes.
    return 10 + literals + references + 2 * ((literals + 4 * references) / 16);
}

}  // namespace

Bytes PackGreedy(const Bytes& content) {
    // Every earlier position that starts with the same two bytes, newest first, until 256 back.
    std::vector<std::int64_t> head(1 << 16, -1);
    std::vector<std::int64_t> previous(content.size(), -1);
    // The two bytes form the key without loss, so every chained candidate matches for at least two
    // bytes.
    auto pairAt = [&](std::size_t i) -> std::size_t {
        return static_cast<std::size_t>(static_cast<unsigned char>(content[i])) |
               static_cast<std::size_t>(static_cast<unsigned char>(content[i + 1])) << 8;
    };
    LzssWriter writer(content.size());
    std::size_t i = 0;
    auto insert = [&](std::size_t at) {
        if (at + 1 >= content.size()) return;
        previous[at] = head[pairAt(at)];
        head[pairAt(at)] = static_cast<std::int64_t>(at);
    };
    while (i < content.size()) {
        std::size_t bestLength = 0;
        std::size_t bestDistance = 0;
        if (i + 1 < content.size()) {
            for (std::int64_t j = head[pairAt(i)]; j >= 0 && i - static_cast<std::size_t>(j) <= 256;
                 j = previous[static_cast<std::size_t>(j)]) {
                std::size_t d = i - static_cast<std::size_t>(j);
                std::size_t length = MatchAt(content, i, d);
                // Strictly longer only, so among equal lengths the nearest position wins.
                if (length > bestLength) {
                    bestLength = length;
                    bestDistance = d;
                }
            }
        }
        std::size_t step = 1;
        if (bestLength >= 2) {
            writer.Reference(bestDistance, bestLength);
            step = bestLength;
        } else {
            writer.Literal(content[i]);
        }
        for (std::size_t k = 0; k < step; ++k)
            insert(i++);
    }
    return writer.Finish();
}

std::size_t BruteForcePackedSize(const Bytes& content) {
    const std::size_t n = content.size();
    // For each position, the distinct pairs of literal and reference counts that can lead there.
    // Size depends on these counts alone, not on item order, so the set loses nothing.
    std::vector<std::set<std::pair<std::size_t, std::size_t>>> reached(n + 1);
    reached[0].insert({0, 0});
    for (std::size_t pos = 0; pos < n; ++pos) {
        for (auto [literals, references] : reached[pos]) {
            reached[pos + 1].insert({literals + 1, references});
            for (std::size_t count = 2; count <= 9 && pos + count <= n; ++count) {
                bool found = false;
                for (std::size_t d = 1; d <= 256 && d <= pos && !found; ++d) {
                    // A longer match also serves every shorter count, so each count from 2 up is
                    // tried on its own.
                    found = MatchAt(content, pos, d) >= count;
                }
                if (found) reached[pos + count].insert({literals, references + 1});
            }
        }
    }
    std::size_t best = SIZE_MAX;
    for (auto [literals, references] : reached[n])
        best = std::min(best, SizeOfParse(literals, references));
    return best;
}

std::size_t SlowOptimalPackedSize(const Bytes& content) {
    const std::size_t n = content.size();
    // cost[pos][bits]: item bytes and flag words after the first, bits used in the last word.
    std::vector<std::array<std::size_t, 16>> cost(n + 1);
    for (auto& row : cost)
        row.fill(SIZE_MAX);
    cost[0][0] = 0;
    for (std::size_t pos = 0; pos < n; ++pos) {
        std::array<bool, 10> available{};
        for (std::size_t d = 1; d <= 256 && d <= pos; ++d) {
            // Marks each length up to the match. MatchAt stops at the end of content, so pos +
            // count below never passes n.
            for (std::size_t count = 2; count <= MatchAt(content, pos, d); ++count)
                available[count] = true;
        }
        for (std::size_t bits = 0; bits < 16; ++bits) {
            const std::size_t c = cost[pos][bits];
            if (c == SIZE_MAX) continue;
            auto relax = [&](std::size_t to, std::size_t flagBits) {
                std::size_t used = bits + flagBits;
                // Each item adds one byte, plus two when its bits fill the word. With 14 bits
                // used, a reference makes 18: one new word, with 2 bits used in it.
                std::size_t total = c + 1 + (used >= 16 ? 2 : 0);
                cost[to][used % 16] = std::min(cost[to][used % 16], total);
            };
            relax(pos + 1, 1);
            for (std::size_t count = 2; count <= 9; ++count) {
                if (available[count]) relax(pos + count, 4);
            }
        }
    }
    return 10 + *std::min_element(cost[n].begin(), cost[n].end());
}

std::string Crlf(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\r\n";
    return out;
}

std::string MakeMemberPath(const std::string& baseFolder, std::string_view storedName) {
    const std::string name = WithoutControlBytes(storedName);
    const std::string_view ext = StoredFileExt(name);
    const std::string folder =
        JoinPath(baseFolder, UpperCaseAscii(ext.empty() ? ext : ext.substr(1)));
    const std::string fileName = LowerCaseAscii(StoredFileName(name));
    // The stem ends at the first dot, so "a.b.wav" gives "a"; without a dot, min turns npos into
    // the full length.
    const std::string stem = fileName.substr(0, std::min(fileName.find('.'), fileName.size()));
    const std::string fileExt(StoredFileExt(fileName));
    CreateFolderIfMissing(folder);
    // Tries candidates from -1 upward and returns the first path not yet on disk. It creates only
    // the folder, so the caller must write the file before asking again, or the same path is
    // returned.
    for (std::int64_t k = -1;; ++k) {
        std::string path = JoinPath(folder, MemberNamer::CandidateName(stem, fileExt, k));
        if (!PathExists(path)) return path;
    }
}

}  // namespace exi::test
