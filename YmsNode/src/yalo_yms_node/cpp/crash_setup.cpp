/*
 * Installs the crash reporter from a CrashSettings. installCrashReporter first builds the upload
 * URL, then makes the report folders, then fills the kit's install record, and adds screenshots
 * once the kit has accepted it. A URL that does not fit ends the call before any folder is made.
 */
#include "crash_setup.h"

#include <sys/stat.h>

#include <algorithm>

#include "addon_log.h"
#include "platform_os/text.h"
#include "ycrashrpt/crashrpt.h"

namespace node_yms {

const char* const kDefaultCrashUrlBase = "https://log.yms.invalid/uploader/v1/crash";

bool buildCrashUrl(const CrashSettings& s, std::string& url) {
  // Encoding keeps a "&" or "=" inside a value from splitting the query. The base is not encoded
  // and goes in as given.
  auto enc = [](const std::string& v) { return platform_os::percentEncode(v); };
  std::string out = s.urlBase + "?type=" + enc(s.type) + "&uid=" + enc(s.uid) + "&version=" + enc(s.version) +
                    "&source=" + enc(s.source) + "&logId=" + enc(s.logId) + "&trueuid=" + enc(s.trueUid);
  // The limit applies to the encoded length, where an escaped byte counts three characters: 299
  // passes, 300 is refused.
  if (out.size() > kMaxCrashUrl) {
    url.clear();
    return false;
  }
  url = out;
  return true;
}

void createSavePathFolders(const std::string& given) {
  if (given.empty() || given.size() >= 260) return;
  // A backslash separates folders as a slash does; here the folders are made
  // with slashes (a name ending in a backslash would be a folder of its own).
  std::string path = given;
  std::replace(path.begin(), path.end(), '\\', '/');
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return;
  // Only text that ends in a slash is created: "a/b/c" makes "a/" and "a/b/" but not "c", while
  // "a/b/c/" makes all three.
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string prefix = path.substr(0, i + 1);
    if (stat(prefix.c_str(), &st) == 0) continue;
    if (mkdir(prefix.c_str(), 0700) != 0) return;
  }
}

int installCrashReporter(const CrashSettings& s) {
  std::string url;
  if (!buildCrashUrl(s, url)) {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "initCrash: crash url longer than %zu characters, not installed",
                   kMaxCrashUrl);
    return 2;
  }
  createSavePathFolders(s.savePath);
  CrInstallInfo info;
  // The record borrows pointers from the settings and from the local url, so both must stay
  // unchanged until crInstall returns.
  info.appName = s.appName.c_str();
  info.appVersion = s.version.c_str();
  info.url = url.c_str();
  info.flags = CR_INST_NO_GUI | (s.upload ? 0u : CR_INST_DONT_SEND_REPORT);
  info.saveDir = s.savePath.empty() ? nullptr : s.savePath.c_str();
  if (crInstall(&info) != 0) return 2;
  crAddScreenshot(CR_AS_USE_JPEG_FORMAT, 95);
  return 0;
}

void uninstallCrashReporter() { crUninstall(); }

}  // namespace node_yms
