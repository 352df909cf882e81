/*
 * Adds each finished input to the counter of its outcome and formats the totals, with the time
 * elapsed since the tally was made, as one line.
 */
#include "run_tally.h"

#include "engine/format_line.h"

void RunTally::count(Outcome outcome) {
    switch (outcome) {
        case Outcome::Converted: ++converted; break;
        case Outcome::Copied: ++copied; break;
        case Outcome::Skipped: ++skipped; break;
        case Outcome::Refused: ++refused; break;
        case Outcome::Failed: ++failed; break;
        // Adds to no counter, so the five figures can sum to less than the number of inputs.
        case Outcome::None: break;
    }
}

std::string RunTally::summaryLine(const std::string& program) const {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return sndlift::formatLine("%s: %lld converted, %lld copied, %lld skipped, %lld refused, %lld failed; %lld bytes written in %.2f s",
                               program.c_str(), converted, copied, skipped, refused, failed, bytes, seconds);
}
