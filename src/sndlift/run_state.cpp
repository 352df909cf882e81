#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sndlift.h"

RunState rs;

void WrittenOutputs::add(const FileId& id, int level) {
    if (!ids_.insert(id).second || level < 0) return;
    if (byLevel_.size() <= static_cast<std::size_t>(level)) byLevel_.resize(level + 1);
    byLevel_[level].push_back(id);
}

void WrittenOutputs::forgetFrom(int level) {
    while (byLevel_.size() > static_cast<std::size_t>(level)) {
        for (const FileId& id : byLevel_.back()) ids_.erase(id);
        byLevel_.pop_back();
    }
}

void settleConversion() {
    rs.sizeout = rs.sizeoutOpt ? rs.sizeoutOpt : rs.samptype;
    rs.chanout = rs.chancount == 1 ? 1 : rs.chanoutOpt;

    sndlift::Facts& f = rs.facts;
    f = sndlift::Facts{};
    f.channels = rs.chancount;
    f.sampleBytes = rs.samptype;
    f.coding = rs.samptype != 1 || rs.isLinear8 ? sndlift::Coding::Linear
               : rs.isAlaw                      ? sndlift::Coding::ALaw
                                                : sndlift::Coding::MuLaw;
    if (std::strcmp(rs.inporder, " ") != 0) f.byteOrder = rs.inporder;
    f.shorten = rs.doshorten != 0;

    sndlift::OutputRequest request;
    request.coding = rs.sizeoutOpt == 1   ? sndlift::OutputCoding::MuLaw
                     : rs.sizeoutOpt == 2 ? sndlift::OutputCoding::Linear16
                                          : sndlift::OutputCoding::Same;
    request.channel = rs.chanout < 2 ? rs.chanout : -1;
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

void vprintOut(const char* format, va_list args) {
    settleOutputs();
    std::vprintf(format, args);
}

}  // namespace

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintOut(format, args);
    va_end(args);
    std::fflush(stdout);
    throw FatalExit{1};
}

void printOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintOut(format, args);
    va_end(args);
}
