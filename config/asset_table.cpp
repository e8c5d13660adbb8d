// Lookup and decompression of the embedded asset table.
#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <string>

#include "config/siphash.hpp"

namespace tarvex::config {

// Finds an asset by its URL path and unpacks it. A lookup hashes the key into three numbers: one
// picks a displacement pair, and the pair with the other two gives the single index where the key
// can stand. get() joins that lookup to decode(), which runs the entry's stream through
// brotli_decode() and checks the length. The table only views its data, which must outlive it.
HashSlot hash_slot(std::uint64_t hash_key, std::string_view key) {
  const Hash128 h = siphash13_128(0, hash_key, key);
  return HashSlot{static_cast<std::uint32_t>(h.low >> 32), static_cast<std::uint32_t>(h.low),
                  static_cast<std::uint32_t>(h.high)};
}

std::uint32_t slot_index(const HashSlot& slot, Displacement d, std::uint32_t entries) {
  // With d1 = 3, d2 = 1, f1 = 4 and f2 = 5 the sum is 18, so among 7 entries the index is 4.
  const std::uint32_t mixed = d.d2 + slot.f1 * d.d1 + slot.f2;  // wraps modulo 2^32
  return mixed % entries;
}

std::optional<std::size_t> AssetTable::index_of(std::string_view key) const {
  // Both sizes are divisors below, so an empty table has to leave first.
  if (entries_.empty() || displacements_.empty()) return std::nullopt;
  const HashSlot slot = hash_slot(hash_key_, key);
  const Displacement d = displacements_[slot.g % displacements_.size()];
  const std::uint32_t index = slot_index(slot, d, static_cast<std::uint32_t>(entries_.size()));
  // Any string hashes to some index, so only this comparison tells a miss from a hit.
  if (entries_[index].key != key) return std::nullopt;
  return index;
}

std::span<const std::uint8_t> AssetTable::compressed(std::size_t index) const {
  const AssetEntry& e = entries_[index];
  // Widened before adding: in 32 bits, 0xFFFFFFF0 + 0x20 would wrap to 0x10 and could pass.
  if (std::size_t{e.offset} + e.length > data_.size()) return {};
  return data_.subspan(e.offset, e.length);
}

Result<std::vector<std::uint8_t>> AssetTable::decode(std::size_t index) const {
  const AssetEntry& e = entries_[index];
  // Checked here as well because compressed() answers a bad range with an empty span, which would
  // lose the reason.
  if (std::size_t{e.offset} + e.length > data_.size()) {
    return fail("asset " + std::string(e.key) + " lies outside the table's data");
  }
  auto bytes = brotli_decode(compressed(index), e.expanded);
  if (!bytes) return fail("asset " + std::string(e.key) + ": " + bytes.error());
  if (bytes->size() != e.expanded) {
    return fail("asset " + std::string(e.key) + ": decoded " + std::to_string(bytes->size()) +
                " bytes, expected " + std::to_string(e.expanded));
  }
  return bytes;
}

Result<std::optional<std::vector<std::uint8_t>>> AssetTable::get(std::string_view key) const {
  const auto index = index_of(key);
  // A miss is a success holding nothing, so callers can tell it from a damaged entry.
  if (!index) return std::optional<std::vector<std::uint8_t>>{};
  auto bytes = decode(*index);
  if (!bytes) return fail(bytes.error());
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

Result<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream,
                                                std::size_t capacity) {
  constexpr std::size_t kWindow = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("cannot create a Brotli decoder");

  std::vector<std::uint8_t> out;
  out.reserve(capacity);
  std::uint8_t window[kWindow];
  std::size_t fed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = nullptr;
  for (;;) {
    // Refills only once the decoder has used up the last piece; 5000 bytes go in as 4096 and then
    // 904.
    if (avail_in == 0 && fed < stream.size()) {
      const std::size_t n = std::min(kWindow, stream.size() - fed);
      next_in = stream.data() + fed;
      avail_in = n;
      fed += n;
    }
    std::size_t avail_out = kWindow;
    std::uint8_t* next_out = window;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                                &avail_out, &next_out, nullptr);
    // Runs before the result is looked at, since the last call can both write bytes and report
    // success.
    out.insert(out.end(), window, next_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // avail_in counts what is left of the current piece, and fed shows whether pieces remain
        // that were never handed over.
        if (avail_in != 0 || fed != stream.size()) return fail("trailing bytes after the stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // Nothing is left to feed; an empty stream ends here too.
        if (fed == stream.size()) return fail("the Brotli stream is truncated");
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return fail(std::string("the Brotli stream does not decode: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

}  // namespace tarvex::config
