/*
 * Runs one decode at a time on its own thread: open the input, pick the audio stream, decode,
 * resample to the requested format and append to the caller's buffer until it is full. AudioDecode
 * stores the request in plain members and starts the thread, which reads them in Run without a
 * lock, so they may change only while no thread runs. The atomic running_ is the one signal sent
 * to a live decode, seen by the packet loop and by libav's interrupt callback. Results reach the
 * sink through finish, on the decoder thread.
 */
#include "yalo_audio_decoder.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform_os/text.h"
#include "rtc_base/nullsocketserver.h"
#include "yalo_log.h"
#include "yffmpeg/log.h"
#include "yffmpeg/tls.h"

namespace yalo_player {
namespace {
// Upper limit for the output of one decoded frame: 16384 bytes hold 4096 samples per channel of
// 16-bit stereo.
constexpr int kScratchBytes = 16384;
}

YALOAudioDecoder::YALOAudioDecoder() : rtc::Thread(std::make_unique<rtc::NullSocketServer>()) {
    SetName("YALOAudioDecoder_thread", nullptr);
    YALOLog(YALO_LOG_INFO, "YALOAudioDecoder::YALOAudioDecoder");
}

// The thread has to end here, while the members that Run uses still exist; the base class
// destructor would be too late.
YALOAudioDecoder::~YALOAudioDecoder() {
    YALOLog(YALO_LOG_INFO, "YALOAudioDecoder::~YALOAudioDecoder");
    AudioDecodeTerminate();
    Stop();
}

// Returns once the thread is started, not when decoding is done. The url is copied, but buffer and
// sink are kept as pointers and must stay valid until the decode has ended or AudioDecodeTerminate
// has returned.
int YALOAudioDecoder::AudioDecode(const char* url, int outRate, int outChannels, int outFormat, uint8_t* buffer,
                                  int bufferSize, YALOAudioDecoderEvent* sink, int context) {
    YALOLog(YALO_LOG_INFO, "YALOAudioDecoder::AudioDecode Stop");
    AudioDecodeTerminate();
    YALOLog(YALO_LOG_INFO, "YALOAudioDecoder::AudioDecode Start");
    url_ = url ? url : "";
    outRate_ = outRate;
    // Only 1 gives mono; every other value, such as 0 or 6, becomes stereo.
    outChannels_ = outChannels == 1 ? 1 : 2;
    outFormat_ = outFormat;
    // libav answers 0 for a format it does not know; the minimum of 1 keeps the divisions in Run
    // from dividing by zero.
    bytesPerSample_ = std::max(1, av_get_bytes_per_sample(static_cast<AVSampleFormat>(outFormat)));
    buffer_ = buffer;
    bufferSize_ = buffer ? std::max(0, bufferSize) : 0;
    writePos_ = 0;
    sink_ = sink;
    context_ = context;
    // Must be set before Start: the terminate call above cleared it, and a thread that still saw
    // false would interrupt its own open.
    running_ = true;
    Start();
    YALOLog(YALO_LOG_INFO, "YALOAudioDecoder::AudioDecode finished");
    return 0;
}

// The flag is cleared before Stop, which waits for the thread. In the other order the wait would
// last as long as libav's blocking network call, since nothing would tell that call to give up.
int YALOAudioDecoder::AudioDecodeTerminate() {
    YALOLog(YALO_LOG_INFO, "YALOAudioDecoder::AudioDecode AudioDecodeTerminate");
    running_ = false;
    Stop();
    return 0;
}

// libav polls this during blocking operations; a nonzero answer makes the pending call fail, which
// Run then handles as an ordinary error.
int YALOAudioDecoder::interruptCallback(void* opaque) {
    auto* self = static_cast<YALOAudioDecoder*>(opaque);
    if (!self->running_) {
        YALOLog(YALO_LOG_INFO, "YALOAudioDecoder::InterruptCallback interrupt");
        return 1;
    }
    return 0;
}

void YALOAudioDecoder::finish(int code) {
    if (sink_) sink_->OnFinished(code, context_);
}

// The failure exits before the packet loop report through finish and then free what exists so far.
// A stop that interrupts av_read_frame is reported as kDecodeReadFailed, while one noticed by the
// loop condition ends the thread without a call to the sink.
void YALOAudioDecoder::Run() {
    // libav's own lines of this decode go to the library's log.
    yffmpeg::LogScope libavLines([](yffmpeg::LogLevel level, const std::string& line) {
        if (level == yffmpeg::LogLevel::kDebug) return;
        YALOLog(level == yffmpeg::LogLevel::kError ? YALO_LOG_ERROR : YALO_LOG_INFO, "YALOAudioDecoder libav: %s",
                line.c_str());
    });
    YALOLog(YALO_LOG_INFO, "YALOAudioDecoder::Run open input [%s]", platform_os::maskStreamUrl(url_).c_str());
    AVFormatContext* fmt = avformat_alloc_context();
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Usable at any stage: the pointers start as null and these libav functions accept a pointer
    // to null.
    auto cleanUp = [&] {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        swr_free(&swr);
        avformat_close_input(&fmt);
    };
    if (!fmt) {
        finish(kDecodeOpenFailed);
        return;
    }
    // Set before the open, so that a stop also works while the connection is being made.
    fmt->interrupt_callback.callback = &YALOAudioDecoder::interruptCallback;
    fmt->interrupt_callback.opaque = this;
    // A playlist's nested opens (segments, keys) are checked as the first open is.
    yffmpeg::checkEveryOpen(fmt);
    // An http(s) address (the server's certificate checked) or else a local
    // file only: any other protocol (tcp:, rtmp:, concat:, ...) is refused.
    auto startsWith = [this](const char* prefix) {
        const size_t n = strlen(prefix);
        return url_.size() >= n && strncasecmp(url_.c_str(), prefix, n) == 0;
    };
    const bool web = startsWith("http://") || startsWith("https://");
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", web ? yffmpeg::protocolsFor(url_, "http,https,tcp,tls").c_str() : "file", 0);
    if (web) yffmpeg::addTlsVerifyOptions(&opts);
    int r = avformat_open_input(&fmt, url_.c_str(), nullptr, &opts);
    // The open leaves the options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&opts);
    if (r < 0) {  // the context is freed by the failed open
        YALOLog(YALO_LOG_ERROR, "YALOAudioDecoder::Run open input failed (%d)", r);
        finish(kDecodeOpenFailed);
        cleanUp();
        return;
    }
    r = avformat_find_stream_info(fmt, nullptr);
    if (r < 0) {
        YALOLog(YALO_LOG_ERROR, "YALOAudioDecoder::Run find stream info failed (%d)", r);
        finish(kDecodeNoStream);
        cleanUp();
        return;
    }
    const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) {
        YALOLog(YALO_LOG_ERROR, "YALOAudioDecoder::Run no audio stream (%d)", stream);
        finish(kDecodeNoStream);
        cleanUp();
        return;
    }
    const AVCodec* decoder = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
    codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (!codec) {
        YALOLog(YALO_LOG_ERROR, "YALOAudioDecoder::Run no decoder");
        finish(kDecodeNoStream);
        cleanUp();
        return;
    }
    r = avcodec_parameters_to_context(codec, fmt->streams[stream]->codecpar);
    if (r < 0) {
        // The caller's test waits for a result: end it like the neighbouring failures.
        YALOLog(YALO_LOG_ERROR, "YALOAudioDecoder::Run param to context failed (%d)", r);
        finish(kDecodeNoStream);
        cleanUp();
        return;
    }
    r = avcodec_open2(codec, decoder, nullptr);
    if (r < 0) {
        YALOLog(YALO_LOG_ERROR, "YALOAudioDecoder::Run open codec failed (%d)", r);
        finish(kDecodeNoStream);
        cleanUp();
        return;
    }
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outChannels_);
    AVChannelLayout inLayout;
    if (codec->ch_layout.nb_channels > 0) av_channel_layout_copy(&inLayout, &codec->ch_layout);
    else av_channel_layout_default(&inLayout, 1);
    r = swr_alloc_set_opts2(&swr, &outLayout, static_cast<AVSampleFormat>(outFormat_), outRate_, &inLayout,
                            codec->sample_fmt, codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // swr_init needs the context that the allocation made, so it is skipped after a failure; the
    // one check below covers both steps.
    if (r >= 0) r = swr_init(swr);
    if (r < 0) {
        YALOLog(YALO_LOG_ERROR, "YALOAudioDecoder::Run swr init failed (%d)", r);
        finish(kDecodeResamplerFailed);
        cleanUp();
        return;
    }
    packet = av_packet_alloc();
    frame = av_frame_alloc();
    uint8_t scratch[kScratchBytes];
    while (running_) {
        r = av_read_frame(fmt, packet);
        if (r < 0) {
            YALOLog(YALO_LOG_ERROR, "YALOAudioDecoder::Run read_frame (%d)", r);
            finish(kDecodeReadFailed);
            break;
        }
        // Video or other streams in the same file are skipped; the packet's data must be released
        // before the packet is reused.
        if (packet->stream_index != stream) {
            av_packet_unref(packet);
            continue;
        }
        avcodec_send_packet(codec, packet);
        r = avcodec_receive_frame(codec, frame);
        if (r != 0) {
            YALOLog(YALO_LOG_ERROR, "YALOAudioDecoder::Run decode failed (%d)", r);
            finish(kDecodeFailed);
            av_packet_unref(packet);
            break;
        }
        if (frame->nb_samples > 0) {
            // Output samples for this frame plus those still waiting in the resampler, rounded up.
            // With no delay, 1024 samples at 44100 Hz become 1115 at 48000 Hz, which is 4460 bytes
            // of 16-bit stereo.
            const int64_t outSamples =
                av_rescale_rnd(swr_get_delay(swr, frame->sample_rate) + frame->nb_samples, outRate_,
                               frame->sample_rate, AV_ROUND_UP);
            int64_t wanted = static_cast<int64_t>(bytesPerSample_) * outSamples * outChannels_;
            // Limited by the room left in the buffer and by scratch. With 1000 bytes left, 16-bit
            // stereo gets 1000 / 2 / 2 = 250 samples; the copy below therefore cannot pass the end
            // of buffer_.
            wanted = std::min<int64_t>({wanted, bufferSize_ - writePos_, kScratchBytes});
            const int maxSamples = static_cast<int>(wanted / bytesPerSample_ / outChannels_);
            std::memset(scratch, 0, sizeof scratch);
            uint8_t* out[1] = {scratch};
            const int got = maxSamples > 0
                                ? swr_convert(swr, out, maxSamples, const_cast<const uint8_t**>(frame->extended_data),
                                              frame->nb_samples)
                                : 0;
            if (got > 0) {
                const int bytes = got * bytesPerSample_ * outChannels_;
                std::memcpy(buffer_ + writePos_, scratch, static_cast<size_t>(bytes));
                writePos_ += bytes;
            }
        }
        av_packet_unref(packet);
        av_frame_unref(frame);
        // The limits above let writePos_ reach bufferSize_ but not exceed it, so equality is the
        // test for full.
        if (writePos_ == bufferSize_) {
            finish(0);
            break;
        }
    }
    cleanUp();
}

}  // namespace yalo_player
