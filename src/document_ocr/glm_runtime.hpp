// The vision-model server's program and its two model files: named by the environment, found in
// the OCR folder or a WinGet installation, or downloaded into the OCR folder, each download
// checked against a pinned SHA-256.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "document_ocr/document_ocr.hpp"

namespace tarvex::document_ocr {

inline constexpr std::string_view kRuntimeRelease = "b10103";
inline constexpr std::string_view kRuntimeArchiveName = "llama-b10103-bin-win-vulkan-x64.zip";
inline constexpr std::string_view kLlamaServerExe = "llama-server.exe";
inline constexpr std::string_view kGlmModelFile = "GLM-OCR.Q4_K_M.gguf";
inline constexpr std::string_view kGlmProjectorFile = "GLM-OCR.mmproj-Q8_0.gguf";

// The state's time, processes and environment, or this system's when the options name none.
TimeSource& glm_time(const GlmOcrState& state);
platform::Processes& glm_processes(const GlmOcrState& state);
platform::EnvLookup glm_env(const GlmOcrState& state);

// Where the files come from when no sources file says otherwise: the release downloads of the
// runtime's project and the model hub's repository of the model in GGUF form, over https. No
// digest is built in, since none could be checked against the published files here: until a
// sources file pins them, a download is refused with a text that says so.
inline constexpr std::string_view kDefaultRuntimeUrl =
    "https://github.com/ggml-org/llama.cpp/releases/download/b10103/"
    "llama-b10103-bin-win-vulkan-x64.zip";
inline constexpr std::string_view kDefaultModelUrl =
    "https://huggingface.co/mradermacher/GLM-OCR-GGUF/resolve/main/GLM-OCR.Q4_K_M.gguf";
inline constexpr std::string_view kDefaultProjectorUrl =
    "https://huggingface.co/mradermacher/GLM-OCR-GGUF/resolve/main/GLM-OCR.mmproj-Q8_0.gguf";
GlmOcrSources default_glm_sources();

// {"runtimeUrl", "modelUrl", "projectorUrl", "sha256": {file name at the source: digest},
// "modelMinBytes", "projectorMinBytes"}; a key left out keeps its built-in value.
Result<GlmOcrSources> parse_glm_sources(const Json& record);
// From the JSON file TARVEX_GLM_OCR_SOURCES names, else glm-ocr-sources.json in the resources
// folder; a missing or broken file gives the built-in sources (a warning for a broken one).
GlmOcrSources load_glm_sources(const platform::EnvLookup& env);

// Yes when the path's metadata can be read and it is at least `min_bytes` long.
bool file_has_min_size(const std::filesystem::path& path, std::uint64_t min_bytes);

// `folder`/`name`, else `folder`/<entry>/`name` for the first folder entry that has it (one level
// down only).
std::optional<std::filesystem::path> find_runtime_exe(const std::filesystem::path& folder,
                                                      std::string_view name);

// "llama-server.exe" of a WinGet package whose folder name begins "ggml.llamacpp_", under
// <local app data>/Microsoft/WinGet/Packages.
std::optional<std::filesystem::path> find_llama_server_exe(const platform::EnvLookup& env);

// Streams the address into `destination` (made only once the answer is 2xx) and checks it against
// the digest pinned for `source_name`, deleting it on a mismatch. One writer per destination
// across processes. Errors: "create download directory: {e}", "download {address}: {e}",
// "download {address}: HTTP {code} {reason}", "create {path}: {e}", "write {path}: {e}",
// "checksum mismatch for {name}: ...; the download was deleted".
Result<> download_to_file(const GlmOcrState& state, const GlmOcrSources& sources,
                          const std::string& address, const std::string& source_name,
                          const std::filesystem::path& destination);

// Every entry checked and extracted into a staging folder, then moved to `destination`. Errors:
// "open runtime archive: {e}", "read runtime archive: {e}", "extract runtime archive: {e}".
Result<> extract_runtime_archive(const std::filesystem::path& archive,
                                 const std::filesystem::path& destination);

// TARVEX_LLAMA_SERVER, the runtime folder, WinGet, else the downloaded runtime. Called under the
// state's start lock. Errors: those of the download and extraction, and "llama-server.exe missing
// from downloaded runtime".
Result<std::filesystem::path> locate_llama_server(const GlmOcrState& state,
                                                  const GlmOcrSources& sources);

// models/`name` when it has `min_bytes`, else downloaded to downloads/`name`.partial and moved
// there. Errors: those of the download, "downloaded {name} is incomplete", "create models
// directory: {e}", "install {name}: {e}".
Result<std::filesystem::path> ensure_model_file(const GlmOcrState& state,
                                                const GlmOcrSources& sources, std::string_view name,
                                                const std::string& address,
                                                std::uint64_t min_bytes);

// The language model and the projector: TARVEX_GLM_MODEL / TARVEX_GLM_MMPROJ when they name a
// file, else ensure_model_file.
Result<std::filesystem::path> resolve_glm_model(const GlmOcrState& state,
                                                const GlmOcrSources& sources);
Result<std::filesystem::path> resolve_glm_projector(const GlmOcrState& state,
                                                    const GlmOcrSources& sources);

}  // namespace tarvex::document_ocr
