// The engine's RTMP publisher with its connections, encoders and capture
// replaced: in-band index and side-information bytes, audio held behind
// video, time indices on a manual clock, connection events, record names,
// and the bounds of its queues.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RtmpPublisher.h"
#include "RtmpTransport.h"
#include "SideInfoSei.h"
#include "VideoFrameImpl.h"
#include "rtmp_test_support.h"
#include "../../utils/tests/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One audio or video write as a FakeTransport received it. The transport number is that object's
// position in the fixture's made list. Audio entries carry key as false.
struct Sent {
    int transport;
    char kind;  // 'a' audio, 'v' video
    Bytes data;
    uint32_t ts;
    bool key;
};

// The shared log of all fake transports, in the order of their writes. The mutex is there because
// publisher threads may write while a test reads.
struct Wire {
    std::mutex mu;
    std::vector<Sent> sent;
    // Returns copies, so a test can walk the result without holding the lock while more writes
    // arrive.
    std::vector<Sent> of(int transport) {
        std::lock_guard<std::mutex> l(mu);
        std::vector<Sent> out;
        for (auto& s : sent)
            if (s.transport == transport) out.push_back(s);
        return out;
    }
};

// Stands in for a network connection: it opens nothing and logs what it is given to the Wire.
// connect() reports no success by itself; a test raises onRtmpConnected or a loss through event,
// and so decides when and in which order the connections come up.
class FakeTransport : public RtmpTransport {
public:
    FakeTransport(Wire* wire, int id, std::string url)
        : RtmpTransport(url, 0, 0, 0, 0, 0, 0, 0), wire_(wire), id_(id), url_(std::move(url)) {}
    bool connect(yrtmp::IRtmpTransportEvent* e) override {
        event = e;
        return true;
    }
    void disconnect() override { event = nullptr; }
    void writeAudio(const uint8_t* d, int n, int, uint32_t ts) override { add('a', d, n, ts, false); }
    void writeVideo(const uint8_t* d, int n, int, bool key, uint32_t ts) override { add('v', d, n, ts, key); }
    // Null before connect() and again after disconnect(), so a test may call through it only in
    // between.
    yrtmp::IRtmpTransportEvent* event = nullptr;
    std::string url() const { return url_; }

private:
    // Copies the bytes, as the log outlives the caller's buffer.
    void add(char kind, const uint8_t* d, int n, uint32_t ts, bool key) {
        std::lock_guard<std::mutex> l(wire_->mu);
        wire_->sent.push_back({id_, kind, Bytes(d, d + n), ts, key});
    }
    Wire* wire_;
    int id_;
    std::string url_;
};

// Encoders that record what they are given and answer as told.
struct FakeVideoEncoder : yalo::IYaloVideoEncoder {
    bool initResult = true;
    std::mutex mu;
    std::condition_variable cv;
    // While true, encode() waits, which lets a test play an encoder that has stalled. Change it
    // under mu and notify cv, or a waiting encode() may miss the change.
    bool blocked = false;
    std::atomic<int> encoded{0};
    void setFrameRate(int) override {}
    int setBitrate(int) override { return 0; }
    void requestKeyFrame() override {}
    void encode(yalo::VideoFrame*, int) override {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [this] { return !blocked; });
        ++encoded;
    }
    void updateSendRate(int) override {}
    bool init(yalo::VideoEncoderCallback*, yalo::VideoEncoderParam) override { return initResult; }
    // Also ends a stall, so a thread waiting in encode() gets out when the encoder is stopped
    // instead of waiting on.
    void stop() override {
        std::lock_guard<std::mutex> l(mu);
        blocked = false;
        cv.notify_all();
    }
    // No packet ever comes out of this encoder. The tests hand their own encoded units to the
    // publisher through the fixture's video().
    bool nextPacket(bool*, bool*, bool*, const uint8_t**, int*) override { return false; }
    int encodedFrames() const override { return encoded; }
    int type() const override { return 11; }
    void enableROI(bool) override {}
};

// Keeps a copy of the PCM of each encode() call, so a test can check how many samples arrived and
// their values. Take mu before reading frames.
struct FakeAudioEncoder : yalo::IYaloAudioEncoder {
    std::mutex mu;
    std::vector<std::vector<int16_t>> frames;
    int setBitrate(int) override { return 0; }
    void setPacketLossPercent(int) override {}
    void encode(yalo::AudioFrame* f, int) override {
        std::lock_guard<std::mutex> l(mu);
        frames.emplace_back(f->data(), f->data() + f->samples());
    }
    bool init(yalo::AudioEncoderCallback*, int) override { return true; }
    void enableFec(bool) override {}
    void stop() override {}
};

struct FakeCodec : yalo::IYaloMediaCodec {
    // This flag and blockVideo are copied into the encoder when it is created, so a test must set
    // them before startPublish().
    bool videoInit = true;
    bool blockVideo = false;
    FakeVideoEncoder* video = nullptr;  // the last made (owned by the publisher)
    FakeAudioEncoder* audio = nullptr;
    yalo::IYaloVideoEncoder* createVideoEncoder(int) override {
        video = new FakeVideoEncoder();
        video->initResult = videoInit;
        video->blocked = blockVideo;
        return video;
    }
    yalo::IYaloVideoDecoder* createVideoDecoder(int) override { return nullptr; }
    yalo::IYaloAudioEncoder* createAudioEncoder(int) override { return audio = new FakeAudioEncoder(); }
    yalo::IYaloAudioDecoder* createAudioDecoder(int) override { return nullptr; }
    void setLogHook(yalo::YaloCodecLogHook) override {}
};

// Turns callbacks into short texts with their code and URL, so one vector comparison checks both
// the content and the order of events. The message argument of the failure callbacks is left out.
struct Sink : IRtmpSDKEvent {
    std::mutex mu;
    std::vector<std::string> events;
    void add(std::string e) {
        std::lock_guard<std::mutex> l(mu);
        events.push_back(std::move(e));
    }
    void on_rtmp_resume(const char* url) override { add(std::string("resume ") + url); }
    void on_rtmp_disconnected(const char* url, int code, const char*) override {
        add("disconnected " + std::to_string(code) + " " + url);
    }
    void on_rtmp_connect_failed(const char* url, int code, const char*) override {
        add("connect_failed " + std::to_string(code) + " " + url);
    }
    void on_rtmp_success() override { add("success"); }
    void on_error(int code, const char*) override { add("error " + std::to_string(code)); }
    void on_stop_success() override { add("stop"); }
    void on_server_ip(const char* ip) override { add(std::string("ip ") + ip); }
    // Empties the list as it returns it, so each check sees just what happened since the check
    // before.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> l(mu);
        auto out = events;
        events.clear();
        return out;
    }
};

// Runs a real RtmpPublisher on fake connections, codec, capture and clocks. A test feeds it
// encoded units with video() and audio(), or raw capture through its callbacks, then reads the
// results from wire, sink and codec.
class Publisher : public ::testing::Test {
protected:
    void SetUp() override {
        hooks.makeTransport = [this](const std::string& url, int, int, int, int, int, int, int) {
            // The id is taken before the push, so it equals the index in made: wire.of(1) holds
            // what made[1] was given.
            auto t = std::make_shared<FakeTransport>(&wire, static_cast<int>(made.size()), url);
            made.push_back(t);
            return t;
        };
        // The comma expression counts the call and then reports a successful start.
        hooks.captureStart = [this](IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*) { return ++captureStarts, true; };
        hooks.captureStop = [] {};
        hooks.codec = [this] { return &codec; };
        // Time stands still unless a test moves clockMs, which makes the interval between time
        // indices exact.
        hooks.monotonicMs = [this] { return clockMs.load(); };
        hooks.unixMs = [] { return int64_t(1767225600000); };  // 2026-01-01 00:00:00 UTC
        std::memset(&config, 0, sizeof(config));
        // The query is there for the log check further down: its value must not show up in a log
        // line.
        std::strcpy(config.rtmpUrls[0], "rtmp://127.0.0.1:1935/live/a?token=secret");
        std::strcpy(config.rtmpUrls[1], "rtmp://127.0.0.1:1935/live/b");
        config.urlTotal = 2;
        config.fps = 20;
        config.bitrate = 800000;
        // In milliseconds: a time index is expected 5 s ahead of the fixed unixMs.
        config.timeDiff = 5000;
    }
    // The hooks capture this fixture and the publisher was given &sink, so the publisher goes
    // while those members are still alive.
    void TearDown() override { publisher.reset(); }

    // Starts a publish and connects its first transport.
    void startAndConnect() {
        publisher = std::make_unique<RtmpPublisher>(hooks);
        ASSERT_TRUE(publisher->startPublish(&config, 640, 360, 1, &sink, false));
        // startPublish() leaves the opening of connections to queued work. Waiting for it here
        // makes sure made is filled before it is read.
        publisher->flushWork();
        ASSERT_EQ(made.size(), 2u);
        // Just the first transport reports a connection. That is enough to start publishing, and
        // packets are then written to both.
        made[0]->event->onRtmpConnected(0, made[0]->url());
    }
    // Puts a four-byte start code before the unit, the form in which video() passes it on. The
    // publisher removes it, so on the wire a unit begins with its NAL header byte.
    static Bytes nal(std::initializer_list<uint8_t> body) {
        Bytes b = {0, 0, 0, 1};
        b.insert(b.end(), body);
        return b;
    }
    void video(const Bytes& unit, uint32_t ts) {
        publisher->onEncodedVideoPkt(unit.data(), static_cast<int>(unit.size()), ts, 0, 0);
    }
    void audio(uint32_t ts) {
        // Nine bytes, so the tests can tell ordinary audio by its size from the 19-byte index
        // frames.
        const uint8_t adts[9] = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x3F, 0xFC, 0x21, 0x00};
        publisher->onEncodedAudio(adts, sizeof(adts), ts);
    }

    Wire wire;
    std::vector<std::shared_ptr<FakeTransport>> made;
    std::atomic<int> captureStarts{0};
    std::atomic<int64_t> clockMs{50000};
    FakeCodec codec;
    Sink sink;
    RtmpPublisherHooks hooks;
    PubConfig config;
    std::unique_ptr<RtmpPublisher> publisher;
};

}  // namespace

TEST_F(Publisher, IndexGoesToEveryTransportAsNineteenBytesAtTheAudioTime) {
    startAndConnect();
    publisher->addIndice(3, 7);
    audio(2000);
    video(nal({0x65, 0x88}), 2000);
    // The two arguments of addIndice(3, 7) show up in the frame: byte 12 is the 3, and bytes 13 to
    // 16 are the 7, high byte first.
    const Bytes expected = {0xFF, 0xF1, 0x54, 0x40, 0x02, 0x7F, 0xFC, 0xD5, 0xE0, 0x00,
                            0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0x01, 0xC0};
    for (int t = 0; t < 2; ++t) {
        auto sent = wire.of(t);
        ASSERT_EQ(sent.size(), 4u) << t;  // audio, the added index, the first time index, video
        EXPECT_EQ(sent[1].kind, 'a');
        EXPECT_EQ(sent[1].data, expected);
        EXPECT_EQ(sent[1].ts, 2000u);
        EXPECT_EQ(sent[2].data.size(), 19u);
        EXPECT_EQ(sent[3].kind, 'v');
    }
}

TEST_F(Publisher, TimeIndexEveryTenSecondsOfTheClockWithTheServerTimeDifference) {
    startAndConnect();
    auto timeIndices = [&] {
        std::vector<int32_t> values;
        // An index travels as audio, so it is picked out by its 19 bytes. A zero in byte 12 marks
        // a time index, where addIndice(3, 7) would have 3, and the next four bytes are the
        // seconds, high byte first.
        for (auto& s : wire.of(0))
            if (s.kind == 'a' && s.data.size() == 19 && s.data[12] == 0)
                values.push_back(int32_t(uint32_t(s.data[13]) << 24 | s.data[14] << 16 | s.data[15] << 8 | s.data[16]));
        return values;
    };
    uint32_t ts = 0;
    // Media time moves 20 ms per step whatever the clock does, which shows that the interval
    // follows the clock and not the timestamps. Video comes after audio of the same time because
    // audio is held until then.
    auto step = [&](int64_t advanceMs) {
        clockMs += advanceMs;
        ts += 20;
        audio(ts);
        video(nal({0x41, 0x9A}), ts);
    };
    step(0);
    // 1767225600000 ms plus the 5000 ms of timeDiff, in whole seconds.
    EXPECT_EQ(timeIndices(), std::vector<int32_t>({1767225600 + 5}));
    step(10000);  // not more than 10 s
    EXPECT_EQ(timeIndices().size(), 1u);
    // Now 10001 ms have passed since the first index. Exactly 10000 was not enough.
    step(1);
    EXPECT_EQ(timeIndices().size(), 2u);
}

TEST_F(Publisher, AudioWaitsForVideoOfItsTimeOrLater) {
    startAndConnect();
    for (uint32_t ts : {0u, 21u, 42u, 64u}) audio(ts);
    EXPECT_TRUE(wire.of(0).empty());  // no video yet: nothing leaves
    // Video at 42 lets out the audio at 0, 21 and 42, equal time included, ahead of itself. The
    // audio at 64 stays until the picture at 90.
    video(nal({0x65, 1}), 42);
    video(nal({0x41, 2}), 90);
    std::vector<std::pair<char, uint32_t>> order;
    // Leaves out the time index, which goes out among the audio and is not part of this check.
    for (auto& s : wire.of(0))
        if (s.data.size() != 19) order.push_back({s.kind, s.ts});
    const std::vector<std::pair<char, uint32_t>> expected = {{'a', 0}, {'a', 21}, {'a', 42}, {'v', 42},
                                                             {'a', 64}, {'v', 90}};
    EXPECT_EQ(order, expected);
    // The tag of the IDR slice is the key frame; parameter sets are not.
    video(nal({0x67, 0x42, 0, 0x1E}), 100);
    video(nal({0x65, 3}), 100);
    auto sent = wire.of(1);
    EXPECT_FALSE(sent[sent.size() - 2].key);
    EXPECT_TRUE(sent.back().key);
    EXPECT_EQ(sent.back().data, Bytes({0x65, 3}));  // start code gone
}

TEST_F(Publisher, SideInformationBecomesOneWholeSeiUnitPerBlockBehindTheNextSlice) {
    startAndConnect();
    struct Case {
        size_t blockSize;
        size_t unitSize;
        Bytes sizeBytes;
        Bytes tail;
    };
    // The payload is the 16-byte UUID plus the block: 36 (0x24), 37 (0x25) and 255, which the SEI
    // size coding writes as FF 00. The unit adds two header bytes, the size bytes and a closing
    // 0x80: 2+1+36+1 = 40 and 2+2+255+1 = 260. For 21 bytes the sum is 41, and a 00 before the
    // 0x80 brings it to the even 42.
    const std::vector<Case> cases = {{20, 40, {0x24}, {0x80}}, {21, 42, {0x25}, {0x00, 0x80}},
                                     {239, 260, {0xFF, 0x00}, {0x80}}};
    std::vector<Bytes> blocks;
    for (const Case& c : cases) {
        const Bytes b = rtmp_test::sideInfoBlock(c.blockSize, 1700000000000ULL, 0);
        blocks.push_back(b);
        ASSERT_TRUE(publisher->sendMediaSideInfo(b.data(), int(b.size())));
    }
    video(nal({0x67, 0x42}), 40);  // not a slice: nothing yet
    EXPECT_EQ(wire.of(0).size(), 1u);
    // A slice releases all waiting blocks, each as a unit of its own in the order sent, so the
    // wire holds the parameter set, the slice and then three units.
    video(nal({0x41, 0x9A}), 40);
    for (int t = 0; t < 2; ++t) {
        auto sent = wire.of(t);
        ASSERT_EQ(sent.size(), 2u + cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const Sent& s = sent[2 + i];
            const Case& c = cases[i];
            EXPECT_EQ(s.kind, 'v');
            EXPECT_FALSE(s.key);
            // The units take the time of the slice they follow.
            EXPECT_EQ(s.ts, 40u);
            ASSERT_EQ(s.data.size(), c.unitSize) << c.blockSize;
            EXPECT_EQ(s.data[0], 0x06);
            EXPECT_EQ(s.data[1], 0x05);
            EXPECT_EQ(Bytes(s.data.begin() + 2, s.data.begin() + 2 + c.sizeBytes.size()), c.sizeBytes);
            const size_t uuidAt = 2 + c.sizeBytes.size();
            EXPECT_EQ(0, std::memcmp(s.data.data() + uuidAt, yrtmp::kSideInfoUuid, 16));
            EXPECT_EQ(Bytes(s.data.begin() + uuidAt + 16, s.data.begin() + uuidAt + 16 + c.blockSize), blocks[i]);
            EXPECT_EQ(Bytes(s.data.end() - c.tail.size(), s.data.end()), c.tail);
        }
    }
}

TEST_F(Publisher, SideInformationQueueTakesThirtyOneBlocksAndOnlyWhilePublishing) {
    publisher = std::make_unique<RtmpPublisher>(hooks);
    const uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_FALSE(publisher->sendMediaSideInfo(b, 4));  // not publishing yet
    publisher.reset();
    startAndConnect();
    // The 31 blocks stay queued because no slice has been given yet; the 32nd is refused, not
    // swapped for an older one.
    for (int i = 0; i < 31; ++i) EXPECT_TRUE(publisher->sendMediaSideInfo(b, 4)) << i;
    EXPECT_FALSE(publisher->sendMediaSideInfo(b, 4));
    video(nal({0x41, 0}), 0);  // flushed: room again
    EXPECT_TRUE(publisher->sendMediaSideInfo(b, 4));
}

TEST_F(Publisher, SuccessOnlyAtTheFirstConnectionAndDropsStopIndices) {
    publisher = std::make_unique<RtmpPublisher>(hooks);
    ASSERT_TRUE(publisher->startPublish(&config, 640, 360, 1, &sink, false));
    publisher->flushWork();
    // The server address is reported during the start, before a connection is up. Capture and
    // success wait for the first connection.
    EXPECT_EQ(sink.take(), std::vector<std::string>({"ip 127.0.0.1"}));  // nothing connected: no success yet
    EXPECT_FALSE(publisher->publishing());
    const std::string a = made[0]->url(), b = made[1]->url();
    made[0]->event->onRtmpConnected(0, a);
    made[1]->event->onRtmpConnected(0, b);
    EXPECT_EQ(sink.take(), std::vector<std::string>({"success", "resume " + a, "resume " + b}));
    EXPECT_EQ(captureStarts.load(), 1);  // the second connection starts nothing
    EXPECT_TRUE(publisher->publishing());

    LogCapture log;
    made[1]->event->onRtmpDisConnected(0, -7, b);
    made[0]->event->onRtmpConnectFail(0, a);
    // Either kind of loss raises both callbacks for that URL. A disconnect passes its own code on,
    // here -7, while a failed connect brings no code and is reported as -1.
    EXPECT_EQ(sink.take(), std::vector<std::string>({"disconnected -7 " + b, "connect_failed -7 " + b,
                                                     "disconnected -1 " + a, "connect_failed -1 " + a}));
    EXPECT_TRUE(log.has("RtmpPublisher connection lost, url:rtmp://127.0.0.1:1935/live/***"));  // no stream key
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    publisher->addIndice(1, 1);
    audio(10);
    // The picture has the audio's time, so audio is not being held back when the wire is read.
    video(nal({0x41}), 10);
    for (auto& s : wire.of(0)) EXPECT_NE(s.data.size(), 19u);  // neither the added nor a time index
    made[0]->event->onRtmpConnected(0, a);  // reconnected: resumed, not a new success
    EXPECT_EQ(sink.take(), std::vector<std::string>({"resume " + a}));

    publisher->stopPublish();
    // The stop is finished by queued work too, so the event is looked for after the flush.
    publisher->flushWork();
    EXPECT_EQ(sink.take(), std::vector<std::string>({"stop"}));
}

TEST_F(Publisher, NoUrlsConnectNothingAndReportNoSuccess) {
    config.urlTotal = 0;
    publisher = std::make_unique<RtmpPublisher>(hooks);
    ASSERT_TRUE(publisher->startPublish(&config, 640, 360, 1, &sink, false));
    publisher->flushWork();
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(sink.take().empty());  // no URL: no server address either
    // A null config is refused at once by the return value, while an empty URL list is accepted.
    EXPECT_FALSE(publisher->startPublish(nullptr, 640, 360, 1, &sink, false));
}

TEST_F(Publisher, CountsBeyondTheRecordsTwoUrlsOpenOnlyThoseAndCountsOutOfRangeNone) {
    // 6 is still accepted as a count, but the record has two URL slots, so two connections open. 7
    // is out of range and opens none, though startPublish() returns true for both.
    for (uint32_t total : {6u, 7u}) {
        // Restarts the count, and with it the transport ids, for this round.
        made.clear();
        config.urlTotal = total;
        publisher = std::make_unique<RtmpPublisher>(hooks);
        ASSERT_TRUE(publisher->startPublish(&config, 640, 360, 1, &sink, false));
        publisher->flushWork();
        EXPECT_EQ(made.size(), total == 6 ? 2u : 0u) << total;
        publisher.reset();
    }
}

TEST_F(Publisher, AVideoEncoderThatCannotStartFailsThePublish) {
    codec.videoInit = false;
    publisher = std::make_unique<RtmpPublisher>(hooks);
    // True although the publish will fail: the encoder is set up in the queued work, so its
    // failure arrives as an error event.
    ASSERT_TRUE(publisher->startPublish(&config, 640, 360, 1, &sink, false));
    publisher->flushWork();
    EXPECT_EQ(sink.take(), std::vector<std::string>({"ip 127.0.0.1", "error 6"}));
    EXPECT_TRUE(made.empty());  // no connection
}

TEST_F(Publisher, QueuesStayBoundedWhenEncodingOrVideoStalls) {
    // Must come before the start, as the encoder takes the flag when it is made.
    codec.blockVideo = true;
    startAndConnect();
    // A 64x48 picture in three planes, with both chroma planes half as wide and half as high.
    std::vector<uint8_t> y(64 * 48, 16), u(32 * 24, 128), v(32 * 24, 128);
    const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {64, 32, 32};
    std::vector<int16_t> pcm(480, 100);
    for (int i = 0; i < 200; ++i) {
        // 960 is the size in bytes of the 480 samples, and the time is in nanoseconds: each round
        // moves it on by 10 ms.
        publisher->OnRecordAudioCallback(reinterpret_cast<uint8_t*>(pcm.data()), 960, (1000 + i * 10) * 1000000LL);
        publisher->OnRecordVideoCallback(planes, strides, (1000 + i * 10) * 1000000LL, 64, 48);
    }
    EXPECT_LE(publisher->queuedVideoFrames(), RtmpPublisher::kMaxVideoFrames);
    EXPECT_LE(publisher->queuedAudioFrames(), RtmpPublisher::kMaxAudioFrames);
    // With no picture to release them, the packets pile up to the limit. 500 are given so that the
    // limit is surely reached, hence the exact comparison.
    for (int i = 0; i < 500; ++i) audio(uint32_t(i * 21));  // no video at all
    EXPECT_EQ(publisher->queuedAudioPackets(), RtmpPublisher::kMaxAudioPackets);
    EXPECT_GT(publisher->droppedFrames(), 0u);
    // Frees a thread held in encode() before TearDown destroys the publisher. The encoder belongs
    // to the publisher, so codec.video is valid only until then.
    std::lock_guard<std::mutex> l(codec.video->mu);
    codec.video->blocked = false;
    codec.video->cv.notify_all();
}

TEST_F(Publisher, LinkMicMixesOnlyWhatTheCaptureBufferHolds) {
    startAndConnect();
    // Far more than the 480 captured samples, so a mix that ran by the partner's length would
    // overrun the capture buffer.
    std::vector<int16_t> partner(2048, 1000);
    publisher->setLinkMicMixing(true);
    publisher->mixAudioFrameSpk(partner.data(), int(partner.size()));
    std::vector<int16_t> pcm(480, 2000);  // 10 ms, mono
    publisher->OnRecordAudioCallback(reinterpret_cast<uint8_t*>(pcm.data()), 960, 5000000000LL);
    // Encoding happens on another thread: wait up to 500 times 5 ms, 2.5 s, for the first frame.
    // The lock is dropped before each sleep so encode() can store it.
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard<std::mutex> l(codec.audio->mu);
            if (!codec.audio->frames.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> l(codec.audio->mu);
    ASSERT_EQ(codec.audio->frames.size(), 1u);
    ASSERT_EQ(codec.audio->frames[0].size(), 480u);  // exactly the captured samples
    // 2000 * 1000 / 32767 is 61.03, cut to 61, so each sample becomes 3000 - 61 = 2939. Checking
    // the first and last sample shows the mix covers the whole buffer.
    const int16_t mixed = int16_t(2000 + 1000 - int(2000.0 * 1000 / 32767.0));
    EXPECT_EQ(codec.audio->frames[0][0], mixed);
    EXPECT_EQ(codec.audio->frames[0][479], mixed);
}

TEST(PublisherText, RecordNamesAtUtcPlusEight) {
    // 2026-03-03 01:05:07 UTC is 09:05:07 at UTC+8.
    const int64_t t = 1772499907000;
    // The suffix is month, day, hour, minute and second: 03 03 09 05 07. Everything from .mp4 on
    // is replaced, so the .b of the next case goes as well; a name without .mp4 keeps all its
    // characters.
    EXPECT_EQ(RtmpPublisher::recordName("lesson.mp4", t), "lesson_0303090507.flv");
    EXPECT_EQ(RtmpPublisher::recordName("/tmp/a.mp4.b", t), "/tmp/a_0303090507.flv");
    const std::string longName(600, 'n');  // far beyond the old 256-byte array
    EXPECT_EQ(RtmpPublisher::recordName(longName, t), longName + "_0303090507.flv");
}

TEST(PublisherText, HostOfAPushUrl) {
    // The scheme is matched in either case, while the host keeps its own. User name, port and IPv6
    // brackets are dropped. A text that is no RTMP URL, or has no host, gives an empty string.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"rtmp://127.0.0.1:1935/live/a", "127.0.0.1"},
        {"rtmps://push.example.com/app/s?sign=x", "push.example.com"},
        {"RTMP://Host/app", "Host"},
        {"rtmp://user@10.0.0.1/app", "10.0.0.1"},
        {"rtmp://[::1]:1935/app", "::1"},
        {"rtmp://", ""},
        {"short", ""},
        {"http://127.0.0.1/live", ""},
    };
    for (auto& c : cases) EXPECT_EQ(RtmpPublisher::hostOfUrl(c.first), c.second) << c.first;
}

TEST(PublisherText, MixPcmKeepsItsRuleWithoutClamping) {
    // 1000 * 1000 / 32767 is 30.5, cut to 30. Two positive samples give 2000 - 30 = 1970, two
    // negative ones -1970, and opposite signs 0 + 30 = 30. A zero sample leaves the other as it
    // is.
    const std::vector<std::vector<int>> cases = {
        // x, y, expected
        {1000, 1000, 2000 - int(1000.0 * 1000 / 32767.0)},
        {-1000, -1000, -2000 + int(1000.0 * 1000 / 32767.0)},
        {-1000, 1000, 0 + int(1000.0 * 1000 / 32767.0)},
        {0, 500, 500},
    };
    for (auto& c : cases) {
        int16_t a = int16_t(c[0]);
        const int16_t b = int16_t(c[1]);
        // The result replaces the first buffer; the second is just read.
        RtmpPublisher::mixPcm(&a, &b, 1);
        EXPECT_EQ(a, int16_t(c[2])) << c[0] << "," << c[1];
    }
}

TEST(PublisherInstance, OneInstanceWhicheverThreadsAskFirst) {
    std::vector<std::thread> threads;
    std::vector<RtmpPublisher*> seen(8, nullptr);
    // Each thread writes its own element of a vector that no longer grows, so no lock is needed.
    // The joins below make the values visible before they are compared.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = GetRtmpPublisher(); });
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (RtmpPublisher* p : seen) EXPECT_EQ(p, seen[0]);
}
