#pragma once

namespace exi {

// How a replay treats the files its log names; the defaults rebuild as the original tool does.
struct InsertOptions {
    // A file whose content equals its member's is taken as absent: the old stored bytes stay
    // (a packed member stays packed) and the summary counts it unchanged. (An image whose
    // file holds its pixels is never written, with or without it.)
    bool onlyChanged = false;
    // A replaced PAK member whose original was packed is stored packed again when that is
    // smaller than plain.
    bool pack = false;
};

}  // namespace exi
