// --progress: one line on standard error, redrawn at most ten times a
// second while the run goes (files done of those found so far, bytes
// written, rate), erased before anything else is printed and at the end.
// Standard output is never touched.
#pragma once

#include <chrono>
#include <cstddef>

#include "run_tally.h"

class Progress {
public:
    // Turns the line on: always, or only when standard error is a terminal.
    // `filesKnown` is the number of inputs known from the start (file
    // arguments and lists), 0 for a walk, which finds them as it goes.
    void start(bool always, long long filesKnown);
    // An input met, and an input finished (the line is redrawn when due).
    void fileFound() { ++found_; }
    void fileDone(const RunTally& tally);
    // Takes the line away, to be drawn again when next due: called before a
    // line goes to standard output, which may be the same terminal.
    void erase();
    // Takes the line away for good.
    void end();

private:
    using Clock = std::chrono::steady_clock;
    void draw(const RunTally& tally);

    bool shown_ = false;           // the line is on
    std::size_t drawnLength_ = 0;  // characters of the line now on the screen, 0 when none
    long long known_ = 0, found_ = 0, done_ = 0;
    Clock::time_point lastDraw_;
    bool drawnOnce_ = false;
};
