// Writes the whole-run benchmark's corpora: bench_corpus OUTDIR SCALE.
// Each container comes with its members as a plain folder (for tar and cat to work on).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "packed_corpus.hpp"
#include "test_support.hpp"

namespace {

using exi::test::Bytes;

// Owns one open file for its lifetime. A failed open ends the process in the constructor, so Put
// and the destructor can rely on f being non-null.
struct Writer {
    std::FILE* f;
    explicit Writer(const std::string& path) : f(std::fopen(path.c_str(), "wb")) {
        if (!f) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    ~Writer() { std::fclose(f); }
    void Put(const Bytes& b) { std::fwrite(b.data(), 1, b.size(), f); }
};

// The temporary Writer is destroyed at the end of the statement, so the file is closed before Save
// returns.
void Save(const std::string& path, const Bytes& bytes) {
    Writer(path).Put(bytes);
}

// One xorshift step, which updates the caller's state in place and returns it. A state of 1
// becomes 270369; a state of 0 would stay 0, so seeds must be non-zero.
std::uint32_t Next(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// Sizes from 1 KiB to 1 MiB, most of them small.
std::size_t MixedSize(std::uint32_t& x) {
    // u runs from 0 to 0.9999, and squaring it in the exponent pulls sizes down: u = 0.5 gives
    // 1024 * 2^2.5, or 5792 bytes, so about half the members are no larger than that.
    double u = (Next(x) % 10000) / 10000.0;
    return static_cast<std::size_t>(1024.0 * std::pow(2.0, 10.0 * u * u));
}

// Must hold 20 entries, because main picks one with i % 20.
const char* const kExtensions[] = {"txt", "wav", "tga", "bin", "dds", "ogg", "lua",
                                   "xml", "ini", "dat", "mdl", "anm", "fnt", "png",
                                   "csv", "cfg", "mp3", "bmp", "shd", "map"};

// A PAK written member by member, so that no archive is held whole in memory.
void WritePak(const std::string& path, const std::vector<std::string>& names,
              const std::vector<Bytes>& stored, const std::vector<std::int32_t>& sizes,
              bool packed) {
    Writer out(path);
    // The directory is gathered in memory while the members go out, since it follows them in the
    // file.
    Bytes directory = exi::test::U32(static_cast<std::uint32_t>(names.size()));
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out.Put(stored[i]);
        // The third field is the stored size for a packed PAK and 0 for a plain one. The name
        // length counts the closing zero byte: "m0.txt" is written with length 7.
        directory += exi::test::U32(offset) + exi::test::U32(static_cast<std::uint32_t>(sizes[i])) +
                     exi::test::U32(packed ? static_cast<std::uint32_t>(stored[i].size()) : 0) +
                     exi::test::U32(static_cast<std::uint32_t>(names[i].size() + 1)) + names[i] +
                     Bytes(1, '\0');
        offset += static_cast<std::uint32_t>(stored[i].size());
    }
    // The final field is the sum of all stored sizes, which is where the directory begins, so a
    // reader can find it from the end of the file.
    out.Put(directory + exi::test::U32(offset));
}

void WriteDat(const std::string& path, const std::vector<std::string>& names,
              const std::vector<Bytes>& data) {
    Writer out(path);
    // Member data starts after a 16-byte header and 76 bytes per entry (three 4-byte fields and a
    // 64-byte name). Two members put the first data byte at 16 + 152 = 168.
    const std::uint32_t prefix = static_cast<std::uint32_t>(16 + 76 * names.size());
    Bytes directory;
    std::uint32_t offset = prefix;
    for (std::size_t i = 0; i < names.size(); ++i) {
        Bytes name = names[i];
        // Pads short names with zeros and cuts longer ones, so that every entry keeps the width
        // that prefix was computed from.
        name.resize(64, '\0');
        directory += exi::test::U32(0) +
                     exi::test::U32(static_cast<std::uint32_t>(data[i].size())) +
                     exi::test::U32(offset) + name;
        offset += static_cast<std::uint32_t>(data[i].size());
    }
    // After the loop offset points past the last member, so the header's second number is the size
    // of the whole file.
    out.Put(Bytes("BENCHDAT") + exi::test::U32(static_cast<std::uint32_t>(names.size())) +
            exi::test::U32(offset) + directory);
    for (const auto& d : data)
        out.Put(d);
}

// Makes one level only, so the parent must exist already. A folder that is already there is simply
// used again.
void Folder(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_corpus OUTDIR SCALE\n");
        return 2;
    }
    const std::string out = argv[1];
    const double scale = std::stod(argv[2]);
    // Rounds down but never below one, so a tiny scale still fills each container: 10000 * 0.00001
    // gives 1 member, not 0.
    auto scaled = [&](double n) { return static_cast<std::size_t>(std::max(1.0, n * scale)); };
    Folder(out);
    // Fixed seeds here and below make two runs at the same scale write the same bytes.
    std::uint32_t x = 12345;

    {  // plain PAK: mixed sizes and extensions
        const std::size_t n = scaled(10000);
        std::vector<std::string> names;
        std::vector<Bytes> data;
        std::vector<std::int32_t> sizes;
        Folder(out + "/plain");
        for (std::size_t i = 0; i < n; ++i) {
            std::string name = "m" + std::to_string(i) + "." + kExtensions[i % 20];
            Bytes d = exi::test::Pseudorandom(MixedSize(x), static_cast<std::uint32_t>(i));
            Save(out + "/plain/" + name, d);
            // The size has to be taken before d is moved into data.
            sizes.push_back(static_cast<std::int32_t>(d.size()));
            names.push_back(std::move(name));
            data.push_back(std::move(d));
        }
        WritePak(out + "/plain.pak", names, data, sizes, false);
    }
    {  // packed PAK: compressible members, packed by the benchmark's own encoder
        // Count and Next are the ones the encoder benchmark uses, so at equal scale both work on
        // the same members in the same order.
        const std::size_t n = exi::bench::PackedCorpus::Count(scale);
        exi::bench::PackedCorpus corpus;
        std::vector<std::string> names;
        std::vector<Bytes> stored;
        std::vector<std::int32_t> sizes;
        Folder(out + "/packed");
        for (std::size_t i = 0; i < n; ++i) {
            std::string name = "t" + std::to_string(i) + ".txt";
            Bytes content = corpus.Next();
            Save(out + "/packed/" + name, content);
            // sizes holds the unpacked length, while the packed length comes from stored inside
            // WritePak.
            sizes.push_back(static_cast<std::int32_t>(content.size()));
            stored.push_back(exi::test::PackLzss(content));
            names.push_back(std::move(name));
        }
        WritePak(out + "/packed.pak", names, stored, sizes, true);
    }
    {  // DATs: many small members; one shared name against distinct names of the same sizes,
       // in 20 folders (distinct) or in one, as the shared name's are (distinct1)
        for (const char* kind : {"small", "samename", "distinct", "distinct1"}) {
            const bool small = std::string(kind) == "small";
            const std::size_t n = small ? scaled(100000) : scaled(20000);
            // The three 20,000-member kinds start from the same seed and fill each member from its
            // index, so they hold identical data and differ only in their names.
            std::uint32_t y = small ? 7 : 99;
            std::vector<std::string> names;
            std::vector<Bytes> data;
            Folder(out + "/" + kind);
            for (std::size_t i = 0; i < n; ++i) {
                const std::string k = kind;
                // For i = 21 the name is "readme.txt" for samename, "f21.txt" for distinct1, and
                // "f21.wav" for the other two.
                std::string name = k == "samename" ? "readme.txt"
                                   : k == "distinct1"
                                       ? "f" + std::to_string(i) + ".txt"
                                       : "f" + std::to_string(i) + "." + kExtensions[i % 20];
                // Sizes run from 256 to 2047 bytes.
                Bytes d =
                    exi::test::Pseudorandom(256 + Next(y) % 1792, static_cast<std::uint32_t>(i));
                // The plain copy is named by index, because members that share a name would
                // overwrite each other in the folder.
                Save(out + "/" + kind + "/f" + std::to_string(i), d);
                names.push_back(std::move(name));
                data.push_back(std::move(d));
            }
            WriteDat(out + "/" + kind + ".dat", names, data);
        }
    }
    {  // MIP: 1024 x 1024 images, and their raw pixels (red, green, blue, alpha)
        const std::size_t n = scaled(64);
        std::vector<exi::test::MipImage> images;
        Folder(out + "/images");
        Writer mip(out + "/images.mip");
        mip.Put(Bytes("BENCHMIP") + exi::test::U32(static_cast<std::uint32_t>(n)));
        const std::size_t block = 1024 * 1024 * 4;
        for (std::size_t i = 0; i < n; ++i) {
            // Pixels start after the 12-byte header and n records of 12 bytes: with 64 images the
            // first is at 780 and each next one 4 MiB later. Offsets fit 32 bits up to 1024
            // images.
            mip.Put(exi::test::U32(1024) + exi::test::U32(1024) +
                    exi::test::U32(static_cast<std::uint32_t>(12 + 12 * n + block * i)));
        }
        // The blocks must follow in record order, as their offsets are already written. Only one
        // image is in memory at a time.
        for (std::size_t i = 0; i < n; ++i) {
            Bytes pixels = exi::test::Pseudorandom(block, static_cast<std::uint32_t>(i + 1));
            Save(out + "/images/img" + std::to_string(i) + ".raw", pixels);
            mip.Put(pixels);
        }
    }
    return 0;
}
