/*
 * Hashes byte strings to 64 bits with FNV-1a, and parses shard text K/N, accepting it only when K
 * is below N.
 */
#include "sndlift/shard.h"

#include <charconv>

namespace sndlift {

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        // Without the cast, bytes from 0x80 up would sign-extend where char is signed and give
        // another hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

namespace {

bool readNumber(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    // Only digits get here, so what can still fail is a value above 2^64 - 1.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool parseShard(std::string_view text, Shard& shard, std::string& error) {
    const size_t slash = text.find('/');
    Shard s;
    if (slash == std::string_view::npos || !readNumber(text.substr(0, slash), s.index) ||
        !readNumber(text.substr(slash + 1), s.count)) {
        error = "a shard is K/N with whole numbers K and N, not '" + std::string(text) + "'";
        return false;
    }
    if (s.count == 0 || s.index >= s.count) {
        error = "shard " + std::string(text) + " does not exist: K goes from 0 to N - 1";
        return false;
    }
    // Written only on success, so a refused text leaves the caller's shard as it was.
    shard = s;
    return true;
}

}  // namespace sndlift
