// What the default playback device plays, captured in shared-mode loopback for the right channel
// of a meeting, with a silent render stream of our own kept going on the same endpoint so the
// endpoint keeps delivering packets while nothing else plays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "meeting_loopback/mono_mix.hpp"
#include "platform/loopback_audio.hpp"

namespace tarvex::meeting_loopback {

inline constexpr std::string_view kLogTarget = "tarvex_lib::meeting_loopback";

// The sample format of the endpoint's mix format. I24 is packed in three bytes; I32 holds 32-bit
// samples or 24-bit ones in the container's high bits.
enum class LoopbackSampleFormat { I16, I24, I32, F32, F64 };
std::string_view format_name(LoopbackSampleFormat format);

// The sample format a mix format carries, or why it is refused ("invalid mix format",
// "unsupported PCM bits: 24", "unsupported wave format tag 2", "invalid nBlockAlign", ...).
Result<LoopbackSampleFormat> loopback_sample_format(const platform::MixFormat& mix);

// One packet as mono 16-bit samples: zeros for a silent or empty packet, else each frame of
// `block_align` bytes mixed down.
std::vector<std::int16_t> packet_to_mono(const platform::CapturePacket& packet,
                                         LoopbackSampleFormat format, std::uint16_t block_align,
                                         std::uint16_t channels);

// Both streams of one recording; owned by the capture thread, which opened them. Dropping it
// stops both clients and releases everything.
struct LoopbackCapture {
  std::unique_ptr<platform::AudioClient> capture;
  std::unique_ptr<platform::AudioCaptureClient> packets;
  std::unique_ptr<platform::AudioClient> render;
  std::unique_ptr<platform::AudioRenderClient> writer;
  std::uint16_t block_align = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  LoopbackSampleFormat format = LoopbackSampleFormat::F32;

  LoopbackCapture() = default;
  LoopbackCapture(LoopbackCapture&&) = default;
  LoopbackCapture& operator=(LoopbackCapture&&) = default;
  ~LoopbackCapture();
};

// Opens both streams and starts them, or gives nothing when system audio cannot be captured
// (logged once as a warning: the recording goes on with the microphone alone). `audio` may be
// null (a platform without loopback).
std::optional<LoopbackCapture> open_loopback_capture(platform::LoopbackAudio* audio);
// The same without the log lines, for a caller that tries again and keeps its log quiet; the
// error is the failed step's text.
Result<LoopbackCapture> try_open_loopback_capture(platform::LoopbackAudio* audio);
// "<rate> Hz, <channels> ch, <format>", as the ready line shows a capture.
std::string describe(const LoopbackCapture& capture);

// One pass: tops the silent render stream up with zeros, then moves every captured packet into
// `system`. Packets moved before a failure stay moved.
Result<> pump_loopback(LoopbackCapture& capture, MonoBuffer& system);

}  // namespace tarvex::meeting_loopback
