/*
 * Holds the process's single room configuration behind an atomic pointer and turns a record into
 * text for logs. The first access builds a default record, whose constructor takes seven service
 * addresses from the settings, each falling back to a built-in value. Replacing the configuration
 * copies the caller's record and swaps the pointer, while superseded records are kept alive for
 * threads still reading them. The enum-to-text functions serve the dump and answer with the bare
 * type name for a value outside their table.
 */
#include "engine_room_config.h"

#include <atomic>
#include <mutex>
#include <sstream>
#include <vector>

#include "media_utils.h"

namespace yalo {

namespace {

// The deployment's service addresses; each can be replaced by the key of the
// same name in the media core's config.ini.
const char kMainHost[] = "http://api.yalo.example";
const char kUploadHost[] = "https://upload.yalo.example";
const char kRtcHost[] = "http://rtc.yalo.example";
// One string holds the whole comma-separated list and is passed on unsplit, so a setting of the
// same name replaces the entire list, not a single entry.
const char kBackupApiServers[] = "http://192.0.2.10,http://192.0.2.11";
const char kNtpServers[] = "192.0.2.20:12306,192.0.2.21:12306";

const char* flag(bool value) { return value ? "1" : "0"; }
// "1" when the handler is absent.
const char* absent(const void* handler) { return handler ? "0" : "1"; }

}  // namespace

// An empty setting counts as unset, so an address cannot be blanked through the configuration. The
// fallback must not be null, since a std::string is built from it whenever the setting is empty.
std::string serviceSetting(const char* key, const char* fallback) {
    std::string value = Utils::readConfigString(key, true);
    return value.empty() ? std::string(fallback) : value;
}

namespace {

// The current record. A replaced one is kept, unchanged, until the process
// ends: a thread may still be reading the record it found.
std::atomic<RoomConfig*>& currentRoomConfig() {
    // Built on the first call, which C++ makes thread-safe. The RoomConfig constructor runs inside
    // this initialisation, so nothing it calls may come back to engineRoomConfig: re-entering a
    // static's initialisation is undefined.
    static std::atomic<RoomConfig*> current{new RoomConfig()};
    return current;
}

}  // namespace

// The reference stays valid for good but does not follow a later replacement. Two calls may return
// different records, so code that needs matching fields should take the reference once and read
// them all from it.
RoomConfig& engineRoomConfig() { return *currentRoomConfig().load(std::memory_order_acquire); }

void replaceEngineRoomConfig(const RoomConfig& next) {
    static std::mutex lock;
    // Allocated and never deleted, so no destructor frees the list or its records at process exit
    // while other threads may still run. Each replacement retains one more record.
    static std::vector<RoomConfig*>* replaced = new std::vector<RoomConfig*>();
    std::lock_guard<std::mutex> guard(lock);
    // The copy is complete before the exchange publishes it; the release half of that exchange
    // pairs with the acquire load in engineRoomConfig, so a reader sees every field filled.
    // Passing the current record itself as next also works, as it is copied first and never freed.
    RoomConfig* fresh = new RoomConfig(next);
    replaced->push_back(currentRoomConfig().exchange(fresh, std::memory_order_acq_rel));
}

RoomServerDefaults roomServerDefaults() {
    RoomServerDefaults d;
    // Three keys share the main host as fallback, yet each is looked up separately, so one can be
    // redirected without moving the others.
    d.msgHttpServer = serviceSetting("msgHttpServer", kMainHost);
    d.apiServer = serviceSetting("apiServer", kMainHost);
    d.recordStartServer = serviceSetting("recordStartServer", kMainHost);
    d.uploadLogServer = serviceSetting("uploadLogServer", kUploadHost);
    d.dotHttpServer = serviceSetting("dotHttpServer", kRtcHost);
    d.backupApiServers = serviceSetting("backupApiServers", kBackupApiServers);
    d.ntpServers = serviceSetting("ntpServers", kNtpServers);
    return d;
}

// Sets just the addresses. The copy made in replaceEngineRoomConfig does not read the settings
// again: it carries the addresses of the record passed in, even when the caller changed them.
RoomConfig::RoomConfig() {
    RoomServerDefaults d = roomServerDefaults();
    msgHttpServer = d.msgHttpServer;
    apiServer = d.apiServer;
    recordStartServer = d.recordStartServer;
    uploadLogServer = d.uploadLogServer;
    dotHttpServer = d.dotHttpServer;
    backupApiServers = d.backupApiServers;
    ntpServers = d.ntpServers;
}

std::string audioProfileToString(AudioProfile value) {
    static const char* const texts[] = {"AudioProfile_Default", "AudioProfile_8000",  "AudioProfile_16000",
                                        "AudioProfile_32000",   "AudioProfile_44100", "AudioProfile_48000"};
    // The enum's number is the table index, so the table must keep the enum's order and the bound
    // must grow with it. For example 4 gives AudioProfile_44100, while 6 or -1 gives AudioProfile.
    const int v = static_cast<int>(value);
    return v >= 0 && v < 6 ? texts[v] : "AudioProfile";
}

std::string roomModeToString(RoomMode value) {
    static const char* const texts[] = {"RTC", "RTC_LIVE", "RTC_RTMP", "RTMP"};
    const int v = static_cast<int>(value);
    return v >= 0 && v < 4 ? texts[v] : "RoomMode";
}

std::string videoPixelFormatToString(VideoPixelFormat value) {
    static const char* const texts[] = {
        "PIXEL_FORMAT_UNKNOWN", "PIXEL_FORMAT_I420",   "PIXEL_FORMAT_NV12",     "PIXEL_FORMAT_NV21",
        "PIXEL_FORMAT_BGRA32",  "PIXEL_FORMAT_RGBA32", "PIXEL_FORMAT_ARGB32",   "PIXEL_FORMAT_ABGR32",
        "PIXEL_FORMAT_I422",    "PIXEL_FORMAT_AVC_AVCC", "PIXEL_FORMAT_AVC_ANNEXB", "PIXEL_FORMAT_RGB32"};
    // Same indexing rule over twelve entries: 9 gives PIXEL_FORMAT_AVC_AVCC, and 12 falls back to
    // VideoPixelFormat.
    const int v = static_cast<int>(value);
    return v >= 0 && v < 12 ? texts[v] : "VideoPixelFormat";
}

std::string videoProfileToString(VideoProfile value) {
    static const char* const texts[] = {"VideoProfile_Default",   "VideoProfile_120_90p",   "VideoProfile_176_144p",
                                        "VideoProfile_240_180p",  "VideoProfile_320_240p",  "VideoProfile_480_360p",
                                        "VideoProfile_640_480p",  "VideoProfile_1280_720p", "VideoProfile_1920_1080p",
                                        "VideoProfile_Customize"};
    const int v = static_cast<int>(value);
    return v >= 0 && v < 10 ? texts[v] : "VideoProfile";
}

std::string RoomConfig::toString() const {
    // Handler lines are inverted compared with the flag lines: extVideoSource:1 means that no
    // source is set, whereas bRecord:1 means that recording is on. Handler addresses themselves
    // are not printed.
    std::ostringstream out;
    out << "===========[init sdk room config]==========\n"
        << "extVideoSource:" << absent(extVideoSource) << "\n"
        << "extAudioSource:" << absent(extAudioSource) << "\n"
        << "extVideoRender:" << absent(extVideoRender) << "\n"
        << "eventHandler:" << absent(eventHandler) << "\n"
        << "soundEventHandler:" << absent(soundEventHandler) << "\n"
        << "extVideoSource:" << absent(extVideoSource) << "\n"
        << "spkId:" << spkId << "\n"
        << "micId:" << micId << "\n"
        << "camId:" << camId << "\n"
        << "samplesPerSec:" << static_cast<uint32_t>(samplesPerSec) << "\n"
        << "videoFps:" << videoFps << "\n"
        << "videoBitrate:" << videoBitrate << "\n"
        << "keyFramePeriod:" << keyFramePeriod << "\n"
        << "audioChannels:" << audioChannels << "\n"
        << "audioBitrate:" << audioBitrate << "\n"
        << "bVideoCrop:" << flag(bVideoCrop) << "\n"
        << "videoWidth:" << videoWidth << "\n"
        << "videoHeight:" << videoHeight << "\n"
        << "customizeWidth:" << customizeWidth << "\n"
        << "customizeHeight:" << customizeHeight << "\n"
        << "msgHttpServer:" << msgHttpServer << "\n"
        << "apiServer:" << apiServer << "\n"
        << "recordStartServer:" << recordStartServer << "\n"
        << "uploadLogServer:" << uploadLogServer << "\n"
        << "dotHttpServer:" << dotHttpServer << "\n"
        << "bTest:" << flag(bTest) << "\n"
        << "bRecord:" << flag(bRecord) << "\n"
        << "bMirror:" << flag(bMirror) << "\n"
        << "bDeviceTest:" << flag(bDeviceTest) << "\n"
        << "StartTime:" << static_cast<uint64_t>(StartTime) << "\n"
        << "EndTime:" << static_cast<uint64_t>(EndTime) << "\n"
        << "RecordSaveDay:" << RecordSaveDay << "\n"
        << "bPlaybackRecord:" << flag(bPlaybackRecord) << "\n"
        << "useYaloRtc:" << flag(useYaloRtc) << "\n"
        << "renderVideoFormat:" << videoPixelFormatToString(renderVideoFormat) << "\n"
        << "videoProfile:" << videoProfileToString(videoProfile) << "\n"
        << "audioProfile:" << audioProfileToString(audioProfile) << "\n"
        << "roomMode:" << roomModeToString(roomMode) << "\n"
        << "liveroomId:" << liveroomId << "\n"
        << "m_opus_optimization:" << flag(m_opus_optimization) << "\n"
        << "bPrepareLesson:" << flag(bPrepareLesson) << "\n"
        << "tag:" << tag << "\n"
        << "noiseSuppressionMode: " << noiseSuppressionMode << "\n"
        << "EndTime:" << static_cast<uint64_t>(EndTime) << "\n"
        << "===========================================\n";
    return out.str();
}

}  // namespace yalo
