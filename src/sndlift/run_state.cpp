#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sndlift.h"

RunState rs;

void fatal(const char* message) {
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::exit(1);
}
