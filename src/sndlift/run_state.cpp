#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "progress.h"
#include "run_report.h"
#include "sndlift.h"
#include "sndlift/text.h"

RunState rs;

void WrittenOutputs::add(const FileStamp& written, int level) {
    if (!stamps_.insert(written).second || level < 0) return;
    if (byLevel_.size() <= static_cast<std::size_t>(level)) byLevel_.resize(level + 1);
    byLevel_[level].push_back(written);
}

void WrittenOutputs::forgetFrom(int level) {
    while (byLevel_.size() > static_cast<std::size_t>(level)) {
        for (const FileStamp& s : byLevel_.back()) stamps_.erase(s);
        byLevel_.pop_back();
    }
}

sndlift::Coding inputCoding() {
    return rs.samptype != 1 || rs.isLinear8 ? sndlift::Coding::Linear
           : rs.isAlaw                      ? sndlift::Coding::ALaw
                                            : sndlift::Coding::MuLaw;
}

void settleConversion() {
    sndlift::Facts& f = rs.facts;
    f = sndlift::Facts{};
    f.channels = rs.chancount;
    f.sampleBytes = rs.samptype;
    f.coding = inputCoding();
    if (std::strcmp(rs.inporder, " ") != 0) f.byteOrder = rs.inporder;
    f.shorten = rs.doshorten != 0;

    sndlift::OutputRequest request;
    request.coding = rs.sizeoutOpt == 1   ? sndlift::OutputCoding::MuLaw
                     : rs.sizeoutOpt == 2 ? sndlift::OutputCoding::Linear16
                                          : sndlift::OutputCoding::Same;
    // chanoutOpt, or 1 for a one-channel file.
    const int chanout = rs.chancount == 1 ? 1 : rs.chanoutOpt;
    request.channel = chanout < 2 ? chanout : -1;
    // rs.nativorder names the host's byte order, rs.outorder the output's
    // (least significant first for WAV); where they differ, samples go in
    // the order opposite to the host's.
    const bool hostLittle = std::endian::native == std::endian::little;
    request.order = std::strcmp(rs.outorder, rs.nativorder) == 0 ? sndlift::ByteOrder::Host
                    : hostLittle                                ? sndlift::ByteOrder::Big
                                                                : sndlift::ByteOrder::Little;
    rs.plan = sndlift::planOutput(f, request);
}

namespace {

// The formats hold no control character but a line feed at their end; any
// other one comes from an argument (a file name) and is shown escaped, so
// that a name cannot break a line or forge one.
void vprintOut(const char* format, va_list args) {
    settleOutputs();
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return;
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    noteFileText(text);
    eraseProgress();  // standard error may be the same terminal
    const bool endsLine = std::string_view(format).ends_with('\n');
    if (endsLine) text.pop_back();
    std::string shown = sndlift::escapeControls(text);
    if (endsLine) shown += '\n';
    std::fputs(shown.c_str(), stdout);
}

}  // namespace

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintOut(format, args);
    va_end(args);
    pio::flushStandardOutput();
    throw FatalExit{1};
}

void printOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintOut(format, args);
    va_end(args);
}
