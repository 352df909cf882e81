// The engine's Reader, fed from memory: every coding in every format, stored
// and Shorten data, seeks, the true count, inputs that cannot seek, the
// error lines, and two readers at once in two threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/ulaw_tables/ulaw_tables.h"
#include "shorten_encoder.h"
#include "sndlift/reader.h"
#include "test_support.h"

namespace {

using sndlift::Reader;
using sndlift::SampleFormat;

// How the in-memory input behaves. The tests set these fields by position, so {false, false, 3} is
// a pipe of unknown size that hands out at most 3 bytes per read; changing the order of the fields
// would change those tests without an error.
struct MemoryInput {
    bool seekable = true;
    bool sized = true;
    std::size_t piece = 0;   // the most one read delivers (0: any amount)
    int failAfter = -1;      // a read error after this many bytes (-1: never)
};

// A Source over a string, as a caller would write one.
sndlift::Source memorySource(std::string bytes, MemoryInput how = {}) {
    // The callbacks share this state through one shared_ptr, so a seek moves the place the next
    // read starts from, and the bytes live as long as a callback does.
    struct State {
        std::string bytes;
        std::size_t pos = 0;
    };
    auto st = std::make_shared<State>(State{std::move(bytes), 0});
    sndlift::Source s;
    s.read = [st, how](void* buffer, std::size_t n) -> std::ptrdiff_t {
        // The failure comes once all bytes before failAfter are delivered. The clamp further down
        // stops a read exactly at that point, so good bytes and the error never share one call.
        if (how.failAfter >= 0 && st->pos >= static_cast<std::size_t>(how.failAfter)) return -1;
        // At the end of the bytes this is 0, which makes the read return 0 as the sign of the end.
        std::size_t k = std::min(n, st->bytes.size() - st->pos);
        // Short reads force the Reader to collect headers and frames from several calls, with
        // pieces that can end in the middle of a sample.
        if (how.piece) k = std::min(k, how.piece);
        if (how.failAfter >= 0) k = std::min(k, static_cast<std::size_t>(how.failAfter) - st->pos);
        std::memcpy(buffer, st->bytes.data() + st->pos, k);
        st->pos += k;
        return static_cast<std::ptrdiff_t>(k);
    };
    if (how.seekable) {
        s.seek = [st](std::int64_t offset) {
            // The exact end is a valid target and the next read there gives 0. A target outside
            // the bytes is refused and leaves the position where it was.
            if (offset < 0 || static_cast<std::size_t>(offset) > st->bytes.size()) return false;
            st->pos = static_cast<std::size_t>(offset);
            return true;
        };
    }
    // Without a size the callback stays empty, which the Reader answers with a warning that it is
    // unable to determine the size.
    if (how.sized) s.size = [st] { return static_cast<std::int64_t>(st->bytes.size()); };
    return s;
}

// The bytes are copied into the source's own state, so the Reader does not depend on the caller's
// string, which is often a temporary.
Reader open(const std::string& bytes, MemoryInput how = {}, const std::string& name = "mem.sph") {
    return Reader::openSource(memorySource(bytes, how), name);
}

// Reads from the current position, not from the start, until a read gives 0 frames; a count below
// chunk does not end the loop. T must be the type that format delivers, since the buffer is sized
// from it, and chunk counts frames, not samples.
template <typename T>
std::vector<T> readAll(Reader& r, SampleFormat format, std::size_t chunk = 1000) {
    std::vector<T> out;
    const std::size_t ch = static_cast<std::size_t>(r.facts().channels);
    std::vector<T> buf(chunk * ch);
    for (;;) {
        const std::size_t n = r.read(buf.data(), chunk, format);
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n * ch));
        if (n == 0) break;
    }
    return out;
}

// Catches the engine's own error type alone, so an exception of another kind escapes and fails the
// test. The text for no error differs from all expected lines, so a call that wrongly succeeds
// shows up in the comparison.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const sndlift::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// The header's count is given apart from the data, which lets a test make the two disagree. It
// counts frames, so six samples on two channels go with a count of 3. An order of "01" means the
// low byte comes first, "10" the high byte.
std::string pcm16(int channels, const std::string& order, const std::string& data, int count) {
    return ts::sphereFile({"channel_count -i " + std::to_string(channels), "sample_count -i " + std::to_string(count),
                           "sample_rate -i 16000", "sample_n_bytes -i 2", "sample_byte_format -s2 " + order,
                           "sample_coding -s3 pcm"},
                          data);
}

// --- Stored data: every coding in every format ------------------------------

TEST(EngineReader, StoredCodingsInEveryFormat) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<int> int16;        // expected Int16 values
        // Samples of 3 bytes are stored values in 32 bits here, sign-extended, and companded
        // samples are their unsigned codes.
        std::vector<int> stored;       // expected Stored values (as the stored type)
        std::vector<int> mulaw;        // expected MuLaw codes
        std::vector<std::int64_t> int32;
    };
    // Zero, the smallest steps around it and both ends of the range, where sign and clipping
    // mistakes show. The same six values serve as three stereo frames and as six mono ones.
    const std::vector<int> v16 = {0, 1, -1, 32767, -32768, 0x1234};
    // The length is passed because the first byte is zero and would otherwise end the string.
    const std::string mu("\x00\x7F\x80\xFF\x0F", 5);
    const std::string al("\xD5\x55\x2A\xAA", 4);
    // Narrowing to Int16 keeps the top 16 bits and so rounds down. The 24-bit bytes FF FF 80 are
    // -0x7F0001; divided by 256 that is just below -32512 and gives -32513. Widening to Int32
    // shifts up instead, so the same sample becomes -0x7F000100.
    const Case cases[] = {
        {"16-bit, least significant byte first", pcm16(2, "01", ts::le16(v16), 3), v16, v16,
         {0xFF, 0xFF, 0x7F, 0x80, 0x00, 0xAD}, {0, 1 << 16, -(1 << 16), 32767LL << 16, -32768LL << 16, 0x1234LL << 16}},
        {"16-bit, most significant byte first", pcm16(1, "10", ts::be16(v16), 6), v16, v16,
         {0xFF, 0xFF, 0x7F, 0x80, 0x00, 0xAD}, {0, 1 << 16, -(1 << 16), 32767LL << 16, -32768LL << 16, 0x1234LL << 16}},
        {"mu-law", ts::sphereFile({"channel_count -i 1", "sample_count -i 5", "sample_rate -i 8000",
                                   "sample_n_bytes -i 1", "sample_coding -s4 ulaw"}, mu),
         {-32124, 0, 32124, 0, -16764}, {0x00, 0x7F, 0x80, 0xFF, 0x0F}, {0x00, 0x7F, 0x80, 0xFF, 0x0F},
         {-32124LL << 16, 0, 32124LL << 16, 0, -16764LL << 16}},
        {"A-law", ts::sphereFile({"channel_count -i 2", "sample_count -i 2", "sample_rate -i 8000",
                                  "sample_n_bytes -i 1", "sample_coding -s4 alaw"}, al),
         {8, -8, -32256, 32256}, {0xD5, 0x55, 0x2A, 0xAA}, {0xFE, 0x7E, 0x00, 0x80},
         {8LL << 16, -8LL << 16, -32256LL << 16, 32256LL << 16}},
        // A width with no coding line: linear, least significant byte first.
        {"24-bit", ts::sphereFile({"channel_count -i 1", "sample_count -i 2", "sample_rate -i 8000",
                                   "sample_n_bytes -i 3"}, std::string("\x56\x34\x12\xFF\xFF\x80", 6)),
         {0x1234, -32513}, {0x123456, -0x7F0001}, {0xAD, 0x00}, {0x12345600, -0x7F000100}},
        {"32-bit", ts::sphereFile({"channel_count -i 1", "sample_count -i 1", "sample_rate -i 8000",
                                   "sample_n_bytes -i 4"}, std::string("\x78\x56\x34\x92", 4)),
         {-0x6DCC}, {static_cast<int>(0x92345678u)}, {0x04}, {static_cast<int>(0x92345678u)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            Reader r = open(c.file);
            // Chunks of two frames spread a file over several reads, so the conversion must carry
            // on correctly from one call to the next.
            const auto got = readAll<std::int16_t>(r, SampleFormat::Int16, 2);
            EXPECT_EQ(std::vector<int>(got.begin(), got.end()), c.int16);
            // frameCount counts frames while the expected list counts samples, hence the factor.
            EXPECT_EQ(r.frameCount() * r.facts().channels, static_cast<std::int64_t>(c.int16.size()));
        }
        {
            Reader r = open(c.file);
            std::vector<int> got;
            const std::size_t width = sndlift::bytesPerSample(SampleFormat::Stored, r.facts());
            std::vector<unsigned char> buf(64);
            // Eight frames are more than the longest case holds, so one read takes the whole file.
            // The largest result is six 16-bit samples, well within the 64 bytes.
            const std::size_t n = r.read(buf.data(), 8, SampleFormat::Stored) * r.facts().channels;
            for (std::size_t i = 0; i < n; ++i) {
                // Codes are taken as unsigned bytes so that 0xFF stays 255. A 24-bit file has a
                // width of 4 here, because its samples are handed out widened, and so goes to the
                // 32-bit branch.
                if (width == 1 && r.facts().coding != sndlift::Coding::Linear) got.push_back(buf[i]);
                else if (width == 2) got.push_back(reinterpret_cast<std::int16_t*>(buf.data())[i]);
                else got.push_back(reinterpret_cast<std::int32_t*>(buf.data())[i]);
            }
            EXPECT_EQ(got, c.stored);
        }
        {
            Reader r = open(c.file);
            const auto got = readAll<std::uint8_t>(r, SampleFormat::MuLaw);
            EXPECT_EQ(std::vector<int>(got.begin(), got.end()), c.mulaw);
        }
        {
            Reader r = open(c.file);
            const auto i32 = readAll<std::int32_t>(r, SampleFormat::Int32);
            EXPECT_EQ(std::vector<std::int64_t>(i32.begin(), i32.end()), c.int32);
            // readAll has left the position at the end, so the Reader must go back before the next
            // format. This also shows that one Reader can change formats between reads.
            r.seek(0);
            const auto f32 = readAll<float>(r, SampleFormat::Float32);
            r.seek(0);
            const auto f64 = readAll<double>(r, SampleFormat::Float64);
            ASSERT_EQ(f64.size(), c.int32.size());
            ASSERT_EQ(f32.size(), c.int32.size());
            for (std::size_t i = 0; i < f64.size(); ++i) {
                // Full scale is 2^31 for all codings: 32767 << 16 gives 32767 / 32768, and -32768
                // << 16 gives exactly -1.0. The float value is the double one rounded once.
                EXPECT_EQ(f64[i], static_cast<double>(c.int32[i]) / 2147483648.0);
                EXPECT_EQ(f32[i], static_cast<float>(static_cast<double>(c.int32[i]) / 2147483648.0));
                // The range is closed below and open above: -1.0 occurs, 1.0 does not.
                EXPECT_GE(f64[i], -1.0);
                EXPECT_LT(f64[i], 1.0);
            }
        }
    }
}

// Facts and header fields, as the header gives them.
TEST(EngineReader, FactsAndFields) {
    Reader r = open(pcm16(2, "10", ts::be16({1, 2, 3, 4}), 2));
    const sndlift::Facts& f = r.facts();
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.sampleRate, 16000);
    EXPECT_EQ(f.coding, sndlift::Coding::Linear);
    EXPECT_EQ(f.sampleBytes, 2);
    EXPECT_EQ(f.byteOrder, "10");
    EXPECT_FALSE(f.shorten);
    // Four samples on two channels make two frames, and the header counts frames.
    EXPECT_EQ(f.headerSampleCount, 2);
    EXPECT_EQ(f.headerBytes, 1024);
    // The fields keep the order of the header's lines, so index 4 is the fifth line pcm16 writes.
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(f.fields.size(), 6u);
    EXPECT_EQ(f.fields[4].name, "sample_byte_format");
    EXPECT_EQ(f.fields[4].type, "-s2");
    EXPECT_EQ(f.fields[4].value, "10");
    EXPECT_EQ(r.name(), "mem.sph");
    EXPECT_TRUE(r.warnings().empty());
}

// --- Stored data: the count, seeks, inputs that cannot seek -----------------

std::vector<int> ramp(int n, int channels) {
    std::vector<int> v;
    // Neighbouring samples differ by 37, apart from the wrap at 65536. As 37 is odd, a value comes
    // back only after 65536 samples, so data read from a slightly wrong place does not match by
    // chance.
    for (int i = 0; i < n * channels; ++i) v.push_back((i * 37) % 65536 - 32768);
    return v;
}

TEST(EngineReader, StoredCountFollowsTheDataAndWarns) {
    // The header claims 10 frames; the data holds 7 and a half.
    const auto v = ramp(8, 2);
    // Seven frames of 4 bytes and half a frame make 30 bytes. With the 1024-byte header that is
    // the 1054 in the warning.
    const std::string data = ts::le16(v).substr(0, 7 * 4 + 2);
    const std::string file = pcm16(2, "01", data, 10);
    // An ordinary file, a pipe whose 3-byte pieces cut through samples, and an input that can seek
    // but does not tell its size. All three must give the same count and samples.
    for (const MemoryInput how : {MemoryInput{}, MemoryInput{false, false, 3}, MemoryInput{true, false}}) {
        SCOPED_TRACE(::testing::Message() << "seekable " << how.seekable << " sized " << how.sized);
        Reader r = open(file, how);
        if (how.sized) {
            ASSERT_EQ(r.warnings().size(), 1u);
            EXPECT_EQ(r.warnings()[0], "Warning: file size (1054) contradicts header in mem.sph");
            EXPECT_EQ(r.facts().headerSampleCount, 10);
        } else {
            // With no size there is nothing to hold against the header, so the warning is about
            // the missing size instead of a contradiction.
            EXPECT_EQ(r.warnings(), std::vector<std::string>{"Warning: unable to determine size of mem.sph"});
        }
        std::vector<std::int16_t> first(4);
        ASSERT_EQ(r.read(first.data(), 2, SampleFormat::Int16), 2u);
        // The count comes from the data, not from the header's 10, and the half frame at the end
        // is left out.
        EXPECT_EQ(r.frameCount(), 7);
        EXPECT_EQ(r.tell(), 2);  // the count does not move the position
        const auto rest = readAll<std::int16_t>(r, SampleFormat::Int16, 3);
        // Two of the seven frames are already read, so five stereo frames remain, starting at
        // sample 4.
        ASSERT_EQ(rest.size(), 10u);
        for (std::size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i], v[4 + i]);
        EXPECT_EQ(r.tell(), 7);
    }
}

TEST(EngineReader, StoredSeeksDirectlyAndForwardOnInputsThatCannotSeek) {
    const int frames = 3000;
    const auto v = ramp(frames, 3);
    const std::string file = pcm16(3, "10", ts::be16(v), frames);
    // A fixed seed gives the same positions on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    {
        Reader r = open(file);
        std::vector<std::int16_t> buf(3 * 50);
        for (int k = 0; k < 200; ++k) {
            // Targets run up to 9 frames past the end, to cover the clamp: a seek to 3005 must
            // leave the position at 3000.
            const int at = static_cast<int>(rng() % (frames + 10));
            r.seek(at);
            const int expect = std::min(at, frames);
            EXPECT_EQ(r.tell(), expect);
            const std::size_t n = r.read(buf.data(), 50, SampleFormat::Int16);
            // Within 50 frames of the end the read is short, and at the end it gives 0 without an
            // error.
            ASSERT_EQ(n, static_cast<std::size_t>(std::min(50, frames - expect)));
            for (std::size_t i = 0; i < 3 * n; ++i) ASSERT_EQ(buf[i], v[3 * expect + i]) << "frame " << at;
        }
    }
    {
        // A pipe: forward seeks read on, a seek back is an error, a seek
        // past the end stops there.
        Reader r = open(file, {false, false, 1000});
        std::vector<std::int16_t> buf(3 * 10);
        r.seek(100);
        ASSERT_EQ(r.read(buf.data(), 10, SampleFormat::Int16), 10u);
        // Frame 100 of three channels starts at sample 300.
        EXPECT_EQ(buf[0], v[300]);
        r.seek(2500);
        ASSERT_EQ(r.read(buf.data(), 10, SampleFormat::Int16), 10u);
        EXPECT_EQ(buf[0], v[7500]);
        // The position is 2510 by now and nothing has kept the earlier bytes, so frame 5 is out of
        // reach.
        EXPECT_EQ(errorOf([&] { r.seek(5); }), "Unable to seek back in mem.sph: the input cannot seek");
        r.seek(999999);
        EXPECT_EQ(r.tell(), frames);
        EXPECT_EQ(r.read(buf.data(), 10, SampleFormat::Int16), 0u);
        EXPECT_EQ(r.frameCount(), frames);
    }
    {
        // The count of a pipe holds the rest in memory: the position stays,
        // and every frame from there on can be gone back to.
        Reader r = open(file, {false, false, 777});
        r.seek(1000);
        // The 2000 frames from position 1000 onwards are read ahead and kept. Without that the
        // count would use up the pipe and the reads below would find nothing.
        EXPECT_EQ(r.frameCount(), frames);
        std::vector<std::int16_t> buf(3);
        r.seek(2999);
        ASSERT_EQ(r.read(buf.data(), 1, SampleFormat::Int16), 1u);
        EXPECT_EQ(buf[0], v[3 * 2999]);
        // This seek goes backwards on a pipe, which works because frame 1000 is where the kept
        // data begins.
        r.seek(1000);
        ASSERT_EQ(r.read(buf.data(), 1, SampleFormat::Int16), 1u);
        EXPECT_EQ(buf[0], v[3000]);
    }
}

TEST(EngineReader, ShortHeaderLengthOnAPipeKeepsTheDataBehindIt) {
    // A 512-byte header: the first read of 1028 bytes already holds data.
    const auto v = ramp(600, 1);
    const std::string file = ts::sphereFile({"channel_count -i 1", "sample_count -i 600", "sample_rate -i 8000",
                                             "sample_n_bytes -i 2", "sample_byte_format -s2 01"},
                                            ts::le16(v), 512);
    // The first read takes up to 1028 - 512 = 516 bytes, or 258 samples, beyond the header. A pipe
    // cannot give them again, so they must be handed on as the first samples.
    Reader r = open(file, {false, false, 5});
    const auto got = readAll<std::int16_t>(r, SampleFormat::Int16, 7);
    EXPECT_EQ(std::vector<int>(got.begin(), got.end()), v);
}

TEST(EngineReader, ReadErrorEndsTheDataWithALine) {
    const auto v = ramp(1000, 1);
    // The 301 bytes before the failure hold 150 whole samples and one odd byte, which is not
    // delivered.
    Reader r = open(pcm16(1, "01", ts::le16(v), 1000), {false, false, 0, 1024 + 301});
    std::vector<std::int16_t> buf(1000);
    // The frames before the error come first, the line with the next call.
    EXPECT_EQ(r.read(buf.data(), 1000, SampleFormat::Int16), 150u);
    // The error has been held back since the previous call, so a caller gets the good frames
    // before it hears of the failure.
    EXPECT_EQ(errorOf([&] { r.read(buf.data(), 1000, SampleFormat::Int16); }),
              "Unable to read the samples of mem.sph");
}

// --- Errors: the lines the command prints -----------------------------------

TEST(EngineReader, OpenErrorsCarryTheCommandsLines) {
    ts::TempDir dir;
    // The header states a length of 4096 bytes but the file ends after 3000.
    ts::writeFile(dir / "short.sph", ts::sphereHeader({"channel_count -i 1"}, 4096).substr(0, 3000));
    struct Case {
        std::string what, line;
        // A callable rather than a Reader, so that opening happens inside errorOf, where the
        // exception is caught.
        std::function<void()> open;
    };
    // The header is well formed but gives neither a sample width nor a coding, so the data cannot
    // be interpreted.
    const std::string unusable = ts::sphereFile({"channel_count -i 1", "sample_rate -i 8000"}, "xxxxxxxx");
    // The padding takes the file past the stated 1024 bytes. The header can then be read in full,
    // and the missing end_head line is what fails, not the length.
    const std::string noEnd = std::string("NIST_1A\n   1024\nchannel_count -i 1\n") + std::string(1100, ' ');
    const Case cases[] = {
        {"no such file", "Unable to open input file " + dir / "none.sph",
         [&] { Reader::openPath(dir / "none.sph"); }},
        {"a directory", "Unable to open input file " + dir.path(), [&] { Reader::openPath(dir.path()); }},
        {"not SPHERE", "plain.txt is not a NIST SPHERE file", [] { open("hello world", {}, "plain.txt"); }},
        {"too short to state a header length", "x is not a NIST SPHERE file", [] { open("NIST_1A\n", {}, "x"); }},
        {"cut inside its header", "Failed to read 1024 byte sphere header in x",
         [] { open(ts::sphereFile({"channel_count -i 1"}, "").substr(0, 1000), {}, "x"); }},
        {"cut inside the header of a pipe", "Failed to read 1024 byte sphere header in x",
         [] { open(ts::sphereFile({"channel_count -i 1"}, "").substr(0, 50), {false, false}, "x"); }},
        {"unusable", "Incomplete/unusable sphere header in mem.sph", [&] { open(unusable); }},
        {"no end_head", "Incomplete/unusable sphere header in mem.sph: no end_head line", [&] { open(noEnd); }},
        {"header longer than the file", "Failed to read 4096 byte sphere header in " + dir / "short.sph",
         [&] { Reader::openPath(dir / "short.sph"); }},
        {"header longer than a pipe", "Failed to read 4096 byte sphere header in mem.sph",
         [&] { open(ts::sphereHeader({"channel_count -i 1"}, 4096).substr(0, 3000), {false, false}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(errorOf(c.open), c.line);
    }
}

TEST(EngineReader, OpensPathsAndDescriptors) {
    ts::TempDir dir;
    const auto v = ramp(100, 2);
    ts::writeFile(dir / "a.sph", "junk" + pcm16(2, "01", ts::le16(v), 100));
    // A descriptor is read from where it stands, and stays open.
    const int fd = ::open((dir / "a.sph").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Skips the four bytes of "junk", so the SPHERE header begins at the descriptor's current
    // position.
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    {
        Reader r = Reader::openFd(fd, "a.sph");
        // The size has to be counted from that position too; the four extra bytes would otherwise
        // contradict the header and cause a warning.
        EXPECT_TRUE(r.warnings().empty());
        r.seek(50);
        const auto got = readAll<std::int16_t>(r, SampleFormat::Int16);
        // Frame 50 of two channels is sample 100. The seek must add the starting offset of 4, or
        // the samples would come from the wrong bytes.
        EXPECT_EQ(std::vector<int>(got.begin(), got.end()), std::vector<int>(v.begin() + 100, v.end()));
    }
    // The Reader is destroyed at the end of the block above. On a closed descriptor lseek would
    // return -1.
    EXPECT_GE(::lseek(fd, 0, SEEK_CUR), 0);  // still open
    ::close(fd);
    // Opened by path, the same file is read from its first byte and fails on "junk".
    EXPECT_EQ(errorOf([&] { Reader::openPath(dir / "a.sph"); }), dir / "a.sph" + " is not a NIST SPHERE file");
}

// --- Shorten data -----------------------------------------------------------

struct ShortenFile {
    std::string bytes;
    // Indexed by channel first and then by frame.
    std::vector<std::vector<int32_t>> written;  // the values the decoder hands on
    // A group is one block for each channel, all of the same length, so its start is a frame where
    // no block is split.
    std::vector<std::int64_t> groupStarts;      // frame of every group's start
};

// A stream of varying block lengths, bit shifts and predictors.
ShortenFile shortenFile(unsigned type, unsigned channels, const std::string& coding, unsigned bytes,
                        int groups = 40, bool end = true) {
    ts::ShortenParams p;
    p.type = type;
    p.channels = channels;
    p.blockLength = 64;
    p.maxOrder = 4;
    p.skip = {1, 2, 3};
    ts::ShortenEncoder enc(p);
    // The seed depends on type and channels, so each kind of stream has its own data but gets the
    // same data on each run.
    std::mt19937 rng(type * 10 + channels);
    ShortenFile f;
    std::int64_t frame = 0;
    // The values of these two types are codes over the whole range 0 to 255. They get no bit shift
    // and keep their low bits.
    const bool rank = type == 0 || type == 8;
    for (int g = 0; g < groups; ++g) {
        // Group 3 and each seventh after it pick a length from 1 to 64, which stays in force until
        // the next change. Group 5 and each eleventh after it go back to 64.
        if (g % 7 == 3) enc.setBlockLength(1 + rng() % 64);
        if (g % 11 == 5) enc.setBlockLength(64);
        if (!rank && g % 9 == 4) enc.setBitShift(rng() % 3);
        // Must come before frame moves on, so that it records where this group begins.
        f.groupStarts.push_back(frame);
        for (unsigned c = 0; c < channels; ++c) {
            std::vector<int32_t> block(enc.blockLength());
            for (std::size_t i = 0; i < block.size(); ++i) {
                int32_t v;
                const double s = std::sin((frame + static_cast<std::int64_t>(i)) * 0.05 * (c + 1));
                // The signal is centred where the type's zero lies: 128 for type 2, 32768 for
                // types 4 and 6, and 0 for the other sine cases.
                switch (type) {
                    case 0: case 8: v = static_cast<int32_t>(rng() % 256); break;
                    case 1: v = static_cast<int32_t>(s * 120); break;
                    case 2: v = 128 + static_cast<int32_t>(s * 120); break;
                    case 4: case 6: v = 32768 + static_cast<int32_t>(s * 30000); break;
                    case 7: v = static_cast<int32_t>(s * 4000); break;
                    default: v = static_cast<int32_t>(s * 30000); break;
                }
                // A bit shift drops the low bits, so they are cleared beforehand: with a shift of
                // 2, 7 becomes 4. The decoder can then return exactly what was put in.
                if (!rank) v &= ~((1 << enc.bitShift()) - 1);
                block[i] = v;
            }
            // Every fifth group, from group 2 on, uses the LPC predictor; the encoder picks for
            // the others. Seeks thus land after blocks of both kinds.
            const int pred = g % 5 == 2 ? ts::kPredLpc : ts::kPredAuto;
            enc.block(block, pred, 3);
        }
        // Advances once per group, after all channels, since the channels' blocks cover the same
        // frames.
        frame += enc.blockLength();
    }
    if (end) enc.end();
    f.written = enc.written();
    f.bytes = ts::shortenSphere(enc.stream(), channels, static_cast<unsigned>(frame), 16000, coding, bytes);
    return f;
}

// The values the command writes for the decoder's values: interleaved
// 16-bit samples or 1-byte codes, from the stream's natural bytes.
std::vector<int> naturalValues(unsigned type, const ShortenFile& f) {
    const std::string bytes = ts::shortenNaturalBytes(type, f.written);
    // Types 3 to 6 have two bytes per sample, low byte first. The others have one, which is kept
    // as an unsigned number.
    const bool wide = type >= 3 && type <= 6;
    std::vector<int> v;
    if (wide) {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            v.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    } else {
        for (unsigned char b : bytes) v.push_back(b);
    }
    return v;
}

TEST(EngineReader, ShortenEveryTypeReadsAsTheCommandWrites) {
    struct Case {
        unsigned type;
        const char* coding;
        unsigned bytes;
    };
    // 8-bit streams in a mu-law file keep their bytes as codes; 16-bit streams
    // in a 16-bit file; mu-law streams in a mu-law file.
    // 8-bit streams in an 8-bit linear file are written as signed 8-bit
    // samples, as such a file's stored samples are.
    const Case cases[] = {{0, "ulaw", 1}, {1, "ulaw", 1}, {2, "ulaw", 1}, {3, "pcm", 2}, {4, "pcm", 2},
                          {5, "pcm", 2},  {6, "pcm", 2},  {7, "ulaw", 1}, {8, "ulaw", 1}, {1, "pcm", 1},
                          {2, "pcm", 1}};
    for (const Case& c : cases) {
        for (unsigned channels : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << "type " << c.type << ", " << channels << " channels");
            const ShortenFile f = shortenFile(c.type, channels, c.coding, c.bytes);
            Reader r = open(f.bytes);
            EXPECT_TRUE(r.facts().shorten);
            const bool linear8 = c.bytes == 1 && std::string(c.coding) == "pcm";
            std::vector<int> expect = naturalValues(c.type, f);
            // naturalValues gives unsigned bytes, while an 8-bit linear file hands out signed
            // samples. For type 1 the byte is already signed and is only reread as such; for type
            // 2 the offset goes, so 200 becomes 72.
            if (linear8)
                for (int& v : expect) v = c.type == 1 ? static_cast<int8_t>(v) : v - 128;
            // Two empty lists would compare equal, so an empty stream must not get this far.
            ASSERT_FALSE(expect.empty());
            std::vector<int> got;
            if (c.bytes == 2) {
                const auto s = readAll<std::int16_t>(r, SampleFormat::Stored, 100);
                got.assign(s.begin(), s.end());
            } else if (linear8) {
                const auto s = readAll<std::int8_t>(r, SampleFormat::Stored, 100);
                got.assign(s.begin(), s.end());
            } else {
                const auto s = readAll<std::uint8_t>(r, SampleFormat::Stored, 100);
                got.assign(s.begin(), s.end());
            }
            EXPECT_EQ(got, expect);
            EXPECT_EQ(r.frameCount(), static_cast<std::int64_t>(expect.size() / channels));
            // Int16 of codes is their expansion, of 16-bit samples the samples.
            r.seek(0);
            // A chunk of 33 frames instead of 100 ends reads at other places within the blocks,
            // which must not change the samples.
            const auto i16 = readAll<std::int16_t>(r, SampleFormat::Int16, 33);
            ASSERT_EQ(i16.size(), expect.size());
            for (std::size_t i = 0; i < expect.size(); ++i) {
                int want = expect[i];
                // The stream's type decides the conversion, not the header's coding. Types 0, 7
                // and 8 expand through the mu-law table, but types 1 and 2 are scaled linearly
                // even in a file marked ulaw: a type 2 byte of 200 gives (200 - 128) * 256 =
                // 18432.
                if (c.type == 0 || c.type == 7 || c.type == 8) want = ulaw2pcm[static_cast<std::size_t>(expect[i])];
                if (c.type == 1 && !linear8) want = static_cast<int8_t>(expect[i]) * 256;
                if (c.type == 2 && !linear8) want = (expect[i] - 128) * 256;
                // The offset is already out of expect here, so 72 * 256 gives the same 18432.
                if (linear8) want = expect[i] * 256;
                ASSERT_EQ(i16[i], want) << i;
            }
        }
    }
}

TEST(EngineReader, ShortenSeeksToEveryBlockBoundaryAndRandomFrames) {
    const ShortenFile f = shortenFile(5, 2, "pcm", 2, 300);
    const std::vector<int> all = naturalValues(5, f);
    const std::int64_t frames = static_cast<std::int64_t>(all.size() / 2);
    Reader r = open(f.bytes);
    // At 70 frames a read is longer than the longest block of 64, so away from the end it has to
    // decode across a block boundary.
    std::vector<std::int16_t> buf(2 * 70);
    auto check = [&](std::int64_t at) {
        r.seek(at);
        ASSERT_EQ(r.tell(), std::min(at, frames));
        const std::size_t n = r.read(buf.data(), 70, SampleFormat::Int16);
        // A seek past the end is clamped, after which the read must give 0 frames and the
        // comparison below has nothing to index.
        ASSERT_EQ(static_cast<std::int64_t>(n), std::min<std::int64_t>(70, frames - std::min(at, frames)));
        for (std::size_t i = 0; i < 2 * n; ++i) ASSERT_EQ(buf[i], all[static_cast<std::size_t>(2 * at) + i]) << at;
    };
    // Every block boundary, backwards (each seek goes back) and forwards.
    for (auto it = f.groupStarts.rbegin(); it != f.groupStarts.rend(); ++it) check(*it);
    for (std::int64_t at : f.groupStarts) check(at);
    // The last frame of the group before each start, which is one frame off a boundary; the first
    // group has none before it and is tried at 0.
    for (std::int64_t at : f.groupStarts) check(at > 0 ? at - 1 : 0);
    // One frame back from the first frame of each group, into the group before.
    for (std::int64_t at : f.groupStarts) {
        if (at == 0) continue;
        std::int16_t one[2];
        r.seek(at);
        ASSERT_EQ(r.read(one, 1, SampleFormat::Int16), 1u);
        // The Reader has just decoded the block that starts at this frame, so the frame before
        // cannot come from it. The decoder has to return to an earlier state and work forward.
        check(at - 1);
    }
    std::mt19937 rng(3);
    for (int k = 0; k < 300; ++k) check(static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(frames + 5)));
    check(frames);
    EXPECT_EQ(r.frameCount(), frames);
}

TEST(EngineReader, ShortenLongStreamSeeksFromCheckpoints) {
    // Long enough for many checkpoints: every seek back starts from one.
    ts::ShortenParams p;
    p.blockLength = 256;
    const std::vector<int32_t> sig = ts::speechLike(600000, 16000, 9);
    const std::string stream = ts::shortenEncode(p, {sig});
    Reader r = open(ts::shortenSphere(stream, 1, static_cast<unsigned>(sig.size()), 16000, "pcm", 2));
    // Counting runs through the whole stream before anything is read, and the position must still
    // be 0 afterwards.
    EXPECT_EQ(r.frameCount(), static_cast<std::int64_t>(sig.size()));
    EXPECT_EQ(r.tell(), 0);
    std::vector<std::int16_t> buf(500);
    std::mt19937 rng(11);
    for (int k = 0; k < 60; ++k) {
        // Leaves room for 500 frames after the position, so none of the reads below may come up
        // short.
        const std::int64_t at = rng() % (sig.size() - 500);
        r.seek(at);
        ASSERT_EQ(r.read(buf.data(), 500, SampleFormat::Int16), 500u);
        for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(buf[i], sig[static_cast<std::size_t>(at) + i]) << at;
    }
}

TEST(EngineReader, ShortenOnAPipe) {
    ts::ShortenParams p;
    const std::vector<int32_t> sig = ts::speechLike(400000, 16000, 4);
    const std::string file =
        ts::shortenSphere(ts::shortenEncode(p, {sig}), 1, static_cast<unsigned>(sig.size()), 16000, "pcm", 2);
    Reader r = open(file, {false, false, 999});
    std::vector<std::int16_t> buf(100);
    r.seek(300000);
    // The count decodes the rest and comes back.
    EXPECT_EQ(r.frameCount(), static_cast<std::int64_t>(sig.size()));
    // Decoding to the end moves far past this frame, so the Reader has to restore its place on an
    // input that cannot seek.
    EXPECT_EQ(r.tell(), 300000);
    ASSERT_EQ(r.read(buf.data(), 100, SampleFormat::Int16), 100u);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(buf[i], sig[300000 + i]);
    // Back a little (since the latest checkpoint) works, back to the start not.
    r.seek(299000);
    ASSERT_EQ(r.read(buf.data(), 100, SampleFormat::Int16), 100u);
    for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(buf[i], sig[299000 + i]);
    // Unlike the seek to 299000, this one goes back to the very start, further than the Reader can
    // return on a pipe.
    EXPECT_EQ(errorOf([&] { r.seek(0); }), "Unable to seek back in mem.sph: the input cannot seek");
}

TEST(EngineReader, ShortenFailuresCarryTheDecodersLinesNamingTheFile) {
    {
        // Cut short: the frames before the cut, then the line.
        const ShortenFile f = shortenFile(3, 1, "pcm", 2, 100);
        // Half of the whole file, header included. The stream is long enough for the cut to fall
        // into the compressed data, which the check for n > 0 below relies on.
        const std::string cut = f.bytes.substr(0, f.bytes.size() / 2);
        Reader r = open(cut);
        // 100 groups of at most 64 frames are 6400 at most, so a single read runs into the cut.
        std::vector<std::int16_t> buf(100000);
        const std::size_t n = r.read(buf.data(), buf.size(), SampleFormat::Int16);
        EXPECT_GT(n, 0u);
        const std::vector<int> all = naturalValues(3, f);
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], all[i]);
        EXPECT_EQ(errorOf([&] { r.read(buf.data(), buf.size(), SampleFormat::Int16); }),
                  "mem.sph: premature EOF on compressed stream");
        // A count cannot be given in part, so on a fresh Reader the error comes from frameCount at
        // once.
        Reader again = open(cut);
        EXPECT_EQ(errorOf([&] { again.frameCount(); }), "mem.sph: premature EOF on compressed stream");
    }
    {
        // The header says one channel, the stream two.
        const ShortenFile f = shortenFile(3, 2, "pcm", 2, 4);
        std::string bytes = f.bytes;
        const std::size_t at = bytes.find("channel_count -i 2");
        // "channel_count -i " has 17 characters, so this is the digit. One character replaces
        // another, which keeps the header's length.
        bytes[at + 17] = '1';
        Reader r = open(bytes);
        std::int16_t buf[4];
        // The stream's own channel count is compared at the first read, so opening the file has
        // succeeded before this.
        EXPECT_EQ(errorOf([&] { r.read(buf, 1, SampleFormat::Int16); }),
                  "mem.sph: Shorten stream holds 2 channels where the header gives 1");
    }
    {
        // mu-law ranks in an A-law file: there is no A-law for them, but
        // mu-law and 16-bit linear are there.
        const ShortenFile f = shortenFile(0, 1, "alaw", 1, 4);
        Reader r = open(f.bytes);
        std::uint8_t buf[4];
        EXPECT_EQ(errorOf([&] { r.read(buf, 1, SampleFormat::Stored); }),
                  "mem.sph: Unable to convert Shorten sample type 0 to 8-bit A-law");
        // The refused conversion leaves the Reader usable and takes no frames: the next read
        // starts with the first code of the stream.
        EXPECT_EQ(r.read(buf, 4, SampleFormat::MuLaw), 4u);
        EXPECT_EQ(buf[0], static_cast<std::uint8_t>(f.written[0][0]));
    }
    {
        // A 16-bit stream in a 3-byte file is written in 16 bits.
        const ShortenFile f = shortenFile(3, 1, "linear", 3, 4);
        Reader r = open(f.bytes);
        // Known before anything is read, so a caller can size its buffer. The stream's width
        // replaces the header's 3 bytes, and an int16_t buffer is enough.
        EXPECT_EQ(sndlift::bytesPerSample(SampleFormat::Stored, r.facts()), 2u);
        std::int16_t buf[4];
        ASSERT_EQ(r.read(buf, 4, SampleFormat::Stored), 4u);
        EXPECT_EQ(buf[3], static_cast<std::int16_t>(f.written[0][3]));
    }
    {
        // The data starts with Shorten's magic "ajkg" but has just one byte after it. Opening
        // accepts it, and the first read reports the failure.
        Reader r = open(ts::shortenSphere("ajkgX", 1, 10, 8000, "pcm", 2));
        std::int16_t buf[4];
        EXPECT_EQ(errorOf([&] { r.read(buf, 1, SampleFormat::Int16); }),
                  "mem.sph: Can't interpret input as usable shortened data");
    }
}

// --- Two readers in two threads ----------------------------------------------

TEST(EngineReader, TwoReadersInTwoThreadsGiveWhatEachGivesAlone) {
    ts::ShortenParams p;
    const std::vector<int32_t> sig = ts::speechLike(200000, 16000, 5);
    const std::string shortenBytes =
        ts::shortenSphere(ts::shortenEncode(p, {sig}), 1, static_cast<unsigned>(sig.size()), 16000, "pcm", 2);
    const auto v = ramp(100000, 2);
    const std::string storedBytes = pcm16(2, "10", ts::be16(v), 100000);

    // Each reads everything, seeks about, and reads again, in float.
    auto work = [](const std::string& bytes) {
        // Each run has its own Reader over its own copy of the bytes, so anything the threads
        // could disturb would be state shared inside the engine.
        Reader r = open(bytes);
        std::vector<float> out = readAll<float>(r, SampleFormat::Float32, 777);
        std::mt19937 rng(1);
        // Sized for two channels, which also covers the mono file.
        std::vector<float> buf(2 * 100);
        for (int k = 0; k < 50; ++k) {
            // Both files have at least 100000 frames, so these positions lie well inside them and
            // each read is a full 100 frames.
            r.seek(rng() % 90000);
            const std::size_t n = r.read(buf.data(), 100, SampleFormat::Float32);
            out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n * r.facts().channels));
        }
        // The count travels with the samples so that one comparison covers both. 100000 and 200000
        // are exact as floats.
        out.push_back(static_cast<float>(r.frameCount()));
        return out;
    };
    // Single-threaded results to compare with, made before a thread starts.
    const std::vector<float> aloneA = work(shortenBytes), aloneB = work(storedBytes);
    for (int round = 0; round < 3; ++round) {
        std::vector<float> a, b, c, d;
        std::thread t1([&] { a = work(shortenBytes); });
        std::thread t2([&] { b = work(storedBytes); });
        std::thread t3([&] { c = work(shortenBytes); });
        // The test's own thread does the fourth run, so each file can have two Readers at work at
        // the same time.
        d = work(storedBytes);
        // The vectors are written by the threads, so all three must be joined before the
        // comparisons read them.
        t1.join();
        t2.join();
        t3.join();
        EXPECT_EQ(a, aloneA);
        EXPECT_EQ(b, aloneB);
        EXPECT_EQ(c, aloneA);
        EXPECT_EQ(d, aloneB);
    }
}

}  // namespace
