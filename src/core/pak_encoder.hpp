#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "errors.hpp"
#include "memory_buffer.hpp"

namespace exi {

// A packed form that does not unpack to its content: a fault of the encoder, never of the data.
class EPackingError : public ExiError {
  public:
    using ExiError::ExiError;
};

// Packs members into the format DecompressPak reads, as small as the format allows: the parse
// is an optimal one (literals, and references of 2 to 9 bytes from 1 to 256 back), found by
// dynamic programming over the position and the flag bits used in the current flag word.
// Its tables are kept from one member to the next.
class PakEncoder {
  public:
    // How the longest matches are found: all 256 distances at once where the processor can,
    // or hash chains (the same matches, on every processor).
    enum class MatchFinder { kFastest, kHashChains };

    // The parse keeps 16 bytes for each of up to blockSize positions; a longer member is walked
    // back block by block, each block's profiles made again from a checkpoint.
    explicit PakEncoder(std::uint32_t blockSize = 1u << 18,
                        MatchFinder finder = MatchFinder::kFastest);
    PakEncoder(const PakEncoder&) = delete;
    PakEncoder& operator=(const PakEncoder&) = delete;

    // packed gets the member's whole stored bytes: leadBytes (little-endian) in bytes 0 to 3,
    // the size in bytes 4 to 7, then the flag words and items. size is at most 2^31 - 1.
    void Compress(const std::uint8_t* content, std::size_t size, std::uint32_t leadBytes,
                  MemoryBuffer& packed);

  private:
    void FindMatches(const std::uint8_t* content, std::uint32_t size);
    // One parse, ParseHere, built for every processor (Parse) and for AVX2 ones (ParseWide).
    std::size_t Parse(std::uint32_t size);
    std::size_t ParseWide(std::uint32_t size);
    std::size_t ParseHere(std::uint32_t size);
    void Emit(const std::uint8_t* content, std::uint32_t size, std::uint32_t leadBytes,
              std::size_t packedSize, MemoryBuffer& packed);

    // Per position: the longest match (capped at 9) and, from the hash chains, the distance
    // byte that reaches it, or from the wide finder the lane of distances that holds it.
    bool wide_;
    std::vector<std::uint8_t> longest_;
    std::vector<std::uint8_t> distanceByte_;
    // At each item's first position, its length (1 for a literal).
    std::vector<std::uint8_t> step_;
    // The parse's checkpoints and the profiles of the block it is walking back through.
    std::uint32_t blockSize_;
    std::vector<std::uint8_t> checkpoints_;
    std::vector<std::uint8_t> finals_;
    std::vector<std::uint64_t> groupOffsets_;
    // Match finder: positions count on across members, so old entries fall out of the window.
    std::unique_ptr<std::uint32_t[]> head2_;
    std::unique_ptr<std::uint32_t[]> head3_;
    std::unique_ptr<std::uint32_t[]> prev3_;
    std::uint32_t base_ = 0;
};

// Unpacks packed into scratch and compares the result with content: EPackingError if they
// differ in any byte or in length.
void CheckPackedForm(const std::uint8_t* packed, std::size_t packedSize,
                     const std::uint8_t* content, std::size_t size, MemoryBuffer& scratch);

}  // namespace exi
