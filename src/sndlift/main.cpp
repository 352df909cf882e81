// sndlift: NIST SPHERE audio files to WAV or raw sample files.
#include <cstdio>
#include <cstring>
#include <new>

#include "sndlift.h"

int main(int argc, char** argv) {
    // Host byte order: "01" when the first byte in memory of a 16-bit 1 is set.
    const short short_order = 1;
    unsigned char first;
    std::memcpy(&first, &short_order, 1);
    std::strcpy(rs.nativorder, first ? "01" : "10");

    try {
        rs.outbuf.assign(kWorkBufferSize, 0);
        rs.inpbuf.assign(kWorkBufferSize, 0);
    } catch (const std::bad_alloc&) {
        std::printf("Not enough memory for %d byte buffer\n", 2 * kWorkBufferSize);
        return 1;
    }
    installOutputCleanup();
    int status;
    try {
        status = runCLI(argc, argv);
    } catch (const FatalExit& e) {
        status = e.status;
    }
    std::fflush(stdout);
    return status;
}
