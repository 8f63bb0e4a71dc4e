// The audio device library: microphone capture sources and playout channels
// over a synthetic backend (a tone or WAV-file microphone captured at real-time
// pace, a speaker that drains at real-time pace and can write a WAV file) or,
// when YALO_AUDIO_BACKEND=portaudio, over PortAudio devices.
//
// The order of the virtual operations is the library's binary interface:
// never reorder or insert operations.
#pragma once

#include <cstdint>
#include <functional>

#if defined(YALO_AUDIO_DEVICE_BUILD)
#define YALO_AUDIO_DEVICE_API __attribute__((visibility("default")))
#else
#define YALO_AUDIO_DEVICE_API
#endif

namespace yalo {

// Source of mixed audio for a playout channel in pull mode: called every
// 10 ms on the playout thread; *out points at PCM valid until the next pull.
// Returns the bytes provided (channels x rate / 100 x 2 for a full block, 0 for none).
class AudioPullDataCB {
public:
    virtual int pull(int16_t** out, int channels, int sampleRate, int reserved) = 0;
    virtual ~AudioPullDataCB() = default;
};

}  // namespace yalo

// Device kinds.
enum YaloAudioDeviceKind : int { kYaloSpeaker = 0, kYaloMicrophone = 1 };

// A microphone capture of one channel count and sample rate.
class IYaloAudioRecordSource {
public:
    // Copies up to `wanted` interleaved values captured so far; 0 when none
    // is available yet (never blocks).
    virtual int read(int16_t* buffer, int wanted) = 0;
    virtual int channels() const = 0;
    virtual int sampleRate() const = 0;

protected:
    virtual ~IYaloAudioRecordSource() = default;
};

// A playout channel. In push mode the caller writes 16-bit PCM; the library
// mixes every channel it holds and plays the mix.
class IYaloAudioRenderSink {
public:
    // Queues `count` values (all channels together). Returns the milliseconds
    // buffered after the write, 0 when nothing was accepted.
    virtual int write(const int16_t* samples, int count, int channels, int sampleRate) = 0;
    virtual int bufferedMs() = 0;
    // Playout speed from now on (0.5 to 2.0; 1.0 plays as written).
    virtual void setSpeed(float speed) = 0;

protected:
    virtual ~IYaloAudioRenderSink() = default;
};

class IYaloAudioDevice {
public:
    // Chooses the devices (empty or null: the defaults); the two flags are
    // accepted and not used. True when the devices exist.
    virtual bool init(const char* micId, const char* spkId, int flag1, int flag2) = 0;
    virtual int startRecording() = 0;
    // Stops playout and capture and closes every channel and source still
    // held: reads give nothing and writes are refused from then on, and the
    // holder's delete call frees them.
    virtual void release() = 0;
    virtual IYaloAudioRecordSource* newRecordAudioSource(int channels, int sampleRate) = 0;
    virtual void deleteRecordAudioSource(IYaloAudioRecordSource* source) = 0;
    virtual int getDeviceCount(int kind) = 0;
    // index -1 is the default device. Names and ids are cut to their buffers.
    virtual bool getDeviceNameAndId(int kind, int index, char* name, int nameSize, char* id, int idSize) = 0;
    // An empty id selects the default device.
    virtual bool setDevice(int kind, const char* id) = 0;
    virtual void setMute(int kind, bool mute) = 0;
    virtual bool getMute(int kind) = 0;
    virtual bool setVolume(int kind, int volume) = 0;  // 0..100
    virtual int getVolume(int kind) = 0;
    // pull callback, or null for a push-mode channel
    virtual IYaloAudioRenderSink* newRenderAudioSink(yalo::AudioPullDataCB* pull) = 0;
    virtual void deleteRenderAudioSink(IYaloAudioRenderSink* sink) = 0;
    // Called with 0 when a file recording of the caller ends.
    virtual void stopRecording(int reserved) = 0;
    // Synthetic backend: write the played mix to a WAV file (null stops and closes it).
    virtual bool setPlayoutWavFile(const char* path) = 0;
    // Synthetic backend: the microphone plays this WAV file in a loop (null: the tone).
    virtual bool setCaptureWavFile(const char* path) = 0;
    virtual const char* backendName() = 0;
protected:
    virtual ~IYaloAudioDevice() = default;

public:
    // Playout of the RTC stack. stopPlayout halts the playout thread: no
    // channel is pulled or drained until startPlayout (or a new channel)
    // starts it again; the channels stay.
    virtual void startPlayout() = 0;
    virtual void stopPlayout() = 0;
    // Whether the RTC stack is publishing a Kamo stream (kept; nothing here
    // depends on it).
    virtual void setKamoPublishing(bool publishing) = 0;
    // Copies the last mixed 10 ms block (48000 Hz stereo, 960 values), at
    // most `count` values; zeros while nothing plays. Returns the values copied.
    virtual int readPlayoutAudio(int16_t* buffer, int count) = 0;
    // Synthetic backend: the microphone also hears the speaker, as in a room:
    // every capture adds the mix played `delayMs` earlier, times `gain`
    // (gain 0 switches the loop-back off).
    virtual void setCaptureLoopback(int delayMs, float gain) = 0;
    // Where the library's own lines go (one line a call, without a line
    // end), from any of its threads; an empty hook drops them. Installing a
    // hook writes the backend in use as its first line.
    virtual void setLogCallback(std::function<void(const char*)> hook) = 0;
    // A capture source on the named microphone (empty: the default one),
    // leaving the selected microphone as it is: several microphones of one
    // process capture side by side. Null for an unknown microphone or a bad
    // format.
    virtual IYaloAudioRecordSource* newRecordAudioSourceOn(const char* micId, int channels, int sampleRate) = 0;
};

// The process-wide audio device object; never freed by callers.
extern "C" YALO_AUDIO_DEVICE_API IYaloAudioDevice* getYaloAudioDevice();
