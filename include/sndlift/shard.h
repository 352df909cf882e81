// sndlift engine: shards of a corpus. A run given shard K of N takes the
// inputs whose path hashes to K modulo N, so that N runs (on any machines,
// in any order, listing the files in any order) take every input exactly
// once. The hash is FNV-1a of 64 bits over the path's bytes, as given: the
// path below the input directory for a tree, the name as written for a list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sndlift {

struct Shard {
    std::uint64_t index = 0;  // K, below count
    std::uint64_t count = 1;  // N, at least 1
};

// FNV-1a, 64 bits: offset basis 14695981039346656037, prime 1099511628211.
std::uint64_t fnv1a64(std::string_view bytes);

// Reads "K/N" (decimal, 0 <= K < N); false, with `error` the reason, for
// anything else.
bool parseShard(std::string_view text, Shard& shard, std::string& error);

// Whether `path` falls in `shard`.
inline bool inShard(std::string_view path, const Shard& shard) { return fnv1a64(path) % shard.count == shard.index; }

}  // namespace sndlift
