// The adapter's local recordings checked with ffprobe and ffmpeg: the FLV of a
// publish from H.264 the stack delivers (NAL units without start codes,
// offsets from 0) and AAC of the adapter's own encoder, the M4A voice
// recording, and an MP4 recording sharing the publish's capture.
#include <cmath>
#include <cstring>
#include <thread>

#include "Mp4Recorder.h"
#include "media_shared/ori/SideInfoSei.h"
#include "rtc_adapter_fixture.h"
#include "ytesting/elementary.h"
#include "ytesting/peers.h"

using rtcadaptertest::AdapterTest;
using ytesting::Bytes;

namespace {

// Files in dir whose names end in `ending`.
std::vector<std::string> filesEndingIn(const std::string& dir, const std::string& ending) {
    std::vector<std::string> out;
    for (const auto& n : ytesting::listDir(dir))
        if (n.size() >= ending.size() && n.compare(n.size() - ending.size(), ending.size(), ending) == 0)
            out.push_back(dir + "/" + n);
    return out;
}

// The video tags of an FLV file whose tags follow each other up to its very
// end (each with its back-pointer); -1 when the chain is cut or damaged.
int wholeTagChain(const std::string& path) {
    const std::string b = ytesting::readFile(path);
    if (b.size() < 13 || b.compare(0, 3, "FLV") != 0) return -1;
    size_t i = 13;
    int video = 0;
    while (i < b.size()) {
        if (i + 11 > b.size()) return -1;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data()) + i;
        const size_t size = (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
        if (i + 11 + size + 4 > b.size()) return -1;
        const uint8_t* back = p + 11 + size;
        if (((uint32_t(back[0]) << 24) | (uint32_t(back[1]) << 16) | (uint32_t(back[2]) << 8) | back[3]) !=
            11 + size)
            return -1;
        video += p[0] == 9;
        i += 11 + size + 4;
    }
    return video;
}

// One 10 ms block of a 440 Hz tone at 48 kHz mono.
std::vector<int16_t> tone(int block) {
    std::vector<int16_t> pcm(480);
    for (int i = 0; i < 480; ++i)
        pcm[size_t(i)] = int16_t(8000 * std::sin(2 * M_PI * 440 * (block * 480 + i) / 48000.0));
    return pcm;
}

// An access unit as the stack hands it over: units back to back without
// start codes, offsets from 0; flag 1 for a key frame with its parameter sets.
struct Delivered {
    Bytes data;
    std::vector<int> offsets;
    bool key = false;
};

Delivered asStackDelivers(const ytesting::AccessUnit& au, const Bytes& sei) {
    Delivered d;
    d.key = au.idr;
    if (!sei.empty()) {
        d.offsets.push_back(0);
        d.data = sei;
    }
    for (const Bytes& nal : au.nals) {
        const uint8_t type = nal[0] & 0x1F;
        if (type == 6 || type == 9) continue;  // the encoder's own SEI and delimiters
        d.offsets.push_back(int(d.data.size()));
        d.data.insert(d.data.end(), nal.begin(), nal.end());
    }
    return d;
}

}  // namespace

TEST_F(AdapterTest, PublishedMediaIsRecordedIntoAPlayableFlvAndNothingAfterUnpublish) {
    const std::vector<ytesting::AccessUnit> video = ytesting::makeH264(dir.path(), 2.0, 20, 320, 240, 20);
    ASSERT_GE(video.size(), 40u);
    ASSERT_TRUE(video[0].idr);
    yalo::RoomConfig& room = yalo::engineRoomConfig();
    room.bRecord = true;
    room.samplesPerSec = 48000;
    room.audioChannels = 1;
    clockMs = 4294967290u;  // the name takes the 32-bit clock as it stands
    adapter->init("a", "t", "1", "r", 1, room, 320, 240, nullptr);
    const std::string folder = dir.subdir("rec") + "/";
    adapter->publish(RtcPublishParams(), folder, nullptr);
    fake.drain();
    ASSERT_TRUE(adapter->recordingOpen());
    ASSERT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart"}));
    const std::vector<std::string> files = filesEndingIn(dir.path() + "/rec", ".flv");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], folder + "_4294967290.flv");

    // Side information with start-code bytes inside, as the stack puts it
    // before a picture.
    const uint8_t info[] = {'s', 'i', 0, 0, 1, 0, 0, 1, 'e', 'n', 'd', 0, 0, 1};
    const Bytes sei = yrtc::buildSideInfoSei(info, sizeof info);
    const int64_t startNs = 7000000000LL;
    int block = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        const Delivered d = asStackDelivers(video[i], i == 3 ? sei : Bytes());
        fake.deliverEncodedVideo(d.data.data(), int(d.data.size()), int(d.offsets.size()), d.offsets.data(),
                                 uint32_t(i * 50), d.key ? 1 : 0);
        // The stack's own AAC is not the recording's (one audio source).
        const uint8_t stackAdts[9] = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x3F, 0xFC, 0x21, 0x00};
        fake.deliverEncodedAudio(stackAdts, sizeof stackAdts, uint32_t(i * 50));
        for (int k = 0; k < 5; ++k, ++block) {
            const std::vector<int16_t> pcm = tone(block);
            adapter->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(pcm.data()), 960,
                                           startNs + int64_t(block) * 10000000);
        }
    }
    adapter->unPublish(nullptr);
    fake.drain();
    EXPECT_FALSE(adapter->recordingOpen());
    const std::string closed = ytesting::readFile(files[0]);
    // Media that still arrives after unPublish writes nothing.
    const Delivered late = asStackDelivers(video[1], Bytes());
    fake.deliverEncodedVideo(late.data.data(), int(late.data.size()), int(late.offsets.size()), late.offsets.data(),
                             5000, 0);
    const std::vector<int16_t> pcm = tone(0);
    adapter->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(pcm.data()), 960, startNs + 3000000000LL);
    EXPECT_EQ(ytesting::readFile(files[0]), closed);

    const ytesting::ProbedStream v = ytesting::probeStream(files[0], "v:0");
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.frames, long(video.size()));
    const ytesting::ProbedStream a = ytesting::probeStream(files[0], "a:0");
    EXPECT_EQ(a.codec, "aac");
    EXPECT_EQ(a.sampleRate, 48000);
    EXPECT_GE(a.frames, 85);  // 2 s of 1024-sample frames, less the encoder's delay
    EXPECT_LE(a.frames, 95);
    EXPECT_EQ(ytesting::decodeErrors(files[0]), "");

    // The SEI unit is read whole: its payload size is that of the UUID and the data.
    std::string trace;
    ASSERT_EQ(ytesting::runFfmpeg({"-v", "trace", "-i", files[0], "-map", "0:v", "-c", "copy", "-bsf:v",
                                   "trace_headers", "-f", "null", "-"},
                                  &trace),
              0)
        << trace;
    EXPECT_NE(trace.find("payload_size"), std::string::npos) << trace.substr(0, 4000);
    const std::string wantSize = "= " + std::to_string(16 + sizeof info);
    bool found = false;
    for (size_t at = trace.find("payload_size"); at != std::string::npos; at = trace.find("payload_size", at + 1)) {
        const std::string line = trace.substr(at, trace.find('\n', at) - at);
        if (line.find(wantSize) != std::string::npos) found = true;
    }
    EXPECT_TRUE(found) << "no SEI payload of " << 16 + sizeof info << " bytes";
}

TEST_F(AdapterTest, VoiceRecordingIsAPlayableM4aAndReleaseEndsIt) {
    yalo::RoomConfig& room = yalo::engineRoomConfig();
    room.samplesPerSec = 48000;
    room.audioChannels = 1;
    room.audioBitrate = 64;
    adapter->init("a", "t", "1", "r", 1, room, 320, 240, nullptr);
    const std::string prefix = dir.subdir("voice") + "/mic_";
    clockMs = 777;
    adapter->startVoiceRecord(prefix, nullptr);
    ASSERT_TRUE(adapter->voiceRecording());
    for (int b = 0; b < 100; ++b) {
        const std::vector<int16_t> pcm = tone(b);
        adapter->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(pcm.data()), 960, 1000000000LL + b * 10000000LL);
        clockMs += 10;  // the recorder stamps blocks with the adapter's clock
    }
    // Blocks still queued at the stop are not encoded: let the encoder take them.
    for (int i = 0; i < 5000 && adapter->voicePendingBlocks() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    adapter->stopVoiceRecord();
    EXPECT_FALSE(adapter->voiceRecording());
    const std::string file = prefix + "777.m4a";
    const ytesting::ProbedStream a = ytesting::probeStream(file, "a:0");
    EXPECT_EQ(a.codec, "aac");
    EXPECT_GE(a.frames, 40);
    EXPECT_EQ(ytesting::decodeErrors(file), "");

    // A second recording ends with the adapter's release.
    clockMs = 778;
    adapter->startVoiceRecord(prefix, nullptr);
    ASSERT_TRUE(adapter->voiceRecording());
    adapter->release();
    EXPECT_FALSE(adapter->voiceRecording());
}

TEST_F(AdapterTest, EncodedMediaRacingPublishAndUnpublishNeverReachesAClosedRecorder) {
    const std::vector<ytesting::AccessUnit> video = ytesting::makeH264(dir.path(), 0.5, 20, 160, 120, 5);
    yalo::RoomConfig& room = yalo::engineRoomConfig();
    room.bRecord = true;
    adapter->init("a", "t", "1", "r", 1, room, 160, 120, nullptr);
    const std::string folder = dir.subdir("race") + "/";
    std::atomic<bool> running{true};
    std::atomic<size_t> delivered{0};
    // The stack's encoder thread and the AV engine's audio thread keep
    // delivering while the work thread publishes and unpublishes.
    std::thread encoder([&] {
        for (size_t i = 0; running; ++i) {
            const Delivered d = asStackDelivers(video[i % video.size()], Bytes());
            fake.deliverEncodedVideo(d.data.data(), int(d.data.size()), int(d.offsets.size()), d.offsets.data(),
                                     uint32_t(i * 50), d.key ? 1 : 0);
            ++delivered;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread capture([&] {
        for (int b = 0; running; ++b) {
            const std::vector<int16_t> pcm = tone(b);
            adapter->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(pcm.data()), 960,
                                           1000000000LL + int64_t(b) * 10000000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 8; ++round) {
        clockMs = 100 + uint32_t(round);
        adapter->publish(RtcPublishParams(), folder, nullptr);
        fake.drain();
        // The recorder starts its file at the clip's first picture (the one
        // with the parameter sets): the publish lasts one whole clip, however
        // slowly the encoder thread runs.
        const size_t from = delivered;
        for (int i = 0; i < 5000 && delivered < from + video.size() + 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        adapter->unPublish(nullptr);
        fake.drain();
    }
    running = false;
    encoder.join();
    capture.join();
    // One file a publish, each closed whole: its tag chain ends with the file.
    const std::vector<std::string> files = filesEndingIn(dir.path() + "/race", ".flv");
    EXPECT_EQ(files.size(), 8u);
    for (const auto& f : files) EXPECT_GT(wholeTagChain(f), 0) << f;
}

TEST_F(AdapterTest, ASecondSuccessfulPublishStartsANewFileAndANewEncoder) {
    const std::vector<ytesting::AccessUnit> video = ytesting::makeH264(dir.path(), 0.5, 20, 160, 120, 5);
    yalo::RoomConfig& room = yalo::engineRoomConfig();
    room.bRecord = true;
    adapter->init("a", "t", "1", "r", 1, room, 160, 120, nullptr);
    const std::string folder = dir.subdir("twice") + "/";
    int block = 0;
    for (uint32_t publish = 0; publish < 2; ++publish) {
        clockMs = 500 + publish;
        adapter->publish(RtcPublishParams(), folder, nullptr);
        fake.drain();
        for (size_t i = 0; i < video.size(); ++i) {
            const Delivered d = asStackDelivers(video[i], Bytes());
            fake.deliverEncodedVideo(d.data.data(), int(d.data.size()), int(d.offsets.size()), d.offsets.data(),
                                     uint32_t(i * 50), d.key ? 1 : 0);
            for (int k = 0; k < 5; ++k, ++block) {
                const std::vector<int16_t> pcm = tone(block);
                adapter->OnRecordAudioCallback(reinterpret_cast<const uint8_t*>(pcm.data()), 960,
                                               2000000000LL + int64_t(block) * 10000000);
            }
        }
    }
    adapter->unPublish(nullptr);
    fake.drain();
    for (const char* name : {"_500.flv", "_501.flv"}) {
        const std::string file = folder + name;
        EXPECT_EQ(ytesting::probeStream(file, "v:0").frames, long(video.size())) << name;
        EXPECT_EQ(ytesting::probeStream(file, "a:0").codec, "aac") << name;
    }
}

// An MP4 recording started and stopped in the middle of a publish shares the
// AV engine's capture: the stack pulls every picture and every 10 ms of sound
// before, during and after the recording, the engine's capture is opened once
// and closed only by the unpublish, and the MP4 holds what came while it ran.
TEST_F(AdapterTest, Mp4RecordingDuringThePublishLeavesThePublishFed) {
    yalo::RoomConfig& room = yalo::engineRoomConfig();
    room.samplesPerSec = 48000;
    room.audioChannels = 1;
    adapter->init("a", "t", "1", "r", 1, room, 160, 120, nullptr);
    adapter->publish(RtcPublishParams(), dir.path() + "/", nullptr);
    fake.drain();
    ASSERT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart"}));

    // The recorder as the engine makes it, on the adapter's AV engine.
    const yalo::SharedCaptureControl shared = yalo::sharedEngineCapture(&outside);
    Mp4Recorder recorder(CaptureControl{shared.start, shared.stop},
                         [] { return Mp4RecordConfig{160, 120, 20, 300, 48000, 1, 64}; }, [] { return int64_t(1); });
    const std::string mp4 = dir.file("lesson.mp4");
    int64_t ns = 5000000000LL;
    int pulledPictures = 0, pulledBlocks = 0;
    auto play = [&](int ticks) {
        for (int t = 0; t < ticks; ++t, ns += 50000000LL) {
            outside.deliver(ns);
            pulledPictures += fake.pullVideoOnce();
            for (int b = 0; b < 5; ++b) pulledBlocks += fake.pullAudioOnce() == 480;
            // Let the recorder's encoders keep up, so that it drops nothing.
            for (int i = 0; i < 5000 && recorder.pendingFrames() > 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    play(10);
    ASSERT_TRUE(recorder.StartRecord(mp4.c_str()));
    play(20);
    recorder.StopRecord();
    play(10);
    EXPECT_EQ(pulledPictures, 40);
    EXPECT_EQ(pulledBlocks, 199) << "all but the newest block, which the chunker holds until more comes";
    EXPECT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart"}));
    adapter->unPublish(nullptr);
    fake.drain();
    EXPECT_EQ(outside.calls(), (std::vector<std::string>{"AVCaptureStart", "AVCaptureStop"}));

    EXPECT_EQ(ytesting::probeStream(mp4, "v:0").frames, 20);
    const ytesting::ProbedStream a = ytesting::probeStream(mp4, "a:0");
    EXPECT_EQ(a.codec, "aac");
    EXPECT_NEAR(a.duration, 1.0, 0.2);
}
