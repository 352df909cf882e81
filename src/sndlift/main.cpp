// sndlift: NIST SPHERE audio files to WAV or raw sample files.
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>
#include <stdexcept>

#include "sndlift.h"

namespace {

// The end of a run that ran out of memory (the run has settled the output
// being named in the background, as it was due before whatever ran out).
int outOfMemory() {
    std::printf("Not enough memory to go on\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<WorkBuffers> buffers;
    try {
        buffers.emplace();
    } catch (const std::bad_alloc&) {
        std::printf("Not enough memory for %d byte buffer\n", 2 * kWorkBufferSize);
        return 1;
    }
    // Lines reach standard output whole: it is flushed where lines end.
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    installOutputCleanup();
    std::vector<std::string> words = commandLineWords(argc, argv);
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(w.data());
    args.push_back(nullptr);
    int status;
    try {
        status = runCLI(static_cast<int>(words.size()), args.data(), *buffers);
    } catch (const FatalExit& e) {
        status = e.status;
    } catch (const std::bad_alloc&) {
        // Wherever memory ran out, the run ends with its line; the exit
        // removes an output not yet complete.
        status = outOfMemory();
    } catch (const std::length_error&) {
        status = outOfMemory();
    }
    // The log and the reports are the run's results too: a standard output
    // that could not take them fails the run as a failed output write does.
    std::string reason;
    if (!pio::closeStandardOutput(reason)) {
        const std::string program = programName(words.front());
        if (reason.empty())
            std::fprintf(stderr, "%s: write error\n", program.c_str());
        else
            std::fprintf(stderr, "%s: write error: %s\n", program.c_str(), reason.c_str());
        if (status == 0) status = 1;
    }
    return status;
}
