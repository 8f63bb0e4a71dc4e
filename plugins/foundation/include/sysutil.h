// System utilities shared by the browser plug-ins and the launcher: folders and files,
// system figures, processes, network, text conversion, identifiers and digests, clock and
// registry. Free functions without logging; failures give neutral results.
//
// Text: std::string is UTF-8 unless a function says "ANSI" (code page 936); "wide" text is
// UTF-16 in std::u16string. Paths accept "\" and "/" as separators; folder texts returned
// here end with one "/".
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace SysUtil {

using WString = std::u16string;

// ---- Folders and files --------------------------------------------------------------------
WString GetModuleDirectory();                      // folder of the library holding this code
std::string GetModuleDirectoryA(void* module = nullptr);  // ANSI; module: any address inside it, null = this one
WString GetExeDirectory();
std::string GetExeDirectoryUtf8();
WString GetExeDirectoryPrefix();                   // executable path up to and including its last separator
void* GetCurrentModule();                          // base address of this library; null on failure
std::string GetSpecialFolderPathA();               // local application-data folder, ANSI
WString GetSpecialFolderPathW();
WString GetTempDirectory();                        // long form of the temporary folder
WString GetProductTempDirectory();                 // <local app data>/Brisa/Temp/, created

bool MakeDirectoryTreeA(const std::string& path);  // ANSI path
bool MakeDirectoryTreeW(const WString& path);
int MakeParentDirectories(const std::string& path);  // ANSI path; 0, or -1
bool DeleteDirectoryTree(const WString& path, bool removeSelf);

bool FileExists(const WString& path);
bool ReadFileAll(const WString& path, std::string& out);
bool WriteFileAll(const WString& path, const std::string& bytes);
bool AppendFile(const WString& path, const std::string& bytes);
bool IsFileEmpty(const std::string& path);         // ANSI path
int ReadFileLine(const WString& path, int lineNumber, std::string& out);
uint32_t GetFreeDiskSpaceGiB(const WString& path);
bool IsDiskSpaceLow(const WString& path);

// ---- System and hardware ------------------------------------------------------------------
struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};
struct FILETIME {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
};

// The figures the summary and memory functions read; a test may supply its own.
struct SystemFigures {
  std::string cpuName;       // UTF-8
  uint32_t cpuCount = 0;
  uint32_t cpuType = 0;      // 8664 for x86-64
  uint32_t cpuLevel = 0;     // processor family
  uint32_t cpuRevision = 0;  // model << 8 | stepping
  uint32_t memoryLoad = 0;   // percent of physical memory in use
  uint64_t totalPhys = 0;
  uint64_t availPhys = 0;
  uint64_t totalVirtual = 0;
  uint64_t availVirtual = 0;
  std::string osProductName;  // UTF-8
  std::string osVersion;      // major.minor.build
  RECT monitor;               // area of the screen; zeros when there is none
  RECT workArea;
};
using SystemFiguresSource = std::function<bool(SystemFigures&)>;
// Null restores the machine's own figures.
void SetSystemFiguresSource(SystemFiguresSource source);
// Sampling interval of the whole-system processor load (1000 ms unless changed).
void SetCpuSampleInterval(int milliseconds);

bool IsWindows7OrLater();
void GetOsVersion(std::string& version, std::string& name);
std::string GetOsProductName();                    // ANSI, at most 129 characters
std::string GetCpuName();                          // ANSI, at most 129 characters
double GetProcessCpuUsage();
std::string GetSystemCpuUsageText();
std::string GetUsageText();
float GetAvailablePhysicalMemoryGiB();
float GetTotalPhysicalMemoryGiB();
std::string GetMemoryLoadText();
std::string GetSystemInfoSummary();
std::string GetGpuInfo();
float GetDpiScale();
bool GetMonitorRect(RECT& rect, bool workArea, uint64_t window);
int32_t RectWidth(const RECT& rect);
int32_t RectHeight(const RECT& rect);
int64_t FileTimeDiff(const FILETIME& first, const FILETIME& second);

// ---- Processes ----------------------------------------------------------------------------
using ProcessHandle = int64_t;  // the id of a process that could be opened, or 0

bool GetProcessCommandLine(uint32_t processId, WString& out);
bool FindOtherProcessesByName(const WString& name, std::vector<uint32_t>* ids);
uint32_t FindProcessByName(const WString& name, ProcessHandle* handle = nullptr);
void TerminateProcesses(std::vector<uint32_t> ids);
void KillProcessesByName(const std::string& text);  // ANSI text; never the calling process
bool WaitForProcessByName(const WString& text);
// file, parameters (one command-line text) and working folder may be null; waitMs 0 = do not wait.
bool ShellExecuteWait(const char16_t* file, const char16_t* parameters, const char16_t* folder, uint32_t waitMs);

// ---- Network ------------------------------------------------------------------------------
struct AdapterInfo {
  std::string name;
  std::vector<uint8_t> address;  // hardware address; may be empty
  uint32_t index = 0;            // interface index
  uint32_t type = 0;             // 6 Ethernet, 23 PPP, 24 loopback, 71 wireless, 1 other...
  bool connected = false;        // operational status up
};
using AdapterSource = std::function<bool(std::vector<AdapterInfo>&)>;
// Null restores the machine's own adapters.
void SetAdapterSource(AdapterSource source);
// The host names tried by ProbeReachability, in order; empty restores the built-in four.
void SetReachabilityTargets(const std::vector<std::string>& hosts);

std::string GetMacAddress();
bool IsInterfaceConnected(uint32_t interfaceIndex);
std::string GetNetworkType();
bool ProbeReachability();
std::string ResolveHostIPv4(const std::string& host);

// ---- Text conversion ----------------------------------------------------------------------
WString AnsiToWide(const std::string& text);
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);
WString Utf8ToWide(const std::string& text);
std::string WideToUtf8(const WString& text);
WString Utf8ToWideStd(const std::string& text);   // throws std::range_error on text that is not UTF-8
WString LocaleAnsiToWide(const std::string& text);
std::string WideToLocaleAnsi(const WString& text);
std::string LocaleAnsiToUtf8(const std::string& text);
std::string Utf8ToLocaleAnsi(const std::string& text);

void Split(const std::string& text, std::vector<std::string>& out, const std::string& delimiter);
void SplitW(const WString& text, std::vector<WString>& out, const WString& delimiter);
std::string UrlEncode(const std::string& bytes);
std::string UrlDecode(const std::string& text);   // "" for a malformed escape
int HexDigitValue(char c);
char HexDigitChar(unsigned char value);
uint32_t ParseUInt32(const std::string& text);
uint64_t ParseUInt64(const std::string& text);
std::string IntToString(int32_t value);
std::string UInt64ToString(uint64_t value);
int32_t AbsInt(int32_t value);

// ---- Identifiers, digests, byte coding ----------------------------------------------------------
WString CreateGuidString();
std::string CreateGuidHex();

class Md5 {
 public:
  Md5();
  Md5(const void* data, size_t length);
  explicit Md5(const std::string& text);
  explicit Md5(std::ifstream& stream);  // reads to the end, then closes the stream's file
  void Update(const void* data, size_t length);
  void Update(const std::string& text);
  std::string HexDigest();

 private:
  void Transform(const uint8_t block[64]);
  void Finalize();
  uint32_t state_[4];
  uint32_t count_[2];  // bits, low word first
  uint8_t buffer_[64];
  uint8_t digest_[16];
  bool finalized_ = false;
};

std::string Md5Hex(const void* data, size_t length);
std::string Md5HexOfStream(std::ifstream& stream);

int Base64Encode(const std::string& in, std::string& out);
int Base64Decode(const std::string& in, std::string& out);
int Base64EncodeBuffer(const unsigned char* data, int length, char* out, int size);
int Base64DecodeBuffer(const char* text, unsigned char* out, int size);
bool IsNotBase64Char(char c);
bool ScrambleBytes(uint8_t* buffer, int length, const uint8_t* key);
bool UnscrambleBytes(uint8_t* buffer, int length, const uint8_t* key);

// ---- Clock and registry --------------------------------------------------------------------
struct SYSTEMTIME {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};
enum class RegRoot { CurrentUser, LocalMachine };

uint64_t NowUnixMs();
std::string FormatLocalTime(const std::string& format);
uint64_t SystemTimeToUnixMs(SYSTEMTIME time);
WString RegReadString(RegRoot root, const WString& subKey, const WString& valueName);

}  // namespace SysUtil
