// Plug-in start-up: switches, ppapi.json, crash report and the plug-in log.
#include "ypphelper.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "ycommon/yconfig.h"
#include "ycommon/ycrashreport.h"
#include "ycommon/yfile.h"
#include "ycommon/ylog.h"
#include "ycommon/ypath.h"
#include "ycommon/ystring.h"
#include "ycommon/ysystem.h"
#include "ycommon/yvar.h"
#include "platform_os/log_files.h"
#include "platform_os/text.h"
#include "ypepper/pp.h"
#include "sysutil.h"

using Yalo::Common::YConfig;
using Yalo::Common::YLog;
using Yalo::Common::YVar;

namespace YPPHelper {
namespace {

std::mutex g_cmdline_mutex;
std::function<std::string()> g_cmdline_source;

// This process's command line: its arguments joined by blanks.
std::string OwnCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  for (char& c : raw)
    if (c == '\0') c = ' ';
  return raw;
}

std::string CommandLine() {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> lock(g_cmdline_mutex);
    source = g_cmdline_source;
  }
  return source ? source() : OwnCommandLine();
}

YVar Global(const std::string& key) { return YConfig::Get("global").get(key); }

}  // namespace

void SetCommandLineSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(g_cmdline_mutex);
  g_cmdline_source = std::move(source);
}

std::string GetGlobalText(const std::string& key) { return Global(key).toString(); }

std::string GetSwitch(const std::string& name) {
  std::string value;
  bool found = false;
  for (const std::string& piece : Yalo::Common::String::Split(CommandLine(), " --", true)) {
    std::vector<std::string> parts = Yalo::Common::String::Split(piece, "=", true);
    if (parts.size() == 2 && parts[0] == name) {
      value = parts[1];
      found = true;
      break;
    }
  }
  if (!found) return std::string();
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

void LoadConfig(const std::string& pluginName) {
  std::string path = GetSwitch("yppapi-config-file");
  if (path.empty()) path = Yalo::Common::Path::GetAppDataPath() + "Brisa/Learner/config/ppapi.json";
  std::string text = Yalo::Common::File::ReadAll(path);
  YVar config = YVar::fromJsonString(text);
  // The root folder's key is spelled "yppapi-roo-path" in the file.
  std::string root = config.value("yppapi-roo-path", YVar()).toString();
  std::string log = config.value("yppapi-log-path", YVar()).toString();
  std::string log_switch = GetSwitch("yppapi-log-path");
  if (!log_switch.empty()) log = log_switch;
  std::string root_switch = GetSwitch("yppapi-root-path");
  if (!root_switch.empty()) root = root_switch;
  if (root.empty()) root = Yalo::Common::Path::GetAppDataPath() + "Brisa/Learner/";
  if (log.empty()) log = root + "log/";
  YConfig& global = YConfig::Get("global");
  global.set("ppapi-config-file", YVar(path));
  global.set("ppapi-config", config);
  global.set("plugin-name", YVar(pluginName));
  global.set("root-path", YVar(root));
  global.set("log-path", YVar(log));
  YVar allowed = config.value("yppapi-allowed-paths", YVar());
  if (!allowed.isArray()) {
    allowed = YVar();
    allowed.append(YVar(root));
    allowed.append(YVar(SysUtil::WideToUtf8(SysUtil::GetProductTempDirectory())));
  }
  global.set("allowed-paths", allowed);
}

std::vector<std::pair<std::string, std::string>> CrashUrlProperties(const std::string& configPath,
                                                                   const std::string& version,
                                                                   const std::string& versionCode) {
  YVar config = YVar::fromJsonString(Yalo::Common::File::ReadAll(configPath));
  std::string uid = config.value("tel", YVar("11100000000")).toString();
  // The crash kit percent-encodes every name and value when it joins them to the upload
  // URL, so they are handed over as they are (encoding here would encode twice).
  return {{"type", "crash"}, {"source", "win_stu"}, {"version", version}, {"vc", versionCode}, {"uid", uid}};
}

void OnCrash(const std::string& configPath, const std::string& version, const std::string& versionCode) {
  auto& report = Yalo::Common::YCrashReport::Instance();
  for (const auto& kv : CrashUrlProperties(configPath, version, versionCode)) report.AddUrlProperty(kv.first, kv.second);
  report.AddProperty("timestamp", Int64ToString(Yalo::Common::Time::CurrentTimeStamp("ms")));
  report.AddProperty("total-cpu", IntToString(Yalo::Common::Sys::GetTotalCpuUsage()));
  report.AddProperty("total-memory", IntToString(Yalo::Common::Sys::GetTotalMemUsage()));
  report.AddProperty("current-cpu", IntToString(Yalo::Common::Sys::GetProcessCpuUsage(-1)));
  report.AddProperty("current-memory", DoubleToString(Yalo::Common::Sys::GetProcessMemUsage(-1)));
}

void SetupCrashReport() {
  std::string path = Global("ppapi-config-file").toString();
  YVar config = Global("ppapi-config");
  std::string name = config.value("app-name", YVar("yppapi")).toString();
  std::string version = config.value("app-version", YVar("0.0.0")).toString();
  std::string code = config.value("app-version-code", YVar("0")).toString();
  std::string url = config.value("crash-url", YVar()).toString();
  std::string folder = Global("root-path").toString() + "crash/";
  if (url.empty()) return;
  auto& report = Yalo::Common::YCrashReport::Instance();
  report.SetAppName(name);
  report.SetAppVersion(version);
  report.SetCrashUrl(url);
  report.SetCrashDir(folder);
  report.StartMonitor();
  report.AddCrashCallback([path, version, code] { OnCrash(path, version, code); });
}

namespace {

// The longest text (a page message, or a name a page chose) a log line takes
// whole: settable by ppapi.json's "yppapi-log-message-bytes".
constexpr size_t kDefaultLoggedMessageBytes = 65536;
std::atomic<size_t> g_logged_message_bytes{kDefaultLoggedMessageBytes};

// A non-negative whole number of ppapi.json, or def when absent or unusable.
uint64_t ConfigBytes(const YVar& config, const char* key, uint64_t def) {
  YVar v = config.value(key, YVar());
  if (!v.isInt() || v.isBool() || v.toLongLong() < 0) return def;
  return static_cast<uint64_t>(v.toLongLong());
}

}  // namespace

void InitLog() {
  std::string folder = Global("log-path").toString();
  if (folder.empty()) folder = Global("root-path").toString() + "log/";
  std::string name = Global("plugin-name").toString();
  YVar config = Global("ppapi-config");
  const uint64_t message = ConfigBytes(config, "yppapi-log-message-bytes", kDefaultLoggedMessageBytes);
  g_logged_message_bytes = message ? static_cast<size_t>(message) : kDefaultLoggedMessageBytes;
  YLog& log = YLog::Get("global");
  // The log's files together: "yppapi-log-folder-bytes" (0: no bound), by default 100 MiB.
  log.SetFolderLimit(ConfigBytes(config, "yppapi-log-folder-bytes", platform_os::kDefaultLogFolderBytes));
  log.Init(name, folder, Yalo::Common::DEBUG, 5242880);
}

std::string LoggedText(const std::string& text) {
  const size_t bound = g_logged_message_bytes;
  if (text.size() <= bound) return text;
  size_t cut = bound;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // no split character
  return text.substr(0, cut) + "...(cut, " + std::to_string(text.size()) + " bytes)";
}

// ---- Log ----------------------------------------------------------------------------------------
unsigned long CurrentThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

std::string FunctionName(const char* prettyFunction) {
  if (!prettyFunction) return std::string();
  std::string s = prettyFunction;
  // Cut the parameter list (the first "(" outside template brackets), then the return type.
  int depth = 0;
  size_t open = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') ++depth;
    else if (s[i] == '>') --depth;
    else if (s[i] == '(' && depth == 0) {
      // "operator()" keeps its own brackets.
      if (i >= 8 && s.compare(i - 8, 8, "operator") == 0 && i + 1 < s.size() && s[i + 1] == ')') {
        ++i;
        continue;
      }
      open = i;
      break;
    }
  }
  if (open != std::string::npos) s = s.substr(0, open);
  depth = 0;
  for (size_t i = s.size(); i-- > 0;) {
    if (s[i] == '>') ++depth;
    else if (s[i] == '<') --depth;
    else if (s[i] == ' ' && depth == 0) return s.substr(i + 1);
  }
  return s;
}

// Besides the credentials and URLs every log masks, a page's application id ("appId",
// sent with the live-room start) is the plug-ins' secret.
std::string MaskSecrets(const std::string& text) {
  return platform_os::maskUrlsInText(text, platform_os::accountKeys());
}

void WriteLog(int level, const std::string& message, pp::Instance* instance, const std::string& file,
              const std::string& function, int line) {
  if (level < Yalo::Common::DEBUG || level > Yalo::Common::ERROR) return;
  std::string prefix = "[" + UIntToString(CurrentThreadId()) + "]";
  // Masked whole first, so that a cut never leaves part of a secret unmasked.
  std::string text = LoggedText(MaskSecrets(message));
  if (instance) {
    prefix += "<" + IntToString(instance->pp_instance()) + ">";
    PP_LogLevel console = level == Yalo::Common::WARN    ? PP_LOGLEVEL_WARNING
                          : level == Yalo::Common::ERROR ? PP_LOGLEVEL_ERROR
                                                         : PP_LOGLEVEL_LOG;
    std::string shown = function + ":" + IntToString(line) + "  " + prefix + text;
    instance->LogToConsoleWithSource(console, pp::Var(file), pp::Var(shown));
  }
  YLog& log = YLog::Get("global");
  log.Write(level, YLog::FormatLog(level, file, function, line, prefix + text));
}

std::string IntToString(int value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d", value);
  return buf;
}

std::string UIntToString(unsigned long value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lu", value);
  return buf;
}

std::string Int64ToString(int64_t value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%" PRId64, value);
  return buf;
}

std::string DoubleToString(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", value);
  return buf;
}

}  // namespace YPPHelper
