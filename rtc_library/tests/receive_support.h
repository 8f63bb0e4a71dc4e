// Doubles and packet builders of the receive-side tests.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VideoFrame.h"
#include "media_shared/rtc/ori/tests/ori_receive_test_util.h"

namespace yrtc_test {

using Bytes = std::vector<uint8_t>;
using yrtc::testing_ori::ParseHeader;
using yrtc::testing_ori::RtcpCapture;
using yrtc::testing_ori::RtpBytes;

// Waits (real time) until |pred| holds or |ms| pass.
template <typename Pred>
bool waitFor(Pred pred, int ms = 2000) {
    // The deadline uses the steady clock, so a change of the wall clock can't stretch or cut the
    // wait. The predicate runs on the caller's thread with no lock held here, so one that reads
    // data shared with another thread must lock for itself, as VideoOut::unitCount() does.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last check after the deadline: it catches a condition that came true during the final
    // sleep, and means the predicate runs at least once even when ms is 0.
    return pred();
}

// An I420 picture with its own planes.
class TestPicture : public yalo::VideoFrame {
public:
    // Chroma sizes round up, so odd dimensions keep their last column and row: 5x3 gives 15 luma
    // bytes and 3 * 2 = 6 bytes in each chroma plane. The width is widened to size_t before the
    // luma product is taken.
    TestPicture(int w, int h)
        : w_(w), h_(h), y_(static_cast<size_t>(w) * h, 128), u_(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), 128),
          v_(u_.size(), 128) {}
    int32_t width() const override { return w_; }
    int32_t height() const override { return h_; }
    const uint8_t* DataY() const override { return y_.data(); }
    const uint8_t* DataU() const override { return u_.data(); }
    const uint8_t* DataV() const override { return v_.data(); }
    int32_t StrideY() const override { return w_; }
    // Rows are packed without padding, so this must stay the same rounded-up width the constructor
    // used to size the chroma planes.
    int32_t StrideU() const override { return (w_ + 1) / 2; }
    int32_t StrideV() const override { return (w_ + 1) / 2; }
    uint8_t* MutableDataY() override { return y_.data(); }
    uint8_t* MutableDataU() override { return u_.data(); }
    uint8_t* MutableDataV() override { return v_.data(); }
    void fillBlack() override {}
    void set_timestamp(uint32_t) override {}
    uint32_t timestamp() const override { return 0; }
    void set_time2_ms(int64_t) override {}
    int64_t time2_ms() const override { return 0; }
    void set_value(int32_t) override {}
    int32_t value() const override { return 0; }
    void set_time_ms(int64_t) override {}
    int64_t time_ms() const override { return 0; }
    void copyFrom(int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*, const uint8_t*,
                  const uint8_t*) override {}

private:
    int w_, h_;
    // u_ has to be declared before v_: members are initialised in declaration order, and v_ takes
    // its length from u_.size().
    std::vector<uint8_t> y_, u_, v_;
};

// 10 ms of stereo PCM at 48 kHz.
class TestPcm : public yalo::AudioFrame {
public:
    // 48000 samples/s * 0.01 s * 2 channels = 960 values, so samples() counts both channels
    // together, not 480 per channel.
    TestPcm() : pcm_(960, 0) {}
    int16_t* data() const override { return const_cast<int16_t*>(pcm_.data()); }
    int32_t channels() const override { return 2; }
    int32_t sample_rate() const override { return 48000; }
    int32_t samples() const override { return 960; }
    void set_channels(int32_t) override {}
    void set_samples(int32_t) override {}
    void set_sample_rate(int32_t) override {}
    void set_id(int32_t) override {}
    int32_t id() const override { return 0; }
    void mute() override {}
    void set_time2_ms(int64_t) override {}
    void set_timestamp(uint32_t) override {}
    uint32_t timestamp() const override { return 0; }
    void set_time_ms(int64_t) override {}
    int64_t time_ms() const override { return 0; }
    void set_voice_active(bool) override {}
    bool voice_active() const override { return true; }
    bool toStereo() override { return true; }
    void updateFrame(int32_t, uint32_t, const int16_t*, int32_t, int32_t, bool, int32_t) override {}
    void scale(float) override {}
    bool mix(const AudioFrame&) override { return true; }

private:
    std::vector<int16_t> pcm_;
};

// A user-data SEI unit (NAL header first, no start code) whose size field
// declares |declared| bytes and that holds |present| payload bytes.
inline Bytes SeiUnit(size_t declared, const Bytes& payload) {
    // NAL type 6 is SEI, and payload type 5 is unregistered user data.
    Bytes u = {0x06, 0x05};
    size_t s = declared;
    // The size is coded as a run of 0xFF bytes, each worth 255, and a last byte below 255: 300
    // becomes FF 2D, and 255 becomes FF 00, which is why the test is >= and not >.
    while (s >= 255) {
        u.push_back(0xFF);
        s -= 255;
    }
    u.push_back(static_cast<uint8_t>(s));
    // The payload goes in as is, whatever size was declared and without emulation prevention
    // bytes, so start codes inside it stay visible to a parser.
    u.insert(u.end(), payload.begin(), payload.end());
    // RBSP trailing bits: the stop bit, then zeros up to the byte boundary.
    u.push_back(0x80);
    return u;
}

// Offsets put in starts point at each start code, not at the NAL header: three 2-byte units give
// 0, 6, 12. They are appended, so pass an empty vector.
inline Bytes AnnexB(const std::vector<Bytes>& units, std::vector<int>* starts = nullptr) {
    Bytes out;
    for (const Bytes& u : units) {
        if (starts) starts->push_back(static_cast<int>(out.size()));
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

}  // namespace yrtc_test
