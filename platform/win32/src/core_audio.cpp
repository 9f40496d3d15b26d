// COM objects of the Core Audio endpoints, on the sound model.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sound_internal.h"
#include "win32/audio_model.h"
#include "win32/core_audio.h"

bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

const CLSID CLSID_MMDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
const IID IID_IMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
const IID IID_IAudioEndpointVolume = {0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};

namespace {

std::atomic<int> liveObjects{0};

// Reference counting shared by the three classes.
template <class Interface>
class ComObject : public Interface {
 public:
  ComObject(const IID& iid) : iid(iid) { ++liveObjects; }
  HRESULT QueryInterface(REFIID asked, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (asked != iid && asked != IID_IUnknown) return E_NOINTERFACE;
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override {
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~ComObject() override { --liveObjects; }

 private:
  const IID& iid;
  std::atomic<ULONG> references{1};
};

// An endpoint of the model, by flow and index; it no longer exists once the
// model has been replaced.
struct EndpointRef {
  bool capture;
  int index;
  unsigned generation;

  win32::sound::Endpoint* find(win32::sound::detail::ModelAccess& access) const {
    if (access.generation() != generation) return nullptr;
    auto& list = capture ? access.system().captureEndpoints : access.system().renderEndpoints;
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return &list[index];
  }
};

class EndpointVolume : public ComObject<IAudioEndpointVolume> {
 public:
  explicit EndpointVolume(EndpointRef endpoint) : ComObject(IID_IAudioEndpointVolume), endpoint(endpoint) {}
  HRESULT GetMasterVolumeLevelScalar(float* level) override {
    if (level == nullptr) return E_POINTER;
    win32::sound::detail::ModelAccess access;
    const win32::sound::Endpoint* e = endpoint.find(access);
    if (e == nullptr) return AUDCLNT_E_DEVICE_INVALIDATED;
    *level = e->volume;
    return S_OK;
  }
  HRESULT SetMasterVolumeLevelScalar(float level, LPCGUID) override {
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    win32::sound::detail::ModelAccess access;
    win32::sound::Endpoint* e = endpoint.find(access);
    if (e == nullptr) return AUDCLNT_E_DEVICE_INVALIDATED;
    e->volume = level;
    return S_OK;
  }

 private:
  EndpointRef endpoint;
};

class Device : public ComObject<IMMDevice> {
 public:
  explicit Device(EndpointRef endpoint) : ComObject(IID_IMMDevice), endpoint(endpoint) {}
  HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IAudioEndpointVolume) return E_NOINTERFACE;
    win32::sound::detail::ModelAccess access;
    const win32::sound::Endpoint* e = endpoint.find(access);
    if (e == nullptr) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (e->failActivate) return E_FAIL;
    *object = static_cast<IAudioEndpointVolume*>(new EndpointVolume(endpoint));
    return S_OK;
  }
  HRESULT GetId(LPWSTR* id) override {
    if (id == nullptr) return E_POINTER;
    win32::sound::detail::ModelAccess access;
    const win32::sound::Endpoint* e = endpoint.find(access);
    if (e == nullptr) return AUDCLNT_E_DEVICE_INVALIDATED;
    const size_t bytes = (e->id.size() + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*id, e->id.c_str(), bytes);
    return S_OK;
  }

 private:
  EndpointRef endpoint;
};

class DeviceEnumerator : public ComObject<IMMDeviceEnumerator> {
 public:
  DeviceEnumerator() : ComObject(IID_IMMDeviceEnumerator) {}
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, IMMDevice** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (flow != eRender && flow != eCapture) return E_INVALIDARG;
    win32::sound::detail::ModelAccess access;
    const win32::sound::SoundSystem& s = access.system();
    const bool capture = flow == eCapture;
    const int index = capture ? s.defaultCapture : s.defaultRender;
    const size_t count = capture ? s.captureEndpoints.size() : s.renderEndpoints.size();
    if (index < 0 || static_cast<size_t>(index) >= count) return E_NOTFOUND;
    *device = new Device(EndpointRef{capture, index, access.generation()});
    return S_OK;
  }
  HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
    if (id == nullptr || device == nullptr) return E_POINTER;
    *device = nullptr;
    win32::sound::detail::ModelAccess access;
    const win32::sound::SoundSystem& s = access.system();
    const std::wstring wanted(id);
    for (int capture = 1; capture >= 0; --capture) {
      const auto& list = capture ? s.captureEndpoints : s.renderEndpoints;
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i].id == wanted) {
          *device = new Device(EndpointRef{capture == 1, static_cast<int>(i), access.generation()});
          return S_OK;
        }
    }
    return E_NOTFOUND;
  }
};

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD, REFIID iid, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_MMDeviceEnumerator) return REGDB_E_CLASSNOTREG;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (iid != IID_IMMDeviceEnumerator && iid != IID_IUnknown) return E_NOINTERFACE;
  {
    win32::sound::detail::ModelAccess access;
    if (access.system().failCreateEnumerator) return CO_E_NOTINITIALIZED;
  }
  *object = static_cast<IMMDeviceEnumerator*>(new DeviceEnumerator());
  return S_OK;
}

LPVOID CoTaskMemAlloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }
void CoTaskMemFree(LPVOID block) { std::free(block); }

namespace win32 {
namespace sound {
int liveComObjects() { return liveObjects.load(); }
}  // namespace sound
}  // namespace win32
