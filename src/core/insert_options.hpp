#pragma once

namespace exi {

// How a replay treats the files its log names; the defaults rebuild as the original tool does.
struct InsertOptions {
    // A file whose content equals its member's is taken as absent: the old stored bytes stay
    // (a packed member stays packed), an image whose pixels are the same is not written.
    bool onlyChanged = false;
    // A replaced PAK member whose original was packed is stored packed again when that is
    // smaller than plain.
    bool pack = false;
};

}  // namespace exi
