/*
 * Declares the binary boundary between a host program and the streaming engine: abstract classes
 * whose calls go through vtables, plus a few exported functions. A host creates an engine with its
 * event receiver, initialises it, then asks it for push, pull, record or preview handles and gives
 * them back through the matching release call. Capture sources come from the process-wide manager
 * or from the caller, and the engine's static factories wrap them into the objects a preview
 * takes. Outcomes arrive partly as return values, partly through completions and partly through
 * the event receiver. Engines have to be destroyed before the library itself can be released.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "yms/yms_engine_error.h"
#include "yms/yms_engine_options.h"
#include "yms/yms_export.h"

namespace yms_core {
// Forward declarations are enough here because these types appear only behind pointers, references
// and smart pointers or as the element of a list taken by reference. A caller that builds a list
// of YmsDeviceInfo needs the full definition.
class AudioConsumer;
class VideoConsumer;
class SpkSink;
class IMicSource;
class IAudioDeviceEventObserver;
struct YmsDeviceInfo;
class MediaResource;
struct MediaFrameDetail;
}

namespace yms {

// Named ahead of their definitions because the event receiver takes pointers to both, and the
// engine class itself is defined after that receiver.
class IYmsEngine;
class IYmsEngineInputStream;

// Capture sources (the capture layer implements them). The order of the
// operations is the binary interface. A start completion receives a
// YMSEngineError code and its text; either completion may be empty.
class IYmsSource {
 public:
  // The trailing numbers count declarations, with the destructor as 0. They are not raw vtable
  // indexes on every platform: the Itanium C++ ABI gives a virtual destructor two entries, so
  // later entries there sit one further on.
  virtual ~IYmsSource() = default;                                   // 0
  // Calling an empty std::function throws std::bad_function_call, so an implementation has to test
  // done before it calls it.
  virtual bool start(std::function<void(int, std::string)> done) = 0;  // 1
  virtual bool setup(std::string json) = 0;                          // 2
  // The completion has no arguments, so it can tell that stopping has ended but not whether
  // something went wrong.
  virtual void stop(std::function<void()> done) = 0;                 // 3
};
// IYmsSource is inherited without virtual here and in the video source, so an object that is both
// holds two IYmsSource bases. Converting it straight to IYmsSource* is ambiguous; the conversion
// has to go by way of the audio or the video interface.
class IYmsAudioSource : public IYmsSource {
 public:
  // Numbering goes on from the base's 0 to 3. An operation added to IYmsSource would shift every
  // audio and video operation and break callers that are already built.
  virtual bool EnableAGC(bool enable) = 0;                                 // 4
  virtual bool EnableAEC(bool enable) = 0;                                 // 5
  virtual bool EnableNS(bool enable) = 0;                                  // 6
  virtual void addAudioConsumer(yms_core::AudioConsumer* consumer) = 0;    // 7
  virtual void rmoveAudioConsumer(yms_core::AudioConsumer* consumer) = 0;  // 8
  // The default drops the value and isMute stays false, so on a source that overrides neither,
  // setMute(true) followed by isMute() still answers false.
  virtual void setMute(bool) {}                                            // 9
  virtual bool isMute() { return false; }                                  // 10
  virtual void setDelay(const int&) {}                                     // 11
};
class IYmsVideoSource : public IYmsSource {
 public:
  // Starts at 4 again, as in the audio source, because both continue the same base on separate
  // branches.
  virtual void addVideoConsumer(yms_core::VideoConsumer* consumer) = 0;     // 4
  virtual void removeVideoConsumer(yms_core::VideoConsumer* consumer) = 0;  // 5
  virtual int32_t sourceFlags() { return 0; }                              // 6
};
// A camera and a microphone in one object; both bases' start, setup and stop
// lead to the same operations.
class IYmsAVSource : public IYmsVideoSource, public IYmsAudioSource {};
// Sources fed by the caller.
class ExtVideoSource {
 public:
  // Has no operations of its own. The virtual destructor makes the type polymorphic, which allows
  // deletion through the base and a dynamic_cast to the concrete class.
  virtual ~ExtVideoSource() = default;
};
class ExtAudioSource {
 public:
  virtual ~ExtAudioSource() = default;
};
class IYmsEngineOutputStream;
class IYmsEnginePreview;
class IStreamVideoRender;
class IYmsEngineRecordStream;

// Passed by reference only, so their layout is not needed here; a caller that asks for statistics
// has to include the definitions.
struct InputStreamQosStat;
struct OutputStreamQosStat;
struct PlayerQosStat;

// Push stream handle: the engine-level output stream and every push kind.
// 28 operations in this order; the bodies here are the defaults a push kind
// keeps when it has nothing to do.
class IYmsEngineOutputStream {
 public:
  virtual ~IYmsEngineOutputStream() = default;                                           // 0
  // Sources are handed over as shared_ptr, so the stream can hold its own reference and the caller
  // may drop its copy.
  virtual bool changeVideoSource(std::shared_ptr<IYmsVideoSource> source) = 0;            // 1
  virtual bool changeAudioSource(std::shared_ptr<IYmsAudioSource> source) = 0;            // 2
  virtual bool start() = 0;                                                               // 3
  virtual bool connect() = 0;                                                             // 4
  virtual bool publish() = 0;                                                             // 5
  virtual bool stop() = 0;                                                                // 6
  virtual int32_t sendMediaSideInfo(const uint8_t* data, int32_t length) = 0;             // 7
  virtual bool isMutePushVideo() = 0;                                                     // 8
  virtual void mutePushVideo(bool mute) = 0;                                              // 9
  virtual bool isMutePushAudio() = 0;                                                     // 10
  virtual void mutePushAudio(bool mute) = 0;                                              // 11
  virtual void HighQuality(bool /*on*/) {}                                                // 12
  // The default makes 0 ambiguous: it can mean silence or a push kind that does not measure the
  // level.
  virtual int32_t getAudioLevel() { return 0; }                                           // 13
  virtual std::string getStreamName() = 0;                                                // 14
  // The key the engine registered the stream under; a push kind answers "".
  virtual std::string getStreamKey() { return std::string(); }                            // 15
  // "aac", "opus" or "".
  virtual std::string getAudioEncoderType() { return std::string(); }                     // 16
  // The default leaves stat untouched. Callers should initialise the structure first, or they may
  // read whatever it held before.
  virtual void getOutputStreamQosStat(OutputStreamQosStat& /*stat*/) {}                   // 17
  // By default these four calls ignore the consumer and return nothing, so a recorder attached to
  // a push kind without overrides gets no frames and no error.
  virtual void addRecordAudioConsumer(yms_core::AudioConsumer* /*consumer*/) {}           // 18
  virtual void addRecordVideoConsumer(yms_core::VideoConsumer* /*consumer*/) {}           // 19
  virtual void removeRecordAudioConsumer(yms_core::AudioConsumer* /*consumer*/) {}        // 20
  virtual void removeRecordVideoConsumer(yms_core::VideoConsumer* /*consumer*/) {}        // 21
  // The default drops the callback without calling it, so nothing may depend on it being run.
  virtual void addRecordEvent(std::function<void()> /*callback*/) {}                      // 22
  // Returns nothing; the event receiver declares success, failure and disconnect events for a mode
  // change.
  virtual void setStreamMode(int32_t mode) = 0;                                           // 23
  virtual void mixAudio(std::shared_ptr<IYmsAudioSource> source) = 0;                     // 24
  // Takes no argument, so it cannot pick out one source among several passed to mixAudio.
  virtual void demixAudio() = 0;                                                          // 25
  // A push kind answers its sink's 64-bit figure.
  virtual int64_t getCurrentTimeStamp() = 0;                                              // 26
  // Add new operations after this one; inserting one higher up would renumber those that built
  // callers already use.
  virtual void switchDefinition(int32_t /*definition*/) {}                                // 27
};

// Pull stream handle: the engine-level input stream and every pull kind.
// 44 operations in this order; the bodies here are the defaults of a pull kind
// (the engine-level input stream gives every operation its own).
class IYmsEngineInputStream {
 public:
  virtual ~IYmsEngineInputStream() = default;                                              // 0
  virtual std::string getStreamName() = 0;                                                 // 1
  // The key the engine registered the stream under; a pull kind answers "".
  virtual std::string getStreamKey() { return std::string(); }                             // 2
  // A pull kind answers false when a step of its start fails.
  virtual bool start() = 0;                                                                // 3
  // Returns nothing, unlike the push stream's stop, so a caller cannot learn of a failure from the
  // call.
  virtual void stop() = 0;                                                                 // 4
  virtual bool isMutePullVideo() = 0;                                                      // 5
  virtual void mutePullVideo(bool mute) = 0;                                               // 6
  virtual bool isMutePullAudio() = 0;                                                      // 7
  virtual void mutePullAudio(bool mute) = 0;                                               // 8
  virtual void setPlayVolume(double volume) = 0;                                           // 9
  // These four serve playback and are pure, so every pull kind must supply them. The record
  // variants at 25 to 28 are separate operations with empty defaults, and overriding one set
  // leaves the other as it is.
  virtual void addVideoConsumer(yms_core::VideoConsumer* consumer) = 0;                    // 10
  virtual void removeVideoConsumer(yms_core::VideoConsumer* consumer) = 0;                 // 11
  virtual void addAudioConsumer(yms_core::AudioConsumer* consumer) = 0;                    // 12
  virtual void removeAudioConsumer(yms_core::AudioConsumer* consumer) = 0;                 // 13
  // Both statistics calls leave the structure unchanged by default, so it needs initial values
  // before the call.
  virtual void getInputStreamQosStat(InputStreamQosStat& /*stat*/) {}                      // 14
  virtual void getPlayerQosStat(PlayerQosStat& /*stat*/) {}                                // 15
  virtual int32_t getAudioLevel() { return 0; }                                            // 16
  // From here to getDuration the defaults suit a stream without a timeline: commands do nothing
  // and queries answer false or 0.
  virtual void pause() {}                                                                  // 17
  virtual void resume() {}                                                                 // 18
  virtual void seekTo(int64_t /*ms*/) {}                                                   // 19
  virtual void setSpeed(float /*speed*/) {}                                                // 20
  // Answers false by default even after a successful start, so on a kind that keeps the default it
  // says nothing about whether the stream runs.
  virtual bool isPlaying() { return false; }                                               // 21
  virtual int64_t getCurrentPosition() { return 0; }                                       // 22
  // Test for 0 before computing progress: with the defaults, position / duration is the integer
  // division 0 / 0, which is undefined in C++.
  virtual int64_t getDuration() { return 0; }                                              // 23
  virtual std::string getAudioEncoderType() { return std::string(); }                      // 24
  virtual void addRecordAudioConsumer(yms_core::AudioConsumer* /*consumer*/) {}            // 25
  virtual void addRecordVideoConsumer(yms_core::VideoConsumer* /*consumer*/) {}            // 26
  virtual void removeRecordAudioConsumer(yms_core::AudioConsumer* /*consumer*/) {}         // 27
  virtual void removeRecordVideoConsumer(yms_core::VideoConsumer* /*consumer*/) {}         // 28
  virtual void addRecordEvent(std::function<void()> /*callback*/) {}                       // 29
  virtual void setStreamMode(int32_t mode) = 0;                                            // 30
  virtual int64_t getCurrentTimeStamp() { return 0; }                                      // 31
  // The default never calls the callback, so code that blocks until it runs would wait forever on
  // a pull kind that keeps it. It also does not fall back on the synchronous getter above.
  virtual void getCurrentTimeStampAsync(std::function<void(int64_t)> /*callback*/) {}      // 32
  virtual void onFrameDetail(std::shared_ptr<yms_core::MediaFrameDetail> /*detail*/) {}    // 33
  virtual void setMonitoringSwitch(bool /*on*/, int32_t /*intervalSeconds*/) {}            // 34
  // A separate operation from switchDefinition at 42: neither default calls the other, so a kind
  // that must answer both has to override both.
  virtual void setStreamDefinition(int32_t /*definition*/) {}                              // 35
  virtual void setCDNUrl(std::string /*url*/) {}                                           // 36
  virtual void setMediaResource(std::shared_ptr<yms_core::MediaResource> /*resource*/) {}  // 37
  // The default is an empty pointer, so test it before use. This and the two flags below also hold
  // positions 38 to 40; removing them would move updateOptions and what follows it.
  virtual std::shared_ptr<void> reservedObject() { return nullptr; }                       // 38
  virtual bool reservedFlag1() { return false; }                                           // 39
  virtual bool reservedFlag2() { return false; }                                           // 40
  // Taken by value, so an implementation can alter or keep its copy without changing the caller's
  // object.
  virtual void updateOptions(PlayStreamOptions /*options*/) {}                             // 41
  virtual void switchDefinition(int32_t /*definition*/) {}                                 // 42
  virtual void switchAudioRid(std::string /*rid*/) {}                                      // 43
};

// A local preview: one source drawn into a window or handed to a frame
// callback. Results of starting and stopping arrive through the engine's events.
class IYmsEnginePreview {
 public:
  virtual ~IYmsEnginePreview() = default;
  // The return value is not the final word: onPreviewSuccess, onPreviewFailed and
  // onPreviewFirstFrame tell the receiver how the start went on.
  virtual bool startPreview() = 0;
  virtual bool stopPreview() = 0;
  virtual bool stopRender() = 0;
  virtual bool renderDestory(bool flag) = 0;
  virtual bool setRenderFrequency(int value) = 0;
  virtual bool changeVideoRender(std::shared_ptr<IStreamVideoRender> render) = 0;
  // There are two channels for the outcome: the immediate bool, and the callback with a code and
  // text.
  virtual bool capturePicture(std::string path, int width, int height, bool flag,
                              std::function<void(int, std::string)> callback) = 0;
  // The one operation here with a default body; a preview that does not override it ignores the
  // new size.
  virtual void setRenderSize(int /*width*/, int /*height*/, bool /*isMain*/) {}
};

class IYmsEngineRecordStream {
 public:
  virtual ~IYmsEngineRecordStream() = default;
  virtual bool start() = 0;
  virtual void stop() = 0;
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual std::string getRecordPath() = 0;
  // The file time (ms) written last.
  virtual int64_t getCurrentTimeStamp() = 0;
};

class IStreamAVSource {
 public:
  // Not defaulted in the class, unlike the other interfaces, so deriving classes need its
  // definition when linking. Under the Itanium C++ ABI it is also the key function, which puts the
  // vtable and type information in the one object file that defines it.
  virtual ~IStreamAVSource();
  // Video has only this query here, while audio also has calls to add and remove consumers.
  virtual bool hasVideo() = 0;
  virtual bool hasAudio() = 0;
  virtual void addAudioConsumer(yms_core::AudioConsumer* consumer) = 0;
  virtual void removeAudioConsumer(yms_core::AudioConsumer* consumer) = 0;
};

// The explicit values keep the numbers stable for callers already built; add new modes with new
// numbers and do not reorder.
enum IYmsRenderStretchMode { YMS_RENDER_STRETCH_FILL = 0, YMS_RENDER_STRETCH_FIT = 1, YMS_RENDER_STRETCH_CROP = 2 };

// Frame callback of a render handle: plane pointers, strides, stream name,
// width, height, extra values, extra text.
using ExtVideoRenderCallback =
    std::function<void(const uint8_t**, int*, std::string, int, int, int*, std::string)>;

class ActionReportBase;

// Render target of a preview. The party that draws reports its measured
// rate (about once a second); the handle sends the collected rates to the
// report queue once a minute.
class IStreamVideoRender {
 public:
  virtual ~IStreamVideoRender() = default;
  // At about one report a second, a handle gathers roughly 60 rates for each send to the report
  // queue.
  virtual void onRenderFps(float fps) = 0;
  virtual void setActionReport(std::shared_ptr<ActionReportBase> report) = 0;
};

// Camera events of the AV-source manager: code -9968 with the camera's text.
class ICameraSourceEventObserver {
 public:
  // The text is a bare pointer and nothing in the signature keeps it alive after the call, so copy
  // it if it is needed later.
  virtual void onCameraSourceEvent(const int& code, const char* text) = 0;
  // Declared after the event method, not before it as in the other interfaces. Moving it to the
  // top would change the vtable order.
  virtual ~ICameraSourceEventObserver() = default;
};

// The process-wide AV-source manager. The order of the operations is the
// binary interface.
class IYmsAVSourceManager {
 public:
  using EventHandler = std::function<void(int, std::string)>;
  virtual ~IYmsAVSourceManager() = default;                                                        // 0
  // Both handlers have the same type, so passing them in the wrong order compiles without
  // complaint.
  virtual void init(EventHandler eventHandler, EventHandler spkEventHandler) = 0;                  // 1
  virtual void setEvent(EventHandler handler) = 0;                                                 // 2
  virtual void release(EventHandler eventHandler) = 0;                                             // 3
  virtual bool setup(std::string json) = 0;                                                        // 4
  // The count and the lookup by index are separate calls, and a device can be unplugged in
  // between. Check the bool from getCamName before using name and id; the same goes for
  // microphones and speakers.
  virtual int getCamTotal() = 0;                                                                   // 5
  virtual bool getCamName(int index, std::string& name, std::string& id) = 0;                      // 6
  virtual bool getAllCamInfo(std::list<yms_core::YmsDeviceInfo>& info) = 0;                        // 7
  virtual int getMicTotal() = 0;                                                                   // 8
  virtual bool getMicName(int index, std::string& name, std::string& id) = 0;                      // 9
  virtual bool getAllMicInfo(std::list<yms_core::YmsDeviceInfo>& info) = 0;                        // 10
  // Takes no callback and returns nothing, so the list cannot come back from the call itself.
  virtual void getAllMicInfoAsync() = 0;                                                           // 11
  virtual bool getDefaultMicVolumn(int& volume) = 0;                                               // 12
  // Unsigned here although the getter fills an int. A negative value wraps: -1 becomes 4294967295
  // with a 32-bit unsigned.
  virtual bool setDefaultMicVolumn(unsigned volume) = 0;                                           // 13
  virtual int getSpkTotal() = 0;                                                                   // 14
  virtual bool getSpkName(int index, std::string& name, std::string& id) = 0;                      // 15
  virtual bool getAllSpkInfo(std::list<yms_core::YmsDeviceInfo>& info) = 0;                        // 16
  virtual bool getDefaultSpkVolumn(int& volume) = 0;                                               // 17
  virtual bool setDefaultSpkVolumn(unsigned volume) = 0;                                           // 18
  virtual bool setDefaultSpkMute(bool mute) = 0;                                                   // 19
  virtual std::shared_ptr<IYmsVideoSource> getCameraSource(std::string guid) = 0;                  // 20
  virtual std::shared_ptr<IYmsAudioSource> getMicSource(std::string guid, bool desktopAec) = 0;    // 21
  virtual bool changeCamSource(std::shared_ptr<IYmsVideoSource> source, std::string guid) = 0;     // 22
  virtual bool switchMicSource(std::string guid) = 0;                                              // 23
  // Returned as the base type, which can start and stop but has no consumer calls; those need a
  // cast to the audio or video interface.
  virtual std::shared_ptr<IYmsSource> getNullSource() = 0;                                         // 24
  virtual std::shared_ptr<IYmsAudioSource> createPASpkSource(int highpass) = 0;                    // 25
  // Takes a bare pointer where the getters hand out shared_ptr. The caller passes get(), and its
  // own shared_ptr still holds its reference afterwards and has to be dropped separately.
  virtual void destoryYmsSource(IYmsSource* source) = 0;                                           // 26
  virtual std::shared_ptr<yms_core::SpkSink> getSpkSink() = 0;                                     // 27
  // Shares its name with operation 21 but returns the streaming core's type, not IYmsAudioSource;
  // the presence of arguments decides which one is called.
  virtual std::shared_ptr<yms_core::IMicSource> getMicSource() = 0;                                // 28
  virtual int getSpkStatus() = 0;                                                                  // 29
  virtual bool startAudioRecord(int first, int second,
                                std::function<void(const uint8_t*, int, int, int)> dataCallback) = 0;  // 30
  // Stopping ends with done, so keep whatever the data callback captured alive until then.
  virtual void stopAudioRecord(std::function<void()> done) = 0;                                    // 31
  virtual void startSpk() = 0;                                                                     // 32
  virtual void stopSpk() = 0;                                                                      // 33
  // The mix function gets writable samples, so it can change them in place; the record callback
  // above sees const data.
  virtual void setAudioMixEnable(bool enable, std::function<int(int16_t*, int, int, int)> mix) = 0;  // 34
  virtual void setLoopbackFlag(bool flag) = 0;                                                     // 35
  virtual int getMicIntValue() = 0;                                                                // 36
  virtual int getLoopbackIntValue() = 0;                                                           // 37
  virtual double getMicDoubleValue() = 0;                                                          // 38
  // A bare pointer held by a process-wide object: the observer must stay valid for as long as the
  // manager can still report to it, which may be longer than an engine lives.
  virtual void setAudioDeviceEventObserver(yms_core::IAudioDeviceEventObserver* observer) = 0;     // 39
  virtual void setCameraSourceEventObserver(ICameraSourceEventObserver* observer) = 0;             // 40
};

// Stand-alone audio handles over the streaming core's encoder and mixer
// (yms_core/yms_audio_tools.h): the integers are the sample rate, the channel
// count and the length in bytes of 16-bit interleaved PCM; the mixer's 64-bit
// integer is the block's time stamp (ms).
class IYmsAudioMixer {
 public:
  virtual ~IYmsAudioMixer() = default;
  // The length counts bytes, not samples: 10 ms of stereo at 48000 Hz is 480 × 2 × 2 = 1920. The
  // data is not const, so do not count on the block being unchanged afterwards.
  virtual bool mix(unsigned char* data, int sampleRate, int channels, int length, int64_t timestamp) = 0;
};
class IYmsAudioEncoder {
 public:
  virtual ~IYmsAudioEncoder() = default;
  // A whole number of sample frames is channels × 2 bytes each: 20 ms of mono at 16000 Hz is 320
  // samples, or 640 bytes.
  virtual bool encode(unsigned char* data, int sampleRate, int channels, int length) = 0;
  virtual void stop() = 0;
};
// A playlist cache: the core downloader fetches the entries (relative to the
// URL unless absolute) from position `value` of the list on and stores them in
// its cache folder, reporting each entry (code 0 and its size, or the transfer
// error) through the callback. `size` bounds the bytes of one run (0: no bound).
class IYmsM3u8Cache {
 public:
  virtual ~IYmsM3u8Cache() = default;
  // As an int, size can bound a run to at most 2147483647 bytes, just under 2 GiB, while the
  // callback reports bytes in 64 bits. Check its code before taking bytes as an entry's size.
  virtual void start(std::string url, int size, std::vector<std::string> entries, int64_t value,
                     std::function<void(int code, const std::string& entry, int64_t bytes)> callback) = 0;
  virtual void stop() = 0;
};

// Events of one engine, called on the core callback thread.
class IYmsRunningEvent {
 public:
  // Handlers run on a thread that is not the host's own, so state shared with the host needs
  // locking or handing over, and a handler that blocks delays later events. Only the engine's
  // success and failure must be implemented; the rest default to nothing.
  virtual ~IYmsRunningEvent() = default;
  virtual void onYmsEngineSuccess(IYmsEngine* engine) = 0;
  virtual void onYmsEngineFailed(IYmsEngine* engine, int code, const std::string& message) = 0;
  // releaseEngine returns nothing, so this event is how its end is told; keep the receiver alive
  // until it has arrived.
  virtual void onReleaseEngineFinished(IYmsEngine*) {}
  // The engine and stream pointers let one receiver serve several of each by comparing them with
  // the handles it was given.
  virtual void onOutputStreamFailed(IYmsEngine*, IYmsEngineOutputStream*, int, const std::string&) {}
  virtual void onOutputStreamConnected(IYmsEngine*, IYmsEngineOutputStream*) {}
  virtual void onOutputStreamDisconnect(IYmsEngine*, IYmsEngineOutputStream*) {}
  virtual void onOutputStreamReconnected(IYmsEngine*, IYmsEngineOutputStream*) {}
  virtual void onOutputStreamConnFailed(IYmsEngine*, IYmsEngineOutputStream*) {}
  virtual void onOutputStreamResourceWarning(IYmsEngine*, IYmsEngineOutputStream*, int, const std::string&) {}
  virtual void onOutputStreamSetStreamModeSuccess(IYmsEngine*, IYmsEngineOutputStream*, int) {}
  // The text is passed by value here but by const reference in other events. An override has to
  // match exactly, or it becomes a new overload that is never called; the override keyword catches
  // this.
  virtual void onOutputStreamSetStreamModeFailed(IYmsEngine*, IYmsEngineOutputStream*, int, int, std::string) {}
  virtual void onOutputStreamSetStreamModeDisconnect(IYmsEngine*, IYmsEngineOutputStream*) {}
  virtual void onInputStreamFailed(IYmsEngine*, IYmsEngineInputStream*, int, const std::string&) {}
  virtual void onInputStreamConnected(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamDisconnect(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamReconnected(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamConnFailed(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamFirstFrame(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamBuffering(IYmsEngine*, IYmsEngineInputStream*, bool) {}
  virtual void onInputStreamSetStreamChangeSuccess(IYmsEngine*, IYmsEngineInputStream*, int) {}
  virtual void onInputStreamSetStreamModeFailed(IYmsEngine*, IYmsEngineInputStream*, int, int, std::string) {}
  virtual void onInputStreamSetStreamModeDisconnect(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamFrameDetail(IYmsEngine*, IYmsEngineInputStream*, std::string) {}
  virtual void onInputStreamVideoSizeChanged(IYmsEngine*, IYmsEngineInputStream*, int, int) {}
  virtual void onInputStreamStartSwitchDefinition(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamNeedSwitchDefinition(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onInputStreamSwitchDefinitionFailed(IYmsEngine*, IYmsEngineInputStream*, int) {}
  virtual void onInputStreamPackReceivePerBytes(IYmsEngine*, IYmsEngineInputStream*, int, bool) {}
  virtual void onPreviewSuccess(IYmsEngine*, IYmsEnginePreview*) {}
  virtual void onPreviewFailed(IYmsEngine*, IYmsEnginePreview*, int, const std::string&) {}
  virtual void onPreviewFirstFrame(IYmsEngine*, IYmsEnginePreview*) {}
  // Carries neither engine nor stream, so with several recordings running the arguments do not
  // tell which one failed.
  virtual void onRecordStreamError(int, const std::string&) {}
  virtual void onCompleted(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onSeekCompleted(IYmsEngine*, IYmsEngineInputStream*) {}
  virtual void onCurrentPostionCallBack(IYmsEngine*, IYmsEngineInputStream*, int64_t, int64_t) {}
  virtual void onFoundAiPostionCallBack(IYmsEngine*, IYmsEngineInputStream*, int64_t) {}
  virtual void onCacheBufferSizeCallBack(IYmsEngine*, IYmsEngineInputStream*, int64_t, int64_t) {}
};

class IYmsEngine {
 public:
  virtual ~IYmsEngine() = default;
  // Returns nothing; the outcome comes as onYmsEngineSuccess or onYmsEngineFailed.
  virtual void initEngine(const std::string& app_id, const std::string& token, const IYmsEngineConfig& config) = 0;
  virtual void releaseEngine() = 0;
  // The fourth argument separates this from the callback form below: an int picks this one, a
  // lambda the other. Only this form takes a render type.
  virtual IYmsEnginePreview* createPreview(std::shared_ptr<IStreamAVSource> source,
                                           std::shared_ptr<IStreamVideoRender> render, bool flag,
                                           int renderType) = 0;
  virtual void stopPreview(IYmsEnginePreview* preview, std::function<void(int)> done) = 0;
  virtual IYmsEngineOutputStream* pushStream(const std::string& stream_name, const PushStreamOptions& options) = 0;
  // Ends the life of a handle from pushStream. Do not delete the handle directly or use it after
  // release; the same pairing holds for recordings and pull streams.
  virtual void releasePushStream(IYmsEngineOutputStream* stream, std::function<void(int)> done) = 0;
  virtual IYmsEngineRecordStream* recordStream(const std::string& record_path, const RecordStreamOptions& options) = 0;
  virtual void releaseRecordStream(IYmsEngineRecordStream* stream, std::function<void(int)> done) = 0;
  virtual IYmsEngineInputStream* pullStream(const std::string& stream_name, const PlayStreamOptions& options) = 0;
  virtual void releasePullStream(IYmsEngineInputStream* stream, std::function<void(int)> done) = 0;
  virtual int64_t getNtpOffset() = 0;
  virtual void reportHwSupport(int hw_support, const std::string& hw_decode_type, int soft_decode_time,
                               int hard_decode_time) = 0;
  virtual IYmsAudioMixer* createAudioMixer(const std::string& name, int value) = 0;
  // Destroy through the engine rather than with delete: on Windows, modules with separate C
  // runtimes have separate heaps, and memory must go back to the one it came from.
  virtual void destroyAudioMixer(IYmsAudioMixer* mixer) = 0;
  virtual IYmsAudioEncoder* createAudioEncoder(const std::string& name) = 0;
  virtual void destroyAudioEncoder(IYmsAudioEncoder* encoder) = 0;
  virtual IYmsM3u8Cache* createM3u8Cache() = 0;
  virtual void destroyM3u8Cache(IYmsM3u8Cache* cache) = 0;
  virtual void createPreview(std::shared_ptr<IStreamAVSource> source, std::shared_ptr<IStreamVideoRender> render,
                             bool flag, std::function<void(IYmsEnginePreview*)> done) = 0;
  // Here the handle goes to done instead of being returned. Leaving out the last argument still
  // compiles, but calls the synchronous form.
  virtual void pushStream(const std::string& stream_name, const PushStreamOptions& options,
                          std::function<void(IYmsEngineOutputStream*)> done) = 0;
  virtual void recordStream(const std::string& record_path, const RecordStreamOptions& options,
                            std::function<void(IYmsEngineRecordStream*)> done) = 0;
  virtual void pullStream(const std::string& stream_name, const PlayStreamOptions& options,
                          std::function<void(IYmsEngineInputStream*)> done) = 0;

  // The factories are static and take no vtable entry, so adding one does not shift the operations
  // above. They carry YMS_API themselves because the class as a whole is not exported.
  YMS_API static std::shared_ptr<IStreamAVSource> createStreamAVSource(std::shared_ptr<IYmsVideoSource> video,
                                                                       std::shared_ptr<IYmsAudioSource> audio);
  // The source gets a bare stream pointer, which cannot keep the stream alive. A literal nullptr
  // is ambiguous between this and the input stream form.
  YMS_API static std::shared_ptr<IStreamAVSource> createStreamAVSource(IYmsEngineOutputStream* stream);
  YMS_API static std::shared_ptr<IStreamAVSource> createStreamAVSource(IYmsEngineInputStream* stream);
  // Called with two literal nullptr arguments, overload resolution picks this form, because a
  // conversion to a plain pointer beats one to shared_ptr.
  YMS_API static std::shared_ptr<IStreamAVSource> createStreamAVSource(ExtVideoSource* video, ExtAudioSource* audio);
  YMS_API static std::shared_ptr<IStreamVideoRender> createStreamAVRender(ExtVideoRenderCallback callback);
  // The mode must be given as an enumerator: a plain int such as 1 does not convert to an enum, so
  // the call would not compile.
  YMS_API static std::shared_ptr<IStreamVideoRender> createStreamAVRender(void* hwnd, IYmsRenderStretchMode mode);
  // Draws into a given rectangle of the window and, unlike the form above, takes no stretch mode.
  YMS_API static std::shared_ptr<IStreamVideoRender> createStreamAVRender(void* hwnd, int x, int y, int w, int h);
};

// Library entry points.
YMS_API int initSdk();
// 0 when released; -9992 (refused) while engine objects still exist.
YMS_API int releaseSdk();
YMS_API IYmsAVSourceManager* avSourceManagerInstance();
YMS_API void WriteLogToSdk(const std::string& text);
YMS_API void setCachePath(const std::string& path);
YMS_API std::string remuxVideo(std::string src, std::string dst);
// The event pointer is bare, so the receiver has to outlive the engine. The engine still needs
// initEngine before it is ready for streams.
YMS_API IYmsEngine* createYmsEngine(IYmsRunningEvent* event);
// Needed for every engine before releaseSdk, which otherwise answers -9992 and releases nothing.
YMS_API void destroyYmsEngine(IYmsEngine* engine);

}  // namespace yms
