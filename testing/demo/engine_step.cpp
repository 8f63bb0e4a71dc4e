// The media engine leg of the demo: two engine processes in one RTMP room on
// the service double and a local nginx-rtmp. The host publishes the synthetic
// camera and microphone and sends side information while it records an MP4; the
// audience subscribes the stream back and hears the messages. What arrived is
// printed, and both recordings are probed.

#include "engine_step.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "platform_os/text.h"
#include "ytesting/api_server_double.h"
#include "ytesting/peers.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"

namespace {

// std::endl flushes each line, so progress shows while the step waits on its processes.
void say(const std::string& text) { std::cout << "demo: " << text << std::endl; }

// readlink writes no terminating zero, so the string is built from the returned length. A program
// at /opt/demo/run gives "/opt/demo"; when the link cannot be read, the working directory stands
// in.
std::string ownFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return ".";
  std::string self(path, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

// rfind with position 0 matches only at the start of a line, so a prefix further along does not
// count.
std::vector<std::string> linesOf(const std::string& output, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}


// "h264 640x480, aac, 5.1 s" from ffprobe's key=value lines.
std::string describe(const std::string& file) {
  std::string probe;
  try {
    probe = ytesting::ffprobe(file);
  } catch (const std::exception& e) {
    // A failed probe becomes part of the printed text, so a missing or broken recording does not
    // end the step.
    return std::string("cannot probe: ") + e.what();
  }
  std::string text;
  std::smatch m;
  std::string rest = probe;
  while (std::regex_search(rest, m, std::regex("codec_name=(\\w+)"))) {
    if (!text.empty()) text += ", ";
    // Taken before rest is replaced, because m points into rest.
    text += m[1];
    rest = m.suffix();
  }
  if (std::regex_search(probe, m, std::regex("\nwidth=(\\d+)\nheight=(\\d+)"))) text += " " + m[1].str() + "x" + m[2].str();
  // [^] also matches line ends, which a dot does not, so the search runs from [FORMAT] to the
  // first duration after it and passes over durations listed earlier for single streams.
  if (std::regex_search(probe, m, std::regex("\\[FORMAT\\][^]*?\nduration=([0-9.]+)")))
    text += ", " + m[1].str() + " s";
  return text;
}

// "info <stream> <id> <hex>" of the audience as "message <id> of stream
// <stream>: "<text>"", the text quoted as JSON (the start codes some
// messages carry as \u escapes).
std::string describeInfo(const std::string& line) {
  std::istringstream in(line);
  std::string word, stream, id, hex, text;
  in >> word >> stream >> id >> hex;
  // Two hex digits make one byte: "4869" gives 0x48 and 0x69, "Hi". An odd last digit is dropped,
  // and a missing field leaves the text empty.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::string out = "message " + id + " of stream " + stream + ": ";
  platform_os::appendJsonQuoted(out, text);
  return out;
}

}  // namespace

// Returns 0 only when both peers exit with 0 and the audience printed exactly `messages` info
// lines, otherwise 1.
int runEngineStep(const std::string& work, int messages) {
  ytesting::ServiceDouble::Options plain;
  plain.https = false;
  ytesting::ServiceDouble service(plain);
  // Both doubles hold on to the service's setup from here: they are attached before it starts and,
  // declared after it, are destroyed before it.
  ytesting::StreamingServiceDouble store(service);
  ytesting::ApiServerDouble api(service);
  service.start();
  ytesting::NginxRtmp nginx;
  try {
    nginx.start();
  } catch (const std::exception& e) {
    say(e.what());
    return 1;
  }
  // The push address and the one edge are the same nginx application, so the stream published
  // there can be played back from there.
  api.setPushUrls("", nginx.rtmpUrl("demo"));
  api.setEdges({nginx.rtmpUrl("demo")});
  say("media engine room on " + service.baseUrl() + ", nginx-rtmp on port " + std::to_string(nginx.rtmpPort()));

  const std::string peer = ownFolder() + "/engine_peer";
  // Each peer gets its own data and config folders, such as work/host/data, so the two engines do
  // not share settings.
  auto options = [&](const std::string& who) {
    ytesting::ProcessOptions o;
    o.env = {"XDG_DATA_HOME=" + work + "/" + who + "/data", "XDG_CONFIG_HOME=" + work + "/" + who + "/config"};
    return o;
  };
  const std::string hostWork = work + "/host";
  const std::string audienceWork = work + "/audience";
  const std::string mp4 = hostWork + "/recording.mp4";
  // The folders must exist before the go file is written, since ofstream creates no folders; -p
  // accepts those left by an earlier run.
  for (const std::string& d : {hostWork, audienceWork}) std::system(("mkdir -p '" + d + "'").c_str());

  ytesting::ChildProcess host, audience;
  try {
    host.start(peer, {"host", service.baseUrl(), hostWork, std::to_string(messages), mp4}, options("host"));
    // The audience starts only after this answer, when there is a stream to subscribe to.
    if (!host.waitForOutput("answer publish 0", std::chrono::seconds(20))) {
      say("the host did not publish:\n" + host.describe());
      return 1;
    }
    say("host published the synthetic camera and microphone to " + nginx.rtmpUrl("demo"));
    audience.start(peer, {"audience", service.baseUrl(), audienceWork, "42", std::to_string(messages)},
                   options("audience"));
  } catch (const std::exception& e) {
    say(std::string("cannot start the engine peer: ") + e.what());
    return 1;
  }
  if (!ytesting::waitForFile(audienceWork + "/ready", std::chrono::seconds(20))) {
    say("the audience did not subscribe:\n" + audience.describe());
    return 1;
  }
  // Written only after the audience's ready file has appeared. The temporary stream closes at the
  // end of this statement, so the byte is on file before the waits begin.
  std::ofstream(hostWork + "/go").put('1');
  // The waits follow one another, so together they can take up to 80 seconds; a result without a
  // value counts as failure below.
  const auto hostEnd = host.waitForExit(std::chrono::seconds(40));
  const auto audienceEnd = audience.waitForExit(std::chrono::seconds(40));

  for (const std::string& line : linesOf(host.output(), "answer ")) say("host " + line);
  say("host sent " + std::to_string(linesOf(host.output(), "sent ").size()) + " side-information messages");
  const std::vector<std::string> infos = linesOf(audience.output(), "info ");
  say("audience received " + std::to_string(infos.size()) + " side-information messages" +
      (infos.empty() ? "" : ", the first: " + describeInfo(infos.front()) + ", the last: " + describeInfo(infos.back())));
  for (const std::string& line : linesOf(audience.output(), "frames ")) say("audience " + line);
  for (const std::string& line : linesOf(audience.output(), "answer ")) say("audience " + line);
  say("host MP4 recording " + mp4 + ": " + describe(mp4));
  nginx.stop();
  // nginx's folder goes with it: its recording is kept in the run's folder.
  const std::string serverRecording = work + "/server-recording.flv";
  std::error_code copied;
  // With the error code this overload reports a failed copy instead of throwing, and the step's
  // result does not depend on it.
  std::filesystem::copy_file(nginx.recordingOf("demo"), serverRecording,
                             std::filesystem::copy_options::overwrite_existing, copied);
  if (copied) say("no server recording at " + nginx.recordingOf("demo") + ": " + copied.message());
  else say("server recording " + serverRecording + ": " + describe(serverRecording));
  service.stop();
  // With 5 messages asked for, 4 or 6 info lines fail the step even when both peers exit with 0.
  const bool ok = hostEnd && *hostEnd == 0 && audienceEnd && *audienceEnd == 0 &&
                  infos.size() == static_cast<size_t>(messages);
  if (!ok) say("the engine run did not finish cleanly:\n" + host.describe() + "\n" + audience.describe());
  return ok ? 0 : 1;
}
