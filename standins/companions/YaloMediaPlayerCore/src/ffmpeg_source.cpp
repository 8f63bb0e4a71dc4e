// Media read with libavformat, decoded with libavcodec, pictures converted to BGRA with
// libswscale and sound to 16-bit stereo at 48 kHz with libswresample.
#include <cmath>
#include <cstring>
#include <deque>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media_source.h"
#include "yffmpeg/log.h"
#include "yffmpeg/tls.h"

namespace yalo_player_core {
namespace {

// Opens a file or URL, decodes its best video and audio stream and hands out BGRA pictures and 48
// kHz stereo sound one frame at a time. open must succeed before read or seek is called. read
// pulls packets until a decoder yields something; receive converts each decoded frame and queues
// it in ready_, from which read serves its caller. Times are in milliseconds counted from the
// start of the media, and seek turns them back into the file's own time. The abort flag, which is
// shared with the caller, ends blocking input.
std::string avError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// libav polls this during blocking input and gives up when it returns 1. A null flag never
// interrupts.
int interruptCallback(void* opaque) {
    auto* flag = static_cast<const std::atomic<bool>*>(opaque);
    return flag && flag->load() ? 1 : 0;
}

// What each kind of address may open beneath it: a file plays local playlists,
// keys and segments only; a network address its own protocols (an https one
// never plain http).
const char* protocolWhitelist(const std::string& scheme) {
    if (scheme == "file") return "file,crypto,hls";
    if (scheme == "http" || scheme == "https") return "http,https,tcp,tls,crypto,hls";
    // For other schemes there is no list, and open then leaves the protocol_whitelist option
    // unset.
    return nullptr;
}

class FfmpegSource final : public MediaSource {
public:
    FfmpegSource(std::string url, const std::atomic<bool>* abort, SourceOptions options)
        : url_(std::move(url)), abort_(abort), options_(std::move(options)) {}
    // These libav functions accept null pointers, so a source whose open failed halfway, or was
    // never called, is destroyed the same way.
    ~FfmpegSource() override {
        sws_freeContext(sws_);
        swr_free(&swr_);
        avcodec_free_context(&vdec_);
        avcodec_free_context(&adec_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avformat_close_input(&fmt_);
    }

    bool open(std::string* error) override {
        yffmpeg::setUp();  // libav's own lines go through the process's log, never to standard error
        fmt_ = avformat_alloc_context();
        if (!fmt_) return fail(error, "out of memory");
        // Set before the open, so that a connection that hangs there can be interrupted too. The
        // const_cast only satisfies the void pointer; the callback just reads the flag.
        fmt_->interrupt_callback.callback = interruptCallback;
        fmt_->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(abort_);
        // Every open of the demuxer, the first and the nested ones (playlists,
        // keys, segments), checks its TLS peer and keeps to the address's scheme.
        yffmpeg::checkEveryOpen(fmt_);
        AVDictionary* opts = nullptr;
        // In microseconds, so 10 seconds. The caller's options are added afterwards and may
        // replace it, while the protocol list is set after them and so replaces theirs.
        av_dict_set(&opts, "rw_timeout", "10000000", 0);
        for (const auto& o : options_) av_dict_set(&opts, o.first.c_str(), o.second.c_str(), 0);
        if (const char* whitelist = protocolWhitelist(yffmpeg::urlScheme(url_)))
            av_dict_set(&opts, "protocol_whitelist", yffmpeg::protocolsFor(url_, whitelist).c_str(), 0);
        // TLS peers are always checked (chain and host name, against the
        // process's CA file setting or the system's store); nothing turns it off.
        yffmpeg::addTlsVerifyOptions(&opts);
        // On failure libav frees the context and sets fmt_ to null, so nothing has to be closed
        // here.
        int r = avformat_open_input(&fmt_, url_.c_str(), nullptr, &opts);
        av_dict_free(&opts);
        if (r < 0) return fail(error, "open " + url_ + " failed: " + avError(r));
        r = avformat_find_stream_info(fmt_, nullptr);
        if (r < 0) return fail(error, "no stream information: " + avError(r));
        vstream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        astream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // A stream whose decoder cannot be opened is treated as absent, and the other one plays
        // alone. Opening fails only when neither is left.
        if (vstream_ >= 0 && !openDecoder(vstream_, &vdec_)) vstream_ = -1;
        if (astream_ >= 0 && !openDecoder(astream_, &adec_)) astream_ = -1;
        if (vstream_ < 0 && astream_ < 0) return fail(error, "no playable stream in " + url_);
        if (vstream_ >= 0) {
            width_ = vdec_->width;
            height_ = vdec_->height;
        }
        // libav counts this in microseconds. An unknown duration stays 0.
        if (fmt_->duration > 0) duration_ = fmt_->duration / 1000;
        // Media need not start at time 0. With a start of 1400 ms, a frame stamped 1440 is
        // reported as 40.
        startMs_ = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time / 1000 : 0;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) return fail(error, "out of memory");
        return true;
    }

    // Returns 1 with a frame, 0 at the end or on abort, and -1 with a message on a read error. One
    // packet may yield several frames or none, hence the loop.
    int read(MediaFrame* out, std::string* error) override {
        while (true) {
            if (!ready_.empty()) {
                // The caller's previous picture buffer serves a later picture.
                if (out->bgra.capacity() > 0 && spare_.size() < 4) spare_.push_back(std::move(out->bgra));
                *out = std::move(ready_.front());
                ready_.pop_front();
                return 1;
            }
            if (ended_) return 0;
            // Frames already queued are still handed out after an abort. The 0 looks like the end
            // of the media, so a caller that needs the difference must check its flag.
            if (abort_ && abort_->load()) return 0;
            int r = av_read_frame(fmt_, packet_);
            // An error while the input stands at its end also counts as the end. Both decoders are
            // then drained of frames they held back, and the loop goes on so that those are
            // delivered before the first 0.
            if (r == AVERROR_EOF || (r < 0 && avio_feof(fmt_->pb))) {
                drain(vdec_, vstream_);
                drain(adec_, astream_);
                ended_ = true;
                continue;
            }
            if (r < 0) {
                if (abort_ && abort_->load()) return 0;
                if (error) *error = "read failed: " + avError(r);
                return -1;
            }
            if (packet_->stream_index == vstream_) decode(vdec_, vstream_, packet_);
            else if (packet_->stream_index == astream_) decode(adec_, astream_, packet_);
            // The packet object is reused and must drop its data each round, including packets of
            // streams that are not played.
            av_packet_unref(packet_);
        }
    }

    bool seek(int64_t posMs) override {
        // Back to the file's own time in microseconds: position 5000 with a start of 1400 gives
        // 6400000.
        int64_t ts = (posMs + startMs_) * 1000;
        // The target is also the upper limit, so reading resumes at or before it, and frames
        // earlier than posMs may come first. The older call is a second try for when the first one
        // fails.
        if (avformat_seek_file(fmt_, -1, INT64_MIN, ts, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
            av_seek_frame(fmt_, -1, ts, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        // Flushing drops references from the old position and also ends the drained state. Without
        // it a decoder would take no packets after a seek back from the end.
        if (vdec_) avcodec_flush_buffers(vdec_);
        if (adec_) avcodec_flush_buffers(adec_);
        ready_.clear();
        ended_ = false;
        return true;
    }

    bool hasVideo() const override { return vstream_ >= 0; }
    bool hasAudio() const override { return astream_ >= 0; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    int64_t durationMs() const override { return duration_; }

private:
    bool fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    // The context is stored through ctx before the later steps can fail, so the destructor frees
    // it in either case.
    bool openDecoder(int index, AVCodecContext** ctx) {
        AVStream* st = fmt_->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) return false;
        *ctx = avcodec_alloc_context3(codec);
        if (!*ctx || avcodec_parameters_to_context(*ctx, st->codecpar) < 0) return false;
        (*ctx)->pkt_timebase = st->time_base;
        (*ctx)->thread_count = 1;  // one decoding thread per stream: the player thread paces it
        return avcodec_open2(*ctx, codec, nullptr) >= 0;
    }

    void decode(AVCodecContext* ctx, int index, const AVPacket* pkt) {
        if (!ctx) return;
        // A packet the decoder rejects is skipped and playback goes on. receive empties the
        // decoder after each packet, so there is room for the next.
        if (avcodec_send_packet(ctx, pkt) < 0) return;
        receive(ctx, index);
    }

    void drain(AVCodecContext* ctx, int index) {
        if (!ctx) return;
        // A null packet tells the decoder that no more input follows, and it releases its delayed
        // frames.
        avcodec_send_packet(ctx, nullptr);
        receive(ctx, index);
    }

    void receive(AVCodecContext* ctx, int index) {
        while (avcodec_receive_frame(ctx, frame_) >= 0) {
            AVStream* st = fmt_->streams[index];
            int64_t pts = frame_->best_effort_timestamp;
            // A frame without a timestamp repeats the last time of its stream, or 0 if there was
            // none. Otherwise 90000 in units of 1/90000 s becomes 1000 ms, less the start time.
            int64_t ms = pts == AV_NOPTS_VALUE ? lastPts_[index]
                                               : av_rescale_q(pts, st->time_base, AVRational{1, 1000}) - startMs_;
            lastPts_[index] = ms;
            MediaFrame f;
            f.ptsMs = ms;
            if (ctx == vdec_) {
                if (toBgra(&f)) ready_.push_back(std::move(f));
            } else if (toPcm(&f)) {
                ready_.push_back(std::move(f));
            }
            av_frame_unref(frame_);
        }
    }

    bool toBgra(MediaFrame* f) {
        int w = frame_->width, h = frame_->height;
        if (w <= 0 || h <= 0) return false;
        // Returns the same context while size and format stay equal, and otherwise frees it and
        // makes a new one, so the result must be stored back in sws_.
        sws_ = sws_getCachedContext(sws_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_BGRA,
                                    SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws_) return false;
        f->video = true;
        f->width = w;
        f->height = h;
        if (!spare_.empty()) {
            f->bgra = std::move(spare_.back());
            spare_.pop_back();
        }
        // Rows are packed without padding: 640 by 360 needs 921600 bytes with a stride of 2560. A
        // spare buffer of that size is filled without a new allocation.
        f->bgra.resize(static_cast<size_t>(w) * h * 4);
        uint8_t* dst[4] = {f->bgra.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {w * 4, 0, 0, 0};
        sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, dstStride);
        // Keeps width() and height() in step with a stream that changes its picture size while
        // playing.
        width_ = w;
        height_ = h;
        return true;
    }

    bool toPcm(MediaFrame* f) {
        // The resampler is built from the first sound frame, since its layout, format and rate are
        // certain only after decoding. A frame without channels is taken as mono.
        if (!swr_) {
            AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
            AVChannelLayout in;
            if (frame_->ch_layout.nb_channels > 0) av_channel_layout_copy(&in, &frame_->ch_layout);
            else av_channel_layout_default(&in, 1);
            int r = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, kAudioRate, &in,
                                        static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&in);
            if (r < 0 || swr_init(swr_) < 0) {
                swr_free(&swr_);
                return false;
            }
        }
        // An upper bound that includes samples the resampler still holds. The buffer is cut to the
        // real count after the conversion.
        int maxOut = swr_get_out_samples(swr_, frame_->nb_samples);
        if (maxOut <= 0) return false;
        f->pcm.resize(static_cast<size_t>(maxOut) * kAudioChannels);
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(f->pcm.data())};
        int n = swr_convert(swr_, dst, maxOut, const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
        // Nothing may come out when the resampler keeps the input for its filter. Those samples
        // follow with a later frame.
        if (n <= 0) return false;
        f->pcm.resize(static_cast<size_t>(n) * kAudioChannels);
        return true;
    }

    const std::string url_;
    // Not owned, may be null, and must outlive the source.
    const std::atomic<bool>* abort_;
    const SourceOptions options_;
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* vdec_ = nullptr;
    AVCodecContext* adec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    SwrContext* swr_ = nullptr;
    int vstream_ = -1;
    int astream_ = -1;
    int width_ = 0;
    int height_ = 0;
    int64_t duration_ = 0;
    int64_t startMs_ = 0;
    bool ended_ = false;
    // Last reported time by stream index, so picture and sound do not borrow each other's.
    std::map<int, int64_t> lastPts_;
    // In the order the decoders delivered them; picture and sound are not sorted by time against
    // each other.
    std::deque<MediaFrame> ready_;
    std::vector<std::vector<uint8_t>> spare_;  // picture buffers to use again
};

}  // namespace

// Only builds the object. No input is touched until open is called, and that is where errors are
// reported.
std::unique_ptr<MediaSource> createFfmpegSource(const std::string& url, const std::atomic<bool>* abort,
                                               const SourceOptions& options) {
    return std::make_unique<FfmpegSource>(url, abort, options);
}

}  // namespace yalo_player_core
