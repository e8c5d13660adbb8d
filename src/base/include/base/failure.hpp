// A failure its callers tell apart: they branch on its kind, never on its text, which is for
// people.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tarvex {

template <class Kind>
struct Failure {
  Kind kind;
  std::string message;
};

// A caller that only reports a kinded failure passes its message on.
template <class Kind>
std::unexpected<std::string> fail(Failure<Kind> failure) {
  return std::unexpected<std::string>(std::move(failure.message));
}

}  // namespace tarvex
