// Hash-and-displace: buckets by g, largest first, each given the first (d1, d2) that places all
// its keys on free indices; a fresh hash key when some bucket cannot be placed.
#include "config/perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace tarvex::config {
namespace {

// Searches for a hash key and displacements that send n keys to n different indices.
// build_perfect_hash rejects unusable key sets, then draws hash keys from a fixed seed and gives
// each to try_place until one works. try_place groups the keys into buckets and settles the
// largest first, while most indices are free. Nothing depends on time or chance, so equal input
// gives equal output.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

bool try_place(std::uint64_t hash_key, const std::vector<std::string>& keys, PerfectHash& out) {
  const auto n = static_cast<std::uint32_t>(keys.size());
  const std::size_t m = displacement_count(keys.size());
  std::vector<HashSlot> slots;
  slots.reserve(n);
  for (const auto& k : keys) slots.push_back(hash_slot(hash_key, k));

  std::vector<std::vector<std::uint32_t>> buckets(m);
  // Keys in one bucket share a displacement pair, so they have to be placed together.
  for (std::uint32_t i = 0; i < n; ++i) buckets[slots[i].g % m].push_back(i);
  std::vector<std::size_t> order(m);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  std::vector<bool> taken(n, false);
  std::vector<Displacement> disp(m);
  std::vector<std::uint32_t> index(n);
  std::vector<std::uint32_t> trial;
  for (std::size_t b : order) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) break;  // sorted: the rest are empty too
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        trial.clear();
        bool ok = true;
        for (std::uint32_t k : bucket) {
          const std::uint32_t idx = slot_index(slots[k], {d1, d2}, n);
          // An index may be held by an earlier bucket or by a key of this same bucket. `taken`
          // changes only once the whole bucket fits, so a failed pair leaves nothing to undo.
          if (taken[idx] || std::find(trial.begin(), trial.end(), idx) != trial.end()) {
            ok = false;
            break;
          }
          trial.push_back(idx);
        }
        if (!ok) continue;
        for (std::size_t j = 0; j < bucket.size(); ++j) {
          taken[trial[j]] = true;
          index[bucket[j]] = trial[j];
        }
        disp[b] = {d1, d2};
        placed = true;
      }
    }
    // Earlier buckets are not moved again; the caller starts over with another hash key, and `out`
    // is still untouched.
    if (!placed) return false;
  }
  out.hash_key = hash_key;
  out.displacements = std::move(disp);
  out.index = std::move(index);
  return true;
}

}  // namespace

std::size_t displacement_count(std::size_t keys) {
  // Rounds up: 100 keys give 20 pairs and 11 give 3. At least one is needed, since the bucket
  // number is taken modulo this count.
  return std::max<std::size_t>(1, (keys + 4) / 5);
}

Result<PerfectHash> build_perfect_hash(const std::vector<std::string>& keys) {
  if (keys.empty()) return fail("no keys to hash");
  if (keys.size() > 0xffffffffu) return fail("too many keys");
  // Equal keys get the same slot under every hash key, so they would collide in each attempt and
  // use up the whole search.
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) {
    return fail("a key is repeated");
  }
  std::uint64_t seed = 0x7461727665780001ULL;  // fixed, so builds are reproducible
  for (int attempt = 0; attempt < 1000; ++attempt) {
    PerfectHash out;
    // splitmix64 advances `seed` through its reference, so each attempt tries a new hash key.
    if (try_place(splitmix64(seed), keys, out)) return out;
  }
  return fail("no perfect hash found for " + std::to_string(keys.size()) + " keys");
}

}  // namespace tarvex::config
