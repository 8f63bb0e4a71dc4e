// The system audio devices on a private PulseAudio server (two null sinks, a
// null source): lists and defaults as pactl shows them, the master volume, and
// the watch that puts the library's own stream back to full volume, unmuted.
#include <gtest/gtest.h>

#include <portaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform_os/audio_endpoints.h"
#include "yalo_audio_device.h"
#include "ytesting/pulse.h"

namespace {

using namespace std::chrono_literals;
using namespace yalo_player;
namespace ae = platform_os::audio_endpoints;

// Drives a YALOAudioDeviceCore against a server that the test starts, and compares its answers
// with the text pactl prints for the same server. The helpers turn that text into names, a short
// state string or a stream index, and the polling helper covers changes that reach the core or the
// server a little later. The test is one chain: the backend is chosen before the core is made, the
// volume checks rely on spk_b having become the default, and the stream checks need the core alive
// until it is reset on purpose.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(20ms);
    }
    // One more look after the deadline, so a condition that came true during the last 20 ms sleep
    // still counts.
    return check();
}

// Names in `pactl list short sinks|sources` order, without monitors.
std::vector<std::string> shortList(ytesting::PulseAudioServer& pulse, const std::string& what) {
    std::istringstream in(pulse.pactl({"list", "short", what}));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        // Each null sink also brings a source named after it, such as spk_a.monitor. Counting
        // those would give more sources than the one microphone expected below.
        if (!name.empty() && name.find(".monitor") == std::string::npos) names.push_back(name);
    }
    return names;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The volume percentages and mute of this process's sink inputs.
std::string ownStreamState(ytesting::PulseAudioServer& pulse) {
    // Cuts the listing into one block per stream and keeps those carrying this process's id. One
    // untouched stream gives "Mute: no|100%;" and two give that text twice, so comparing the whole
    // string also checks the number of streams.
    const std::string all = pulse.pactl({"list", "sink-inputs"});
    const std::string pid = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    std::string out;
    size_t at = 0;
    while ((at = all.find("Sink Input #", at)) != std::string::npos) {
        const size_t next = all.find("Sink Input #", at + 1);
        const std::string block = all.substr(at, next == std::string::npos ? std::string::npos : next - at);
        // Moved on before the skip below, so foreign streams are passed too. After the last block
        // this is npos, and a search from npos finds nothing, which ends the loop.
        at = next;
        if (block.find(pid) == std::string::npos) continue;
        const size_t mute = block.find("Mute: ");
        const size_t volume = block.find("Volume: ");
        out += block.substr(mute, block.find('\n', mute) - mute) + "|";
        // The first percent sign after "Volume: " belongs to the first channel. Going back to the
        // space before it cuts out just the number: from "32768 /  50% /" comes "50%".
        const size_t pct = block.find('%', volume);
        const size_t start = block.rfind(' ', pct);
        out += block.substr(start + 1, pct - start) + ";";
    }
    return out;
}

int ownStreamIndex(ytesting::PulseAudioServer& pulse) {
    const std::string all = pulse.pactl({"list", "sink-inputs"});
    const std::string pid = "application.process.id = \"" + std::to_string(getpid()) + "\"";
    const size_t p = all.find(pid);
    if (p == std::string::npos) return -1;
    // The process id stands inside the stream's block, so the header is the nearest one before it.
    // The 12 added below is the length of "Sink Input #", and atoi stops at the end of the digits.
    const size_t head = all.rfind("Sink Input #", p);
    return std::atoi(all.c_str() + head + 12);
}

int silence(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
            void*) {
    // Four bytes a frame: two channels of 16-bit samples, as the stream is opened below. 480
    // frames clear 1920 bytes; another format or channel count needs another factor.
    std::memset(out, 0, frames * 4);
    return paContinue;
}

TEST(SystemDevicesPulse, ListsDefaultsVolumeAndTheSessionWatch) {
    ytesting::PulseAudioServer pulse;
    pulse.start();
    pulse.pactl({"load-module", "module-null-sink", "sink_name=spk_a", "sink_properties=device.description=Speaker_A"});
    pulse.pactl({"load-module", "module-null-sink", "sink_name=spk_b", "sink_properties=device.description=Speaker_B"});
    pulse.pactl({"load-module", "module-null-source", "source_name=mic_a", "description=Microphone_A"});
    pulse.setDefaultSink("spk_a");
    pulse.setDefaultSource("mic_a");
    pulse.useInThisProcess();
    ASSERT_TRUE(ae::useBackend(ae::Backend::kPulseAudio, pulse.serverAddress()));

    auto core = std::make_unique<YALOAudioDeviceCore>();
    char name[256];
    // The same index is accepted below once getMicCount has run, so a count has to come before the
    // info calls.
    EXPECT_EQ(core->getMicInfo(0, name), kSysBadIndex) << "before any count";

    const std::vector<std::string> sinks = shortList(pulse, "sinks");
    const std::vector<std::string> sources = shortList(pulse, "sources");
    ASSERT_EQ(core->getSpeakerCount(), static_cast<int>(sinks.size()));
    ASSERT_EQ(core->getMicCount(), static_cast<int>(sources.size())) << pulse.pactl({"list", "short", "sources"});
    // Sets, because only the names matter here and not the order in which the server lists them.
    std::set<std::string> speakerNames, micNames;
    for (int i = 0; i < static_cast<int>(sinks.size()); ++i) {
        ASSERT_EQ(core->getSpeakerInfo(i, name), 0);
        speakerNames.insert(name);
    }
    for (int i = 0; i < static_cast<int>(sources.size()); ++i) {
        ASSERT_EQ(core->getMicInfo(i, name), 0);
        micNames.insert(name);
    }
    // The devices' descriptions name them.
    EXPECT_EQ(speakerNames, (std::set<std::string>{"Speaker_A", "Speaker_B"}));
    EXPECT_EQ(micNames, std::set<std::string>{"Microphone_A"});

    // The current indices follow the server's defaults.
    ae::Endpoint e;
    // Position of a PulseAudio device in the backend's list, which the core's indices are expected
    // to follow, or -1 when absent. The name is widened character by character, which is enough
    // for the plain ASCII names used here.
    auto indexOf = [&](ae::Flow flow, const std::string& pulseName) {
        std::u16string id = (flow == ae::Flow::kRender ? u"pulse:sink:" : u"pulse:source:") +
                            std::u16string(pulseName.begin(), pulseName.end());
        const auto list = ae::list(flow);
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].id == id) return static_cast<int>(i);
        return -1;
    };
    EXPECT_EQ(core->getCurrentSpeaker(), indexOf(ae::Flow::kRender, "spk_a"));
    EXPECT_EQ(core->getCurrentMic(), indexOf(ae::Flow::kCapture, "mic_a"));
    const int b = indexOf(ae::Flow::kRender, "spk_b");
    // Stops here if spk_b was not found, so that -1 is not passed on as a device index.
    ASSERT_GE(b, 0);
    ASSERT_EQ(core->setDefaultSpeaker(b), 0);
    EXPECT_EQ(trim(pulse.pactl({"get-default-sink"})), "spk_b");
    // Polled, unlike the pactl check before it: the server must have the new default when the call
    // returns, while the core may notice it a little later.
    EXPECT_TRUE(eventually([&] { return core->getCurrentSpeaker() == b; }));

    // The master volume of the default speaker.
    ASSERT_EQ(core->setSystemVolumn(50), 0);
    // The space before the number keeps a value such as 150% from matching.
    EXPECT_NE(pulse.pactl({"get-sink-volume", "spk_b"}).find(" 50%"), std::string::npos)
        << pulse.pactl({"get-sink-volume", "spk_b"});
    int volume = -1;
    EXPECT_EQ(core->getSystemVolumn(&volume), 0);
    EXPECT_EQ(volume, 50);
    EXPECT_EQ(core->setSystemVolumn(101), kSysBadVolume);
    // The refused 101 must leave the volume at the 50 set before.
    EXPECT_NE(pulse.pactl({"get-sink-volume", "spk_b"}).find(" 50%"), std::string::npos);

    // The library's own stream: lowered or muted in the mixer, it comes back.
    ASSERT_EQ(Pa_Initialize(), paNoError);
    PaStream* stream = nullptr;
    // No input, two output channels, and 480 frames at 48000 Hz, which is 10 ms of sound per
    // callback.
    ASSERT_EQ(Pa_OpenDefaultStream(&stream, 0, 2, paInt16, 48000, 480, silence, nullptr), paNoError);
    ASSERT_EQ(Pa_StartStream(stream), paNoError);
    // One stream of ours, once PortAudio's probing is over.
    ASSERT_TRUE(eventually([&] { return ownStreamState(pulse) == "Mute: no|100%;"; }))
        << pulse.pactl({"list", "sink-inputs"});
    // Read only after the state has settled to a single stream; an index taken during probing
    // could belong to a stream that is already gone.
    const std::string input = std::to_string(ownStreamIndex(pulse));
    pulse.pactl({"set-sink-input-volume", input, "50%"});
    EXPECT_TRUE(eventually([&] { return ownStreamState(pulse) == "Mute: no|100%;"; })) << ownStreamState(pulse);
    pulse.pactl({"set-sink-input-mute", input, "1"});
    EXPECT_TRUE(eventually([&] { return ownStreamState(pulse) == "Mute: no|100%;"; })) << ownStreamState(pulse);

    core.reset();  // the watch ends: a change stays
    pulse.pactl({"set-sink-input-volume", input, "40%"});
    // A fixed wait, since nothing is supposed to happen: polling would succeed at once and prove
    // nothing about a late reset to 100%.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ownStreamState(pulse), "Mute: no|40%;");
    Pa_StopStream(stream);
    Pa_CloseStream(stream);
    Pa_Terminate();
    // The backend choice is not tied to the core object, so it is switched back before the private
    // server goes away with this test.
    ASSERT_TRUE(ae::useBackend(ae::Backend::kSynthetic));
}

}  // namespace
