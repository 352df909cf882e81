// sndlift-cat's messages: each one line on standard error, "sndlift-cat: "
// and the text, with the control characters of the names it carries
// escaped (sndlift/text.h), so that no name breaks the line.
#pragma once

#include <string>

namespace sndcat {

void report(const std::string& text);

}  // namespace sndcat
