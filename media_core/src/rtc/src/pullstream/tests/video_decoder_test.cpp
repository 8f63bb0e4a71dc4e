// The video decoder and display: side information and capture-time records
// read from the leading SEI (bounded by its payload), the SEI kept from the
// codec, pictures matched with their frames whatever the codec's latency,
// frame-break statistics, and the display's windows and frame callback.
#include <gtest/gtest.h>

#include <cstring>

#include "IYRTC.h"
#include "media_shared/rtc/common/AppData.h"
#include "common/RtcGlobals.h"
#include "common/Utils.h"
#include "common_video/h264/h264_common.h"
#include "media_shared/render/D3D9VideoRenders.h"
#include "modules/video_frame/i420_buffer.h"
#include "platform_os/offscreen_window.h"
#include "pullstream/YaloRtcPullVideoDecoder.h"
#include "pullstream/tests/pull_test_support.h"
#include "rtc_base/fake_clock.h"
#include "videojitter/tests/log_capture.h"
#include "ytesting/sntp_double.h"

namespace {

using namespace pulltest;
using yrtc::YaloVideoDecoder;

const uint8_t kFirstUuid[16] = {0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7,
                                0x96, 0x2c, 0xd8, 0x20, 0xd9, 0x23, 0xee, 0xef};
// Differs from kFirstUuid only in bytes 11 and 13, counted from zero, so a comparison of a shorter
// prefix would take one for the other.
const uint8_t kNewUuid[16] = {0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7,
                              0x96, 0x2c, 0xd8, 0x21, 0xd9, 0x22, 0xee, 0xef};

// An SEI unit (header byte on) carrying |payload| stored as given.
Bytes seiUnit(const uint8_t* uuid, const Bytes& stored) {
    // Nothing is escaped here: a caller that wants emulation prevention must run the record
    // through WriteRbsp first.
    Bytes nal = {0x06, 0x05};
    size_t v = stored.size() + 16;
    while (true) {
        // SEI sizes are written as a run of 255s closed by a smaller byte: 300 becomes 255, 45.
        // Exactly 255 becomes 255, 0, which is why the loop ends on a value below 255 and not on
        // zero.
        nal.push_back(static_cast<uint8_t>(std::min<size_t>(v, 255)));
        if (v < 255) break;
        v -= 255;
    }
    nal.insert(nal.end(), uuid, uuid + 16);
    nal.insert(nal.end(), stored.begin(), stored.end());
    // Pads to an even length: an odd unit gets 80, an even one 00 80.
    if (nal.size() % 2) {
        nal.push_back(0x80);
    } else {
        nal.push_back(0x00);
        nal.push_back(0x80);
    }
    return nal;
}

// Big-endian, the order in which the records hold their words: 0xE0000004 gives E0 00 00 04.
Bytes word(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

Bytes annexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

// A frame as the jitter buffer hands it: data with 8 bytes of room after it.
struct Frame {
    // The spare bytes are filled with 0xEE rather than zero, so that reading them as data would
    // show. |image| points into |storage|, so the Frame must stay in place and alive while the
    // image is in use.
    explicit Frame(const Bytes& data, webrtc::FrameType type = webrtc::kVideoFrameDelta)
        : storage(data.size() + 8, 0xEE) {
        std::copy(data.begin(), data.end(), storage.begin());
        image = webrtc::EncodedImage(storage.data(), data.size(), storage.size());
        image._frameType = type;
    }
    Bytes storage;
    webrtc::EncodedImage image;
};

class RecordingReceiveCallback : public yrtc::YaloReceiveCallback {
public:
    RecordingReceiveCallback() : yrtc::YaloReceiveCallback("s1", nullptr) {}
    int32_t FrameToRender(webrtc::VideoFrame& frame) override {
        frames.emplace_back(frame.timestamp(), frame.render_time_ms());
        return 0;
    }
    std::vector<std::pair<uint32_t, int64_t>> frames;
};

// Joins a decoder with a scripted codec and a recording receiver. The decoder is declared last, so
// it is destroyed first, while the callback and receiver it reaches still exist. The factory
// captures |this|, so a Rig must not be copied or moved.
struct Rig {
    explicit Rig(yrtc::NtpTimeSource ntp = yrtc::NtpTimeSource::process(), int latency = 0)
        : shared(std::make_shared<ScriptedCodec::Shared>()),
          callback(nullptr, nullptr, ntp),
          decoder("s1", 250, [this] { return codec = new ScriptedCodec(shared); }, ntp) {
        // The latency has to be in place before any frame is decoded.
        shared->latency = latency;
        decoder.RegisterDecodeCompleteCallback(&callback);
        decoder.InitDecode(nullptr, 4);
        callback.setReceiveCallback(&receiver);
    }
    // Sends a delta frame, the default of Frame; tests that need key frames call decodeFrame
    // themselves. The frame's buffer lives only until this returns.
    int32_t decode(const Bytes& data, uint32_t ts, int64_t render = 0, int64_t receiveToDecode = 0) {
        Frame f(data);
        return decoder.decodeFrame(f.image, render, 0, ts, receiveToDecode, 0);
    }
    std::shared_ptr<ScriptedCodec::Shared> shared;
    ScriptedCodec* codec = nullptr;
    RecordingReceiveCallback receiver;
    yrtc::YaloDecodedFrameCallback callback;
    YaloVideoDecoder decoder;
};

// Reads through the pointer at each call, so |now| must outlive the source and a change to it
// takes effect at once.
yrtc::NtpTimeSource fixedNtp(int64_t* now) {
    return yrtc::NtpTimeSource{[now] { return *now; }, [] { return true; }};
}

// The side information callback is shared by the whole process and captures the fixture, so
// TearDown must clear it before the fixture goes away.
class SideInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        yrtc::AppData::setMediaSideInfoCallback([this](std::string id, const uint8_t* data, int length) {
            // Copies the bytes, so the checks don't depend on the decoder's buffer after the call.
            calls.emplace_back(id, Bytes(data, data + length));
        });
    }
    void TearDown() override { yrtc::AppData::setMediaSideInfoCallback(nullptr); }
    std::vector<std::pair<std::string, Bytes>> calls;
};

TEST_F(SideInfoTest, PayloadsReachTheCallbackAsTheirUuidStoresThem) {
    Rig rig;
    LogCapture logs;
    const Bytes slice = {0x41, 0x9a, 0x01};
    // Holds 00 00 03 01, the one spot where the two readings differ: nine bytes come back under
    // the first UUID and eight, without the 03, under the new one.
    const Bytes info = {0x10, 0, 0, 7, 0xAA, 0x00, 0x00, 0x03, 0x01};
    // The first-generation UUID: as stored, 00 00 03 kept.
    rig.decode(annexB({seiUnit(kFirstUuid, info), slice}), 3000);
    // The new UUID: emulation prevention removed.
    rig.decode(annexB({seiUnit(kNewUuid, info), slice}), 6000);
    // No SEI first: no side information.
    rig.decode(annexB({{0x67, 0x42}, seiUnit(kFirstUuid, info), slice}), 9000);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, "s1");
    EXPECT_EQ(calls[0].second, info);
    EXPECT_EQ(calls[1].second, (Bytes{0x10, 0, 0, 7, 0xAA, 0x00, 0x00, 0x01}));
    // Both frames store nine bytes, yet only one line may report 9, so the new UUID's line has to
    // give another length. The type in the next check is the top four bits of the first byte: 0x10
    // gives 1.
    EXPECT_EQ(logs.Count("decode naltype 6 sei_length 9"), 1);
    EXPECT_EQ(logs.Count(", is new uuid:1, type:1"), 1);
    EXPECT_EQ(logs.Count("decode naltype"), 2);
}

// A record needs its whole first word, and type 14 (top four bits of 0xE0) needs three words.
// Eleven bytes is therefore the longest case that must be refused; the twelve-byte record is
// accepted in the capture-time tests.
TEST_F(SideInfoTest, ShortRecordsCarryNothing) {
    int64_t ntpNow = 1000000;
    Rig rig(fixedNtp(&ntpNow));
    const Bytes slice = {0x41, 0x9a, 0x01};
    struct Case {
        const char* name;
        Bytes stored;
    };
    const Case cases[] = {
        {"one byte", {0x10}},
        {"three bytes", {0x10, 0, 0}},
        {"type 14 with one word", word(0xE0000004)},
        {"type 14 with two words", {0xE0, 0, 0, 4, 0, 0, 0, 5}},
        {"type 14 with eleven bytes", {0xE0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0}},
    };
    uint32_t ts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored as the last thing in a heap block, so a read past it shows.
        rig.decode(annexB({seiUnit(kFirstUuid, c.stored)}), ts += 3000);
        // Here a slice follows the short record, so there are more bytes in the frame, but none of
        // them may be used to complete it.
        rig.decode(annexB({seiUnit(kNewUuid, c.stored), slice}), ts += 3000);
    }
    EXPECT_TRUE(calls.empty());
    // The clock is far from zero, so a delay worked out from a partial record would hardly come to
    // 0.
    EXPECT_EQ(rig.decoder.delays().networkDelayMs, 0);
}

TEST(CaptureTimeTest, NetworkAndEndToEndDelaysFollowTheRecord) {
    int64_t ntpNow = 5000000;
    Rig rig(fixedNtp(&ntpNow));
    const uint32_t remoteNtp = 4999000;  // T
    const uint32_t captureToSend = 30;   // E
    const int64_t receiveToDecode = 45;  // R
    Bytes record = word(0xE0000004);
    for (uint32_t v : {remoteNtp, captureToSend}) {
        const Bytes w = word(v);
        record.insert(record.end(), w.begin(), w.end());
    }
    Bytes escaped;
    // The record's last word starts with three zero bytes, so escaping turns 00 00 00 1E into 00
    // 00 03 00 1E and the record grows from 12 to 13 bytes. The decoder must undo this before it
    // reads E.
    webrtc::H264::WriteRbsp(record.data(), record.size(), &escaped);
    rig.decode(annexB({seiUnit(kNewUuid, escaped), {0x41, 0x9a}}), 3000, 777, receiveToDecode);
    const yrtc::DecodeDelays delays = rig.decoder.delays();
    // The network delay is what remains of the end-to-end time after the sender's and receiver's
    // own shares: 1000 - 30 - 45 = 925 ms.
    EXPECT_EQ(delays.networkDelayMs, 5000000 - 4999000 - 30 - 45);
    EXPECT_EQ(delays.endToEndDelayMs, 5000000 - 4999000);
    EXPECT_EQ(delays.receiveToDecodeMs, 45);
    ASSERT_EQ(rig.receiver.frames.size(), 1u);
    // The render time is passed through as given; the delays don't alter it.
    EXPECT_EQ(rig.receiver.frames[0], std::make_pair(3000u, int64_t{777}));
}

TEST(CaptureTimeTest, DelaysUseTheCalibratedNtpClock) {
    ytesting::SntpDouble sntp;
    // One hour is far beyond the tolerance below, so a decoder that used the uncalibrated local
    // clock would fail clearly.
    constexpr int64_t kOffsetMs = 3600 * 1000;
    sntp.setOffsetMs(kOffsetMs);
    sntp.start();
    // The NTP clock is shared by the process: clear any earlier calibration first, then set the
    // server, then calibrate. It is cleared again at the end so that later tests don't inherit the
    // offset.
    NtpClock::resetForTesting();
    NtpClock::setServers(sntp.address());
    ASSERT_TRUE(NtpClock::calibrate());
    Rig rig;
    const int64_t localMs = RtcUtils::systemTimeMs();
    // Captured 150 ms ago on the sender's (NTP) clock, 20 ms before sending.
    Bytes record = word(0xE0000004);
    // The record has room for only the low 32 bits of the millisecond time.
    const Bytes t = word(static_cast<uint32_t>(localMs + kOffsetMs - 150));
    const Bytes e = word(20);
    record.insert(record.end(), t.begin(), t.end());
    record.insert(record.end(), e.begin(), e.end());
    Bytes escaped;
    webrtc::H264::WriteRbsp(record.data(), record.size(), &escaped);
    rig.decode(annexB({seiUnit(kNewUuid, escaped), {0x41, 0x9a}}), 3000, 0, 30);
    const yrtc::DecodeDelays delays = rig.decoder.delays();
    // Expects about 100 ms. The tolerance covers calibration error and the real time that passes
    // between reading localMs and decoding.
    EXPECT_NEAR(delays.networkDelayMs, 150 - 20 - 30, 40);
    EXPECT_NEAR(delays.endToEndDelayMs, 150, 40);
    NtpClock::resetForTesting();
    sntp.stop();
}

TEST(SeiToCodecTest, UnescapedSideInformationNeverReachesTheCodec) {
    Rig rig;
    const Bytes slice = {0x41, 0x9a, 0x01, 0x02};
    const Bytes startCodes[] = {{0x10, 0, 0, 1, 0x00, 0x00, 0x01, 0x65}, {0x10, 0, 0, 2, 0x00, 0x00, 0x00, 0x01}};
    uint32_t ts = 0;
    for (const Bytes& info : startCodes) {
        rig.decode(annexB({seiUnit(kFirstUuid, info), slice}), ts += 3000);
        ASSERT_FALSE(rig.shared->packets.empty());
        // The slice arrives with its own start code and nothing before it, so the whole SEI unit
        // was cut, including the part behind the false start code.
        EXPECT_EQ(rig.shared->packets.back(), annexB({slice}));
    }
    // The escaped capture-time record may stay.
    Bytes escaped;
    // Contains 00 00 01, which would read as a start code if left as it is. WriteRbsp inserts
    // three 03 bytes, 12 bytes becoming 15, so the frame can go to the codec whole.
    const Bytes record = {0xE0, 0, 0, 4, 0, 0, 1, 0, 0, 0, 0, 3};
    webrtc::H264::WriteRbsp(record.data(), record.size(), &escaped);
    const Bytes frame = annexB({seiUnit(kNewUuid, escaped), slice});
    rig.decode(frame, ts += 3000);
    EXPECT_EQ(rig.shared->packets.back(), frame);
    // A frame of side information alone gives the codec nothing.
    const size_t before = rig.shared->packets.size();
    rig.decode(annexB({seiUnit(kFirstUuid, startCodes[0])}), ts += 3000);
    EXPECT_EQ(rig.shared->packets.size(), before);
}

// With latency 2, six frames give four pictures, which must carry 3000 to 12000 and 1001 to 1004.
// Giving each picture the newest frame's values would pass at latency 0 only.
TEST(PictureMatchingTest, LatePicturesKeepTheirFramesTimestamps) {
    for (int latency : {0, 1, 2}) {
        SCOPED_TRACE(latency);
        Rig rig(yrtc::NtpTimeSource::process(), latency);
        for (uint32_t i = 1; i <= 6; ++i) rig.decode(annexB({{0x41, 0x9a}}), i * 3000, 1000 + i);
        ASSERT_EQ(rig.receiver.frames.size(), static_cast<size_t>(6 - latency));
        for (size_t k = 0; k < rig.receiver.frames.size(); ++k) {
            EXPECT_EQ(rig.receiver.frames[k].first, (k + 1) * 3000);
            EXPECT_EQ(rig.receiver.frames[k].second, static_cast<int64_t>(1000 + k + 1));
        }
    }
}

// Frame 4 goes in and no picture comes out, which leaves one record too many. Only the last
// picture is checked: those just after the gap may still carry an earlier frame's values.
TEST(PictureMatchingTest, ACodecThatDropsAFrameIsResynchronised) {
    Rig rig;
    for (uint32_t i = 1; i <= 3; ++i) rig.decode(annexB({{0x41, 0x9a}}), i * 3000, i);
    rig.shared->silent = true;
    rig.decode(annexB({{0x41, 0x9a}}), 4 * 3000, 4);
    rig.shared->silent = false;
    for (uint32_t i = 5; i <= 12; ++i) rig.decode(annexB({{0x41, 0x9a}}), i * 3000, i);
    // After a few pictures the dropped frame no longer shifts the rest.
    ASSERT_FALSE(rig.receiver.frames.empty());
    EXPECT_EQ(rig.receiver.frames.back().first, 12u * 3000);
    EXPECT_EQ(rig.receiver.frames.back().second, 12);
}

TEST(PictureMatchingTest, TenFramesWithoutPicturesForgetTheFirst) {
    Rig rig;
    rig.shared->silent = true;
    for (uint32_t i = 1; i <= 10; ++i) rig.decode(annexB({{0x41, 0x9a}}), i * 3000);
    // Starts after the ten frames, so the count covers only what the late picture logs.
    LogCapture logs;
    // By now the first frame's record is gone, so its picture has no timestamp to take and must be
    // dropped, not shown with another frame's.
    rig.codec->deliverNow();  // the first frame's picture, late
    EXPECT_EQ(logs.Count("Too many frames backed up in the decoder, dropping this one."), 1);
    EXPECT_TRUE(rig.receiver.frames.empty());
}

TEST(MuteTest, MutedFramesAreSkippedAndUnmutingWaitsForAKeyFrame) {
    Rig rig;
    // Rig::decode can't set the frame type, which matters here.
    auto decodeAs = [&](uint32_t ts, webrtc::FrameType type) {
        Frame f(annexB({{0x41, 0x9a}}), type);
        rig.decoder.decodeFrame(f.image, 0, 0, ts, 0, 0);
    };
    // The key frame at 3000 is skipped while muted, so it can't serve as the start after unmuting:
    // the delta at 6000 still waits, and decoding resumes with the key frame at 9000.
    rig.decoder.setMute(true);
    decodeAs(3000, webrtc::kVideoFrameKey);
    EXPECT_TRUE(rig.shared->packets.empty());
    rig.decoder.setMute(false);
    decodeAs(6000, webrtc::kVideoFrameDelta);
    EXPECT_TRUE(rig.shared->packets.empty());
    decodeAs(9000, webrtc::kVideoFrameKey);
    decodeAs(12000, webrtc::kVideoFrameDelta);
    EXPECT_EQ(rig.shared->packets.size(), 2u);
    // Skipped frames still took their records: the pictures keep their own.
    ASSERT_EQ(rig.receiver.frames.size(), 2u);
    EXPECT_EQ(rig.receiver.frames[0].first, 9000u);
    EXPECT_EQ(rig.receiver.frames[1].first, 12000u);
}

TEST(FrameBreakTest, BreaksAreCountedFromPictureGapsAndStalls) {
    // Must come before the rig, so that each time the decoder takes is from the fake clock.
    rtc::ScopedFakeClock clock;
    Rig rig;
    rig.decode(annexB({{0x41}}), 3000);
    clock.AdvanceTimeMillis(40);
    rig.decode(annexB({{0x41}}), 6000);
    clock.AdvanceTimeMillis(300);
    rig.decode(annexB({{0x41}}), 9000);
    clock.AdvanceTimeMillis(400);
    yrtc::FrameStatistics stats;
    // Pictures came at 0, 40 and 340 ms and the statistics are read at 740. The 300 ms gap is a
    // finished break, recorded as 238. The 400 ms since the last picture is a stall still open: it
    // adds to the count and the total but not to the list of durations.
    rig.decoder.getStatistics(&stats, "s1");
    EXPECT_EQ(stats.decodedFrameCount, 3);
    EXPECT_EQ(stats.frameBreakCount, 2);
    EXPECT_EQ(stats.frameBreakDurations, std::vector<int>{238});
    EXPECT_EQ(stats.frameBreakTotalMs, 238 + 400);
    // Reading also resets: a second read at the same instant finds nothing.
    rig.decoder.getStatistics(&stats, "s1");
    EXPECT_EQ(stats.decodedFrameCount, 0);
    EXPECT_EQ(stats.frameBreakCount, 0);
    EXPECT_TRUE(stats.frameBreakDurations.empty());
}

// ---------------------------------------------------------------------------

webrtc::VideoFrame grey(int w, int h, uint8_t luma) {
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(w, h);
    memset(buffer->MutableDataY(), luma, static_cast<size_t>(buffer->StrideY()) * h);
    // Chroma 128 is neutral, so red, green and blue come out equal. The height is rounded up
    // because an odd picture has an extra chroma row: 37 rows need 19.
    memset(buffer->MutableDataU(), 128, static_cast<size_t>(buffer->StrideU()) * ((h + 1) / 2));
    memset(buffer->MutableDataV(), 128, static_cast<size_t>(buffer->StrideV()) * ((h + 1) / 2));
    return webrtc::VideoFrame(buffer, 0, 0, webrtc::kVideoRotation_0);
}

// Owns the offscreen window and destroys it, so it must not be copied. Declare it before the
// display that draws into it, so that the display goes first.
struct Window {
    explicit Window(int w, int h) : handle(platform_os::createOffscreenWindow(w, h)) {}
    ~Window() { platform_os::destroyOffscreenWindow(handle); }
    void* hwnd() const { return platform_os::windowHandleToPointer(handle); }
    uint32_t centre() const {
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        platform_os::readOffscreenWindowPixels(handle, &px, &w, &h);
        // Pixels are stored row by row: at 320 by 180 the centre is 90 * 320 + 160 = 28960. If the
        // readback gave no pixels, at() throws instead of reading past the end.
        return px.at(static_cast<size_t>(h / 2) * w + w / 2);
    }
    platform_os::WindowHandle handle;
};

TEST(VideoDisplayTest, WindowsGetRenderersOnTheNextFrameAndNewOnesOnASizeChange) {
    LogCapture logs;
    Window window(320, 180);
    yrtc::VideoDisplay display("s1", nullptr);
    // Only registers the window; its renderer is made when a frame brings the picture size.
    display.AddRender(window.hwnd());
    EXPECT_EQ(display.rendererOf(window.hwnd()), nullptr);
    display.OnFrame(grey(640, 360, 200));
    D3D9VideoRenders* first = display.rendererOf(window.hwnd());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width(), 640);
    // The picture is grey, so one colour byte is enough. The limits lie well away from 200 and 40,
    // which leaves room for the change of range from YUV to RGB.
    EXPECT_GT(window.centre() & 0xFF, 150u);
    display.OnFrame(grey(640, 360, 40));
    // The same pointer shows that a frame of equal size reuses the renderer. After the size change
    // the width is compared instead, since a new object may get the old one's address.
    EXPECT_EQ(display.rendererOf(window.hwnd()), first);
    EXPECT_LT(window.centre() & 0xFF, 80u);
    display.OnFrame(grey(1280, 720, 200));
    ASSERT_NE(display.rendererOf(window.hwnd()), nullptr);
    EXPECT_EQ(display.rendererOf(window.hwnd())->width(), 1280);
    EXPECT_GT(window.centre() & 0xFF, 150u);
    // One subscribe result for the stream, at its first frame.
    EXPECT_EQ(logs.Count("onSubscribeResult0 msg: success uId = s1"), 1);
    display.DelRender(window.hwnd());
    EXPECT_EQ(display.rendererOf(window.hwnd()), nullptr);
}

TEST(VideoDisplayTest, WithoutWindowsPicturesGoToTheRoomConfigurationCallback) {
    // Keeps copies of the numbers and the first pixel, so nothing depends on the plane pointers
    // after the callback returns.
    struct Call {
        int width, height, format;
        int sizes[3];
        int strides[3];
        uint8_t firstPixel[4];
    };
    std::vector<Call> calls;
    auto config = std::make_shared<yrtc::RoomConfig>();
    config->videoRenderCallback = [&](uint8_t** planes, int* strides, std::string id, int w, int h, int* sizes,
                                      yrtc::VideoPixelFormat format) {
        EXPECT_EQ(id, "s2");
        Call c{w, h, format, {sizes[0], sizes[1], sizes[2]}, {strides[0], strides[1], strides[2]}, {}};
        memcpy(c.firstPixel, planes[0], 4);
        calls.push_back(c);
    };
    yrtc::setRoomConfig(config);
    yrtc::VideoDisplay display("s2", nullptr);
    display.OnFrame(grey(64, 36, 235));
    display.OnFrame(grey(64, 36, 16));
    // Changed on the configuration already in use: the display must look the format up again for
    // the next frame, not keep the one it started with.
    config->renderVideoFormat = 3;  // anything but ARGB: I420
    display.OnFrame(grey(64, 36, 16));
    // Cleared before the checks because the callback captures locals by reference, and a failed
    // ASSERT leaves the test at once.
    yrtc::setRoomConfig(nullptr);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].format, 11);
    EXPECT_EQ(calls[0].sizes[0], 64 * 36 * 4);
    EXPECT_EQ(calls[0].strides[0], 64 * 4);
    // The chroma size of the 64 by 36 picture is given even with ARGB, where the pixels are all in
    // the first plane.
    EXPECT_EQ(calls[0].sizes[1], 32 * 18);
    // Luma 235 is white and 16 is black in limited range, so conversion must stretch them to 255
    // and 0.
    EXPECT_EQ(calls[0].firstPixel[0], 255);  // B of white
    EXPECT_EQ(calls[0].firstPixel[3], 255);  // A
    EXPECT_EQ(calls[1].firstPixel[0], 0);
    EXPECT_EQ(calls[2].format, 1);
    EXPECT_EQ(calls[2].strides[0], 64);
    // I420 is handed over unconverted, so black stays 16 here where ARGB gave 0.
    EXPECT_EQ(calls[2].firstPixel[0], 16);
    EXPECT_EQ(calls[2].sizes[0], 64 * 36);
}

}  // namespace
