// The local peers of a live class, in one program: the streaming service
// (schedule, RTC signalling, live control, message store, event reports), the
// log-upload and crash-upload routes, nginx-rtmp and the RTC test media server
// in the streaming service's node role, all on free ports of 127.0.0.1. Over
// RTC the push goes to one node and each subscriber (told apart by its user
// and session ids) pulls from a node of its own, relayed from the first; a
// subscriber on the standalone RTC library looks its node up at "rtcLookup"
// (its YRTC_DISCOVERY_HOST), which names this service for its offer and answer.
//
//   ytesting_live_peers [--protocol rtmp|rtc] [--stream NAME] [--data-home DIR]
//                       [--uploads DIR]
//
// Prints one JSON line with the addresses, then waits for its standard input
// to end; then prints one JSON line per request it received
// ({"method","path","rawQuery","parts":[{"name","fileName","size"}]}, the
// query's token, app key and other credentials masked) and stops everything.
// --data-home writes the engine's settings for these peers (upload address,
// RTC information key, the report host on the service's HTTPS port and the
// authority its certificate is signed by) into DIR/YALOLiveStreamStu/config.ini,
// the file the engine reads when XDG_DATA_HOME is DIR. --uploads keeps the
// files of every upload (log archives, crash reports) in DIR under their
// upload names, made safe as file names.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "platform_os/inifile.h"
#include "platform_os/text.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"

namespace {

struct Args {
  std::string protocol = "rtmp";
  std::string stream = "class1";
  std::string dataHome;
  std::string uploads;
};

bool parse(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string k = argv[i];
    if (i + 1 >= argc) return false;
    const std::string v = argv[++i];
    if (k == "--protocol" && (v == "rtmp" || v == "rtc")) {
      a->protocol = v;
    } else if (k == "--stream" && !v.empty()) {
      a->stream = v;
    } else if (k == "--data-home" && !v.empty()) {
      a->dataHome = v;
    } else if (k == "--uploads" && !v.empty()) {
      a->uploads = v;
    } else {
      return false;
    }
  }
  return true;
}

// 16 letters and digits: the key the RTC information of the schedule reply is
// enciphered with, handed to the engine through its settings.
std::string randomKey() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string key;
  for (int i = 0; i < 16; ++i) key += kAlphabet[rd() % (sizeof(kAlphabet) - 1)];
  return key;
}

bool writeEngineSettings(const std::string& dataHome, const std::string& uploadUrl, const std::string& key,
                         const std::string& reportHost, const std::string& caFile) {
  const std::string dir = dataHome + "/YALOLiveStreamStu";
  mkdir(dataHome.c_str(), 0755);
  mkdir(dir.c_str(), 0755);
  const std::string ini = dir + "/config.ini";
  return platform_os::iniWriteString(ini, "config", "log_upload_url", uploadUrl) &&
         platform_os::iniWriteString(ini, "config", "rtc_info_key", key) &&
         platform_os::iniWriteString(ini, "config", "report_host", reportHost) &&
         platform_os::iniWriteString(ini, "config", "ca_file", caFile);
}

// An upload's file name as a plain name inside the uploads folder.
std::string safeName(const std::string& name, size_t sequence) {
  std::string out;
  for (char c : name) out += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
  if (out.empty() || out[0] == '.') out = "upload" + out;
  return std::to_string(sequence) + "-" + out;
}

std::string quoted(const std::string& s) {
  std::string out;
  platform_os::appendJsonQuoted(out, s);
  return out;
}

std::string rtmpSchedule(const std::string& url) {
  return R"({"errNo":0,"data":{"schedType":{"schedMode":"rtmp"},"schedInfo":{"rtmpInfo":{"pathInfo":[{"lv":1,)"
         R"("desc":"nginx","minBuffer":300,"maxBuffer":1000,"rtmpUrl":)" +
         quoted(url) + "}]}},\"commonInfo\":{}}}";
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!parse(argc, argv, &args)) {
    std::cerr << "usage: ytesting_live_peers [--protocol rtmp|rtc] [--stream NAME] [--data-home DIR] [--uploads DIR]\n";
    return 2;
  }
  ytesting::ServiceDouble::Options options;
  options.https = false;
  // HTTPS too: the engine's event reports go to https://<report_host>.
  ytesting::ServiceDouble service;
  auto streaming = std::make_unique<ytesting::StreamingServiceDouble>(service);
  service.on("/uploader/v1/upload", ytesting::Reply::json("{\"code\":0}"));
  service.on("/uploader/v1/crash", ytesting::Reply::json("{\"code\":0}"));

  // The standalone RTC library's server lookup, answered apart from the
  // streaming service, whose pull and answer routes serve both kinds of
  // subscriber.
  ytesting::ServiceDouble lookup(options);
  ytesting::RtcSignallingDouble lookupRoutes(lookup);
  ytesting::NginxRtmp nginx;
  ytesting::RtcMediaServer origin;  // takes the push
  // One node per subscriber serves its pull, relayed from the origin once
  // the publisher's streams are known (the pull offer carries its SSRCs).
  std::mutex edgesMutex;
  std::map<std::string, std::unique_ptr<ytesting::RtcMediaServer>> edges;
  std::map<ytesting::RtcMediaServer*, bool> relayed;
  const auto relayKnown = [&] {  // edgesMutex held
    const auto ssrcs = origin.clientSsrcs();
    if (ssrcs.video == 0 || ssrcs.audio == 0) return false;
    for (auto& e : relayed)
      if (!e.second) {
        origin.relayTo(*e.first);
        e.second = true;
      }
    return true;
  };
  try {
    nginx.start();
  } catch (const std::exception& e) {
    std::cerr << "live peers: " << e.what() << "\n";
    return 1;
  }
  service.start();
  const std::string base = service.baseUrl();
  const std::string key = randomKey();
  const std::string cip = base.substr(std::string("http://").size());
  lookupRoutes.setCip(cip);
  lookup.start();
  if (args.protocol == "rtc") {
    origin.servePushWithPullsFrom(*streaming, [&](const ytesting::RecordedRequest& r) -> ytesting::RtcMediaServer& {
      std::lock_guard<std::mutex> lock(edgesMutex);
      const std::string subscriber = ytesting::RtcMediaServer::subscriberOf(r);
      std::unique_ptr<ytesting::RtcMediaServer>& edge = edges[subscriber];
      if (!edge) {
        edge = std::make_unique<ytesting::RtcMediaServer>();
        // The standalone library's subscribe stream (its requests carry no
        // session id) waits for its node to open the connectivity checks.
        if (subscriber.back() == '/') edge->startChecks();
        relayed[edge.get()] = false;
        relayKnown();
      }
      return *edge;
    });
    const std::string reply = streaming->rtcScheduleReply("yrtc", key, "[{\"cip\":\"" + cip + "\"}]", false);
    streaming->setScheduleReply("origins", reply);
    streaming->setScheduleReply("edges", reply);
  } else {
    streaming->setScheduleReply("origins", rtmpSchedule(nginx.rtmpUrl(args.stream)));
    streaming->setScheduleReply("edges", rtmpSchedule(nginx.rtmpUrl(args.stream)));
  }
  if (!args.dataHome.empty() &&
      !writeEngineSettings(args.dataHome, base + "/uploader/v1/upload", key,
                           "127.0.0.1:" + std::to_string(service.httpsPort()), service.caPath())) {
    std::cerr << "live peers: cannot write the engine settings under " << args.dataHome << "\n";
    return 1;
  }

  // Nodes of pulls that came before the publisher's streams were known are
  // relayed to once they are.
  std::atomic<bool> stopping{false};
  std::thread relay;
  if (args.protocol == "rtc") {
    relay = std::thread([&] {
      while (!stopping) {
        {
          std::lock_guard<std::mutex> lock(edgesMutex);
          if (relayKnown()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }

  std::cout << "{\"service\":" << quoted(base) << ",\"upload\":" << quoted(base + "/uploader/v1/upload")
            << ",\"crash\":" << quoted(base + "/uploader/v1/crash") << ",\"protocol\":" << quoted(args.protocol)
            << ",\"stream\":" << quoted(args.stream) << ",\"rtmp\":" << quoted(nginx.rtmpUrl(args.stream))
            << ",\"rtmpStat\":" << quoted(nginx.httpUrl("/stat")) << ",\"rtcNode\":"
            << quoted("127.0.0.1:" + std::to_string(origin.port()))
            << ",\"rtcLookup\":" << quoted("127.0.0.1:" + std::to_string(lookup.port())) << "}" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
  }
  stopping = true;
  if (relay.joinable()) relay.join();

  for (const auto& r : service.requests()) {
    if (!args.uploads.empty()) {
      mkdir(args.uploads.c_str(), 0755);
      for (const auto& part : r.parts) {
        if (part.fileName.empty()) continue;
        std::ofstream(args.uploads + "/" + safeName(part.fileName, r.sequence), std::ios::binary) << part.content;
      }
    }
    std::string out = "{\"method\":" + quoted(r.method) + ",\"path\":" + quoted(r.path) +
                      ",\"rawQuery\":" + quoted(platform_os::maskSecrets(r.rawQuery, platform_os::accountKeys())) +
                      ",\"parts\":[";
    for (size_t i = 0; i < r.parts.size(); ++i) {
      if (i) out += ",";
      out += "{\"name\":" + quoted(r.parts[i].name) + ",\"fileName\":" + quoted(r.parts[i].fileName) +
             ",\"size\":" + std::to_string(r.parts[i].content.size()) + "}";
    }
    out += "]}";
    std::cout << out << std::endl;
  }
  lookup.stop();
  service.stop();  // before the routes' owner goes
  streaming.reset();
  origin.stopRelay();
  nginx.stop();
  return 0;
}
