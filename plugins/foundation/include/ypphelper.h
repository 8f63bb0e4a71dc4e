// Start-up of every browser plug-in (switches, ppapi.json, crash report, log file), the
// one log function of plug-in code, and the JSON value helpers of the plug-ins.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Dynamic/Var.h>

#include "ycommon/ylog.h"

namespace pp {
class Instance;
}

namespace YPPHelper {

// ---- Start-up -------------------------------------------------------------------------------
// The value of " --name=value" on the process command line, "" when absent.
std::string GetSwitch(const std::string& name);
// Reads the switches and ppapi.json and fills the "global" configuration store.
void LoadConfig(const std::string& pluginName);
// Installs the crash report when the configuration names a crash URL.
void SetupCrashReport();
// The crash callback: adds who the user is and how loaded the machine was.
void OnCrash(const std::string& configPath, const std::string& version, const std::string& versionCode);
// The URL properties OnCrash adds, in order (the crash kit percent-encodes them in the URL).
std::vector<std::pair<std::string, std::string>> CrashUrlProperties(const std::string& configPath,
                                                                   const std::string& version,
                                                                   const std::string& versionCode);
// Opens the plug-in log file, its folder bounded by ppapi.json's
// "yppapi-log-folder-bytes" (default 100 MiB) and its texts by
// "yppapi-log-message-bytes" (see LoggedText).
void InitLog();
// A text as a log line takes it (every line WriteLog writes, so a page
// message or a name a page sent is bounded): whole up to the bound InitLog
// set (64 KiB by default), beyond it cut at the bound (never in a character)
// and followed by "...(cut, <length> bytes)".
std::string LoggedText(const std::string& text);

// Text of a key of the "global" store.
std::string GetGlobalText(const std::string& key);

// ---- Paths the page supplies --------------------------------------------------------------------
// LoadConfig fills the "global" store's "allowed-paths" from ppapi.json's
// "yppapi-allowed-paths" (an array of folders), by default with the root folder and the
// product's temporary folder. A page-supplied path is accepted only when, made absolute
// ("\" read as "/", ".." resolved, symbolic links of its existing part followed), it lies
// inside one of those folders, whole path components compared.
bool IsPathAllowed(const std::string& path);
// The absolute, resolved form IsPathAllowed compares; "" for an empty or unusable path.
std::string ResolvePath(const std::string& path);
// The folders of "allowed-paths", resolved.
std::vector<std::string> AllowedFolders();

// Where the process command line comes from (null: this process's own).
void SetCommandLineSource(std::function<std::string()> source);

// ---- Log ---------------------------------------------------------------------------------
// Levels are Yalo::Common::YLOG_LEVEL (DEBUG 0 .. ERROR 3); others are dropped.
void WriteLog(int level, const std::string& message, pp::Instance* instance, const std::string& file,
              const std::string& function, int line);
inline pp::Instance* Identity(pp::Instance* instance) { return instance; }
// "Class::method" out of the compiler's full function signature.
std::string FunctionName(const char* prettyFunction);
// Hides the values of secrets (tokens, signatures, passwords, keys, application ids) in a
// log text.
std::string MaskSecrets(const std::string& text);
// The calling thread's id as the log shows it.
unsigned long CurrentThreadId();

std::string IntToString(int value);
std::string UIntToString(unsigned long value);
std::string Int64ToString(int64_t value);
std::string DoubleToString(double value);

// ---- JSON values ---------------------------------------------------------------------------
using Value = Poco::Dynamic::Var;
// Objects become Poco::DynamicStruct, arrays std::vector<Value>; anything else, or a
// parse error, the empty value.
Value ParseJson(const std::string& text);
Value GetValue(const Value& value, const std::string& key, const Value& def = Value());
bool HasKey(const Value& value, const std::string& key);
void SetValue(Value& value, const std::string& key, const Value& member);
std::string ToText(const Value& value);
int ToInt(const Value& value);
bool ToBool(const Value& value);
// "{ "a" : 1, "b" : "x" }" with keys ascending; "" for values that are no object or array.
std::string ToJson(const Value& value);

}  // namespace YPPHelper

// One log statement of plug-in code.
#define YPP_LOG(level, message, instance)                                                              \
  YPPHelper::WriteLog((level), (message), YPPHelper::Identity(instance), __FILE__,                      \
                      YPPHelper::FunctionName(__PRETTY_FUNCTION__), __LINE__)
#define YPP_LOG_DEBUG(message, instance) YPP_LOG(Yalo::Common::DEBUG, message, instance)
#define YPP_LOG_INFO(message, instance) YPP_LOG(Yalo::Common::INFO, message, instance)
#define YPP_LOG_WARN(message, instance) YPP_LOG(Yalo::Common::WARN, message, instance)
#define YPP_LOG_ERROR(message, instance) YPP_LOG(Yalo::Common::ERROR, message, instance)
