// Plug-in start-up: switches, ppapi.json, crash report and the plug-in log.
#include "ypphelper.h"

#include <sys/syscall.h>
#include <unistd.h>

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

void InitLog() {
  std::string folder = Global("log-path").toString();
  if (folder.empty()) folder = Global("root-path").toString() + "log/";
  std::string name = Global("plugin-name").toString();
  YLog::Get("global").Init(name, folder, Yalo::Common::DEBUG, 5242880);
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

std::string MaskSecrets(const std::string& text) {
  // Names whose values are secrets, matched at the end of a key ignoring case
  // ("roomToken", "appSign", "password", "accessKey"...).
  static const char* const kSecretSuffixes[] = {"token", "sign", "signature", "password", "passwd", "pwd",
                                                "secret", "accesskey", "secretkey", "appkey", "ticket"};
  auto secret_key = [](const std::string& key) {
    std::string k;
    for (char c : key) k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* suffix : kSecretSuffixes) {
      std::string sfx = suffix;
      if (k.size() >= sfx.size() && k.compare(k.size() - sfx.size(), sfx.size(), sfx) == 0) return true;
    }
    return false;
  };
  auto is_key_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
  };
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // A key: a run of name characters, possibly quoted.
    if (!is_key_char(text[i])) {
      out += text[i++];
      continue;
    }
    size_t start = i;
    while (i < text.size() && is_key_char(text[i])) ++i;
    std::string key = text.substr(start, i - start);
    out += key;
    size_t j = i;
    if (j < text.size() && (text[j] == '"' || text[j] == '\'' || text[j] == '\\')) {
      // Closing quote of a quoted key (also an escaped one inside JSON text).
      while (j < text.size() && (text[j] == '"' || text[j] == '\'' || text[j] == '\\')) ++j;
    }
    size_t k = j;
    while (k < text.size() && text[k] == ' ') ++k;
    if (k >= text.size() || (text[k] != ':' && text[k] != '=') || !secret_key(key)) continue;
    ++k;
    while (k < text.size() && text[k] == ' ') ++k;
    // The value: a quoted text (quotes may be escaped) or a bare run up to a delimiter.
    size_t v = k;
    std::string quote;
    while (v < text.size() && (text[v] == '"' || text[v] == '\'' || text[v] == '\\')) quote += text[v++];
    size_t end = v;
    if (!quote.empty()) {
      char q = quote.back();
      while (end < text.size() && text[end] != q) ++end;
      while (end > v && text[end - 1] == '\\') --end;  // leave an escaping backslash to the quote
    } else {
      while (end < text.size() && text[end] != '&' && text[end] != ',' && text[end] != ' ' && text[end] != '}' &&
             text[end] != ';' && text[end] != '\n')
        ++end;
    }
    if (end == v) continue;
    out += text.substr(i, v - i);
    out += "***";
    i = end;
  }
  return out;
}

void WriteLog(int level, const std::string& message, pp::Instance* instance, const std::string& file,
              const std::string& function, int line) {
  if (level < Yalo::Common::DEBUG || level > Yalo::Common::ERROR) return;
  std::string prefix = "[" + UIntToString(CurrentThreadId()) + "]";
  std::string text = MaskSecrets(message);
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
