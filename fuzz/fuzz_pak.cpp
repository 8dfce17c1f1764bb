/*
 * Hands each fuzz input to FuzzContainer as a PAK container.
 */
#include "container_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return exi::fuzz::FuzzContainer(data, size, exi::kPakKind, "in.pak", exi::ListPak);
}
