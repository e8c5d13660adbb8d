// Loopback capture on the platform's core audio.
#include "meeting_loopback/meeting_loopback.hpp"

#include <algorithm>
#include <cstring>

#include "framework/log.hpp"

namespace tarvex::meeting_loopback {

namespace {

using platform::MixFormat;

// Opens a playback endpoint twice, as a loopback capture and as a render stream of zeros, and
// turns what is captured into mono 16-bit samples. Opening has loopback_sample_format accept the
// endpoint's mix format, then starts both streams; the resulting LoopbackCapture carries the
// format facts that pump_loopback needs. A pass refills the render stream first and then drains
// the packets through packet_to_mono. The gather helpers do no bounds checks and rely on the block
// alignment tested at opening.
constexpr std::int64_t kBufferDuration = 1'000'000;  // 100 ms in units of 100 ns

// Width in the stream, not after gathering: I24 takes three bytes here although gather_i24 widens
// it to four. The alignment test multiplies this by the channel count.
std::size_t sample_bytes(LoopbackSampleFormat format) {
  switch (format) {
    case LoopbackSampleFormat::I16:
      return 2;
    case LoopbackSampleFormat::I24:
      return 3;
    case LoopbackSampleFormat::I32:
    case LoopbackSampleFormat::F32:
      return 4;
    case LoopbackSampleFormat::F64:
      return 8;
  }
  return 4;
}

// The frames' samples without any padding the block alignment adds, as T.
template <class T>
std::vector<T> gather(const std::byte* data, std::uint32_t frames, std::uint16_t block_align,
                      std::uint16_t channels) {
  std::vector<T> out(static_cast<std::size_t>(frames) * channels);
  // The source steps by block_align and the destination by channels, which drops the padding: two
  // I16 channels in an 8-byte frame copy 4 bytes and skip 4. memcpy is used because the packet's
  // bytes need not be aligned for T.
  for (std::uint32_t f = 0; f < frames; ++f)
    std::memcpy(out.data() + static_cast<std::size_t>(f) * channels,
                data + static_cast<std::size_t>(f) * block_align, sizeof(T) * channels);
  return out;
}

// Packed 24-bit samples as full-scale 32-bit ones.
std::vector<std::int32_t> gather_i24(const std::byte* data, std::uint32_t frames,
                                     std::uint16_t block_align, std::uint16_t channels) {
  std::vector<std::int32_t> out(static_cast<std::size_t>(frames) * channels);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const auto* p =
        reinterpret_cast<const std::uint8_t*>(data) + static_cast<std::size_t>(f) * block_align;
    for (std::uint16_t c = 0; c < channels; ++c, p += 3) {
      // The low byte comes first and lands in bits 8 to 15, so the sample's sign bit ends up in
      // bit 31 and no separate sign extension is needed. Bytes 00 00 E0 give 0xE0000000, which is
      // -536870912, a quarter of full scale below zero.
      const std::uint32_t v =
          std::uint32_t{p[0]} << 8 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 24;
      out[static_cast<std::size_t>(f) * channels + c] = static_cast<std::int32_t>(v);
    }
  }
  return out;
}

}  // namespace

std::string_view format_name(LoopbackSampleFormat format) {
  switch (format) {
    case LoopbackSampleFormat::I16:
      return "I16";
    case LoopbackSampleFormat::I24:
      return "I24";
    case LoopbackSampleFormat::I32:
      return "I32";
    case LoopbackSampleFormat::F32:
      return "F32";
    case LoopbackSampleFormat::F64:
      return "F64";
  }
  return "?";
}

Result<LoopbackSampleFormat> loopback_sample_format(const MixFormat& mix) {
  if (mix.sample_rate == 0 || mix.channels == 0) return fail("invalid mix format");
  const auto bits = mix.bits_per_sample;
  LoopbackSampleFormat format;
  if (mix.format_tag == 1) {
    if (bits != 16) return fail("unsupported PCM bits: " + std::to_string(bits));
    format = LoopbackSampleFormat::I16;
  } else if (mix.format_tag == 3) {
    // Doubles read as floats would be noise.
    if (bits != 32 && bits != 64) return fail("unsupported float bits: " + std::to_string(bits));
    format = bits == 64 ? LoopbackSampleFormat::F64 : LoopbackSampleFormat::F32;
  } else if (mix.format_tag == 0xFFFE) {
    // The container's width decides how samples are read; 24 valid bits in a 32-bit container
    // sit in its high bits, so they read as 32-bit samples.
    const bool is_float = mix.sub_format == platform::kSubFormatIeeeFloat;
    const bool is_pcm = mix.sub_format == platform::kSubFormatPcm;
    // Both sub-format and width have to match. Packed 24-bit samples are accepted only on this
    // path, as the plain PCM branch takes 16 bits alone.
    if (is_float && bits == 32) {
      format = LoopbackSampleFormat::F32;
    } else if (is_float && bits == 64) {
      format = LoopbackSampleFormat::F64;
    } else if (is_pcm && bits == 16) {
      format = LoopbackSampleFormat::I16;
    } else if (is_pcm && bits == 24) {
      format = LoopbackSampleFormat::I24;
    } else if (is_pcm && bits == 32) {
      format = LoopbackSampleFormat::I32;
    } else {
      return fail("unsupported extensible format bits=" + std::to_string(bits));
    }
  } else {
    return fail("unsupported wave format tag " + std::to_string(mix.format_tag));
  }
  // A frame must hold every channel's sample, or the packets would be read past their frames.
  if (mix.block_align == 0 || mix.block_align < mix.channels * sample_bytes(format))
    return fail("invalid nBlockAlign");
  // Alignment larger than the samples is accepted as padding, smaller is not: two 32-bit channels
  // need 8 bytes, so 6 is refused and 12 passes.
  return format;
}

std::vector<std::int16_t> packet_to_mono(const platform::CapturePacket& packet,
                                         LoopbackSampleFormat format, std::uint16_t block_align,
                                         std::uint16_t channels) {
  if (packet.frames == 0) return {};
  // Silence still yields one zero per frame, so the recording keeps its length in time. The flag
  // is tested before the data is touched because a flagged buffer's bytes carry no meaning.
  if (!packet.data || (packet.flags & platform::kBufferSilentFlag))
    return std::vector<std::int16_t>(packet.frames, 0);
  const std::uint16_t c = channels ? channels : 1;
  switch (format) {
    case LoopbackSampleFormat::I16:
      return mix_i16_to_mono(gather<std::int16_t>(packet.data, packet.frames, block_align, c), c);
    case LoopbackSampleFormat::I24:
      return mix_i32_to_mono(gather_i24(packet.data, packet.frames, block_align, c), c);
    case LoopbackSampleFormat::I32:
      return mix_i32_to_mono(gather<std::int32_t>(packet.data, packet.frames, block_align, c), c);
    case LoopbackSampleFormat::F32:
      return mix_f32_to_mono_i16(gather<float>(packet.data, packet.frames, block_align, c), c);
    case LoopbackSampleFormat::F64:
      return mix_f64_to_mono_i16(gather<double>(packet.data, packet.frames, block_align, c), c);
  }
  return {};
}

// Either pointer is null in a moved-from object or one whose opening stopped early, hence the
// tests. The members then go in reverse order of declaration, so writer and packets are released
// before the clients they came from.
LoopbackCapture::~LoopbackCapture() {
  if (capture) (void)capture->stop();
  if (render) (void)render->stop();
}

namespace {

Result<LoopbackCapture> open(platform::LoopbackAudio* audio) {
  if (!audio) return fail("no loopback audio on this system");
  auto endpoint = audio->default_render_endpoint(platform::AudioRole::Multimedia);
  // The second answer replaces the first, so when both roles fail the error reported is the
  // console one.
  if (!endpoint) endpoint = audio->default_render_endpoint(platform::AudioRole::Console);
  if (!endpoint) return fail(endpoint.error());
  auto client = (*endpoint)->activate_client();
  if (!client) return fail("Activate capture IAudioClient: " + client.error());
  auto mix = (*client)->mix_format();
  if (!mix) return fail("GetMixFormat: " + mix.error());
  auto format = loopback_sample_format(*mix);
  if (!format) return fail(format.error());
  LoopbackCapture capture;
  capture.block_align = mix->block_align;
  capture.sample_rate = mix->sample_rate;
  capture.channels = mix->channels;
  capture.format = *format;
  // The loopback flag makes a render endpoint deliver what it plays. Both streams get the same mix
  // format, which lets pump_loopback size render frames with the capture's block_align.
  if (auto ok = (*client)->initialize(platform::kLoopbackStreamFlag, kBufferDuration, *mix); !ok)
    return fail("Initialize(loopback): " + ok.error());
  auto packets = (*client)->capture_client();
  if (!packets) return fail("GetService(IAudioCaptureClient): " + packets.error());
  auto render = (*endpoint)->activate_client();
  if (!render) return fail("Activate render IAudioClient: " + render.error());
  if (auto ok = (*render)->initialize(0, kBufferDuration, *mix); !ok)
    return fail("Initialize(silent render): " + ok.error());
  auto writer = (*render)->render_client();
  if (!writer) return fail("GetService(IAudioRenderClient): " + writer.error());
  if (auto ok = (*client)->start(); !ok) return fail("capture Start: " + ok.error());
  // Stored once running, so that a failing render start below returns through the destructor,
  // which stops it. The render client is likewise stored only after its own start.
  capture.capture = std::move(*client);
  capture.packets = std::move(*packets);
  if (auto ok = (*render)->start(); !ok) return fail("render Start: " + ok.error());
  capture.render = std::move(*render);
  capture.writer = std::move(*writer);
  return capture;
}

}  // namespace

Result<LoopbackCapture> try_open_loopback_capture(platform::LoopbackAudio* audio) {
  return open(audio);
}

std::string describe(const LoopbackCapture& capture) {
  return std::to_string(capture.sample_rate) + " Hz, " + std::to_string(capture.channels) +
         " ch, " + std::string(format_name(capture.format));
}

std::optional<LoopbackCapture> open_loopback_capture(platform::LoopbackAudio* audio) {
  auto capture = open(audio);
  if (!capture) {
    framework::log_warn(kLogTarget,
                        "meeting loopback unavailable (" + capture.error() + ") — mic only");
    return std::nullopt;
  }
  framework::log_info(kLogTarget,
                      "meeting loopback ready: " + describe(*capture) + " (+ silent render pump)");
  // LoopbackCapture can be moved but not copied, and moving empties the source's pointers, so its
  // destructor stops nothing.
  return std::move(*capture);
}

Result<> pump_loopback(LoopbackCapture& c, MonoBuffer& system) {
  auto padding = c.render->current_padding();
  if (!padding) return fail("GetCurrentPadding: " + padding.error());
  auto size = c.render->buffer_size();
  if (!size) return fail("GetBufferSize: " + size.error());
  // Skips a full buffer and keeps the unsigned subtraction from wrapping. A size of 4800 with 1200
  // frames still queued leaves 3600 to fill.
  if (*size > *padding) {
    const std::uint32_t free = *size - *padding;
    auto buffer = c.writer->get_buffer(free);
    if (!buffer) return fail("render GetBuffer: " + buffer.error());
    // All-zero bytes are silence in every accepted format, as these are signed integers or floats.
    std::memset(*buffer, 0, static_cast<std::size_t>(free) * c.block_align);
    if (auto ok = c.writer->release_buffer(free, 0); !ok)
      return fail("render ReleaseBuffer: " + ok.error());
  }
  auto next = c.packets->next_packet_size();
  if (!next) return fail("GetNextPacketSize: " + next.error());
  while (*next != 0) {
    auto packet = c.packets->get_buffer();
    if (!packet) return fail("GetBuffer: " + packet.error());
    // The conversion copies the samples out before release_buffer, after which the packet's memory
    // is the client's again.
    auto mono = packet_to_mono(*packet, c.format, c.block_align, c.channels);
    if (!mono.empty()) system.append(mono);
    if (auto ok = c.packets->release_buffer(packet->frames); !ok)
      return fail("ReleaseBuffer: " + ok.error());
    next = c.packets->next_packet_size();
    if (!next) return fail("GetNextPacketSize: " + next.error());
  }
  return {};
}

}  // namespace tarvex::meeting_loopback
