// SipHash with 128-bit output, used by the perfect hash of the embedded asset table.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvex::config {

struct Hash128 {
  std::uint64_t low = 0;   // first output word
  std::uint64_t high = 0;  // second output word
};

// SipHash-c-d over `data` with the keys k0, k1. The table uses 1-3; 2-4 exists so the shared code
// can be checked against the published vectors.
template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data);
template <int C, int D>
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view data);

inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash128<1, 3>(k0, k1, data);
}

}  // namespace tarvex::config
