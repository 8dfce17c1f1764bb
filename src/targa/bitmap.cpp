/*
 * Sizes a bitmap's pixel store at four bytes per pixel.
 */
#include "targa.hpp"

namespace targa {

void Bitmap::SetSize(std::uint32_t width, std::uint32_t height) {
    width_ = width;
    height_ = height;
    pixels_.resize(std::size_t{width} * height * 4);
}

}  // namespace targa
