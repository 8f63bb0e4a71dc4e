// The engine-level push stream against the streaming service double, with
// fake push kinds and the test clock driving every delay and the deadline.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include "engine_test_clock.h"
#include "report/action_report.h"
#include "iyms_thread.h"
#include "rtc_base/time_utils.h"
#include "service_client_support.h"
#include "stream_doubles.h"
#include "yms_core/yms_utils.h"
#include "yms_engine_output_stream.h"
#include "ytesting/streaming_service_double.h"
#include "ytesting/temp_dir.h"

namespace yms {
namespace {

using sctest::waitUntil;
using ytesting::Fault;

::testing::Environment* const kEnv = ::testing::AddGlobalTestEnvironment(new sctest::HubHomeEnvironment("yms_out"));

void clearSettings() { std::remove(yms_core::ymsConfigIniPath().c_str()); }

// A push kind that records what the stream asks of it.
struct FakeKind : OutputStreamSlots<IPushMediaStream> {
  FakeKind(std::string n, YmsEngineOutputStreamEvent* e) : name(std::move(n)), event(e) {}
  bool build(const std::string&, const std::string&, const PushStreamConfig& o, const IYmsEngineConfig&,
             const SspContext& s) override {
    options = o;
    ssp = s;
    return true;
  }
  bool start() override {
    started = true;
    return startResult;
  }
  bool stop() override {
    stopped = true;
    return true;
  }
  void HighQuality(bool on) override { highQuality.push_back(on); }
  void setStreamMode(int32_t mode) override { modes.push_back(mode); }
  int32_t getAudioLevel() override { return 42; }
  bool produceQosData(OutputStreamQosStat& s) override {
    s.rtt = 33;
    return true;
  }
  int64_t getCurrentTimeStamp() override { return 1234; }
  void removeRecordAudioConsumer(yms_core::AudioConsumer* c) override { removed = c; }
  yms_core::VideoConsumer* getVideoConsumer() override { return nullptr; }
  yms_core::AudioConsumer* getAudioConsumer() override { return nullptr; }
  bool sendMediaFrame(std::shared_ptr<yms_core::MediaFrame>) override { return true; }
  void getStreamReportInfo(StreamReportInfo& info) override { info.protocol = "fake-" + name; }

  OutputStreamEventInfo info(int code = 0) {
    OutputStreamEventInfo i;
    i.code = code;
    i.stream_name = "S";
    i.message = "gone";
    return i;
  }

  std::string name;
  YmsEngineOutputStreamEvent* event;
  PushStreamConfig options;
  SspContext ssp;
  bool startResult = true;
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  // Plain vectors, unlike the atomics around them: tests flush the work thread before they read
  // them.
  std::vector<bool> highQuality;
  std::vector<int32_t> modes;
  std::atomic<yms_core::AudioConsumer*> removed{nullptr};
};

struct Events : YmsEngineOutputStreamEvent {
  void onOutputStreamFailed(OutputStreamEventInfo, int code, const std::string& m) override {
    add("failed:" + std::to_string(code) + ":" + m);
  }
  void onOutputStreamConnected(OutputStreamEventInfo) override { add("connected"); }
  void onOutputStreamDisconnect(OutputStreamEventInfo) override { add("disconnect"); }
  void onOutputStreamReconnected(OutputStreamEventInfo) override { add("reconnected"); }
  void onOutputStreamConnFailed(OutputStreamEventInfo) override { add("connfailed"); }
  void onOutputStreamResourceWarning(OutputStreamEventInfo, int code, const std::string&) override {
    add("warning:" + std::to_string(code));
  }
  void add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(e);
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> lock(mutex);
    return list;
  }
  std::mutex mutex;
  std::vector<std::string> list;
};

struct Report : ActionReportBase {
  bool init(const std::string&, const IYmsEngineConfig&) override { return true; }
  bool start() override { return true; }
  void stop() override {}
  void addItem(std::shared_ptr<IActionItem> item) override {
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(item);
  }
  // Picks the items of one type, in the order they were added. A test can so count starts without
  // regard to stops and disconnects.
  template <class T>
  std::vector<std::shared_ptr<T>> of() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::shared_ptr<T>> out;
    for (auto& i : items)
      if (auto t = std::dynamic_pointer_cast<T>(i)) out.push_back(t);
    return out;
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<IActionItem>> items;
};

// The stream under test talks real HTTP to the double, while its transports are fakes and its
// delays follow the test clock. Real time and test time thus run side by side, which is why
// settle() and advance() exist.
class OutputStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    double_.start();
    streaming_ = std::make_unique<ytesting::StreamingServiceDouble>(double_);
    config_.uid = 7;
    // A host announces its live; tests that want no live control set audience before they call
    // make().
    config_.role_tag = "host";
    config_.api_server = double_.baseUrl();
    config_.mcp_server = double_.baseUrl();
    ssp_.app_id = "app";
    ssp_.token = "tok";
    setPushKindCreator([this](const std::string& kind, YmsEngineOutputStreamEvent* e, YmsEngineOutputStream*,
                              int64_t) -> std::shared_ptr<IPushMediaStream> {
      auto k = std::make_shared<FakeKind>(kind, e);
      k->startResult = nextStartResult_;
      std::lock_guard<std::mutex> lock(mutex_);
      // Taken at the moment of creation, so a test can tell later whether the announcement had
      // already reached the service.
      livestartsAtCreation_.push_back(double_.requestCount("/mcp/livestart"));
      kinds_.push_back(k);
      return k;
    });
  }
  void TearDown() override {
    // The creator refers to this fixture, so it goes first; the streaming double is built on
    // double_ and goes before that stops.
    setPushKindCreator(nullptr);
    streaming_.reset();
    double_.stop();
    clearSettings();
  }

  std::unique_ptr<YmsEngineOutputStream> make(const std::string& name, const std::string& alias,
                                              PushStreamOptions o = PushStreamOptions()) {
    // Passes events_ by address, so the stream must not outlive the fixture. A test that needs
    // other settings changes config_ first.
    return std::make_unique<YmsEngineOutputStream>(name, alias, o, config_, ssp_, &events_, nullptr, report_,
                                                   nullptr);
  }
  size_t kindCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kinds_.size();
  }
  std::shared_ptr<FakeKind> kind(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return i < kinds_.size() ? kinds_[i] : nullptr;
  }
  bool waitKinds(size_t n) {
    // The creator has run before the stream goes on to start the kind, so the flush lets that task
    // finish before a test looks at started. The comma expression then yields true; on a timeout
    // nothing is flushed.
    return waitUntil([&] { return kindCount() >= n; }) && (sctest::flushWorkThread(), true);
  }
  size_t origins() { return double_.requestCount("/s3/yrtc/v2/origins"); }
  // A started stream whose origins lookups all fail, once the first has failed; null on a timeout.
  std::unique_ptr<YmsEngineOutputStream> startWithOriginsFailing(const PushStreamOptions& o) {
    double_.setStickyFault("/s3/yrtc/v2/origins", Fault::withStatus(500));
    originsFailing_ = true;
    auto s = make("S", "S", o);
    s->start();
    if (!double_.waitForRequests("/s3/yrtc/v2/origins", 1, std::chrono::seconds(5))) return nullptr;
    // The request has arrived, but its failure may not be judged yet; without this the first
    // advance could run ahead of the retry's timer.
    settle();
    return s;
  }
  // Moves the clock in steps, letting the lookups the steps trigger finish.
  void advance(int64_t ms, int64_t step = 500) {
    // Small steps matter where one timer leads to the next: a single jump of 6000 ms would fire
    // the retry already queued, and the following one would start counting only from the end of
    // the jump. The last step is cut to what is left, so advance(4) moves 4 ms.
    for (int64_t done = 0; done < ms; done += step) {
      clock_.advanceMs(std::min(step, ms - done));
      settle();
    }
  }
  // Lets a started lookup answer and its follow-up tasks run. With every
  // lookup failing, waits until each one sent has been judged, so that the
  // next step of the clock finds its retry posted. The lookups sent are
  // counted from the stream's own log line, written on the work thread before
  // the request leaves: the service double may not have seen the request yet
  // on a loaded machine, and a count taken there would end the wait early.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      sctest::flushWorkThread();
    }
    if (originsFailing_) {
      EXPECT_TRUE(waitUntil([&] {
        size_t sent = 0, judged = 0;
        for (const auto& l : log_.lines()) {
          // Looked for first because the line of a failure also contains the shorter text below;
          // the other way round each failure would count as a lookup sent.
          if (l.find("innerStart requestOrigins failed") != std::string::npos) {
            ++judged;
          } else if (l.find("innerStart requestOrigins") != std::string::npos) {
            ++sent;
          }
        }
        return judged >= sent;
      }));
      // The judged lookup posts its retry from the answering thread after its
      // log line: two rounds let that post and the retry's timer be queued.
      sctest::flushWorkThread();
      sctest::flushWorkThread();
    }
  }

  sctest::LogCapture log_;
  bool originsFailing_ = false;
  EngineTestClock clock_;
  ytesting::ServiceDouble double_;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming_;
  IYmsEngineConfig config_;
  SspContext ssp_;
  Events events_;
  std::shared_ptr<Report> report_ = std::make_shared<Report>();
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeKind>> kinds_;
  std::vector<size_t> livestartsAtCreation_;
  bool nextStartResult_ = true;
};

// ---- options from the settings -----------------------------------------------------------

TEST_F(OutputStreamTest, SettingsOverrideProtocolAndScalePicture) {
  // Only the exact words true and false replace the protocol asked for, and only when the alias
  // equals the name: TRUE, an empty value and the alias S_rtc leave it alone.
  struct Case {
    const char* useRtc;  // nullptr: absent
    const char* alias;
    const char* protocol;
  } cases[] = {{"true", "S", "rtc"},   {"false", "S", "rtmp"},    {"TRUE", "S", "asked"},
               {"", "S", "asked"},     {nullptr, "S", "asked"},   {"false", "S_rtc", "asked"},
               {"true", "S_rtc", "asked"}};
  for (const auto& c : cases) {
    clearSettings();
    if (c.useRtc) yms_core::YmsCoreSetIniConfig("config", "useRtc", c.useRtc);
    PushStreamOptions o;
    o.protocol = "asked";
    auto s = make("S", c.alias, o);
    EXPECT_EQ(s->options().protocol, c.protocol) << (c.useRtc ? c.useRtc : "(absent)") << " " << c.alias;
  }

  // The factor applies to the default 640 x 480: 1.5 gives 960 x 720 and 0.3 gives 192 x 144.
  // Zero, a negative number and text that is not a number to its end, such as 2x, leave the size
  // as it is.
  struct Zoom {
    const char* zoom;
    int w, h;
  } zooms[] = {{"1.5", 960, 720}, {"0.3", 192, 144}, {nullptr, 640, 480}, {"abc", 640, 480},
               {"0", 640, 480},   {"-2", 640, 480},  {"2x", 640, 480}};
  for (const auto& z : zooms) {
    clearSettings();
    if (z.zoom) yms_core::YmsCoreSetIniConfig("config", "zoom", z.zoom);
    auto s = make("S", "S");
    EXPECT_EQ(s->options().video_width, z.w) << (z.zoom ? z.zoom : "(absent)");
    EXPECT_EQ(s->options().video_height, z.h) << (z.zoom ? z.zoom : "(absent)");
  }
}

// rtmp ignores the provider. rtc goes by it, and yrtc splits on the third argument into yrtc and
// myrtc. An unknown provider gives -9976, an unknown protocol -9977, each with an empty kind name.
TEST(PushKindChoice, ProtocolAndProviderPickTheKind) {
  struct Case {
    const char* protocol;
    const char* provider;
    bool setEmpty;
    const char* kind;
    int32_t error;
  } cases[] = {{"rtmp", "", true, "rtmp", 0},        {"rtmp", "yrtc", false, "rtmp", 0},
               {"rtc", "yrtc", true, "yrtc", 0},     {"rtc", "yrtc", false, "myrtc", 0},
               {"rtc", "trtc", true, "trtc", 0},     {"rtc", "zego", true, "", -9976},
               {"hls", "yrtc", true, "", -9977},     {"", "", true, "", -9977}};
  for (const auto& c : cases) {
    // Starts at 1, so a 0 afterwards was written by the call.
    int32_t error = 1;
    EXPECT_EQ(choosePushKind(c.protocol, c.provider, c.setEmpty, &error), c.kind) << c.protocol << c.provider;
    EXPECT_EQ(error, c.error) << c.protocol << c.provider;
  }
}

// ---- start, live control and stop ------------------------------------------------------

TEST_F(OutputStreamTest, HostAnnouncesLiveAroundTheKindAndEveryStartResolvesAgain) {
  auto s = make("S", "S");
  s->start();
  ASSERT_TRUE(waitKinds(1));
  EXPECT_EQ(kind(0)->name, "yrtc");
  EXPECT_TRUE(kind(0)->started);
  EXPECT_EQ(livestartsAtCreation_[0], 1u);  // the live was announced before the kind existed
  EXPECT_EQ(origins(), 1u);

  kind(0)->event->onOutputStreamConnected(kind(0)->info(0));
  kind(0)->event->onOutputStreamConnected(kind(0)->info(0));  // a reconnect reports nothing more
  sctest::flushWorkThread();
  auto starts = report_->of<StartPushItem>();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]->streamName, "S");
  EXPECT_EQ(starts[0]->result, 0);
  EXPECT_EQ(starts[0]->protocol, "fake-yrtc");

  s->stop();
  ASSERT_TRUE(double_.waitForRequests("/mcp/livestop", 1, std::chrono::seconds(5)));
  sctest::flushWorkThread();
  EXPECT_TRUE(kind(0)->stopped);
  ASSERT_EQ(report_->of<StopPushItem>().size(), 1u);
  EXPECT_EQ(report_->of<StopPushItem>()[0]->protocol, "fake-yrtc");

  // A new start looks the origins up, announces the live and makes a new kind.
  s->start();
  ASSERT_TRUE(waitKinds(2));
  EXPECT_EQ(origins(), 2u);
  EXPECT_EQ(double_.requestCount("/mcp/livestart"), 2u);
  EXPECT_EQ(livestartsAtCreation_[1], 2u);
  EXPECT_NE(kind(1), kind(0));
  EXPECT_TRUE(kind(1)->started);
}

TEST_F(OutputStreamTest, CompanionAndAudienceSendNoLiveControl) {
  {
    // The alias differs from the name, which marks a companion; the host role alone does not bring
    // live control.
    auto companion = make("S", "S_rtc");
    companion->start();
    ASSERT_TRUE(waitKinds(1));
    companion->stop();
    sctest::flushWorkThread();
  }
  config_.role_tag = "audience";
  {
    auto audience = make("A", "A");
    audience->start();
    ASSERT_TRUE(waitKinds(2));
    audience->stop();
    sctest::flushWorkThread();
  }
  // Gives a stray live request time to arrive before zero is asserted.
  settle();
  EXPECT_EQ(double_.requestCount("/mcp/livestart"), 0u);
  EXPECT_EQ(double_.requestCount("/mcp/livestop"), 0u);
}

TEST_F(OutputStreamTest, StopBeforeTheOriginsAnswerCreatesNoKind) {
  // Holds the answer back for 200 ms, so the stop falls between question and answer; the 300 ms
  // sleep below outlasts it.
  double_.queueFault("/s3/yrtc/v2/origins", Fault::delayed(std::chrono::milliseconds(200)));
  auto s = make("S", "S");
  s->start();
  ASSERT_TRUE(double_.waitForRequests("/s3/yrtc/v2/origins", 1, std::chrono::seconds(5)));
  s->stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  settle();
  // Twice the 2000 ms between lookups, so a retry left behind would show in the count.
  advance(4000);
  EXPECT_EQ(kindCount(), 0u);
  EXPECT_EQ(origins(), 1u);
}

// ---- retries and the deadline ------------------------------------------------------------

TEST_F(OutputStreamTest, OriginsFailureRetriesUntilTheDeadlineThenFailsOnce) {
  PushStreamOptions o;
  // Falls between the retry at 8 s and the one that would be due at 10 s.
  o.start_timeout = 9000;
  auto s = startWithOriginsFailing(o);
  ASSERT_TRUE(s);
  advance(1500);
  EXPECT_EQ(origins(), 1u);  // nothing before 2000 ms
  advance(500);
  EXPECT_EQ(origins(), 2u);
  advance(6000);  // attempts at 0, 2, 4, 6, 8 s
  EXPECT_EQ(origins(), 5u);
  EXPECT_TRUE(events_.all().empty());
  // Brings the clock to 14 s. With the 9 s gone, the failure is reported once in place of a sixth
  // lookup at 10 s.
  advance(6000);
  EXPECT_EQ(origins(), 5u);
  EXPECT_EQ(events_.all(), std::vector<std::string>({"failed:-9979:origins request error"}));
  ASSERT_EQ(report_->of<StartPushItem>().size(), 1u);
  EXPECT_EQ(report_->of<StartPushItem>()[0]->result, -9979);
  EXPECT_EQ(kindCount(), 0u);
}

TEST_F(OutputStreamTest, WithoutTheDeadlineTheFirstRetryEnds) {
  PushStreamOptions o;
  // The stream then gets no second try: at 2000 ms, where a retry would look up again, it reports
  // the failure instead.
  o.use_start_timeout = false;
  auto s = startWithOriginsFailing(o);
  ASSERT_TRUE(s);
  advance(2000);
  EXPECT_EQ(origins(), 1u);
  EXPECT_EQ(events_.all(), std::vector<std::string>({"failed:-9979:origins request error"}));
  // The first stream goes before the faults are cleared, so it cannot add a lookup or an event to
  // the second half.
  s.reset();

  // A refused live start ends the same way, with its own code.
  double_.clearAllFaults();
  // Lookups succeed again and log no failure, so settle() would wait in vain for them to be
  // judged.
  originsFailing_ = false;
  double_.setStickyFault("/mcp/livestart", Fault::withStatus(200, "{\"errNo\":1}"));
  s = make("S", "S", o);
  s->start();
  ASSERT_TRUE(double_.waitForRequests("/mcp/livestart", 1, std::chrono::seconds(5)));
  // A request seen by the service is not yet an answer judged by the stream. The clock must not
  // move before that, or the retry would be posted late.
  ASSERT_TRUE(waitUntil([&] { return log_.count("innerStart liveStart failed") == 1; }));
  sctest::flushWorkThread();
  advance(2000);
  EXPECT_EQ(kindCount(), 0u);
  EXPECT_EQ(events_.all(),
            std::vector<std::string>({"failed:-9979:origins request error", "failed:-9971:unknown error"}));
}

TEST_F(OutputStreamTest, DeadlineHoldsAcrossTheWrapOfTheMillisecondClock) {
  // Bring the 32-bit millisecond clock to 3 s before its wrap.
  uint32_t now = static_cast<uint32_t>(rtc::TimeMillis());
  // One jump is enough, as no stream exists yet. The 9 s deadline then wraps to a value near 6000
  // while the clock reads close to UINT32_MAX, so a plain comparison of the two would call it
  // passed at once.
  clock_.advanceMs(static_cast<int64_t>(UINT32_MAX - now) - 3000);
  PushStreamOptions o;
  o.start_timeout = 9000;
  auto s = startWithOriginsFailing(o);
  ASSERT_TRUE(s);
  advance(8000);
  EXPECT_TRUE(events_.all().empty()) << "failed before its deadline";
  EXPECT_EQ(origins(), 5u);
  advance(4000);
  EXPECT_EQ(events_.all(), std::vector<std::string>({"failed:-9979:origins request error"}));
}

TEST_F(OutputStreamTest, GiveUpSignalRestartsTheKind) {
  auto s = make("S", "S");
  s->start();
  ASSERT_TRUE(waitKinds(1));
  yms_core::WorkThreadInvoke([&] { kind(0)->SignalStartFailed(kind(0).get()); });
  // The kind is stopped 5 ms after its signal, not from inside the signal call: still running at 4
  // ms, stopped at 5.
  advance(4);
  EXPECT_FALSE(kind(0)->stopped);
  advance(1);
  EXPECT_TRUE(kind(0)->stopped);
  // 1995 ms since the signal, and the next kind is still to come; by 2005 ms it is there, after a
  // second origins lookup.
  advance(1990);
  EXPECT_EQ(kindCount(), 1u);
  advance(10);
  ASSERT_TRUE(waitKinds(2));
  EXPECT_EQ(origins(), 2u);
  EXPECT_TRUE(kind(1)->started);
}

TEST_F(OutputStreamTest, ConnectionFailureRetriesWithStateKept) {
  config_.role_tag = "audience";
  auto s = make("S", "S");
  s->start();
  ASSERT_TRUE(waitKinds(1));
  s->HighQuality(true);
  s->setStreamMode(1);
  sctest::flushWorkThread();
  // The false comes with the new kind, the true from the call above.
  EXPECT_EQ(kind(0)->highQuality, std::vector<bool>({false, true}));

  // Before the first connect: no event, a retry after 1000 ms.
  kind(0)->event->onOutputStreamConnFailed(kind(0)->info());
  sctest::flushWorkThread();
  EXPECT_TRUE(kind(0)->stopped);
  // Set while no kind is running: it must reach the next one through its build options, as
  // has_audio false.
  s->mutePushAudio(true);
  advance(999);
  EXPECT_EQ(kindCount(), 1u);
  advance(1);
  ASSERT_TRUE(waitKinds(2));
  EXPECT_FALSE(kind(1)->options.has_audio);
  EXPECT_TRUE(kind(1)->options.has_video);
  EXPECT_EQ(kind(1)->ssp.retry_num, 1);
  // The new kind gets the value in force, once, and not the history of calls.
  EXPECT_EQ(kind(1)->highQuality, std::vector<bool>({true}));
  EXPECT_EQ(kind(1)->modes, std::vector<int32_t>({1}));
  EXPECT_TRUE(events_.all().empty());

  // After a connect: Disconnect, then the same retry.
  kind(1)->event->onOutputStreamResourceWarning(kind(1)->info(), -9967, "q");
  kind(1)->event->onOutputStreamConnected(kind(1)->info(0));
  // The same warning was dropped before the connect; only this one reaches the events.
  kind(1)->event->onOutputStreamResourceWarning(kind(1)->info(), -9967, "q");
  kind(1)->event->onOutputStreamConnFailed(kind(1)->info());
  sctest::flushWorkThread();
  EXPECT_EQ(events_.all(), std::vector<std::string>({"connected", "warning:-9967", "disconnect"}));
  // Both failures are reported, the one before the first connect too, though that raised no event.
  EXPECT_EQ(report_->of<PushDisconnectItem>().size(), 2u);
  EXPECT_EQ(report_->of<PushDisconnectItem>()[0]->mode, "gone");
  advance(1000);
  ASSERT_TRUE(waitKinds(3));
  // It would be 2 if the connect had not cleared the count of the first retry.
  EXPECT_EQ(kind(2)->ssp.retry_num, 0 + 1);  // Connected cleared it
}

TEST_F(OutputStreamTest, ReportItemsReachTheReportService) {
  ActionReportSettings settings = ActionReportSettings::defaults();
  settings.reportBase = double_.baseUrl();
  settings.idleDelayMs = 10;
  auto queue = std::make_shared<ActionReport>(settings);
  queue->init("app", config_);
  ASSERT_TRUE(queue->start());
  auto s = std::make_unique<YmsEngineOutputStream>("S", "S", PushStreamOptions(), config_, ssp_, &events_, nullptr,
                                                   queue, nullptr);
  s->start();
  ASSERT_TRUE(waitKinds(1));
  kind(0)->event->onOutputStreamConnected(kind(0)->info(0));
  kind(0)->event->onOutputStreamConnFailed(kind(0)->info());
  sctest::flushWorkThread();
  advance(1000);
  ASSERT_TRUE(waitKinds(2));
  s->stop();
  sctest::flushWorkThread();
  // The action code and stream name of every report posted so far.
  auto posted = [&] {
    std::vector<std::string> out;
    for (const auto& r : double_.requests("/report/add")) {
      yms_core::YmsJsonValue v;
      // The JSON begins after five leading characters; a body that is shorter or does not parse is
      // passed over.
      if (r.body.size() < 5 || !v.fromJson(r.body.substr(5))) continue;
      yms_core::YmsJsonObject o = v.toObject();
      std::string name = o.has("streamName") ? o["streamName"].toString() : o["stream_name"].toString();
      out.push_back(std::to_string(o["action"].toInt()) + ":" + name);
    }
    std::sort(out.begin(), out.end());  // the disconnect item is queued from the kind's thread
    return out;
  };
  // Each round moves the test clock past the 10 ms idle delay and gives the post 10 ms of real
  // time. Gives up after 200 rounds, about 2 s.
  for (int i = 0; i < 200 && posted().size() < 3; ++i) {
    clock_.advanceMs(20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Sorted as text, not by number: the character 1 comes before the colon, so 21:S stands ahead of
  // 2:S.
  EXPECT_EQ(posted(), std::vector<std::string>({"21:S", "2:S", "3:S"}));
  // The stream goes first, so it cannot add an item to a stopped queue.
  s.reset();
  queue->stop();
}

TEST_F(OutputStreamTest, HighQualityReachesOnlyAudienceKinds) {
  auto s = make("S", "S");
  s->HighQuality(true);  // before any kind: lost
  s->start();
  ASSERT_TRUE(waitKinds(1));
  // The fixture's role is host, so this call has no effect even with a kind running.
  s->HighQuality(true);
  sctest::flushWorkThread();
  EXPECT_TRUE(kind(0)->highQuality.empty());
}

TEST_F(OutputStreamTest, QosSampleAndAudioLevelAnswerOneCallLate) {
  auto s = make("S", "S");
  OutputStreamQosStat stat;
  EXPECT_FALSE(s->produceQosData(stat));
  EXPECT_EQ(s->getAudioLevel(), -1);
  s->start();
  ASSERT_TRUE(waitKinds(1));
  // The kind is there, but the call answers with the last stored result and leaves the new sample
  // to the work thread. After the flush the next call finds rtt 33 and level 42.
  EXPECT_FALSE(s->produceQosData(stat));
  EXPECT_EQ(s->getAudioLevel(), -1);
  sctest::flushWorkThread();
  EXPECT_TRUE(s->produceQosData(stat));
  EXPECT_EQ(stat.rtt, 33);
  EXPECT_EQ(s->getAudioLevel(), 42);
  OutputStreamQosStat copy;
  s->getOutputStreamQosStat(copy);
  EXPECT_EQ(copy.rtt, 33);
  EXPECT_EQ(s->getCurrentTimeStamp(), 1234);
  EXPECT_EQ(s->getStreamName(), "S");
  EXPECT_EQ(s->getStreamKey(), "S");
}

TEST_F(OutputStreamTest, ConsumerRemovalIsDoneWhenTheCallReturns) {
  auto s = make("S", "S");
  s->start();
  ASSERT_TRUE(waitKinds(1));
  // Keep the work thread busy, so a posted removal would still be queued on return.
  sctest::Owner owner;
  yms_core::WorkThreadAsyncInvoke([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, &owner);
  auto* consumer = reinterpret_cast<yms_core::AudioConsumer*>(0x1234);
  s->removeRecordAudioConsumer(consumer);
  EXPECT_EQ(kind(0)->removed.load(), consumer);
}

TEST_F(OutputStreamTest, TimeStampReadsStayValidWhileKindsAreReplaced) {
  config_.role_tag = "audience";
  auto s = make("S", "S");
  s->start();
  ASSERT_TRUE(waitKinds(1));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      int64_t t = s->getCurrentTimeStamp();
      ASSERT_TRUE(t == 0 || t == 1234);
    }
  });
  // Each round fails kind i, waits out the 1000 ms retry and expects kind i + 1, so the reader
  // meets five replacements.
  for (size_t i = 0; i < 5; ++i) {
    kind(i)->event->onOutputStreamConnFailed(kind(i)->info());
    sctest::flushWorkThread();
    advance(1000);
    ASSERT_TRUE(waitKinds(i + 2));
  }
  done = true;
  reader.join();
}

}  // namespace
}  // namespace yms

// ---- DNS over HTTPS ------------------------------------------------------------------------

namespace yms {
namespace {

// An answer to a DNS query: every question gets 127.0.0.1 with a 60 s time to live.
std::string dnsAnswer(const std::string& query) {
  // The two bytes of the query's id come back unchanged; the case named other id alters one of
  // them.
  std::string a = query.substr(0, 2);
  // The explicit length is needed because the text holds zero bytes, at the first of which it
  // would otherwise end.
  a += std::string("\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 10);
  // Repeats the query after its 12-byte header. A shorter query would make substr throw, so the
  // handler checks the size first.
  a += query.substr(12);
  a += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
  return a;
}

// Adds an HTTPS resolver to the service double and points the core at it by settings, with a cache
// file of the test's own.
class DohTest : public OutputStreamTest {
 protected:
  void SetUp() override {
    // Comes first because it deletes the settings file, which would take the keys written below
    // with it.
    OutputStreamTest::SetUp();
    yms_core::YmsCoreSetIniConfig("config", "ca_file", double_.caPath());
    yms_core::YmsCoreSetIniConfig("config", "doh_url", double_.httpsUrl("/dns-query"));
    std::string cache = yms_core::ymsConfigIniPath() + ".doh.cfg";
    std::remove(cache.c_str());
    yms_core::FileUtils::file_path = std::wstring(cache.begin(), cache.end());
    double_.on("/dns-query", [this](const ytesting::RecordedRequest& r) {
      ytesting::Reply reply;
      reply.contentType = "application/dns-message";
      if (r.contentType != "application/dns-message" || r.body.size() < 12) return ytesting::Reply::withStatus(400);
      reply.body = dnsAnswer(r.body);
      std::lock_guard<std::mutex> lock(spoilMutex_);
      // Spoils a finished good answer, so a bad case differs from it in one respect only. The lock
      // is there because tests change spoil_ while the double serves.
      if (spoil_) spoil_(reply.body);
      return reply;
    });
    yms_core::dohInit();
  }
  void TearDown() override {
    yms_core::dohRelease();
    std::remove(yms_core::wstring_to_utf8(yms_core::FileUtils::file_path).c_str());
    yms_core::FileUtils::file_path.clear();
    OutputStreamTest::TearDown();
  }
  // The double's plain address under a made-up host name.
  std::string madeUp(const std::string& host, const std::string& path = "") {
    // rfind finds the colon ahead of the port, so a base ending in :8080 gives the made-up host
    // with :8080. Names under .invalid are reserved and do not resolve in ordinary DNS.
    std::string base = double_.baseUrl();
    return "http://" + host + base.substr(base.rfind(':')) + path;
  }
  int get(const std::string& url, std::string* body) {
    int status = 0;
    return yms_core::GetYmsThread()->httpClient()->syncGet(url, "", &status, body, 5, true);
  }
  std::mutex spoilMutex_;
  std::function<void(std::string&)> spoil_;  // turns the good answer into a bad one
};

TEST_F(DohTest, PushReachesItsServiceOnlyThroughTheResolver) {
  // Only this service gets the made-up name; the live control keeps the plain address, so the
  // single DNS query counted below belongs to the origins lookup.
  config_.api_server = madeUp("svc.yalo.invalid");
  config_.rtc_use_doh = 1;
  {
    auto s = make("S", "S");
    s->start();
    ASSERT_TRUE(waitKinds(1));
    EXPECT_EQ(origins(), 1u);
    EXPECT_EQ(double_.requestCount("/dns-query"), 1u);
    s->stop();
    sctest::flushWorkThread();
  }
  // Without the flag the made-up name does not resolve.
  config_.rtc_use_doh = 0;
  yms_core::dohRelease();  // nor is the cache consulted
  yms_core::dohInit();
  double_.clearRequests();
  auto s = make("T", "T");
  s->start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  settle();
  EXPECT_EQ(origins(), 0u);
  EXPECT_EQ(double_.requestCount("/dns-query"), 0u);
  EXPECT_EQ(kindCount(), 1u);
}

// A cache file another local user could have planted is never read: a link
// (to a file of entries of this user's, or to one of another user) and a
// file of another owner. Every look-up then asks the server, and the cache
// written after it is a plain file of this user's, 0600, in place of the link.
TEST_F(DohTest, APlantedCacheFileIsIgnored) {
  double_.on("/ping", ytesting::Reply::text("pong"));
  const std::string cache = yms_core::wstring_to_utf8(yms_core::FileUtils::file_path);
  const std::string planted = cache + ".planted";
  // The entry counts as not expired: if it were read, the host would resolve without a DNS query,
  // and the query count below would show it.
  const std::string far = "4000000000000000";  // far beyond any clock of the test
  struct Plant {
    const char* what;
    bool link;
    bool otherOwner;
  } plants[] = {{"a link to entries of this user", true, false},
                {"a link to another user's file", true, true},
                {"another user's file", false, true}};
  ASSERT_EQ(geteuid(), 0u) << "the test plants another user's file with chown";
  int n = 0;
  for (const auto& p : plants) {
    SCOPED_TRACE(p.what);
    // A new name each round, so an answer from an earlier round cannot serve this one.
    const std::string host = "planted" + std::to_string(n++) + ".yalo.invalid";
    std::remove(cache.c_str());
    std::remove(planted.c_str());
    const std::string target = p.link ? planted : cache;
    // The temporary stream closes at the end of the statement, so the entry is written out before
    // the owner changes.
    std::ofstream(target) << host << " 127.0.0.2 " << far << "\n";
    if (p.otherOwner) {
      ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    if (p.link) {
      ASSERT_EQ(symlink(planted.c_str(), cache.c_str()), 0);
    }
    const size_t queries = double_.requestCount("/dns-query");
    std::string body;
    EXPECT_EQ(get(madeUp(host, "/ping"), &body), 0);
    EXPECT_EQ(body, "pong");
    EXPECT_EQ(double_.requestCount("/dns-query"), queries + 1);
    struct stat st;
    // lstat looks at the name itself: a link left in place would fail the next check, where stat
    // would follow it to a regular file.
    ASSERT_EQ(lstat(cache.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    if (p.link) {
      EXPECT_EQ(ytesting::readFile(planted), host + " 127.0.0.2 " + far + "\n") << "the link's target was written";
    }
  }
  std::remove(planted.c_str());
}

// The core's temporary folder is this user's own, never the shared one.
TEST_F(DohTest, TheTemporaryFolderIsPrivate) {
  ytesting::TempDir home("ymsdohhome");
  const char* saved = std::getenv("XDG_DATA_HOME");
  // Copied, because the setenv below may invalidate the pointer getenv returned.
  const std::string before = saved ? saved : "";
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  // With this mask a folder made with mode 0777 would end as 0755, so 0700 must come from the code
  // under test.
  const mode_t mask = umask(022);
  EXPECT_EQ(yms_core::wstring_to_utf8(yms_core::getTempPath()), home.path() + "/Temp/");
  struct stat st;
  ASSERT_EQ(lstat((home.path() + "/Temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link in its place (to a folder anyone may write to) is refused.
  ASSERT_EQ(rmdir((home.path() + "/Temp").c_str()), 0);
  ASSERT_EQ(symlink("/tmp", (home.path() + "/Temp").c_str()), 0);
  EXPECT_EQ(yms_core::wstring_to_utf8(yms_core::getTempPath()), "");
  // Mask and environment belong to the whole process, so both are put back for the tests that
  // follow.
  umask(mask);
  if (saved) setenv("XDG_DATA_HOME", before.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST_F(DohTest, AnswersAreCachedForTheirLifetimeAndBadAnswersFailCleanly) {
  double_.on("/ping", ytesting::Reply::text("pong"));
  std::string body;
  ASSERT_EQ(get(madeUp("cache.yalo.invalid", "/ping"), &body), 0);
  EXPECT_EQ(body, "pong");
  ASSERT_EQ(get(madeUp("cache.yalo.invalid", "/ping"), &body), 0);
  EXPECT_EQ(double_.requestCount("/dns-query"), 1u);  // the second came from the cache file
  std::ifstream cache(yms_core::wstring_to_utf8(yms_core::FileUtils::file_path));
  std::string line;
  ASSERT_TRUE(std::getline(cache, line));
  EXPECT_EQ(line.rfind("cache.yalo.invalid 127.0.0.1 ", 0), 0u) << line;
  clock_.advanceMs(61000);
  ASSERT_EQ(get(madeUp("cache.yalo.invalid", "/ping"), &body), 0);
  EXPECT_EQ(double_.requestCount("/dns-query"), 2u);

  // A bad answer is a failed lookup: the name then resolves as usual (and fails here).
  struct Bad {
    const char* what;
    // Works on the finished answer, whose last four bytes are the address: dropping two truncates
    // the record, and size - 5 is the low byte of the length before it.
    std::function<void(std::string&)> spoil;
  } bad[] = {
      {"truncated record", [](std::string& a) { a.resize(a.size() - 2); }},
      {"header only", [](std::string& a) { a.resize(12); }},
      {"short header", [](std::string& a) { a.resize(5); }},
      {"other id", [](std::string& a) { a[1] = static_cast<char>(a[1] ^ 0x55); }},
      {"server failure", [](std::string& a) { a[3] = static_cast<char>((a[3] & 0xF0) | 2); }},
      {"truncation flag", [](std::string& a) { a[2] = static_cast<char>(a[2] | 0x02); }},
      {"length past the end", [](std::string& a) { a[a.size() - 5] = 0x7f; }},
      {"name past the end", [](std::string& a) { a.resize(12), a.push_back(0x3f), a.append("abc"); }},
  };
  size_t queries = double_.requestCount("/dns-query");
  int n = 0;
  for (const auto& b : bad) {
    {
      std::lock_guard<std::mutex> lock(spoilMutex_);
      spoil_ = b.spoil;
    }
    // An unused name has no cache entry, so the lookup must ask the server.
    std::string host = "bad" + std::to_string(n++) + ".yalo.invalid";
    EXPECT_NE(get(madeUp(host, "/ping"), &body), 0) << b.what;
    EXPECT_EQ(double_.requestCount("/dns-query"), ++queries) << b.what;
    std::ifstream file(yms_core::wstring_to_utf8(yms_core::FileUtils::file_path));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A bad answer must leave nothing behind, or the next lookup of the name would be served from
    // it.
    EXPECT_EQ(text.find(host), std::string::npos) << b.what;
  }
  // The three good requests from the first half; none of the bad names got through.
  EXPECT_EQ(double_.requestCount("/ping"), 3u);
}

}  // namespace
}  // namespace yms
