#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file_stream.hpp"

namespace exi {

// A MIP set is the one original the tool changes in place. Before the first byte of a set
// changes, the old bytes of every block the patch will write go to an undo file beside it
// (the set's name + ".undo", shortened as TGA names are when too long), flushed to disk with its
// folder; the patch follows, is flushed, and the undo file is marked complete. An undo file that is
// not marked complete means a patch was cut short: the set is refused until `exi undo` has restored
// it.
//
// Layout: "EXIUNDO" and a version byte; a state byte (0 unfinished, 1 complete) and 7 zero
// bytes; the set's length, a checksum of the set as it was and the number of blocks, 8 bytes
// each, little-endian; then per block its offset and length (8 bytes each) and its old bytes.
std::string MipUndoPath(const std::string& setPath);

// "... run exi undo ..." when the set's undo file says a patch of it was cut short.
void RefuseInterruptedPatch(const std::string& setPath);

// The undo file of one patch.
class MipJournal {
  public:
    struct Block {
        std::uint64_t offset;
        std::uint64_t length;
    };
    // Replaces any complete undo file of an earlier patch; the set is untouched until this
    // returns, so a failure here (a full disk) leaves it as it was. With `extendEarlier` (the
    // set was patched before in the same run) the earlier undo file's blocks are kept after the
    // new ones, so that an undo still gives back the set as it was before the run.
    MipJournal(FileStream& set, const std::vector<Block>& blocks, bool extendEarlier = false);
    // Flushes the set, then marks the undo file complete.
    void MarkComplete();
    const std::string& Path() const { return path_; }

  private:
    FileStream& set_;
    std::string path_;
    std::optional<FileStream> file_;
};

// Restores the set from its undo file, checks it against the stored checksum and removes the
// undo file. Returns what was done, for the user.
std::string UndoMip(const std::string& setPath);

// Every write of a patch (undo file and set) goes through here. For tests that kill a patch at
// a chosen point: with EXI_TEST_KILL_AFTER_BYTES=N in the environment the process dies by
// SIGKILL once it has written N bytes.
void PatchWrite(FileStream& stream, const void* data, std::size_t n);

}  // namespace exi
