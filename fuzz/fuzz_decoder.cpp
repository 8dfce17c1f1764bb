#include <cstring>

#include "pak_decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that the sanitizer sees any read past the stored bytes.
    std::unique_ptr<std::uint8_t[]> packed(new std::uint8_t[size]);
    if (size > 0) std::memcpy(packed.get(), data, size);
    exi::MemoryBuffer out;
    try {
        exi::DecompressPak(packed.get(), size, out);
    } catch (const exi::EPackedDataError&) {
    }
    return 0;
}
