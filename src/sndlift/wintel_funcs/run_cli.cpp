// Run setup: options, command-line shape, working directory, input
// directory, the in-place decision, then dispatch of the inputs.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "long_options.h"
#include "output_dir.h"
#include "platform.h"
#include "progress.h"
#include "run_report.h"
#include "run_tally.h"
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

// A response file that cannot make an argument list: its line, status 1.
int refuseResponseFile(const ExpandResult& e) {
    const char* f = e.file.c_str();
    switch (e.error) {
        case ExpandError::TooDeep:
            printOut("Response file %s nests response files deeper than %d levels\n", f, kMaxResponseDepth);
            break;
        case ExpandError::Cycle: printOut("Response file %s names itself through response files\n", f); break;
        case ExpandError::TooLarge:
            printOut("Response file %s is larger than %zu bytes\n", f, kMaxResponseBytes);
            break;
        case ExpandError::NulByte: printOut("Response file %s holds a NUL byte\n", f); break;
        case ExpandError::LongWord:
            printOut("Response file %s holds a word longer than %zu bytes\n", f, kMaxWordBytes);
            break;
        case ExpandError::Unreadable:
            printOut("Unable to read response file %s: %s\n", f, std::strerror(e.sysError));
            break;
        case ExpandError::None: break;
    }
    return 1;
}

// The end of a run: --summary's line, and --strict's status where files
// were refused or failed.
int finishRun(int status, const char* argv0) {
    endProgress();
    closeRunReport();
    if (longOptions.summary || longOptions.progress != LongOptions::Progress::Off) {
        pio::flushStandardOutput();
        std::fprintf(stderr, "%s\n", runTally.summaryLine(programName(argv0)).c_str());
    }
    if (longOptions.strict && status == 0 && runTally.refused + runTally.failed > 0) return 3;
    return status;
}

}  // namespace

int runCLI(int argc, char** argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
    longOptions = LongOptions{};
    runTally = RunTally{};
    clearOutputDir();
    if (const std::string problem = takeLongOptions(words, kShortOptions, longOptions); !problem.empty()) {
        std::fprintf(stderr, "%s: %s (see --help)\n", programName(argv[0]).c_str(), problem.c_str());
        return 1;
    }
    if (longOptions.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kLongOptionsHelp, stdout);
        return 0;
    }
    if (longOptions.version) {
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
    if (!longOptions.filesFrom.empty()) {
        std::string why;
        if (!readFileList(longOptions.filesFrom, longOptions.nullSeparated, listed, why)) {
            printOut("%s\n", why.c_str());
            return 1;
        }
    }
    const size_t firstListed = args.size();
    for (auto& w : listed) args.push_back(w.data());
    args.push_back(nullptr);
    const int nargs = static_cast<int>(args.size()) - 1;

    rs.verbose = 0;
    rs.sizeoutOpt = 0;
    rs.chanoutOpt = 2;
    rs.outtype = "RIFF";

    OptScanner scan;
    // Listed names are inputs only, never options.
    const int scanned = static_cast<int>(firstListed);
    for (int c; (c = nextOption(scan, scanned, args.data(), kShortOptions)) != -1;) {
        switch (c) {
            case 'v': rs.verbose = 1; break;
            case 'p': rs.sizeoutOpt = 2; break;
            case 'u': rs.sizeoutOpt = 1; break;
            case 'c':
                // Only the first character counts; anything but 1 or 2 is no selection.
                if (scan.optarg[0] == '1')
                    rs.chanoutOpt = 0;
                else if (scan.optarg[0] == '2')
                    rs.chanoutOpt = 1;
                else
                    return usage();
                break;
            case 'f':
                if (prefixNoCase(scan.optarg, "RIF") || prefixNoCase(scan.optarg, "WAV"))
                    rs.outtype = "RIFF";
                else if (prefixNoCase(scan.optarg, "RAW"))
                    rs.outtype = "RAW";
                else
                    return usage();
                break;
            case 'r':
                rs.isRecursive = 1;
                rs.inpath = scan.optarg;
                break;
            default: return usage();
        }
    }

    const int firstFile = scan.optind;
    const bool haveFiles = firstFile < nargs;
    const bool listGiven = !longOptions.filesFrom.empty();
    if (rs.isRecursive ? haveFiles || listGiven : !haveFiles && !listGiven) return usage();
    if (!rs.isRecursive && !haveFiles) return finishRun(0, argv[0]);

    std::strcpy(rs.outorder, rs.outtype == "RIFF" ? "01" : rs.nativorder);

    std::string cwd;  // working directory at start
    if (!workingDirectory(cwd)) {
        printOut("Unable to determine current working directory\n");
        return 1;
    }

    if (!rs.isRecursive) rs.inpath = pathDirectory(args[firstFile]);

    // One trailing separator is removed, except from the root itself.
    rs.inpath = hostPathSpelling(rs.inpath);
    rs.inpath = withoutTrailingSeparator(rs.inpath);

    const std::string& p = rs.inpath;
    rs.inPlace = (namesWorkingDirectory(p, cwd) || !isAbsolutePath(p)) ? 1 : 0;
    if (!longOptions.outputDir.empty()) {
        // Outputs below the directory named, mirrored as from the working
        // directory, never beside their inputs; it takes the bits of the
        // input directory as a mirror directory does.
        rs.inPlace = 0;
        FileMode mode = 0777;
        fileModeAt(kWorkingDirectory, rs.inpath.empty() ? "/" : rs.inpath, mode);
        std::string why;
        if (!prepareOutputDir(longOptions.outputDir, mode, why)) {
            printOut("%s\n", why.c_str());
            return 1;
        }
    }

    if (!longOptions.report.empty()) {
        std::string why;
        if (!openRunReport(longOptions.report, why)) {
            printOut("%s\n", why.c_str());
            return 1;
        }
    }

    runTally.countBytes = longOptions.summary || !longOptions.report.empty() ||
                          longOptions.progress != LongOptions::Progress::Off;
    if (longOptions.progress != LongOptions::Progress::Off)
        startProgress(longOptions.progress == LongOptions::Progress::Always, rs.isRecursive ? 0 : nargs - firstFile);
    int status = 0;
    if (rs.isRecursive) {
        status = treeWalk(rs.inpath, cliRecurser, reportUnlistedDirectory);
        leaveTree();
    } else {
        for (int i = firstFile; i < nargs; ++i) argv_walk(args[i]);
    }
    settleOutputDir();
    return finishRun(status, argv[0]);
}
