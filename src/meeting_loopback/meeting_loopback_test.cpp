// Loopback capture over the simulated core audio: which mix formats are read and how, what each
// packet turns into, the silent render pump, and an opening that fails at any step leaving
// nothing behind.
#include "meeting_loopback/meeting_loopback.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "framework/log.hpp"
#include "platform/sim/sim_audio.hpp"

namespace tarvex::meeting_loopback {
namespace {

using platform::CapturePacket;
using platform::kSubFormatIeeeFloat;
using platform::kSubFormatPcm;
using platform::MixFormat;
using platform::sim::SimLoopbackAudio;
using platform::sim::SimSound;
using V = std::vector<std::int16_t>;

// Checks format acceptance and packet conversion directly from tables of cases, and opening and
// pumping through a simulated device. In the device tests a VirtualTime moves the simulation
// along, set_sound or queue_packet chooses what is captured, and fail_at makes a named step return
// an error. The recorded calls and the count of live objects then show what was done and what is
// still held, while LogCapture collects the log lines an opening writes.
MixFormat mix(std::uint16_t tag, std::uint16_t bits, platform::GuidBytes sub = {},
              std::uint16_t channels = 2, std::uint32_t rate = 48000) {
  MixFormat m;
  m.format_tag = tag;
  m.bits_per_sample = bits;
  m.channels = channels;
  m.sample_rate = rate;
  // Frames carry no padding by default: 2 channels of 24 bits give 6 bytes.
  m.block_align = static_cast<std::uint16_t>(channels * bits / 8);
  m.valid_bits_per_sample = bits;
  m.sub_format = sub;
  return m;
}

template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
  std::vector<std::byte> out(values.size() * sizeof(T));
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

TEST(MeetingLoopback, MixFormatsAreReadOrRefusedByTheirRule) {
  struct Case {
    const char* what;
    MixFormat format;
    const char* result;  // a format name, or the refusal
  };
  // Each starts from a format that would be accepted and has one field changed below, so the
  // refusal can only come from that field.
  MixFormat zero_rate = mix(3, 32), zero_channels = mix(3, 32), zero_align = mix(1, 16),
            short_align = mix(0xFFFE, 32, kSubFormatPcm);
  zero_rate.sample_rate = 0;
  zero_channels.channels = 0;
  zero_align.block_align = 0;
  short_align.block_align = 6;
  const Case cases[] = {
      {"PCM 16", mix(1, 16), "I16"},
      {"PCM 24", mix(1, 24), "unsupported PCM bits: 24"},
      {"float", mix(3, 32), "F32"},
      {"double", mix(3, 64), "F64"},
      {"float of 16 bits", mix(3, 16), "unsupported float bits: 16"},
      {"tag 2", mix(2, 16), "unsupported wave format tag 2"},
      {"extensible float", mix(0xFFFE, 32, kSubFormatIeeeFloat), "F32"},
      {"extensible double", mix(0xFFFE, 64, kSubFormatIeeeFloat), "F64"},
      {"extensible PCM 16", mix(0xFFFE, 16, kSubFormatPcm), "I16"},
      {"extensible PCM 24", mix(0xFFFE, 24, kSubFormatPcm), "I24"},
      {"extensible PCM 32", mix(0xFFFE, 32, kSubFormatPcm), "I32"},
      {"extensible PCM 8", mix(0xFFFE, 8, kSubFormatPcm), "unsupported extensible format bits=8"},
      {"extensible, unknown sub-format", mix(0xFFFE, 32), "unsupported extensible format bits=32"},
      {"rate 0", zero_rate, "invalid mix format"},
      {"no channels", zero_channels, "invalid mix format"},
      {"alignment 0", zero_align, "invalid nBlockAlign"},
      {"alignment short of a frame", short_align, "invalid nBlockAlign"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto format = loopback_sample_format(c.format);
    EXPECT_EQ(format ? std::string(format_name(*format)) : format.error(), c.result);
  }
}

TEST(MeetingLoopback, PacketsBecomeMonoSamples) {
  // The channel means are 0.5 and -0.5. Scaled by 32767 they are 16383.5 and -16383.5, and the
  // expected 16383 and -16383 drop the fraction toward zero.
  const auto f32 = bytes_of(std::vector<float>{0.5f, 0.5f, -0.25f, -0.75f});
  // The first pair adds up to 65534, beyond 16 bits, so the mixer has to sum in a wider type to
  // give 32767. The second averages -32767.5 and is expected as -32767.
  const auto i16 = bytes_of(std::vector<std::int16_t>{32767, 32767, -32768, -32767});
  // Half scale and minus a quarter on both channels, in 24 bits packed and in 32 bits.
  const std::vector<std::uint8_t> i24_raw{0x00, 0x00, 0x40, 0x00, 0x00, 0x40,
                                          0x00, 0x00, 0xE0, 0x00, 0x00, 0xE0};
  std::vector<std::byte> i24(i24_raw.size());
  std::memcpy(i24.data(), i24_raw.data(), i24.size());
  // The same levels as the 24-bit case, shifted up by one byte. Keeping the top 16 bits gives
  // 0x4000, or 16384, and -8192, where the float cases give 16383 for half scale.
  const auto i32 =
      bytes_of(std::vector<std::int32_t>{0x40000000, 0x40000000, -0x20000000, -0x20000000});
  const auto f64 = bytes_of(std::vector<double>{0.5, 0.5, -0.25, -0.75});
  // Non-zero bytes for 480 stereo float frames, so the silent case fails if the flag is ignored
  // and the data is read.
  const std::vector<std::byte> noise(480 * 8, std::byte{0x5A});
  struct Case {
    const char* what;
    CapturePacket packet;
    LoopbackSampleFormat format;
    std::uint16_t align;
    V mono;
  };
  // Packets are listed as data, frames and flags. The null-data case still expects one zero per
  // frame, 3 in all, while no frames gives an empty result.
  const Case cases[] = {
      {"float stereo", {f32.data(), 2, 0}, LoopbackSampleFormat::F32, 8, {16383, -16383}},
      {"i16 stereo", {i16.data(), 2, 0}, LoopbackSampleFormat::I16, 4, {32767, -32767}},
      {"24-bit packed", {i24.data(), 2, 0}, LoopbackSampleFormat::I24, 6, {16384, -8192}},
      {"32-bit integer", {i32.data(), 2, 0}, LoopbackSampleFormat::I32, 8, {16384, -8192}},
      {"double", {f64.data(), 2, 0}, LoopbackSampleFormat::F64, 16, {16383, -16383}},
      {"flagged silent",
       {noise.data(), 480, platform::kBufferSilentFlag},
       LoopbackSampleFormat::F32,
       8,
       V(480, 0)},
      {"no data", {nullptr, 3, 0}, LoopbackSampleFormat::F32, 8, V(3, 0)},
      {"no frames", {noise.data(), 0, 0}, LoopbackSampleFormat::F32, 8, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(packet_to_mono(c.packet, c.format, c.align, 2), c.mono);
  }
}

// The right channel of a real endpoint in each format: a tone at half scale comes out as a tone
// at half scale, whatever the container (never the loud noise of a misread sample).
TEST(MeetingLoopback, EveryAcceptedMixFormatCarriesTheToneAtItsLevel) {
  struct Case {
    const char* what;
    MixFormat format;
  };
  // The width stays 32 while the valid bits drop to 24. loopback_sample_format looks at the width
  // alone, so this reads as I32.
  MixFormat i24_in_32 = mix(0xFFFE, 32, kSubFormatPcm);
  i24_in_32.valid_bits_per_sample = 24;
  const Case cases[] = {
      {"PCM 16", mix(1, 16)},
      {"float", mix(3, 32)},
      {"double", mix(3, 64)},
      {"extensible float, 6 channels", mix(0xFFFE, 32, kSubFormatIeeeFloat, 6)},
      {"extensible PCM 16", mix(0xFFFE, 16, kSubFormatPcm)},
      {"extensible PCM 24 packed", mix(0xFFFE, 24, kSubFormatPcm)},
      {"extensible PCM 24 in 32", i24_in_32},
      {"extensible PCM 32 at 44100", mix(0xFFFE, 32, kSubFormatPcm, 2, 44100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto time = std::make_shared<VirtualTime>();
    SimLoopbackAudio audio(time);
    audio.set_mix_format(c.format);
    audio.set_sound(SimSound::tone(880, 0.5));
    auto capture = open_loopback_capture(&audio);
    ASSERT_TRUE(capture);
    MonoBuffer system;
    for (int pass = 0; pass < 25; ++pass) {  // half a second of 20 ms passes
      time->advance(std::chrono::milliseconds(20));
      ASSERT_TRUE(pump_loopback(*capture, system));
    }
    const V mono = system.take();
    // An exact count, so a lost or repeated packet shows: 24000 samples at 48000 Hz and 22050 at
    // 44100.
    EXPECT_EQ(mono.size(), c.format.sample_rate / 2);
    int peak = 0, crossings = 0;
    for (std::size_t i = 0; i < mono.size(); ++i) {
      peak = std::max(peak, std::abs(static_cast<int>(mono[i])));
      // Counts upward crossings only, one per cycle; the test on i keeps the first sample from
      // looking back before the start.
      if (i && mono[i - 1] < 0 && mono[i] >= 0) ++crossings;
    }
    // The tolerance covers samples that miss the crest. For a sine at 48000 Hz, with about 54.5
    // samples a cycle, the nearest sample is at most about 27 low.
    EXPECT_NEAR(peak, 16383, 40);
    EXPECT_NEAR(crossings, 440, 1);  // 880 Hz for half a second
  }
}

TEST(MeetingLoopback, ThePumpFillsTheRenderStreamWithZerosAndReleasesEveryPacket) {
  auto time = std::make_shared<VirtualTime>();
  SimLoopbackAudio audio(time);
  // A buffer of 4800 frames with 1200 queued, which is why the fill below is expected to be 3600.
  audio.set_render_state(4800, 1200);
  // A packet without frames adds no samples but must still be released, as the release 0 entry
  // checks.
  audio.queue_packet(0, 0, {});
  audio.queue_packet(480, platform::kBufferSilentFlag,
                     std::vector<std::byte>(480 * 8, std::byte{9}));
  audio.queue_packet(1, 0, bytes_of(std::vector<float>{0.5f, 0.5f}));
  auto capture = open_loopback_capture(&audio);
  ASSERT_TRUE(capture);
  MonoBuffer system;
  ASSERT_TRUE(pump_loopback(*capture, system));
  V expected(480, 0);
  expected.push_back(16383);
  EXPECT_EQ(system.take(), expected);
  const auto calls = audio.calls();
  // The sequence is compared whole: both streams are initialised before either starts, capture
  // starts before render, and the zeros are written before the first packet is released.
  const std::vector<std::string> want = {"initialize loopback 0x20000 1000000",
                                         "initialize render 0x0 1000000",
                                         "start capture",
                                         "start render",
                                         "render fill 3600 zero",
                                         "release 0",
                                         "release 480",
                                         "release 1"};
  EXPECT_EQ(calls, want);
  // Runs the destructor, which stops render last and lets go of the clients and their services.
  capture.reset();
  EXPECT_EQ(audio.live_objects(), 0);
  EXPECT_EQ(audio.calls().back(), "stop render");
}

TEST(MeetingLoopback, PumpFailuresNameTheirStepAndKeepWhatWasMoved) {
  auto time = std::make_shared<VirtualTime>();
  SimLoopbackAudio audio(time);
  auto capture = open_loopback_capture(&audio);
  ASSERT_TRUE(capture);
  MonoBuffer system;
  // Listed in the order a pass reaches them. The failures are cleared after each one so that the
  // next pass gets through to its own step.
  const std::pair<const char*, const char*> steps[] = {
      {"padding", "GetCurrentPadding: gone"},     {"buffer size", "GetBufferSize: gone"},
      {"render get", "render GetBuffer: gone"},   {"render release", "render ReleaseBuffer: gone"},
      {"packet size", "GetNextPacketSize: gone"}, {"get", "GetBuffer: gone"},
      {"release", "ReleaseBuffer: gone"},
  };
  for (auto [step, text] : steps) {
    SCOPED_TRACE(step);
    audio.fail_at(step, "gone");
    time->advance(std::chrono::milliseconds(20));
    auto pumped = pump_loopback(*capture, system);
    ASSERT_FALSE(pumped);
    EXPECT_EQ(pumped.error(), text);
    audio.clear_failures();
  }
  // The packet whose release failed was already moved.
  EXPECT_EQ(system.size(), 480u);
}

TEST(MeetingLoopback, AnOpeningThatFailsAtAnyStepWarnsOnceAndLeavesNothingOpen) {
  // Also in the order open takes them. The start render step is the one that fails with capture
  // already running.
  const std::pair<const char*, const char*> steps[] = {
      {"enumerator", "MMDeviceEnumerator: no service"},
      {"activate", "Activate capture IAudioClient: no service"},
      {"mix format", "GetMixFormat: no service"},
      {"initialize loopback", "Initialize(loopback): no service"},
      {"capture client", "GetService(IAudioCaptureClient): no service"},
      {"initialize render", "Initialize(silent render): no service"},
      {"render client", "GetService(IAudioRenderClient): no service"},
      {"start capture", "capture Start: no service"},
      {"start render", "render Start: no service"},
  };
  for (auto [step, text] : steps) {
    SCOPED_TRACE(step);
    auto time = std::make_shared<VirtualTime>();
    SimLoopbackAudio audio(time);
    audio.fail_at(step, "no service");
    framework::LogCapture logs;
    EXPECT_FALSE(open_loopback_capture(&audio));
    EXPECT_EQ(logs.count(framework::LogLevel::Warn,
                         std::string("meeting loopback unavailable (") + text + ") — mic only"),
              1u);
    // With the single warning counted above, this rules out any other line, such as a ready
    // message.
    EXPECT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(audio.live_objects(), 0);
  }
  // No playback device: both roles are asked, and the second answer is the one shown.
  auto time = std::make_shared<VirtualTime>();
  SimLoopbackAudio audio(time);
  audio.fail_at("endpoint multimedia", "none for multimedia");
  audio.fail_at("endpoint console", "none for console");
  framework::LogCapture logs;
  EXPECT_FALSE(open_loopback_capture(&audio));
  EXPECT_TRUE(logs.contains(framework::LogLevel::Warn,
                            "(GetDefaultAudioEndpoint(eRender): none for console) — mic only"));
  // Only the multimedia role missing: the console endpoint serves.
  audio.clear_failures();
  audio.fail_at("endpoint multimedia", "none for multimedia");
  // The returned capture is a temporary, so it is stopped and released at the end of this
  // statement.
  EXPECT_TRUE(open_loopback_capture(&audio));
  EXPECT_TRUE(logs.contains(framework::LogLevel::Info,
                            "meeting loopback ready: 48000 Hz, 2 ch, F32 (+ silent render pump)"));
  framework::LogCapture none;
  EXPECT_FALSE(open_loopback_capture(nullptr));
  // A null device takes the same path as a failed step: no capture and one log line.
  EXPECT_EQ(none.records().size(), 1u);
}

}  // namespace
}  // namespace tarvex::meeting_loopback
