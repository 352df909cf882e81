// The last flush and the close of standard output, where a write that
// failed at any time during the run is found out.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform.h"

namespace pio {

namespace {

int firstError = 0;  // the error of the first flush that failed

}  // namespace

void flushStandardOutput() {
    const int saved = errno;  // callers may still read the error of their own last call
    errno = 0;
    if (std::fflush(stdout) != 0 && firstError == 0) firstError = errno;
    errno = saved;
}

bool closeStandardOutput(std::string& reason) {
    flushStandardOutput();
    int error = firstError;
    bool failed = std::ferror(stdout) != 0;
    errno = 0;
    // Closing a standard output that was closed from the start fails too
    // (EBADF); with nothing left to write there, nothing was lost.
    if (std::fclose(stdout) != 0 && (failed || errno != EBADF)) {
        failed = true;
        if (error == 0) error = errno;
    }
    reason = failed && error != 0 ? std::strerror(error) : "";
    return !failed;
}

}  // namespace pio
