/*
 * Runs one conversion in a fresh temporary directory and hands back its result, having checked for
 * success and silence.
 */
#include "conversion_cases.h"

namespace ts {

Conversion convertCase(const ConversionCase& c) {
    TempDir dir;
    writeFile(dir / "x.sph", sphereFile(c.fields, c.data));
    std::vector<std::string> args = c.opts;
    args.push_back("x.sph");
    Conversion done;
    done.run = runSndlift(args, dir.path());
    EXPECT_EQ(done.run.status, 0);
    EXPECT_EQ(done.run.out, "");
    // Read before `dir` goes out of scope.
    const bool written = exists(dir / c.output);
    EXPECT_TRUE(written) << c.output << " was not written";
    if (written) done.output = readFile(dir / c.output);
    return done;
}

}  // namespace ts
