// The legacy RTMP-SDK interface of the media engine, for callers outside the
// system: start the engine the legacy way, publish one local stream (camera,
// screen or window) to CDN or to the server, link-mic, music and levels.
// Obtain it with GetIRtmpSDKNew(); register an IRtmpSDKEvent sink first.
#pragma once

#include <cstdint>
#include <string>

#include "media_shared/include/PubConfig.h"
#include "YaloMediaEngineTypes.h"

// The caller's event sink. The engine keeps one, process-wide, not owned.
class IRtmpSDKEvent {
public:
    virtual void reserved0() {}                                                         // 0
    virtual void on_rtmp_resume(const char* /*url*/) {}                                 // 1
    virtual void on_rtmp_disconnected(const char* /*url*/, int /*code*/, const char* /*text*/) {}  // 2
    virtual void on_rtmp_connect_failed(const char* /*url*/, int /*code*/, const char* /*text*/) {}  // 3
    virtual void reserved4() {}                                                         // 4
    virtual void on_rtmp_success() {}                                                   // 5
    virtual void on_error(int /*code*/, const char* /*text*/) {}                        // 6
    virtual void on_stop_success() {}                                                   // 7
    virtual void on_linkmic_call(const char* /*text*/) {}                               // 8
    virtual void on_linkmic_call_result(const char* /*streamId*/, int /*code*/, const char* /*text*/) {}  // 9
    virtual void on_linkmic_stream_connected() {}                                       // 10
    virtual void on_linkmic_stream_failed(int /*code*/, const char* /*text*/) {}        // 11
    virtual void on_stream_error(const char* /*userId*/, int /*code*/, const char* /*text*/) {}  // 12
    virtual void reserved13() {}                                                        // 13
    virtual void reserved14() {}                                                        // 14
    virtual void on_stream_state(const char* /*userId*/, int /*state*/) {}              // 15
    virtual void reserved16() {}                                                        // 16
    // A Kamo voice recording ended: the finished file's path, or an empty
    // text when the recording did not start.
    virtual void onVoiceRecord(const char* /*path*/) {}                                 // 17
    virtual void on_server_ip(const char* /*ip*/) {}                                    // 18
    // The answer is used as the URL; an empty answer gives an empty URL.
    virtual const char* on_check_url(const char* url) { return url; }                  // 19
    virtual void on_event(int /*code*/, const char* /*text*/, int /*extra*/) {}         // 20

protected:
    virtual ~IRtmpSDKEvent() = default;
};

// The caller's listener of StartVolMonitor: receives the microphone level
// as a fraction, 0.0 to 1.0 (the engine neither owns nor frees it).
class IRtmpSDKVolumeListener {
public:
    virtual void onVolume(float level) = 0;

protected:
    virtual ~IRtmpSDKVolumeListener() = default;
};

class IRtmpSDK {
public:
    virtual void setEventHandler(IRtmpSDKEvent* sink) = 0;                                   // 0
    virtual bool init() = 0;                                                                 // 1
    virtual bool release() = 0;                                                              // 2
    virtual int setUseRoi(bool use) = 0;                                                     // 3
    virtual int getFilterList(char* out) = 0;                                                // 4
    virtual bool setFilterProperty(const char* filter, const char* propertyName, char* value) = 0;   // 5
    virtual bool setFilterProperty2(const char* filter, const char* propertyName, char* value) = 0;  // 6
    virtual void SetColorCircleFilterEnabled(int enable) = 0;                                // 7
    virtual bool startMusic(int unused) = 0;                                                 // 8
    virtual void stopMusic() = 0;                                                            // 9
    virtual bool hasStartMusic() = 0;                                                        // 10
    virtual int setMic(const char* id) = 0;                                                  // 11
    virtual int avEngineCall22(bool mute) = 0;                                               // 12
    virtual void changeMicMasterVolume(const char* guid, int vol) = 0;                       // 13
    virtual int getMicMasterVolume(const char* guid) = 0;                                    // 14
    virtual bool getLocalStreamStatistics(yalo::StreamStatistics& stats) = 0;                // 15
    virtual bool changeVideoSource(PubConfig* cfg, bool music, int unused) = 0;              // 16
    virtual int avEngineCall77(int value) = 0;                                               // 17
    virtual int reserved18(int unused) = 0;                                                  // 18
    virtual bool StartVolMonitor(IRtmpSDKVolumeListener* listener, int intervalMs) = 0;      // 19
    virtual bool StopVolMonitor() = 0;                                                       // 20
    virtual bool avEngineCall80(int a, int b, int c, int d, int e) = 0;                      // 21
    virtual bool avEngineCall81() = 0;                                                       // 22
    virtual void SetAudioEnable(bool enable) = 0;                                            // 23
    virtual void SetAudioAndVideoSync(bool enable) = 0;                                      // 24
    virtual void avEngineCall75(int value) = 0;                                              // 25
    virtual void avEngineCall76() = 0;                                                       // 26
    virtual void addIndice(int type, int value) = 0;                                         // 27
    virtual void startLianmai() = 0;                                                         // 28
    virtual void stopLianmai() = 0;                                                          // 29
    virtual int hungup(const char* streamId) = 0;                                            // 30
    virtual void call(const char* streamId) = 0;                                             // 31
    virtual void startLianmaiZego(uint32_t /*uid*/, std::string /*roomId*/) {}               // 32
    virtual void stopLianmaiZego() {}                                                        // 33
    virtual void callZego(uint32_t /*uid*/, uint64_t /*hwnd*/) {}                            // 34
    virtual void hungupZego(uint32_t /*uid*/) {}                                             // 35
    virtual void startPublish(PubConfig* cfg) = 0;                                           // 36
    virtual void stopPublish() = 0;                                                          // 37
    virtual float getMicAudioLevel() = 0;                                                    // 38
    virtual void getNetDelay(int* first, int* second) = 0;                                   // 39
    virtual void changeSloganText(const char* text) = 0;                                     // 40
    virtual void notifyEvent(int code, const char* text, int extra) = 0;                     // 41
    virtual int reserved42() { return -1; }                                                  // 42
    virtual void reserved43(int, int) {}                                                     // 43
    virtual bool reserved44(int) { return false; }                                           // 44
    virtual void reserved45(int, int) {}                                                     // 45
    virtual void avEngineCall83(int /*a*/, int /*b*/, int /*c*/, int /*d*/) {}               // 46
    virtual void setSilenceDetection(float vol, float maxVol) = 0;                           // 47

protected:
    virtual ~IRtmpSDK() = default;
};

extern "C" {
// The engine's legacy interface (the engine is made on first use); null when
// no engine can be made.
YALO_MEDIA_CORE_API IRtmpSDK* GetIRtmpSDKNew();
// The preferred folder of the legacy log files.
YALO_MEDIA_CORE_API void RtmpSDKSetLogPathNew(const char* path);
}
