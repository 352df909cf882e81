// Constant tables of the mu-law and A-law codings.
#pragma once

#include <array>
#include <cstdint>

// mu-law code -> 16-bit linear value (G.711 expansion).
extern const std::array<int16_t, 256> ulaw2pcm;

// Rank of a Shorten mu-law block -> mu-law code, one row per bit shift 0..12,
// column rank + 128 for ranks -128..127. Every row is a permutation of the codes.
extern const std::array<std::array<uint8_t, 256>, 13> ulaw_outward;

// A-law code -> 16-bit linear value (G.711 expansion).
extern const std::array<int16_t, 256> alaw2pcm;

// A-law code -> mu-law code of the same linear value (through pcm2ulaw).
extern const std::array<uint8_t, 256> alaw2ulaw;
