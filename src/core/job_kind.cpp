/*
 * Translates job kinds to one-based filter positions and format words to kinds by linear search;
 * the two tables share one index, so their rows must line up.
 */
#include "job_kind.hpp"

namespace exi {

int FilterIndexOfKind(JobKind kind) {
    for (std::size_t i = 0; i < KindByFilter.size(); ++i) {
        if (KindByFilter[i] == kind) return static_cast<int>(i) + 1;
    }
    return 0;
}

JobKind KindOfFormatWord(std::string_view word) {
    if (word.empty()) return kNoFormat;
    for (std::size_t i = 0; i < FormatNames.size(); ++i) {
        if (FormatNames[i] == word) return KindByFilter[i];
    }
    return kNoFormat;
}

}  // namespace exi
