// stored_gen MEBIBYTES OUT: writes a SPHERE file of stored 16-bit stereo
// samples, most significant byte first (byte order "10"), 16 kHz, with a
// 1024-byte header and MEBIBYTES MiB of samples. The samples are
// pseudo-random and the same on every run (xorshift64 from a fixed seed), so
// the outputs of a converter can be compared from run to run by checksum.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3 || std::atoll(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: stored_gen MEBIBYTES OUT\n");
        return 2;
    }
    const uint64_t bytes = static_cast<uint64_t>(std::atoll(argv[1])) << 20;
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::string head = "NIST_1A\n   1024\nchannel_count -i 2\nsample_count -i " + std::to_string(bytes / 4) +
                       "\nsample_rate -i 16000\nsample_n_bytes -i 2\nsample_byte_format -s2 10\n"
                       "sample_coding -s3 pcm\nend_head\n";
    head.resize(1024, ' ');
    std::fwrite(head.data(), 1, head.size(), out);

    std::vector<uint64_t> block(1 << 17);   // 1 MiB
    uint64_t x = 0x9e3779b97f4a7c15u;
    for (uint64_t done = 0; done < bytes; done += block.size() * 8) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        if (std::fwrite(block.data(), 8, block.size(), out) != block.size()) {
            std::perror(argv[2]);
            return 1;
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
