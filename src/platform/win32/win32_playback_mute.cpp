// The default playback endpoints' mute through Windows' core audio: each call finds the role's
// default render endpoint afresh, as the user may have switched devices since the last one.
#include "platform/win32/win32_playback_mute.hpp"

// The system's headers after the one that defines their base types.
#include "platform/win32/win32_util.hpp"

#include <endpointvolume.h>
#include <mmdeviceapi.h>

namespace tarvex::platform::win32 {

namespace {

// One reference to a COM object, released when it goes.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_) p_->Release();
  }
  T* operator->() const { return p_; }
  T** out() { return &p_; }
  void** out_void() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// COM on the calling thread for one call. A thread already in a single-threaded apartment keeps
// it, and COM is usable there all the same.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  HRESULT failure() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE ? S_OK : hr_; }

 private:
  HRESULT hr_;
};

std::string role_text(AudioRole role) {
  return "ERole(" + std::to_string(static_cast<int>(role)) + ")";
}

// Runs `use` on the role's default render endpoint's volume; the COM objects are released before
// COM is left.
template <typename Use>
auto with_endpoint_volume(AudioRole role, Use use) -> decltype(use(nullptr)) {
  ComScope com;
  if (HRESULT hr = com.failure(); FAILED(hr))
    return fail("MMDeviceEnumerator: " + hresult_text(hr));
  ComRef<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.out_void());
  if (FAILED(hr)) return fail("MMDeviceEnumerator: " + hresult_text(hr));
  ComRef<IMMDevice> device;
  hr = enumerator->GetDefaultAudioEndpoint(eRender, static_cast<ERole>(role), device.out());
  if (FAILED(hr))
    return fail("GetDefaultAudioEndpoint(" + role_text(role) + "): " + hresult_text(hr));
  ComRef<IAudioEndpointVolume> volume;
  hr = device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, volume.out_void());
  if (FAILED(hr)) return fail("Activate IAudioEndpointVolume: " + hresult_text(hr));
  return use(volume.operator->());
}

class Win32PlaybackMute final : public PlaybackMute {
 public:
  Result<bool> get_mute(AudioRole role) override {
    return with_endpoint_volume(role, [](IAudioEndpointVolume* volume) -> Result<bool> {
      BOOL muted = FALSE;
      if (HRESULT hr = volume->GetMute(&muted); FAILED(hr))
        return fail("GetMute: " + hresult_text(hr));
      return muted != FALSE;
    });
  }

  Result<> set_mute(AudioRole role, bool muted) override {
    return with_endpoint_volume(role, [&](IAudioEndpointVolume* volume) -> Result<> {
      if (HRESULT hr = volume->SetMute(muted ? TRUE : FALSE, nullptr); FAILED(hr))
        return fail("SetMute(" + role_text(role) + "): " + hresult_text(hr));
      return {};
    });
  }
};

}  // namespace

std::shared_ptr<PlaybackMute> make_playback_mute() {
  return std::make_shared<Win32PlaybackMute>();
}

}  // namespace tarvex::platform::win32
