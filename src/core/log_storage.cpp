/*
 * Collects a run log and reads one back. Appended lines gather in memory with their CR LF and move
 * to a temporary file once the buffer reaches its limit; the log is then the file's first spilled_
 * bytes followed by the text in memory, and rewinding and saving work on that joined sequence. For
 * reading, Load finds where the text ends and counts the lines, and indexing then steps forward
 * through the same line reader. Until Load has run, indexing gives an empty string.
 */
#include "log_storage.hpp"

#include <cstring>

#include "errors.hpp"
#include "replacing_file.hpp"
#include "temporary_file.hpp"

namespace exi {

void RunLogLines::push_back(std::string_view line) {
    text_.append(line).append("\r\n");
    ++count_;
    if (text_.size() >= kMemoryLimit) Spill();
}

void RunLogLines::SpillInto(std::shared_ptr<const Folder> folder, std::string displayPath) {
    spillFolder_ = std::move(folder);
    displayPath_ = std::move(displayPath);
    // Lines already spilled stay in the file they went to; with none spilled, a file left from
    // before is dropped so that the next spill creates one in the new folder.
    if (spilled_ == 0) file_.reset();
}

void RunLogLines::Spill() {
    if (!file_) {
        if (!spillFolder_) return;  // the lines stay in memory
        file_ = TemporaryFile::CreateUnplaced(spillFolder_, displayPath_);
    }
    file_->Seek(spilled_);
    file_->WriteExact(text_.data(), text_.size());
    spilled_ += text_.size();
    text_.clear();
}

// The text past the mark lies in memory, in the file or in both. With spilled_ at 1000, a mark at
// 1200 keeps 200 bytes of text_; a mark at 700 clears text_ and cuts the file to 700.
void RunLogLines::Rewind(Mark mark) {
    if (mark.bytes >= spilled_) {
        text_.resize(static_cast<std::size_t>(mark.bytes - spilled_));
    } else {
        text_.clear();
        file_->SetSize(mark.bytes);
        spilled_ = mark.bytes;
    }
    count_ = mark.lines;
}

template <typename Fn>
void RunLogLines::ForEachChunk(Fn&& fn) const {
    if (spilled_ > 0) {
        MemoryBuffer chunk(1 << 16);
        FileStream& file = *file_;
        for (std::uint64_t at = 0; at < spilled_;) {
            auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.Size(), spilled_ - at));
            file.Seek(at);
            file.ReadExact(chunk.Data(), n);
            fn(std::string_view(reinterpret_cast<const char*>(chunk.Data()), n));
            at += n;
        }
    }
    fn(std::string_view(text_));
}

void RunLogLines::SaveTo(const std::string& path) const {
    ReplacingFile out(path);
    ForEachChunk(
        [&](std::string_view chunk) { out.Stream().WriteExact(chunk.data(), chunk.size()); });
    out.Commit();
}

void LogLines::clear() {
    file_.reset();
    textEnd_ = 0;
    count_ = 0;
    Restart();
}

void LogLines::Restart() {
    nextLine_ = 0;
    nextByte_ = 0;
    currentLine_ = static_cast<std::size_t>(-1);
    current_.clear();
    bufferLength_ = 0;
}

void LogLines::Load(const std::string& path, const std::atomic<bool>* stop) {
    clear();
    file_ = FileStream::OpenRead(path);
    if (buffer_.Size() == 0) buffer_.SetSize(1 << 16);
    // The text ends at its first NUL byte.
    textEnd_ = file_->OpenSize();
    for (std::uint64_t at = 0; at < textEnd_ && Fill(at); at = bufferStart_ + bufferLength_) {
        const void* nul = std::memchr(buffer_.Data(), 0, bufferLength_);
        if (nul) {
            textEnd_ = bufferStart_ + static_cast<std::uint64_t>(
                                          static_cast<const std::uint8_t*>(nul) - buffer_.Data());
            break;
        }
    }
    Restart();
    while (nextByte_ < textEnd_) {
        if (stop != nullptr && count_ % 65536 == 0 && stop->load()) throw StopRequested{};
        ReadLine();
        ++count_;
    }
    Restart();
}

// Makes the buffer hold the bytes from `at` on; false at the end of the file.
bool LogLines::Fill(std::uint64_t at) {
    if (at >= bufferStart_ && at < bufferStart_ + bufferLength_) return true;
    file_->Seek(at);
    bufferStart_ = at;
    bufferLength_ = file_->Read(buffer_.Data(), buffer_.Size());
    return bufferLength_ > 0;
}

void LogLines::ReadLine() {
    current_.clear();
    while (nextByte_ < textEnd_) {
        if (!Fill(nextByte_)) {
            textEnd_ = nextByte_;  // the file became shorter
            return;
        }
        const char* begin =
            reinterpret_cast<const char*>(buffer_.Data()) + (nextByte_ - bufferStart_);
        const auto available = static_cast<std::size_t>(
            std::min<std::uint64_t>(bufferStart_ + bufferLength_, textEnd_) - nextByte_);
        std::size_t n = 0;
        while (n < available && begin[n] != '\r' && begin[n] != '\n')
            ++n;
        current_.append(begin, n);
        nextByte_ += n;
        // No line end in the buffered bytes: the loop refills and appends the rest, so a line may
        // span buffers.
        if (n == available) continue;
        // The byte is copied because the Fill below may overwrite the buffer, when CR is its last
        // byte and LF starts the next.
        const char end = begin[n];
        ++nextByte_;
        if (end == '\r' && nextByte_ < textEnd_ && Fill(nextByte_) &&
            buffer_.Data()[nextByte_ - bufferStart_] == '\n') {
            ++nextByte_;
        }
        return;
    }
}

const std::string& LogLines::operator[](std::size_t i) {
    static const std::string kNone;
    if (i >= count_ || !file_) return kNone;
    if (i == currentLine_) return current_;
    if (i < nextLine_) Restart();
    while (nextLine_ <= i) {
        ReadLine();
        currentLine_ = nextLine_++;
    }
    return current_;
}

}  // namespace exi
