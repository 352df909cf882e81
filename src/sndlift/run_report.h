// --report FILE: one tab-separated line per input as it finishes, flushed
// at once, so that a run that is killed leaves the lines of every file it
// finished: input, output, action, coding, channels, rate, frames, bytes
// written, seconds, and what was printed about the file.
#pragma once

#include <string>

#include "run_tally.h"

// Creates the report and writes its header row. False, with `error` the
// line saying why, when it cannot be created.
bool openRunReport(const std::string& path, std::string& error);
// Closes the report, if one is open.
void closeRunReport();
// Whether a report is being written.
bool reportingFiles();

// Every text printed on standard output passes here, as formatted (before
// its control characters are escaped for the terminal): while a file is
// being handled, what is not one of its verbose action lines is its message.
void noteFileText(const std::string& text);
// While one lives, what is printed is a verbose action line
// ("converting a to b ...", " done"), not a message about the file.
struct ActionText {
    ActionText();
    ~ActionText();
    ActionText(const ActionText&) = delete;
    ActionText& operator=(const ActionText&) = delete;
};

// What is known of a file when it is finished.
struct FileFacts {
    std::string input;
    std::string output;      // empty when it has none
    Outcome outcome = Outcome::None;
    bool sphere = false;     // a SPHERE file, whose facts follow
    std::string coding;
    int channels = 0;
    int rate = 0;
    long long frames = 0;
};

// Starts the record of a file: its time, its bytes and its message from here.
void beginFileReport();
// Writes the line of the file begun last.
void endFileReport(const FileFacts& facts);
