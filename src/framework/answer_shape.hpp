// Checks a command's answer against the TypeScript type its row declares, so that a declaration
// cannot drift from what its handler really returns. Used by tests; the bridge never checks.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "framework/ipc.hpp"

namespace tarvex::framework {

// Whether `value` has the declared `type`, in the TypeScript the rows use: string, number,
// boolean, null, unknown, string literals, `{ key: T; key?: T }` (no key beyond those), `T[]`,
// `[T, U]`, `Record<string, T>`, unions and parentheses. The error names the first place that
// differs, or says the type cannot be read.
Result<> check_answer(std::string_view type, const Json& value);

}  // namespace tarvex::framework
