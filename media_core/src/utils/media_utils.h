// Free helpers the whole media core shares: settings files, system figures,
// texts, profile tables, files (zipped logs, purged recordings), the report
// flag, the PCM re-chunker and the server configuration and stream address
// requests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// 10 ms PCM re-chunking state of one audio source.
class AudioBuffer {
public:
    static const int kBufferBytes = 7680;
    void clear();

private:
    friend class Utils;
    std::mutex mutex_;
    int16_t samples_[kBufferBytes / 2] = {};
    int leftoverFrames_ = 0;
    int64_t nextTimestampNs_ = 0;
    int chunkCount_ = 0;
};

// The server configuration as the engine uses it. A key missing from the
// reply leaves its default.
struct SspConfig {
    std::string coName;
    std::string appId;
    std::string token;
    std::string zegoAppId;
    std::string zegoToken;
    bool isPush = true;  // a reply without "ext" keeps publishing allowed
    bool useYrtc11 = false;
    bool openObs = true;
    bool forBlockLog = false;
    bool longTermRef = false;
    int ltrRecoverPeriod = 10;
    int frameSpaceBreak = 250;
};

struct PushUrlResult {
    int width = 0;
    int height = 0;
    std::string url;
    int quality = 0;  // 1 full HD, 2 HD
};

struct RtcServerRequest {
    std::string streamName;
    int kind = 0;  // 0 origins, 1 edges, 2 delete stream
    std::string ssp;
    int roomMode = 0;  // 1 meeting
    bool retweet = false;
};

class Utils {
public:
    // ---- settings files (section "sdk") ----
    // The data-folder file (<local app data>/YALOLiveStream/config.ini) or the
    // product file (<local app data>/Yalomind/Learner/config.ini).
    static std::string configPath(bool useDataFolder);
    // Copies the value (cut to size - 1 characters) into buffer; returns the
    // characters copied, 0 when absent or empty.
    static int readConfig(const char* key, char* buffer, int size, bool useDataFolder);
    static int readSdkConfig(const char* key, char* buffer, int size);
    static bool writeConfig(const char* key, const char* value, bool useDataFolder);
    // The value as a 256-character buffer would hold it.
    static std::string readConfigString(const char* key, bool useDataFolder);
    // A switch: on only for exactly "true"; an absent or empty key leaves
    // value unchanged. Returns whether the key was present.
    static bool readConfigSwitch(const char* key, bool& value, bool useDataFolder);
    // A number with the C library's decimal conversion ("12abc" -> 12, text -> 0).
    static int readConfigInt(const char* key, bool useDataFolder);

    // ---- system information and load ----
    static std::string getSystemInfo();
    static std::string getCpuName();
    static std::string getOsProductName();
    static std::string getSystemCpuUsage();  // blocks one second
    // The system CPU usage ("0" to "100") since the previous sample, without
    // waiting; the last good value when no time passed or it cannot be read.
    static std::string sampleSystemCpuUsage();
    static int getProcessCpuUsage();
    static int getPdhCpuUsage();
    static uint64_t getTotalMemoryMb();
    static int getMemoryLoad();
    static int getProcessMemoryMb();
    static std::string getNetType();
    static std::string getSystemRunningTime();
    static std::string formatRunningTime(uint64_t seconds);
    static std::string getSdkBuildTime();
    static uint64_t getCurrentTimeMs();
    // The system's millisecond tick (uptime), low 32 bits.
    static uint32_t getTickCountMs();
    static std::string getModuleDir();
    // The running program's file name without folder and extension.
    static std::string getProgramName();

    // ---- texts ----
    static std::string makeStreamName(const std::string& a, const std::string& b);
    static std::string uintToText(unsigned long value);
    static std::string uint64ToString(uint64_t value);
    static std::string utf8ToAnsiString(const std::string& utf8);
    static std::string ansiToUtf8String(const std::string& ansi);
    // Wide texts are UTF-32 here; the UTF-8 byte-order mark is skipped.
    static std::wstring utf8ToWideString(const std::string& utf8);
    static std::string wideToUtf8String(const std::wstring& wide);

    // Buffer forms. Intermediate texts are sized from the input; a result that
    // does not fit the caller's capacity (terminator included) fails and
    // writes an empty text. Length 0 means up to the terminator, and the
    // counts then include the terminator, as the system conversions do.
    static int utf8ToWide(const char* utf8, int length, wchar_t* out, int capacity);  // always 0
    static int utf8ToWideCount(const char* utf8, int length, wchar_t* out, int capacity);
    static int wideToUtf8(const wchar_t* wide, int length, char* out, int capacity);
    static int wideToUtf8Count(const wchar_t* wide, int length, char* out, int capacity);
    static int wideToAnsi(const wchar_t* wide, char* out, int capacity);
    static int utf8ToAnsi(const char* utf8, char* out, int capacity);
    static int ansiToUtf8(const char* ansi, char* out, int capacity);
    // What the operating system calls itself (at most 255 bytes).
    static std::string getSysVersion();

    // ---- profile tables ----
    static void videoProfileToSize(int profile, int& width, int& height);
    static int audioProfileToSampleRate(int profile);

    // ---- files ----
    static void createFolderIfMissing(const std::string& path);
    // Packs the files into zipFolder + zipName + ".zip" and deletes each source
    // only once the archive has been closed successfully. False for an empty
    // list or when the archive could not be written.
    static bool zipFiles(const std::vector<std::string>& files, const std::string& zipFolder,
                         const std::string& zipName);
    // Lists (deleteMode false) or deletes files ending in extension below
    // folder; ".flv" files are deleted only when older than keepDays. Symbolic
    // links are neither followed nor deleted.
    static void deleteOldRecordFiles(std::vector<std::string>& result, const std::string& folder,
                                     const std::string& extension, bool deleteMode);
    static void deleteOldRecordFiles(std::vector<std::string>& result, const std::string& folder,
                                     const std::string& extension, bool deleteMode, int keepDays, int64_t nowSec);
    // Deletes the engine's own FLV recordings ("<room>_<user>_<ms>.flv", the
    // user and time decimal) directly in folder whose last write is more
    // than keepDays days before nowSec. Nothing else is touched: no other
    // name, no subfolder, no link. Returns the files deleted.
    static std::vector<std::string> deleteOldRecordings(const std::string& folder, int keepDays, int64_t nowSec);
    static bool isEngineRecordingName(const std::string& name);

    // ---- report flag ----
    static bool exchangeReportFlag(bool value);
    static bool getReportFlag();

    // ---- audio re-chunking into 10 ms frames ----
    using ChunkCallback = std::function<void(const int16_t* samples, int bytes, int64_t timestampNs)>;
    static void mixAudioTimestamp(AudioBuffer& buffer, const int16_t* samples, int frames, int channels,
                                  int sampleRate, int64_t timestampNs, const ChunkCallback& callback);

    // ---- server configuration and stream addresses ----
    static bool requestSsp(const std::string& serverBase, const std::string& path, std::string& response,
                           int& httpStatus, std::string& peerAddress, bool retry);
    static bool parseSspReply(const std::string& text, SspConfig& config);
    static bool requestRtcServer(const RtcServerRequest& request);
    static bool requestRtmpPushUrl(std::vector<PushUrlResult>& list, bool origins);
    // The same for the stream `streamName` (the own stream above).
    static bool requestRtmpPushUrl(const std::string& streamName, std::vector<PushUrlResult>& list, bool origins);
    // The edge lookup's reply ("/s3/live/edges"): the first play address, or
    // the failure reason ("subscribe stream http failed! ...").
    static bool parseEdgesReply(const std::string& body, std::string& url, std::string& reason);
    // The remembered backup server (empty: none).
    static std::string replacementServer();
    static void setReplacementServer(const std::string& base);
    // The key of the server configuration's cipher: config.ini "sspKey" of the
    // data-folder file when set, else the built-in default. Never logged.
    static std::string sspCipherKey();
    // The server configuration's "data": lax Base64, then XXTEA with key
    // (bytes up to its first zero, zero-filled to 16). False when the text
    // decodes to nothing or to more than kSspCipherMax bytes, or when the
    // deciphered length word does not fit the cipher text.
    static const size_t kSspCipherMax = 4096;
    static bool decodeSspData(const std::string& data, const std::string& key, std::string& plain);
    // Percent-encodes a query value (RFC 3986 unreserved characters kept).
    static std::string urlEncode(const std::string& value);
    // A log-safe copy of a URL, request transcript or reply: token, sign and
    // signature values left out.
    static std::string maskForLog(const std::string& text);
};

namespace yalo {
__attribute__((visibility("default"))) unsigned long YaloGetCurrentProcessId();
}
