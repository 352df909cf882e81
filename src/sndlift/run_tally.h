// What became of the run's inputs, counted as they finish: the figures of
// --summary and the decision of --strict.
#pragma once

#include <chrono>
#include <string>

enum class Outcome { None, Converted, Copied, Skipped, Refused, Failed };

struct RunTally {
    long long converted = 0, copied = 0, skipped = 0, refused = 0, failed = 0;
    long long bytes = 0;  // bytes of the outputs written, counted when countBytes is set
    bool countBytes = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    void count(Outcome outcome);
    // The --summary line, without its line feed.
    std::string summaryLine(const std::string& program) const;
};
