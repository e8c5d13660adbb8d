// The frozen frame: its store, its BMP over the scheme, and the crop of a selection.
#include "region_capture/freeze_frame.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "base/text.hpp"
#include "platform/numeric.hpp"
#include "window_manager/app_local.hpp"
#include "window_manager/png.hpp"

namespace tarvex::region_capture {

namespace {

// Shared by both directions: crop_freeze_frame puts it in front and decode_png_data_url takes it
// off.
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
// 32 hex digits carry 128 random bits. parse_freeze_path demands this exact length, so the two
// sides change together.
constexpr std::size_t kSecretDigits = 32;

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
// Lowest byte first whatever the machine's own order, as BMP requires: 0x01020304 is written as 04
// 03 02 01.
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each 32-bit word yields eight digits, so four words fill the secret. Digits come from the low
// end, so 0x1234abcd gives "dcba4321"; the order does not matter for random bits.
std::string new_secret() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device source;  // the system's random source (getrandom), not a seeded generator
  std::string out;
  out.reserve(kSecretDigits);
  while (out.size() < kSecretDigits) {
    std::uint32_t word = source();
    for (int i = 0; i < 8 && out.size() < kSecretDigits; ++i, word >>= 4) out += kHex[word & 15];
  }
  return out;
}

// Goes through all the characters and collects the differences instead of stopping at the first,
// so the time taken does not show how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

framework::SchemeResponse not_found(std::string_view message) {
  framework::SchemeResponse out;
  out.status = 404;
  out.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  out.body.assign(message.begin(), message.end());
  return out;
}

// The checks of a stored frame before it becomes a BMP; the message of the first that fails.
std::optional<std::string_view> frame_fault(const FreezeFrame& frame) {
  // Widened before multiplying; in 32 bits a large frame could wrap to a small area and pass the
  // checks.
  const std::uint64_t area = std::uint64_t(frame.width) * frame.height;
  // 1,073,741,823 pixels of 4 bytes make 4,294,967,292 bytes, the last multiple of 4 that fits in
  // 32 bits; one more pixel would wrap to 0.
  if (area > std::numeric_limits<std::uint32_t>::max() || area > 1'073'741'823u)
    return "Freeze preview dimensions overflow";
  if (!frame.pixels || frame.pixels->size() != area * 4)
    return "Freeze preview buffer size mismatch";
  // The file size field also covers the 54 header bytes (14 + 40). With 1,073,741,810 pixels the
  // sum is 4,294,967,294 and fits; one more pixel makes 4,294,967,298, which does not.
  if (area >= 1'073'741'811u) return "Freeze preview is too large for BMP";
  if (frame.width > 2'147'483'647u) return "Freeze preview width overflow";
  // The header stores the height negated as a signed 32-bit number, so it must fit in one.
  if (frame.height > 2'147'483'647u) return "Freeze preview height overflow";
  return std::nullopt;
}

}  // namespace

// Gives the scheme followed by "://localhost/7-", the 32 digits and ".bmp" for frame 7.
// parse_freeze_path reads this form back, so both must agree on the dash and the extension.
std::string preview_url(const FreezeFrame& frame) {
  // Appended in place: GCC 12 misreads the chain of temporaries that + makes here as an
  // out-of-bounds copy (-Warray-bounds).
  std::string url(kFreezeScheme);
  url += "://localhost/";
  url += std::to_string(frame.number);
  url += '-';
  url += frame.secret;
  url += ".bmp";
  return url;
}

// Expects sizes that frame_fault has passed: the products here are 32-bit and would wrap without
// notice. Bytes not written below stay zero, as the format wants for its reserved and unused
// fields.
std::array<std::uint8_t, kBmpHeaderSize> bmp_header(std::uint32_t width, std::uint32_t height) {
  std::array<std::uint8_t, kBmpHeaderSize> h{};
  const std::uint32_t image = width * height * 4;
  h[0] = 'B';
  h[1] = 'M';
  put_u32(&h[2], static_cast<std::uint32_t>(kBmpHeaderSize) + image);
  // Where the pixels begin: directly after the header, which lets serve send the header and the
  // stored bytes as two pieces.
  put_u32(&h[10], static_cast<std::uint32_t>(kBmpHeaderSize));
  put_u32(&h[14], 40);
  put_u32(&h[18], width);
  // A negative height marks rows as running from top to bottom, so the pixels can be sent without
  // flipping; 1080 is stored as -1080.
  put_u32(&h[22], static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)));
  put_u16(&h[26], 1);
  // At 32 bits per pixel each row is a multiple of 4 bytes already, so BMP's row padding never
  // arises.
  put_u16(&h[28], 32);
  put_u32(&h[30], 0);
  put_u32(&h[34], image);
  return h;
}

// Takes the path of a preview address apart and answers none for anything malformed. Slashes at
// either end are dropped first, so "/7-….bmp/" reads the same as "7-….bmp".
std::optional<FreezePath> parse_freeze_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  constexpr std::string_view kExt = ".bmp";
  if (path.size() <= kExt.size() || !path.ends_with(kExt)) return std::nullopt;
  std::string_view stem = path.substr(0, path.size() - kExt.size());
  const auto dash = stem.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view digits = stem.substr(0, dash);
  std::string_view secret = stem.substr(dash + 1);
  // One leading plus is tolerated, so "+7" reads as 7; a plus alone leaves no digits and is
  // refused.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || secret.size() != kSecretDigits) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because afterwards the wrap could not be seen. With
    // 1844674407370955161 so far, a next digit of 5 reaches exactly the 64-bit maximum and passes,
    // while 6 is refused.
    if (number > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    number = number * 10 + d;
  }
  for (char c : secret) {
    // Lowercase only, as new_secret writes it.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return FreezePath{number, std::string(secret)};
}

// Copies the rectangle row by row out of a tightly packed 4-byte-per-pixel frame, then encodes it
// as a PNG data URL. The bounds are tested before any copying, as memcpy has none of its own.
Result<CropResult> crop_freeze_frame(std::span<const std::uint8_t> pixels,
                                     std::uint32_t frame_width, std::uint32_t frame_height,
                                     std::uint32_t x0, std::uint32_t y0, std::uint32_t width,
                                     std::uint32_t height) {
  if (width == 0 || height == 0) return fail("Crop size must be non-zero");
  // The sums are made in 64 bits; an x0 near the 32-bit maximum would otherwise wrap and look as
  // if it fitted.
  if (std::uint64_t(x0) + width > frame_width || std::uint64_t(y0) + height > frame_height)
    return fail("Crop rect exceeds freeze frame bounds");
  if (pixels.size() < std::uint64_t(frame_width) * frame_height * 4)
    return fail("Freeze buffer size mismatch");
  const std::size_t row_bytes = std::size_t(width) * 4;
  window_manager::PixelBytes crop(row_bytes * height);
  for (std::uint32_t r = 0; r < height; ++r) {
    // Byte offset of the row's first pixel: in a frame 100 wide, x0 = 10 and y0 = 2 start at (2 *
    // 100 + 10) * 4 = 840.
    const std::size_t from = (std::size_t(y0 + r) * frame_width + x0) * 4;
    std::memcpy(crop.data() + std::size_t(r) * row_bytes, pixels.data() + from, row_bytes);
  }
  auto png = window_manager::encode_bgra_png(crop, width, height);
  if (!png) return fail("Failed to encode cropped PNG");
  return CropResult{std::string(kDataUrlPrefix) + base::base64_encode(*png), width, height};
}

// Scales the page's rectangle to frame pixels and trims it to the frame. At scale 1.5 in a frame
// 160 wide, x = 10 becomes 15 and a width of 100.4 becomes 151, cut to 160 - 15 = 145. Only a
// start outside the frame is an error.
Result<CropRect> selection_to_crop(const RegionSelectionPayload& selection, double scale,
                                   std::uint32_t frame_width, std::uint32_t frame_height) {
  using platform::round_half_away;
  using platform::saturate_u32;
  CropRect out;
  out.x = saturate_u32(round_half_away(selection.x * scale));
  out.y = saturate_u32(round_half_away(selection.y * scale));
  // Also what keeps the subtractions below from wrapping, and leaves at least one pixel in both
  // directions.
  if (out.x >= frame_width || out.y >= frame_height) return fail("Selection outside freeze frame");
  // A plain click has no size, and crop_freeze_frame refuses zero, so sizes under 1 and NaN become
  // one pixel.
  const auto at_least_one = [](double v) { return std::isnan(v) || v < 1 ? 1.0 : v; };
  out.width = saturate_u32(at_least_one(round_half_away(selection.width * scale)));
  out.height = saturate_u32(at_least_one(round_half_away(selection.height * scale)));
  out.width = std::min(out.width, frame_width - out.x);
  out.height = std::min(out.height, frame_height - out.y);
  return out;
}

// The prefix is optional, so bare base64 text decodes as well.
Result<std::vector<std::uint8_t>> decode_png_data_url(std::string_view url) {
  if (url.starts_with(kDataUrlPrefix)) url.remove_prefix(kDataUrlPrefix.size());
  return base::base64_decode(url);
}

RegionCaptureScope RegionCaptureState::scope() const {
  std::lock_guard lock(scope_mu_);
  return scope_;
}

void RegionCaptureState::set_scope(RegionCaptureScope scope) {
  std::lock_guard lock(scope_mu_);
  scope_ = scope;
}

void RegionCaptureState::set_purpose(RegionCapturePurpose purpose) {
  std::lock_guard lock(purpose_mu_);
  purpose_ = purpose;
}

void RegionCaptureState::clear_frame() {
  std::optional<FreezeFrame> dropped;
  std::lock_guard lock(frame_mu_);
  dropped.swap(frame_);  // freed after the lock is let go
}

// Replaces the stored frame and returns the new one's address. The secret and the pixel buffer are
// prepared before the lock, which leaves only the numbering and the swap under it. Since the
// number moves on, an address handed out earlier stops matching.
std::string RegionCaptureState::store_frame(window_manager::ScreenGrab grab,
                                            RegionCapturePurpose purpose) {
  FreezeFrame frame;
  frame.secret = new_secret();
  frame.width = grab.width;
  frame.height = grab.height;
  frame.pixels = std::make_shared<const window_manager::PixelBytes>(std::move(grab.pixels));
  frame.purpose = purpose;
  // Declared ahead of the lock, so the old pixels are freed after it is released.
  std::optional<FreezeFrame> dropped;
  std::lock_guard lock(frame_mu_);
  frame.number = next_number_++;
  // Built before the frame is moved into the store, while its secret is still in place.
  std::string url = preview_url(frame);
  dropped.swap(frame_);
  frame_.emplace(std::move(frame));
  return url;
}

// Handing over and emptying happen under one lock, so of two callers at once only one receives the
// frame.
std::optional<FreezeFrame> RegionCaptureState::take_frame() {
  std::lock_guard lock(frame_mu_);
  return std::exchange(frame_, std::nullopt);
}

// Compares by number, so a caller holding an older number learns that its frame was replaced or
// dropped.
bool RegionCaptureState::holds_frame(std::uint64_t number) const {
  std::lock_guard lock(frame_mu_);
  return frame_ && frame_->number == number;
}

std::optional<std::string> RegionCaptureState::stored_preview_url() const {
  std::lock_guard lock(frame_mu_);
  if (!frame_) return std::nullopt;
  return preview_url(*frame_);
}

std::optional<std::uint64_t> RegionCaptureState::stored_number() const {
  std::lock_guard lock(frame_mu_);
  if (!frame_) return std::nullopt;
  return frame_->number;
}

// Answers a preview request in order: the shape of the path, then the match with the stored frame,
// then the frame's own sizes, which bmp_header relies on. A refusal at any step is a 404 with a
// short text.
framework::SchemeResponse RegionCaptureState::serve(const framework::SchemeRequest& request) const {
  auto path = parse_freeze_path(request.path);
  if (!path) return not_found("Invalid freeze preview session");
  std::lock_guard lock(frame_mu_);
  // A wrong secret answers as an old frame does, so a guess learns nothing.
  if (!frame_ || frame_->number != path->number || !same_secret(frame_->secret, path->secret))
    return not_found("Freeze preview expired");
  if (auto fault = frame_fault(*frame_)) return not_found(*fault);
  framework::SchemeResponse out;
  out.status = 200;
  out.headers.emplace_back("Content-Type", "image/bmp");
  // Keeps the screen image out of the web view's cache, where it could outlast the frame.
  out.headers.emplace_back("Cache-Control", "no-store");
  const auto header = bmp_header(frame_->width, frame_->height);
  out.body.assign(header.begin(), header.end());
  // The stored bytes themselves: once the frame is dropped, only answers already under way
  // still hold them.
  out.shared = framework::SharedBytes{frame_->pixels, *frame_->pixels};
  return out;
}

RegionCaptureState& region_state(const framework::AppHandle& app) {
  return window_manager::app_local<RegionCaptureState>(app);
}

}  // namespace tarvex::region_capture
