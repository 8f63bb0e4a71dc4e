// A private PulseAudio server for the add-on's default-device test: two null
// sinks ("yalo_spk_a", the default, and "yalo_spk_b") and a null source
// ("yalo_mic_b"). Prints the client environment as one JSON array, and when
// its standard input ends prints the server's default sink and source
// (pactl get-default-sink / get-default-source), one a line.

#include <iostream>
#include <string>

#include "platform_os/text.h"
#include "ytesting/pulse.h"

int main() {
  ytesting::PulseAudioServer server;
  server.start();
  server.loadNullSink("yalo_spk_a");
  server.loadNullSink("yalo_spk_b");
  server.loadNullSource("yalo_mic_b");
  server.setDefaultSink("yalo_spk_a");
  std::string env = "[";
  for (const std::string& e : server.clientEnv()) {
    if (env.size() > 1) env += ",";
    platform_os::appendJsonQuoted(env, e);
  }
  std::cout << env << "]" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::cout << server.pactl({"get-default-sink"});
  std::cout << server.pactl({"get-default-source"}) << std::flush;
  server.stop();
  return 0;
}
