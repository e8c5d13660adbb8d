// The microphone and the playback loopback as both back-ends must give them: where the system
// has the device, a stream delivers whole frames of its configuration's format and stops when
// dropped, and the loopback opens, hands out packets and takes render buffers in shared mode;
// where it has none, it says so in the documented form.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>

#include "platform/audio_input.hpp"
#include "platform/conformance/conformance.hpp"
#include "platform/loopback_audio.hpp"

namespace tarvex::platform::conformance {
namespace {

bool library_format(SampleFormat f) {
  return f == SampleFormat::I16 || f == SampleFormat::U16 || f == SampleFormat::F32;
}

TEST(AudioCaptureConformance, TheDefaultMicrophoneDeliversWholeFramesUntilDropped) {
  Backend backend = make_backend();
  auto input = backend.services.audio_input();
  ASSERT_TRUE(input);
  auto device = input->default_input_device();
  // Which road the system took shows in the results (Wine may have no capture device).
  ::testing::Test::RecordProperty("microphone", device ? "present" : "none");
  if (!device) return;  // a system without a microphone: the recorder says so
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  ::testing::Test::RecordProperty("format", std::string(sample_format_name(config->format)));
  ASSERT_GT(config->channels, 0);
  ASSERT_GT(config->sample_rate, 0u);
  if (!library_format(config->format)) return;  // the recorder refuses it by name
  std::mutex mu;
  std::size_t samples = 0, blocks = 0;
  bool whole = true, format_kept = true;
  std::atomic<bool> after_drop{false};
  std::atomic<int> late{0};
  auto stream = device->build_input_stream(
      *config,
      [&](const InputBlock& block) {
        if (after_drop) ++late;
        std::lock_guard lock(mu);
        ++blocks;
        samples += block.samples();
        whole = whole && block.samples() % config->channels == 0;
        format_kept = format_kept && block.format == config->format;
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return samples >= config->sample_rate / 10 * config->channels;  // 100 ms of sound
  }));
  stream->reset();
  after_drop = true;
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(format_kept);
    EXPECT_GT(blocks, 0u);
  }
  // Dropping waited for a running callback: nothing comes after it.
  EXPECT_EQ(late.load(), 0);
}

TEST(AudioCaptureConformance, TheLoopbackOpensInSharedModeOrNamesTheStepThatFailed) {
  Backend backend = make_backend();
  auto audio = backend.services.loopback_audio();
  ASSERT_TRUE(audio);
  auto endpoint = audio->default_render_endpoint(AudioRole::Multimedia);
  ::testing::Test::RecordProperty("loopback", endpoint ? "opened" : endpoint.error());
  if (!endpoint) {
    const std::regex form("(MMDeviceEnumerator|GetDefaultAudioEndpoint\\(eRender\\)): .+");
    EXPECT_TRUE(std::regex_match(endpoint.error(), form)) << endpoint.error();
    return;
  }
  auto capture = (*endpoint)->activate_client();
  ASSERT_TRUE(capture) << capture.error();
  auto mix = (*capture)->mix_format();
  ASSERT_TRUE(mix) << mix.error();
  EXPECT_GT(mix->channels, 0);
  EXPECT_GT(mix->sample_rate, 0u);
  EXPECT_GT(mix->block_align, 0);
  ASSERT_TRUE((*capture)->initialize(kLoopbackStreamFlag, 1'000'000, *mix));
  auto packets = (*capture)->capture_client();
  if (!packets) {
    // A system that cannot capture a render endpoint refuses here (Wine 8 answers
    // AUDCLNT_E_WRONG_ENDPOINT_TYPE); the recorder then records the microphone alone.
    const std::regex form(".+ \\(0x[0-9A-F]{8}\\)|0x[0-9A-F]{8}");
    EXPECT_TRUE(std::regex_match(packets.error(), form)) << packets.error();
    ::testing::Test::RecordProperty("loopback", "capture refused: " + packets.error());
    return;
  }

  auto render = (*endpoint)->activate_client();
  ASSERT_TRUE(render) << render.error();
  ASSERT_TRUE((*render)->initialize(0, 1'000'000, *mix));
  auto writer = (*render)->render_client();
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE((*capture)->start());
  ASSERT_TRUE((*render)->start());

  // A few passes: fill the render stream with zeros, drain the capture stream.
  for (int pass = 0; pass < 10; ++pass) {
    auto padding = (*render)->current_padding();
    auto size = (*render)->buffer_size();
    ASSERT_TRUE(padding && size);
    ASSERT_LE(*padding, *size);
    if (*size > *padding) {
      auto buffer = (*writer)->get_buffer(*size - *padding);
      ASSERT_TRUE(buffer) << buffer.error();
      std::fill_n(*buffer, std::size_t{*size - *padding} * mix->block_align, std::byte{0});
      ASSERT_TRUE((*writer)->release_buffer(*size - *padding, 0));
    }
    auto next = (*packets)->next_packet_size();
    ASSERT_TRUE(next) << next.error();
    while (*next) {
      auto packet = (*packets)->get_buffer();
      ASSERT_TRUE(packet) << packet.error();
      ASSERT_TRUE((*packets)->release_buffer(packet->frames));
      next = (*packets)->next_packet_size();
      ASSERT_TRUE(next) << next.error();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE((*capture)->stop());
  EXPECT_TRUE((*render)->stop());
}

}  // namespace
}  // namespace tarvex::platform::conformance
