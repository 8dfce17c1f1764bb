// The packer on any content: both match finders, and a small parse block that forces the walk
// back from checkpoints, give one packed size, and every form unpacks to the content exactly.
#include <cstring>

#include "pak_encoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept from input to input, as a rebuild keeps one encoder for many members.
    static exi::PakEncoder fastest;
    static exi::PakEncoder chains(1u << 18, exi::PakEncoder::MatchFinder::kHashChains);
    static exi::PakEncoder blocks(48);
    // An exact-size copy, so that the sanitizer sees any read past the content.
    std::unique_ptr<std::uint8_t[]> content(new std::uint8_t[size]);
    if (size > 0) std::memcpy(content.get(), data, size);
    exi::MemoryBuffer packed;
    exi::MemoryBuffer scratch;
    std::size_t first = 0;
    for (exi::PakEncoder* encoder : {&fastest, &chains, &blocks}) {
        encoder->Compress(content.get(), size, 0, packed);
        exi::CheckPackedForm(packed.Data(), packed.Size(), content.get(), size, scratch);
        if (first == 0) first = packed.Size();
        if (packed.Size() != first) __builtin_trap();
    }
    return 0;
}
