// Built on the public headers only and linked against the shared library:
// the SDK's life cycle, the records' defaults and texts, the error names.
#include <cstdio>
#include <string>

#include "yms/iyms_engine.h"

int main() {
  if (yms::initSdk() != yms::YMS_ENGINE_SUCCESS) return 1;
  yms::IYmsEngineConfig config;
  if (config.api_server != yms::kDefaultApiServer || config.mcp_server != yms::kDefaultMcpServer) return 2;
  if (config.toString().find(yms::kDefaultApiServer) == std::string::npos) return 3;
  yms::PlayStreamOptions play;
  play.cdn_url = "rtmp://cdn/live/KEYSECRET3?token=SECRET1&auth_key=SECRET2";
  const std::string text = play.toString();
  if (text.find("SECRET") != std::string::npos || text.find("rtmp://cdn/live/***") == std::string::npos) return 4;
  yms::PushStreamOptions push;
  yms::RecordStreamOptions record;
  if (push.toString().empty() || record.toString().empty()) return 5;
  const char* name = yms::engineErrorToString(yms::YMS_ENGINE_SDK_NOT_INIT);
  if (!name || !*name) return 6;
  if (!yms::avSourceManagerInstance()) return 7;
  yms::WriteLogToSdk("consumer line");
  if (yms::releaseSdk() != yms::YMS_ENGINE_SUCCESS) return 8;
  std::printf("yms_engine_stu consumer ok: %s\n", name);
  return 0;
}
