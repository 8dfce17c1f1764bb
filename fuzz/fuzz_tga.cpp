/*
 * Decodes each fuzz input as a TGA; a TgaError is an accepted outcome, any other exception escapes
 * to the fuzzer.
 */
#include <cstring>
#include <memory>

#include "targa.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An allocation of exactly size bytes puts a read past the input outside it, where a sanitizer
    // can notice.
    std::unique_ptr<std::uint8_t[]> file(new std::uint8_t[size]);
    if (size > 0) std::memcpy(file.get(), data, size);
    targa::Bitmap bitmap;
    try {
        targa::DecodeTGA(file.get(), size, "fuzz.tga", bitmap);
    } catch (const targa::TgaError&) {
    }
    return 0;
}
