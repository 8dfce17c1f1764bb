#pragma once

#include <string>

#include "session.hpp"

namespace exi {

// Reads one run log and hands every block whose old container exists to the inserter of the
// block's format.
void ReplayLog(Session& session, const std::string& path);

}  // namespace exi
