#include "ycommon/ycrashreport.h"

#include <mutex>
#include <vector>

#include "ycommon/ycodec.h"
#include "ycommon/ypath.h"
#include "ycrashrpt/crashrpt.h"

namespace Yalo {
namespace Common {

namespace {

// The crash-report mutex: guards the creation of the object, the callback
// list and the running of the callbacks. Recursive, so that a callback may
// add callbacks. Never destroyed: a crash may come at any time.
std::recursive_mutex& crashMutex() {
  static auto* m = new std::recursive_mutex;
  return *m;
}

}  // namespace

struct YCrashReport::Impl {
  std::string appName;
  std::string appVersion;
  std::string crashUrl;
  std::string crashDir;
  std::vector<std::function<void()>> callbacks;
  bool monitoring = false;

  // Called by the kit at the first stage of a report.
  static int onCrash(const CrCrashInfo*, void*) {
    std::lock_guard<std::recursive_mutex> lk(crashMutex());
    Impl* d = YCrashReport::Instance().d_;
    // Callbacks added by a callback wait for the next report.
    const size_t n = d->callbacks.size();
    for (size_t i = 0; i < n; ++i) {
      std::function<void()> cb = d->callbacks[i];
      if (!cb) continue;
      // One failing callback must not cost the report or the ones after it.
      try {
        cb();
      } catch (...) {
      }
    }
    return CR_CB_CONTINUE;
  }
};

YCrashReport& YCrashReport::Instance() {
  std::lock_guard<std::recursive_mutex> lk(crashMutex());
  static YCrashReport instance;
  return instance;
}

YCrashReport::YCrashReport() : d_(new Impl) {}

YCrashReport::~YCrashReport() {
  StopMonitor();
  delete d_;
  d_ = nullptr;
}

void YCrashReport::SetAppName(const std::string& name) { d_->appName = name; }
void YCrashReport::SetAppVersion(const std::string& version) { d_->appVersion = version; }
void YCrashReport::SetCrashUrl(const std::string& url) { d_->crashUrl = url; }
void YCrashReport::SetCrashDir(const std::string& dir) { d_->crashDir = dir; }
std::string YCrashReport::GetAppName() const { return d_->appName; }
std::string YCrashReport::GetAppVersion() const { return d_->appVersion; }
std::string YCrashReport::GetCrashUrl() const { return d_->crashUrl; }
std::string YCrashReport::GetCrashDir() const { return d_->crashDir; }
bool YCrashReport::IsMonitoring() const { return d_->monitoring; }

void YCrashReport::StartMonitor() {
  if (d_->monitoring) return;
  try {
    Path::CreatePath(d_->crashDir);
  } catch (...) {
  }
  CrInstallInfo info;
  info.appName = d_->appName.c_str();
  info.appVersion = d_->appVersion.c_str();
  info.url = d_->crashUrl.c_str();
  info.flags = CR_INST_NO_GUI;
  info.saveDir = d_->crashDir.c_str();
  if (crInstall(&info) == 0) {
    crAddScreenshot(CR_AS_MAIN_WINDOW | CR_AS_USE_JPEG_FORMAT, 95);
    d_->monitoring = true;
  }
  crSetCrashCallback(&Impl::onCrash, nullptr);
}

void YCrashReport::StopMonitor() {
  if (d_ && d_->monitoring && crUninstall() == 0) d_->monitoring = false;
}

void YCrashReport::AddCrashCallback(std::function<void()> callback) {
  std::lock_guard<std::recursive_mutex> lk(crashMutex());
  d_->callbacks.push_back(std::move(callback));
}

void YCrashReport::AddFile(const std::string& path) {
  std::u16string p = Codec::utf82u16(path);
  crAddFile(p.c_str(), nullptr, nullptr, CR_AF_MAKE_FILE_COPY | CR_AF_MISSING_FILE_OK);
}

void YCrashReport::AddProperty(const std::string& name, const std::string& value) {
  std::u16string n = Codec::utf82u16(name);
  std::u16string v = Codec::utf82u16(value);
  crAddProperty(n.c_str(), v.c_str());
}

void YCrashReport::AddUrlProperty(const std::string& name, const std::string& value) {
  std::u16string n = Codec::utf82u16(name);
  std::u16string v = Codec::utf82u16(value);
  crAddUrlProperty(n.c_str(), v.c_str());
}

}  // namespace Common
}  // namespace Yalo
