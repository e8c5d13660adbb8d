// The meeting microphone: the down-mix of each sample format, the refusals by name, and the
// resampler, exact on the small cases and keeping a tone's pitch through every common rate.
#include "meeting_recorder/microphone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "framework/log.hpp"
#include "platform/sim/sim_audio.hpp"

namespace tarvex::meeting_recorder {
namespace {

using meeting_loopback::MonoBuffer;
using platform::InputBlock;
using platform::SampleFormat;
using platform::sim::SimAudioInput;
using platform::sim::SimSound;
using V = std::vector<std::int16_t>;

// The bytes are a view over the vector's own storage with nothing converted, so T must match the
// format passed, and the vector has to outlive the use of the block. That is why the samples below
// are named vectors.
template <class T>
InputBlock block_of(const std::vector<T>& samples, SampleFormat format) {
  return InputBlock{format, std::as_bytes(std::span(samples))};
}

TEST(MeetingMicrophone, BlocksMixToMonoByFormat) {
  struct Case {
    const char* what;
    InputBlock block;
    std::uint16_t channels;
    V mono;
  };
  // Full scale is 32767 on both sides. The stereo pairs average 0.5 and -0.5, and 0.5 * 32767 =
  // 16383.5 loses its fraction to give 16383. Values beyond 1.0 clamp, the low end to -32767. Of
  // the five samples, two whole frames give 3276 and 6553 and the fifth is dropped.
  const std::vector<float> f_stereo{0.5f, 0.5f, -0.25f, -0.75f}, f_over{1.5f, -1.5f},
      f_five{0.1f, 0.1f, 0.2f, 0.2f, 0.9f}, f_one{0.3f};
  // The first pair sums to 65534, which needs more than 16 bits before it is halved to 32767. The
  // second sums to -65535, and -32767.5 is cut toward zero to -32767.
  const std::vector<std::int16_t> i_stereo{32767, 32767, -32768, -32767}, i_mono{5, -7, 9};
  // Unsigned silence sits at 32768, so subtracting that maps 0, 32768 and 65535 to -32768, 0 and
  // 32767.
  const std::vector<std::uint16_t> u_mono{0, 32768, 65535};
  const Case cases[] = {
      {"float stereo, fractions dropped",
       block_of(f_stereo, SampleFormat::F32),
       2,
       {16383, -16383}},
      {"float beyond full scale", block_of(f_over, SampleFormat::F32), 1, {32767, -32767}},
      {"float, a trailing partial frame", block_of(f_five, SampleFormat::F32), 2, {3276, 6553}},
      {"float, less than a frame", block_of(f_one, SampleFormat::F32), 2, {}},
      {"float, no channel count", block_of(f_one, SampleFormat::F32), 0, {9830}},
      {"i16 stereo, toward zero", block_of(i_stereo, SampleFormat::I16), 2, {32767, -32767}},
      {"i16 mono unchanged", block_of(i_mono, SampleFormat::I16), 1, {5, -7, 9}},
      {"i16 with no channel count", block_of(i_mono, SampleFormat::I16), 0, {5, -7, 9}},
      {"u16 made signed", block_of(u_mono, SampleFormat::U16), 1, {-32768, 0, 32767}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(block_to_mono(c.block, c.channels), c.mono);
  }
}

TEST(MeetingMicrophone, ResamplingFollowsTheLinearRuleExactly) {
  struct Case {
    V input;
    std::uint32_t from, to;
    V output;
  };
  // Output i reads the input at position i * from / to, blends the two neighbours and holds the
  // last sample past the end. For 1 -> 3 the step between samples is -65535, too wide for 16 bits:
  // a third of the way gives 32767 - 21845 = 10922. One sample at 48000 -> 16000 is a third of an
  // output sample, so nothing comes out. Equal rates, or a source rate of zero, return the input
  // unchanged.
  const Case cases[] = {
      {{0, 100}, 1, 2, {0, 50, 100, 100}},
      {{0, 3}, 1, 2, {0, 2, 3, 3}},  // 1.5 goes away from zero
      {{0, -3}, 1, 2, {0, -2, -3, -3}},
      {{10, 20, 30, 40}, 4, 2, {10, 30}},
      {{7}, 16000, 48000, {7, 7, 7}},
      {{7}, 48000, 16000, {}},
      {{}, 1, 2, {}},
      {{1, 2, 3}, 44100, 44100, {1, 2, 3}},
      {{1, 2, 3}, 0, 48000, {1, 2, 3}},
      {{32767, -32768}, 1, 3, {32767, 10922, -10923, -32768, -32768, -32768}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    EXPECT_EQ(resample_linear_i16(c.input, c.from, c.to), c.output);
  }
  // A length worked out from an inexact ratio could come out one short here, so a full second is
  // checked to the sample.
  EXPECT_EQ(resample_linear_i16(V(44100, 1), 44100, 48000).size(), 48000u);
}

V tone(double hz, std::uint32_t rate, double seconds) {
  V out(static_cast<std::size_t>(rate * seconds));
  // Each phase is computed from the index rather than summed up, so rounding does not build up
  // into a pitch error.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(
        std::lround(16000 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
  return out;
}

// The pitch of a steady tone, from its rising zero crossings (interpolated between samples).
double pitch(const V& samples, std::uint32_t rate) {
  // A crossing position is at least 0, so -1 can mark that none was found yet.
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    // Strict on one side only, so a sample of exactly zero counts once and the divisor stays
    // positive. From -100 to 300 the crossing lies 100 / 400 = 0.25 of a sample after the first.
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      const double at = static_cast<double>(i - 1) +
                        static_cast<double>(-samples[i - 1]) / (samples[i] - samples[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  // One crossing spans no period; 0 makes the caller's pitch check fail.
  if (crossings < 2) return 0;
  // N crossings enclose N - 1 periods: two that lie 48 samples apart at 48000 Hz give 1 / 0.001 s
  // = 1000 Hz.
  return (crossings - 1) / ((last - first) / rate);
}

TEST(MeetingMicrophone, AOneKilohertzToneKeepsItsPitchThroughEveryRate) {
  const std::uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000};
  for (std::uint32_t rate : rates) {
    for (auto [from, to] : {std::pair{rate, 48000u}, std::pair{48000u, rate}}) {
      SCOPED_TRACE(::testing::Message() << from << " -> " << to);
      const V out = resample_linear_i16(tone(1000, from, 1.0), from, to);
      EXPECT_EQ(out.size(), to);
      EXPECT_NEAR(pitch(out, to), 1000.0, 0.5);
    }
  }
}

// The simulated microphone delivers its sound in each format the library has; the recorder
// takes three of them and names the others.
TEST(MeetingMicrophone, EverySampleFormatIsMixedOrRefusedByName) {
  // The range ends at F64, so a format placed after it in the enum would go untested.
  for (int f = 0; f <= static_cast<int>(SampleFormat::F64); ++f) {
    const auto format = static_cast<SampleFormat>(f);
    SCOPED_TRACE(std::string(platform::sample_format_name(format)));
    auto time = std::make_shared<VirtualTime>();
    SimAudioInput mic(time);
    mic.set_config({2, 44100, format});
    mic.set_sound(SimSound::tone(1000, 0.5));
    auto buffer = std::make_shared<MonoBuffer>();
    auto stream = build_mic_stream(&mic, buffer);
    // Kept apart from the recorder's own choice of formats, so accepting another one there fails
    // here until this list is changed too.
    const bool taken =
        format == SampleFormat::I16 || format == SampleFormat::U16 || format == SampleFormat::F32;
    if (!taken) {
      ASSERT_FALSE(stream);
      EXPECT_EQ(stream.error(), "unsupported mic sample format: " +
                                    std::string(platform::sample_format_name(format)));
      continue;
    }
    ASSERT_TRUE(stream) << stream.error();
    EXPECT_EQ(stream->sample_rate, 44100u);
    // Sound arrives as virtual time moves, with no real waiting: half a second at 44100 Hz is
    // 22050 mono samples.
    time->advance(std::chrono::milliseconds(500));
    const V mono = buffer->take();
    EXPECT_EQ(mono.size(), 22050u);
    EXPECT_NEAR(pitch(mono, 44100), 1000.0, 0.5);
    int peak = 0;
    for (auto s : mono) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_NEAR(peak, 16383, 20);  // half scale, on both channels alike
    // Another 100 ms would bring about 4410 samples if dropping the stream did not end delivery;
    // take() already emptied the buffer.
    stream->stream.reset();
    time->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(buffer->size(), 0u) << "nothing after the stream is dropped";
  }
}

TEST(MeetingMicrophone, EachOpeningStepNamesItsFailure) {
  auto time = std::make_shared<VirtualTime>();
  auto buffer = std::make_shared<MonoBuffer>();
  // A null input and a device that is not present give the same message.
  EXPECT_EQ(build_mic_stream(nullptr, buffer).error(), "no default input device");
  {
    SimAudioInput mic(time);
    mic.set_present(false);
    EXPECT_EQ(build_mic_stream(&mic, buffer).error(), "no default input device");
  }
  {
    SimAudioInput mic(time);
    mic.fail_at(SimAudioInput::Step::Config, "device gone");
    EXPECT_EQ(build_mic_stream(&mic, buffer).error(), "default input config: device gone");
  }
  // The message carries the format's name, so a build failure is tried for each accepted format.
  for (auto [format, kind] :
       {std::pair{SampleFormat::I16, "i16"}, std::pair{SampleFormat::U16, "u16"},
        std::pair{SampleFormat::F32, "f32"}}) {
    SimAudioInput mic(time);
    mic.set_config({1, 16000, format});
    mic.fail_at(SimAudioInput::Step::Build, "in use");
    EXPECT_EQ(build_mic_stream(&mic, buffer).error(),
              std::string("build ") + kind + " mic stream: in use");
  }
  {
    SimAudioInput mic(time);
    mic.fail_at(SimAudioInput::Step::Play, "denied");
    EXPECT_EQ(build_mic_stream(&mic, buffer).error(), "play mic stream: denied");
  }
}

TEST(MeetingMicrophone, AStreamErrorIsLoggedAndTheBufferStartsEmpty) {
  auto time = std::make_shared<VirtualTime>();
  SimAudioInput mic(time);
  auto buffer = std::make_shared<MonoBuffer>();
  buffer->append(V{1, 2, 3});  // left from an earlier meeting
  framework::LogCapture logs;
  auto stream = build_mic_stream(&mic, buffer);
  ASSERT_TRUE(stream);
  EXPECT_EQ(buffer->size(), 0u);
  // The stream is already open, so this error cannot come back from build_mic_stream and is looked
  // for in the log.
  mic.report_stream_error("device unplugged");
  EXPECT_EQ(logs.count(framework::LogLevel::Error, "meeting mic stream error: device unplugged"),
            1u);
}

}  // namespace
}  // namespace tarvex::meeting_recorder
