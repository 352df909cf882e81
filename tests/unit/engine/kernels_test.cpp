// Every build of the block kernels against the portable one: the same bytes
// for every sample width, channel count and selected channel, for both byte
// orders, in place and apart, for lengths around the vector widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "engine/kernels.h"
#include "engine/ulaw_tables/pcm2ulaw.h"

namespace {

using sndlift::kernels::builds;
using sndlift::kernels::Kernels;
using sndlift::kernels::portable;

std::vector<unsigned char> randomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(g());
    return v;
}

// Lengths below, at and just beyond every vector width and unrolling step.
const std::size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 4099};

TEST(Kernels, PortableBuildIsListedFirstAndBestIsListed) {
    ASSERT_GE(builds().size(), 2u);
    EXPECT_EQ(builds()[0], &portable());
    EXPECT_EQ(builds().back(), &sndlift::kernels::best());
}

TEST(Kernels, Swap16AgreesWithPortable) {
    for (const Kernels* k : builds()) {
        for (std::size_t pairs : kLengths) {
            // One byte more than the pairs cover, and an odd start: the byte
            // past the last pair is left alone, the alignment does not matter.
            for (std::size_t offset : {0, 1}) {
                auto want = randomBytes(2 * pairs + 2, static_cast<uint32_t>(pairs));
                auto got = want;
                portable().swap16(want.data() + offset, pairs);
                k->swap16(got.data() + offset, pairs);
                ASSERT_EQ(got, want) << k->name << ", " << pairs << " pairs at offset " << offset;
            }
        }
    }
    // And the portable build does exchange them.
    unsigned char b[] = {1, 2, 3, 4, 5};
    portable().swap16(b, 2);
    EXPECT_EQ(std::vector<unsigned char>(b, b + 5), (std::vector<unsigned char>{2, 1, 4, 3, 5}));
}

TEST(Kernels, ExtractChannelAgreesWithPortableForEveryWidthAndLayoutApartAndInPlace) {
    for (const Kernels* k : builds()) {
        for (std::size_t width = 1; width <= 5; ++width) {
            for (std::size_t channels = 1; channels <= 6; ++channels) {
                for (std::size_t channel = 0; channel < channels; ++channel) {
                    // In place the frames move in runs that grow with their
                    // start; 4099 ends inside a long one.
                    for (std::size_t frames : {0, 1, 3, 16, 33, 257, 4099}) {
                        const auto in = randomBytes(frames * channels * width, static_cast<uint32_t>(frames + width));
                        std::vector<unsigned char> want(frames * width + 1, 0xAA), got(want);
                        portable().extractChannel(in.data(), want.data(), frames, width, channels, channel);
                        k->extractChannel(in.data(), got.data(), frames, width, channels, channel);
                        ASSERT_EQ(got, want) << k->name << ": width " << width << ", channel " << channel << " of "
                                             << channels << ", " << frames << " frames";
                        // In place: the packed samples at the front of the frames' own buffer.
                        auto inPlace = in;
                        k->extractChannel(inPlace.data(), inPlace.data(), frames, width, channels, channel);
                        ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(frames * width),
                                               inPlace.begin()))
                            << k->name << " in place: width " << width << ", channel " << channel << " of " << channels;
                    }
                }
            }
        }
    }
    // The portable build takes the right bytes: channel 1 of 16-bit stereo.
    const unsigned char frames[] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[4];
    portable().extractChannel(frames, out, 2, 2, 2, 1);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{3, 4, 7, 8}));
}

TEST(Kernels, Linear16ToUlawAgreesWithPortableForEveryLengthAndStart) {
    // Lengths around the vector steps (16 and 32 values) and the runs in
    // place, from an even and an odd address; the byte behind the codes (apart)
    // or behind the values (in place) is left alone.
    for (const Kernels* k : builds()) {
        for (std::size_t samples : kLengths) {
            for (std::size_t offset : {0, 1}) {
                for (bool swapped : {false, true}) {
                    const auto in = randomBytes(2 * samples + 2, static_cast<uint32_t>(samples + offset));
                    std::vector<unsigned char> want(samples + 2, 0x5A), got(want);
                    portable().linear16ToUlaw(in.data() + offset, want.data() + offset, samples, swapped);
                    k->linear16ToUlaw(in.data() + offset, got.data() + offset, samples, swapped);
                    ASSERT_EQ(got, want) << k->name << ", " << samples << " values at offset " << offset
                                         << (swapped ? ", swapped" : "");
                    auto inPlace = in;
                    k->linear16ToUlaw(inPlace.data() + offset, inPlace.data() + offset, samples, swapped);
                    ASSERT_TRUE(std::equal(want.begin() + static_cast<std::ptrdiff_t>(offset),
                                           want.begin() + static_cast<std::ptrdiff_t>(offset + samples),
                                           inPlace.begin() + static_cast<std::ptrdiff_t>(offset)))
                        << k->name << " in place, " << samples << " values at offset " << offset
                        << (swapped ? ", swapped" : "");
                    ASSERT_EQ(inPlace.back(), in.back()) << k->name << " wrote past the values in place";
                }
            }
        }
    }
}

TEST(Kernels, Linear16ToUlawEncodesEveryValueInBothOrdersAndInPlace) {
    // All 65536 values, then a random block whose length is no multiple of 4.
    std::vector<unsigned char> all(2 * 65536);
    for (std::size_t v = 0; v < 65536; ++v) {
        const uint16_t u = static_cast<uint16_t>(v);
        std::memcpy(all.data() + 2 * v, &u, 2);
    }
    const std::vector<unsigned char> inputs[] = {all, randomBytes(2 * 1001, 7)};
    for (const auto& in : inputs) {
        const std::size_t samples = in.size() / 2;
        for (bool swapped : {false, true}) {
            std::vector<unsigned char> want(samples);
            for (std::size_t i = 0; i < samples; ++i) {
                uint16_t u;
                std::memcpy(&u, in.data() + 2 * i, 2);
                if (swapped) u = static_cast<uint16_t>((u >> 8) | (u << 8));
                want[i] = static_cast<unsigned char>(pcm2ulaw(static_cast<int16_t>(u)));
            }
            for (const Kernels* k : builds()) {
                std::vector<unsigned char> got(samples);
                k->linear16ToUlaw(in.data(), got.data(), samples, swapped);
                ASSERT_EQ(got, want) << k->name << (swapped ? ", swapped" : "");
                auto inPlace = in;
                k->linear16ToUlaw(inPlace.data(), inPlace.data(), samples, swapped);
                inPlace.resize(samples);
                ASSERT_EQ(inPlace, want) << k->name << " in place" << (swapped ? ", swapped" : "");
            }
        }
    }
}

}  // namespace

namespace {

TEST(Kernels, LowBytesAgreeWithPortableForEveryChannelCountLengthAndStart) {
    // Values with every low byte and high bits set, which must not show.
    std::vector<std::vector<int32_t>> rows(5, std::vector<int32_t>(300));
    uint32_t seed = 11;
    for (auto& row : rows)
        for (auto& v : row) {
            seed = seed * 1103515245u + 12345u;
            v = static_cast<int32_t>(seed);
        }
    std::vector<const int32_t*> handles;
    for (const auto& row : rows) handles.push_back(row.data());
    for (std::size_t channels = 1; channels <= rows.size(); ++channels) {
        for (std::size_t first : {0, 1, 3}) {
            for (std::size_t count = 0; count <= 260; count += count < 40 ? 1 : 31) {
                std::vector<unsigned char> want(channels * count + 1, 0xA5);
                for (std::size_t i = 0; i < count; ++i)
                    for (std::size_t c = 0; c < channels; ++c)
                        want[i * channels + c] = static_cast<unsigned char>(rows[c][first + i]);
                for (const Kernels* k : builds()) {
                    std::vector<unsigned char> got(want.size(), 0xA5);
                    k->lowBytes(handles.data(), channels, first, count, got.data());
                    ASSERT_EQ(got, want) << k->name << ", " << channels << " channels, " << count << " values from "
                                         << first;
                }
            }
        }
    }
}

}  // namespace
