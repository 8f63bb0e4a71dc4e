#pragma once

// Crash-reporter set-up of the add-on over the crash kit.

#include <string>

namespace node_yms {

// Address of the service's crash-upload endpoint when the caller names none.
extern const char* const kDefaultCrashUrlBase;

struct CrashSettings {
  std::string appName;
  std::string urlBase = kDefaultCrashUrlBase;
  std::string trueUid = "22";
  std::string savePath;
  std::string uid;
  std::string version = "1.0.0";
  std::string logId;
  std::string type = "crash";
  std::string source = "win_stu";
  bool upload = false;
};

// The longest crash URL the reporter takes.
constexpr size_t kMaxCrashUrl = 299;

// base?type=..&uid=..&version=..&source=..&logId=..&trueuid=.. with every value
// percent-encoded. false (url left empty) when it would pass kMaxCrashUrl.
bool buildCrashUrl(const CrashSettings& settings, std::string& url);

// Creates the folders of a report path that does not exist: at every "/" or
// "\" the text up to and including it; stops at the first failure. Paths of
// 260 characters or more are left alone.
void createSavePathFolders(const std::string& path);

// 0 installed; 2 the URL does not fit or the kit refused.
int installCrashReporter(const CrashSettings& settings);
void uninstallCrashReporter();

}  // namespace node_yms
