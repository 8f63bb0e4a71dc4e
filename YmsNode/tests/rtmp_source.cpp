// A live RTMP stream for the add-on's end-to-end tests: nginx-rtmp on a free
// port of 127.0.0.1 with ffmpeg publishing the test stream in real time.
// Prints the stream's RTMP URL, and stops both when its standard input ends.

#include <chrono>
#include <iostream>
#include <string>

#include "ytesting/peers.h"
#include "ytesting/process.h"

int main() {
  using namespace std::chrono_literals;
  try {
    ytesting::NginxRtmp nginx;
    nginx.start();
    ytesting::ChildProcess publisher;
    publisher.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                    ytesting::testStreamPublisherArgs(nginx.rtmpUrl("s1"), 20));
    if (!nginx.waitForPublisher("s1", 10s)) {
      std::cerr << "no publisher: " << publisher.describe() << std::endl;
      return 1;
    }
    std::cout << nginx.rtmpUrl("s1") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    publisher.stop();
    nginx.stop();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
