// --report FILE: one tab-separated line per input as it finishes, flushed
// at once, so that a run that is killed leaves the lines of every file it
// finished: input, output, action, coding, channels, rate, frames, bytes
// written, seconds, and what was printed about the file.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "run_tally.h"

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
    long long bytes = 0;     // bytes of its output
    double seconds = 0;      // the time it took
    bool namedInBackground = false;  // its output is being named in the background
};

class RunReport {
public:
    RunReport() = default;
    ~RunReport() { close(); }
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    // Creates the report and writes its header row. False, with `error` the
    // line saying why, when it cannot be created.
    bool open(const std::string& path, std::string& error);
    void close();
    // Whether a report is being written.
    bool active() const { return report_ != nullptr; }

    // Starts the record of a file: what is printed from here, but its
    // verbose action lines, is its message.
    void begin();
    // Every text printed on standard output passes here, as formatted
    // (before its control characters are escaped for the terminal);
    // `action`: a verbose action line ("converting a to b ...", " done").
    void note(const std::string& text, bool action);
    // Writes the line of the file begun last.
    void end(const FileFacts& facts);
    // The same for a file whose output is being named in the background:
    // its line waits for named(), which tells how that went (the message
    // why it failed, or empty), so that the run need not wait.
    void endWhenNamed(const FileFacts& facts);
    void named(const std::string& failure);

private:
    void writeLine(const FileFacts& facts, std::string message);

    std::FILE* report_ = nullptr;
    bool inFile_ = false;
    std::string message_;
    std::optional<FileFacts> held_;  // the line waiting for its naming
    std::string heldMessage_;
};
