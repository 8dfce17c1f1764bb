#include "pak_repack.hpp"

namespace exi {

void LeadBytesRule::Observe(std::uint32_t leadBytes, std::uint32_t packedSize) {
    if (seen_++ == 0) first_ = leadBytes;
    allSame_ = allSame_ && leadBytes == first_;
    allOwnSize_ = allOwnSize_ && leadBytes == packedSize;
}

std::uint32_t LeadBytesRule::For(std::uint32_t originalLeadBytes, std::uint32_t packedSize) const {
    if (seen_ > 0 && allOwnSize_) return packedSize;
    if (seen_ > 0 && allSame_) return first_;
    return originalLeadBytes;
}

bool MemberRepacker::Pack(FileStream& file, std::uint64_t size, std::uint32_t originalLeadBytes) {
    content_.SetSize(static_cast<std::size_t>(size));
    if (size > 0) file.ReadExact(content_.Data(), content_.Size());
    encoder_.Compress(content_.Data(), content_.Size(), 0, packed_);
    if (packed_.Size() >= content_.Size()) return false;
    StoreU32(packed_.Data(),
             rule_.For(originalLeadBytes, static_cast<std::uint32_t>(packed_.Size())));
    CheckPackedForm(packed_.Data(), packed_.Size(), content_.Data(), content_.Size(), scratch_);
    return true;
}

}  // namespace exi
