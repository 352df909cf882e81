/*
 * Formats into a fixed buffer, where vsnprintf cuts long text, then escapes what is left as one
 * string.
 */
#include "engine/format_line.h"

#include <cstdarg>
#include <cstdio>

#include "sndlift/text.h"

namespace sndlift {

std::string formatLine(const char* format, ...) {
    char line[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return escapeControls(line);
}

}  // namespace sndlift
