#include <cstdarg>
#include <cstdio>

#include "sndlift.h"

RunState rs;

void settleConversion() {
    rs.sizeout = rs.sizeoutOpt ? rs.sizeoutOpt : rs.samptype;
    rs.chanout = rs.chancount == 1 ? 1 : rs.chanoutOpt;
}

void fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
    throw FatalExit{1};
}
