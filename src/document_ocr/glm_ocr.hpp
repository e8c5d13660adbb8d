// The OCR back-end "tarvex-glm-ocr": one image read by a local vision-language model served by
// our child llama-server on loopback, started on first use and stopped when the last extraction
// run that uses it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "document_ocr/document_ocr.hpp"

namespace tarvex::document_ocr {

inline constexpr std::string_view kGlmRequestModel = "GLM-OCR.Q4_K_M.gguf";
inline constexpr std::string_view kGlmPrompt = "Text Recognition:";
inline constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// Reads each image with the server of `state`.
std::shared_ptr<platform::OcrBackend> make_glm_ocr_backend(std::shared_ptr<GlmOcrState> state);

// Makes sure our healthy server runs (starting it under the start lock), then asks it for the
// image's text, trimmed. Blocks. Errors: those of the start, of the request and its answer
// ("create GLM OCR client: {e}", "GLM OCR request: {e}", "read GLM OCR response: {e}", "GLM OCR
// HTTP {code} {reason}: {body}", "parse GLM OCR response: {e}", "GLM OCR returned no text"), and
// "decode OCR image: {e}" / "encode OCR image: {e}".
Result<std::string> run_glm_ocr(GlmOcrState& state, std::span<const std::uint8_t> image);

// Yes when the recorded server is alive, is the process listening on the port, and answers
// "/health" with 2xx within the probe time-out. The key is sent only once the listener is known
// to be our child. Blocks for at most the probe time-out.
bool check_glm_ocr_health(GlmOcrState& state);
// Whether a server is recorded; no liveness test.
bool has_glm_ocr_server(GlmOcrState& state);

// The use count of extraction runs; the last end stops the server.
void begin_glm_ocr_use(GlmOcrState& state);
void end_glm_ocr_use(GlmOcrState& state);
// One use for as long as it lives; none when made with a null state.
class GlmOcrUse {
 public:
  explicit GlmOcrUse(std::shared_ptr<GlmOcrState> state);
  GlmOcrUse(const GlmOcrUse&) = delete;
  GlmOcrUse& operator=(const GlmOcrUse&) = delete;
  ~GlmOcrUse();

 private:
  std::shared_ptr<GlmOcrState> state_;
};

// The largest device memory "--list-devices" reports, in bytes; 0 when none or when the program
// cannot be run. Blocks until it exits (at most 30 s).
std::uint64_t probe_device_memory(platform::Processes& processes,
                                  const std::filesystem::path& server);
// The MiB figure after the first "(" of a line, before " MiB".
std::optional<std::uint64_t> parse_device_memory_mib(std::string_view line);

// RAM + VRAM must reach 6 GiB. Error: "combined RAM and VRAM is below 6 GiB (RAM {r} GiB, VRAM
// {v} GiB)".
Result<> check_glm_memory(std::uint64_t ram, std::uint64_t vram);
// The server's command line after the program's name. It never holds the key, which goes in the
// environment as kGlmKeyVariable.
std::vector<std::string> glm_server_arguments(const std::filesystem::path& model,
                                              const std::filesystem::path& projector,
                                              std::uint16_t port, std::uint64_t vram);

// Decoded (PNG, JPEG, TIFF, WebP, GIF, BMP...), shrunk by min(2000 / longest side, 0.8) with a
// Lanczos3 filter, encoded as PNG with the image's own channels (grey, RGB or RGBA).
Result<std::vector<std::uint8_t>> prepare_ocr_image(std::span<const std::uint8_t> bytes);

}  // namespace tarvex::document_ocr
