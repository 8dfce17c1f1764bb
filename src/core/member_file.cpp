#include "member_file.hpp"

#include <unistd.h>

namespace exi {

MemberFile::~MemberFile() {
    if (!finished_) {
        stream_.Close();
        ::unlink(path_.c_str());
    }
}

}  // namespace exi
