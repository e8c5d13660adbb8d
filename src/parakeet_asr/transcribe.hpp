// One WAV recording to text with the local speech programs: the warm server over HTTP, and when
// that path fails, the command-line tool of each installed runtime in the backend try order.
#pragma once

#include "parakeet_asr/warm_server.hpp"

namespace tarvex::parakeet_asr {

// {text, modelId}. Errors: "Invalid base64 WAV payload: <e>", "Empty WAV payload", the model
// download's, "no CLI backend worked" or the last command-line run's failure.
Result<Json> parakeet_transcribe(const framework::AppHandle& app, ParakeetAsrState& state,
                                 const std::string& model_id, const std::string& wav_base64);

// The transcript of the warm server's answer: a JSON object's string `text` trimmed, else the
// body trimmed with double quotes stripped from both ends.
std::string transcript_from_answer(std::string_view body);

// Runs `transcribe --model <model> --input <wav> --json` and reads its answer. Blocks.
Result<std::string> transcribe_with_cli(const framework::AppHandle& app, const fs::path& tool,
                                        const fs::path& model, const fs::path& wav,
                                        const std::string& backend);
// The transcript of the tool's standard output: a JSON object's string `text` trimmed, else the
// last line that is not blank, trimmed; empty when all are blank.
std::string transcript_from_cli_output(std::string_view out);
// "exit code: N", in hexadecimal with "0x" when the top bit is set.
std::string exit_status_text(std::int64_t code);

}  // namespace tarvex::parakeet_asr
