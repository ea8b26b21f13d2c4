// SHA-1 with a copyable state: the RAR 3 key derivation takes sixteen intermediate digests along
// its 262,144 rounds, which the streaming hash in codecs cannot give without finishing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace containers::rar::v4 {

class Sha1State {
public:
    void update(const uint8_t* data, size_t size);
    // The digest so far; the state itself goes on unchanged.
    std::array<uint8_t, 20> digest() const;
    // Overwrites the state (it held key material).
    void wipe();

private:
    void block(const uint8_t* p);
    uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint8_t buf_[64] = {};
    size_t used_ = 0;
    uint64_t total_ = 0;
};

}  // namespace containers::rar::v4
