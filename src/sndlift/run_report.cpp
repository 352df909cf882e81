/*
 * Builds the report table, one flushed row per input. A file's record runs from begin through the
 * texts passed to note, and finishes either in end, which writes the row, or in endWhenNamed,
 * which keeps it until named supplies the result. There is room for one waiting row, so named has
 * to be called before the next endWhenNamed. With no report open, the recording calls do nothing.
 */
#include "run_report.h"

#include <cstring>

#include "engine/format_line.h"
#include "platform.h"
#include "sndlift/text.h"

namespace {

const char* actionName(Outcome outcome, bool sphere) {
    switch (outcome) {
        case Outcome::Converted: return "converted";
        case Outcome::Copied: return "copied";
        case Outcome::Skipped: return "skipped";
        case Outcome::Refused: return "refused";
        case Outcome::Failed: return "failed";
        case Outcome::None: break;
    }
    // Reached for Outcome::None, where the row can only say whether the file was SPHERE.
    return sphere ? "passed" : "not-sphere";
}

}  // namespace

bool RunReport::open(const std::string& path, std::string& error) {
    int code = 0;
    report_ = openLogFile(path, code);
    if (!report_) {
        error = sndlift::formatLine("Unable to create report %s: %s", path.c_str(), std::strerror(code));
        return false;
    }
    std::fputs(sndlift::tableRow({"input", "output", "action", "coding", "channels", "rate", "frames", "bytes",
                                  "seconds", "message"})
                   .c_str(),
               report_);
    std::fflush(report_);
    return true;
}

void RunReport::close() {
    // A row still waiting is written as a success while the file is open. A second close, such as
    // the destructor's, finds neither a row nor a file.
    named("");
    if (report_) std::fclose(report_);
    report_ = nullptr;
    inFile_ = false;
}

void RunReport::note(const std::string& text, bool action) {
    if (report_ && inFile_ && !action) message_ += text;
}

void RunReport::begin() {
    if (!report_) return;
    inFile_ = true;
    message_.clear();
}

void RunReport::end(const FileFacts& f) {
    if (!report_ || !inFile_) return;
    inFile_ = false;
    writeLine(f, message_);
}

void RunReport::endWhenNamed(const FileFacts& f) {
    if (!report_ || !inFile_) return;
    inFile_ = false;
    held_ = f;
    // Kept apart from message_, which begin() clears for the next file, possibly before this one
    // is named.
    heldMessage_ = message_;
}

void RunReport::named(const std::string& failure) {
    if (!held_) return;
    FileFacts f = std::move(*held_);
    held_.reset();
    std::string message = std::move(heldMessage_);
    // A failed naming overrides the outcome recorded earlier: a "converted" row becomes "failed",
    // with the reason added after whatever was already printed about the file.
    if (!failure.empty()) {
        f.outcome = Outcome::Failed;
        message += failure;
    }
    writeLine(f, std::move(message));
}

// Needs an open report_: end and endWhenNamed return early without one, and close writes the
// waiting row before closing it.
void RunReport::writeLine(const FileFacts& f, std::string message) {
    // One line of text; a message that does not name the file is given its name.
    while (!message.empty() && message.back() == '\n') message.pop_back();
    // For input a.sph, the message "write failed" becomes "a.sph: write failed".
    if (!message.empty() && message.find(f.input) == std::string::npos) message = f.input + ": " + message;
    // Header facts of a file that is not SPHERE show as "-", so that their default 0 is not read
    // as a real value. Bytes and seconds are given for either kind.
    const auto known = [&](auto value) { return f.sphere ? std::to_string(value) : std::string("-"); };
    const std::string line = sndlift::tableRow({
        f.input,
        f.output.empty() ? "-" : f.output,
        actionName(f.outcome, f.sphere),
        f.sphere ? f.coding : "-",
        known(f.channels),
        known(f.rate),
        known(f.frames),
        std::to_string(f.bytes),
        sndlift::formatLine("%.3f", f.seconds),
        message.empty() ? "-" : message,
    });
    std::fputs(line.c_str(), report_);
    std::fflush(report_);
}
