// Conversions of SPHERE files with plainly stored samples, run through the
// binary: WAV headers and data for every coding, channel and size option,
// RAW output, and the size fields when the data and the header disagree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "conversion_cases.h"
#include "engine/ulaw_tables/pcm2ulaw.h"
#include "engine/ulaw_tables/ulaw_tables.h"
#include "test_support.h"

namespace {

using Args = std::vector<std::string>;
using Fields = std::vector<std::string>;

// Builds the header lines that ts::sphereFile takes. An nbytes of 0 and an empty order or coding
// leave their line out, which is how a case tests a header that lacks it. The number after -s is
// taken from the string itself, so fields(2, 9000, 16000, "pcm", "10") ends in "sample_byte_format
// -s2 10" and "sample_coding -s3 pcm".
Fields fields(int channels, int frames, int rate, const std::string& coding, const std::string& order, int nbytes = 0) {
    Fields f = {"channel_count -i " + std::to_string(channels), "sample_count -i " + std::to_string(frames),
                "sample_rate -i " + std::to_string(rate)};
    if (nbytes) f.push_back("sample_n_bytes -i " + std::to_string(nbytes));
    if (!order.empty()) f.push_back("sample_byte_format -s" + std::to_string(order.size()) + " " + order);
    if (!coding.empty()) f.push_back("sample_coding -s" + std::to_string(coding.size()) + " " + coding);
    return f;
}

// Repeatable 16-bit samples over the whole signed range. The product is unsigned, so it wraps
// modulo 2^32 without undefined behaviour, and the top 16 bits become the sample: for i = 1 and
// seed 1 they are 0x9E37, which is stored as -25033.
std::vector<int> wave(int n, int seed) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<int16_t>((i * 2654435761u + static_cast<unsigned>(seed)) >> 16));
    return v;
}

// Puts a[i] and b[i] side by side as one stereo frame. The loop is bounded by a alone, so b must
// be at least as long.
std::vector<int> interleave(const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<int> v;
    for (size_t i = 0; i < a.size(); ++i) v.insert(v.end(), {a[i], b[i]});
    return v;
}

// Repeatable bytes for the one-byte codings and for sample sizes that are copied without
// conversion. The i >> 5 term adds one more every 32 bytes, so the pattern does not repeat after
// 256 bytes: the value there is 8 higher, modulo 256.
std::string codes(int n, int seed) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 37 + seed * 11 + (i >> 5)) & 0xFF));
    return s;
}

// Extracts one channel of two from interleaved data, with unit bytes per sample and first 0 or 1.
// With unit 3 and first 1 it takes bytes 3-5, 9-11 and so on. A last unit that is cut short is
// left out, while a complete one without its partner is kept: 2003 one-byte samples give 1002 for
// the first channel.
std::string everyOther(const std::string& s, size_t unit, size_t first) {
    std::string out;
    for (size_t i = first * unit; i + unit <= s.size(); i += 2 * unit) out += s.substr(i, unit);
    return out;
}

// The WAV header fields a conversion must produce.
struct Wav {
    // The format tag is 1 for linear PCM, 6 for A-law and 7 for mu-law; align is the number of
    // bytes in one frame of all channels.
    int tag, channels, rate, align, bits;
    // dataBytes leaves out any pad byte. The fact value is the number of frames, and it is
    // compared only when the tag is not 1, so the PCM cases put 0 there.
    uint32_t dataBytes, fact;
};

// Checks a whole WAV file byte for byte: header, samples and total length. It has to return void
// because of the ASSERT inside, which leaves only this function; the caller goes on with its next
// case.
void expectWav(const std::string& f, const Wav& w, const std::string& data) {
    // PCM: 12 bytes of RIFF header, 24 of fmt chunk and 8 of data chunk header make 44. The other
    // codings have a fmt chunk two bytes longer and a 12-byte fact chunk, which makes 58.
    const size_t len = w.tag == 1 ? 44 : 58;
    ASSERT_GE(f.size(), len);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    const uint32_t pad = w.dataBytes & 1;  // an odd-length chunk is followed by a pad byte
    // The RIFF size counts everything after its own field, so the pad byte belongs to it, though
    // not to the data chunk's size below. 36000 bytes of PCM data give 36036.
    EXPECT_EQ(ts::getLE32(f, 4), w.dataBytes + pad + len - 8);
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(ts::getLE32(f, 16), len == 44 ? 16u : 18u);
    EXPECT_EQ(ts::getLE16(f, 20), w.tag);
    EXPECT_EQ(ts::getLE16(f, 22), w.channels);
    EXPECT_EQ(ts::getLE32(f, 24), static_cast<uint32_t>(w.rate));
    EXPECT_EQ(ts::getLE32(f, 28), static_cast<uint32_t>(w.rate * w.align));
    EXPECT_EQ(ts::getLE16(f, 32), w.align);
    EXPECT_EQ(ts::getLE16(f, 34), w.bits);
    // The longer fmt chunk ends in a two-byte extension size, which is 0, and the fact chunk
    // follows directly at offset 38.
    if (len == 58) {
        EXPECT_EQ(ts::getLE16(f, 36), 0);
        EXPECT_EQ(f.substr(38, 4), "fact");
        EXPECT_EQ(ts::getLE32(f, 42), 4u);
        EXPECT_EQ(ts::getLE32(f, 46), w.fact);
    }
    // The data chunk header is the last 8 bytes before the samples in both layouts, so it is found
    // from len.
    EXPECT_EQ(f.substr(len - 8, 4), "data");
    EXPECT_EQ(ts::getLE32(f, len - 4), w.dataBytes);
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not thousands of
    // binary bytes. If the file is too short, substr returns what there is and the comparison
    // fails.
    EXPECT_TRUE(f.substr(len, w.dataBytes) == data)
        << "sample data differs (" << f.size() - len << " vs " << data.size() << " bytes)";
    // Catches bytes left over after the data, which the comparison above does not look at.
    EXPECT_EQ(f.size(), len + w.dataBytes + pad);
    if (pad) {
        EXPECT_EQ(f.back(), '\0');
    }
}

// One conversion of a single file: header and data go in, and the file named by output must come
// out holding expected, behind a WAV header unless the tag is 0.
struct Case {
    const char* what;
    Fields header;
    std::string data;
    Args opts;
    const char* output;
    Wav wav;         // tag 0: RAW output, no header
    std::string expected;
};

TEST(StoredConversion, Table) {
    // The smallest inputs of the table, mono 16-bit and the one-byte codings, are 18000 bytes
    // long, so a block boundary falls inside the data of each case.
    const int n = 9000;  // more than one 16384-byte block for every form
    const auto l = wave(n, 1), r = wave(n, 2), m = wave(n, 3);
    const std::string st01 = ts::le16(interleave(l, r)), st10 = ts::be16(interleave(l, r));
    // The same 18000 bytes serve as 9000 stereo frames or 18000 mono samples, and as mu-law or
    // A-law, depending on the header they are put under. Each string after it holds what one
    // conversion must make of its source, built sample by sample.
    std::string mlaw = codes(2 * n, 5), ulawOfL, ulawOfM, linOfMlaw, linOfFirst, alawLin, alawUlaw;
    for (int v : l) ulawOfL.push_back(static_cast<char>(pcm2ulaw(v)));
    for (int v : m) ulawOfM.push_back(static_cast<char>(pcm2ulaw(v)));
    for (size_t i = 0; i < mlaw.size(); ++i) {
        const auto c = static_cast<unsigned char>(mlaw[i]);
        linOfMlaw += ts::le16({ulaw2pcm[c]});
        // Even positions are the first channel when the bytes are read as stereo.
        if (i % 2 == 0) linOfFirst += ts::le16({ulaw2pcm[c]});
        alawLin += ts::le16({alaw2pcm[c]});
        // A-law reaches mu-law through its 16-bit linear value.
        alawUlaw.push_back(static_cast<char>(pcm2ulaw(alaw2pcm[c])));
    }
    // Host-order RAW output: this suite runs on hosts of order "01".
    const uint32_t n2 = 2u * n, n4 = 4u * n;
    // n2 is 18000, the bytes of one 16-bit channel and also the length of mlaw; n4 is 36000, a
    // 16-bit stereo pair. The 3-byte stereo data is therefore 3 * n4 / 2 = 54000 bytes, and one
    // channel of it 27000. An extracted channel changes the last letter of the output's extension
    // to its number, and "-c2" and "-fraw" cover option values written without a space.
    const Case cases[] = {
        {"16-bit stereo 01", fields(2, n, 16000, "pcm", "01"), st01, {}, "x.wav", {1, 2, 16000, 4, 16, n4, 0}, st01},
        {"16-bit stereo 10 swapped", fields(2, n, 16000, "pcm", "10"), st10, {}, "x.wav", {1, 2, 16000, 4, 16, n4, 0}, st01},
        {"16-bit stereo 10 RAW in host order", fields(2, n, 16000, "pcm", "10"), st10, {"-f", "raw"}, "x.raw", {}, st01},
        {"16-bit stereo 01 RAW", fields(2, n, 16000, "pcm", "01"), st01, {"-f", "raw"}, "x.raw", {}, st01},
        {"16-bit, no coding line", fields(1, n, 8000, "", "10", 2), ts::be16(m), {}, "x.wav", {1, 1, 8000, 2, 16, n2, 0}, ts::le16(m)},
        {"first channel", fields(2, n, 16000, "pcm", "10"), st10, {"-c", "1"}, "x.wa1", {1, 1, 16000, 2, 16, n2, 0}, ts::le16(l)},
        {"second channel", fields(2, n, 16000, "pcm", "01"), st01, {"-c", "2"}, "x.wa2", {1, 1, 16000, 2, 16, n2, 0}, ts::le16(r)},
        {"second channel RAW", fields(2, n, 16000, "pcm", "10"), st10, {"-c2", "-fraw"}, "x.ra2", {}, ts::le16(r)},
        {"16-bit 10 to mu-law", fields(1, n, 8000, "pcm", "10"), ts::be16(m), {"-u"}, "x.wav", {7, 1, 8000, 1, 8, n2 / 2, n2 / 2}, ulawOfM},
        {"first channel to mu-law", fields(2, n, 8000, "pcm", "01"), st01, {"-u", "-c", "1"}, "x.wa1", {7, 1, 8000, 1, 8, n2 / 2, n2 / 2}, ulawOfL},
        {"16-bit with -p", fields(1, n, 8000, "pcm", "10"), ts::be16(m), {"-p"}, "x.wav", {1, 1, 8000, 2, 16, n2, 0}, ts::le16(m)},
        {"mu-law stereo unchanged", fields(2, n, 8000, "ulaw", ""), mlaw, {}, "x.wav", {7, 2, 8000, 2, 8, n2, n2 / 2}, mlaw},
        {"mu-law with -u unchanged", fields(2, n, 8000, "ulaw", "1"), mlaw, {"-u"}, "x.wav", {7, 2, 8000, 2, 8, n2, n2 / 2}, mlaw},
        {"mu-law RAW", fields(2, n, 8000, "ulaw", ""), mlaw, {"-f", "raw"}, "x.raw", {}, mlaw},
        {"mu-law first channel", fields(2, n, 8000, "ulaw", ""), mlaw, {"-c", "1"}, "x.wa1", {7, 1, 8000, 1, 8, n2 / 2, n2 / 2}, everyOther(mlaw, 1, 0)},
        {"mu-law to 16-bit", fields(2, n, 8000, "ulaw", ""), mlaw, {"-p"}, "x.wav", {1, 2, 8000, 4, 16, 2 * n2, 0}, linOfMlaw},
        {"mu-law first channel to 16-bit", fields(2, n, 8000, "ulaw", ""), mlaw, {"-c", "1", "-p"}, "x.wa1", {1, 1, 8000, 2, 16, n2, 0}, linOfFirst},
        {"unknown 1-byte coding taken as mu-law", fields(1, 2 * n, 8000, "linear", "", 1), mlaw, {"-p"}, "x.wav", {1, 1, 8000, 2, 16, 2 * n2, 0}, linOfMlaw},
        {"A-law kept", fields(1, 2 * n, 8000, "alaw", "", 1), mlaw, {}, "x.wav", {6, 1, 8000, 1, 8, n2, n2}, mlaw},
        {"A-law to 16-bit", fields(1, 2 * n, 8000, "alaw", "", 1), mlaw, {"-p"}, "x.wav", {1, 1, 8000, 2, 16, 2 * n2, 0}, alawLin},
        {"A-law to mu-law", fields(1, 2 * n, 8000, "alaw", "", 1), mlaw, {"-u"}, "x.wav", {7, 1, 8000, 1, 8, n2, n2}, alawUlaw},
        {"A-law RAW", fields(1, 2 * n, 8000, "alaw", "", 1), mlaw, {"-f", "raw"}, "x.raw", {}, mlaw},
        {"3-byte samples unchanged", fields(2, n, 8000, "", "", 3), codes(6 * n, 1), {}, "x.wav", {1, 2, 8000, 6, 24, 3 * n4 / 2, 0}, codes(6 * n, 1)},
        {"second of 3-byte stereo", fields(2, n, 8000, "", "", 3), codes(6 * n, 1), {"-c", "2"}, "x.wa2", {1, 1, 8000, 3, 24, 3 * n4 / 4, 0}, everyOther(codes(6 * n, 1), 3, 1)},
        {"4-byte samples", fields(1, n, 8000, "", "01", 4), codes(4 * n, 2), {}, "x.wav", {1, 1, 8000, 4, 32, n4, 0}, codes(4 * n, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ts::Conversion res = ts::convertCase({c.header, c.data, c.opts, c.output});
        EXPECT_EQ(res.run.err, "");
        const std::string& f = res.output;
        // RAW output has no header, so the whole file must equal the expected samples.
        if (c.wav.tag == 0) {
            EXPECT_TRUE(f == c.expected) << "RAW data differs (" << f.size() << " vs " << c.expected.size() << ")";
        } else {
            expectWav(f, c.wav, c.expected);
        }
    }
}

// Three channels must pass through whole in a 6-byte frame, and extracting one must step over the
// other two, not just one as in stereo.
TEST(StoredConversion, MoreThanTwoChannels) {
    const int n = 5000;
    const auto a = wave(n, 7), b = wave(n, 8), c = wave(n, 9);
    std::vector<int> frames;
    // One sample of each channel per frame. The third channel is expected only in the unextracted
    // output.
    for (int i = 0; i < n; ++i) frames.insert(frames.end(), {a[static_cast<size_t>(i)], b[static_cast<size_t>(i)], c[static_cast<size_t>(i)]});
    ts::TempDir dir;
    ts::writeFile(dir / "x.sph", ts::sphereFile(fields(3, n, 8000, "pcm", "10"), ts::be16(frames)));
    const uint32_t n2 = 2u * n;
    // Each entry pairs the options with the output's name, its header fields and its samples.
    const std::pair<Args, std::pair<const char*, std::pair<Wav, std::string>>> cases[] = {
        {{}, {"x.wav", {{1, 3, 8000, 6, 16, 3 * n2, 0}, ts::le16(frames)}}},
        {{"-c", "1"}, {"x.wa1", {{1, 1, 8000, 2, 16, n2, 0}, ts::le16(a)}}},
        {{"-c", "2"}, {"x.wa2", {{1, 1, 8000, 2, 16, n2, 0}, ts::le16(b)}}},
    };
    for (const auto& [opts, expect] : cases) {
        SCOPED_TRACE(expect.first);
        Args args = opts;
        args.push_back("x.sph");
        const auto res = ts::runSndlift(args, dir.path());
        // The data has exactly the length the header gives, so no size warning is due.
        EXPECT_EQ(res.out, "");
        expectWav(ts::readFile(dir / expect.first), expect.second.first, expect.second.second);
    }
}

TEST(StoredConversion, SizeFieldsFollowTheDataWritten) {
    // The header's count is corrected from the file size. The data chunk
    // holds whole frames of the output: an incomplete last frame is dropped,
    // except that an extracted channel keeps its sample when that is complete.
    struct Case {
        const char* what;
        Fields header;
        std::string data;
        Wav wav;
        std::string expected;
        // The defaults let the cases that convert all channels to x.wav leave out both members.
        Args opts = {};
        const char* output = "x.wav";
    };
    const auto s = wave(1025, 4);
    // 1025 samples are 2050 bytes; the high byte of one more makes 2051, and that byte must not
    // reach the output.
    const std::string odd = ts::be16(s) + ts::be16({0x4142}).substr(0, 1);
    const auto st = wave(2051, 3);  // 1025 frames and the left sample of one more
    std::vector<int> left, right;
    // Even positions go to the left channel. With 2051 samples it gets 1026 and the right one
    // 1025, hence the 2052 and 2050 data bytes expected below.
    for (size_t i = 0; i < st.size(); ++i) (i % 2 ? right : left).push_back(st[i]);
    // 4103 bytes: the left sample of the last frame is complete, the right one has only one of its
    // two bytes.
    const std::string st3 = ts::le16(st) + "\x01";  // the right sample cut inside
    const Case cases[] = {
        {"stereo 16-bit, 4102 bytes for 1000 frames", fields(2, 1000, 16000, "pcm", "01"), ts::le16(st),
         {1, 2, 16000, 4, 16, 4100, 0}, ts::le16(st).substr(0, 4100)},
        {"mono 16-bit 10 with an odd byte", fields(1, 1000, 8000, "pcm", "10"), odd,
         {1, 1, 8000, 2, 16, 2050, 0}, ts::le16(s)},
        {"mu-law stereo with an odd byte", fields(2, 1000, 8000, "ulaw", ""), codes(2001, 3),
         {7, 2, 8000, 2, 8, 2000, 1000}, codes(2001, 3).substr(0, 2000)},
        {"data shorter than the header says", fields(1, 4000, 8000, "ulaw", ""), codes(3000, 3),
         {7, 1, 8000, 1, 8, 3000, 3000}, codes(3000, 3)},
        {"first channel keeps the complete sample of the last frame", fields(2, 1000, 16000, "pcm", "01"),
         ts::le16(st), {1, 1, 16000, 2, 16, 2052, 0}, ts::le16(left), {"-c", "1"}, "x.wa1"},
        {"second channel: nothing of the last frame", fields(2, 1000, 16000, "pcm", "01"), ts::le16(st),
         {1, 1, 16000, 2, 16, 2050, 0}, ts::le16(right), {"-c", "2"}, "x.wa2"},
        {"second channel cut inside its sample", fields(2, 1000, 16000, "pcm", "01"), st3,
         {1, 1, 16000, 2, 16, 2050, 0}, ts::le16(right), {"-c", "2"}, "x.wa2"},
        {"first channel, mu-law of an odd count: pad byte", fields(2, 1000, 8000, "ulaw", ""), codes(2003, 3),
         {7, 1, 8000, 1, 8, 1002, 1002}, everyOther(codes(2003, 3), 1, 0), {"-c", "1"}, "x.wa1"},
    };
    // Each case gets its own directory, since all of them name their input x.sph.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ts::TempDir dir;
        ts::writeFile(dir / "x.sph", ts::sphereFile(c.header, c.data));
        // The progress line is printed only with -v, and the expected text below includes it to
        // fix its order after the warning.
        Args args = {"-v"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        args.push_back("x.sph");
        // The size in the warning is that of the whole file, 1024 bytes of header included: 4102
        // bytes of data are reported as 5126.
        const auto res = ts::runSndlift(args, dir.path());
        // The header is read before the progress line opens.
        EXPECT_EQ(res.out, "Warning: file size (" + std::to_string(1024 + c.data.size()) +
                               ") contradicts header in x.sph\nconverting x.sph to " + c.output + " ... done\n");
        expectWav(ts::readFile(dir / c.output), c.wav, c.expected);
    }
}

// Six files go through one run, with coding, channel count, rate and byte order changing between
// them, so a setting left from an earlier file would show in a later output.
TEST(StoredConversion, NothingCarriesOverBetweenFiles) {
    ts::TempDir dir;
    const auto st = wave(2000, 1);
    ts::writeFile(dir / "a.sph", ts::sphereFile(fields(1, 1000, 8000, "ulaw", ""), codes(1000, 2)));
    ts::writeFile(dir / "b.sph", ts::sphereFile(fields(2, 1000, 16000, "pcm", "10"), ts::be16(st)));
    // The bytes are those of a.sph and d.sph. Only the header differs, so the format tag, 6 here
    // and 7 there, must come from this file's own header.
    ts::writeFile(dir / "c.sph", ts::sphereFile(fields(1, 1000, 8000, "alaw", "", 1), codes(1000, 2)));
    ts::writeFile(dir / "d.sph", ts::sphereFile(fields(1, 1000, 8000, "ulaw", "", 1), codes(1000, 2)));
    // A long header replaces the input buffer for the files after it.
    ts::writeFile(dir / "e.sph", ts::sphereFile(fields(1, 1000, 8000, "ulaw", ""), codes(1000, 4), 40000));
    // The same content as b.sph, so the swapped stereo path is checked again after the long header
    // of e.sph.
    ts::writeFile(dir / "f.sph", ts::sphereFile(fields(2, 1000, 16000, "pcm", "10"), ts::be16(st)));
    const auto res = ts::runSndlift({"a.sph", "b.sph", "c.sph", "d.sph", "e.sph", "f.sph"}, dir.path());
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out, "");
    expectWav(ts::readFile(dir / "a.wav"), {7, 1, 8000, 1, 8, 1000, 1000}, codes(1000, 2));
    expectWav(ts::readFile(dir / "b.wav"), {1, 2, 16000, 4, 16, 4000, 0}, ts::le16(st));
    expectWav(ts::readFile(dir / "c.wav"), {6, 1, 8000, 1, 8, 1000, 1000}, codes(1000, 2));
    expectWav(ts::readFile(dir / "d.wav"), {7, 1, 8000, 1, 8, 1000, 1000}, codes(1000, 2));
    expectWav(ts::readFile(dir / "e.wav"), {7, 1, 8000, 1, 8, 1000, 1000}, codes(1000, 4));
    expectWav(ts::readFile(dir / "f.wav"), {1, 2, 16000, 4, 16, 4000, 0}, ts::le16(st));
}

TEST(StoredConversion, UnusableAndShortInputs) {
    ts::TempDir dir;
    std::string longHeader = ts::sphereFile(fields(1, 10, 8000, "ulaw", ""), codes(10, 1), 2048);
    longHeader.resize(2050);
    ts::writeFile(dir / "long.sph", longHeader);
    // A negative channel count makes the header unusable.
    ts::writeFile(dir / "neg.sph", ts::sphereFile(fields(-1, 10, 8000, "ulaw", ""), codes(10, 1)));
    // Samples of more than one byte in pcm coding need a byte order, and this header gives none;
    // the mu-law headers elsewhere do without it.
    ts::writeFile(dir / "pcm.sph", ts::sphereFile(fields(1, 10, 8000, "pcm", ""), codes(20, 1)));
    // Two samples, 4 bytes in all, are enough for a normal conversion. Coming last, the file also
    // shows that the run goes on after the rejected ones.
    ts::writeFile(dir / "tiny.sph", ts::sphereFile(fields(1, 2, 8000, "pcm", "10"), ts::be16({0x102, 0x304})));
    const auto res = ts::runSndlift({"-v", "long.sph", "neg.sph", "pcm.sph", "tiny.sph"}, dir.path());
    // Rejected inputs are reported on standard output and do not change the exit status. They get
    // no progress line either, even with -v.
    EXPECT_EQ(res.status, 0);
    EXPECT_EQ(res.out,
              "Failed to read 2048 byte sphere header in long.sph\n"
              "Incomplete/unusable sphere header in neg.sph\n"
              "Incomplete/unusable sphere header in pcm.sph\n"
              "converting tiny.sph to tiny.wav ... done\n");
    expectWav(ts::readFile(dir / "tiny.wav"), {1, 1, 8000, 2, 16, 4, 0}, ts::le16({0x102, 0x304}));
}

}  // namespace

namespace {

TEST(StoredConversion, InputWhoseSizeCannotBeKnown) {
    POSIX_HOST_ONLY("FIFOs in the file system");
    // A named pipe has no file size to compare with: the header's count stands
    // (a pipe reports 0 bytes, which would give a negative count).
    ts::TempDir dir;
    const std::string data = ts::le16({1, 2, 3, 4, 5, 6, 7, 8});
    ts::writeFile(dir / "src.sph", ts::sphereFile(fields(1, 8, 8000, "pcm", "01"), data));
    // The setup command makes the pipe and starts its writer in the background. Opening a pipe for
    // writing waits for a reader, so without the & the setup would never finish and sndlift would
    // not start. RAW output lets the result be compared directly with the samples.
    const auto r = ts::runSndlift({"-v", "-f", "raw", "pipe.sph"}, dir.path(),
                                  "mkfifo pipe.sph && (cat src.sph > pipe.sph &)");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Warning: unable to determine size of pipe.sph\nconverting pipe.sph to pipe.raw ... done\n");
    // Stops the test here if there is no output, before the file is read.
    ASSERT_TRUE(ts::exists(dir / "pipe.raw"));
    EXPECT_EQ(ts::readFile(dir / "pipe.raw"), data) << "the bytes read to find the header are not lost";
}

}  // namespace

namespace {

TEST(StoredConversion, HeaderTooLongForMemoryEndsTheRun) {
    POSIX_HOST_ONLY("address-space limits (ulimit -v; Wine needs more at start)");
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer reserves far more address space than the limit below allows. Skipping returns
    // from the test, so nothing after this line runs in such a build.
    GTEST_SKIP() << "the address sanitizer cannot run under a memory limit";
#endif
    // A sparse file whose header claims a billion bytes, run under a 300 MB limit.
    ts::TempDir dir;
    // The second line is the header length that the file claims; the real text is only a few
    // lines.
    std::string head = "NIST_1A\n1000000000\nchannel_count -i 1\nsample_count -i 3\nsample_rate -i 8000\n"
                       "sample_coding -s4 ulaw\nend_head\n";
    ts::writeFile(dir / "huge.sph", head);
    // Extends the file to the claimed header plus 10 bytes, without writing them. The header is
    // then not cut short by the end of the file, and memory is the only thing that runs out.
    ASSERT_EQ(truncate((dir / "huge.sph").c_str(), 1000000010), 0);
    ts::writeFile(dir / "next.sph", ts::sphereFile(fields(1, 3, 8000, "ulaw", ""), "abc"));
    // ulimit -v counts in units of 1024 bytes, so the billion-byte buffer cannot be allocated,
    // while the program itself still starts.
    const auto r = ts::runSndlift({"huge.sph", "next.sph"}, dir.path(), "ulimit -v 300000");
    // Unlike an unusable header, which is skipped with status 0, this ends the run: next.sph is
    // valid, yet it must have no output.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Not enough memory for 1000000000 byte sphere header in huge.sph\n");
    EXPECT_FALSE(ts::exists(dir / "next.wav"));
}

}  // namespace
