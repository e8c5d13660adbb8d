// Local speech recognition: the speech folder, the warm server, the transcription command and
// the clean-up of the speech processes.
#pragma once

#include "parakeet_asr/catalog.hpp"
#include "parakeet_asr/install.hpp"
#include "parakeet_asr/transcribe.hpp"
#include "parakeet_asr/warm_server.hpp"
