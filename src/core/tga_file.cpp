/*
 * Writes bitmaps to TGA files and reads them back through the engine's streams, turning the
 * codec's TgaError into the engine's ETgaError on the way out.
 */
#include "tga_file.hpp"

#include "errors.hpp"
#include "replacing_file.hpp"

namespace exi {

void RethrowTga(const targa::TgaError& error) {
    throw ETgaError(error.what());
}

std::uint64_t WriteTgaFile(const std::string& path, const targa::Bitmap& bitmap) {
    ReplacingFile file(path);
    StreamSink sink(file.Stream());
    std::uint64_t bytes = 0;
    try {
        bytes = targa::WriteTGA(sink, bitmap, 1);
    } catch (const targa::TgaError& error) {
        throw ETgaError("Cannot write " + path + ": " + error.what());
    }
    // Reached only once WriteTGA has returned: a throw leaves the function with nothing committed.
    file.Commit();
    return bytes;
}

std::vector<std::string> ReadTgaFile(const std::string& path, targa::Bitmap& bitmap) {
    FileStream file = FileStream::OpenRead(path);
    StreamSource source(file);
    try {
        return targa::ReadTGA(source, path, bitmap);
    } catch (const targa::TgaError& error) {
        RethrowTga(error);
    }
}

}  // namespace exi
