// H.264 encoder over x264: low-latency, no B-frames, parameter sets before
// every key picture. The encoder opens on the first picture (its size is not
// known earlier) and reopens when the picture size changes.
//
// Rate: a constant quality fine enough that the VBV bound is what limits the
// rate (maximum = the target, a buffer of half a second of it). A new target
// acts on the next picture in both directions; x264's average-bitrate mode
// would carry its past spending along for seconds.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "codec_internal.h"

namespace yalo {
namespace codec {
namespace {

class H264Encoder final : public IYaloVideoEncoder {
public:
    explicit H264Encoder(int type) : type_(type) {}
    ~H264Encoder() override { close(); }

    void setFrameRate(int fps) override {
        std::lock_guard<std::mutex> l(mu_);
        if (fps > 0 && fps <= 120) fps_ = fps;
    }
    // Lock-free: the encoder calls back under its own lock, and a rate
    // controller may hold a lock of its own that those callbacks lead to.
    // The new target acts on the next picture.
    int setBitrate(int kbps) override {
        if (kbps <= 0) return -1;
        pendingKbps_ = kbps;
        return 0;
    }
    void requestKeyFrame() override { keyRequested_ = true; }
    void updateSendRate(int kbps) override { setBitrate(kbps); }
    bool init(VideoEncoderCallback* callback, VideoEncoderParam param) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!callback) return false;
        callback_ = callback;
        param_ = param;
        pendingKbps_ = 0;
        if (param_.bitrate <= 0) param_.bitrate = 300;
        if (param_.keyFrameInterval <= 0) param_.keyFrameInterval = fps_ * 2;
        stopped_ = false;
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> l(mu_);
        stopped_ = true;
        close();
    }
    bool nextPacket(bool*, bool*, bool*, const uint8_t**, int*) override { return false; }
    int encodedFrames() const override { return frames_; }
    int type() const override { return type_; }
    void enableROI(bool) override {}

    void encode(VideoFrame* frame, int timestamp) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!frame || !callback_ || stopped_) return;
        applyPendingRate();
        int w = frame->width(), h = frame->height();
        if (w < 2 || h < 2 || w > 8192 || h > 8192 || (w & 1) || (h & 1)) return;
        if (!enc_ || w != width_ || h != height_) {
            close();
            if (!open(w, h)) return;
        }
        x264_picture_t in;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_I420;
        in.img.i_plane = 3;
        in.img.plane[0] = const_cast<uint8_t*>(frame->DataY());
        in.img.plane[1] = const_cast<uint8_t*>(frame->DataU());
        in.img.plane[2] = const_cast<uint8_t*>(frame->DataV());
        in.img.i_stride[0] = frame->StrideY();
        in.img.i_stride[1] = frame->StrideU();
        in.img.i_stride[2] = frame->StrideV();
        in.i_pts = pts_++;
        in.i_type = keyRequested_.exchange(false) ? X264_TYPE_IDR : X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        int size = x264_encoder_encode(enc_, &nals, &count, &in, &out);
        if (size < 0) {
            log("x264 encode failed");
            return;
        }
        ++frames_;
        deliver(nals, count, static_cast<uint32_t>(timestamp), out.b_keyframe != 0);
    }

private:
    void applyPendingRate() {
        const int kbps = pendingKbps_.exchange(0);
        if (kbps <= 0 || (kbps == param_.bitrate && enc_)) return;
        param_.bitrate = kbps;
        if (!enc_) return;
        x264_param_t p;
        x264_encoder_parameters(enc_, &p);
        applyRate(&p, kbps);
        if (x264_encoder_reconfig(enc_, &p) < 0) log("x264 reconfig failed " + std::to_string(kbps) + " kbps");
    }
    bool open(int w, int h) {
        x264_param_t p;
        if (x264_param_default_preset(&p, "veryfast", "zerolatency") < 0) return false;
        p.i_csp = X264_CSP_I420;
        p.i_width = w;
        p.i_height = h;
        p.i_fps_num = static_cast<uint32_t>(fps_);
        p.i_fps_den = 1;
        p.i_timebase_num = 1;
        p.i_timebase_den = static_cast<uint32_t>(fps_);
        p.i_threads = 1;
        p.i_bframe = 0;
        p.i_keyint_max = param_.keyFrameInterval;
        p.i_keyint_min = 1;
        p.b_repeat_headers = 1;
        p.b_annexb = 1;
        p.b_aud = 0;
        p.i_log_level = X264_LOG_NONE;
        p.rc.i_rc_method = X264_RC_CRF;
        p.rc.f_rf_constant = kQuality;
        applyRate(&p, param_.bitrate);
        if (x264_param_apply_profile(&p, "baseline") < 0) return false;
        enc_ = x264_encoder_open(&p);
        if (!enc_) {
            log("x264 open failed " + std::to_string(w) + "x" + std::to_string(h));
            return false;
        }
        width_ = w;
        height_ = h;
        pts_ = 0;
        log("x264 opened " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(param_.bitrate) +
            " kbps");
        return true;
    }
    static void applyRate(x264_param_t* p, int kbps) {
        p->rc.i_bitrate = kbps;
        p->rc.i_vbv_max_bitrate = kbps;
        p->rc.i_vbv_buffer_size = std::max(1, kbps / 2);
    }
    void close() {
        if (enc_) x264_encoder_close(enc_);
        enc_ = nullptr;
        width_ = height_ = 0;
    }

    // x264 hands out NAL units with start codes (3 or 4 bytes). Its own
    // version SEI is dropped: receivers read SEI user data as side information.
    void deliver(x264_nal_t* nals, int count, uint32_t ts, bool key) {
        struct Unit {
            const uint8_t* data;
            int size;
            int type;
        };
        std::vector<Unit> units;
        for (int i = 0; i < count; ++i) {
            const uint8_t* p = nals[i].p_payload;
            int n = nals[i].i_payload;
            int sc = (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) ? 4 : (n >= 3 && p[2] == 1 ? 3 : 0);
            if (n - sc <= 0) continue;
            int t = p[sc] & 0x1F;
            if (t == 6) continue;
            units.push_back({p + sc, n - sc, t});
        }
        if (units.empty()) return;
        static const uint8_t kStart[4] = {0, 0, 0, 1};
        if (type_ == kCodecH264AnnexBNal) {
            for (const Unit& u : units) {
                buf_.assign(kStart, kStart + 4);
                buf_.insert(buf_.end(), u.data, u.data + u.size);
                callback_->onEncodedVideoPkt(buf_.data(), static_cast<int>(buf_.size()), ts, key ? 1 : 0, 0);
            }
        } else if (type_ == kCodecH264NalUnits) {
            // parameter sets alone (count 2), then the picture units
            std::vector<int> offsets;
            buf_.clear();
            auto flush = [&](int keyFlag) {
                if (offsets.empty()) return;
                callback_->onEncodedVideo(buf_.data(), static_cast<int>(buf_.size()), static_cast<int>(offsets.size()),
                                          offsets.data(), ts, keyFlag, 0);
                offsets.clear();
                buf_.clear();
            };
            for (const Unit& u : units) {
                if (u.type == 7 || u.type == 8) {
                    offsets.push_back(static_cast<int>(buf_.size()));
                    buf_.insert(buf_.end(), u.data, u.data + u.size);
                }
            }
            flush(1);
            for (const Unit& u : units) {
                if (u.type != 7 && u.type != 8) {
                    offsets.push_back(static_cast<int>(buf_.size()));
                    buf_.insert(buf_.end(), u.data, u.data + u.size);
                }
            }
            flush(key ? 1 : 0);
        } else {
            buf_.clear();
            for (const Unit& u : units) {
                buf_.insert(buf_.end(), kStart, kStart + 4);
                buf_.insert(buf_.end(), u.data, u.data + u.size);
            }
            callback_->onEncodedVideoPkt(buf_.data(), static_cast<int>(buf_.size()), ts, key ? 1 : 0, 0);
        }
    }

    static constexpr float kQuality = 10;  // x264 rate factor: 0 lossless .. 51

    const int type_;
    std::mutex mu_;
    VideoEncoderCallback* callback_ = nullptr;
    VideoEncoderParam param_;
    int fps_ = 20;
    x264_t* enc_ = nullptr;
    int width_ = 0, height_ = 0;
    int64_t pts_ = 0;
    std::atomic<int> frames_{0};  // read by statistics threads
    bool stopped_ = false;
    std::atomic<bool> keyRequested_{false};
    std::atomic<int> pendingKbps_{0};  // a target set since the last picture
    std::vector<uint8_t> buf_;
};

}  // namespace

IYaloVideoEncoder* newH264Encoder(int type) { return new H264Encoder(type); }

}  // namespace codec
}  // namespace yalo
