// make_tree DIR [SPHERE_FILES [PLAIN_FILES [PER_DIR]]]: writes a corpus-like
// tree below DIR (which must not exist): small 16-bit mono SPHERE files
// (1024-byte header, 2000 samples) and plain text files, spread over
// sub-directories of PER_DIR SPHERE files each, two levels deep.
// Defaults: 10000 SPHERE files, 1000 plain files, 100 per directory.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_tree DIR [SPHERE_FILES [PLAIN_FILES [PER_DIR]]]\n");
        return 2;
    }
    const std::string top = argv[1];
    const int nsph = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int nplain = argc > 3 ? std::atoi(argv[3]) : 1000;
    const int perDir = argc > 4 ? std::atoi(argv[4]) : 100;
    if (nsph < 0 || nplain < 0 || perDir <= 0 || mkdir(top.c_str(), 0777) != 0) {
        std::fprintf(stderr, "make_tree: bad arguments or %s exists\n", top.c_str());
        return 2;
    }
    const int dirs = (nsph + perDir - 1) / perDir > 0 ? (nsph + perDir - 1) / perDir : 1;
    std::vector<std::string> dirNames;
    for (int d = 0; d < dirs; ++d) {
        const std::string speaker = top + "/dr" + std::to_string(d % 8);
        mkdir(speaker.c_str(), 0777);
        dirNames.push_back(speaker + "/spk" + std::to_string(d));
        if (mkdir(dirNames.back().c_str(), 0777) != 0) {
            std::perror(dirNames.back().c_str());
            return 1;
        }
    }
    std::vector<int> samples(2000);
    for (int i = 0; i < nsph; ++i) {
        for (size_t k = 0; k < samples.size(); ++k) samples[k] = static_cast<int>((k * 37 + static_cast<size_t>(i) * 101) % 65536) - 32768;
        const std::string data = ts::sphereFile(
            {"channel_count -i 1", "sample_count -i 2000", "sample_rate -i 16000", "sample_n_bytes -i 2",
             "sample_byte_format -s2 10", "sample_coding -s3 pcm"},
            ts::be16(samples));
        ts::writeFile(dirNames[static_cast<size_t>(i / perDir)] + "/utt" + std::to_string(i) + ".sph", data);
    }
    for (int i = 0; i < nplain; ++i) {
        std::string text;
        for (int line = 0; line < 40; ++line) text += "0 1234 word" + std::to_string(i + line) + "\n";
        ts::writeFile(dirNames[static_cast<size_t>(i) % dirNames.size()] + "/utt" + std::to_string(i) + ".txt", text);
    }
    return 0;
}
