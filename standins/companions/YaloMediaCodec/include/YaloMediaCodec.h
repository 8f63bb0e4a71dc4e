// The codec library: H.264 (x264), VP8 (libvpx) and AAC (FFmpeg) encoders,
// H.264 and AAC decoders (libavcodec), opus encoder and decoder (libopus), reached through
// the process-wide object getYaloMediaCodec() returns.
//
// The order of the virtual operations is the library's binary interface:
// never reorder or insert operations.
#pragma once

#include <cstdint>

#include "VideoFrame.h"

#if defined(YALO_MEDIA_CODEC_BUILD)
#define YALO_MEDIA_CODEC_API __attribute__((visibility("default")))
#else
#define YALO_MEDIA_CODEC_API
#endif

namespace yalo {

// Codec type numbers of the factory operations.
enum YaloCodecType : int {
    kCodecH264NalUnits = 0,   // video encoder: NAL units without start codes through onEncodedVideo
    kCodecH264Qsv = 1,        // video encoder: hardware request; served by the software encoder here
    kCodecH264Decoder = 2,    // video decoder: H.264 in Annex-B form
    kCodecAacEncoder = 4,     // audio encoder: one ADTS frame per output
    kCodecAacDecoder = 6,     // audio decoder: AAC with ADTS headers
    kCodecOpusEncoder = 8,    // audio encoder: one opus packet per 10 ms or 20 ms frame
    kCodecOpusDecoder = 9,    // audio decoder: opus packets
    kCodecH264AccessUnit = 10,  // video encoder: one Annex-B access unit per onEncodedVideoPkt
    kCodecH264AnnexBNal = 11,   // video encoder: one Annex-B NAL unit per onEncodedVideoPkt
    kCodecVP8 = 12,           // video encoder: VP8 partitions through onEncodedVideoVP8 and nextPacket
};

// Settings of a video encoder.
struct VideoEncoderParam {
    bool flag = false;          // not used
    int bitrate = 300;          // kbit/s
    int keyFrameInterval = 40;  // frames between key frames
    bool flag2 = false;         // not used
    int value = 10;             // not used
};

// Receives encoded video. Which operation is called depends on the encoder type.
class VideoEncoderCallback {
public:
    // Types 1, 10 and 11: Annex-B data with 4-byte start codes.
    virtual void onEncodedVideoPkt(const uint8_t* data, int length, uint32_t timestamp, int keyFrame, int reserved) {
        (void)data, (void)length, (void)timestamp, (void)keyFrame, (void)reserved;
    }
    // Type 0: NAL units back to back without start codes; offsets[i] is where
    // unit i begins. nalCount 2 is the parameter-set output (SPS, PPS).
    virtual void onEncodedVideo(const uint8_t* data, int length, int nalCount, int* nalOffsets, uint32_t timestamp,
                                int keyFrame, int reserved) {
        (void)data, (void)length, (void)nalCount, (void)nalOffsets, (void)timestamp, (void)keyFrame, (void)reserved;
    }
    // Type 12: one frame was encoded; its partitions are fetched with the
    // encoder's nextPacket, during this call (the encoder may be called from
    // here) or before the next encode. timestamp is the one passed to encode.
    virtual void onEncodedVideoVP8(int keyFrame, int reserved, uint32_t timestamp) {
        (void)keyFrame, (void)reserved, (void)timestamp;
    }
    virtual ~VideoEncoderCallback() = default;
};

class AudioEncoderCallback {
public:
    // data: one ADTS frame (AAC) or one opus packet; timestamp in ms.
    virtual void onEncodedAudio(const uint8_t* data, int length, uint32_t timestamp) = 0;
    virtual ~AudioEncoderCallback() = default;
};

class VideoDecoderCallback {
public:
    // An I420 picture, valid during the call only.
    virtual void OnDecoded(VideoFrame* frame) = 0;
    virtual ~VideoDecoderCallback() = default;
};

class AudioDecoderCallback {
public:
    // Interleaved 16-bit PCM, valid during the call only.
    virtual void OnDecoded(AudioFrame* frame) = 0;
    virtual ~AudioDecoderCallback() = default;
};

class IYaloVideoEncoder {
public:
    virtual ~IYaloVideoEncoder() = default;
    virtual void setFrameRate(int fps) = 0;
    virtual int setBitrate(int kbps) = 0;  // 0 on success
    virtual void requestKeyFrame() = 0;
    // I420 picture, timestamp in ms. Output is delivered before the call returns.
    virtual void encode(VideoFrame* frame, int timestamp) = 0;
    virtual void updateSendRate(int kbps) = 0;
    virtual bool init(VideoEncoderCallback* callback, VideoEncoderParam param) = 0;
    virtual void stop() = 0;
    // VP8: the next partition of the frame just encoded, in order; false when
    // none is left (and for the H.264 types). *data stays valid until the next
    // encode or stop; notFinished is set on every partition but the frame's last.
    virtual bool nextPacket(bool* keyFrame, bool* notFinished, bool* nonReference, const uint8_t** data,
                            int* length) = 0;
    virtual int encodedFrames() const = 0;
    virtual int type() const = 0;
    // VP8: codes the centre of the picture at a finer quantiser while on.
    virtual void enableROI(bool enable) = 0;
};

class IYaloAudioEncoder {
public:
    virtual ~IYaloAudioEncoder() = default;
    virtual int setBitrate(int kbps) = 0;  // 0 on success
    virtual void setPacketLossPercent(int percent) = 0;
    // 16-bit PCM (10 ms frames), timestamp in ms. Output is delivered during the call.
    virtual void encode(AudioFrame* frame, int timestamp) = 0;
    virtual bool init(AudioEncoderCallback* callback, int bitrateKbps) = 0;
    // Opus in-band forward error correction; ignored by AAC.
    virtual void enableFec(bool enable) = 0;
    virtual void stop() = 0;
};

class IYaloVideoDecoder {
public:
    virtual ~IYaloVideoDecoder() = default;
    virtual int decodedFrames() const = 0;
    virtual int type() const = 0;
    // Decodes one packet; at most one picture reaches the callback before the
    // call returns, pictures in the order of their packets. Returns the
    // pictures handed out (0 or 1), -1 when the packet was refused.
    virtual int decode(const uint8_t* data, int length) = 0;
    virtual bool init(VideoDecoderCallback* callback) = 0;
    virtual void reset() = 0;
    virtual void stop() = 0;
};

class IYaloAudioDecoder {
public:
    virtual ~IYaloAudioDecoder() = default;
    virtual int decodedFrames() const = 0;
    virtual int type() const = 0;
    // Decodes one packet; PCM reaches the callback before the call returns.
    virtual int decode(const uint8_t* data, int length) = 0;
    // sampleRate and channels of the output; 0 keeps the stream's own.
    virtual bool init(AudioDecoderCallback* callback, int sampleRate, int channels) = 0;
    virtual void reset() = 0;
    virtual void stop() = 0;
    // Opus: whether the packet carries in-band FEC data.
    virtual bool hasFec(const uint8_t* data, int length) = 0;
    // Opus: samples per channel the FEC data of the packet stands for.
    virtual int fecDuration(const uint8_t* data, int length) = 0;
    // Opus: decodes the FEC data of the packet into out (capacity in values,
    // never exceeded); returns samples per channel (0 or less on failure),
    // *speechType 2 (comfort noise) for a DTX packet of two bytes or fewer, else 1 (speech).
    virtual int decodeFec(const uint8_t* data, int length, int16_t* out, int capacity, int* speechType) = 0;
};

using YaloCodecLogHook = void (*)(const char* text);

class IYaloMediaCodec {
public:
    virtual IYaloVideoEncoder* createVideoEncoder(int type) = 0;
    virtual IYaloVideoDecoder* createVideoDecoder(int type) = 0;
    virtual IYaloAudioEncoder* createAudioEncoder(int type) = 0;
    virtual IYaloAudioDecoder* createAudioDecoder(int type) = 0;
    virtual void setLogHook(YaloCodecLogHook hook) = 0;

protected:
    virtual ~IYaloMediaCodec() = default;
};

}  // namespace yalo

// The process-wide codec object; never freed by callers.
extern "C" YALO_MEDIA_CODEC_API yalo::IYaloMediaCodec* getYaloMediaCodec();
