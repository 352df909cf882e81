#include "run_report.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/format_line.h"
#include "platform.h"
#include "sndlift/text.h"

namespace {

std::FILE* report = nullptr;
int actionDepth = 0;

// The file being handled.
bool inFile = false;
std::string message;
long long bytesAtStart = 0;
std::chrono::steady_clock::time_point started;

const char* actionName(Outcome outcome, bool sphere) {
    switch (outcome) {
        case Outcome::Converted: return "converted";
        case Outcome::Copied: return "copied";
        case Outcome::Skipped: return "skipped";
        case Outcome::Refused: return "refused";
        case Outcome::Failed: return "failed";
        case Outcome::None: break;
    }
    return sphere ? "passed" : "not-sphere";
}

}  // namespace

bool openRunReport(const std::string& path, std::string& error) {
    int code = 0;
    report = openLogFile(path, code);
    if (!report) {
        error = sndlift::formatLine("Unable to create report %s: %s", path.c_str(), std::strerror(code));
        return false;
    }
    std::fputs(sndlift::tableRow({"input", "output", "action", "coding", "channels", "rate", "frames", "bytes",
                                  "seconds", "message"})
                   .c_str(),
               report);
    std::fflush(report);
    return true;
}

void closeRunReport() {
    if (report) std::fclose(report);
    report = nullptr;
    inFile = false;
}

bool reportingFiles() { return report != nullptr; }

void noteFileText(const std::string& text) {
    if (report && inFile && actionDepth == 0) message += text;
}

ActionText::ActionText() { ++actionDepth; }
ActionText::~ActionText() { --actionDepth; }

void beginFileReport() {
    if (!report) return;
    inFile = true;
    message.clear();
    bytesAtStart = runTally.bytes;
    started = std::chrono::steady_clock::now();
}

void endFileReport(const FileFacts& f) {
    if (!report || !inFile) return;
    inFile = false;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // One line of text; a message that does not name the file is given its name.
    while (!message.empty() && message.back() == '\n') message.pop_back();
    if (!message.empty() && message.find(f.input) == std::string::npos) message = f.input + ": " + message;
    const auto known = [&](auto value) { return f.sphere ? std::to_string(value) : std::string("-"); };
    const std::string line = sndlift::tableRow({
        f.input,
        f.output.empty() ? "-" : f.output,
        actionName(f.outcome, f.sphere),
        f.sphere ? f.coding : "-",
        known(f.channels),
        known(f.rate),
        known(f.frames),
        std::to_string(runTally.bytes - bytesAtStart),
        sndlift::formatLine("%.3f", seconds),
        message.empty() ? "-" : message,
    });
    std::fputs(line.c_str(), report);
    std::fflush(report);
}
