// The table of embedded, Brotli-compressed web assets: a perfect hash from URL path to entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarvex::config {

struct AssetEntry {
  std::string_view key;        // URL path, "/" and the file's path in the built pages
  std::uint32_t offset = 0;    // of its Brotli stream in the table's data
  std::uint32_t length = 0;    // compressed length
  std::uint32_t expanded = 0;  // decoded length
};

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// Where a key's hash sends it.
struct HashSlot {
  std::uint32_t g = 0;  // chooses the displacement pair
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};
HashSlot hash_slot(std::uint64_t hash_key, std::string_view key);
// (d2 + f1 * d1 + f2) mod 2^32, then mod `entries`.
std::uint32_t slot_index(const HashSlot& slot, Displacement d, std::uint32_t entries);

// Immutable view of constant data; safe to read from any thread at once. Entries stand at the
// index their key hashes to.
class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::span<const AssetEntry> entries, std::span<const std::uint8_t> data,
             std::uint64_t hash_key, std::span<const Displacement> displacements)
      : entries_(entries), data_(data), hash_key_(hash_key), displacements_(displacements) {}

  std::span<const AssetEntry> entries() const { return entries_; }
  std::uint64_t hash_key() const { return hash_key_; }
  std::span<const Displacement> displacements() const { return displacements_; }
  std::size_t size() const { return entries_.size(); }

  // One hash, one comparison: the entry's index, or none when the key is not in the table.
  std::optional<std::size_t> index_of(std::string_view key) const;
  std::span<const std::uint8_t> compressed(std::size_t index) const;

  // The decoded bytes of the key's entry (a fresh buffer each call); none when the key is not
  // in the table; an error when its stream does not decode to the recorded length.
  Result<std::optional<std::vector<std::uint8_t>>> get(std::string_view key) const;
  Result<std::vector<std::uint8_t>> decode(std::size_t index) const;

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::uint8_t> data_;
  std::uint64_t hash_key_ = 0;
  std::span<const Displacement> displacements_;
};

// Decodes one Brotli stream through 4 KiB input and output windows. `capacity` is the first
// reservation of the output buffer.
Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                std::size_t capacity);

}  // namespace tarvex::config
