// One line of text from a printf format: the texts of the engine's errors
// and warnings, and of the command's lines built before they are printed.
#pragma once

#include <string>

namespace sndlift {

// The formatted text, without a line feed; cut at 4095 bytes. Control
// characters the arguments bring (a file name's) are escaped (sndlift/text.h).
[[gnu::format(printf, 1, 2)]] std::string formatLine(const char* format, ...);

}  // namespace sndlift
