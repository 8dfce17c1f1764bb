/*
 * Gives a finished member file its name by trying numbered candidates until a link succeeds, and
 * unlinks one that was linked early but not finished if the namer asks for that.
 */
#include "member_file.hpp"

#include <utility>

#include "naming.hpp"
#include "paths.hpp"

namespace exi {

// The link passes to the new object, so the moved-from destructor does not unlink the file.
MemberFile::MemberFile(MemberFile&& other) noexcept
    : namer_(other.namer_),
      key_(std::move(other.key_)),
      stem_(std::move(other.stem_)),
      ext_(std::move(other.ext_)),
      first_(other.first_),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      tried_(other.tried_),
      linked_(std::exchange(other.linked_, false)),
      finished_(other.finished_) {}

MemberFile::~MemberFile() {
    if (linked_ && !finished_ && namer_->DropsUnfinished())
        file_.Unlink(MemberNamer::CandidateName(stem_, ext_, first_));
}

void MemberFile::LinkForeseen() {
    tried_ = true;
    linked_ = file_.LinkAs(MemberNamer::CandidateName(stem_, ext_, first_));
}

void MemberFile::Finish() {
    std::int64_t k = first_;
    if (!linked_) {
        // The foreseen name was already tried and not obtained: from -1, the search resumes at 0.
        if (tried_) ++k;
        for (;; ++k) {
            if (file_.LinkAs(MemberNamer::CandidateName(stem_, ext_, k))) break;
        }
    }
    path_ = JoinPath(file_.Location().Path(), MemberNamer::CandidateName(stem_, ext_, k));
    finished_ = true;
    namer_->Taken(key_, first_, k);
    file_.Stream().Close();
}

}  // namespace exi
