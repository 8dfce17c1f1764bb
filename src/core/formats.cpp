/*
 * Keeps one table of the known formats and answers lookups by filter index, job kind, word or
 * extension from it. Lookups by index or kind raise EProgramError when nothing fits, while those
 * by word or extension return kNoFormat or null.
 */
#include "formats.hpp"

#include <array>

#include "dat.hpp"
#include "errors.hpp"
#include "mip.hpp"
#include "pak.hpp"
#include "paths.hpp"
#include "replay.hpp"

namespace exi {

namespace {

// Row order is the filter numbering, counted from 1, so moving a row changes its index. A null
// entry marks an operation the format lacks.
const std::array<Format, 5> kFormats = {{
    {kDatKind, "DAT", "dat", "Package Type 1 (*.dat) ", ExtractDat, InsertDat, ListDat,
     ForEachDatMember},
    {kPakKind, "PAK", "pak", "Package Type 2 (*.pak)", ExtractPak, InsertPak, ListPak,
     ForEachPakMember},
    {kMipKind, "MIP", "mip", "MIP Images (*.mip)", ExtractMip, InsertMip, ListMip, nullptr},
    {kProjectListKind, "", "lst", "Project list files (*.lst)", ReplayLog, nullptr, nullptr,
     nullptr},
    {kLogKind, "", "log", "Log files (*.log)", ReplayLog, nullptr, nullptr, nullptr},
}};

}  // namespace

std::span<const Format> Formats() {
    return kFormats;
}

const Format& FormatByFilter(int filterIndex) {
    // Checked while still signed: index 0 would otherwise become a huge offset after the cast.
    if (filterIndex < 1 || filterIndex > static_cast<int>(kFormats.size())) {
        throw EProgramError("no add filter has index " + std::to_string(filterIndex));
    }
    return kFormats[static_cast<std::size_t>(filterIndex - 1)];
}

const Format& FormatOfKind(JobKind kind) {
    for (const Format& format : kFormats) {
        if (format.kind == kind) return format;
    }
    throw EProgramError("no format has job kind " + std::to_string(kind));
}

int FilterIndexOfKind(JobKind kind) {
    // Works because FormatOfKind returns a reference into kFormats itself, not a copy: the MIP row
    // is at offset 2, giving index 3.
    return static_cast<int>(&FormatOfKind(kind) - kFormats.data()) + 1;
}

JobKind KindByFilter(int filterIndex) {
    return FormatByFilter(filterIndex).kind;
}

std::string_view FormatNames(int filterIndex) {
    return FormatByFilter(filterIndex).word;
}

Format::Inserter InserterOf(JobKind kind) {
    const Format& format = FormatOfKind(kind);
    if (format.insert == nullptr) {
        throw EProgramError("job kind " + std::to_string(kind) + " has no inserter");
    }
    return format.insert;
}

Format::Lister ListerOf(JobKind kind) {
    const Format& format = FormatOfKind(kind);
    if (format.list == nullptr) {
        throw EProgramError("job kind " + std::to_string(kind) + " has no directory to list");
    }
    return format.list;
}

JobKind KindOfFormatWord(std::string_view word) {
    for (const Format& format : kFormats) {
        // The project list and log rows have an empty word, so comparing words alone would match
        // an empty input. Case counts: "dat" does not match "DAT".
        if (format.IsContainer() && format.word == word) return format.kind;
    }
    return kNoFormat;
}

const Format* FormatOfExtension(std::string_view extension) {
    // Just the argument is lowered, so extensions in the table must be written in lower case.
    const std::string lower = LowerCaseAscii(extension);
    for (const Format& format : kFormats) {
        if (format.extension == lower) return &format;
    }
    return nullptr;
}

const Format* FormatOfPath(std::string_view path) {
    std::string_view ext = HostFileExt(path);
    return ext.empty() ? nullptr : FormatOfExtension(ext.substr(1));
}

}  // namespace exi
