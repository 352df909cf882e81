/*
 * Keeps one status line on stderr, rewritten in place after a carriage return. start resets the
 * counts, fileDone counts a file and redraws at most once per interval, and erase blanks the line
 * so that other text can take its place.
 */
#include "progress.h"

#include <cstdio>
#include <string>

#include "engine/format_line.h"
#include "platform.h"

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

void Progress::draw(const RunTally& tally) {
    const double seconds = std::chrono::duration<double>(Clock::now() - tally.start).count();
    const double rate = seconds > 0 ? static_cast<double>(tally.bytes) / seconds / 1e6 : 0.0;
    // The count given at the start may be too low: 5 known and 7 found shows 7.
    const long long total = known_ > found_ ? known_ : found_;
    const std::string line = sndlift::formatLine("%lld of %lld files, %.1f MB written, %.1f MB/s", done_, total,
                                                 static_cast<double>(tally.bytes) / 1e6, rate);
    std::string text(1, '\r');
    text += line;
    // Blanks over what a longer line left.
    if (line.size() < drawnLength_) text.append(drawnLength_ - line.size(), ' ').append(1, '\r').append(line);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawnLength_ = line.size();
    lastDraw_ = Clock::now();
    drawnOnce_ = true;
}

void Progress::start(bool always, long long filesKnown) {
    shown_ = always || pio::isTerminal(2);
    known_ = filesKnown;
    found_ = done_ = 0;
    drawnLength_ = 0;
    drawnOnce_ = false;
}

void Progress::fileDone(const RunTally& tally) {
    ++done_;
    if (shown_ && (!drawnOnce_ || Clock::now() - lastDraw_ >= kRedrawEvery)) draw(tally);
}

void Progress::erase() {
    if (!shown_ || drawnLength_ == 0) return;
    // The two extra characters are the carriage returns at either end.
    std::string blank(drawnLength_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
    drawnLength_ = 0;
}

void Progress::end() {
    erase();
    shown_ = false;
}
