/*
 * Runs a self-rescheduling loop that drains a queue of event items over HTTP. start() makes the
 * first SendReport() call, which posts queueTurn(); that posts the front item, and onItemSent()
 * calls SendReport() again, at once after a success or after a delay following a failure. An empty
 * queue keeps the loop turning at the idle delay. Queue access is confined to the work thread,
 * while clock calibration is posted to the network thread. init() has to precede start(), which
 * reads the role and server addresses from the stored configuration, and stop() ends the loop by
 * clearing _running, which its steps test first.
 */
#include "report/action_report.h"

#include <unistd.h>

#include <cctype>

#include "http/yms_http.h"
#include "iyms_thread.h"
#include "rtc_logging.h"
#include "yms_core/yms_http.h"
#include "yms_core/yms_utils.h"

namespace yms {

using yms_core::YmsJsonObject;
using yms_core::YmsJsonValue;

namespace {

// Service addresses come from config.ini; these stand-ins resolve nowhere.
constexpr const char* kDefaultReportHost = "report.yms.invalid";
constexpr const char* kDefaultRtcPingUrl = "https://rtc.yms.invalid";
constexpr const char* kDefaultPublicPingUrl = "https://public.yms.invalid";

// A missing key and an empty value both give def, because a length of zero or less counts as not
// set.
std::string iniSetting(const wchar_t* key, const std::string& def) {
  wchar_t buf[512] = {0};
  int n = yms_core::YmsCoreGetIniConfig(key, buf, 512);
  if (n <= 0) return def;
  return yms_core::wstring_to_utf8(std::wstring(buf, static_cast<size_t>(n)));
}

}  // namespace

bool reportHostOf(const std::string& setting, std::string* host) {
  std::string rest = setting;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    std::string name = rest.substr(0, scheme);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "https") return false;
    rest.erase(0, scheme + 3);
    const size_t slash = rest.find('/');
    if (slash != std::string::npos) {
      const std::string path = rest.substr(slash);
      if (path != "/" && path != "/report/add") return false;
      rest.erase(slash);
    }
  }
  // Also catches what the path test lets through, such as a query directly after the host or user
  // information before it.
  if (rest.empty() || rest.find_first_of("/?#@ \t\r\n") != std::string::npos) return false;
  *host = rest;
  return true;
}

ActionReportSettings ActionReportSettings::defaults() {
  ActionReportSettings s;
  const std::string setting = iniSetting(L"report_host", "");
  std::string host;
  // An unusable setting does not fail start-up; it falls back to the built-in host and leaves a
  // note that start() logs.
  if (!setting.empty() && reportHostOf(setting, &host)) {
    s.reportBase = "https://" + host;
  } else {
    s.reportBase = std::string("https://") + kDefaultReportHost;
    const std::string builtIn = std::string("the built-in host[") + kDefaultReportHost + ":443], which resolves nowhere";
    // User information in a refused URL is not repeated.
    std::string shown = setting;
    if (const size_t at = shown.rfind('@'); at != std::string::npos) {
      const size_t scheme = shown.find("://");
      const size_t from = scheme == std::string::npos || scheme > at ? 0 : scheme + 3;
      shown.replace(from, at - from, "***");
    }
    s.reportHostNote = setting.empty()
                           ? "[ActionReport] report_host not set: event reports go to " + builtIn
                           : "[ActionReport] report_host \"" + redactSecrets(shown) +
                                 "\" is neither host[:port] nor https://host[:port]: event reports go to " + builtIn;
  }
  s.rtcPingUrl = iniSetting(L"ping_rtc_url", kDefaultRtcPingUrl);
  s.publicPingUrl = iniSetting(L"ping_public_url", kDefaultPublicPingUrl);
  return s;
}

ActionReport::ActionReport() : ActionReport(ActionReportSettings::defaults()) {}

ActionReport::ActionReport(const ActionReportSettings& settings) : _settings(settings) {
  _ping.setIntervalsForTesting(settings.pingPauseMs, 100);
  RTC_LOG(LS_INFO) << "[ActionReport::ActionReport]";
}

ActionReport::~ActionReport() {
  RTC_LOG(LS_INFO) << "[ActionReport::~ActionReport]";
  stop();
  // No task or reply of the queue runs once its members start to go.
  detachFromHub();
}

bool ActionReport::init(const std::string& appId, const IYmsEngineConfig& config) {
  _appId = appId;
  _config = config;
  if (config.max_report_fails > 0) _failLimit = config.max_report_fails;
  // 360 is a floor for the configured limit: 100 becomes 360, 1000 stays 1000, and zero or a
  // negative value also ends at 360.
  if (_failLimit < 360) _failLimit = 360;
  return true;
}

bool ActionReport::start() {
  if (_running) {
    RTC_LOG(LS_WARNING) << "[ActionReport already start!]";
    return false;
  }
  if (_config.role_tag == "host") {
    for (const std::string& url :
         {_config.api_server, _config.mcp_server, _settings.rtcPingUrl, _settings.publicPingUrl}) {
      if (!url.empty()) _ping.add(url);
    }
  }
  if (!_settings.reportHostNote.empty()) RTC_LOG(LS_WARNING) << _settings.reportHostNote;
  // Must be set before SendReport(), which returns at once while the flag is false and would never
  // start the loop.
  _running = true;
  SendReport();
  return true;
}

void ActionReport::stop() {
  if (_config.role_tag == "host") _ping.remove(std::string());
  RTC_LOG(LS_INFO) << "[ActionReport stop]";
  // The exchange lets one caller per start run quitStep(); the destructor's stop() after an
  // explicit one only logs.
  if (_running.exchange(false)) {
    yms_core::WorkThreadInvoke([this] { quitStep(); });
  } else {
    RTC_LOG(LS_WARNING) << "[ActionReport already stop, ignore]";
  }
}

void ActionReport::addItem(std::shared_ptr<IActionItem> item) {
  // Items offered before start() or after stop() are ignored and do not count in droppedItems().
  if (!_running || !item) return;
  yms_core::WorkThreadAsyncInvoke(
      [this, item] {
        std::shared_ptr<IActionItem> it = adoptGenericItem(item);
        // Stamping follows adoption because adoption may return a different object, and that one
        // is queued.
        _fillItemCommon(it.get());
        // With a limit of 2000, the item at index 1 goes and the size stays 2000. The second
        // condition protects a lone front item, so a limit of 1 really holds two.
        if (_queue.size() >= _settings.maxQueued && _queue.size() > 1) {
          // The front may be in flight; the oldest waiting item makes room.
          _queue.erase(_queue.begin() + 1);
          uint64_t n = ++_dropped;
          RTC_LOG(LS_WARNING) << "[ActionReport] queue full, item dropped, dropped so far = " << n;
        }
        _queue.push_back(it);
      },
      this);
}

// Overwrites whatever the producer put in these fields, using the configuration given to init().
// Times, result, action and failCount are left alone.
void ActionReport::_fillItemCommon(IActionItem* item) const {
  item->appId = _appId;
  item->roomId = _config.room_id;
  item->lessonId = _config.lesson_id;
  item->userId = _config.uid;
  item->sessionId = _config.session_id;
  item->role = _config.role_tag;
  item->sdkVersion = "2.0.11";
  item->use_new_sdk = _config.use_new_sdk;
  item->playback_use_new_branch_player = _config.playback_use_new_branch_player;
  item->source = "win";
  item->processId = std::to_string(static_cast<long>(getpid()));
  item->netType = _config.net_type;
  item->apiServer = _config.api_server;
  item->device = _config.device;
  item->gpu0 = _config.gpu0;
  item->osVersion = _config.os_version;
  item->appVersion = _config.app_version;
  item->appName = _config.app_name;
  item->appTag = _config.app_tag;
  item->rtc_use_doh = static_cast<uint32_t>(_config.rtc_use_doh);
  item->scree_resolution = _config.screen_resolution;
}

void ActionReport::SendReport() {
  if (!_running) return;
  uint32_t now = static_cast<uint32_t>(serviceTimeMillis());
  if (_lastStatsTime == 0) _lastStatsTime = now;
  // Unsigned subtraction keeps the interval right when the 32-bit millisecond clock wraps: from
  // 4294967000 to 299800 gives 300096, which is past the default 300000. The first call only sets
  // the starting point, so no statistics go out at start.
  if (static_cast<uint32_t>(now - _lastStatsTime) > _settings.statsIntervalMs) {
    std::vector<yms_core::HttpStatRecord> records;
    yms_core::YmsThread* hub = yms_core::GetYmsThread();
    if (hub && hub->httpClient()) records = hub->httpClient()->statistics();
    if (!records.empty()) {
      auto item = std::make_shared<HttpReportItem>();
      for (const auto& r : records)
        item->addRecord(redactSecrets(r.url), r.err, r.status, static_cast<int>(r.durationMs), r.errMsg, r.timeMs);
      addItem(item);
    }
    _lastStatsTime = now;
    RTC_LOG(LS_INFO) << "ActionReport::SendReport report http info size =" << records.size();
    if (_config.role_tag == "host") {
      int64_t start = 0;
      std::map<std::string, int32_t> indexes;
      std::vector<std::string> results;
      _ping.collect(&start, &indexes, &results);
      addItem(std::make_shared<PingInfoItem>(start, indexes, results));
    }
  }
  // Posted, not called directly, because the first call comes from start()'s caller and the queue
  // may be read only on the work thread.
  yms_core::WorkThreadAsyncInvoke([this] { queueTurn(); }, this);
}

void ActionReport::queueTurn() {
  if (!_running) return;
  yms_core::NetworkThreadAsyncInvoke([this] { ntpCheck(); }, this);
  if (_queue.empty()) {
    yms_core::WorkThreadAsyncInvokeDelay([this] { SendReport(); }, this, _settings.idleDelayMs);
    return;
  }
  // The item stays at the front until its result arrives, so a failed one is retried before
  // anything behind it. The next turn is scheduled only from that result, which keeps the loop to
  // one request at a time.
  std::shared_ptr<IActionItem> item = _queue.front();
  // An item is given up after failLimit + 1 failures; at 360 failures and the default 20-second
  // retry delay that takes about two hours. Such items are not added to _dropped.
  if (item->failCount > _failLimit) {
    _queue.pop_front();
    yms_core::WorkThreadAsyncInvokeDelay([this] { SendReport(); }, this, _settings.idleDelayMs);
    return;
  }
  _sendRequestJson(item->toJson(), [this](bool ok) { onItemSent(ok); }, this);
}

void ActionReport::onItemSent(bool ok) {
  if (ok) {
    // The queue can be empty here if quitStep() drained it while the request was under way.
    if (!_queue.empty()) _queue.pop_front();
    SendReport();
    return;
  }
  if (!_queue.empty()) _queue.front()->failCount++;
  yms_core::WorkThreadAsyncInvokeDelay([this] { SendReport(); }, this, _settings.retryDelayMs);
}

// The first check calibrates without waiting. Later ones wait more than syn seconds, and a syn of
// 0 turns repeats off. A failed calibration leaves _lastNtpTime unchanged, so the next turn tries
// again.
void ActionReport::ntpCheck() {
  if (_lastNtpTime != 0) {
    int syn = yms_core::get_ntp_syn_yalo();
    if (syn == 0) return;
    // Widened before multiplying, since a large number of seconds times 1000 would overflow an
    // int.
    if (serviceTimeMillis() - _lastNtpTime <= static_cast<int64_t>(syn) * 1000) return;
  }
  if (_running && yms_core::ntp_time_calibration_yalo()) _lastNtpTime = serviceTimeMillis();
}

void ActionReport::_sendRequestJson(const YmsJsonObject& obj, std::function<void(bool)> completion,
                                    yms_core::YmsThreadConsumer* owner) {
  std::string url = _settings.reportBase + "/report/add";
  std::string body = "data=" + YmsJsonValue(obj).toJson();
  RTC_LOG(LS_INFO) << "WorkThreadAsyncInvoke ActionReport sendRequestJson begin url = " << url;
  yms_core::YmsThread* hub = yms_core::GetYmsThread();
  yms_core::IHttpClient* client = hub ? hub->httpClient() : nullptr;
  if (!client) {
    // Without a client the completion runs synchronously, so for a queued item this counts as an
    // ordinary failure and leads to a delayed retry.
    if (completion) completion(false);
    return;
  }
  yms_core::YHttpRequest req(url, body, 10, _config.rtc_use_doh != 0, false);
  client->post(req,
               [this, completion = std::move(completion), owner](const yms_core::YHttpReply& reply) {
                 bool ok = reply.get_errno() == 0 && reply.get_status_code() == 200;
                 RTC_LOG(LS_INFO) << "WorkThreadAsyncInvoke ActionReport::_sendRequestJson finish result:" << ok;
                 if (!ok) {
                   const std::string why = describeFailedRequest(reply);
                   RTC_LOG(LS_WARNING) << "[request report failed] "
                                       << (why.empty() ? "status[" + std::to_string(reply.get_status_code()) + "]"
                                                       : why);
                 }
                 if (!completion) return;
                 // The queue is touched on the work thread only.
                 if (owner) {
                   yms_core::WorkThreadAsyncInvoke([completion, ok] { completion(ok); }, this);
                 } else {
                   completion(ok);
                 }
               },
               owner);
}

// Posts what is left without a completion, so these items are neither retried nor counted as
// failed. With 75 queued and a limit of 60, 60 are posted and 15 are cleared and added to
// _dropped.
void ActionReport::quitStep() {
  RTC_LOG(LS_INFO) << "[ActionReport thread has quit!]";
  size_t dropped = 0;
  size_t sent = 0;
  while (!_queue.empty()) {
    if (sent >= _settings.quitSendLimit) {
      dropped = _queue.size();
      _queue.clear();
      break;
    }
    _sendRequestJson(_queue.front()->toJson(), nullptr, nullptr);
    _queue.pop_front();
    ++sent;
  }
  if (dropped) {
    _dropped += dropped;
    RTC_LOG(LS_WARNING) << "[ActionReport] quit: sent " << sent << " items, dropped " << dropped;
  }
}

}  // namespace yms
