#pragma once

#include <string>
#include <vector>

#include "file_stream.hpp"
#include "targa.hpp"

namespace exi {

// The TGA component's bytes go through the engine's streams, whose failures are the engine's.
class StreamSink : public targa::ByteSink {
  public:
    explicit StreamSink(FileStream& stream) : stream_(stream) {}
    void Write(const std::uint8_t* data, std::size_t size) override {
        stream_.WriteExact(data, size);
    }

  private:
    FileStream& stream_;
};

class StreamSource : public targa::ByteSource {
  public:
    explicit StreamSource(FileStream& stream) : stream_(stream), size_(stream.OpenSize()) {}
    std::uint64_t Size() override { return size_; }
    std::size_t ReadAt(std::uint64_t position, std::uint8_t* data, std::size_t n) override {
        stream_.Seek(position);
        return stream_.Read(data, n);
    }

  private:
    FileStream& stream_;
    std::uint64_t size_;
};

// A TGA component refusal as the engine's error.
[[noreturn]] void RethrowTga(const targa::TgaError& error);

// A whole bitmap as a TGA file that replaces what stands at path only when complete.
std::uint64_t WriteTgaFile(const std::string& path, const targa::Bitmap& bitmap);
// A whole TGA file into a bitmap; returns the decoder's warnings.
std::vector<std::string> ReadTgaFile(const std::string& path, targa::Bitmap& bitmap);

}  // namespace exi
