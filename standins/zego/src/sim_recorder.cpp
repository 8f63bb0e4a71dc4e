/*
 * Repacks encoded H.264 and AAC into an FLV file without decoding them. writeVideo and writeAudio
 * split their input into NAL units and ADTS frames, collect the codec parameters on the way, and
 * call open() until SPS, PPS and the AAC configuration are all known. From then on write() hands
 * packets to libavformat. The format context and the parameters are shared under mutex_, which the
 * public methods take and which open() and write() expect to be held. A failure is final: later
 * writes drop their input. The destructor writes the trailer.
 */
#include "sim_recorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zego_sim_detail {

namespace {

const int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// NAL units of an Annex-B buffer: (offset, size) pairs past their start codes.
std::vector<std::pair<size_t, size_t>> nalUnits(const uint8_t* d, size_t n) {
    // Zero bytes ahead of a start code are cut from the unit before it, which also covers the
    // four-byte start code. For 00 00 00 01 67 AA 00 00 00 01 68 the result is (4, 2) and (10, 1).
    // Input with no start code gives an empty list.
    std::vector<std::pair<size_t, size_t>> units;
    size_t i = 0, start = SIZE_MAX;
    while (i + 3 <= n) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            if (start != SIZE_MAX) {
                size_t end = i;
                while (end > start && d[end - 1] == 0) --end;
                units.push_back({start, end - start});
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX && start < n) units.push_back({start, n - start});
    return units;
}

// Width and height from an SPS (baseline/main profiles, no scaling lists).
class Bits {
public:
    Bits(const uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i) {  // drop emulation prevention bytes
            if (i >= 2 && d[i] == 3 && d[i - 1] == 0 && d[i - 2] == 0) continue;
            b_.push_back(d[i]);
        }
    }
    unsigned bit() {
        // Past the end the reader returns zero bits, so a truncated SPS cannot cause a read
        // outside the buffer.
        if (pos_ >= b_.size() * 8) return 0;
        unsigned v = (b_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return v;
    }
    unsigned bits(int n) {
        unsigned v = 0;
        while (n--) v = (v << 1) | bit();
        return v;
    }
    // Codes of more than 31 leading zeros are cut there (no shift past 31 bits).
    unsigned ue() {
        // Exp-Golomb code: count the zeros before the first 1, then read that many bits. For 00101
        // that is two zeros, then 01, so 3 + 1 = 4.
        int zeros = 0;
        while (!bit() && zeros < 31) ++zeros;
        return (1u << zeros) - 1 + bits(zeros);
    }
    int se() {
        // Unsigned codes 1, 2, 3, 4 stand for 1, -1, 2, -2.
        unsigned v = ue();
        return (v & 1) ? int((v + 1) / 2) : -int(v / 2);
    }

private:
    std::vector<uint8_t> b_;
    size_t pos_ = 0;
};

bool spsSize(const std::vector<uint8_t>& sps, int* w, int* h) {
    if (sps.size() < 4) return false;
    // The NAL header byte is skipped. Every field before the size has to be read, wanted or not,
    // because the codes vary in length and each one starts where the last ended.
    Bits b(sps.data() + 1, sps.size() - 1);
    const unsigned profile = b.bits(8);
    b.bits(16);
    b.ue();
    unsigned chroma = 1;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128) {
        chroma = b.ue();
        if (chroma == 3) b.bit();
        b.ue();
        b.ue();
        b.bit();
        if (b.bit()) {
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (b.bit()) {
                    // A scaling list is read just to keep the bit position right; once next is 0
                    // the rest of the list takes no bits.
                    int last = 8, next = 8;
                    for (int j = 0; j < (i < 6 ? 16 : 64); ++j) {
                        if (next) {
                            const int delta = b.se();
                            if (delta < -128 || delta > 127) return false;  // outside H.264's range
                            next = (last + delta + 256) % 256;
                        }
                        last = next ? next : last;
                    }
                }
        }
    }
    b.ue();
    const unsigned pocType = b.ue();
    if (pocType == 0) {
        b.ue();
    } else if (pocType == 1) {
        b.bit();
        b.se();
        b.se();
        for (unsigned n = b.ue(), i = 0; i < n && i < 256; ++i) b.se();
    }
    b.ue();
    b.bit();
    const unsigned mbW = b.ue() + 1, mbH = b.ue() + 1;
    const unsigned frameMbsOnly = b.bit();
    if (!frameMbsOnly) b.bit();
    b.bit();
    unsigned cl = 0, cr = 0, ct = 0, cb = 0;
    if (b.bit()) cl = b.ue(), cr = b.ue(), ct = b.ue(), cb = b.ue();
    // Cropping is counted in chroma units. For 1080 lines of 4:2:0 coded as frames, mbH is 68,
    // which gives 1088; a bottom crop of 4 times a cropY of 2 takes off the extra 8.
    const unsigned cropX = chroma == 0 ? 1 : 2, cropY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    *w = int(mbW * 16 - (cl + cr) * cropX);
    *h = int(mbH * 16 * (2 - frameMbsOnly) - (ct + cb) * cropY);
    return *w > 0 && *h > 0;
}

}  // namespace

FlvRecorder::FlvRecorder(std::string path) : path_(std::move(path)) {}

FlvRecorder::~FlvRecorder() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ctx_) return;
    if (opened_) {
        av_write_trailer(ctx_);
        if (ctx_->pb) bytes_ = uint64_t(avio_tell(ctx_->pb));
        avio_closep(&ctx_->pb);
    }
    avformat_free_context(ctx_);
}

bool FlvRecorder::failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

uint64_t FlvRecorder::bytesWritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ctx_ && ctx_->pb ? uint64_t(avio_tell(ctx_->pb)) : bytes_;
}

bool FlvRecorder::open() {
    if (opened_ || failed_) return opened_;
    // This is not a failure: the FLV header needs all three, so the caller tries again with a
    // later packet.
    if (sps_.empty() || pps_.empty() || asc_.empty()) return false;
    if (avformat_alloc_output_context2(&ctx_, nullptr, "flv", path_.c_str()) < 0 || !ctx_) {
        failed_ = true;
        return false;
    }
    AVStream* v = avformat_new_stream(ctx_, nullptr);
    AVStream* a = avformat_new_stream(ctx_, nullptr);
    if (!v || !a) {
        failed_ = true;
        return false;
    }
    // avcC from the parameter sets.
    std::vector<uint8_t> avcc = {1, sps_[1], sps_[2], sps_[3], 0xFF, 0xE1, uint8_t(sps_.size() >> 8),
                                 uint8_t(sps_.size())};
    // In the bytes above, 0xFF declares four-byte NAL lengths, the size writeVideo puts before
    // each unit, and 0xE1 declares one SPS. The sizes of the sets are big-endian, 16 bits each.
    avcc.insert(avcc.end(), sps_.begin(), sps_.end());
    avcc.push_back(1);
    avcc.push_back(uint8_t(pps_.size() >> 8));
    avcc.push_back(uint8_t(pps_.size()));
    avcc.insert(avcc.end(), pps_.begin(), pps_.end());
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = AV_CODEC_ID_H264;
    v->codecpar->width = width_;
    v->codecpar->height = height_;
    // libavformat frees the extradata along with the context, so it must come from FFmpeg's
    // allocator and carry the zeroed padding.
    v->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(v->codecpar->extradata, avcc.data(), avcc.size());
    v->codecpar->extradata_size = int(avcc.size());
    v->time_base = {1, 1000};
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_AAC;
    a->codecpar->sample_rate = sampleRate_;
    av_channel_layout_default(&a->codecpar->ch_layout, channels_);
    a->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(asc_.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(a->codecpar->extradata, asc_.data(), asc_.size());
    a->codecpar->extradata_size = int(asc_.size());
    a->time_base = {1, 1000};
    // A local file only: the file protocol, whatever the path looks like.
    AVDictionary* localOnly = nullptr;
    av_dict_set(&localOnly, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&ctx_->pb, path_.c_str(), AVIO_FLAG_WRITE, nullptr, &localOnly);
    av_dict_free(&localOnly);
    if (opened < 0 || avformat_write_header(ctx_, nullptr) < 0) {
        failed_ = true;
        return false;
    }
    opened_ = true;
    // Pictures that waited for the header go out in order of arrival, ahead of the packet that
    // opened the file.
    for (size_t i = 0; i < pendingVideo_.size(); ++i)
        write(0, pendingVideo_[i].data(), pendingVideo_[i].size(), pendingVideoTs_[i], true);
    pendingVideo_.clear();
    pendingVideoTs_.clear();
    return true;
}

void FlvRecorder::write(int stream, const uint8_t* data, size_t size, uint32_t ts, bool key) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt || av_new_packet(pkt, int(size)) < 0) {
        av_packet_free(&pkt);
        return;
    }
    memcpy(pkt->data, data, size);
    pkt->stream_index = stream;
    AVRational ms = {1, 1000};
    // avformat_write_header may replace the time base asked for in open(), so the stream's current
    // one is used.
    int64_t dts = av_rescale_q(ts, ms, ctx_->streams[stream]->time_base);
    // Two frames captured within one millisecond share a time stamp: the
    // container needs each one later than the one before.
    if (stream >= 0 && stream < 2) {
        // With a millisecond time base, stamps 40, 40, 41 are written as 40, 41, 42.
        if (lastDts_[stream] != INT64_MIN && dts <= lastDts_[stream]) dts = lastDts_[stream] + 1;
        lastDts_[stream] = dts;
    }
    // Decode and display time are the same, so pictures must arrive in display order.
    pkt->pts = pkt->dts = dts;
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    if (av_interleaved_write_frame(ctx_, pkt) < 0) failed_ = true;
    av_packet_free(&pkt);
}

void FlvRecorder::writeVideo(const std::vector<char>& annexB, uint32_t ts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(annexB.data());
    // Length-prefixed NAL units for FLV; parameter sets go to the header.
    std::vector<uint8_t> out;
    bool key = false;
    for (auto [off, len] : nalUnits(d, annexB.size())) {
        if (len == 0) continue;
        const int type = d[off] & 0x1f;
        if (type == 7) {
            sps_.assign(d + off, d + off + len);
            spsSize(sps_, &width_, &height_);
            continue;
        }
        if (type == 8) {
            pps_.assign(d + off, d + off + len);
            continue;
        }
        if (type == 5) key = true;
        out.push_back(uint8_t(len >> 24)), out.push_back(uint8_t(len >> 16));
        out.push_back(uint8_t(len >> 8)), out.push_back(uint8_t(len));
        out.insert(out.end(), d + off, d + off + len);
    }
    // A packet holding parameter sets alone, such as the publisher's replay, has done its work
    // here.
    if (out.empty()) return;
    if (!opened_) {
        if (!open()) {
            // Until the sound's parameters are known, key pictures wait.
            if (key) pendingVideo_.assign(1, out), pendingVideoTs_.assign(1, ts);
            else if (!pendingVideo_.empty()) pendingVideo_.push_back(out), pendingVideoTs_.push_back(ts);
            return;
        }
    }
    write(0, out.data(), out.size(), ts, key);
}

void FlvRecorder::writeAudio(const std::vector<char>& adts, uint32_t ts) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return;
    const uint8_t* d = reinterpret_cast<const uint8_t*>(adts.data());
    size_t pos = 0;
    while (pos + 7 <= adts.size()) {
        const uint8_t* h = d + pos;
        if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return;
        // The length is 13 bits spread over three bytes and includes the header: 46 in h[4] and 3
        // in the top bits of h[5] give 46 * 8 + 3 = 371.
        const size_t frameLen = ((h[3] & 0x03u) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
        const size_t headerLen = (h[1] & 0x01) ? 7 : 9;
        if (frameLen < headerLen || pos + frameLen > adts.size()) return;
        const int profile = (h[2] >> 6) + 1, rateIndex = (h[2] >> 2) & 0x0F;
        const int channels = ((h[2] & 0x01) << 2) | (h[3] >> 6);
        if (rateIndex >= 13) return;
        if (asc_.empty()) {
            // AAC LC (profile 2) at 48000 Hz (index 3) in mono gives the bytes 0x11 0x88.
            asc_ = {uint8_t((profile << 3) | (rateIndex >> 1)), uint8_t(((rateIndex & 1) << 7) | (channels << 3))};
            sampleRate_ = kAdtsRates[rateIndex];
            channels_ = channels;
        }
        // Sound that arrives before the file can be opened is dropped, not kept as pictures are.
        if (opened_ || open()) write(1, h + headerLen, frameLen - headerLen, ts, true);
        pos += frameLen;
    }
}

}  // namespace zego_sim_detail
