#include "progress.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "engine/format_line.h"
#include "platform.h"
#include "run_tally.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

bool shown = false;       // the line is on
size_t drawnLength = 0;   // characters of the line now on the screen, 0 when none
long long known = 0, found = 0, done = 0;
Clock::time_point lastDraw;
bool drawnOnce = false;

void draw() {
    const double seconds = std::chrono::duration<double>(Clock::now() - runTally.start).count();
    const double rate = seconds > 0 ? static_cast<double>(runTally.bytes) / seconds / 1e6 : 0.0;
    const long long total = known > found ? known : found;
    const std::string line = sndlift::formatLine("%lld of %lld files, %.1f MB written, %.1f MB/s", done, total,
                                                 static_cast<double>(runTally.bytes) / 1e6, rate);
    std::string text(1, '\r');
    text += line;
    // Blanks over what a longer line left.
    if (line.size() < drawnLength) text.append(drawnLength - line.size(), ' ').append(1, '\r').append(line);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    drawnLength = line.size();
    lastDraw = Clock::now();
    drawnOnce = true;
}

}  // namespace

void startProgress(bool always, long long filesKnown) {
    shown = always || pio::isTerminal(2);
    known = filesKnown;
    found = done = 0;
    drawnLength = 0;
    drawnOnce = false;
}

void progressFileFound() { ++found; }

void progressFileDone() {
    ++done;
    if (shown && (!drawnOnce || Clock::now() - lastDraw >= kRedrawEvery)) draw();
}

void eraseProgress() {
    if (!shown || drawnLength == 0) return;
    std::string blank(drawnLength + 2, ' ');
    blank.front() = blank.back() = '\r';
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
    drawnLength = 0;
}

void endProgress() {
    eraseProgress();
    shown = false;
}
