// H.264 clips for the packet buffer harnesses: an Annex B file split into
// pictures (a picture ends before an SPS or a slice with first_mb_in_slice
// 0), RTP payloads made from a picture's units (single NAL units, STAP-A,
// FU-A), and a libavcodec decoder that takes one picture at a time.
// Header-only: each harness includes it and links libavcodec.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace yalo_fuzz {

using Bytes = std::vector<uint8_t>;

struct ClipPicture {
    std::vector<Bytes> nals;  // without start codes
    Bytes annexB;             // each unit behind a 4-byte start code
    bool key = false;         // opens with an SPS
};

[[noreturn]] inline void ClipFail(const char* what, const char* path) {
    std::fprintf(stderr, "clip %s: %s\n", path, what);
    std::abort();
}

// The clip's pictures; aborts when the file is missing or empty.
inline std::vector<ClipPicture> LoadClip(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes es((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> nals;
    for (size_t i = 0; i + 3 < es.size();) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            size_t j = i + 3;
            while (j + 2 < es.size() && !(es[j] == 0 && es[j + 1] == 0 && (es[j + 2] == 1 || es[j + 2] == 0)))
                ++j;
            if (j + 2 >= es.size())
                j = es.size();
            nals.emplace_back(es.begin() + static_cast<std::ptrdiff_t>(i + 3),
                              es.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
        } else {
            ++i;
        }
    }
    std::vector<ClipPicture> pictures;
    bool slice_seen = false;
    for (const Bytes& nal : nals) {
        if (nal.empty())
            continue;
        const int type = nal[0] & 0x1F;
        // first_mb_in_slice is 0 when the first bit after the header is 1.
        const bool first_slice = (type == 1 || type == 5) && nal.size() > 1 && (nal[1] & 0x80);
        if (pictures.empty() || (slice_seen && (type == 7 || first_slice))) {
            pictures.emplace_back();
            slice_seen = false;
        }
        ClipPicture& p = pictures.back();
        slice_seen |= type == 1 || type == 5;
        p.key |= type == 7;
        p.nals.push_back(nal);
        p.annexB.insert(p.annexB.end(), {0, 0, 0, 1});
        p.annexB.insert(p.annexB.end(), nal.begin(), nal.end());
    }
    if (pictures.empty())
        ClipFail("no pictures", path);
    return pictures;
}

// FU-A fragments of |nal| ending at the payload offsets |ends| (increasing,
// the last nal.size()).
inline std::vector<Bytes> FuA(const Bytes& nal, const std::vector<size_t>& ends) {
    std::vector<Bytes> out;
    const int type = nal[0] & 0x1F;
    size_t at = 1;
    for (size_t end : ends) {
        Bytes fu = {static_cast<uint8_t>((nal[0] & 0xE0) | 28),
                    static_cast<uint8_t>((at == 1 ? 0x80 : 0) | (end == nal.size() ? 0x40 : 0) | type)};
        fu.insert(fu.end(), nal.begin() + static_cast<std::ptrdiff_t>(at),
                  nal.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back(std::move(fu));
        at = end;
    }
    return out;
}

// FU-A fragments of at most |max_payload| bytes each.
inline std::vector<Bytes> FuAOfAtMost(const Bytes& nal, size_t max_payload) {
    std::vector<size_t> ends;
    for (size_t at = 1; at < nal.size(); at += max_payload - 2)
        ends.push_back(std::min(nal.size(), at + max_payload - 2));
    return FuA(nal, ends);
}

// |nal| in |pieces| FU-A fragments of about equal size (fewer when the unit
// is too short).
inline std::vector<Bytes> FuAInPieces(const Bytes& nal, size_t pieces) {
    pieces = std::max<size_t>(1, std::min(pieces, nal.size() - 1));
    std::vector<size_t> ends;
    for (size_t k = 1; k <= pieces; ++k)
        ends.push_back(1 + (nal.size() - 1) * k / pieces);
    return FuA(nal, ends);
}

// One STAP-A of |nals| (a single NAL unit packet when there is one).
inline Bytes StapA(const std::vector<Bytes>& nals) {
    if (nals.size() == 1)
        return nals[0];
    Bytes out = {24};
    for (const Bytes& nal : nals) {
        out.push_back(static_cast<uint8_t>(nal.size() >> 8));
        out.push_back(static_cast<uint8_t>(nal.size()));
        out.insert(out.end(), nal.begin(), nal.end());
        out[0] = static_cast<uint8_t>(out[0] | (nal[0] & 0x60));
    }
    return out;
}

// A libavcodec H.264 decoder that gives out each picture as soon as it has
// it (low delay, one thread), strict about bitstream errors.
class ClipDecoder {
public:
    ClipDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx_ = avcodec_alloc_context3(codec);
        ctx_->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM;
        ctx_->thread_count = 1;
        ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(ctx_, codec, nullptr) < 0)
            ClipFail("the decoder does not open", "");
        pkt_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~ClipDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&ctx_);
    }
    ClipDecoder(const ClipDecoder&) = delete;
    ClipDecoder& operator=(const ClipDecoder&) = delete;

    // Null when |annexB| (one whole picture) decodes without an error into
    // exactly one picture; else what went wrong.
    const char* Decode(Bytes annexB) {
        pkt_->data = annexB.data();
        pkt_->size = static_cast<int>(annexB.size());
        if (avcodec_send_packet(ctx_, pkt_) < 0)
            return "a whole picture does not decode";
        int out = 0;
        while (avcodec_receive_frame(ctx_, frame_) == 0) {
            ++out;
            if (frame_->decode_error_flags != 0)
                return "a whole picture decodes with errors";
        }
        return out == 1 ? nullptr : "a whole picture does not come out of the decoder";
    }

private:
    AVCodecContext* ctx_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
};

}  // namespace yalo_fuzz
