// The command dispatcher. Names are grouped by length at compile time from the command table; a
// candidate is compared with a few fixed-width loads against the table's constant bytes.
#include "lib/dispatcher.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "framework/app.hpp"

namespace tarvex::lib {

namespace {

constexpr std::size_t kShortest = 10;
constexpr std::size_t kLongest = 38;

template <std::size_t L>
constexpr std::size_t group_size() {
  std::size_t n = 0;
  for (const auto& row : kCommandTable) n += row.name.size() == L;
  return n;
}

template <std::size_t L>
constexpr auto group_rows() {
  std::array<std::uint8_t, group_size<L>()> out{};
  std::size_t k = 0;
  for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
    if (kCommandTable[i].name.size() == L) out[k++] = static_cast<std::uint8_t>(i);
  }
  return out;
}

constexpr bool names_fit() {
  for (const auto& row : kCommandTable) {
    if (row.name.size() < kShortest || row.name.size() > kLongest) return false;
  }
  for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
    for (std::size_t j = i + 1; j < kCommandTable.size(); ++j) {
      if (kCommandTable[i].name == kCommandTable[j].name) return false;
    }
  }
  return true;
}
static_assert(names_fit(), "command names are unique and 10 to 38 bytes long");

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Equal over the whole length L. Up to 16 bytes: two 8-byte words, the second overlapping; up to
// 32: two 16-byte words (each two 8-byte loads), the second overlapping; longer: a plain compare.
template <std::size_t L>
inline bool same_bytes(const char* a, const char* b) {
  static_assert(L >= 8);
  if constexpr (L <= 16) {
    return ((load8(a) ^ load8(b)) | (load8(a + L - 8) ^ load8(b + L - 8))) == 0;
  } else if constexpr (L <= 32) {
    return ((load8(a) ^ load8(b)) | (load8(a + 8) ^ load8(b + 8)) |
            (load8(a + L - 16) ^ load8(b + L - 16)) | (load8(a + L - 8) ^ load8(b + L - 8))) == 0;
  } else {
    return std::memcmp(a, b, L) == 0;
  }
}

template <std::size_t L, std::size_t... I>
inline const CommandRow* match_group(const char* name, std::index_sequence<I...>) {
  static constexpr auto kRows = group_rows<L>();
  const CommandRow* found = nullptr;
  (void)((same_bytes<L>(name, kCommandTable[kRows[I]].name.data())
              ? (found = &kCommandTable[kRows[I]], true)
              : false) ||
         ...);
  return found;
}

template <std::size_t L>
inline const CommandRow* match_length(const char* name) {
  if constexpr (group_size<L>() == 0) {
    (void)name;
    return nullptr;
  } else {
    return match_group<L>(name, std::make_index_sequence<group_size<L>()>{});
  }
}

}  // namespace

const CommandRow* find_command(std::string_view name) {
  // One jump on the length selects the group.
  switch (name.size()) {
#define TARVEX_LENGTH_CASE(n) \
  case n:                     \
    return match_length<n>(name.data());
    TARVEX_LENGTH_CASE(10)
    TARVEX_LENGTH_CASE(11) TARVEX_LENGTH_CASE(12) TARVEX_LENGTH_CASE(13) TARVEX_LENGTH_CASE(14)
        TARVEX_LENGTH_CASE(15) TARVEX_LENGTH_CASE(16) TARVEX_LENGTH_CASE(17) TARVEX_LENGTH_CASE(18)
            TARVEX_LENGTH_CASE(19) TARVEX_LENGTH_CASE(20) TARVEX_LENGTH_CASE(21)
                TARVEX_LENGTH_CASE(22) TARVEX_LENGTH_CASE(23) TARVEX_LENGTH_CASE(24)
                    TARVEX_LENGTH_CASE(25) TARVEX_LENGTH_CASE(26) TARVEX_LENGTH_CASE(27)
                        TARVEX_LENGTH_CASE(28) TARVEX_LENGTH_CASE(29) TARVEX_LENGTH_CASE(30)
                            TARVEX_LENGTH_CASE(31) TARVEX_LENGTH_CASE(32) TARVEX_LENGTH_CASE(33)
                                TARVEX_LENGTH_CASE(34) TARVEX_LENGTH_CASE(35) TARVEX_LENGTH_CASE(36)
                                    TARVEX_LENGTH_CASE(37) TARVEX_LENGTH_CASE(38)
#undef TARVEX_LENGTH_CASE
                                        default : return nullptr;
  }
}

std::string remote_origin_refusal(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " refused: only the program's own pages may call it";
  return text;
}

bool invoke_handler(framework::Request&& request) {
  const CommandRow* row = find_command(request.name);
  if (!row) return false;
  // Only the program's own pages may run its commands; a remote page gets a refusal, not a run.
  if (request.origin.kind != framework::OriginKind::Local) {
    request.responder.reject(remote_origin_refusal(request.name));
    return true;
  }
  if (row->runs == Runs::Inside) {
    row->handler(request);
    return true;
  }
  if (!request.app) {
    request.responder.reject("Command " + request.name + " has no application to run on");
    return true;
  }
  framework::Runtime& runtime = request.app->runtime();
  runtime.spawn(
      [handler = row->handler, request = std::move(request)]() mutable { handler(request); });
  return true;
}

}  // namespace tarvex::lib
