// Core audio in shared mode. The microphone's stream runs on a thread of its own that owns its
// audio client, as an audio library's does; the loopback's objects belong to the thread that
// opened them (the meeting's capture thread), which stays in the multithreaded apartment.
#include "platform/win32/win32_audio.hpp"

// The system's headers after the one that defines their base types.
#include "platform/win32/win32_util.hpp"

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/win32_com.hpp"

namespace tarvex::platform::win32 {

namespace {

// REFERENCE_TIME counts units of 100 ns, so 2,000,000 of them make 200 ms. The stream's thread
// polls about every 10 ms, which leaves it some twenty polls of slack before captured sound is
// lost.
constexpr REFERENCE_TIME kMicBuffer = 2'000'000;  // 200 ms

// Copies the GUID as it lies in memory, first three fields in machine byte order. The kSubFormat
// constants it is compared with must use that same layout, and wave_format copies the bytes back
// the same way.
GuidBytes guid_bytes(const GUID& g) {
  GuidBytes out;
  std::memcpy(out.data(), &g, sizeof g);
  return out;
}

MixFormat describe(const WAVEFORMATEX* f) {
  MixFormat m;
  m.format_tag = f->wFormatTag;
  m.channels = f->nChannels;
  m.sample_rate = f->nSamplesPerSec;
  m.block_align = f->nBlockAlign;
  m.bits_per_sample = f->wBitsPerSample;
  // The extension is 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for the
  // sub-format. Only a header that announces them may be read as the larger structure; otherwise
  // the extended fields keep MixFormat's defaults.
  if (f->wFormatTag == WAVE_FORMAT_EXTENSIBLE && f->cbSize >= 22) {
    const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f);
    m.valid_bits_per_sample = x->Samples.wValidBitsPerSample;
    m.channel_mask = x->dwChannelMask;
    m.sub_format = guid_bytes(x->SubFormat);
  }
  return m;
}

// The inverse of describe(). Callers pass the address of the result's Format member, so the whole
// structure must stay alive through Initialize: an extensible format is read past the end of
// Format.
WAVEFORMATEXTENSIBLE wave_format(const MixFormat& m) {
  WAVEFORMATEXTENSIBLE x{};
  x.Format.wFormatTag = m.format_tag;
  x.Format.nChannels = m.channels;
  x.Format.nSamplesPerSec = m.sample_rate;
  x.Format.nBlockAlign = m.block_align;
  // Derived rather than carried in MixFormat: 48000 frames a second at 8 bytes a frame give 384000
  // bytes a second.
  x.Format.nAvgBytesPerSec = m.sample_rate * m.block_align;
  x.Format.wBitsPerSample = m.bits_per_sample;
  if (m.format_tag == WAVE_FORMAT_EXTENSIBLE) {
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = m.valid_bits_per_sample;
    x.dwChannelMask = m.channel_mask;
    std::memcpy(&x.SubFormat, m.sub_format.data(), sizeof x.SubFormat);
  }
  return x;
}

// FAILED looks only at the sign of the code, so S_FALSE and other non-negative codes count as
// success.
Result<> check(HRESULT hr) {
  if (FAILED(hr)) return fail(hresult_text(hr));
  return {};
}

// Needs COM on the calling thread. Two steps can fail with similar texts, so enumerator_failed
// tells the caller which one did: true for creating the enumerator, false for a missing or refused
// endpoint.
Result<ComPtr<IMMDevice>> default_endpoint(EDataFlow flow, ERole role, bool& enumerator_failed) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.put_void());
  enumerator_failed = FAILED(hr);
  if (FAILED(hr)) return fail(hresult_text(hr));
  ComPtr<IMMDevice> device;
  hr = enumerator->GetDefaultAudioEndpoint(flow, role, device.put());
  if (FAILED(hr)) return fail(hresult_text(hr));
  return device;
}

Result<ComPtr<IAudioClient>> activate(IMMDevice* device) {
  ComPtr<IAudioClient> client;
  if (auto ok =
          check(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void()));
      !ok)
    return fail(ok.error());
  return client;
}

// The system allocates the format and the caller must free it with CoTaskMemFree. describe()
// copies every field it needs first, so nothing in the result points into the freed block.
Result<MixFormat> mix_of(IAudioClient* client) {
  WAVEFORMATEX* format = nullptr;
  if (auto ok = check(client->GetMixFormat(&format)); !ok) return fail(ok.error());
  MixFormat m = describe(format);
  CoTaskMemFree(format);
  return m;
}

// The library's sample format for a shared-mode mix format.
Result<SampleFormat> sample_format(const MixFormat& m) {
  // The encoding comes from the plain tag or, for an extensible format, from the sub-format. The
  // container's size then picks the type: 24 valid bits in a 32-bit PCM container give I32, while
  // packed 24-bit samples match nothing and end in the error.
  const bool ext = m.format_tag == WAVE_FORMAT_EXTENSIBLE;
  const bool is_float =
      m.format_tag == WAVE_FORMAT_IEEE_FLOAT || (ext && m.sub_format == kSubFormatIeeeFloat);
  const bool is_pcm = m.format_tag == WAVE_FORMAT_PCM || (ext && m.sub_format == kSubFormatPcm);
  if (is_float && m.bits_per_sample == 32) return SampleFormat::F32;
  if (is_float && m.bits_per_sample == 64) return SampleFormat::F64;
  if (is_pcm && m.bits_per_sample == 8) return SampleFormat::U8;
  if (is_pcm && m.bits_per_sample == 16) return SampleFormat::I16;
  if (is_pcm && m.bits_per_sample == 32) return SampleFormat::I32;
  return fail("unsupported mix format (tag " + std::to_string(m.format_tag) + ", " +
              std::to_string(m.bits_per_sample) + " bits)");
}

// ---- microphone ----

// Opens the default capture endpoint afresh, in the caller's apartment.
Result<std::pair<ComPtr<IAudioClient>, MixFormat>> open_capture_client() {
  // Each call looks up the current default device, so two calls may reach different ones. The
  // device pointer is released on return; the activated client lives on without it.
  bool enumerator_failed = false;
  auto device = default_endpoint(eCapture, eConsole, enumerator_failed);
  if (!device) return fail(device.error());
  auto client = activate(device->get());
  if (!client) return fail(client.error());
  auto mix = mix_of(client->get());
  if (!mix) return fail(mix.error());
  return std::pair{std::move(*client), *mix};
}

// One worker thread owns the audio client from opening to release, and other threads talk to it
// only through the flags under mu_. The order is open(), then play(), then destruction; both
// callbacks run on the worker.
class Win32InputStream final : public InputStream {
 public:
  Win32InputStream(InputConfig config, InputDataCallback on_data, InputErrorCallback on_error)
      : config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  // Starts the thread and waits until it has initialised its client.
  Result<> open() {
    // The wait tests opened_ first, so an answer given before this thread starts waiting is not
    // lost.
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return opened_; });
    return open_result_;
  }

  // The flag is set under the lock so the worker cannot miss it between testing and sleeping. The
  // join must finish before the members go, because the worker uses them; hence the stream has to
  // be destroyed from a thread other than its own.
  ~Win32InputStream() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Blocks until the worker has called Start. It needs a stream whose open() succeeded, since a
  // worker that ended early never answers; build_input_stream hands out no other. A second call
  // returns the first call's stored result without starting again.
  Result<> play() override {
    std::unique_lock lock(mu_);
    play_requested_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return play_answered_; });
    return play_result_;
  }

 private:
  // Each way out of the opening phase in run_stream passes through here once; an exit without it
  // would leave open() waiting forever.
  void answer_open(Result<> result) {
    std::lock_guard lock(mu_);
    open_result_ = std::move(result);
    opened_ = true;
    cv_.notify_all();
  }

  void run() {
    // COM surrounds run_stream as a separate call so that its local interface pointers are
    // released before CoUninitialize. Only a successful initialisation is balanced.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    run_stream();
    if (SUCCEEDED(com)) CoUninitialize();
  }

  void run_stream() {
    auto opened = open_capture_client();
    if (!opened) return answer_open(fail(opened.error()));
    auto& [client, mix] = *opened;
    // The configuration comes from an earlier opening, and the default device may have changed
    // since. A stream built for 44100 Hz is refused on a device now mixing at 48000 Hz, rather
    // than delivering sound at the wrong speed.
    if (mix.channels != config_.channels || mix.sample_rate != config_.sample_rate)
      return answer_open(fail("the device's format changed"));
    auto format = wave_format(mix);
    if (auto ok = check(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kMicBuffer, 0,
                                           &format.Format, nullptr));
        !ok)
      return answer_open(ok);
    ComPtr<IAudioCaptureClient> capture;
    if (auto ok = check(client->GetService(__uuidof(IAudioCaptureClient), capture.put_void())); !ok)
      return answer_open(ok);
    answer_open({});
    {
      std::unique_lock lock(mu_);
      // Stopping also ends this wait, so a stream that was never played can be destroyed.
      cv_.wait(lock, [this] { return play_requested_ || stop_; });
      if (stop_) return;
      play_result_ = check(client->Start());
      play_answered_ = true;
      cv_.notify_all();
      if (!play_result_) return;
    }
    const std::size_t frame_bytes = mix.block_align;
    std::vector<std::byte> silence;
    while (true) {
      {
        std::unique_lock lock(mu_);
        // Serves as a sleep that a stop request cuts short. At 48 kHz, 10 ms is about 480 new
        // frames.
        if (cv_.wait_for(lock, std::chrono::milliseconds(10), [this] { return stop_; })) break;
      }
      // A failed drain is reported once and ends the capture; the thread then stays joinable for
      // the destructor.
      if (auto ok = drain(capture.get(), frame_bytes, silence); !ok) {
        on_error_(ok.error());
        break;
      }
    }
    client->Stop();
  }

  // Empties the device's queue packet by packet until the next size is zero. Each GetBuffer is
  // matched by a ReleaseBuffer before the next one, as the interface demands, and silence is kept
  // by the caller so its storage is reused.
  Result<> drain(IAudioCaptureClient* capture, std::size_t frame_bytes,
                 std::vector<std::byte>& silence) {
    UINT32 next = 0;
    if (auto ok = check(capture->GetNextPacketSize(&next)); !ok) return ok;
    while (next) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      if (auto ok = check(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr)); !ok)
        return ok;
      // Points straight into the system's buffer: 480 frames of 8 bytes are 3840 bytes. The view
      // ends with ReleaseBuffer below, so on_data_ must copy whatever it wants to keep.
      std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data),
                                       frames * frame_bytes);
      // With the silent flag the buffer's content means nothing and must not be read. Zero bytes
      // are silence for signed and float samples, but unsigned 8-bit samples rest at their
      // midpoint, 0x80.
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) || !data) {
        silence.assign(frames * frame_bytes, std::byte{0});
        if (config_.format == SampleFormat::U8) silence.assign(silence.size(), std::byte{0x80});
        bytes = silence;
      }
      if (frames) on_data_(InputBlock{config_.format, bytes});
      if (auto ok = check(capture->ReleaseBuffer(frames)); !ok) return ok;
      if (auto ok = check(capture->GetNextPacketSize(&next)); !ok) return ok;
    }
    return {};
  }

  InputConfig config_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_. Each flag goes from false to true once and is never cleared.
  bool opened_ = false, stop_ = false, play_requested_ = false, play_answered_ = false;
  Result<> open_result_, play_result_;
};

class Win32InputDevice final : public InputDevice {
 public:
  // The scope is declared first so that it is destroyed last, after the client opened for this
  // query. That client is thrown away: a stream opens its own on its own thread.
  Result<InputConfig> default_input_config() override {
    ComScope com;
    auto opened = open_capture_client();
    if (!opened) return fail(opened.error());
    const MixFormat& mix = opened->second;
    auto format = sample_format(mix);
    if (!format) return fail(format.error());
    return InputConfig{mix.channels, mix.sample_rate, *format};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          InputDataCallback on_data,
                                                          InputErrorCallback on_error) override {
    auto stream =
        std::make_unique<Win32InputStream>(config, std::move(on_data), std::move(on_error));
    // On failure the stream is destroyed here, which joins its already finishing thread.
    if (auto ok = stream->open(); !ok) return fail(ok.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }
};

class Win32AudioInput final : public AudioInput {
 public:
  std::shared_ptr<InputDevice> default_input_device() override {
    // Only asks whether an endpoint can be found; any failure gives null. The device returned
    // holds no COM object and looks the endpoint up again when used.
    ComScope com;
    bool enumerator_failed = false;
    if (!default_endpoint(eCapture, eConsole, enumerator_failed)) return nullptr;
    return std::make_shared<Win32InputDevice>();
  }
};

// ---- loopback ----

class Win32CaptureClient final : public AudioCaptureClient {
 public:
  explicit Win32CaptureClient(ComPtr<IAudioCaptureClient> c) : c_(std::move(c)) {}
  Result<std::uint32_t> next_packet_size() override {
    UINT32 n = 0;
    if (auto ok = check(c_->GetNextPacketSize(&n)); !ok) return fail(ok.error());
    return n;
  }
  // The packet points into the system's buffer and is valid until release_buffer. A silent packet
  // is passed on as its flag, so the reader must check the flags before the data.
  Result<CapturePacket> get_buffer() override {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    if (auto ok = check(c_->GetBuffer(&data, &frames, &flags, nullptr, nullptr)); !ok)
      return fail(ok.error());
    return CapturePacket{reinterpret_cast<const std::byte*>(data), frames,
                         static_cast<std::uint32_t>(flags)};
  }
  // Takes the packet's full frame count, or zero to leave the packet to be read again; WASAPI
  // accepts nothing between.
  Result<> release_buffer(std::uint32_t frames) override {
    return check(c_->ReleaseBuffer(frames));
  }

 private:
  ComPtr<IAudioCaptureClient> c_;
};

class Win32RenderClient final : public AudioRenderClient {
 public:
  explicit Win32RenderClient(ComPtr<IAudioRenderClient> c) : c_(std::move(c)) {}
  // The frames asked for must fit the free space, buffer_size() less current_padding(): with 4800
  // and 1200, at most 3600. The memory is to be filled before release_buffer hands it to the
  // system.
  Result<std::byte*> get_buffer(std::uint32_t frames) override {
    BYTE* data = nullptr;
    if (auto ok = check(c_->GetBuffer(frames, &data)); !ok) return fail(ok.error());
    return reinterpret_cast<std::byte*>(data);
  }
  Result<> release_buffer(std::uint32_t frames, std::uint32_t flags) override {
    return check(c_->ReleaseBuffer(frames, flags));
  }

 private:
  ComPtr<IAudioRenderClient> c_;
};

class Win32AudioClient final : public AudioClient {
 public:
  explicit Win32AudioClient(ComPtr<IAudioClient> c) : c_(std::move(c)) {}
  Result<MixFormat> mix_format() override { return mix_of(c_.get()); }
  // Must succeed before the capture or render client, the sizes or start() can be used. The
  // duration is in units of 100 ns.
  Result<> initialize(std::uint32_t stream_flags, std::int64_t buffer_duration,
                      const MixFormat& format) override {
    auto wave = wave_format(format);
    return check(c_->Initialize(AUDCLNT_SHAREMODE_SHARED, stream_flags, buffer_duration, 0,
                                &wave.Format, nullptr));
  }
  Result<std::unique_ptr<AudioCaptureClient>> capture_client() override {
    ComPtr<IAudioCaptureClient> c;
    if (auto ok = check(c_->GetService(__uuidof(IAudioCaptureClient), c.put_void())); !ok)
      return fail(ok.error());
    return std::make_unique<Win32CaptureClient>(std::move(c));
  }
  Result<std::unique_ptr<AudioRenderClient>> render_client() override {
    ComPtr<IAudioRenderClient> c;
    if (auto ok = check(c_->GetService(__uuidof(IAudioRenderClient), c.put_void())); !ok)
      return fail(ok.error());
    return std::make_unique<Win32RenderClient>(std::move(c));
  }
  Result<> start() override { return check(c_->Start()); }
  Result<> stop() override { return check(c_->Stop()); }
  Result<std::uint32_t> current_padding() override {
    UINT32 n = 0;
    if (auto ok = check(c_->GetCurrentPadding(&n)); !ok) return fail(ok.error());
    return n;
  }
  Result<std::uint32_t> buffer_size() override {
    UINT32 n = 0;
    if (auto ok = check(c_->GetBufferSize(&n)); !ok) return fail(ok.error());
    return n;
  }

 private:
  ComPtr<IAudioClient> c_;
};

class Win32Endpoint final : public AudioEndpoint {
 public:
  explicit Win32Endpoint(ComPtr<IMMDevice> d) : d_(std::move(d)) {}
  // Each call activates a new client, which matters because a client can be initialised only once.
  Result<std::unique_ptr<AudioClient>> activate_client() override {
    auto client = activate(d_.get());
    if (!client) return fail(client.error());
    return std::make_unique<Win32AudioClient>(std::move(*client));
  }

 private:
  ComPtr<IMMDevice> d_;
};

class Win32LoopbackAudio final : public LoopbackAudio {
 public:
  Result<std::unique_ptr<AudioEndpoint>> default_render_endpoint(AudioRole role) override {
    // The calling thread keeps the apartment for the objects it is about to own.
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool enumerator_failed = false;
    // The cast relies on AudioRole having the same numeric values as ERole.
    auto device = default_endpoint(eRender, static_cast<ERole>(role), enumerator_failed);
    if (!device)
      return fail(
          (enumerator_failed ? "MMDeviceEnumerator: " : "GetDefaultAudioEndpoint(eRender): ") +
          device.error());
    return std::make_unique<Win32Endpoint>(std::move(*device));
  }
};

}  // namespace

std::shared_ptr<AudioInput> make_audio_input() {
  return std::make_shared<Win32AudioInput>();
}

std::shared_ptr<LoopbackAudio> make_loopback_audio() {
  return std::make_shared<Win32LoopbackAudio>();
}

}  // namespace tarvex::platform::win32
