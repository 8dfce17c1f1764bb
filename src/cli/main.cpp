/*
 * Runs the exi command line: main parses the arguments into Options, calls the command's function
 * and turns its result or exception into the exit status. Extract and Insert set up a Session,
 * prepare the target folder and hand the work to exi::RunJobs; both share stopRequested with the
 * interrupt handler, so that a stopped run ends with 130. List, Status and Verify build rows that
 * PrintRow writes to standard output, and end with CheckStandardOutput, which turns a lost write
 * into an error. Undo restores its sets one by one and reports through TerminalStatus.
 */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console.hpp"
#include "errors.hpp"
#include "exi_version.hpp"
#include "file_stream.hpp"
#include "formats.hpp"
#include "mip_undo.hpp"
#include "naming.hpp"
#include "paths.hpp"
#include "run.hpp"
#include "status_report.hpp"
#include "terminal_status.hpp"
#include "verify.hpp"

namespace {

using exi::cli::ForTerminal;
using exi::cli::TerminalStatus;
using exi::cli::Verbosity;

constexpr const char* kUsage =
    "Usage:\n"
    "  exi extract [--format dat|pak|mip] [-o DIR] [-j N] FILE...\n"
    "      extract containers into DIR (default: .) and write DIR/result.log\n"
    "  exi insert [--only-changed] [--pack] [-j N] -o DIR FILE...\n"
    "      replay run logs (.log) or project lists (.lst): rebuild archives into DIR,\n"
    "      patch MIP sets in place\n"
    "  exi list FILE...\n"
    "      print each container's directory\n"
    "  exi status FILE...\n"
    "      per member of each logged container: changed, unchanged, kept, mismatch or\n"
    "      unreadable (tab-separated on stdout, a summary per container on stderr);\n"
    "      writes nothing\n"
    "  exi verify FILE...\n"
    "      check containers (.dat, .pak, .mip) completely, or run logs and project lists\n"
    "      as an insert would meet them; one line per problem, exit status 1 if any\n"
    "  exi undo SET...\n"
    "      restore MIP sets from their undo files (SET.undo), as they were before the\n"
    "      last insert patched them\n"
    "  exi --help | --version\n"
    "\n"
    "Options:\n"
    "  -o DIR           target directory, created if missing\n"
    "  --only-changed   insert: a file whose content equals its member's keeps the old\n"
    "                   stored bytes (a packed member stays packed), and the summary\n"
    "                   counts it unchanged (an image whose file holds its pixels is\n"
    "                   never written, with or without it)\n"
    "  --format FORMAT  dat, pak or mip (default: the first FILE's extension)\n"
    "  --pack           insert: a replaced PAK member that was packed is packed again,\n"
    "                   when that is smaller than storing it plain\n"
    "  -j N             extract, insert: N threads write members at once (default: the\n"
    "                   cores, at most 8, and for --pack up to 16; 1 writes one after the\n"
    "                   other); names, logs and archives come out the same whatever N\n"
    "  -q               print nothing but errors\n"
    "  -v               list every file written\n"
    "\n"
    "Exit status: 0 done, 1 the run failed or verify found problems, 2 usage error, 130\n"
    "stopped (Ctrl+C, SIGTERM, SIGHUP).\n";

// Has static storage because the handler that StopOnInterrupt installs keeps its address until the
// process ends.
std::atomic<bool> stopRequested{false};

// Has no std::exception base, so it needs its own catch in main, which prints the usage text and
// returns 2.
struct UsageError {
    std::string message;
};

// An empty optional means the option was not given: Insert then refuses to run without outputDir,
// Extract falls back to ".", and the Session keeps its own choice of jobs.
struct Options {
    std::string command;
    std::optional<std::string> format;
    std::optional<std::string> outputDir;
    Verbosity verbosity = Verbosity::kNormal;
    bool onlyChanged = false;
    bool pack = false;
    std::optional<unsigned> jobs;
    std::vector<std::string> files;
};

// The command must be the first argument; options and files may follow in any order. What is wrong
// with the arguments is thrown as UsageError, before any file or folder is touched.
Options Parse(const std::vector<std::string>& args) {
    Options options;
    if (args.empty()) throw UsageError{"no command given"};
    options.command = args[0];
    static const std::set<std::string> kCommands = {"extract", "insert", "list",
                                                    "status",  "verify", "undo"};
    if (kCommands.count(options.command) == 0) {
        throw UsageError{"unknown command " + options.command};
    }
    bool filesOnly = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like and moves i past it: in "-o -v" the
        // folder is "-v" and verbosity stays as it was.
        auto value = [&](const std::string& option) {
            if (i + 1 >= args.size()) throw UsageError{option + " needs a value"};
            return args[++i];
        };
        // The empty test must come before a[0]. An empty argument and a lone "-" count as files,
        // as does everything after "--".
        if (filesOnly || a.empty() || a[0] != '-' || a == "-") {
            options.files.push_back(a);
        } else if (a == "--") {
            filesOnly = true;
        } else if (a == "-o" || a == "--output") {
            options.outputDir = value(a);
        } else if (a.rfind("--output=", 0) == 0) {
            options.outputDir = a.substr(9);
        } else if (a == "--format") {
            options.format = value(a);
        } else if (a.rfind("--format=", 0) == 0) {
            options.format = a.substr(9);
        } else if (a == "--only-changed") {
            options.onlyChanged = true;
        } else if (a == "--pack") {
            options.pack = true;
        } else if (a == "-j" || (a.size() > 2 && a.rfind("-j", 0) == 0)) {
            // Both "-j 4" and "-j4" are understood.
            const std::string n = a == "-j" ? value(a) : a.substr(2);
            // The length and digit tests come first, so std::stoi sees one to three digits and can
            // neither throw nor overflow: "1000" fails by its length, "300" by the range, and
            // "007" passes as 7.
            if (n.empty() || n.size() > 3 ||
                n.find_first_not_of("0123456789") != std::string::npos || std::stoi(n) < 1 ||
                std::stoi(n) > 256) {
                throw UsageError{"-j needs a number of threads from 1 to 256"};
            }
            options.jobs = static_cast<unsigned>(std::stoi(n));
        } else if (a == "-q" || a == "--quiet") {
            options.verbosity = Verbosity::kQuiet;
        } else if (a == "-v" || a == "--verbose") {
            options.verbosity = Verbosity::kVerbose;
        } else {
            throw UsageError{"unknown option " + a};
        }
    }
    if (options.files.empty()) throw UsageError{"no FILE given"};
    // From here on, options that would have no effect on the chosen command are refused rather
    // than ignored.
    if (options.onlyChanged && options.command != "insert") {
        throw UsageError{"--only-changed belongs to insert"};
    }
    if (options.pack && options.command != "insert") {
        throw UsageError{"--pack belongs to insert"};
    }
    if (options.jobs && options.command != "insert" && options.command != "extract") {
        throw UsageError{"-j belongs to extract and insert"};
    }
    return options;
}

// A failed write to standard output (a full disk, a closed pipe) fails the command.
void CheckStandardOutput(int written) {
    // The flush brings out errors of text still buffered, and ferror still remembers a failure of
    // an earlier write. A single call after the last row therefore covers all the output before
    // it.
    if (written >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout)) return;
    throw exi::ExiError(std::string("Stream write error: standard output: ") +
                        std::strerror(errno));
}

// CreateFolders reports no failure, so the IsDirectory test decides: it catches both a folder that
// could not be made and a file standing at that path. Callers get the absolute path.
std::string PrepareTargetDir(const std::string& dir) {
    std::string absolute = exi::cli::AbsolutePath(dir);
    exi::cli::CreateFolders(absolute);
    if (!exi::IsDirectory(absolute)) throw exi::EFCreateError(absolute);
    return absolute;
}

// The container format named by --format (dat, pak, mip in any case), else by the file's
// extension; nullptr when neither names one.
const exi::Format* ContainerFormat(const std::optional<std::string>& name,
                                   const std::string& file) {
    // A given name wins over the extension. A format that is known but is no container, such as a
    // run log, gives nullptr as well.
    const exi::Format* format = name ? exi::FormatOfExtension(*name) : exi::FormatOfPath(file);
    return format != nullptr && format->IsContainer() ? format : nullptr;
}

// 130 is the shell's convention for a program ended by Ctrl+C: 128 plus signal number 2.
int Finish(exi::RunOutcome outcome, TerminalStatus& status) {
    if (outcome == exi::RunOutcome::kStopped) {
        status.Say("Operation stopped.");
        return 130;
    }
    return 0;
}

// One format serves the whole run: with "a.dat b.pak" and no --format, both files are handled as
// DAT. It is settled before PrepareTargetDir, so that a usage error leaves no new folder behind.
int Extract(const Options& options, TerminalStatus& status) {
    const exi::Format* format = ContainerFormat(options.format, options.files.front());
    if (format == nullptr) {
        throw UsageError{"cannot tell the format of " + options.files.front() +
                         "; name it with --format dat|pak|mip"};
    }
    std::vector<std::string> jobs;
    for (const auto& file : options.files)
        jobs.push_back(exi::cli::AbsolutePath(file));
    exi::Session session(status, &stopRequested);
    if (options.jobs) session.ChooseJobs(*options.jobs);
    session.TargetDir = PrepareTargetDir(options.outputDir.value_or("."));
    if (format->kind == exi::kPakKind) {
        // Every archive is checked before the first is extracted, so a clash in the last one
        // cannot end a run half done.
        for (const auto& job : jobs) {
            const std::string folder = exi::JoinPath(session.TargetDir, exi::HostFileName(job));
            auto inTheWay = exi::IdentityOf(folder);
            // Compares what stands at the two paths, not their text, so another spelling of the
            // same path is caught too. The first test is needed because two missing identities
            // would compare equal.
            if (inTheWay && inTheWay == exi::IdentityOf(job)) {
                throw exi::ExiError(exi::EFolderIsArchive(folder).what() + std::string(" with -o"));
            }
        }
    }
    return Finish(
        exi::RunJobs(session, format->kind, exi::FilterIndexOfKind(format->kind), std::move(jobs)),
        status);
}

// Judges by the path alone; an unknown format is of no kind and gives false.
bool IsKind(const std::string& path, exi::JobKind kind) {
    const exi::Format* format = exi::FormatOfPath(path);
    return format != nullptr && format->kind == kind;
}

// The run logs that FILEs name: project lists stand for the logs they list.
std::vector<std::string> LogsOf(const std::vector<std::string>& files) {
    // Order and duplicates are kept: a list naming a.log and b.log, followed by c.log, gives
    // a.log, b.log, c.log. Listed lines are taken as they are, so a list inside a list is not
    // opened, and a file that is no list counts as a log whatever its extension.
    std::vector<std::string> logs;
    for (const auto& file : files) {
        if (IsKind(file, exi::kProjectListKind)) {
            for (auto& line : exi::LoadLines(file))
                logs.push_back(std::move(line));
        } else {
            logs.push_back(file);
        }
    }
    return logs;
}

// The lists are read before the target folder is prepared, so a failure there creates nothing.
int Insert(const Options& options, TerminalStatus& status) {
    if (!options.outputDir) throw UsageError{"insert needs -o DIR"};
    std::vector<std::string> logs = LogsOf(options.files);
    exi::Session session(status, &stopRequested);
    session.insertOptions.onlyChanged = options.onlyChanged;
    session.insertOptions.pack = options.pack;
    if (options.jobs) session.ChooseJobs(*options.jobs);
    session.TargetDir = PrepareTargetDir(*options.outputDir);
    const int result = Finish(exi::RunJobs(session, exi::kLogKind,
                                           exi::FilterIndexOfKind(exi::kLogKind), std::move(logs)),
                              status);
    // A run that skipped blocks and inserted none counts as failed and ends with 1. One inserted
    // block is enough for 0, and a stopped run keeps its 130.
    if (result == 0 && session.blocksSkipped > 0 && session.blocksInserted == 0) {
        throw exi::ExiError("nothing was inserted");
    }
    return result;
}

// Joins the cells with tabs, so {"0", "a.txt", "5"} becomes one line of three columns. Nothing is
// escaped here: a cell holding a tab or line break would break the table, so callers clean such
// text first. The row may stay buffered, hence the CheckStandardOutput(0) at the end of each
// command.
void PrintRow(const std::vector<std::string>& row) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += '\t';
        line += row[i];
    }
    line += '\n';
    // A negative count skips the flush and throws at once, while errno still tells of this write.
    if (std::fputs(line.c_str(), stdout) < 0) CheckStandardOutput(-1);
}

// Unlike Extract, this works out the format for each file on its own, unless --format sets one for
// all.
int List(const Options& options) {
    for (const auto& file : options.files) {
        const exi::Format* format = ContainerFormat(options.format, file);
        if (format == nullptr) throw UsageError{"cannot tell the format of " + file};
        // The listing is complete before anything of this file is printed, so a file that cannot
        // be read leaves no heading or partial table. Output of the files before it stands.
        const exi::Listing listing = exi::ListerOf(format->kind)(file);
        if (options.files.size() > 1)
            CheckStandardOutput(std::printf("==> %s <==\n", file.c_str()));
        PrintRow(listing.header);
        for (const auto& row : listing.rows)
            PrintRow(row);
    }
    // Nothing is written here; 0 passes as a successful count, and only the flush and the error
    // state are tested.
    CheckStandardOutput(0);
    return 0;
}

// Sends the rows to standard output and the summaries to stderr, so that a pipe or redirected file
// receives the table alone.
class StatusPrinter : public exi::StatusReportSink {
  public:
    explicit StatusPrinter(Verbosity verbosity) : verbosity_(verbosity) {}
    void Member(const exi::MemberReport& r) override {
        // The cells must keep the order of exi::kStatusColumns, from which Status prints the
        // header.
        PrintRow({exi::WithoutControlBytes(r.container), std::to_string(r.index),
                  std::string(exi::StateName(r.state)), r.oldSize, r.newSize,
                  exi::WithoutControlBytes(r.file), exi::WithoutControlBytes(r.note)});
    }
    void Summary(const std::string& line) override {
        if (verbosity_ == Verbosity::kQuiet) return;
        // Standard output is buffered and stderr is not; without the flush a summary could appear
        // above its own rows on a terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", ForTerminal(line).c_str());
    }

  private:
    Verbosity verbosity_;
};

// The lists are expanded before the header is printed, so an exception from reading one comes
// before any output.
int Status(const Options& options) {
    std::vector<std::string> header(exi::kStatusColumns.begin(), exi::kStatusColumns.end());
    StatusPrinter printer(options.verbosity);
    std::vector<std::string> logs = LogsOf(options.files);
    PrintRow(header);
    for (const auto& log : logs)
        exi::ReportLogStatus(log, printer);
    CheckStandardOutput(0);
    return 0;
}

// Prints each problem as a row of one column as soon as it is found, so problems found before a
// later exception are already handed to standard output.
class ProblemPrinter : public exi::VerifySink {
  public:
    void Problem(const std::string& line) override { PrintRow({exi::WithoutControlBytes(line)}); }
};

// The totals run on through all files and logs: one summary ends the output, and a single problem
// anywhere makes the status 1.
int Verify(const Options& options) {
    ProblemPrinter printer;
    exi::VerifyTotals totals;
    for (const auto& file : options.files) {
        // An explicit --format turns this branch off, so even a file ending in .log is then
        // checked as a container of that format.
        if (!options.format &&
            (IsKind(file, exi::kLogKind) || IsKind(file, exi::kProjectListKind))) {
            for (const auto& log : LogsOf({file}))
                exi::VerifyLog(log, printer, totals);
            continue;
        }
        const exi::Format* format = ContainerFormat(options.format, file);
        if (format == nullptr) {
            throw UsageError{"cannot tell the format of " + file +
                             "; name it with --format dat|pak|mip"};
        }
        exi::VerifyContainer(file, format->kind, printer, totals);
    }
    PrintRow({exi::VerifySummary(totals)});
    CheckStandardOutput(0);
    return totals.problems == 0 ? 0 : 1;
}

// Works in the order given. An exception ends the command at that set, and the sets before it stay
// restored. With -q the sets are still restored, as Say merely prints nothing.
int Undo(const Options& options, TerminalStatus& status) {
    for (const auto& file : options.files)
        status.Say(exi::UndoMip(exi::cli::AbsolutePath(file)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args = exi::cli::Arguments(argc, argv);
        exi::cli::PrepareConsole();
        // Recognised only as the sole argument; with anything after it, "--help" reaches Parse and
        // is refused as an unknown command.
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            CheckStandardOutput(std::fputs(kUsage, stdout));
            return 0;
        }
        if (args.size() == 1 && args[0] == "--version") {
            CheckStandardOutput(std::printf("exi %s\n", EXI_VERSION));
            return 0;
        }
        Options options = Parse(args);
        if (options.command == "extract" || options.command == "insert") {
            // Stops at the next member; a listing writes nothing and may simply end.
            exi::cli::StopOnInterrupt(stopRequested);
        }
        // Lives inside the try block: an exception destroys it before a handler runs, and its
        // destructor erases the progress line, so the error message starts on a clear line.
        TerminalStatus status(options.verbosity, exi::cli::StderrIsTerminal());
        if (options.command == "extract") return Extract(options, status);
        if (options.command == "insert") return Insert(options, status);
        if (options.command == "list") return List(options);
        if (options.command == "status") return Status(options);
        if (options.command == "verify") return Verify(options);
        if (options.command == "undo") return Undo(options, status);
        // Reached only if Parse accepts a command that has no branch here; the set in Parse and
        // this chain must be kept alike.
        throw UsageError{"unknown command " + options.command};
    } catch (const UsageError& error) {
        std::fprintf(stderr, "exi: %s\n%s", ForTerminal(error.message).c_str(), kUsage);
        return 2;
    } catch (const exi::ExiError& error) {
        std::fprintf(stderr, "exi: %s\n", ForTerminal(error.what()).c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exi: %s\n", ForTerminal(error.what()).c_str());
        return 1;
    }
}
