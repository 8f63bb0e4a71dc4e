#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

#include "http/yms_http.h"
#include "report/action_item.h"
#include "report/action_report.h"
#include "report/yms_winping.h"
#include "yms_core/yms_utils.h"
#include "iyms_thread.h"
#include "service_client_support.h"
#include "ytesting/streaming_service_double.h"

using namespace yms;
using sctest::LogCapture;
using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;
using ytesting::Fault;

namespace {

::testing::Environment* const kHub = ::testing::AddGlobalTestEnvironment(new sctest::HubEnvironment);

YmsJsonObject parse(const std::string& text) {
  YmsJsonValue v;
  EXPECT_TRUE(v.fromJson(text)) << text;
  return v.toObject();
}

TEST(ActionItemTest, CommonKeysAndKinds) {
  struct Case {
    std::shared_ptr<IActionItem> item;
    int action;
  } cases[] = {{std::make_shared<SdkInitItem>(), 1}, {std::make_shared<PreviewItem>(), 0},
               {std::make_shared<StartPullItem>(), 4}, {std::make_shared<DefinitonStaticsItem>(), 59},
               {std::make_shared<PreviewFpsItem>(), 61}, {std::make_shared<QosPlayReportItem>(), 42}};
  for (auto& k : cases) {
    k.item->beginTime = 100;
    k.item->use_new_sdk = static_cast<uint32_t>(-1);
    YmsJsonObject o = k.item->toJson();
    EXPECT_EQ(o["action"].toInt(), k.action);
    EXPECT_EQ(o["type"].toString(), "rtc");
    EXPECT_EQ(o["totalCost"].toUInt64(), 0u);  // no end time
    EXPECT_EQ(o["use_new_sdk"].type(), yms_core::YmsJsonUInt);
    EXPECT_EQ(o["use_new_sdk"].toUInt64(), 4294967295u);
    EXPECT_EQ(o["userId"].type(), yms_core::YmsJsonUInt64);
    for (const char* key : {"protocol", "ssp", "appId", "roomId", "lessonId", "sessionId", "role", "result",
                            "source", "sdkVersion", "netType", "device", "gpu0", "appName", "appVersion",
                            "appTag", "osVersion", "playback_use_new_branch_player", "rtc_use_doh",
                            "scree_resolution", "location", "provider", "processId"})
      EXPECT_TRUE(o.has(key)) << key;
  }
  StartPullItem p;
  p.beginTime = 1000;
  p.endTime = 1500;
  EXPECT_EQ(p.toJson()["totalCost"].toUInt64(), 500u);
}

TEST(ActionItemTest, ClassRules) {
  WinHwSupportItem hw;
  EXPECT_FALSE(hw.toJson().has("soft_decode_time"));
  hw.hard_decode_time = 3;
  EXPECT_TRUE(hw.toJson().has("soft_decode_time"));
  EXPECT_EQ(hw.toJson()["hw_support"].toInt(), -1);

  QosPushReportItem push;
  YmsJsonObject po = push.toJson();
  EXPECT_EQ(po["aec"].toJson(), "[]");
  EXPECT_EQ(po["q0"].toJson(), "[]");
  EXPECT_EQ(po["q1"].toJson(), "[]");
  push.q1.push_back({3, 1, 2, true, false});
  EXPECT_EQ(push.toJson()["q1"].toJson(), "[{\"a\":1,\"al\":1,\"i\":3,\"v\":2,\"vl\":0}]");

  QosPullReportItem pull;
  PullQosLoss none;
  PullQosLoss breaks;
  breaks.i = 7;
  breaks.lists[0] = {2, 3};
  pull.q1 = {none, breaks};
  YmsJsonObject q1 = pull.toJson()["q1"].toObject();
  EXPECT_EQ(q1["lost"].toJson(), "[]");
  EXPECT_EQ(q1["break"].toJson(), "[{\"i\":7,\"n0\":2,\"n1\":0,\"n2\":0,\"v0\":5,\"v1\":0,\"v2\":0}]");
  EXPECT_EQ(pull.toJson()["definition"].toInt(), 1);

  PingInfoItem ping(5, {{"b", 1}, {"a", 0}}, {"0:1:-1"});
  YmsJsonObject pj = ping.toJson();
  EXPECT_EQ(pj["url_id"].toJson(), "[\"a:0\",\"b:1\"]");
  EXPECT_EQ(pj["ping_infos"].toJson(), "[\"0:1:-1\"]");
  EXPECT_EQ(pj["action"].toInt(), 22);
  EXPECT_EQ(PingInfoItem(0, {}, {}).toJson()["url_id"].toJson(), "[]");

  HttpReportItem http;
  http.addRecord("http://h/p?a=b c", 0, 200, 5, "", 9);
  http.addRecord("http://x", 7, 0, 1, "err", 10);
  YmsJsonObject ho = http.toJson();
  for (const char* key : {"url_list", "error_list", "status_list", "duration_list", "errmsg_list", "time_list"})
    EXPECT_EQ(ho[key].toArray().size(), 2u) << key;
  EXPECT_EQ(ho["url_list"].toArray()[0].toString(), "http%3A%2F%2Fh%2Fp%3Fa%3Db%20c");

  PushDisconnectItem d("m", "s", 42);
  EXPECT_EQ(d.toJson()["time"].toInt64(), 42);
  EXPECT_EQ(d.toJson()["action"].toInt(), 21);
}

TEST(ActionItemTest, GenericEngineItemsBecomeTheirClass) {
  auto generic = std::make_shared<IActionItem>();
  generic->name = "SdkInitItem";
  generic->begin_time = 10;
  generic->end_time = 30;
  generic->result = -9992;
  generic->extra["hasSIM"] = YmsJsonValue(true);
  YmsJsonObject o = adoptGenericItem(generic)->toJson();
  EXPECT_EQ(o["action"].toInt(), 1);
  EXPECT_TRUE(o["hasSIM"].toBool());
  EXPECT_EQ(o["totalCost"].toUInt64(), 20u);
  EXPECT_EQ(o["result"].toInt(), -9992);
  EXPECT_TRUE(o.has("apiServer"));
}

// ---- queue ------------------------------------------------------------------------------

class ReportQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    double_.start();
    streaming_ = std::make_unique<ytesting::StreamingServiceDouble>(double_);
    settings_.reportBase = double_.baseUrl();
    settings_.idleDelayMs = 10;
    settings_.retryDelayMs = 10;
    settings_.pingPauseMs = 10;
    config_.room_id = "r1";
    config_.uid = 5;
    config_.session_id = "sess";
    config_.use_new_sdk = static_cast<uint32_t>(-1);
  }
  void TearDown() override {
    streaming_.reset();
    double_.stop();
  }
  std::shared_ptr<IActionItem> seekItem(int n) {
    auto i = std::make_shared<SeekItem>();
    i->seekTime = n;
    return i;
  }
  std::vector<int> sentSeekTimes() {
    std::vector<int> out;
    for (const auto& r : double_.requests("/report/add")) {
      EXPECT_EQ(r.body.compare(0, 5, "data="), 0);
      out.push_back(parse(r.body.substr(5))["seekTime"].toInt());
    }
    return out;
  }

  ytesting::ServiceDouble double_;
  std::unique_ptr<ytesting::StreamingServiceDouble> streaming_;
  ActionReportSettings settings_;
  IYmsEngineConfig config_;
};

TEST_F(ReportQueueTest, FailureLimitFromConfiguration) {
  struct Case {
    int fails;
    int limit;
  } cases[] = {{5, 360}, {500, 500}, {100, 360}, {0, 360}};
  for (const auto& k : cases) {
    ActionReport report(settings_);
    IYmsEngineConfig c;
    c.max_report_fails = k.fails;
    report.init("app", c);
    EXPECT_EQ(report.failureLimit(), k.limit);
  }
}

// The report host is written as host[:port] or as the https address of the
// report service; another form leaves the built-in host, and the queue says
// once why, as it does when the setting is missing.
TEST(ReportHostSetting, HostOrHttpsUrlElseTheBuiltInHostWithANote) {
  struct Case {
    const char* setting;
    const char* base;  // empty: refused
  } cases[] = {
      {"127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"report.example.test", "https://report.example.test"},
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"HTTPS://127.0.0.1:8443/", "https://127.0.0.1:8443"},
      {"https://report.example.test/report/add", "https://report.example.test"},
      {"http://127.0.0.1:8080", ""},
      {"https://127.0.0.1:8443/other/path", ""},
      {"https://", ""},
      {"127.0.0.1:8443/report/add", ""},
      {"https://127.0.0.1:8443/report/add?x=1", ""},
      {"https://user:pw@127.0.0.1:8443", ""},
  };
  for (const auto& c : cases) {
    std::string host;
    EXPECT_EQ(reportHostOf(c.setting, &host), *c.base != 0) << c.setting;
    ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "report_host", c.setting));
    const ActionReportSettings s = ActionReportSettings::defaults();
    if (*c.base) {
      EXPECT_EQ(s.reportBase, c.base) << c.setting;
      EXPECT_EQ(s.reportHostNote, "") << c.setting;
    } else {
      EXPECT_EQ(s.reportBase, "https://report.yms.invalid") << c.setting;
      EXPECT_NE(s.reportHostNote.find("is neither host[:port] nor https://host[:port]"), std::string::npos)
          << s.reportHostNote;
      EXPECT_EQ(s.reportHostNote.find("pw@"), std::string::npos) << s.reportHostNote;
    }
  }
  ASSERT_TRUE(yms_core::YmsCoreSetIniConfig("config", "report_host", ""));
  const ActionReportSettings unset = ActionReportSettings::defaults();
  EXPECT_EQ(unset.reportBase, "https://report.yms.invalid");
  EXPECT_EQ(unset.reportHostNote,
            "[ActionReport] report_host not set: event reports go to the built-in host[report.yms.invalid:443], "
            "which resolves nowhere");
}

TEST_F(ReportQueueTest, ItemsArePostedInOrderOnePerRequestAndStamped) {
  LogCapture log;
  auto report = std::make_shared<ActionReport>(settings_);
  report->addItem(seekItem(-1));  // before start: never sent
  report->init("appX", config_);
  ASSERT_TRUE(report->start());
  EXPECT_FALSE(report->start());
  for (int n = 0; n < 10; ++n) report->addItem(seekItem(n));
  ASSERT_TRUE(double_.waitForRequests("/report/add", 10, std::chrono::seconds(10)));
  EXPECT_EQ(sentSeekTimes(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  YmsJsonObject o = parse(double_.requests("/report/add")[0].body.substr(5));
  EXPECT_EQ(o["appId"].toString(), "appX");
  EXPECT_EQ(o["roomId"].toString(), "r1");
  EXPECT_EQ(o["userId"].toUInt64(), 5u);
  EXPECT_EQ(o["source"].toString(), "win");
  EXPECT_EQ(o["sdkVersion"].toString(), "2.0.11");
  EXPECT_EQ(o["use_new_sdk"].toUInt64(), 4294967295u);
  EXPECT_EQ(o["processId"].toString(), std::to_string(getpid()));
  // Let the last reply reach the queue, so that stop finds it empty.
  ASSERT_TRUE(sctest::waitUntil([&] { return log.count("_sendRequestJson finish result:1") >= 10; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sctest::flushWorkThread();
  report->stop();
  report->addItem(seekItem(99));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(double_.requestCount("/report/add"), 10u);
}

TEST_F(ReportQueueTest, FailedItemIsRetriedThenDroppedAtTheLimit) {
  auto report = std::make_shared<ActionReport>(settings_);
  config_.max_report_fails = 361;  // limit 361: 362 attempts
  report->init("a", config_);
  double_.queueFault("/report/add", Fault::withStatus(500), 362);
  report->start();
  report->addItem(seekItem(1));
  report->addItem(seekItem(2));
  ASSERT_TRUE(double_.waitForRequests("/report/add", 363, std::chrono::seconds(30)));
  std::vector<int> sent = sentSeekTimes();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 1), 362);
  EXPECT_EQ(sent.back(), 2);
  report->stop();
}

TEST_F(ReportQueueTest, NonOkStatusesCountAsFailures) {
  for (int status : {204, 302}) {
    double_.clearRequests();
    auto report = std::make_shared<ActionReport>(settings_);
    report->init("a", config_);
    double_.setStickyFault("/report/add", Fault::withStatus(status));
    report->start();
    report->addItem(seekItem(status));
    // Sent again after the failure.
    EXPECT_TRUE(sctest::waitUntil([&] {
      std::vector<int> sent = sentSeekTimes();
      return std::count(sent.begin(), sent.end(), status) >= 2;
    }));
    report->stop();
    double_.clearAllFaults();
  }
}

TEST_F(ReportQueueTest, QuitSendsUpToTheLimitAndCountsTheRest) {
  struct Case {
    int items;
    size_t sent;
  } cases[] = {{60, 60}, {61, 60}};
  for (const auto& k : cases) {
    double_.clearRequests();
    double_.setStickyFault("/report/add", Fault::hang());
    LogCapture log;
    auto report = std::make_shared<ActionReport>(settings_);
    report->init("a", config_);
    report->start();
    for (int n = 0; n < k.items; ++n) report->addItem(seekItem(n));
    ASSERT_TRUE(double_.waitForRequests("/report/add", 1, std::chrono::seconds(5)));
    double_.clearAllFaults();
    report->stop();
    // The item in flight is still at the front and goes again.
    ASSERT_TRUE(double_.waitForRequests("/report/add", 1 + k.sent, std::chrono::seconds(10)));
    EXPECT_EQ(report->droppedItems(), k.items - k.sent);
    if (k.items > 60) {
      EXPECT_TRUE(log.contains("dropped 1"));
    }
    double_.stop();  // releases the held request
    double_.start();
    report.reset();
  }
}

TEST_F(ReportQueueTest, QueueIsBoundedWhileUnreachable) {
  settings_.maxQueued = 5;
  settings_.retryDelayMs = 100000;
  double_.setStickyFault("/report/add", Fault::withStatus(500));
  auto report = std::make_shared<ActionReport>(settings_);
  report->init("a", config_);
  report->start();
  report->addItem(seekItem(0));
  ASSERT_TRUE(double_.waitForRequests("/report/add", 1, std::chrono::seconds(5)));
  for (int n = 1; n <= 10; ++n) report->addItem(seekItem(n));
  EXPECT_TRUE(sctest::waitUntil([&] { return report->droppedItems() == 6; }));
  report->stop();
}

TEST_F(ReportQueueTest, StatisticsAndPingItemsForTheHost) {
  int64_t fake = 1000;
  std::mutex m;
  setServiceClockForTesting([&] {
    std::lock_guard<std::mutex> l(m);
    return fake;
  });
  config_.role_tag = "host";
  config_.api_server = "http://127.0.0.1:1";
  config_.mcp_server = "http://127.0.0.1:2";
  settings_.rtcPingUrl = "https://127.0.0.1";
  settings_.publicPingUrl = "http://127.0.0.1:3/x";
  auto report = std::make_shared<ActionReport>(settings_);
  report->init("a", config_);
  report->start();
  report->addItem(seekItem(1));
  ASSERT_TRUE(double_.waitForRequests("/report/add", 1, std::chrono::seconds(5)));
  // A request with a credential in its query: its statistics record goes out without it.
  sctest::Waiter got;
  yms_core::GetYmsThread()->httpClient()->get(yms_core::YHttpRequest(double_.url("/x?a=1&token=STATSECRET&Sign=SIGSECRET")),
                                              [&](const yms_core::YHttpReply&) { got.hit(); });
  ASSERT_TRUE(got.waitFor(1));
  {
    std::lock_guard<std::mutex> l(m);
    fake += 300001;
  }
  auto hasAction = [&](int action) {
    for (const auto& r : double_.requests("/report/add"))
      if (parse(r.body.substr(5))["action"].toInt() == action) return true;
    return false;
  };
  ASSERT_TRUE(sctest::waitUntil([&] { return hasAction(20) && hasAction(22); }, 10000));
  bool statsSeen = false;
  for (const auto& r : double_.requests("/report/add"))
    statsSeen = statsSeen || r.body.find("x%3Fa%3D1%26token%3D%26Sign%3D") != std::string::npos;
  EXPECT_TRUE(statsSeen);
  for (const auto& r : double_.requests("/report/add")) {
    EXPECT_EQ(r.body.find("STATSECRET"), std::string::npos);
    EXPECT_EQ(r.body.find("SIGSECRET"), std::string::npos);
    YmsJsonObject o = parse(r.body.substr(5));
    if (o["action"].toInt() != 22) continue;
    EXPECT_EQ(o["url_id"].toArray().size(), 4u);
    EXPECT_EQ(o["url_id"].toArray()[0].toString(), "http://127.0.0.1:1:0");
  }
  report->stop();
  setServiceClockForTesting(nullptr);
}

// ---- host ping -----------------------------------------------------------------------------

TEST(HostPingTest, HostsAndAddressTest) {
  struct Case {
    std::string url, host;
    bool ipv4;
  } cases[] = {{"https://a.example:8443/p?q=1", "a.example", false},
               {"http://127.0.0.1:80/x", "127.0.0.1", true},
               {"127.0.0.1", "127.0.0.1", true},
               {"https://a.b.c.d/", "a.b.c.d", false},
               {"http://1.2.3.256", "1.2.3.256", false},
               {"http://1.2.3", "1.2.3", false}};
  for (const auto& k : cases) {
    EXPECT_EQ(HostPing::hostOf(k.url), k.host);
    EXPECT_EQ(HostPing::isIpv4(k.host), k.ipv4) << k.host;
  }
}

TEST(HostPingTest, PingsLoopbackAndNamedTargets) {
  LogCapture log;
  HostPing ping;
  ping.setIntervalsForTesting(5, 5);
  ping.add("http://127.0.0.1:8080/b");
  ping.add("http://localhost/");  // resolved by name
  ping.add("http://127.0.0.1/a");
  ping.add("http://127.0.0.1:8080/b");
  ASSERT_TRUE(sctest::waitUntil([&] { return log.count("ping url = [") >= 4; }));
  int64_t start = 0;
  std::map<std::string, int32_t> idx;
  std::vector<std::string> results;
  ping.collect(&start, &idx, &results);
  EXPECT_GT(start, 0);
  EXPECT_EQ(idx, (std::map<std::string, int32_t>{
                     {"http://127.0.0.1:8080/b", 0}, {"http://localhost/", 1}, {"http://127.0.0.1/a", 2}}));
  ASSERT_FALSE(results.empty());
  for (const auto& r : results) {
    EXPECT_TRUE(r.rfind("0:", 0) == 0 || r.rfind("1:", 0) == 0 || r.rfind("2:", 0) == 0) << r;
    EXPECT_EQ(std::count(r.begin(), r.end(), ':'), 2) << r;
  }
  ping.remove("");
  ping.collect(nullptr, &idx, &results);
  EXPECT_TRUE(results.empty());
  ping.add("http://127.0.0.1/a");
  ping.collect(nullptr, &idx, nullptr);
  EXPECT_EQ(idx["http://127.0.0.1/a"], 3);  // a new index after all were removed
  ping.remove("http://127.0.0.1/a");
  ping.add("http://127.0.0.1/c");
  ping.collect(nullptr, &idx, nullptr);
  EXPECT_EQ(idx["http://127.0.0.1/c"], 4);
}

TEST(HostPingTest, UnresolvedTargetsDoNotSpin) {
  // An empty host never resolves (and asks no name server).
  auto cpuMs = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
  };
  HostPing ping;
  ping.setIntervalsForTesting(5, 100);
  ping.add("http://?only");
  long before = cpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  long used = cpuMs() - before;
  ping.remove("");
  EXPECT_LT(used, 150) << "the ping thread kept resolving without a pause";
}

}  // namespace
