// Build-time search for the asset table's hash key and displacements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/asset_table.hpp"

namespace tarvex::config {

struct PerfectHash {
  std::uint64_t hash_key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::uint32_t> index;  // index[i]: where keys[i] lands; all different
};

// About five keys share a displacement pair, as in the shipped table (100 keys, 20 pairs).
std::size_t displacement_count(std::size_t keys);

// Deterministic: the same keys give the same result. Errors: no keys, a repeated key, or no
// hash key found within the search budget.
Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys);

}  // namespace tarvex::config
