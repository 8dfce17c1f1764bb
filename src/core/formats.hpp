#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "job_kind.hpp"
#include "listing.hpp"
#include "stored_member.hpp"

namespace exi {

class FileStream;
struct Session;

// One row per kind of job-list entry, in the order of the add dialog's filters: a row's
// filter index is its position + 1. Adding a format is adding a row.
struct Format {
    using Processor = void (*)(Session& session, const std::string& path);
    using Inserter = std::size_t (*)(Session& session, const std::string& outputPath,
                                     std::size_t firstLine);
    using Lister = Listing (*)(const std::string& path);
    using MemberWalker = void (*)(FileStream& archive,
                                  const std::function<void(const StoredMember&)>& fn);

    JobKind kind;
    std::string_view word;         // "#Format: " word of the run log; empty for logs and lists
    std::string_view extension;    // lower case, without the dot
    std::string_view filterLabel;  // the add dialog's label, exactly as the window gives it
    Processor process;             // what a run does with one entry: extract, or replay a log
    Inserter insert;               // rebuilds from a log block; none for logs and lists
    Lister list;                   // none for logs and lists
    // An archive's members, once it passed the checks a rebuild makes (status and verify
    // compare and check through it); none for image sets, logs and lists.
    MemberWalker members;

    // A container format, as opposed to a log or a project list.
    bool IsContainer() const { return !word.empty(); }
};

std::span<const Format> Formats();

// Lookups a program gets right or it is wrong: each raises EProgramError for a value that no
// row has, so a bad index or kind never passes silently.
const Format& FormatByFilter(int filterIndex);
const Format& FormatOfKind(JobKind kind);
int FilterIndexOfKind(JobKind kind);
JobKind KindByFilter(int filterIndex);
std::string_view FormatNames(int filterIndex);
Format::Inserter InserterOf(JobKind kind);
Format::Lister ListerOf(JobKind kind);

// Lookups of what files and logs say: nullptr (or kNoFormat) when no row matches.
// The kind a run log's format word stands for, exactly as written; kNoFormat for any other.
JobKind KindOfFormatWord(std::string_view word);
// By extension, ignoring ASCII case.
const Format* FormatOfExtension(std::string_view extension);
const Format* FormatOfPath(std::string_view path);

}  // namespace exi
