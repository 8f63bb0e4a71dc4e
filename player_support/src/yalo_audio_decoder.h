// Fills a caller's buffer with PCM decoded from an audio file or URL, on a thread of
// its own that can be stopped at any time, also while FFmpeg waits on the network.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "rtc_base/thread.h"

namespace yalo_player {

constexpr int kDecodeReadFailed = -64928;
constexpr int kDecodeFailed = -64929;
constexpr int kDecodeResamplerFailed = -64930;
constexpr int kDecodeNoStream = -64933;
constexpr int kDecodeOpenFailed = -64934;

class YALOAudioDecoderEvent {
public:
    virtual ~YALOAudioDecoderEvent() = default;
    virtual void OnStart(int context) = 0;
    // 0 when the buffer is full, otherwise a negative code.
    virtual void OnFinished(int code, int context) = 0;
};

class YALOAudioDecoder : public rtc::Thread {
public:
    YALOAudioDecoder();
    ~YALOAudioDecoder() override;

    // Decodes url into buffer (outRate Hz, outChannels 1 or 2, outFormat an FFmpeg
    // sample format) on the decoder thread and raises OnFinished there. Always 0.
    int AudioDecode(const char* url, int outRate, int outChannels, int outFormat, uint8_t* buffer, int bufferSize,
                    YALOAudioDecoderEvent* sink, int context);
    // Stops a running decode and waits for the thread; 0.
    int AudioDecodeTerminate();

    void Run() override;

private:
    static int interruptCallback(void* opaque);
    void finish(int code);

    std::atomic<bool> running_{false};
    std::string url_;
    int outRate_ = 48000;
    int outChannels_ = 2;
    int bytesPerSample_ = 2;
    int outFormat_ = 1;
    uint8_t* buffer_ = nullptr;
    int bufferSize_ = 0;
    int writePos_ = 0;
    YALOAudioDecoderEvent* sink_ = nullptr;
    int context_ = 0;
};

}  // namespace yalo_player
