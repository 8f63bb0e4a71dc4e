/*
 * Publishes from the media core to an RTMP address that carries secrets, then lets the plug-in
 * foundation log lines with secrets, while both write their log files beneath the folder the
 * caller names. Sources, events and sinks are stack objects lent to the core, so the publish ends
 * before they go out of scope. Two sinks hear the media core's lines at once: one writes files,
 * the other keeps them in memory for the caller. The globals come first, then the publish, the
 * event report, the server request, and last the upload of the closed files.
 */
#include "no_secret_other_logs.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "MyLogSink.h"
#include "DotPoint.h"
#include "UpLoadLog.h"
#include "YRtmpImpl.h"
#include "dot_report.h"
#include "engine_room_config.h"
#include "media_utils.h"
#include "rtc_base/logging.h"
#include "sdk_globals.h"
#include "ypphelper.h"

// The foundation's Pepper layer asks a plug-in for its module; this process
// is no plug-in.
namespace pp {
class Module;
Module* CreateModule() { return nullptr; }
}  // namespace pp

namespace {

// A grey 320x240 picture every 50 ms and silence in 10 ms blocks, at
// real-time pace: enough for the publisher to connect and send.
struct QuietSources : yrtmp::ExtVideoSource, yrtmp::ExtAudioSource {
  // Pictures and sound count from this one instant, so the first of each carries timestamp 0.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int64_t frames = 0, blocks = 0;
  int64_t elapsedNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  }
  void getVideoFrame(int* w, int* h, uint8_t* y, int* sy, uint8_t* u, int* su, uint8_t* v, int* sv, bool* has,
                     int64_t* ts, int) override {
    // Picture n is due n * 50 ms after the start: with frames at 3, a call at 149 ms leaves *has
    // as it was and one at 150 ms delivers timestamp 150000000. Overdue pictures go out one per
    // call.
    if (elapsedNs() < frames * 50000000) return;
    *w = 320;
    *h = 240;
    *sy = 320;
    *su = *sv = 160;
    std::memset(y, 128, 320 * 240);
    std::memset(u, 128, 160 * 120);
    std::memset(v, 128, 160 * 120);
    *has = true;
    *ts = frames++ * 50000000;
  }
  int getAudioData(int16_t* buf, int capacityBytes, int64_t* ts, int) override {
    if (elapsedNs() < blocks * 10000000 || capacityBytes < 960) return 0;
    std::memset(buf, 0, 960);
    *ts = blocks++ * 10000000;
    // Counts 16-bit values, not bytes: 960 / 2.
    return 480;
  }
};

struct RtmpEvents : yrtmp::IRtmpTransportEvent {
  std::atomic<int> connected{0};
  void onRtmpConnected(int, std::string) override { ++connected; }
  void onRtmpConnectFail(int, std::string) override {}
  void onRtmpDisConnected(int, int, std::string) override {}
};

struct Lines : rtc::LogSink {
  void OnLogMessage(const std::string& line) override {
    std::lock_guard<std::mutex> l(m);
    all.push_back(line);
  }
  std::mutex m;
  std::vector<std::string> all;
};

}  // namespace

void runMediaCoreAndFoundation(OtherLogs* run) {
  run->mediaCoreLogs = run->folder + "/media_core/";
  run->pluginRoot = run->folder + "/plugin/";
  ::mkdir(run->mediaCoreLogs.c_str(), 0755);

  Lines lines;
  rtc::LogMessage::AddLogToStream(&lines, rtc::LS_VERBOSE);
  sdkUploadLogs = false;
  sdkLogFolder = run->mediaCoreLogs;
  sdkToken = kMediaCoreToken;
  sdkRoomText = "room1";
  {
    yalo::MyLogSink sink;
    rtc::LogMessage::AddLogToStream(&sink, rtc::LS_VERBOSE);
    sink.start();

    auto* rtmp = static_cast<yrtmp::YRtmpImpl*>(yrtmp::getYRtmpImpl());
    QuietSources sources;
    RtmpEvents events;
    auto room = std::make_shared<yrtmp::RoomConfig>();
    room->extVideoSource = &sources;
    room->extAudioSource = &sources;
    room->eventSink = &events;
    // If init fails, published stays false and requests is unchanged, yet the log files are still
    // closed and uploaded.
    if (rtmp->init(room, nullptr, 1, 1)) {
      yrtmp::PushStreamConfig push;
      push.width = 320;
      push.height = 240;
      push.frameRate = 20;
      const std::string url = run->rtmpUrl + "?token=" + kMediaCoreToken + "&sign=" + kMediaCoreSign;
      std::strncpy(push.url, url.c_str(), sizeof(push.url) - 1);
      std::strncpy(push.streamName, "mc", sizeof(push.streamName) - 1);
      rtmp->publishMulti({push});
      // Polls up to 1000 times 10 ms, so about 10 s, and leaves on the first connect.
      for (int i = 0; i < 1000 && events.connected == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      run->published = events.connected > 0;
      // Played back from the same signed address.
      rtmp->subscribeStream("mc", url, [](int, std::string, std::string) {});

      // The event report of the publish names its signed address, as the
      // engine's RTMP listener does.
      yalo::RoomConfig& reports = yalo::engineRoomConfig();
      reports.dotHttpServer = run->serviceBase;
      reports.uploadLogServer = run->serviceBase;
      DotPoint::getInstance()->init();
      DotStruct dot;
      dot.streamId = "7";
      sendDotEvent(DOT_RTMP, 0, 0, 0, dot, url);

      std::string reply, peer;
      int status = 0;
      Utils::requestSsp(run->serviceBase,
                        std::string("/s3/rtc/sspSec?sid=s1&token=") + kMediaCoreToken + "&sign=" + kMediaCoreSign,
                        reply, status, peer, false);
      // Any positive status counts, an error reply included; the comparison adds 0 or 1.
      run->requests += status > 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      rtmp->unPublish();
      rtmp->release();
    }
    DotPoint::getInstance()->release();  // the queued report leaves first
    sink.stop();
    rtc::LogMessage::RemoveLogToStream(&sink);
    // The closed log files go to the log-upload service.
    UpLoadLog::getInstance()->start();
    UpLoadLog::getInstance()->uploadLog(run->mediaCoreLogs, true);
    UpLoadLog::getInstance()->stop();
  }
  // Detached before the copy below, which takes no lock.
  rtc::LogMessage::RemoveLogToStream(&lines);
  run->lines = lines.all;

  // The plug-in foundation's log file.
  const std::string root = run->pluginRoot;
  // The lambda owns its copy of the folder, so it depends on neither run nor this scope.
  YPPHelper::SetCommandLineSource([root] { return "shell --yppapi-root-path=" + root; });
  YPPHelper::LoadConfig("ypp_nosecret");
  YPPHelper::InitLog();
  const std::string s = kFoundationSecret;
  // The same secret stands in three spellings: a JSON value with a space before the colon, one
  // without, and a query value followed by another parameter.
  YPPHelper::WriteLog(Yalo::Common::ERROR,
                      R"(join {"roomToken" : ")" + s + R"(", "appSign":")" + s + R"("} url?ticket=)" + s + "&x=1",
                      nullptr, __FILE__, "NoSecret::run", __LINE__);
  YPP_LOG_WARN("signed address " + run->rtmpUrl + "?auth_key=" + s, nullptr);
  YPPHelper::SetCommandLineSource(nullptr);
}
