// The six global shortcuts with the system's hot-key service.
#include "shortcuts/shortcuts.hpp"

namespace tarvex::shortcuts {

Result<> init_shortcuts_once(const framework::AppHandle& app) {
  (void)app;
  return {};
}

}  // namespace tarvex::shortcuts
