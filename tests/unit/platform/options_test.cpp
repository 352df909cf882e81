// The option scanner: POSIX rules (no permutation, "--", a lone "-") and
// its two diagnostics on standard error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform.h"

namespace {

// What one run of the scanner leaves behind. scan() fills it and the table compares it field by
// field, so letters, final index and diagnostics are checked together.
struct Scan {
    std::string letters;  // options returned, "<letter>=<arg>;" for those with an argument
    // Index of the first word not consumed as an option: for "sndlift -v -- -p" it is 3, since
    // "--" is consumed and "-p" stays a file name.
    int optind = 0;
    std::string err;
};

// Taken by value because argv needs writable char pointers into the strings; words must not be
// resized once they are collected.
Scan scan(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // Ends the array as main's argv ends; the count passed below leaves it out.
    argv.push_back(nullptr);
    OptScanner s;
    Scan r;
    ::testing::internal::CaptureStderr();
    // c is an int so that -1 stays distinct from every option character. A colon in the option
    // string marks the letter before it as taking an argument.
    for (int c; (c = nextOption(s, static_cast<int>(words.size()), argv.data(), "vpuc:f:r:")) != -1;) {
        r.letters += static_cast<char>(c);
        // Tested after every option, so "-vc2" gives "v;c=2;" only if optarg is null for v.
        if (s.optarg) r.letters += std::string("=") + s.optarg;
        r.letters += ';';
    }
    r.err = ::testing::internal::GetCapturedStderr();
    r.optind = s.optind;
    return r;
}

struct Case {
    std::vector<std::string> argv;
    const char* letters;
    int optind;
    const char* err;
};

TEST(OptionScanner, Table) {
    const Case cases[] = {
        {{"sndlift"}, "", 1, ""},
        {{"sndlift", "x.sph"}, "", 1, ""},
        {{"sndlift", "-v", "x.sph"}, "v;", 2, ""},
        {{"sndlift", "-vpu", "x.sph"}, "v;p;u;", 2, ""},
        {{"sndlift", "-c1", "x"}, "c=1;", 2, ""},
        {{"sndlift", "-c", "1", "x"}, "c=1;", 3, ""},
        {{"sndlift", "-vc2", "x"}, "v;c=2;", 2, ""},
        {{"sndlift", "-vc", "2", "x"}, "v;c=2;", 3, ""},
        {{"sndlift", "-c", "-v", "x"}, "c=-v;", 3, ""},
        {{"sndlift", "-f", "raw", "-r", "d"}, "f=raw;r=d;", 5, ""},
        // No permutation: options after the first file name are file names.
        {{"sndlift", "x.sph", "-v"}, "", 1, ""},
        {{"sndlift", "-v", "--", "-p"}, "v;", 3, ""},
        {{"sndlift", "--", "x"}, "", 2, ""},
        {{"sndlift", "-v", "--verbose", "-p"}, "v;", 3, ""},
        {{"sndlift", "-", "-v"}, "", 1, ""},
        {{"sndlift", "-v", "-", "x"}, "v;", 2, ""},
        {{"/usr/local/bin/sndlift", "-x", "f"}, "?;", 2, "sndlift: illegal option -- x\n"},
        {{"sndlift", "-vx", "f"}, "v;?;", 2, "sndlift: illegal option -- x\n"},
        {{"sndlift", "-xv", "f"}, "?;v;", 2, "sndlift: illegal option -- x\n"},
        {{"sndlift", "-:", "f"}, "?;", 2, "sndlift: illegal option -- :\n"},
        {{"bin/sndlift", "-c"}, "?;", 2, "sndlift: option requires an argument -- c\n"},
        {{"sndlift", "-v", "-r"}, "v;?;", 3, "sndlift: option requires an argument -- r\n"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& w : c.argv) line += w + " ";
        // Names the command line in any failure below, until this iteration ends.
        SCOPED_TRACE(line);
        const Scan r = scan(c.argv);
        EXPECT_EQ(r.letters, c.letters);
        EXPECT_EQ(r.optind, c.optind);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
