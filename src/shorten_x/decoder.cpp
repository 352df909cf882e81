// Shorten stream decoder. Until the decoder lands, a compressed file fails
// its conversion with one clear line.
#include <cstdio>

#include "sndlift.h"

int shortenXtract() {
    std::printf("Shorten-compressed data is not supported yet\n");
    return 1;
}
