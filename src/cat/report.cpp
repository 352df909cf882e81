/*
 * Escapes the whole message, then prints it in one prefixed call.
 */
#include "report.h"

#include <cstdio>

#include "sndlift/text.h"

namespace sndcat {

void report(const std::string& text) {
    std::fprintf(stderr, "sndlift-cat: %s\n", sndlift::escapeControls(text).c_str());
}

}  // namespace sndcat
