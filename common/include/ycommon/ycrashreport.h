#pragma once

// YCrashReport: the process-wide crash-report object. It holds the
// application name and version, the upload URL and the report folder,
// installs the crash handler and runs the registered callbacks, in the order
// they were added, when a crash is caught. Files, properties and URL
// properties (appended to the upload URL as a query when a report is made)
// are only taken while the handler is installed.

#include <functional>
#include <string>

#include "ycommon/yexport.h"

namespace Yalo {
namespace Common {

class YCOMMON_API YCrashReport {
 public:
  static YCrashReport& Instance();

  void SetAppName(const std::string& name);
  void SetAppVersion(const std::string& version);
  void SetCrashUrl(const std::string& url);
  void SetCrashDir(const std::string& dir);
  std::string GetAppName() const;
  std::string GetAppVersion() const;
  std::string GetCrashUrl() const;
  std::string GetCrashDir() const;

  bool IsMonitoring() const;
  // Installs the crash handler once; registers the callback runner always.
  void StartMonitor();
  void StopMonitor();

  // Callbacks are only ever added; one without a target is skipped.
  void AddCrashCallback(std::function<void()> callback);
  // These raise std::range_error("bad conversion") for text that is not UTF-8.
  void AddFile(const std::string& path);
  void AddProperty(const std::string& name, const std::string& value);
  void AddUrlProperty(const std::string& name, const std::string& value);

  ~YCrashReport();
  YCrashReport(const YCrashReport&) = delete;
  YCrashReport& operator=(const YCrashReport&) = delete;

  struct Impl;

 private:
  YCrashReport();
  Impl* d_;
};

}  // namespace Common
}  // namespace Yalo
