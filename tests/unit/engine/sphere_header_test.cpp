// The SPHERE header parser of the engine, in process: the facts it gives,
// its three outcomes and the lines it hands back for the caller to report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sphere_header.h"
#include "test_support.h"

namespace {

using sndlift::Coding;
using sndlift::HeaderStatus;
using sndlift::parseSphereHeader;

// 1000 frames of 2 channels at 2 bytes a sample make 4000 bytes, the amount of data the tests
// below put after the header so that file size and header agree.
const std::vector<std::string> kStereo16 = {"channel_count -i 2", "sample_count -i 1000", "sample_rate -i 16000",
                                            "sample_n_bytes -i 2", "sample_byte_format -s2 10",
                                            "sample_coding -s26 pcm,embedded-shorten-v2.00"};

TEST(SphereHeaderParser, FactsOfAUsableHeader) {
    const std::string file = ts::sphereFile(kStereo16, std::string(4000, 'd'));
    // The parser gets the 1024-byte header and the first 4 data bytes only; the size of the whole
    // file, 1024 + 4000 = 5024, goes in separately and is what the sample count is held against.
    const auto r = parseSphereHeader(file.substr(0, 1028), static_cast<std::int64_t>(file.size()), "x.sph");
    ASSERT_EQ(r.status, HeaderStatus::Sphere);
    EXPECT_TRUE(r.message.empty());
    EXPECT_TRUE(r.warnings.empty());
    const sndlift::Facts& f = r.facts;
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.sampleRate, 16000);
    EXPECT_EQ(f.coding, Coding::Linear);
    EXPECT_EQ(f.sampleBytes, 2);
    EXPECT_EQ(f.byteOrder, "10");
    // The coding field names embedded-shorten while the data are plain 'd' bytes, so the field
    // alone must not set this flag.
    EXPECT_FALSE(f.shorten);
    EXPECT_EQ(f.headerSampleCount, 1000);
    EXPECT_EQ(f.sampleCount, 1000);
    EXPECT_EQ(f.headerBytes, 1024);
    // Ends the test on a wrong count, because the checks on fields[5] would then index past the
    // end.
    ASSERT_EQ(f.fields.size(), kStereo16.size());
    EXPECT_EQ(f.fields[5].name, "sample_coding");
    EXPECT_EQ(f.fields[5].type, "-s26");
    EXPECT_EQ(f.fields[5].value, "pcm,embedded-shorten-v2.00");
}

TEST(SphereHeaderParser, OutcomesAndTheirLines) {
    const std::string good = ts::sphereFile(kStereo16, std::string(4000, 'd'));
    const std::string noRate = ts::sphereFile({"channel_count -i 1", "sample_count -i 10", "sample_coding -s4 ulaw"},
                                              std::string(10, 'd'));
    struct Case {
        const char* what;
        std::string bytes;
        std::int64_t fileSize;
        HeaderStatus status;
        std::string message;
        std::vector<std::string> warnings;
    };
    // A file size of -1 means unknown. With it the 2048-byte header still fails, as only 1028
    // bytes are handed over, whereas a complete header merely earns a warning. In the last row the
    // file holds 4102 data bytes against the 4000 the header implies: 4102 / 4 is 1025 frames with
    // 2 bytes left over, and the warning quotes the full size, 1024 + 4102 = 5126.
    const Case cases[] = {
        {"too short to state a header length", "NIST_1A\n   10", 15, HeaderStatus::NotSphere, "", {}},
        {"cut inside the header", good.substr(0, 300), 300, HeaderStatus::Unusable,
         "Failed to read 1024 byte sphere header in x.sph", {}},
        {"cut before the 4 data bytes", good.substr(0, 1027), 1027, HeaderStatus::Unusable,
         "Failed to read 1024 byte sphere header in x.sph", {}},
        {"other magic", "NIST_1B" + good.substr(7, 1021), 5024, HeaderStatus::NotSphere, "", {}},
        {"required field missing", noRate.substr(0, 1028), 1034, HeaderStatus::Unusable,
         "Incomplete/unusable sphere header in x.sph", {}},
        {"longer header than the bytes given", ts::sphereFile(kStereo16, "dddd", 2048).substr(0, 1028), -1,
         HeaderStatus::Unusable, "Failed to read 2048 byte sphere header in x.sph", {}},
        {"size unknown", good.substr(0, 1028), -1, HeaderStatus::Sphere, "",
         {"Warning: unable to determine size of x.sph"}},
        {"size contradicts", good.substr(0, 1028), 1024 + 4102, HeaderStatus::Sphere, "",
         {"Warning: file size (5126) contradicts header in x.sph"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is passed for the messages alone; each expected line that names a file ends in
        // or contains this same x.sph.
        const auto r = parseSphereHeader(c.bytes, c.fileSize, "x.sph");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.warnings, c.warnings);
    }
    // The contradicting size gives the count of whole frames the data holds.
    EXPECT_EQ(parseSphereHeader(good.substr(0, 1028), 1024 + 4102, "x.sph").facts.sampleCount, 1025);
}

}  // namespace
