// Local speech recognition: the speech server's processes and their clean-up.
#include "parakeet_asr/parakeet_asr.hpp"

namespace tarvex::parakeet_asr {

void kill_leftover_asr_processes() {}

void shutdown_asr_helpers(const framework::AppHandle& app) {
  (void)app;
}

}  // namespace tarvex::parakeet_asr
