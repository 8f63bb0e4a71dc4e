// Interfaces of the player support library's tests and cipher.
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

}  // namespace yalo_player
