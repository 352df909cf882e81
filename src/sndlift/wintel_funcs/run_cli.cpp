// Run setup: options, command-line shape, working directory, input
// directory, the in-place decision, then dispatch of the inputs.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/format_line.h"
#include "platform.h"
#include "sndlift.h"

#ifndef SNDLIFT_VERSION
#define SNDLIFT_VERSION "unknown"
#endif

namespace {

const char kUsage[] =
    "Usage:\n"
    "sndlift [-v] [-c 1|2] [-p|-u] [-f raw] infile_spec\n"
    "    where infile_spec may contain path and/or wild-cards; or:\n"
    "sndlift [-v] [-c 1|2] [-p|-u] [-f raw] -r input_path\n"
    "    default operations:\n"
    "        * report problem files on stdout\n"
    "\t* output all channels from input file\n"
    "\t* output same sample coding as input file\n"
    "\t* output format is WAV\n"
    "\t* treat all files that match infile_spec\n"
    "    optional settings:\n"
    "        -v   : (verbose) report all file actions on stdout\n"
    "\t-c 1 : only output first channel\n"
    "\t-c 2 : only output second channel\n"
    "\t-p   : force conversion to 16-bit linear pcm\n"
    "\t-u   : force conversion to 8-bit mu-law\n"
    "\t-f raw : select raw (headerless) output format\n"
    "\t-r input_path : do all files under input_path, including subdirs\n"
    "                        - convert all sphere files, copy all other files\n"
    "         (note: use either '-r input_path' or 'infile_spec', not both)\n"
    "    output file name(s) (and subdirs) derived from input file name(s)'\n";

const char kShortOptions[] = "vpuc:f:r:";

int usage() {
    std::fputs(kUsage, stderr);
    return 1;
}

bool prefixNoCase(const char* text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (!text[i] || (text[i] | 0x20) != (prefix[i] | 0x20)) return false;
    }
    return true;
}

// Lines printed before a run exists (the command line's own problems).
void printLine(const std::string& text) { writeOutLine(text + "\n"); }

// A response file that cannot make an argument list: its line, status 1.
int refuseResponseFile(const ExpandResult& e) {
    const char* f = e.file.c_str();
    switch (e.error) {
        case ExpandError::TooDeep:
            printLine(sndlift::formatLine("Response file %s nests response files deeper than %d levels", f,
                                          kMaxResponseDepth));
            break;
        case ExpandError::Cycle: printLine(sndlift::formatLine("Response file %s names itself through response files", f)); break;
        case ExpandError::TooLarge:
            printLine(sndlift::formatLine("Response file %s is larger than %zu bytes", f, kMaxResponseBytes));
            break;
        case ExpandError::NulByte: printLine(sndlift::formatLine("Response file %s holds a NUL byte", f)); break;
        case ExpandError::LongWord:
            printLine(sndlift::formatLine("Response file %s holds a word longer than %zu bytes", f, kMaxWordBytes));
            break;
        case ExpandError::Unreadable:
            printLine(sndlift::formatLine("Unable to read response file %s: %s", f, std::strerror(e.sysError)));
            break;
        case ExpandError::None: break;
    }
    return 1;
}

// The end of a run: --summary's line, and --strict's status where files
// were refused or failed.
int finishRun(Run& run, int status, const char* argv0) {
    const LongOptions& lo = run.opt.longOptions;
    run.progress.end();
    run.report.close();
    if (lo.summary || lo.progress != LongOptions::Progress::Off) {
        pio::flushStandardOutput();
        std::fprintf(stderr, "%s\n", run.tally.summaryLine(programName(argv0)).c_str());
    }
    if (lo.strict && status == 0 && run.tally.refused + run.tally.failed > 0) return 3;
    return status;
}

// The inputs handed over: the tree walk, or every file argument in turn.
int runInputs(Run& run, char** args, int firstFile, int nargs) {
    if (!run.opt.isRecursive) {
        for (int i = firstFile; i < nargs; ++i) argv_walk(run, args[i]);
        if (run.pool) run.pool->finish();
        return 0;
    }
    try {
        const int status = treeWalk(
            run.opt.inpath, [&run](const WalkEntry& entry) { return cliRecurser(run, entry); },
            [&run](const char* path, int error) { reportUnlistedDirectory(run, path, error); });
        if (run.pool) run.pool->finish();
        leaveTree(run);
        removeDirectoriesMadeAhead(run);
        return status;
    } catch (...) {
        if (run.pool) {
            run.pool.reset();  // its workers stop before the directories go
            removeDirectoriesMadeAhead(run);
        }
        throw;
    }
}

// --jobs N (0: one a processor): a pool of N workers where several files
// can be converted at once; none for one file at a time, or where none can
// be had (the run is then the same, one file after the other).
void startPool(Run& run) {
    const int jobs = run.opt.longOptions.jobs;
    std::size_t workers = jobs == 0 ? std::thread::hardware_concurrency() : jobs < 0 ? 1 : static_cast<std::size_t>(jobs);
    // A file in flight holds up to kDescriptorsPerFile descriptors (its
    // input, its output, the handles of its directory and its mirror);
    // those of the walk and the run's own stay free, so that no file fails
    // for want of one where a run of one file after the other would not.
    constexpr std::size_t kDescriptorsPerFile = 4, kKeptFree = 64;
    const std::size_t limit = openFilesLimit();
    const std::size_t inFlight = limit > kKeptFree ? (limit - kKeptFree) / kDescriptorsPerFile : 0;
    // Enough waiting for their turns that a long file holds no worker up.
    const std::size_t window = std::min(4 * workers, inFlight);
    workers = std::min(workers, window);
    if (workers < 2 || !filesInParallel()) return;
    try {
        run.pool = std::make_unique<FilePool>(workers, window);
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
}

// The run itself, once the options are fixed.
int startRun(const Options& opt, WorkBuffers& buffers, char** args, int firstFile, int nargs) {
    Run run(opt, buffers);
    const LongOptions& lo = opt.longOptions;
    if (!lo.outputDir.empty()) {
        // Outputs below the directory named, mirrored as from the working
        // directory, never beside their inputs; it takes the bits of the
        // input directory as a mirror directory does.
        FileMode mode = 0777;
        fileModeAt(kWorkingDirectory, opt.inpath.empty() ? "/" : opt.inpath, mode);
        std::string why;
        if (!run.outputDir.prepare(lo.outputDir, mode, why)) {
            run.printOut("%s\n", why.c_str());
            return 1;
        }
    }
    if (!lo.report.empty()) {
        std::string why;
        if (!run.report.open(lo.report, why)) {
            run.printOut("%s\n", why.c_str());
            return 1;
        }
    }
    run.tally.countBytes = lo.summary || !lo.report.empty() || lo.progress != LongOptions::Progress::Off;
    startPool(run);
    if (lo.progress != LongOptions::Progress::Off)
        run.progress.start(lo.progress == LongOptions::Progress::Always, opt.isRecursive ? 0 : nargs - firstFile);
    int status = 0;
    try {
        status = runInputs(run, args, firstFile, nargs);
    } catch (const std::bad_alloc&) {
        // An output being named in the background was due before whatever
        // ran out of memory.
        settleOutputs(run);
        throw;
    } catch (const std::length_error&) {
        settleOutputs(run);
        throw;
    }
    run.outputDir.settle();
    return finishRun(run, status, args[0]);
}

}  // namespace

int runCLI(int argc, char** argv, WorkBuffers& buffers) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    Options opt;
    LongOptions& lo = opt.longOptions;
    if (const std::string problem = takeLongOptions(words, kShortOptions, lo); !problem.empty()) {
        std::fprintf(stderr, "%s: %s (see --help)\n", programName(argv[0]).c_str(), problem.c_str());
        return 1;
    }
    if (lo.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kLongOptionsHelp, stdout);
        return 0;
    }
    if (lo.version) {
        std::printf("sndlift %s\n", SNDLIFT_VERSION);
        return 0;
    }
    // Expand response files and patterns the shell left alone.
    ExpandResult expansion = expandArguments(words);
    if (expansion.error != ExpandError::None) return refuseResponseFile(expansion);
    std::vector<std::string>& expanded = expansion.words;
    std::vector<char*> args;
    args.push_back(argv[0]);
    for (auto& w : expanded) args.push_back(w.data());
    // Listed inputs follow the file arguments, taken as they are written.
    std::vector<std::string> listed;
    if (!lo.filesFrom.empty()) {
        std::string why;
        if (!readFileList(lo.filesFrom, lo.nullSeparated, listed, why)) {
            printLine(why);
            return 1;
        }
    }
    const size_t firstListed = args.size();
    for (auto& w : listed) args.push_back(w.data());
    args.push_back(nullptr);
    const int nargs = static_cast<int>(args.size()) - 1;

    OptScanner scan;
    // Listed names are inputs only, never options.
    const int scanned = static_cast<int>(firstListed);
    for (int c; (c = nextOption(scan, scanned, args.data(), kShortOptions)) != -1;) {
        switch (c) {
            case 'v': opt.verbose = 1; break;
            case 'p': opt.sizeoutOpt = 2; break;
            case 'u': opt.sizeoutOpt = 1; break;
            case 'c':
                // Only the first character counts; anything but 1 or 2 is no selection.
                if (scan.optarg[0] == '1')
                    opt.chanoutOpt = 0;
                else if (scan.optarg[0] == '2')
                    opt.chanoutOpt = 1;
                else
                    return usage();
                break;
            case 'f':
                if (prefixNoCase(scan.optarg, "RIF") || prefixNoCase(scan.optarg, "WAV"))
                    opt.outtype = "RIFF";
                else if (prefixNoCase(scan.optarg, "RAW"))
                    opt.outtype = "RAW";
                else
                    return usage();
                break;
            case 'r':
                opt.isRecursive = 1;
                opt.inpath = scan.optarg;
                break;
            default: return usage();
        }
    }

    const int firstFile = scan.optind;
    const bool haveFiles = firstFile < nargs;
    const bool listGiven = !lo.filesFrom.empty();
    if (opt.isRecursive ? haveFiles || listGiven : !haveFiles && !listGiven) return usage();

    opt.outorder = opt.riff() ? "01" : opt.nativorder;
    if (!opt.isRecursive && !haveFiles) {
        // An empty list: nothing to do, nothing made.
        Run run(opt, buffers);
        return finishRun(run, 0, argv[0]);
    }
    {
        std::string cwd;  // working directory at start
        if (!workingDirectory(cwd)) {
            printLine("Unable to determine current working directory");
            return 1;
        }

        if (!opt.isRecursive) opt.inpath = pathDirectory(args[firstFile]);

        // One trailing separator is removed, except from the root itself.
        opt.inpath = withoutTrailingSeparator(hostPathSpelling(opt.inpath));
        opt.inPlace = (namesWorkingDirectory(opt.inpath, cwd) || !isAbsolutePath(opt.inpath)) ? 1 : 0;
        // Outputs below --output-dir are never beside their inputs.
        if (!lo.outputDir.empty()) opt.inPlace = 0;
    }
    return startRun(opt, buffers, args.data(), firstFile, nargs);
}
