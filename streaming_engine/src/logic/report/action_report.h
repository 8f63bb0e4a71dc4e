#pragma once

// The engine's single report queue: items are stamped, queued and posted to
// the report service one by one ("data=" + the item's JSON), with retries.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "report/action_item.h"
#include "report/yms_winping.h"
#include "yms/yms_engine_options.h"
#include "yms_core/yms_thread.h"
#include "yms_engine_parts.h"

namespace yms {

// Where reports go and how the queue paces itself. Defaults come from the
// settings "report_host", "ping_rtc_url" and "ping_public_url" of the
// engine's config.ini, else the built-in values.
struct ActionReportSettings {
  std::string reportBase;  // scheme and host, e.g. "https://" + report host
  // Said once in the log when the queue starts: that the report host was not
  // set, or was not in a form it takes, and where the reports go instead.
  std::string reportHostNote;
  std::string rtcPingUrl;
  std::string publicPingUrl;
  int idleDelayMs = 1000;
  int retryDelayMs = 20000;
  uint32_t statsIntervalMs = 300000;
  size_t maxQueued = 2000;  // while the service is unreachable
  size_t quitSendLimit = 60;
  int pingPauseMs = 2000;
  static ActionReportSettings defaults();
};

// The report host of the "report_host" setting: "host[:port]", or an https
// URL of it ("https://host[:port]", alone or followed by "/" or
// "/report/add"). False for anything else (another scheme, another path, a
// query, user information, an empty host).
bool reportHostOf(const std::string& setting, std::string* host);

class ActionReport : public yms_core::YmsThreadConsumer, public ActionReportBase {
 public:
  ActionReport();
  explicit ActionReport(const ActionReportSettings& settings);
  ~ActionReport() override;

  bool init(const std::string& appId, const IYmsEngineConfig& config) override;
  bool start() override;
  void stop() override;
  void addItem(std::shared_ptr<IActionItem> item) override;

  int failureLimit() const { return _failLimit; }
  HostPing& hostPing() { return _ping; }
  // Items dropped because the queue was full or the quit limit was passed.
  uint64_t droppedItems() const { return _dropped; }

 private:
  void SendReport();
  void queueTurn();
  void ntpCheck();
  void onItemSent(bool ok);
  void quitStep();
  void _fillItemCommon(IActionItem* item) const;
  void _sendRequestJson(const yms_core::YmsJsonObject& obj, std::function<void(bool)> completion,
                        yms_core::YmsThreadConsumer* owner);

  ActionReportSettings _settings;
  std::string _appId;
  IYmsEngineConfig _config;
  std::atomic<bool> _running{false};
  std::deque<std::shared_ptr<IActionItem>> _queue;  // work thread only
  int32_t _failLimit = 5;
  int64_t _lastNtpTime = 0;       // network thread only
  uint32_t _lastStatsTime = 0;    // work thread (and start's caller)
  std::atomic<uint64_t> _dropped{0};
  HostPing _ping;
};

}  // namespace yms
