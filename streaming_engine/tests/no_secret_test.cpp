// No secret in any log: distinctive secret values go into every input of the
// engine that carries one (engine token, signed CDN addresses, plug-in log
// lines, service addresses with credentials, a service reply with userSig and
// an SDP with an ICE password) while it pulls and pushes against nginx-rtmp
// and the service double; in the same run the media core, writing its own log
// files, publishes to a signed address and requests its server configuration
// with its token, and the plug-in foundation logs lines that carry secrets
// (no_secret_other_logs.cpp). Then every file the run wrote under its
// application-data folders and the log folders (engine log files deciphered
// with the test's own decipher, archives unpacked) and every line logged holds
// none of the values.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unzip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/yms_http.h"
#include "log_reader.h"
#include "no_secret_other_logs.h"
#include "rtc_logging.h"
#include "yms/iyms_engine.h"
#include "yms_core/yms_http.h"
#include "ytesting/peers.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// The engine's default log key (config.ini "log_key" is not set here).
const uint8_t kKey[8] = {'Y', 'm', 's', '#', 'L', 'o', 'g', '8'};

const std::vector<std::string> kSecrets = {"ENGTOKSECRET1", "CDNTOKSECRET2", "CDNAUTHSECRET3", "PLUGINSECRET4",
                                           "USERSIGSECRET5", "ICEPWDSECRET6", "APPKEYSECRET7", "SIGNSECRET8",
                                           kMediaCoreToken, kMediaCoreSign, kFoundationSecret};

struct Lines : rtc::LogSink {
  void OnLogLine(const std::string& line) override {
    std::lock_guard<std::mutex> l(m);
    all.push_back(line);
  }
  std::mutex m;
  std::vector<std::string> all;
};

struct Events : yms::IYmsRunningEvent {
  void onYmsEngineSuccess(yms::IYmsEngine*) override { ++success; }
  void onYmsEngineFailed(yms::IYmsEngine*, int, const std::string&) override { ++failed; }
  void onReleaseEngineFinished(yms::IYmsEngine*) override { released = true; }
  std::atomic<int> success{0}, failed{0};
  std::atomic<bool> released{false};
};

bool eventually(const std::function<bool()>& cond, int ms) {
  for (int i = 0; i < ms / 10 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

std::string readAll(const std::string& path) { return ytesting::readFile(path); }

std::string unzipAll(const std::string& path) {
  std::string out;
  unzFile uz = unzOpen64(path.c_str());
  if (!uz) return out;
  for (int r = unzGoToFirstFile(uz); r == UNZ_OK; r = unzGoToNextFile(uz)) {
    if (unzOpenCurrentFile(uz) != UNZ_OK) break;
    char buf[65536];
    int n;
    while ((n = unzReadCurrentFile(uz, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    unzCloseCurrentFile(uz);
  }
  unzClose(uz);
  return out;
}

// Engine log text as it is and as the log reader shows it.
std::string readable(const std::string& text) {
  yms::LineCipher cipher;
  cipher.setKey(kKey);
  std::istringstream in(text);
  std::ostringstream out;
  yms::readLog(in, cipher, out);
  return text + "\n" + out.str();
}

TEST(NoSecretInAnyLog, EnginePullsAndPushesAndNothingSecretIsWrittenOrLogged) {
  ytesting::TempDir logDir("nosecret");
  ytesting::NginxRtmp nginx;
  nginx.start();
  ytesting::ServiceDouble service;
  service.on("/s3/yrtc/*", [](const ytesting::RecordedRequest&) {
    return ytesting::Reply::json(std::string(R"({"errNo":1,"errStr":"refused","data":{"userSig" : "USERSIGSECRET5",)") +
                                 R"("genUserSig":"USERSIGSECRET5","sdp":"v=0\r\na=ice-pwd:ICEPWDSECRET6\r\n"}})");
  });
  service.start();

  Lines lines;
  rtc::LogMessage::AddLogToStream(&lines, rtc::LS_VERBOSE);
  ASSERT_EQ(yms::initSdk(), 0);
  Events events;
  yms::IYmsEngine* engine = yms::createYmsEngine(&events);
  yms::IYmsEngineConfig cfg;
  cfg.log_path = logDir.path();
  cfg.uid = 7;
  cfg.room_id = "room1";
  cfg.api_server = service.baseUrl() + "/?appkey=APPKEYSECRET7";
  cfg.msg_http_server = service.baseUrl();
  cfg.mcp_server = service.baseUrl() + "/?sign=SIGNSECRET8";
  engine->initEngine("app", "ENGTOKSECRET1", cfg);
  ASSERT_TRUE(eventually([&] { return events.success + events.failed > 0; }, 10000));

  const std::string cdn = nginx.rtmpUrl("s") + "?token=CDNTOKSECRET2&auth_key=CDNAUTHSECRET3";
  yms::PushStreamOptions push;
  push.protocol = "rtmp";
  push.cdn_url = cdn;
  yms::PlayStreamOptions play;
  play.protocol = "rtmp";
  play.cdn_url = cdn;
  engine->pushStream("s", push);
  engine->pullStream("s", play);
  yms::WriteLogToSdk(R"(plug-in line {"token" : "PLUGINSECRET4", "Sign":"SIGNSECRET8"} url?userSig=USERSIGSECRET5)");
  // A service reply logged whole on its error path, and an SDP.
  int status = 0;
  std::string body;
  yms_core::IHttpClient* http = yms_core::createHttpClient();
  http->start();
  http->syncGet(service.url("/s3/yrtc/edges?token=ENGTOKSECRET1"), "", &status, &body, 5);
  http->stop();
  yms_core::destroyHttpClient(http);
  RTC_LOG(LS_ERROR) << "[http response errNo != 0], url[" << yms::redactSecrets(service.url("/s3/yrtc/edges?token=ENGTOKSECRET1"))
                    << "] resp[" << yms::redactSecrets(body) << "]";
  // The media core and the plug-in foundation, while the engine's streams run.
  OtherLogs other;
  other.folder = logDir.path();
  other.rtmpUrl = nginx.rtmpUrl("mc");
  other.serviceBase = service.baseUrl();
  runMediaCoreAndFoundation(&other);
  EXPECT_TRUE(other.published) << nginx.process().describe();
  EXPECT_GT(other.requests, 0);

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  engine->releaseEngine();
  eventually([&] { return events.released.load(); }, 10000);
  yms::destroyYmsEngine(engine);
  EXPECT_EQ(yms::releaseSdk(), 0);
  rtc::LogMessage::RemoveLogToStream(&lines);
  service.stop();
  nginx.stop();

  // What the client sent the services: report bodies and uploaded files
  // (archives unpacked, engine logs deciphered) carry no secret either; a
  // token travels only in the query of the request it authorises.
  size_t bodies = 0;
  for (const auto& r : service.requests()) {
    std::vector<std::string> sent = {r.body};
    for (const auto& f : r.form) sent.push_back(f.second);
    for (const auto& p : r.parts) {
      std::string content = p.content;
      if (content.compare(0, 2, "PK") == 0) {
        ytesting::TempDir unpacked("nosecret-sent");
        content += readable(unzipAll(unpacked.write("sent.zip", content)));
      }
      sent.push_back(readable(content));
    }
    for (const auto& text : sent) {
      if (text.empty()) continue;
      ++bodies;
      for (const auto& s : kSecrets) {
        size_t at = text.find(s);
        EXPECT_EQ(at, std::string::npos) << s << " sent in the body of " << r.method << " " << r.path << ": "
                                         << (at == std::string::npos ? "" : text.substr(at < 100 ? 0 : at - 100, 140));
      }
    }
  }
  // At least the media core's event report and its log upload.
  EXPECT_GE(bodies, 2u);

  std::vector<std::string> files;
  auto listFiles = [&files](const std::string& dir) {
    for (auto& f : ytesting::listFilesBelow(dir))
      if (struct stat st {}; lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(f);
  };
  for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
    if (const char* dir = std::getenv(var)) listFiles(dir);
  listFiles(logDir.path());
  size_t engineLogs = 0;
  for (const auto& f : files) {
    std::string text = readAll(f);
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".zip") == 0) text += readable(unzipAll(f));
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".log") == 0) {
      text = readable(text);
      ++engineLogs;
    }
    for (const auto& s : kSecrets) {
      size_t at = text.find(s);
      EXPECT_EQ(at, std::string::npos) << s << " in " << f << ": "
                                       << (at == std::string::npos ? "" : text.substr(at < 100 ? 0 : at - 100, 140));
    }
  }
  EXPECT_GT(files.size(), 0u);
  // The media core's and the foundation's own log files are among them.
  for (const std::string& folder : {other.mediaCoreLogs, other.pluginRoot})
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& f) { return f.rfind(folder, 0) == 0; }))
        << folder;
  std::lock_guard<std::mutex> l(lines.m);
  EXPECT_GT(lines.all.size(), 10u);
  bool sawCdn = false;
  // The push address is logged with its stream key masked.
  const std::string cdnForLog = nginx.rtmpUrl("s").substr(0, nginx.rtmpUrl("s").size() - 1) + "***";
  // The media core still logs the address it publishes to, without its secrets.
  EXPECT_TRUE(std::any_of(other.lines.begin(), other.lines.end(),
                          [&](const std::string& l) { return l.find(other.rtmpUrl + "?token=") != std::string::npos; }));
  lines.all.insert(lines.all.end(), other.lines.begin(), other.lines.end());
  for (const auto& line : lines.all) {
    sawCdn = sawCdn || line.find(cdnForLog) != std::string::npos;
    for (const auto& s : kSecrets) EXPECT_EQ(line.find(s), std::string::npos) << line;
  }
  EXPECT_TRUE(sawCdn) << "the stream address itself is still logged";
}

}  // namespace
