// Option scanning in the getopt manner, with POSIX rules and diagnostics.
#include <cstdio>
#include <cstring>

#include "platform.h"

int nextOption(OptScanner& scan, int argc, char* const* argv, const char* optstring) {
    scan.optarg = nullptr;
    if (scan.optpos == 0) {
        if (scan.optind >= argc) return -1;
        const char* word = argv[scan.optind];
        if (word[0] != '-' || word[1] == '\0') return -1;  // operand, or a lone "-"
        if (word[1] == '-') {                               // "--" ends the options
            ++scan.optind;
            return -1;
        }
        scan.optpos = 1;
    }
    const char* word = argv[scan.optind];
    const char letter = word[scan.optpos++];
    const char* entry = (letter != ':') ? std::strchr(optstring, letter) : nullptr;
    const bool wordDone = word[scan.optpos] == '\0';

    if (!entry) {
        std::fprintf(stderr, "%s: illegal option -- %c\n", programName(argv[0]).c_str(), letter);
        if (wordDone) {
            ++scan.optind;
            scan.optpos = 0;
        }
        return '?';
    }
    if (entry[1] != ':') {
        if (wordDone) {
            ++scan.optind;
            scan.optpos = 0;
        }
        return letter;
    }
    // The option takes an argument: the rest of this word, or the next word.
    if (!wordDone) {
        scan.optarg = word + scan.optpos;
        ++scan.optind;
    } else if (scan.optind + 1 < argc) {
        scan.optarg = argv[scan.optind + 1];
        scan.optind += 2;
    } else {
        std::fprintf(stderr, "%s: option requires an argument -- %c\n", programName(argv[0]).c_str(), letter);
        ++scan.optind;
        scan.optpos = 0;
        return '?';
    }
    scan.optpos = 0;
    return letter;
}
