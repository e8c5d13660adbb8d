// SipHash against the published vectors: key 00..0f, message 00..(n-1).
#include "config/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace tarvex::config {
namespace {

// Hashes messages of counting bytes under one fixed key and compares the results with known
// digests, for the 64-bit and the 128-bit output. The digests are written as bytes in output
// order, and le() turns each group of eight into the word the hash functions return. The key words
// follow the same rule: key byte 00 is the lowest byte of kK0.
constexpr std::uint64_t kK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kK1 = 0x0f0e0d0c0b0a0908ULL;

std::string message(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i) m += static_cast<char>(i);
  return m;
}

// Goes from the last byte to the first, so b[0] ends up lowest: 31 0e 0e dd 47 db 6f 72 becomes
// 0x726fdb47dd0e0e31.
std::uint64_t le(std::array<unsigned char, 8> b) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

TEST(SipHash, MatchesPublishedVectors) {
  struct Case {
    int rounds;
    std::size_t length;
    std::array<unsigned char, 8> out;
  };
  // Lengths 7 and 8, and 15 and 16, lie on either side of a full 8-byte word, where the handling
  // of the leftover bytes changes.
  const Case cases[] = {
      {24, 0, {0x31, 0x0e, 0x0e, 0xdd, 0x47, 0xdb, 0x6f, 0x72}},
      {24, 15, {0xe5, 0x45, 0xbe, 0x49, 0x61, 0xca, 0x29, 0xa1}},
      {13, 0, {0xdc, 0xc4, 0x0f, 0x05, 0x58, 0x01, 0xac, 0xab}},
      {13, 7, {0x40, 0x11, 0xb1, 0x9b, 0x98, 0x7d, 0x92, 0xd3}},
      {13, 8, {0x8e, 0x9a, 0x29, 0x8d, 0x11, 0x95, 0x90, 0x36}},
      {13, 15, {0x56, 0x99, 0x51, 0x2a, 0x6d, 0xd8, 0x20, 0xd3}},
      {13, 16, {0x66, 0x8b, 0x90, 0x7d, 0x1a, 0xdd, 0x4f, 0xcc}},
      {13, 63, {0xa8, 0xb3, 0xbb, 0xb7, 0x62, 0x90, 0x19, 0x9d}},
  };
  for (const Case& c : cases) {
    const std::string m = message(c.length);
    // Round counts are template arguments and must be constants, so the run-time value 24 or 13
    // chooses between two instantiations.
    const std::uint64_t got =
        c.rounds == 24 ? siphash64<2, 4>(kK0, kK1, m) : siphash64<1, 3>(kK0, kK1, m);
    EXPECT_EQ(got, le(c.out)) << "SipHash-" << c.rounds << " over " << c.length << " bytes";
  }
}

TEST(SipHash, WideOutputMatchesPublishedVectors) {
  const Hash128 h24 = siphash128<2, 4>(kK0, kK1, "");
  EXPECT_EQ(h24.low, le({163, 129, 127, 4, 186, 37, 168, 230}));
  EXPECT_EQ(h24.high, le({109, 246, 114, 20, 199, 85, 2, 147}));
  const Hash128 h13 = siphash13_128(kK0, kK1, "");
  EXPECT_EQ(h13.low, le({231, 126, 188, 178, 39, 136, 165, 190}));
  EXPECT_EQ(h13.high, le({253, 98, 219, 106, 221, 48, 48, 1}));
}

}  // namespace
}  // namespace tarvex::config
