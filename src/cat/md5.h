// MD5 message digest (RFC 1321), the checksum FLAC keeps of its decoded
// samples. Used for --md5 inventories, so that a converted corpus can be
// checked against its SPHERE sources.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sndcat {

class Md5 {
public:
    Md5();
    void update(const void* data, std::size_t bytes);
    // The digest of everything given so far; the object is spent afterwards.
    std::array<std::uint8_t, 16> finish();
    // The digest as 32 lower-case hexadecimal digits.
    std::string finishHex();

private:
    void block(const std::uint8_t* p);
    std::uint32_t state_[4];
    std::uint64_t length_ = 0;  // bytes given so far
    std::uint8_t pending_[64];
    std::size_t pendingBytes_ = 0;
};

}  // namespace sndcat
