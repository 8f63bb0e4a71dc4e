// The PulseAudio backend of the endpoint catalogue against a private server
// started here, checked with pactl.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform_os/audio_endpoints.h"
#include "platform_os/codepage.h"
#include "platform_os/core_audio.h"
#include "ytesting/pulse.h"

namespace ae = platform_os::audio_endpoints;

namespace {

class Client final : public IMMNotificationClient {
public:
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        return note("state " + text(id) + " " + std::to_string(state));
    }
    HRESULT OnDeviceAdded(LPCWSTR id) override { return note("added " + text(id)); }
    HRESULT OnDeviceRemoved(LPCWSTR id) override { return note("removed " + text(id)); }
    HRESULT OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
    bool waitFor(const std::string& line) {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard<std::mutex> l(mu);
                for (const auto& s : lines)
                    if (s == line) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    static std::string text(LPCWSTR id) {
        std::string out;
        platform_os::utf16ToUtf8(id ? id : u"", out);
        return out;
    }
    HRESULT note(const std::string& line) {
        std::lock_guard<std::mutex> l(mu);
        lines.push_back(line);
        return S_OK;
    }
    std::mutex mu;
    std::vector<std::string> lines;
};

template <class Check>
bool eventually(Check check) {
    for (int i = 0; i < 500; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(PulseEndpoints, ServerDevicesVolumesAndEvents) {
    ytesting::PulseAudioServer server;
    server.start();
    server.pactl({"load-module", "module-null-sink", "sink_name=yalo_spk",
                  "sink_properties=device.description=Yalo_Speaker"});
    server.pactl({"load-module", "module-null-source", "source_name=yalo_mic",
                  "description=Yalo_Microphone"});
    server.setDefaultSource("yalo_mic");

    // The setting chooses the backend when the catalogue is first used (this
    // is the program's first use), and PULSE_SERVER names the server.
    server.useInThisProcess();
    ASSERT_EQ(setenv("YALO_AUDIO_ENDPOINTS", "pulseaudio", 1), 0);
    ASSERT_EQ(ae::backend(), ae::Backend::kPulseAudio);
    unsetenv("YALO_AUDIO_ENDPOINTS");
    ae::Endpoint e;
    ASSERT_TRUE(ae::find(u"pulse:sink:yalo_spk", &e));
    EXPECT_EQ(e.name, u"Yalo_Speaker");
    EXPECT_EQ(e.flow, ae::Flow::kRender);
    EXPECT_EQ(e.state, 1u);
    ASSERT_TRUE(ae::find(u"pulse:source:yalo_mic", &e));
    EXPECT_EQ(e.name, u"Yalo_Microphone");
    EXPECT_EQ(e.flow, ae::Flow::kCapture);
    for (const auto& c : ae::list(ae::Flow::kCapture, DEVICE_STATEMASK_ALL))
        EXPECT_EQ(c.id.find(u".monitor"), std::u16string::npos) << "monitors are not microphones";
    EXPECT_FALSE(ae::addEndpoint(e)) << "the server's catalogue is not scripted";
    ASSERT_TRUE(ae::defaultEndpoint(ae::Flow::kCapture, 0, &e));
    EXPECT_EQ(e.id, u"pulse:source:yalo_mic");

    // Volume and mute through the surface are the server's.
    IMMDeviceEnumerator* en = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               reinterpret_cast<void**>(&en)),
              S_OK);
    IMMDevice* sink = nullptr;
    IMMDevice* source = nullptr;
    IAudioEndpointVolume* sinkVolume = nullptr;
    IAudioEndpointVolume* sourceVolume = nullptr;
    ASSERT_EQ(en->GetDevice(u"pulse:sink:yalo_spk", &sink), S_OK);
    ASSERT_EQ(en->GetDevice(u"pulse:source:yalo_mic", &source), S_OK);
    ASSERT_EQ(sink->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&sinkVolume)),
              S_OK);
    ASSERT_EQ(source->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr,
                               reinterpret_cast<void**>(&sourceVolume)),
              S_OK);
    EXPECT_EQ(sinkVolume->SetMasterVolumeLevelScalar(0.5f, nullptr), S_OK);
    EXPECT_EQ(sourceVolume->SetMute(1, nullptr), S_OK);
    EXPECT_NE(server.pactl({"get-sink-volume", "yalo_spk"}).find("50%"), std::string::npos);
    EXPECT_NE(server.pactl({"get-source-mute", "yalo_mic"}).find("Mute: yes"), std::string::npos);
    // A change made on the server reaches the catalogue.
    server.pactl({"set-source-volume", "yalo_mic", "30%"});
    EXPECT_TRUE(eventually([&] {
        float v = 0;
        return sourceVolume->GetMasterVolumeLevelScalar(&v) == S_OK && v > 0.29f && v < 0.31f;
    }));
    sinkVolume->Release();
    sourceVolume->Release();
    sink->Release();
    source->Release();

    // Sinks loaded and unloaded on the server arrive as notifications.
    Client client;
    ASSERT_EQ(en->RegisterEndpointNotificationCallback(&client), S_OK);
    const int module = server.loadNullSink("yalo_late");
    EXPECT_TRUE(client.waitFor("added pulse:sink:yalo_late"));
    EXPECT_TRUE(client.waitFor("state pulse:sink:yalo_late 1"));
    server.pactl({"unload-module", std::to_string(module)});
    EXPECT_TRUE(client.waitFor("removed pulse:sink:yalo_late"));
    EXPECT_FALSE(ae::find(u"pulse:sink:yalo_late", nullptr));
    ASSERT_EQ(en->UnregisterEndpointNotificationCallback(&client), S_OK);
    en->Release();

    ASSERT_TRUE(ae::useBackend(ae::Backend::kSynthetic));
    EXPECT_TRUE(ae::find(u"synthetic-mic-tone", nullptr));
    ae::flush();
}

TEST(PulseEndpoints, NoServerKeepsTheSyntheticCatalogue) {
    EXPECT_FALSE(ae::useBackend(ae::Backend::kPulseAudio, "unix:/nonexistent/yalo-pulse-socket"));
    EXPECT_EQ(ae::backend(), ae::Backend::kSynthetic);
    EXPECT_TRUE(ae::find(u"synthetic-speaker", nullptr));
}

}  // namespace
