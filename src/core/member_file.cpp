#include "member_file.hpp"

#include "naming.hpp"
#include "paths.hpp"

namespace exi {

void MemberFile::Finish() {
    for (std::int64_t k = first_;; ++k) {
        const std::string name = MemberNamer::CandidateName(stem_, ext_, k);
        if (!file_.LinkAs(name)) continue;
        path_ = JoinPath(file_.Location().Path(), name);
        namer_->Taken(key_, first_, k);
        file_.Stream().Close();
        return;
    }
}

}  // namespace exi
