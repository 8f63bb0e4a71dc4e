#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "yms_core/yms_core_export.h"

namespace yms_core {

// ---- start-up -------------------------------------------------------------
YMS_CORE_API void set_init_sdk_sys_time(uint32_t startMs);
YMS_CORE_API uint32_t get_init_sdk_sys_time();
// The core's temporary folder, ending in "/": this user's own "Temp" folder
// of the local application-data folder (as Windows keeps a user's temporary
// files), made 0700; "" when it cannot be made or is not this user's.
YMS_CORE_API std::wstring getTempPath();

class YMS_CORE_API FileUtils {
 public:
  // DNS-over-HTTPS cache file of the core.
  static std::wstring file_path;
};

// ---- files and text --------------------------------------------------------
// Writes folder + "/" + name + ".zip" holding the source file (under its base
// name); true once the archive is complete. The source is kept.
YMS_CORE_API bool compressFile(const std::string& source, const std::string& folder, const std::string& name);
// Local time as text usable in a file name: "YYYYMMDDhhmmss_mmm".
YMS_CORE_API std::string getFormatTime1();
// UTF-8 to code page 936 ("ANSI" of the original platform); unconvertible input is kept as is.
YMS_CORE_API std::string utf8_to_gb2312_str(const std::string& utf8);
YMS_CORE_API std::string gb2312_to_utf8_str(const std::string& ansi);
// Code page 936 text to a wide string.
YMS_CORE_API std::wstring ansi_string_to_wstring(const std::string& ansi);
YMS_CORE_API std::string wstring_to_utf8(const std::wstring& w);
YMS_CORE_API std::wstring utf8_to_wstring(const std::string& s);
YMS_CORE_API std::vector<std::string> split(const std::string& text, const std::string& delim);
// Percent-encodes everything but unreserved characters (RFC 3986).
YMS_CORE_API std::string URLEscape(const std::string& text);

// Secrets never reach a log line in clear: masks the value of every credential
// key (tokens, signatures, passwords, app keys, ICE passwords... in queries,
// JSON, "key: value" and SDP; see the platform layer's masker), keeping the
// first two characters of values longer than two.
YMS_CORE_API std::string maskSecrets(const std::string& text);

// Windows error numbers that createDirectoryRecursive reports.
enum : int {
  YMS_ERROR_SUCCESS = 0,
  YMS_ERROR_FILE_NOT_FOUND = 2,
  YMS_ERROR_PATH_NOT_FOUND = 3,
  YMS_ERROR_ACCESS_DENIED = 5,
  YMS_ERROR_NOT_ENOUGH_MEMORY = 8,
  YMS_ERROR_WRITE_PROTECT = 19,
  YMS_ERROR_FILE_EXISTS = 80,
  YMS_ERROR_BAD_PATHNAME = 161,
  YMS_ERROR_ALREADY_EXISTS = 183,
  YMS_ERROR_FILENAME_EXCED_RANGE = 206,
  YMS_ERROR_DISK_FULL = 112,
};
// Creates the folder and its missing parents ("/" or "\\" separators).
// 0 on success (also when the folder already exists), else a Windows error number.
YMS_CORE_API int createDirectoryRecursive(const std::string& path);
YMS_CORE_API int mapErrnoToWindowsError(int err);

// XXTEA deciphering (16-byte key). Returns a new[] buffer of *outLen bytes
// (caller delete[]s), or nullptr when the input is malformed.
YMS_CORE_API unsigned char* xxtea_decrypt(const unsigned char* data, size_t len, const unsigned char* key,
                                          size_t* outLen);
YMS_CORE_API unsigned char* xxtea_encrypt(const unsigned char* data, size_t len, const unsigned char* key,
                                          size_t* outLen);

// ---- settings ---------------------------------------------------------------
// The streaming engine's settings file: <local app data>/YALOLiveStreamStu/config.ini.
YMS_CORE_API std::string ymsConfigIniPath();
// Section "config": number of characters copied into buf (0 when missing).
YMS_CORE_API int GetIniConfig(const wchar_t* key, wchar_t* buf, int size);
// Section "hw" (decoder verdicts "h264", "h265").
YMS_CORE_API int GetDetectIniConfig(const wchar_t* key, wchar_t* buf, int size);
// Same file and section as GetIniConfig.
YMS_CORE_API int YmsCoreGetIniConfig(const wchar_t* key, wchar_t* buf, int size);
YMS_CORE_API bool YmsCoreSetIniConfig(const std::string& section, const std::string& key, const std::string& value);

// ---- time ------------------------------------------------------------------
// Unix time in ms, corrected by the NTP offset when one is known.
YMS_CORE_API int64_t getTimestampMs();
// Current time broken down (UTC) and its milliseconds.
YMS_CORE_API void currentTmTime(std::tm* out, int* ms);
YMS_CORE_API int64_t get_ntp_offset_yalo();
YMS_CORE_API void set_ntp_server_ip_yalo(const std::string& ip);
YMS_CORE_API void set_ntp_syn_yalo(int seconds);
YMS_CORE_API int get_ntp_syn_yalo();
// Queries the NTP server once (port 123 unless "host:port"); true and a new offset on success.
YMS_CORE_API bool ntp_time_calibration_yalo();

class YMS_CORE_API NtpSync {
 public:
  using ResultCallback = std::function<void(bool success, int code, const std::string& msg)>;
  static int64_t getNTPTime();
  // Calibrates once off the calling thread (returns at once) and reports
  // through the callback on a thread of the core. A later request under the
  // same key replaces an earlier one.
  static void InitNtpSync(const std::string& config, const ResultCallback& cb, const std::string& key);
  // Cancels the request under the key: its result is never reported. When
  // the callback is running on another thread, waits until it has returned.
  static void ReleaseNtpSync(const std::string& key);
};

// ---- remux -----------------------------------------------------------------
// Copies the streams of src into dst (container chosen by dst's extension).
// Result: JSON text {"code":0,"msg":"success"} or {"code":<negative>,"msg":...}.
YMS_CORE_API std::string ymsRemuxVideo(std::string src, std::string dst);

// ---- service settings -------------------------------------------------------
YMS_CORE_API void setConfig(const std::string& server, const std::string& uid, const std::string& appId);
YMS_CORE_API std::string coreConfigServer();

}  // namespace yms_core
