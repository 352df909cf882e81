// The temporary names outputs are written under, and the predicate that
// keeps a walk from taking one for an input.
#include <gtest/gtest.h>

#include <string>

#include "platform.h"

namespace {

TEST(TemporaryNames, EveryMadeNameIsRecognised) {
    const std::string longName(100, 'x');
    const std::string utf8Long = std::string(63, 'a') + "\xC3\xA9" + "tail.wav";  // é across byte 64
    for (const std::string& final : {std::string("f.wav"), std::string("a"), longName, utf8Long,
                                     std::string("x.sndlift-1-2.wav"), std::string(".hidden.wav")}) {
        for (bool link : {false, true}) {
            const std::string temp = temporaryNameFor(final, 4242, 17, link);
            SCOPED_TRACE(temp);
            EXPECT_TRUE(isTemporaryName(temp));
            EXPECT_LE(temp.size(), 1 + 64 + 9 + 4 + 1 + 2 + 5);
            EXPECT_NE(temp, final);
        }
    }
    // The kept part never splits a UTF-8 sequence.
    EXPECT_EQ(temporaryNameFor(utf8Long, 1, 0), "." + std::string(63, 'a') + ".sndlift-1-0");
    // The directory part stays in front; only the last component is hidden.
    EXPECT_EQ(temporaryNameFor("d01/f062.wav", 12, 3, true), "d01/.f062.wav.sndlift-12-3-link");
}

TEST(TemporaryNames, OrdinaryNamesAreInputs) {
    for (const char* name : {"f062.wav", ".f062.wav", "x.sndlift-1-2",          // not hidden
                             ".sndlift-1-2",                                    // nothing kept before the mark
                             ".f.wav.sndlift-", ".f.wav.sndlift-12", ".f.wav.sndlift-12-",
                             ".f.wav.sndlift--3", ".f.wav.sndlift-1x-3", ".f.wav.sndlift-1-3x",
                             ".f.wav.sndlift-1-3-lin", ".f.wav.sndlift-1-3-link.wav",
                             ".f.wav.sndlift-1-3.sph", ".f.wav.SNDLIFT-1-3", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isTemporaryName(name));
    }
    // More than the kept bytes before the mark: no name made so.
    EXPECT_FALSE(isTemporaryName("." + std::string(65, 'x') + ".sndlift-1-2"));
    EXPECT_TRUE(isTemporaryName("." + std::string(64, 'x') + ".sndlift-1-2"));
}

}  // namespace
