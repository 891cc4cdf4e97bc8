// tests/support/one_hash_keys.h
// Text keys that the standard library's string hash maps to one value, for tests and benchmarks of readers that
// must not slow down on them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvex::testing {

// Keys of 16 bytes that libstdc++'s string hash (the 64-bit Murmur form, fixed seed) maps to one value: the first
// 8 bytes are free, the last 8 undo their effect on the hash state. Only bytes below 0x80 can be written as JSON
// (\u00XX), so one first half in a few hundred is kept.
inline std::vector<std::string> keys_of_one_hash(std::size_t count)
{
    constexpr std::uint64_t mul = (std::uint64_t(0xc6a4a793u) << 32) + 0x5bd1e995u;
    std::uint64_t inverse = mul;  // Newton's iteration for the inverse modulo 2^64
    for (int i = 0; i < 5; ++i)
        inverse *= 2 - mul * inverse;
    const auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };  // its own inverse
    const auto block = [&](std::uint64_t k) { return shift_mix(k * mul) * mul; };
    const auto unblock = [&](std::uint64_t d) { return shift_mix(d * inverse) * inverse; };
    const std::uint64_t start = 0xc70f6907u ^ (16 * mul);
    const std::uint64_t target = 0x0123456789abcdefu;
    std::vector<std::string> keys;
    for (std::uint64_t n = 0; keys.size() < count; ++n) {
        std::uint64_t first = 0;
        for (int i = 0; i < 8; ++i)
            first |= std::uint64_t('a' + (n >> (4 * i)) % 16) << (8 * i);
        const std::uint64_t second = unblock(((start ^ block(first)) * mul) ^ target);
        if (second & 0x8080808080808080u)
            continue;
        std::string key(16, '\0');
        for (int i = 0; i < 8; ++i) {
            key[std::size_t(i)] = char(first >> (8 * i));
            key[std::size_t(8 + i)] = char(second >> (8 * i));
        }
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace korvex::testing
