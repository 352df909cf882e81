// The text for an error number, from the C library on every host.
#include <cerrno>
#include <cstring>

#include "platform.h"

namespace pio {

std::string errorText(int code) { return std::strerror(code); }

std::string lastError() { return std::strerror(errno); }

}  // namespace pio
