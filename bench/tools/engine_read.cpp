// Reads a SPHERE file through the engine's Reader in one format and writes
// the frames to standard output (or drops them), for timing the engine
// against the command:
//
//   engine_read FORMAT FILE [FRAMES_PER_READ] > out
//
// FORMAT: int16, int32, float32, float64, stored, mulaw.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sndlift/reader.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: engine_read FORMAT FILE [FRAMES_PER_READ]\n");
        return 2;
    }
    const std::string name = argv[1];
    sndlift::SampleFormat format;
    if (name == "int16") format = sndlift::SampleFormat::Int16;
    else if (name == "int32") format = sndlift::SampleFormat::Int32;
    else if (name == "float32") format = sndlift::SampleFormat::Float32;
    else if (name == "float64") format = sndlift::SampleFormat::Float64;
    else if (name == "stored") format = sndlift::SampleFormat::Stored;
    else if (name == "mulaw") format = sndlift::SampleFormat::MuLaw;
    else {
        std::fprintf(stderr, "engine_read: unknown format %s\n", argv[1]);
        return 2;
    }
    const std::size_t chunk = argc > 3 ? std::stoul(argv[3]) : 4096;
    try {
        sndlift::Reader r = sndlift::Reader::openPath(argv[2]);
        const std::size_t frameBytes =
            static_cast<std::size_t>(r.facts().channels) * sndlift::bytesPerSample(format, r.facts());
        std::vector<unsigned char> buf(chunk * frameBytes);
        while (const std::size_t n = r.read(buf.data(), chunk, format))
            if (std::fwrite(buf.data(), frameBytes, n, stdout) != n) return 1;
    } catch (const sndlift::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
