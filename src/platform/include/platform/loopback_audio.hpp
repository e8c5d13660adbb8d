// The default playback endpoint through the system's core audio, as far as capturing what it
// plays needs it: audio clients on the endpoint in shared mode, a loopback capture client that
// hands out packets, and a render client to keep a stream of our own going. Errors are the
// system's texts with its code ("<message> (0x8889000A)"); callers name the step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/result.hpp"
#include "platform/playback_mute.hpp"

namespace tarvex::platform {

using GuidBytes = std::array<std::uint8_t, 16>;

// KSDATAFORMAT_SUBTYPE_PCM and KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, as the GUIDs lie in memory.
inline constexpr GuidBytes kSubFormatPcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline constexpr GuidBytes kSubFormatIeeeFloat = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The shared-mode mix format as the system describes it (WAVEFORMATEX, with the extensible part
// when the tag is 0xFFFE).
struct MixFormat {
  std::uint16_t format_tag = 3;
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  std::uint16_t block_align = 8;
  std::uint16_t bits_per_sample = 32;
  // Extensible only: the bits that carry the sample within its container, and the sub-format.
  std::uint16_t valid_bits_per_sample = 0;
  std::uint32_t channel_mask = 0;
  GuidBytes sub_format{};
};

inline constexpr std::uint32_t kLoopbackStreamFlag = 0x20000;  // AUDCLNT_STREAMFLAGS_LOOPBACK
inline constexpr std::uint32_t kBufferSilentFlag = 0x2;        // AUDCLNT_BUFFERFLAGS_SILENT

// One captured packet; `data` stays valid until the packet is released.
struct CapturePacket {
  const std::byte* data = nullptr;  // null when the system gave none
  std::uint32_t frames = 0;
  std::uint32_t flags = 0;
};

class AudioCaptureClient {
 public:
  virtual ~AudioCaptureClient() = default;
  virtual Result<std::uint32_t> next_packet_size() = 0;
  virtual Result<CapturePacket> get_buffer() = 0;
  virtual Result<> release_buffer(std::uint32_t frames) = 0;
};

class AudioRenderClient {
 public:
  virtual ~AudioRenderClient() = default;
  // `frames` × block alignment writable bytes, until released.
  virtual Result<std::byte*> get_buffer(std::uint32_t frames) = 0;
  virtual Result<> release_buffer(std::uint32_t frames, std::uint32_t flags) = 0;
};

// One IAudioClient; all calls on the thread that activated it.
class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual Result<MixFormat> mix_format() = 0;
  // Shared mode; `buffer_duration` in units of 100 ns, periodicity 0.
  virtual Result<> initialize(std::uint32_t stream_flags, std::int64_t buffer_duration,
                              const MixFormat& format) = 0;
  virtual Result<std::unique_ptr<AudioCaptureClient>> capture_client() = 0;
  virtual Result<std::unique_ptr<AudioRenderClient>> render_client() = 0;
  virtual Result<> start() = 0;
  virtual Result<> stop() = 0;
  virtual Result<std::uint32_t> current_padding() = 0;
  virtual Result<std::uint32_t> buffer_size() = 0;
};

class AudioEndpoint {
 public:
  virtual ~AudioEndpoint() = default;
  virtual Result<std::unique_ptr<AudioClient>> activate_client() = 0;
};

// The thread that calls it joins the multithreaded apartment for good (the capture thread owns
// what it opens until it ends).
class LoopbackAudio {
 public:
  virtual ~LoopbackAudio() = default;
  // The role's default render endpoint; errors name their step: "MMDeviceEnumerator: <e>" or
  // "GetDefaultAudioEndpoint(eRender): <e>".
  virtual Result<std::unique_ptr<AudioEndpoint>> default_render_endpoint(AudioRole role) = 0;
};

}  // namespace tarvex::platform
