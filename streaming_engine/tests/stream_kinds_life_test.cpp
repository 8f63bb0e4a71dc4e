// Every stream kind's life on fake chain elements, step by step: build and
// start, the first failure, the retry (a stop and a second start, as the
// engine-level stream does it) and the stop. The log lines and the events
// each step writes are compared with the table in golden/stream_kinds_life.txt,
// recorded from the kinds as they were written first, so that a change to
// the kinds' shared code keeps every kind's texts byte for byte.
//
// YMS_LIFE_RECORD=<file> writes what the kinds write now into <file> in the
// table's form instead of comparing (to see a difference, or to renew the
// table after a deliberate change of texts).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_double/double_manager.h"
#include "engine_test_clock.h"
#include "iyms_thread.h"
#include "live/myrtc_push_stream.h"
#include "live/plugin_pull_stream.h"
#include "live/plugin_push_stream.h"
#include "live/rtmp_pull_stream.h"
#include "live/rtmp_push_stream.h"
#include "live/yrtc_pull_stream.h"
#include "live/yrtc_push_stream.h"
#include "service_client_support.h"
#include "stream_doubles.h"
#include "yms_core/yms_device.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_avsource.h"
#include "yms_engine_impl.h"
#include "yms_engine_input_stream.h"
#include "yms_engine_output_stream.h"
#include "yms_engine_parts.h"
#include "yrtc_pull_doubles.h"
#include "ytesting/fake_elements.h"
#include "ytesting/service_double.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace {

using yms_core::MEDIA_OBJ_FILTER;
using yms_core::MEDIA_OBJ_SINK;
using yms_core::MEDIA_OBJ_SRC;
using ytesting::FakeMediaObj;

// ---- the process: hub, home folder and a source manager with a speaker ---------------

class Speaker : public yms_core::SpkSink {
 public:
  bool setup(std::string) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void addAudioProducer(yms_core::SpkAudioProducer*) override {}
  void removeAudioProducer(yms_core::SpkAudioProducer*) override {}
  void setEventCallback(std::function<void(int, std::string)>) override {}
  void addAecMic(std::shared_ptr<yms_core::IMicSource>) override {}
  void removeAecMic(std::shared_ptr<yms_core::IMicSource>) override {}
  int aecMicCount() override { return 0; }
  void setLoopbackFlag(bool) override {}
  bool isRunning() const override { return true; }
};

// Reports a present, running speaker and ignores start and stop requests, so playback code finds a
// sink without touching an audio device.
class Manager : public DoubleManager {
 public:
  std::shared_ptr<yms_core::SpkSink> getSpkSink() override { return speaker; }
  int getSpkStatus() override { return 1; }
  void startSpk() override {}
  void stopSpk() override {}
  // One speaker per manager: each getSpkSink() call shares this object, so what is added and what
  // is removed go to the same sink.
  std::shared_ptr<Speaker> speaker = std::make_shared<Speaker>();
};

class Parts : public YmsEnginePartsFactory {
 public:
  // Keeps no reference to the manager it makes, so its lifetime is up to the caller.
  IYmsAVSourceManager* createAVSourceManager() override { return new Manager; }
};

// Runs once for the whole test program, before the first fixture; googletest owns the object after
// it is registered below.
class LifeEnvironment : public sctest::HubHomeEnvironment {
 public:
  LifeEnvironment() : HubHomeEnvironment("yms_kinds_life") {}
  void SetUp() override {
    // The factory has to be in place before avSourceManagerInstance() is first asked for the
    // manager, or the Speaker above would not be the one in use.
    setEnginePartsFactory(std::make_shared<Parts>());
    HubHomeEnvironment::SetUp();
    avSourceManagerInstance();
  }
};
::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new LifeEnvironment);

// ---- what a kind writes ------------------------------------------------------------------

// Events of both directions, with the fields a kind fills in.
struct Events : YmsEngineOutputStreamEvent, YmsEngineInputStreamEvent {
  // Code and text are joined as "5:text" and go to the end of the line, after the fields that each
  // output event shares.
  void onOutputStreamFailed(OutputStreamEventInfo i, int c, const std::string& t) override {
    out("OutputStreamFailed", i, std::to_string(c) + ":" + t);
  }
  void onOutputStreamConnected(OutputStreamEventInfo i) override { out("OutputStreamConnected", i); }
  void onOutputStreamDisconnect(OutputStreamEventInfo i) override { out("OutputStreamDisconnect", i); }
  void onOutputStreamReconnected(OutputStreamEventInfo i) override { out("OutputStreamReconnected", i); }
  void onOutputStreamConnFailed(OutputStreamEventInfo i) override { out("OutputStreamConnFailed", i); }
  void onOutputStreamResourceWarning(OutputStreamEventInfo i, int c, const std::string& t) override {
    out("OutputStreamResourceWarning", i, std::to_string(c) + ":" + t);
  }

  void onInputStreamFailed(InputStreamEventInfo i, int c, const std::string& t) override {
    in("InputStreamFailed", i, std::to_string(c) + ":" + t);
  }
  void onInputStreamConnected(InputStreamEventInfo i) override { in("InputStreamConnected", i); }
  void onInputStreamDisconnect(InputStreamEventInfo i) override { in("InputStreamDisconnect", i); }
  void onInputStreamReconnected(InputStreamEventInfo i) override { in("InputStreamReconnected", i); }
  void onInputStreamConnFailed(InputStreamEventInfo i) override { in("InputStreamConnFailed", i); }
  void onInputStreamFirstFrame(InputStreamEventInfo i) override { in("InputStreamFirstFrame", i); }
  // Frame details, packet counts, positions, cache sizes and seek completions are dropped on
  // purpose of a stable table: an event that is not written cannot make two runs differ.
  void onInputStreamFrameDetail(InputStreamEventInfo, const std::string&) override {}
  void onInputStreamVideoSizeChanged(InputStreamEventInfo i, int w, int h) override {
    in("InputStreamVideoSizeChanged", i, std::to_string(w) + "x" + std::to_string(h));
  }
  void onInputStreamStartSwitchDefinition(InputStreamEventInfo i) override { in("InputStreamStartSwitchDefinition", i); }
  void onInputStreamNeedSwitchDefinition(InputStreamEventInfo i) override { in("InputStreamNeedSwitchDefinition", i); }
  void onInputStreamPackReceivePerBytes(InputStreamEventInfo, int, bool) override {}
  void onInputStreamSwitchDefinitionFailed(InputStreamEventInfo i) override {
    in("InputStreamSwitchDefinitionFailed", i);
  }
  void onInputStreamCompleted(InputStreamEventInfo i) override { in("InputStreamCompleted", i); }
  void onCurrentPostionCallBack(IYmsEngineInputStream*, int64_t, int64_t) override {}
  void onCacheBufferSizeCallBack(IYmsEngineInputStream*, int64_t, int64_t) override {}
  void onInputStreamBuffering(InputStreamEventInfo i, bool on) override {
    in("InputStreamBuffering", i, on ? "1" : "0");
  }
  void onInputStreamSeekComplete(InputStreamEventInfo) override {}
  void onFoundAiPostionCallBack(IYmsEngineInputStream*, int64_t) override {}

  // Takes the lock because events may arrive from an element's thread or the work thread while the
  // test thread calls take().
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    list.push_back(line);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(m);
    // A moved-from vector has no promised content, so it is cleared explicitly; each event is then
    // handed out once and belongs to exactly one step.
    auto all = std::move(list);
    list.clear();
    return all;
  }

 private:
  // With name p1, alias p1_alias, code 0, message m and extra "5:x" the line reads
  // "OutputStreamFailed name=p1 alias=p1_alias code=0 message=m 5:x". Field order and spacing are
  // compared with the table, so changing them here means recording it again.
  void out(const char* name, const OutputStreamEventInfo& i, const std::string& extra = "") {
    add(std::string(name) + " name=" + i.stream_name + " alias=" + i.stream_name_alias + " code=" +
        std::to_string(i.code) + " message=" + i.message + (extra.empty() ? "" : " " + extra));
  }
  // Input events carry kind and definition in place of a message. An empty extra adds no trailing
  // space, which the comparison would otherwise see.
  void in(const char* name, const InputStreamEventInfo& i, const std::string& extra = "") {
    add(std::string(name) + " name=" + i.stream_name + " alias=" + i.stream_name_alias + " kind=" + std::to_string(i.kind) +
        " code=" + std::to_string(i.code) + " definition=" + std::to_string(i.definition) +
        (extra.empty() ? "" : " " + extra));
  }
  std::mutex m;
  std::vector<std::string> list;
};

// Puts the start-failed signal into the same list as the stream events, so the table also fixes
// where it falls among them.
struct StartFailed : StartFailedReceiver {
  explicit StartFailed(Events* e) : events(e) {}
  void on(IMediaStream*) { events->add("SignalStartFailed"); }
  Events* events;
};

// The text of an engine log line without its time, thread, file and line
// (a line keeps its text when code moves), with the values that change from
// run to run (ports, times, addresses) named. Lines of the HTTP client are
// left out: their completions land in whichever step the reply comes in.
bool normalized(const std::string& line, std::string* out) {
  // Works on a copy and writes *out only for a line that is kept; on false the caller's string
  // still holds its earlier value.
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t close = text.find("): ");
  if (close != std::string::npos) {
    // Searching backwards from the closing bracket finds the nearest opening one, so brackets
    // earlier in the prefix do not end up in the file name.
    const size_t open = text.rfind('(', close);
    const std::string where = open == std::string::npos ? "" : text.substr(open + 1, close - open - 1);
    // The test is made on the file name, before the prefix is cut off, since nothing in the
    // remaining text tells which file wrote it.
    if (where.rfind("yms_http.cpp:", 0) == 0) return false;
    text = text.substr(close + 3);
  }
  static const std::regex port(R"(127\.0\.0\.1:[0-9]+)");
  text = std::regex_replace(text, port, "127.0.0.1:<port>");
  // There is no word boundary, so these words also match as the end of a longer one: "bits=8"
  // becomes "bits=<n>". A number that the table should check must not follow such an ending.
  static const std::regex cost(R"((cost|costMs|time|ms|ts)([ :=\[]+)[0-9]+)");
  text = std::regex_replace(text, cost, "$1$2<n>");
  // Without 0x the run must be exactly 12 characters long, so shorter ids stay readable in the
  // table; a decimal number of 12 digits is replaced as well.
  static const std::regex address(R"(\b(0x[0-9a-f]+|[0-9a-f]{12})\b)");
  text = std::regex_replace(text, address, "<address>");
  *out = text;
  return true;
}

// One kind's table: for each step its log lines (in order of appearance
// within the step after sorting, since lines of the elements' threads and of
// the work thread may interleave) and its events (in order).
class Recorder {
 public:
  explicit Recorder(std::string kind) : _kind(std::move(kind)) {}
  // Closes a step: all that was logged or raised since the previous call goes under this name. The
  // first call comes after build and start, so the lines of build belong to "start". Work must
  // have settled before the call, or its late lines slip into the next step.
  void step(const std::string& name, Events& events) {
    auto lines = _log.lines();
    std::vector<std::string> fresh;
    std::string text;
    // The capture returns its whole list each time, and _seen marks where the last step ended.
    // With 10 lines seen and 14 now, entries 10 to 13 are taken.
    for (size_t i = _seen; i < lines.size(); ++i)
      if (normalized(lines[i], &text)) fresh.push_back(text);
    // Counts raw lines, not the kept ones; otherwise each dropped HTTP line would shift the start
    // of the next step back.
    _seen = lines.size();
    std::sort(fresh.begin(), fresh.end());
    _out << "== " << _kind << " " << name << "\n";
    for (const auto& l : fresh) _out << "log " << l << "\n";
    // Events are left unsorted, so a change in their order fails the test, while a change in the
    // order of log lines within a step does not.
    for (const auto& e : events.take()) _out << "event " << e << "\n";
  }
  std::string text() const { return _out.str(); }
  const std::string& kind() const { return _kind; }
  // Waits until `n` lines holding `text` were logged, then lets the work thread settle.
  bool waitLogged(const std::string& text, size_t n) {
    // Counts over the whole capture and not just the current step, which is why the wait after a
    // second start asks for 2 where the first asked for 1.
    bool ok = sctest::waitUntil([&] { return _log.count(text) >= n; });
    // The flushes run even when the wait timed out; the result tells the caller whether the text
    // was seen.
    for (int i = 0; i < 3; ++i) sctest::flushWorkThread();
    return ok;
  }

 private:
  std::string _kind;
  // Lives as long as the recorder, so a test creates the recorder before the kind whose lines it
  // wants.
  sctest::LogCapture _log;
  size_t _seen = 0;
  std::ostringstream _out;
};

// YMS_LIFE_TABLE has to be defined by the build as a string holding the table's path.
std::string tablePath() { return std::string(YMS_LIFE_TABLE); }

// The part of the table that belongs to `kind`.
std::string tableOf(const std::string& kind) {
  // A file that cannot be opened yields an empty string, the same as a kind without sections;
  // check() turns both into a failure.
  std::ifstream in(tablePath());
  std::string line, out;
  bool mine = false;
  while (std::getline(in, line)) {
    // Each header switches copying on or off until the next one. The space after the kind keeps
    // "yrtc_push" from also taking a section headed "yrtc_push2 start", and matching at position 0
    // keeps it from taking "myrtc_push start".
    if (line.rfind("== ", 0) == 0) mine = line.rfind("== " + kind + " ", 0) == 0;
    if (mine) out += line + "\n";
  }
  return out;
}

// Must be the last call of a test: its assertions return only from this function, and the recorder
// has to hold every step by then.
void check(const Recorder& r) {
  const char* record = std::getenv("YMS_LIFE_RECORD");
  // A variable that is set but empty counts as not set, so the comparison still runs.
  if (record && *record) {
    // Opened for appending because each test adds its own kind to the same file. Start from a file
    // that does not exist, or the sections of an earlier recording stay in front of the new ones.
    std::ofstream(record, std::ios::app) << r.text();
    return;
  }
  const std::string want = tableOf(r.kind());
  ASSERT_FALSE(want.empty()) << "no table for " << r.kind() << " in " << tablePath();
  std::istringstream a(want), b(r.text());
  std::string wa, wb;
  int n = 0;
  while (true) {
    // Both sides are read in every round, so a difference in length is found too: if the table has
    // 10 lines and the run wrote 9, round 10 compares the table's last line with "<end>". The loop
    // stops at the first difference, and n counts within this kind's part, not within the whole
    // file.
    const bool ha = static_cast<bool>(std::getline(a, wa));
    const bool hb = static_cast<bool>(std::getline(b, wb));
    ++n;
    if (!ha && !hb) break;
    ASSERT_EQ(ha ? wa : "<end>", hb ? wb : "<end>") << r.kind() << ": line " << n << " of its table";
  }
}

// A task on the work thread may queue another one, which a single flush could miss; three rounds
// cover short chains of such tasks.
void settle() {
  for (int i = 0; i < 3; ++i) sctest::flushWorkThread();
}

template <class F>
void onWork(F&& f) {
  // The lambda holds f by reference, and callers read a result such as ok right afterwards, so
  // this relies on the invoke coming back only after f has run.
  yms_core::WorkThreadInvoke([&f] { f(); });
}

// Offer for the rtc kinds: one audio section with Opus as payload 111, and one video section with
// H264 as 102 and its retransmission as 121. The FID group ties stream 22222 to its retransmission
// stream 33333. SDP lines end in CRLF, and all values are constant so that texts derived from them
// repeat in every run.
std::string offerSdp() {
  return "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
         "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\n"
         "a=ice-ufrag:SrvU\r\na=ice-pwd:ServerIcePassword0123456\r\n"
         "a=candidate:1 1 udp 2130706431 127.0.0.1 40000 typ host\r\n"
         "a=rtpmap:111 opus/48000/2\r\na=ssrc:11111 cname:a\r\na=ssrc:11112 cname:c\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 102 121\r\na=rtpmap:102 H264/90000\r\na=rtpmap:121 rtx/90000\r\n"
         "a=ssrc-group:FID 22222 33333\r\n";
}

// ---- the fixture -------------------------------------------------------------------------

class StreamKindsLife : public ::testing::Test {
 protected:
  void SetUp() override {
    // Points the data folder at this test's temporary directory before any stream is built; the 1
    // replaces a value already in the environment.
    setenv("XDG_DATA_HOME", dataDir.path().c_str(), 1);
    yms_core::YmsCoreSetIniConfig("hw", "h264", "");
    yms_core::YmsCoreSetIniConfig("hw", "h265", "");
    yms_core::YmsCoreSetIniConfig("config", "mrtc_quality", "");
    // A request for 4 characters gives "rrrr" each time. Random ids in log lines would otherwise
    // differ from the table on every run.
    RtcSignalling::setRandomTextForTest([](size_t length, std::string* out) {
      *out = std::string(length, 'r');
      return true;
    });
    // The SSRC inputs are pinned for the same reason; normalized() has no rule that would mask
    // such numbers.
    YRtcPushStream::setSsrcClockForTest([] { return uint32_t(1000); });
    MYRtcPushStream::setSsrcBaseForTest([] { return 0x1000u; });
    // Comes before the tests call rtcSsp(), which reads the address of the running service.
    service.start();
    streaming = std::make_unique<ytesting::StreamingServiceDouble>(service);
    streaming->setOfferSdp(offerSdp());
    streaming->setAnswerSink([](const std::string&, const ytesting::RecordedRequest&) { return 0; });
    auto consumers = [](FakeMediaObj& f) {
      f.offerConsumers(true);
      f.offerInteractive(true);
    };
    auto ownStart = [](FakeMediaObj& f) { f.reportOwnStart(true); };
    // Every element that a kind's chain looks up by name needs an entry. The lambdas set which
    // interfaces a fake offers, and emit() later finds the elements by these same names.
    for (const char* s : {"WebrtcVideoSrc", "WebrtcMVideoSrc", "WebrtcAudioSrc", "MetaDataInteractiveSrc"})
      fakes.add(MEDIA_OBJ_SRC, s, consumers);
    for (const char* s : {"RtmpMediaSrc", "HttpFlvMediaSrc", "FFMpegMediaSrc", "FFMpegHevcSrc", "PluginMediaSrc"})
      fakes.add(MEDIA_OBJ_SRC, s, ownStart);
    fakes.add(MEDIA_OBJ_SRC, "YRtcMediaSrc",
              [](FakeMediaObj& f) { f.setLocalAddress(R"({"host":"127.0.0.1","port":50123})"); });
    for (const char* f : {"X265EncoderFilter", "QSVH264EncoderFilter", "X264EncoderFilter", "AACEncoderFilter",
                          "PCMStandardMediaFilter", "AVSyncMediaFilter", "AVEncSyncMediaFilter",
                          "OpusEncoderMediaFilter", "VideoEncoderFilter", "FFVideoDecoderFilter",
                          "FFH264DecoderFilter", "FFAACDecoderFilter", "ControlSyncFilter", "OpusDecoderMediaFilter"})
      fakes.add(MEDIA_OBJ_FILTER, f, consumers);
    // Gets one video and one audio input, since it is where both tracks of a playing stream meet.
    fakes.add(MEDIA_OBJ_FILTER, "PlayerSyncFilter", [](FakeMediaObj& f) {
      f.addInput(yms_core::MEDIA_TYPE_VIDEO);
      f.addInput(yms_core::MEDIA_TYPE_AUDIO);
    });
    fakes.add(MEDIA_OBJ_SINK, "WebrtcAudioSink", [](FakeMediaObj& f) { f.offerAudioProducer(true); });
    for (const char* s : {"RtmpMediaSink", "PluginMediaSink", "MetaDataInteractiveSink", "VideoRenderSink",
                          "AudioBufferSink"})
      fakes.add(MEDIA_OBJ_SINK, s);
    fakes.add(MEDIA_OBJ_SINK, "YRtcMediaSink",
              [](FakeMediaObj& f) { f.setLocalAddress(R"({"host":"127.0.0.1","port":50200})"); });
    fakes.add(MEDIA_OBJ_SINK, "MYRtcMediaSink",
              [](FakeMediaObj& f) { f.setLocalAddress(R"({"host":"127.0.0.1","port":50201})"); });

    // The same two sources serve the push through av for the whole test, so consumers that a retry
    // registers land in the same lists as those of the first start.
    av->_videoSource = video;
    av->_audioSource = audio;
    cfg.av_source = av;
    cfg.video_width = 640;
    cfg.video_height = 360;
    cfg.fps = 15;
    // Set before a test calls rtmpSsp() or rtcSsp(), as both build their class defaults from
    // engineCfg.
    engineCfg.uid = 7;
    engineCfg.role_tag = "host";
    engineCfg.room_id = "room-1";
    engineCfg.session_id = "sess";
  }
  // Queued work runs first, while the service and the fixed values are still there. The hooks are
  // static and would reach into the next test if they were not reset. The service stops before the
  // streaming double goes, because that double was built on it.
  void TearDown() override {
    settle();
    RtcSignalling::setRandomTextForTest(nullptr);
    YRtcPushStream::setSsrcClockForTest(nullptr);
    MYRtcPushStream::setSsrcBaseForTest(nullptr);
    service.stop();
    streaming.reset();
  }

  SspContext rtmpSsp() {
    SspContext s;
    RtmpNodeInfo node;
    node.desc = "cdnA";
    node.urls = {"rtmp://127.0.0.1/live/s1?token=SECRET"};
    s.rtmp_node_info = {node};
    s.protocol = "rtmp";
    s.provider = "cdn";
    s.class_config_json = YmsEngineImpl::buildClassDefaults(engineCfg);
    return s;
  }
  // Describes an rtc session whose single node is the local service double, so signalling requests
  // stay in the process.
  SspContext rtcSsp() {
    SspContext s;
    s.protocol = "rtc";
    s.provider = "yrtc";
    s.app_id = "app";
    s.token = "tok";
    s.class_config_json = YmsEngineImpl::buildClassDefaults(engineCfg);
    RtcHostContext n;
    n.cip = service.baseUrl().substr(std::string("http://").size());
    n.cip_in = "10.0.0.1";
    n.mode = "m0";
    n.minBuffer = 100;
    n.maxBuffer = 1000;
    s.yrtc_node_info = {n};
    return s;
  }
  // Unlike the other two, this context takes nothing from engineCfg; playback and publishing each
  // have their own URL in trtc_option.
  SspContext pluginSsp() {
    SspContext s;
    s.protocol = "rtc";
    s.provider = "trtc";
    s.trtc_option.playUrl = "rtmp://127.0.0.1/live/p1?sign=SECRET";
    s.trtc_option.pushUrl = "rtmp://127.0.0.1/live/q1?sign=SECRET";
    s.extra_int = 77;
    return s;
  }
  std::shared_ptr<FakeMediaObj> last(const std::string& name) { return fakes.last(name); }
  // Acts on the latest element of that name, so after a retry the event reaches the new chain if
  // one was built. A failed assertion returns from emit() only, and the test goes on with its
  // failure recorded.
  void emit(const std::string& name, const std::function<void(FakeMediaObj&)>& f) {
    auto e = last(name);
    ASSERT_TRUE(e) << name;
    f(*e);
    // The element is flushed before the work thread because an event may pass from the first to
    // the second; the other way round, its follow-up work could still be queued when the step is
    // closed.
    ASSERT_TRUE(e->flush());
    settle();
  }
  // Looks at the latest element alone, so starts of an earlier one do not add up. The element may
  // not exist yet when the wait begins, hence the null check before counting.
  bool waitChainStart(const std::string& name, int starts) {
    bool ok = sctest::waitUntil([&] { return last(name) && last(name)->count("start") >= starts; });
    settle();
    return ok;
  }
  bool waitRequests(const std::string& path, size_t n) {
    bool ok = sctest::waitUntil([&] { return service.requestCount(path) >= n; });
    settle();
    return ok;
  }

  ytesting::TempDir dataDir{"kinds-life"};
  ytesting::ServiceDouble service;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming;
  ytesting::FakeElementCatalogue fakes;
  Events events;
  // Declared after events, whose address it holds, so it is destroyed first.
  StartFailed failed{&events};
  IYmsEngineConfig engineCfg;
  PushStreamConfig cfg;
  PlayStreamOptions playOptions;
  std::shared_ptr<ConsumerVideoSource> video = std::make_shared<ConsumerVideoSource>();
  std::shared_ptr<ConsumerAudioSource> audio = std::make_shared<ConsumerAudioSource>();
  std::shared_ptr<StreamAVSource> av = std::make_shared<StreamAVSource>();
};

// ---- push kinds ------------------------------------------------------------------------------

TEST_F(StreamKindsLife, RtmpPush) {
  // Created before the kind so that the reconnect delay runs on a clock the test moves, without
  // real waiting.
  EngineTestClock clock;
  Recorder r("rtmp_push");
  SspContext ssp = rtmpSsp();
  // Outlives the kind, which holds its address: the kind is declared later and is reset before the
  // test ends.
  YmsEngineOutputStream owner("p1", "p1_alias", PushStreamOptions(), IYmsEngineConfig(), SspContext(), nullptr,
                              nullptr, nullptr, nullptr);
  auto kind = std::make_unique<RtmpPushStream>(&events, &owner);
  kind->SignalStartFailed.connect(&failed, &StartFailed::on);
  kind->build("p1", "p1_alias", cfg, engineCfg, ssp);
  ASSERT_TRUE(kind->start());
  emit("RtmpMediaSink", [](FakeMediaObj& e) { e.emitStarted(); });
  r.step("start", events);
  emit("RtmpMediaSink", [](FakeMediaObj& e) { e.emitRunningError(22); });
  // Advances by exactly the kind's own delay, so the reconnect it has scheduled falls into
  // "failure" and not into "retry".
  clock.advanceMs(RtmpPushStream::kReconnectDelayMs);
  settle();
  r.step("failure", events);
  // The retry uses the same object without a second build, so whatever build() set up has to
  // survive stop().
  kind->stop();
  ASSERT_TRUE(kind->start());
  emit("RtmpMediaSink", [](FakeMediaObj& e) { e.emitStartFailed(5); });
  clock.advanceMs(RtmpPushStream::kReconnectDelayMs);
  settle();
  // Looks the sink up again after the delay, so the event goes to the element in use after the
  // reconnect and not to the one that failed.
  emit("RtmpMediaSink", [](FakeMediaObj& e) { e.emitStarted(); });
  r.step("retry", events);
  kind->stop();
  r.step("stop", events);
  // Destroyed before the last step is closed, so that anything the destructor writes is compared
  // as well.
  kind.reset();
  settle();
  r.step("destroy", events);
  check(r);
}

TEST_F(StreamKindsLife, PluginPush) {
  Recorder r("plugin_push");
  SspContext ssp = pluginSsp();
  YmsEngineOutputStream owner("q1", "q1_alias", PushStreamOptions(), IYmsEngineConfig(), SspContext(), nullptr,
                              nullptr, nullptr, nullptr);
  cfg.protocol = "rtc";
  auto kind = std::make_shared<PluginPushStream>(&events, &owner);
  kind->SignalStartFailed.connect(&failed, &StartFailed::on);
  kind->build("q1", "q1_alias", cfg, engineCfg, ssp);
  ASSERT_TRUE(kind->start());
  emit("PluginMediaSink", [](FakeMediaObj& e) { e.emitStarted(); });
  r.step("start", events);
  // No clock is involved in this test: the step is closed as soon as the error has been handled,
  // and the table shows how the kind reacts by then.
  emit("PluginMediaSink", [](FakeMediaObj& e) { e.emitRunningError(22); });
  r.step("failure", events);
  kind->stop();
  ASSERT_TRUE(kind->start());
  emit("PluginMediaSink", [](FakeMediaObj& e) { e.emitStartFailed(5); });
  // Follows the failed start directly, with no stop or start between them.
  emit("PluginMediaSink", [](FakeMediaObj& e) { e.emitStarted(); });
  r.step("retry", events);
  kind->stop();
  r.step("stop", events);
  kind.reset();
  settle();
  r.step("destroy", events);
  check(r);
}

TEST_F(StreamKindsLife, YRtcPush) {
  Recorder r("yrtc_push");
  SspContext ssp = rtcSsp();
  YmsEngineOutputStream owner("p1", "p1_alias", PushStreamOptions(), IYmsEngineConfig(), SspContext(), nullptr,
                              nullptr, nullptr, nullptr);
  auto kind = std::make_shared<YRtcPushStream>(&events, &owner, 42);
  kind->SignalStartFailed.connect(&failed, &StartFailed::on);
  // Mode reports join the event list, so their place among the stream events is checked too.
  kind->setModeReport([this](const OutputStreamEventInfo&, int mode, int code) {
    events.add("mode " + std::to_string(mode) + " " + std::to_string(code));
  });
  kind->build("p1", "p1_alias", cfg, engineCfg, ssp);
  bool ok = false;
  // The rtc kinds are started, stopped and destroyed on the work thread, unlike the RTMP and
  // plugin kinds, which the tests call directly.
  onWork([&] { ok = kind->start(); });
  ASSERT_TRUE(ok);
  ASSERT_TRUE(waitChainStart("YRtcMediaSink", 1));
  // The chain can start before the reply to the answer is logged. Waiting for both keeps that line
  // in "start"; otherwise it could turn up in "failure" on a slow run.
  ASSERT_TRUE(r.waitLogged("/signaling/sendanswer] status_code", 1));
  emit("YRtcMediaSink", [](FakeMediaObj& e) { e.emitStarted(); });
  r.step("start", events);
  emit("YRtcMediaSink", [](FakeMediaObj& e) { e.emitRunningError(22); });
  r.step("failure", events);
  onWork([&] { kind->stop(); });
  // Lets what stop() queued finish before the second start, so that the two do not mix.
  settle();
  onWork([&] { ok = kind->start(); });
  ASSERT_TRUE(ok);
  ASSERT_TRUE(waitChainStart("YRtcMediaSink", 1));
  // The count includes the reply from the first start, so 2 means that the second start has had
  // its own.
  ASSERT_TRUE(r.waitLogged("/signaling/sendanswer] status_code", 2));
  // No started event follows, so the stop below is applied to a stream whose second start failed.
  emit("YRtcMediaSink", [](FakeMediaObj& e) { e.emitStartFailed(5); });
  r.step("retry", events);
  onWork([&] { kind->stop(); });
  settle();
  r.step("stop", events);
  // Reset inside onWork so that the destructor runs on the same thread as start and stop.
  onWork([&] { kind.reset(); });
  settle();
  r.step("destroy", events);
  check(r);
}

TEST_F(StreamKindsLife, MYRtcPush) {
  Recorder r("myrtc_push");
  SspContext ssp = rtcSsp();
  // Replaces the 640x360 of SetUp; these values must be set before build() receives cfg.
  cfg.video_width = 1280;
  cfg.video_height = 720;
  // Asks for three definitions, where the other push tests leave the set at its default.
  cfg.definition_set = {0, 1, 2};
  YmsEngineOutputStream owner("p1", "p1_alias", PushStreamOptions(), IYmsEngineConfig(), SspContext(), nullptr,
                              nullptr, nullptr, nullptr);
  auto kind = std::make_unique<MYRtcPushStream>(&events, &owner, 77);
  kind->SignalStartFailed.connect(&failed, &StartFailed::on);
  kind->build("p1", "p1_alias", cfg, engineCfg, ssp);
  bool ok = false;
  onWork([&] { ok = kind->start(); });
  ASSERT_TRUE(ok);
  ASSERT_TRUE(waitChainStart("MYRtcMediaSink", 1));
  ASSERT_TRUE(r.waitLogged("/signaling/sendanswer] status_code", 1));
  emit("MYRtcMediaSink", [](FakeMediaObj& e) { e.emitStarted(); });
  r.step("start", events);
  emit("MYRtcMediaSink", [](FakeMediaObj& e) { e.emitRunningError(22); });
  r.step("failure", events);
  onWork([&] { kind->stop(); });
  settle();
  onWork([&] { ok = kind->start(); });
  ASSERT_TRUE(ok);
  ASSERT_TRUE(waitChainStart("MYRtcMediaSink", 1));
  ASSERT_TRUE(r.waitLogged("/signaling/sendanswer] status_code", 2));
  emit("MYRtcMediaSink", [](FakeMediaObj& e) { e.emitStartFailed(5); });
  r.step("retry", events);
  onWork([&] { kind->stop(); });
  settle();
  r.step("stop", events);
  onWork([&] { kind.reset(); });
  settle();
  r.step("destroy", events);
  check(r);
}

// ---- pull kinds ----------------------------------------------------------------------------------

TEST_F(StreamKindsLife, RtmpPull) {
  // Held but never advanced, so a delay counted on this clock does not run out during the test,
  // unlike in the RTMP push test.
  EngineTestClock clock;
  Recorder r("rtmp_pull");
  SspContext ssp = rtmpSsp();
  auto owner = std::make_unique<YmsEngineInputStream>("s1", "s1", playOptions, IYmsEngineConfig(), ssp, &events,
                                                      nullptr, nullptr, nullptr);
  auto kind = std::make_shared<RtmpPullStream>(&events, owner.get());
  kind->SignalStartFailed.connect(&failed, &StartFailed::on);
  kind->setReconnectSpacing(500, 4000);
  kind->build("s1", "s1", PlayStreamBuildOptions(playOptions), engineCfg, ssp);
  ASSERT_TRUE(kind->start());
  emit("RtmpMediaSrc", [](FakeMediaObj& e) { e.emitStarted(); });
  // The first frame is reported by the render sink at the end of the chain, not by the source, so
  // two different fakes are driven in this step.
  emit("VideoRenderSink", [](FakeMediaObj& e) { e.emitFirstFrame(); });
  r.step("start", events);
  emit("RtmpMediaSrc", [](FakeMediaObj& e) { e.emitRunningError(22); });
  r.step("failure", events);
  kind->stop();
  ASSERT_TRUE(kind->start());
  emit("RtmpMediaSrc", [](FakeMediaObj& e) { e.emitStartFailed(5); });
  emit("RtmpMediaSrc", [](FakeMediaObj& e) { e.emitStarted(); });
  r.step("retry", events);
  kind->stop();
  r.step("stop", events);
  // The kind goes before its owner because it holds the owner's raw pointer. Both are gone before
  // the step is closed, so "destroy" covers the lines of the two destructors.
  kind.reset();
  settle();
  owner.reset();
  settle();
  r.step("destroy", events);
  check(r);
}

TEST_F(StreamKindsLife, PluginPull) {
  Recorder r("plugin_pull");
  SspContext ssp = pluginSsp();
  // Setting it after pluginSsp() is fine, as that context does not read engineCfg; with rtmpSsp()
  // or rtcSsp() the change would miss the class defaults. It still comes before the owner and
  // build(), which both receive engineCfg.
  engineCfg.uid = 5;
  auto owner = std::make_unique<YmsEngineInputStream>("p1", "p1", playOptions, engineCfg, ssp, &events, nullptr,
                                                      nullptr, nullptr);
  auto kind = std::make_shared<PluginPullStream>(&events, owner.get());
  kind->SignalStartFailed.connect(&failed, &StartFailed::on);
  kind->build("p1", "p1", PlayStreamBuildOptions(playOptions), engineCfg, ssp);
  ASSERT_TRUE(kind->start());
  emit("PluginMediaSrc", [](FakeMediaObj& e) { e.emitStarted(); });
  emit("VideoRenderSink", [](FakeMediaObj& e) { e.emitFirstFrame(); });
  r.step("start", events);
  emit("PluginMediaSrc", [](FakeMediaObj& e) { e.emitRunningError(22); });
  r.step("failure", events);
  kind->stop();
  ASSERT_TRUE(kind->start());
  emit("PluginMediaSrc", [](FakeMediaObj& e) { e.emitStartFailed(5); });
  emit("PluginMediaSrc", [](FakeMediaObj& e) { e.emitStarted(); });
  r.step("retry", events);
  kind->stop();
  r.step("stop", events);
  kind.reset();
  settle();
  owner.reset();
  settle();
  r.step("destroy", events);
  check(r);
}

TEST_F(StreamKindsLife, YRtcPull) {
  Recorder r("yrtc_pull");
  SspContext ssp = rtcSsp();
  yrtctest::Speaker speaker;
  auto host = std::make_unique<yrtctest::Host>();
  // Ownership moves into the kind below, so this pointer is for reading reports and is valid only
  // while the kind lives.
  yrtctest::Host* hostPtr = host.get();
  size_t reported = 0;
  // The host's HTTP reports are the kind's too.
  auto step = [&](const std::string& name) {
    // The list holds all reports so far, and reported remembers how many were written: with 2
    // written and 5 present, entries 2 to 4 are added. They come after the step's other events, so
    // the table does not show how the two interleaved.
    auto all = hostPtr->reportList();
    for (; reported < all.size(); ++reported) events.add("report " + all[reported]);
    r.step(name, events);
  };
  auto kind = std::make_unique<YRtcPullStream>(&events, std::move(host), 42, speaker.access());
  kind->SignalStartFailed.connect(&failed, &StartFailed::on);
  kind->build("s1", "s1", PlayStreamBuildOptions(playOptions), engineCfg, ssp);
  bool ok = false;
  onWork([&] { ok = kind->start(); });
  ASSERT_TRUE(ok);
  ASSERT_TRUE(waitChainStart("YRtcMediaSrc", 1));
  ASSERT_TRUE(r.waitLogged("/signaling/sendanswer] status_code", 1));
  emit("YRtcMediaSrc", [](FakeMediaObj& e) { e.emitStarted(); });
  emit("VideoRenderSink", [](FakeMediaObj& e) { e.emitFirstFrame(); });
  step("start");
  emit("YRtcMediaSrc", [](FakeMediaObj& e) { e.emitRunningError(22); });
  step("failure");
  onWork([&] { kind->stop(); });
  settle();
  onWork([&] { ok = kind->start(); });
  ASSERT_TRUE(ok);
  ASSERT_TRUE(waitChainStart("YRtcMediaSrc", 1));
  ASSERT_TRUE(r.waitLogged("/signaling/sendanswer] status_code", 2));
  emit("YRtcMediaSrc", [](FakeMediaObj& e) { e.emitStartFailed(5); });
  step("retry");
  onWork([&] { kind->stop(); });
  settle();
  step("stop");
  onWork([&] { kind.reset(); });
  settle();
  // Calls the recorder directly, because the step lambda would read reports through hostPtr after
  // the kind, and the host with it, is gone.
  r.step("destroy", events);
  check(r);
}

}  // namespace
}  // namespace yms
