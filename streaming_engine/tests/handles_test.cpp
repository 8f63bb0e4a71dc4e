#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "stream_doubles.h"
#include "rtc_logging.h"
#include "yms/iyms_engine.h"
#include "yms_core/yms_media.h"
#include "yms_engine_avsource.h"
#include "yms_engine_vrender.h"
#include "yms_sdp_templates.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"

using namespace yms;

namespace {

class Lines : public rtc::LogSink {
 public:
  Lines() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~Lines() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogLine(const std::string& line) override {
    std::lock_guard<std::mutex> lock(m);
    all.push_back(line);
  }
  bool has(const std::string& text) {
    std::lock_guard<std::mutex> lock(m);
    for (auto& l : all)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::mutex m;
  std::vector<std::string> all;
};

std::vector<std::string>* g_order = nullptr;
struct Video : IYmsVideoSource {
  ~Video() override { g_order->push_back("video"); }
  bool start(std::function<void(int, std::string)>) override { return true; }
  bool setup(std::string) override { return true; }
  void stop(std::function<void()>) override {}
  void addVideoConsumer(yms_core::VideoConsumer*) override {}
  void removeVideoConsumer(yms_core::VideoConsumer*) override {}
};
struct Audio : IYmsAudioSource {
  ~Audio() override { g_order->push_back("audio"); }
  bool start(std::function<void(int, std::string)>) override { return true; }
  bool setup(std::string) override { return true; }
  void stop(std::function<void()>) override {}
  bool EnableAGC(bool) override { return false; }
  bool EnableAEC(bool) override { return false; }
  bool EnableNS(bool) override { return false; }
  void addAudioConsumer(yms_core::AudioConsumer*) override { g_order->push_back("add"); }
  void rmoveAudioConsumer(yms_core::AudioConsumer*) override { g_order->push_back("remove"); }
};
struct Consumer : yms_core::AudioConsumer {
  void onAudioFrame(const std::shared_ptr<yms_core::MediaFrame>&) override {}
};
struct In : StubInputStream {
  void addAudioConsumer(yms_core::AudioConsumer*) override { ++added; }
  void removeAudioConsumer(yms_core::AudioConsumer*) override { ++removed; }
  int added = 0, removed = 0;
};
struct Out : StubOutputStream {};

TEST(AVSourceHandles, EachFormBindsOneThing) {
  Lines lines;
  std::vector<std::string> order;
  g_order = &order;
  Consumer consumer;
  In in;
  Out out;
  ExtVideoSource extVideo;
  ExtAudioSource extAudio;
  struct Row {
    const char* name;
    std::shared_ptr<IStreamAVSource> handle;
    bool video, audio;
  };
  {
    std::vector<Row> rows = {
        {"empty pair", IYmsEngine::createStreamAVSource(std::shared_ptr<IYmsVideoSource>(),
                                                        std::shared_ptr<IYmsAudioSource>()), false, false},
        {"pair", IYmsEngine::createStreamAVSource(std::make_shared<Video>(), std::make_shared<Audio>()), true, true},
        {"output", IYmsEngine::createStreamAVSource(&out), false, false},
        {"input", IYmsEngine::createStreamAVSource(&in), true, true},
        {"extern video", IYmsEngine::createStreamAVSource(&extVideo, nullptr), true, false},
        {"extern audio", IYmsEngine::createStreamAVSource(nullptr, &extAudio), false, true},
    };
    for (auto& r : rows) {
      ASSERT_NE(r.handle, nullptr) << r.name;
      EXPECT_EQ(r.handle->hasVideo(), r.video) << r.name;
      EXPECT_EQ(r.handle->hasAudio(), r.audio) << r.name;
      r.handle->addAudioConsumer(&consumer);
      r.handle->removeAudioConsumer(&consumer);
      r.handle->addAudioConsumer(nullptr);
    }
    EXPECT_EQ(in.added, 1);
    EXPECT_EQ(in.removed, 1);
    EXPECT_EQ(order, (std::vector<std::string>{"add", "remove"}));
    EXPECT_TRUE(lines.has("StreamAVSource::addAudioConsumer finished , no match"));
    EXPECT_TRUE(lines.has("StreamAVSource::removeAudioConsumer finished , no match"));
    EXPECT_TRUE(lines.has("StreamAVSource::addAudioConsumer consumer is null"));
    EXPECT_TRUE(lines.has("IYmsEngine::createStreamAVSource IYmsEngineInputStream _inputStream finished"));
    order.clear();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"audio", "video"})) << "the audio source goes first";
  EXPECT_TRUE(lines.has("IStreamAVSource::~IStreamAVSource"));
  g_order = nullptr;
}

TEST(AVRenderHandles, FormsSetTheirSettingsOnly) {
  Lines lines;
  auto r5 = std::dynamic_pointer_cast<StreamVideoRender>(IYmsEngine::createStreamAVRender(ExtVideoRenderCallback()));
  ASSERT_NE(r5, nullptr);
  EXPECT_TRUE(lines.has("IYmsEngine::createStreamAVRender extVideoRender is null 1"));
  int hits = 0;
  auto r5b = std::dynamic_pointer_cast<StreamVideoRender>(IYmsEngine::createStreamAVRender(
      [&hits](const uint8_t**, int*, std::string, int, int, int*, std::string) { ++hits; }));
  r5b->extVideoRender(nullptr, nullptr, "", 0, 0, nullptr, "");
  EXPECT_EQ(hits, 1);
  int window = 0;
  auto r6 = std::dynamic_pointer_cast<StreamVideoRender>(
      IYmsEngine::createStreamAVRender(&window, YMS_RENDER_STRETCH_CROP));
  EXPECT_EQ(r6->canvas, &window);
  EXPECT_EQ(r6->stretch_mode, 2);
  EXPECT_EQ(r6->crop_x + r6->crop_y + r6->crop_w + r6->crop_h, 0);
  auto r7 = std::dynamic_pointer_cast<StreamVideoRender>(IYmsEngine::createStreamAVRender(&window, 1, 2, 30, 40));
  EXPECT_EQ(r7->stretch_mode, 1);
  EXPECT_EQ(r7->crop_x, 1);
  EXPECT_EQ(r7->crop_y, 2);
  EXPECT_EQ(r7->crop_w, 30);
  EXPECT_EQ(r7->crop_h, 40);
  EXPECT_TRUE(lines.has(",crop_x,1,crop_y,2,crop_w,30,crop_h,40"));
}

TEST(OptionRecords, TextsOfDefaultsAndValues) {
  EXPECT_EQ(RecordStreamOptions().toString(),
            "hw_encoder=0, has_audio=1, has_video=1, need_audio_encode=0, need_video_encode=0, audio_encoder=opus, "
            "video_encoder=h264, video_width=320, video_height=240, video_bitrate=240, audio_bitrate=48, "
            "audio_channels=1, audio_sample_rate=48000");
  EXPECT_EQ(PushStreamOptions().toString(),
            "protocol=default, has_audio=1, has_video=1, cdn_url=, media_info_reliable=0, video_encoder=h264, "
            "video_width=640, video_height=480, fps=20, roi_x=0, roi_y=0, roi_width=0, roi_height=0");
  PlayStreamOptions play;
  EXPECT_EQ(play.toString(),
            "protocol=default, has_audio=1, has_video=1, cdn_url=, media_info_reliable=0, start_pos=0, "
            "last_receive_msg_id=-1, is_host=0, pause=0, mic=0, ai_position_vector=[], use_qsvh264=0");
  play.ai_position_vector = {3, -7};
  EXPECT_NE(play.toString().find(", ai_position_vector=[3,-7], "), std::string::npos);
  play.ai_position_vector = {5};
  EXPECT_NE(play.toString().find(", ai_position_vector=[5], "), std::string::npos);
  IYmsEngineConfig cfg;
  cfg.uid = 18446744073709551615ull;
  cfg.room_id = "a, b=c";
  std::string text = cfg.toString();
  EXPECT_NE(text.find(", uid=18446744073709551615, room_id=a, b=c, lesson_id="), std::string::npos);
  EXPECT_NE(text.find(", video_scene = 0,disable_encryp_log = 0, use_hardware_decode=0, use_player_agc=0"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("api_server=", 0), 0u);
  int calls = 0;
  play.media_info_callback = [&calls](std::string, const uint8_t*, int32_t, int32_t) { ++calls; };
  PlayStreamOptions copy = play;
  copy.media_info_callback("s", nullptr, 0, 0);
  EXPECT_EQ(calls, 1) << "a copy calls the same target";
}

// ---- answer templates ------------------------------------------------------------

struct TemplateCase {
  const char* name;
  const std::string* sdp;
  size_t lines;
  std::vector<std::string> ssrcPlaceholders;
};

TEST(AnswerTemplates, ShapeAndPlaceholders) {
  const TemplateCase cases[] = {
      {"pull", &kPullAnswerSdp, 40, {}},
      {"push", &kPushAnswerSdp, 58, {"{$audio_ssrc}", "{$audio_ssrc_call}", "{$video_ssrc}", "{$video_rtx_ssrc}"}},
      {"multi", &kMultiLayerPushAnswerSdp, 45, {"{$audio_ssrc}"}},
  };
  for (const auto& c : cases) {
    const std::string& s = *c.sdp;
    size_t crlf = 0, pos = 0;
    while ((pos = s.find("\r\n", pos)) != std::string::npos) {
      ++crlf;
      pos += 2;
    }
    EXPECT_EQ(crlf, c.lines) << c.name;
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n") << c.name;
    size_t lf = 0;
    for (size_t i = 0; i < s.size(); ++i)
      if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) ++lf;
    EXPECT_EQ(lf, 0u) << c.name << ": no bare LF";
    for (const char* ice : {"a=ice-ufrag:{$ice_ufrag}\r\n", "a=ice-pwd:{$ice_pwd}\r\n"}) {
      size_t n = 0;
      for (pos = 0; (pos = s.find(ice, pos)) != std::string::npos; ++pos) ++n;
      EXPECT_EQ(n, 2u) << c.name << " " << ice;
    }
    EXPECT_NE(s.find("a=extmap:5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-0\r\n"),
              std::string::npos);
    for (const auto& ph : {std::string("{$audio_ssrc}"), std::string("{$audio_ssrc_call}"),
                           std::string("{$video_ssrc}"), std::string("{$video_rtx_ssrc}")}) {
      bool expected = std::find(c.ssrcPlaceholders.begin(), c.ssrcPlaceholders.end(), ph) != c.ssrcPlaceholders.end();
      EXPECT_EQ(s.find(ph) != std::string::npos, expected) << c.name << " " << ph;
    }
  }
  EXPECT_NE(kPullAnswerSdp.find("a=msid-semantic: WMS \r\n"), std::string::npos);
  EXPECT_LT(kPushAnswerSdp.find("a=ssrc:{$audio_ssrc} cname:123456"),
            kPushAnswerSdp.find("a=ssrc:{$audio_ssrc_call} cname:123457"));
  EXPECT_LT(kMultiLayerPushAnswerSdp.find("a=extmap:10 "), kMultiLayerPushAnswerSdp.find("a=extmap:5 "));
  EXPECT_LT(kMultiLayerPushAnswerSdp.find("a=extmap:11 "), kMultiLayerPushAnswerSdp.find("a=extmap:5 "));
}

TEST(AnswerTemplates, PullAnswerByteExact) {
  const std::string t = "c=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:{$ice_ufrag}\r\n"
                        "a=ice-pwd:{$ice_pwd}\r\na=ice-options:trickle\r\na=setup:active\r\n";
  const std::string expect =
      "v=0\r\no=- 7337089602551734827 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio video\r\n"
      "a=msid-semantic: WMS \r\nm=audio 9 RTP/AVPF {$audio_pt}\r\n" + t +
      "a=mid:audio\r\na=recvonly\r\na=rtcp-mux\r\na=rtpmap:{$audio_pt} opus/{$audio_sample_rate}/{$audio_channel}\r\n"
      "a=rtcp-fb:{$audio_pt} transport-cc\r\na=fmtp:{$audio_pt} minptime=10;useinbandfec=1\r\n"
      "m=video 9 RTP/AVPF {$video_pt} {$video_rtx_pt}\r\n" + t +
      "a=mid:video\r\na=extmap:5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-0\r\n"
      "a=recvonly\r\na=rtcp-mux\r\na=rtpmap:{$video_pt} H264/90000\r\na=rtcp-fb:{$video_pt} goog-remb\r\n"
      "a=rtcp-fb:{$video_pt} transport-cc\r\na=rtcp-fb:{$video_pt} ccm fir\r\na=rtcp-fb:{$video_pt} nack\r\n"
      "a=rtcp-fb:{$video_pt} nack pli\r\n"
      "a=fmtp:{$video_pt} level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=rtpmap:{$video_rtx_pt} rtx/90000\r\na=fmtp:{$video_rtx_pt} apt={$video_pt}\r\n"
      "a=candidate:1 1 udp 2130706431 {$local_ip} {$local_port} typ host generation 0\r\n";
  EXPECT_EQ(kPullAnswerSdp, expect);
}

TEST(AnswerTemplates, PushAnswersByteExact) {
  const std::string t = "c=IN IP4 0.0.0.0\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:{$ice_ufrag}\r\n"
                        "a=ice-pwd:{$ice_pwd}\r\na=ice-options:trickle\r\na=setup:active\r\n";
  const std::string a = "a=rtcp-mux\r\na=rtpmap:{$audio_pt} opus/{$audio_sample_rate}/{$audio_channel}\r\n"
                        "a=rtcp-fb:{$audio_pt} transport-cc\r\na=fmtp:{$audio_pt} minptime=10;useinbandfec=1\r\n";
  const std::string v =
      "a=rtcp-mux\r\na=rtpmap:{$video_pt} H264/90000\r\na=rtcp-fb:{$video_pt} goog-remb\r\n"
      "a=rtcp-fb:{$video_pt} transport-cc\r\na=rtcp-fb:{$video_pt} ccm fir\r\na=rtcp-fb:{$video_pt} nack\r\n"
      "a=rtcp-fb:{$video_pt} nack pli\r\n"
      "a=fmtp:{$video_pt} level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
      "a=rtpmap:{$video_rtx_pt} rtx/90000\r\na=fmtp:{$video_rtx_pt} apt={$video_pt}\r\n";
  const std::string cc = "a=extmap:5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-0\r\n";
  auto group = [](const std::string& p, const std::string& c, const std::string& m, const std::string& ml,
                  const std::string& l) {
    return "a=ssrc:" + p + " cname:" + c + "\r\na=ssrc:" + p + " msid:" + m + "\r\na=ssrc:" + p + " mslabel:" + ml +
           "\r\na=ssrc:" + p + " label:" + l + "\r\n";
  };
  const std::string push =
      "v=0\r\no=- 7337089602551734827 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio video\r\n"
      "a=msid-semantic: WMS DFyQsucOofBN5ARfs5XTLzymxoYeHUQ69USh\r\nm=audio 9 RTP/AVPF {$audio_pt}\r\n" + t +
      "a=mid:audio\r\na=sendonly\r\na=msid:abcdefg higklmn\r\n" + a +
      group("{$audio_ssrc}", "123456", "abcdefg higklmn", "abcdefg", "higklmn") +
      group("{$audio_ssrc_call}", "123457", "abcdefd higklmf", "abcdefd", "higklmf") +
      "m=video 9 RTP/AVPF {$video_pt} {$video_rtx_pt}\r\n" + t + "a=mid:video\r\n" + cc +
      "a=sendonly\r\na=msid:abcdefg higklmn\r\n" + v + "a=ssrc-group:FID {$video_ssrc} {$video_rtx_ssrc}\r\n" +
      group("{$video_ssrc}", "123456", "abcdefg higklmn", "abcdefg", "higklmn") +
      group("{$video_rtx_ssrc}", "123456", "abcdefg higklmn", "abcdefg", "higklmn");
  EXPECT_EQ(kPushAnswerSdp, push);
  const std::string multi =
      "v=0\r\no=- 4994284150333978040 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE audio video\r\n"
      "a=msid-semantic: WMS stream_label\r\nm=audio 9 RTP/AVPF {$audio_pt}\r\n" + t +
      "a=mid:audio\r\na=sendonly\r\na=msid:audio msid\r\n" + a +
      "a=ssrc:{$audio_ssrc} cname:audio cmake\r\na=ssrc:{$audio_ssrc} msid:audio msid\r\n"
      "m=video 9 RTP/AVPF {$video_pt} {$video_rtx_pt}\r\n" + t +
      "a=mid:video\r\na=extmap:10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"
      "a=extmap:11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id\r\n" + cc +
      "a=sendonly\r\na=msid:video msid\r\n" + v;
  EXPECT_EQ(kMultiLayerPushAnswerSdp, multi);
}

const std::map<std::string, std::string> kValues = {
    {"ice_ufrag", "uf1"},  {"ice_pwd", "pw0123456789abcdefghijkl"}, {"audio_pt", "111"},
    {"audio_sample_rate", "48000"}, {"audio_channel", "2"}, {"audio_ssrc", "1001"}, {"audio_ssrc_call", "1002"},
    {"video_pt", "102"}, {"video_rtx_pt", "103"}, {"video_ssrc", "2001"}, {"video_rtx_ssrc", "2002"},
    {"local_ip", "192.0.2.7"}, {"local_port", "50123"}};

TEST(AnswerTemplates, FilledAnswersParseWithAnIndependentSdpParser) {
  std::string node = ytesting::requireProgram("node", "nodejs");
  const char* src = getenv("YALO_SOURCE_DIR");
  ASSERT_NE(src, nullptr) << "YALO_SOURCE_DIR is set by the test runner";
  std::string module = std::string(src) + "/node_modules/sdp-transform";
  ASSERT_EQ(access((module + "/package.json").c_str(), R_OK), 0)
      << "sdp-transform missing: run bash scripts/install-deps.sh";
  ytesting::TempDir dir("ymssdp");
  const std::pair<const char*, const std::string*> answers[] = {
      {"pull", &kPullAnswerSdp}, {"push", &kPushAnswerSdp}, {"multi", &kMultiLayerPushAnswerSdp}};
  for (const auto& a : answers) {
    std::string filled = fillSdpTemplate(*a.second, kValues);
    ASSERT_EQ(filled.find("{$"), std::string::npos) << a.first;
    dir.write(std::string(a.first) + ".sdp", filled);
  }
  std::string script = dir.write("check.js", R"JS(
const t = require(process.argv[2]);
const fs = require('fs');
const out = {};
for (const name of ['pull', 'push', 'multi']) {
  const s = t.parse(fs.readFileSync(process.argv[3] + '/' + name + '.sdp', 'utf8'));
  out[name] = {
    version: s.version, media: s.media.map(m => m.type + ':' + m.port + ':' + m.protocol + ':' + m.payloads),
    dirs: s.media.map(m => m.direction), ufrag: s.media.map(m => m.iceUfrag), pwd: s.media.map(m => m.icePwd),
    rtp: s.media.map(m => m.rtp.map(r => r.payload + '/' + r.codec + '/' + r.rate + (r.encoding ? '/' + r.encoding : '')).join(',')),
    ssrcs: s.media.map(m => [...new Set((m.ssrcs || []).map(x => x.id))].join(',')),
    ext: s.media.map(m => (m.ext || []).map(e => e.value + ' ' + e.uri).join(',')),
    groups: (s.groups || []).map(g => g.type + ':' + g.mids),
    fid: s.media.map(m => (m.ssrcGroups || []).map(g => g.semantics + ':' + g.ssrcs).join(',')),
    cand: s.media.map(m => (m.candidates || []).map(c => c.transport + ' ' + c.ip + ':' + c.port + ' ' + c.type).join(',')),
  };
}
console.log(JSON.stringify(out));
)JS");
  std::string outFile = dir.file("out.json");
  std::string cmd = node + " " + script + " " + module + " " + dir.path() + " > " + outFile + " 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << ytesting::readFile(outFile);
  std::string json = ytesting::readFile(outFile);
  const char* expected =
      R"({"pull":{"version":0,"media":["audio:9:RTP/AVPF:111","video:9:RTP/AVPF:102 103"],)"
      R"("dirs":["recvonly","recvonly"],"ufrag":["uf1","uf1"],)"
      R"("pwd":["pw0123456789abcdefghijkl","pw0123456789abcdefghijkl"],)"
      R"("rtp":["111/opus/48000/2","102/H264/90000,103/rtx/90000"],"ssrcs":["",""],)"
      R"("ext":["","5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-0"],)"
      R"("groups":["BUNDLE:audio video"],"fid":["",""],"cand":["","udp 192.0.2.7:50123 host"]},)"
      R"("push":{"version":0,"media":["audio:9:RTP/AVPF:111","video:9:RTP/AVPF:102 103"],)"
      R"("dirs":["sendonly","sendonly"],"ufrag":["uf1","uf1"],)"
      R"("pwd":["pw0123456789abcdefghijkl","pw0123456789abcdefghijkl"],)"
      R"("rtp":["111/opus/48000/2","102/H264/90000,103/rtx/90000"],"ssrcs":["1001,1002","2001,2002"],)"
      R"("ext":["","5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-0"],)"
      R"("groups":["BUNDLE:audio video"],"fid":["","FID:2001 2002"],"cand":["",""]},)"
      R"("multi":{"version":0,"media":["audio:9:RTP/AVPF:111","video:9:RTP/AVPF:102 103"],)"
      R"("dirs":["sendonly","sendonly"],"ufrag":["uf1","uf1"],)"
      R"("pwd":["pw0123456789abcdefghijkl","pw0123456789abcdefghijkl"],)"
      R"("rtp":["111/opus/48000/2","102/H264/90000,103/rtx/90000"],"ssrcs":["1001",""],)"
      R"("ext":["","10 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id,11 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id,)"
      R"(5 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-0"],)"
      R"("groups":["BUNDLE:audio video"],"fid":["",""],"cand":["",""]}})"
      "\n";
  EXPECT_EQ(json, expected);
}

}  // namespace
