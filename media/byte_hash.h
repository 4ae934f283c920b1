// A 64-bit FNV-1a hash of a byte range: tells bytes read from two places
// apart without keeping both.
#pragma once

#include <cstdint>

inline std::uint64_t byte_hash(const unsigned char *bytes, std::uint64_t size)
{
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint64_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 0x100000001b3u;
    return h;
}
