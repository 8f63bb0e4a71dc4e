// The TLS options every network open gets: verification always on, the CA
// file the caller names, else the process's setting, else none (the system's
// store).
#include <gtest/gtest.h>

#include <string>
#include <utility>

extern "C" {
#include <libavutil/dict.h>
}

#include "yffmpeg/tls.h"

namespace {

// A missing key reads as "(none)", which keeps it apart from a key present with an empty value.
// The text is copied, so it outlives av_dict_free.
std::string valueOf(AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e ? e->value : "(none)";
}

TEST(Tls, VerificationIsAlwaysOnAndTheCaFileComesFromTheCallerOrTheSetting) {
  // The third row sets both files and expects the caller's; the first sets neither and expects no
  // ca_file entry at all.
  const struct {
    const char* setting;
    const char* caller;
    const char* caFile;
  } cases[] = {
      {"", "", "(none)"},
      {"/etc/yalo/ca.pem", "", "/etc/yalo/ca.pem"},
      {"/etc/yalo/ca.pem", "/tmp/own.pem", "/tmp/own.pem"},
      {"", "/tmp/own.pem", "/tmp/own.pem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " | " + c.caller);
    yffmpeg::setTlsCaFile(c.setting);
    EXPECT_EQ(yffmpeg::tlsCaFile(), c.setting);
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "tls_verify", "0", 0);  // a caller's option cannot turn it off
    yffmpeg::addTlsVerifyOptions(&opts, c.caller);
    EXPECT_EQ(valueOf(opts, "tls_verify"), "1");
    EXPECT_EQ(valueOf(opts, "ca_file"), c.caFile);
    av_dict_free(&opts);
  }
  // The setting is process-wide and would otherwise carry over into later tests.
  yffmpeg::setTlsCaFile("");
}

}  // namespace

namespace {

// An https address's protocol list never holds plain http.
TEST(Tls, ProtocolListOfAnHttpsAddressLeavesPlainHttpOut) {
  // Entries are compared whole: http goes, while https, which begins with the same letters, stays,
  // and the order is kept.
  EXPECT_EQ(yffmpeg::protocolsFor("https://h/a.m3u8", "http,https,tcp,tls,crypto,hls"), "https,tcp,tls,crypto,hls");
  // Letter case is ignored both in the address's scheme and in the list's entries.
  EXPECT_EQ(yffmpeg::protocolsFor("HTTPS://h/a", "HTTP,https,tcp"), "https,tcp");
  EXPECT_EQ(yffmpeg::protocolsFor("http://h/a", "http,https,tcp,tls"), "http,https,tcp,tls");
  EXPECT_EQ(yffmpeg::protocolsFor("/local/a.mp4", "file"), "file");
}

TEST(Tls, ARedirectLeavingHttpsIsToldByItsLocationLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"Location: http://h/seg.ts", "http"},      {"location:\tHTTP://h/", "http"},
      {"LOCATION: rtmp://h/live/k", "rtmp"},      {"Location: https://other/seg.ts", ""},
      {"Location: /relative/seg.ts", ""},         {"Location: //h/seg.ts", ""},
      {"Location: seg.ts?x=http://a", ""},        {"Content-Type: http://x", ""},
      {"Location: :nothing", ""},                 {"Location:", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(yffmpeg::downgradeScheme(c.first), c.second) << c.first;
  EXPECT_EQ(yffmpeg::downgradeScheme(nullptr), "");
}

}  // namespace
