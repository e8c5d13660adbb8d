// The one frozen frame of a region capture, served to the overlay page as a BMP under a name that
// only the page it was announced to knows, and the crop of the user's selection out of it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "region_capture/region_capture.hpp"
#include "window_manager/capture.hpp"

namespace tarvex::region_capture {

inline constexpr std::size_t kBmpHeaderSize = 54;

struct FreezeFrame {
  std::uint64_t number = 0;
  // 32 lowercase hex digits from the system's random source: the frame's URL cannot be guessed
  // from its number, so no other content the web views show can read the frozen screen.
  std::string secret;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // BGRA rows, top to bottom, never changed once stored: every answer of the scheme sends these
  // very bytes, and holds them only until it is sent.
  std::shared_ptr<const window_manager::PixelBytes> pixels;
  // The purpose of the start that froze this frame: a completion acts on its own frame's
  // purpose, so a start that overlaps never turns a history capture into a clipboard write.
  RegionCapturePurpose purpose = RegionCapturePurpose::Clipboard;
};

// "/<number>-<secret>.bmp" as a URL of the scheme.
std::string preview_url(const FreezeFrame& frame);

// The 54-byte BITMAPFILEHEADER and BITMAPINFOHEADER of a 32-bit top-down image.
std::array<std::uint8_t, kBmpHeaderSize> bmp_header(std::uint32_t width, std::uint32_t height);

// A request path's frame number and secret. None: not a path of this scheme.
struct FreezePath {
  std::uint64_t number = 0;
  std::string secret;
};
std::optional<FreezePath> parse_freeze_path(std::string_view path);

struct CropResult {
  std::string png_data_url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Errors: "Crop size must be non-zero", "Crop rect exceeds freeze frame bounds", "Freeze buffer
// size mismatch", "Failed to encode cropped PNG".
Result<CropResult> crop_freeze_frame(std::span<const std::uint8_t> pixels,
                                     std::uint32_t frame_width, std::uint32_t frame_height,
                                     std::uint32_t x0, std::uint32_t y0, std::uint32_t width,
                                     std::uint32_t height);

// The selection in CSS pixels times the scale, as a crop of the frame: the origin rounded and
// saturated, the size at least 1 x 1 and cut at the frame's edges. Error: "Selection outside
// freeze frame".
struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const CropRect&) const = default;
};
Result<CropRect> selection_to_crop(const RegionSelectionPayload& selection, double scale,
                                   std::uint32_t frame_width, std::uint32_t frame_height);

// "data:image/png;base64," (optional) and standard base64.
Result<std::vector<std::uint8_t>> decode_png_data_url(std::string_view url);

// Scope, purpose and frame of one application, each behind its own lock; no code holds two.
class RegionCaptureState {
 public:
  RegionCaptureScope scope() const;
  void set_scope(RegionCaptureScope scope);
  void set_purpose(RegionCapturePurpose purpose);

  void clear_frame();
  // Numbers the frame (1, 2, ...), gives it a secret and stores it in place of any other.
  // Returns its preview URL.
  std::string store_frame(window_manager::ScreenGrab grab, RegionCapturePurpose purpose);
  std::optional<FreezeFrame> take_frame();
  // Whether the frame of this number is still the stored one.
  bool holds_frame(std::uint64_t number) const;
  std::optional<std::string> stored_preview_url() const;
  std::optional<std::uint64_t> stored_number() const;

  // The scheme's answer for one request (see the source for the checks).
  framework::SchemeResponse serve(const framework::SchemeRequest& request) const;

  // Held for the whole of a start, so starts never interleave.
  std::mutex start_mu;

 private:
  mutable std::mutex scope_mu_;
  RegionCaptureScope scope_ = RegionCaptureScope::Window;
  mutable std::mutex purpose_mu_;
  RegionCapturePurpose purpose_ = RegionCapturePurpose::Clipboard;
  mutable std::mutex frame_mu_;
  std::optional<FreezeFrame> frame_;
  std::uint64_t next_number_ = 1;
};

// The application's state: the registered one, else one made on first use.
RegionCaptureState& region_state(const framework::AppHandle& app);

}  // namespace tarvex::region_capture
