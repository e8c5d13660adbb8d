#include "platform/conformance/conformance.hpp"
#include "platform/process.hpp"

namespace tarvex::platform::conformance {

// Built into the suites' own folder, with their extension (".exe" on Windows).
std::filesystem::path probe_program() {
  auto self = current_executable();
  if (!self) return {};
  std::filesystem::path probe = self->parent_path() / "tarvex_conformance_probe";
  probe += self->extension();
  return probe;
}

}  // namespace tarvex::platform::conformance
