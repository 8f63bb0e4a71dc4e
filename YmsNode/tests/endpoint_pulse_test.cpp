// The default audio endpoint against a private PulseAudio server: the id of a
// null sink (or source) becomes the server's default, as pactl reports it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform_os/audio_endpoints.h"
#include "system_helpers.h"
#include "ytesting/pulse.h"

namespace node_yms {
namespace {

namespace ae = platform_os::audio_endpoints;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(DefaultEndpointPulse, NullSinkAndSourceBecomeTheServersDefaults) {
  ytesting::PulseAudioServer server;
  server.start();
  server.loadNullSink("yalo_spk_a");
  server.loadNullSink("yalo_spk_b");
  server.loadNullSource("yalo_mic_b");
  server.setDefaultSink("yalo_spk_a");
  server.useInThisProcess();
  ASSERT_TRUE(ae::useBackend(ae::Backend::kPulseAudio, server.serverAddress()));

  EXPECT_EQ(setDefaultAudioEndpoint("pulse:sink:yalo_spk_b"), 0);
  EXPECT_EQ(trimmed(server.pactl({"get-default-sink"})), "yalo_spk_b");
  EXPECT_EQ(setDefaultAudioEndpoint("\xEF\xBB\xBFpulse:source:yalo_mic_b"), 0);
  EXPECT_EQ(trimmed(server.pactl({"get-default-source"})), "yalo_mic_b");
  for (int role = 0; role < 3; ++role) {
    ae::Endpoint e;
    ASSERT_TRUE(ae::defaultEndpoint(ae::Flow::kRender, role, &e));
    EXPECT_EQ(e.id, u"pulse:sink:yalo_spk_b") << role;
  }
  // The catalogue's own setDefault works on this backend too.
  EXPECT_TRUE(ae::setDefault(ae::Flow::kRender, u"pulse:sink:yalo_spk_a"));
  EXPECT_EQ(trimmed(server.pactl({"get-default-sink"})), "yalo_spk_a");
  EXPECT_EQ(setDefaultAudioEndpoint("pulse:sink:missing"), -2);
  EXPECT_EQ(trimmed(server.pactl({"get-default-sink"})), "yalo_spk_a");
  EXPECT_TRUE(ae::useBackend(ae::Backend::kSynthetic));
}

}  // namespace
}  // namespace node_yms
