// The real-time microphone test over the audio device library's PortAudio
// backend on a private PulseAudio server: a sine source as the microphone, a
// null sink as the speaker, whose monitor must carry the microphone's tone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "YaloAudioDevice.h"
#include "platform_os/audio_endpoints.h"
#include "yalo_webrtc_audio.h"
#include "ytesting/pulse.h"
#include "ytesting/tone.h"
#include "ytesting/tools.h"

namespace {

using namespace std::chrono_literals;
using namespace yalo_player;

class Events : public IYALODeviceEvent {
public:
    void OnDeviceRecord(int) override { ++records; }
    void OnDeviceRecordFinished(int, int) override {}
    void OnDevicePlay(int) override {}
    void OnDevicePlayFinished(int, int) override {}
    void OnDeviceFinished(int, int code) override { finished = code; }
    void OnDeviceVolumn(int, int) override { ++levels; }
    std::atomic<int> records{0}, levels{0}, finished{1};
};

TEST(RealMicPulse, TheMicrophonesToneReachesTheSpeaker) {
    ytesting::PulseAudioServer pulse;
    pulse.start();
    pulse.loadNullSink("spk");
    pulse.pactl({"load-module", "module-sine-source", "source_name=tonemic", "rate=48000", "frequency=440"});
    pulse.setDefaultSink("spk");
    pulse.setDefaultSource("tonemic");
    pulse.useInThisProcess();
    // The audio device library takes its backend when first used.
    ASSERT_EQ(setenv("YALO_AUDIO_BACKEND", "portaudio", 1), 0);
    ASSERT_STREQ(getYaloAudioDevice()->backendName(), "portaudio");
    // Without endpoints in the catalogue the defaults are PortAudio's, that
    // is the server's default source and sink.
    for (const char16_t* id : {u"synthetic-mic-tone", u"synthetic-mic-file", u"synthetic-speaker"})
        ASSERT_TRUE(platform_os::audio_endpoints::removeEndpoint(id));

    ytesting::TempDir dir("yalo-realmic");
    const std::string monitor = dir.file("monitor.raw");
    ytesting::ChildProcess recorder;
    pulse.startRecording(recorder, "spk.monitor", monitor, 1, 48000);
    std::this_thread::sleep_for(300ms);

    Events ev;
    {
        YALOWebrtcAudio mic;
        ASSERT_EQ(mic.startRealMic(&ev), 0);
        // The speaker's first writes can wait on a busy server for more than a second:
        // the play-out window counted below starts with the first level.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (ev.levels.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        ASSERT_GT(ev.levels.load(), 0) << "nothing played within 5 s";
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(mic.stopRealMic(), 0);
    }
    std::this_thread::sleep_for(300ms);
    recorder.stop();
    getYaloAudioDevice()->release();
    platform_os::audio_endpoints::reset();
    EXPECT_EQ(ev.records.load(), 1);
    EXPECT_EQ(ev.finished.load(), 0);
    EXPECT_GE(ev.levels.load(), 8);

    const std::string raw = ytesting::readFile(monitor);
    ASSERT_GT(raw.size(), 48000u * 2) << "less than a second was played";
    std::vector<int16_t> pcm(raw.size() / 2);
    std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
    // The last second: the tone, well above what is around it.
    const size_t n = 48000;
    const int16_t* tail = pcm.data() + pcm.size() - n - 48000 / 4;
    const double tone = ytesting::tonePower(tail, n, 440);
    const double other = ytesting::tonePower(tail, n, 1234);
    EXPECT_GT(tone, 100 * other) << tone << " vs " << other;
    int peak = 0;
    for (size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(tail[i])));
    EXPECT_GT(peak, 500);  // the sine source plays at about 1/25 of full scale
}

}  // namespace
