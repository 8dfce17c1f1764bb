/*
 * Writes a new file in its target's own folder, so that Commit only has to give it the target's
 * name there.
 */
#include "replacing_file.hpp"

#include "paths.hpp"

namespace exi {

namespace {

TemporaryFile Beside(const std::string& target) {
    auto folder = Folder::Open(HostFolderOf(target));
    folder->CheckUsable(target);
    TemporaryFile::RemoveAbandoned(*folder);
    return TemporaryFile(std::move(folder), target);
}

}  // namespace

// The members are initialised in the order they are declared: file_ needs target_, and identity_
// needs file_.
ReplacingFile::ReplacingFile(std::string target)
    : target_(std::move(target)), file_(Beside(target_)), identity_(file_.Stream().Identity()) {}

void ReplacingFile::Commit() {
    file_.ReplaceAs(std::string(HostFileName(target_)));
}

}  // namespace exi
