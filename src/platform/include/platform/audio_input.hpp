// The default audio input device as an audio-device library gives it: a default configuration
// (channels, rate, sample format) and an input stream that hands blocks of interleaved samples to
// a callback on the library's own thread until it is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarvex::platform {

// The library's sample formats; each block of a stream holds samples of the stream's format, in
// the machine's byte order.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view sample_format_name(SampleFormat format);
std::size_t sample_format_bytes(SampleFormat format);

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
};

// One block of interleaved samples of the stream's format; valid only during the callback.
struct InputBlock {
  SampleFormat format;
  std::span<const std::byte> bytes;
  std::size_t samples() const { return bytes.size() / sample_format_bytes(format); }
  template <class T>
  std::span<const T> as() const {
    return {reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T)};
  }
};

using InputDataCallback = std::function<void(const InputBlock&)>;
using InputErrorCallback = std::function<void(const std::string&)>;

// Delivers nothing until `play`; dropping it stops the capture and waits for a running callback.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Result<> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<InputConfig> default_input_config() = 0;
  // Errors are the library's or system's text; the caller names the step.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                  InputDataCallback on_data,
                                                                  InputErrorCallback on_error) = 0;
};

// Any thread. The device is looked up afresh at each call, as the user may switch it.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // Null when the system has no default input device.
  virtual std::shared_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace tarvex::platform
