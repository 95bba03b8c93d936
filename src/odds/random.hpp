// The engine's generator: xoshiro256++ seeded through splitmix64, one stream
// per block of sessions, so a block's draws depend on the seed and the
// block's index only, never on which thread plays it or when.
#pragma once

#include <cstdint>

namespace brindle::odds {

inline std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

class Xoshiro256pp {
public:
    // The stream of block `block` under `seed`: the seed and the index are
    // mixed apart before they seed the state, so neighbouring blocks or
    // seeds start far apart.
    Xoshiro256pp(std::uint64_t seed, std::uint64_t block) {
        std::uint64_t mix = seed;
        std::uint64_t state = splitmix64(mix) ^ (block * 0xd1b54a32d192ed03ULL);
        state = splitmix64(state);
        for (std::uint64_t& word : s_) {
            word = splitmix64(state);
        }
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t s_[4];
};

// A winning number of a single-zero wheel and the pick of the corner in the
// number's group (which of its two couples the session chose). Each 64-bit
// draw gives two 32-bit halves, each mapped onto 37 numbers by Lemire's
// multiply-and-reject (exactly uniform); the picks come one bit at a time
// from draws of their own.
struct Spin {
    int number;
    bool second_couple;
};

class Wheel {
public:
    Wheel(std::uint64_t seed, std::uint64_t block) : gen_(seed, block) {}

    int number() {
        for (;;) {
            std::uint64_t half = 0;
            if (spare_ != 0) {
                half = spare_ & 0xffffffffU;
                spare_ = 0;
            } else {
                const std::uint64_t x = gen_.next();
                half = x >> 32;
                spare_ = (x & 0xffffffffU) | (std::uint64_t{1} << 32);  // the mark: a half waits
            }
            const std::uint64_t m = half * 37U;
            // 2^32 mod 37 = 7: products whose low word falls below it are the surplus.
            if (static_cast<std::uint32_t>(m) >= 7U) {
                return static_cast<int>(m >> 32);
            }
        }
    }

    bool pick() {
        if (bits_left_ == 0) {
            bits_ = gen_.next();
            bits_left_ = 64;
        }
        --bits_left_;
        const bool bit = (bits_ & 1U) != 0;
        bits_ >>= 1;
        return bit;
    }

    Spin spin() {
        const int n = number();
        return {n, pick()};
    }

private:
    Xoshiro256pp gen_;
    std::uint64_t spare_ = 0;  // a waiting lower half, marked by bit 32
    std::uint64_t bits_ = 0;
    int bits_left_ = 0;
};

}  // namespace brindle::odds
