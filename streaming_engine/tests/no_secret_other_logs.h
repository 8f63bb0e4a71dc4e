// The media core's and the plug-in foundation's share of the no-secret run.
// Kept in a file of its own: the media core logs through the rtc_base layer,
// the streaming engine through its own rtc logging, and their headers do not
// meet in one file.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kMediaCoreToken = "MCTOKSECRET9";
inline constexpr const char* kMediaCoreSign = "MCSIGNSECRET10";
inline constexpr const char* kFoundationSecret = "FOUNDSECRET11";

struct OtherLogs {
  // In: the test's folder, an RTMP address to publish to (the secrets are
  // added to it) and the base URL of the service double.
  std::string folder;
  std::string rtmpUrl;
  std::string serviceBase;
  // Out: where the two wrote their log files, what happened, and every line
  // the media core logged.
  std::string mediaCoreLogs;
  std::string pluginRoot;
  bool published = false;
  int requests = 0;
  std::vector<std::string> lines;
};

// The media core, with its own log sink writing files, publishes to the signed
// address for about two seconds and requests its server configuration with its
// token; then the foundation opens its log file and logs lines with secrets.
void runMediaCoreAndFoundation(OtherLogs* run);
