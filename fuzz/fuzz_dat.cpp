/*
 * Hands each fuzz input to FuzzContainer as a DAT container.
 */
#include "container_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return exi::fuzz::FuzzContainer(data, size, exi::kDatKind, "in.dat", exi::ListDat);
}
