/*
 * Formats into a fixed stack buffer through vsnprintf, which cuts longer text and still terminates
 * it.
 */
#include "engine/format_line.h"

#include <cstdarg>
#include <cstdio>

namespace sndlift {

std::string formatLine(const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

}  // namespace sndlift
