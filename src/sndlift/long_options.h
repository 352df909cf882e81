// The command's long options, GNU style ("--name VALUE" or "--name=VALUE"):
// read once, before the short options, from the leading option words of
// the command line, and fixed for the rest of the run.
#pragma once

#include <string>
#include <vector>

#include "sndlift/shard.h"

struct LongOptions {
    bool help = false;
    bool version = false;
    std::string outputDir;     // empty: outputs in the working directory (or in place)
    std::string filesFrom;     // empty: no list; "-": standard input
    bool nullSeparated = false;
    bool skipExisting = false;
    bool strict = false;
    bool summary = false;
    std::string report;        // empty: no report
    sndlift::Shard shard;      // --shard K/N; 0/1 takes every input
    enum class Progress { Off, OnTerminal, Always } progress = Progress::Off;
    // --jobs N: files converted at once (0: one per processor); -1 when
    // not given, which is one.
    int jobs = -1;
};

// Takes the long options out of `words` (the words after the program's
// name): those among the leading options, up to the first operand or a
// lone "--", which stays for the short-option scanner; `shortOptions` is
// that scanner's option string, which tells the letters whose argument is
// the next word. Returns the line that says what is wrong with one (an
// unknown name, a missing or unexpected value), empty when all were
// understood.
std::string takeLongOptions(std::vector<std::string>& words, const char* shortOptions, LongOptions& options);

// The long options' part of the help text.
extern const char kLongOptionsHelp[];

// The inputs listed in `list` ("-": standard input), one a line or, with
// `nullSeparated`, NUL-separated; empty names are skipped. False, with
// `error` the line saying why, when the list cannot be read.
bool readFileList(const std::string& list, bool nullSeparated, std::vector<std::string>& names, std::string& error);
