// VP8 encoder over libvpx: real-time, one token partition beside the first
// partition, each partition handed out as its own packet. The encoder opens on
// the first picture and reopens when the picture size changes.
//
// Locking: encodeMu_ serialises encode() including its callback, so the
// callback may call nextPacket, setBitrate, requestKeyFrame or enableROI
// (they take mu_ or packetMu_ only).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "codec_internal.h"
#include "vp8_settings.h"

namespace yalo {
namespace codec {
namespace {

struct Vp8Packet {
    std::vector<uint8_t> data;
    bool keyFrame = false;
    bool notFinished = false;
    bool nonReference = false;
};

class Vp8Encoder final : public IYaloVideoEncoder {
public:
    ~Vp8Encoder() override { close(); }

    void setFrameRate(int fps) override {
        std::lock_guard<std::mutex> l(mu_);
        if (fps <= 0 || fps > 120 || fps == fps_) return;
        fps_ = fps;
        if (open_) {
            cfg_.g_timebase.den = fps_;
            // an encoder that refuses the change reopens on the next picture
            if (vpx_codec_enc_config_set(&codec_, &cfg_) != VPX_CODEC_OK) close();
        }
    }
    int setBitrate(int kbps) override {
        std::lock_guard<std::mutex> l(mu_);
        if (kbps <= 0) return -1;
        ceiling_ = kbps;
        return applyLocked(kbps);
    }
    void requestKeyFrame() override { keyRequested_ = true; }
    // The rate the stream really leaves at: it may hold the encoder below
    // its set bitrate, never lift it above (a sender that measures its own
    // output would otherwise chase every overshoot upwards).
    void updateSendRate(int kbps) override {
        std::lock_guard<std::mutex> l(mu_);
        if (kbps <= 0) return;
        applyLocked(std::min(kbps, ceiling_));
    }
    bool init(VideoEncoderCallback* callback, VideoEncoderParam param) override {
        std::lock_guard<std::mutex> l(mu_);
        if (!callback) return false;
        callback_ = callback;
        bitrate_ = param.bitrate > 0 ? param.bitrate : 300;
        ceiling_ = bitrate_;
        keyInterval_ = param.keyFrameInterval > 0 ? param.keyFrameInterval : fps_ * 2;
        stopped_ = false;
        return true;
    }
    void stop() override {
        std::lock_guard<std::mutex> e(encodeMu_);
        std::lock_guard<std::mutex> l(mu_);
        stopped_ = true;
        close();
        std::lock_guard<std::mutex> p(packetMu_);
        packets_.clear();
        next_ = 0;
    }
    bool nextPacket(bool* keyFrame, bool* notFinished, bool* nonReference, const uint8_t** data,
                    int* length) override {
        std::lock_guard<std::mutex> p(packetMu_);
        if (next_ >= packets_.size()) return false;
        const Vp8Packet& pk = packets_[next_++];
        if (keyFrame) *keyFrame = pk.keyFrame;
        if (notFinished) *notFinished = pk.notFinished;
        if (nonReference) *nonReference = pk.nonReference;
        if (data) *data = pk.data.data();
        if (length) *length = static_cast<int>(pk.data.size());
        return true;
    }
    int encodedFrames() const override { return frames_; }
    int type() const override { return kCodecVP8; }
    void enableROI(bool enable) override {
        std::lock_guard<std::mutex> l(mu_);
        if (enable == roi_) return;
        roi_ = enable;
        if (open_) applyRoi();
    }

    void encode(VideoFrame* frame, int timestamp) override {
        std::lock_guard<std::mutex> e(encodeMu_);
        VideoEncoderCallback* cb = nullptr;
        bool key = false;
        {
            std::lock_guard<std::mutex> l(mu_);
            if (!frame || !callback_ || stopped_) return;
            const int w = frame->width(), h = frame->height();
            if (w < 2 || h < 2 || w > 8192 || h > 8192 || (w & 1) || (h & 1)) return;
            if (!frame->DataY() || !frame->DataU() || !frame->DataV()) return;
            if (!open_ || w != width_ || h != height_) {
                close();
                if (!open(w, h)) return;
            }
            vpx_image_t img;
            vp8WrapI420(&img, frame);
            const vpx_enc_frame_flags_t flags = keyRequested_.exchange(false) ? VPX_EFLAG_FORCE_KF : 0;
            if (vpx_codec_encode(&codec_, &img, pts_, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
                log(std::string("vpx encode failed: ") + vpx_codec_error(&codec_));
                return;
            }
            ++pts_;
            std::vector<Vp8Packet> out;
            vpx_codec_iter_t iter = nullptr;
            while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec_, &iter)) {
                if (pkt->kind != VPX_CODEC_CX_FRAME_PKT || pkt->data.frame.sz == 0) continue;
                Vp8Packet p;
                const auto* bytes = static_cast<const uint8_t*>(pkt->data.frame.buf);
                p.data.assign(bytes, bytes + pkt->data.frame.sz);
                p.keyFrame = (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
                p.notFinished = (pkt->data.frame.flags & VPX_FRAME_IS_FRAGMENT) != 0;
                p.nonReference = (pkt->data.frame.flags & VPX_FRAME_IS_DROPPABLE) != 0;
                key = key || p.keyFrame;
                out.push_back(std::move(p));
            }
            if (out.empty()) return;  // dropped by rate control
            // the last partition of a frame never says more is coming
            out.back().notFinished = false;
            ++frames_;
            {
                std::lock_guard<std::mutex> p(packetMu_);
                packets_.swap(out);
                next_ = 0;
            }
            cb = callback_;
        }
        cb->onEncodedVideoVP8(key ? 1 : 0, 0, static_cast<uint32_t>(timestamp));
    }

private:
    int applyLocked(int kbps) {
        if (kbps == bitrate_ && open_) return 0;
        bitrate_ = kbps;
        if (!open_) return 0;
        cfg_.rc_target_bitrate = static_cast<unsigned>(kbps);
        return vpx_codec_enc_config_set(&codec_, &cfg_) == VPX_CODEC_OK ? 0 : -1;
    }

    // Caller holds mu_.
    bool open(int w, int h) {
        if (!vp8Config(&cfg_, w, h, fps_, bitrate_, keyInterval_)) return false;
        if (vpx_codec_enc_init(&codec_, vpx_codec_vp8_cx(), &cfg_, kVp8InitFlags) != VPX_CODEC_OK) {
            log("vpx open failed " + std::to_string(w) + "x" + std::to_string(h));
            return false;
        }
        open_ = true;
        vp8Controls(&codec_);
        width_ = w;
        height_ = h;
        pts_ = 0;
        if (roi_) applyRoi();
        log("vpx opened " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(bitrate_) + " kbps");
        return true;
    }
    // The centre of the picture (half its width and height) is coded with a
    // finer quantiser than the rest. Caller holds mu_.
    void applyRoi() {
        vpx_roi_map_t roi;
        std::memset(&roi, 0, sizeof(roi));
        roi.rows = static_cast<unsigned>((height_ + 15) / 16);
        roi.cols = static_cast<unsigned>((width_ + 15) / 16);
        if (roi_) {
            roiMap_.assign(static_cast<size_t>(roi.rows) * roi.cols, 0);
            for (unsigned r = roi.rows / 4; r < roi.rows - roi.rows / 4; ++r)
                for (unsigned c = roi.cols / 4; c < roi.cols - roi.cols / 4; ++c) roiMap_[r * roi.cols + c] = 1;
            roi.roi_map = roiMap_.data();
            roi.delta_q[1] = -12;
        }
        if (vpx_codec_control(&codec_, VP8E_SET_ROI_MAP, &roi) != VPX_CODEC_OK)
            log(std::string("vpx region-of-interest map refused: ") + vpx_codec_error(&codec_));
    }
    void close() {
        if (open_) vpx_codec_destroy(&codec_);
        open_ = false;
        width_ = height_ = 0;
    }

    std::mutex encodeMu_;
    std::mutex mu_;
    VideoEncoderCallback* callback_ = nullptr;
    vpx_codec_ctx_t codec_{};
    vpx_codec_enc_cfg_t cfg_{};
    bool open_ = false;
    int fps_ = 20;
    int bitrate_ = 300;
    int ceiling_ = 300;  // the latest bitrate set by init or setBitrate
    int keyInterval_ = 40;
    int width_ = 0, height_ = 0;
    int64_t pts_ = 0;
    std::atomic<int> frames_{0};
    bool stopped_ = false;
    bool roi_ = false;
    std::vector<uint8_t> roiMap_;
    std::atomic<bool> keyRequested_{false};

    std::mutex packetMu_;
    std::vector<Vp8Packet> packets_;
    size_t next_ = 0;
};

}  // namespace

IYaloVideoEncoder* newVp8Encoder() { return new Vp8Encoder(); }

}  // namespace codec
}  // namespace yalo
