// Interfaces of the player support library: the entry object, its tests, the
// system audio devices and the cipher.
//
// The order of the virtual operations is the library's binary interface:
// never reorder or insert operations.
#pragma once

namespace yalo_player {

// Levels of the library's log lines.
enum YALO_LOG_LEVEL : int {
    YALO_LOG_INFO = 1,
    YALO_LOG_DETAIL = 2,
    YALO_LOG_WARNING = 3,
    YALO_LOG_ERROR = 4,
};

// Results of a device test, raised on the library's own threads. The first
// argument is always the context the caller gave when starting the test.
class IYALODeviceEvent {
public:
    virtual ~IYALODeviceEvent() = default;
    virtual void OnDeviceRecord(int context) = 0;
    virtual void OnDeviceRecordFinished(int context, int code) = 0;
    virtual void OnDevicePlay(int context) = 0;
    virtual void OnDevicePlayFinished(int context, int code) = 0;
    virtual void OnDeviceFinished(int context, int code) = 0;
    virtual void OnDeviceVolumn(int context, int level) = 0;
};

// Device lists and tests. Results: 0, a count or an index for success; a
// negative code for failure. Name buffers hold 256 bytes.
class IYALODeviceInterface {
public:
    virtual ~IYALODeviceInterface() = default;
    virtual int getMicCount() = 0;
    virtual int getMicInfo(int index, char* name) = 0;
    virtual int getCurrentMic() = 0;
    virtual int getSpeakerCount() = 0;
    virtual int getSpeakerInfo(int index, char* name) = 0;
    virtual int getCurrentSpeaker() = 0;
    virtual int testingPlay() = 0;
    virtual int testingMicRecord(int micIndex, int durationMs, int spacingMs, IYALODeviceEvent* sink, int context) = 0;
    virtual int testingSpeaker(int speakerIndex, const char* file, int durationMs, int spacingMs,
                               IYALODeviceEvent* sink, int context) = 0;
    virtual int testingAudioDevice(int speakerIndex, int micIndex, int durationMs, int spacingMs,
                                   IYALODeviceEvent* sink, int context) = 0;
    virtual int setVolumn(int volume) = 0;
    virtual int getVolumn() = 0;
    virtual int testingTerminate() = 0;
    virtual int getSpeakerPaIndex(int speakerIndex, char* name) = 0;
    virtual int getSpeakerPaIndex(int speakerIndex) = 0;
};

// Enciphers a buffer into Base64 text and back under a key derived from a
// name. Both write only when out is not null and outSize is at least the
// result, exactly the result's bytes (no terminating zero).
class IYALOCryptoInterface {
public:
    virtual ~IYALOCryptoInterface() = default;
    virtual int decryptBuffer(const char* name, const char* text, int textLen, void* out, int outSize) = 0;
    virtual int encryptBuffer(const char* name, const void* data, int dataLen, void* out, int outSize) = 0;
};

// Events of the network test, raised on "network_testing_thread"; the first
// argument is the context given to networkTesting.
class IYALONetworkEvent {
public:
    virtual void OnNetworkStart(int context) = 0;
    virtual void OnNetworkSpeed(int context, int bytesPerSecond) = 0;
    // 0, or a negative code naming the failing step.
    virtual void OnNetworkFinished(int context, int code) = 0;

protected:
    ~IYALONetworkEvent() = default;
};

// Plays an RTMP URL for a while and reports the received byte rate.
class IYALONetworkInterface {
public:
    virtual ~IYALONetworkInterface() = default;
    // Replaces a running test (waiting for it to end); always 0.
    virtual int networkTesting(const char* url, int durationMs, int spacingMs, IYALONetworkEvent* sink,
                               int context) = 0;
    // Ends a running test; returns once its thread has ended. 0.
    virtual int networkTerminate() = 0;
};

// The real-time microphone test: the default microphone heard back on the
// default speaker about half a second later, with levels (context 0) on the
// sink's OnDeviceRecord, OnDeviceVolumn and OnDeviceFinished.
class IYALOWebrtcDeviceInterface {
public:
    virtual ~IYALOWebrtcDeviceInterface() = default;
    virtual int startRealMic(IYALODeviceEvent* sink) = 0;
    virtual int stopRealMic() = 0;
    virtual int setVolumn(int volume) = 0;  // 0 to 100
    virtual int getVolumn() = 0;
};

// The system's default audio devices and master volume.
class IYALOSysAudioDeviceInterface {
public:
    virtual ~IYALOSysAudioDeviceInterface() = default;
    virtual int setDefaultMic(int index) = 0;
    virtual int getDefaultMic(int* index) = 0;
    virtual int setDefaultSpeaker(int index) = 0;
    virtual int getDefaultSpeaker(int* index) = 0;
    virtual int setSystemVolumn(int volume) = 0;  // 0 to 100
    virtual int getSystemVolumn(int* volume) = 0;
};

}  // namespace yalo_player

namespace yalo_player_interface {
class IYALOPlayerInterface;
}

namespace yalo_player {

// The entry object: owns the player object of the player core and one object
// of each test. The getters hand out what it owns; callers delete nothing.
class IYALOLiveStreamSDKInterface {
public:
    virtual ~IYALOLiveStreamSDKInterface() = default;
    virtual const char* getVersion() = 0;
    // The system's devices (lists, defaults; tests on the default devices).
    virtual IYALODeviceInterface* getAudioDevice() = 0;
    virtual IYALOCryptoInterface* getCrypto() = 0;
    virtual IYALONetworkInterface* getNetwork() = 0;
    // Null when the player core gave none.
    virtual yalo_player_interface::IYALOPlayerInterface* getPlayer() = 0;
    virtual IYALOWebrtcDeviceInterface* getWebrtcDevice() = 0;
    virtual IYALOSysAudioDeviceInterface* getSysAudioDevice() = 0;
    // PortAudio's devices, tests on any of them.
    virtual IYALODeviceInterface* getPortAudioDevice() = 0;
};

// The host's log function given to YALOLiveStreamInterfaceCreate.
using YALOLogCallback = void (*)(YALO_LOG_LEVEL level, const char* text);

// The entry object's second face: the host's log callback and the PortAudio
// index of a listed speaker.
class YALOLogBackInterface {
public:
    // Its result carries no meaning.
    virtual int logBack(YALO_LOG_LEVEL level, const char* text) = 0;
    virtual int getSpeakerPaIndex(int speakerIndex) = 0;
    virtual ~YALOLogBackInterface() = default;
};

}  // namespace yalo_player
