#pragma once

// A small crash-report kit: catches fatal signals, writes a report folder
// (crash basics and backtrace, properties, copies of added files), runs the
// application's crash callback, and uploads the zipped report by multipart
// HTTP POST to the crash URL with the URL properties appended as a query.
//
// The first part of the report (crash.txt) is written from the signal
// handler with async-signal-safe calls only; the callback, the properties,
// the file copies and the upload follow in the crashing process, after which
// the signal is raised again with its default action.

#include <cstdint>
#include <string>

// Install flags.
constexpr unsigned CR_INST_NO_GUI = 0x2000;         // never ask the user (always the case here)
constexpr unsigned CR_INST_DONT_SEND_REPORT = 0x4000;  // keep the report folder, no upload

// Screenshot flags (accepted; there is no main window to capture here).
constexpr unsigned CR_AS_MAIN_WINDOW = 0x1;
constexpr unsigned CR_AS_USE_JPEG_FORMAT = 0x8;

// crAddFile flags.
constexpr unsigned CR_AF_MAKE_FILE_COPY = 0x1;  // copy the file when the report is made
constexpr unsigned CR_AF_MISSING_FILE_OK = 0x2;  // accept a file that does not exist yet

// Crash callback results.
constexpr int CR_CB_CANCEL = 0;             // make no report
constexpr int CR_CB_CONTINUE = 1;           // go on; do not call again at a later stage
constexpr int CR_CB_NOTIFY_NEXT_STAGE = 2;  // go on and call again when the report is finished

constexpr int CR_STAGE_COLLECT_INFO = 1;
constexpr int CR_STAGE_FINISH = 2;

struct CrInstallInfo {
  unsigned size = sizeof(CrInstallInfo);
  const char* appName = nullptr;     // UTF-8
  const char* appVersion = nullptr;  // UTF-8
  const char* url = nullptr;         // upload URL; empty: no upload
  unsigned flags = 0;
  const char* saveDir = nullptr;     // reports go to <saveDir>/<report id>/ (default:
                                     // <local app-data>/crashrpt)
};

struct CrCrashInfo {
  int stage = 0;
  int signal = 0;             // 0 for a report asked for by crGenerateErrorReport
  int code = 0;               // si_code
  const void* address = nullptr;  // faulting address
  int64_t threadId = 0;
  const char* reportFolder = nullptr;
};

typedef int (*CrCrashCallback)(const CrCrashInfo* info, void* userParam);

// Installs the handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP,
// SIGSYS). 0 on success, 1 when already installed, 2 on a bad argument,
// 3 when a handler cannot be installed.
int crInstall(const CrInstallInfo* info);
// Restores the previous handlers and forgets properties, URL properties and
// files. 0 on success, 1 when not installed.
int crUninstall();
bool crIsInstalled();

// Each returns 0 on success, 1 when no handler is installed, 2 on a bad argument.
int crAddFile(const char16_t* path, const char16_t* nameInReport, const char16_t* description, unsigned flags);
int crAddProperty(const char16_t* name, const char16_t* value);
int crAddUrlProperty(const char16_t* name, const char16_t* value);
int crAddScreenshot(unsigned flags, int jpegQuality);
int crSetCrashCallback(CrCrashCallback callback, void* userParam);

// The calling thread's text of the last kit call's outcome.
std::string crGetLastErrorMsg();

// Makes and sends a report now, on the calling thread, without a crash.
// 0 on success, 1 when not installed, 3 when the report cannot be written.
int crGenerateErrorReport(const char* reason);
// The folder of the last report this process made; empty when none.
std::string crLastReportFolder();

// URL join: the upload URL with "name=value" pairs (percent-encoded UTF-8,
// ascending name order by UTF-16 code units) joined by "&", after "?" or,
// when the URL holds a '?' already, after "&". Used for the upload; exposed
// so callers can see the URL a report goes to.
std::string crUploadUrlFor(const std::string& url);
std::string crPercentEncode(const std::string& utf8);
