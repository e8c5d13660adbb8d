// The clipboard monitor that reports the user's copies to the pages.
#include "clipboard/clipboard.hpp"

namespace tarvex::clipboard {

Result<> start_clipboard_monitoring(const framework::AppHandle& app) {
  (void)app;
  return {};
}

}  // namespace tarvex::clipboard
