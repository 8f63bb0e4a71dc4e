/*
 * Tests YPPHelper: command line switches, the configuration built from them, crash report set-up,
 * the log file with its masking, and the JSON value helpers. A test puts a command line in place
 * through the CommandLine guard, calls LoadConfig, and reads the outcome from process-wide state
 * such as the "global" YConfig or the YCrashReport instance. That state outlives a test, so the
 * tests that depend on it load their own configuration first. Their files go under the folder
 * named by XDG_DATA_HOME.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include <Poco/Dynamic/Struct.h>

#include "sysutil.h"
#include "ycommon/yconfig.h"
#include "ycommon/ycrashreport.h"
#include "ycommon/ylog.h"
#include "ypepper/pp.h"
#include "ypphelper.h"

// The foundation links the plug-in side of the host contract, which asks every plug-in
// library for its module; this test program has none.
namespace pp {
Module* CreateModule() { return nullptr; }
}  // namespace pp

namespace {

using Yalo::Common::YConfig;

// XDG_DATA_HOME must be set: getenv gives null otherwise, and a std::string cannot be built from
// null. The added slash lets callers append names directly.
std::string AppData() { return std::string(std::getenv("XDG_DATA_HOME")) + "/"; }

// The parent folders come first because ofstream does not create them. An existing file is
// replaced, and the temporary stream closes at the end of its statement, so the text is on file
// before the caller reads it.
void WriteFile(const std::string& path, const std::string& text) {
  SysUtil::MakeParentDirectories(path);
  std::ofstream(path, std::ios::binary) << text;
}

// While an instance lives, switches are read from its line. The destructor clears the source even
// when a failed ASSERT leaves the test early. Instances do not nest: the inner one's end removes
// the source instead of restoring the outer one's.
class CommandLine {
 public:
  // The line is captured by copy, so the source does not depend on the argument staying alive.
  explicit CommandLine(const std::string& line) {
    YPPHelper::SetCommandLineSource([line] { return line; });
  }
  ~CommandLine() { YPPHelper::SetCommandLineSource(nullptr); }
};

TEST(YPPHelperSwitch, ReadsSwitchesFromTheCommandLine) {
  // The cases fix the parsing rules. The line is cut at " --" even inside quotes, so "a --b" in
  // quotes yields "a with its opening quote; two blanks before the dashes leave one in the value.
  // Quotes come off only as a pair, names are case-sensitive, and the first of two equal switches
  // wins. A value with a further = inside reads as empty.
  struct Case {
    const char* line;
    const char* name;
    const char* value;
  } cases[] = {
      {"/opt/app/shell --yppapi-log-path=E:/logs/ --other=1", "yppapi-log-path", "E:/logs/"},
      {"shell --yppapi-root-path=\"C:\\My Data\\\" --x=1", "yppapi-root-path", "C:\\My Data\\"},
      {"shell --yppapi-log-path= --x=1", "yppapi-log-path", ""},
      {"shell --yppapi-log-path --x=1", "yppapi-log-path", ""},
      {"shell --yppapi-log-path=D:/a=b", "yppapi-log-path", ""},
      {"shell --yppapi-log-path==x", "yppapi-log-path", "x"},
      {"shell --yppapi-log-path=\"a --b\"", "yppapi-log-path", "\"a"},
      {"shell --yppapi-log-path=first --yppapi-log-path=second", "yppapi-log-path", "first"},
      {"shell --yppapi-log-path=\"\"", "yppapi-log-path", ""},
      {"shell --yppapi-log-path=\"open", "yppapi-log-path", "\"open"},
      {"shell --YPPAPI-LOG-PATH=x --yppapi-log-path2=y", "yppapi-log-path", ""},
      {"shell --yppapi-log-path=v  --x=1", "yppapi-log-path", "v "},
      {"yppapi-log-path=fromfirstpiece", "yppapi-log-path", "fromfirstpiece"},
  };
  for (const auto& c : cases) {
    CommandLine cl(c.line);
    EXPECT_EQ(YPPHelper::GetSwitch(c.name), c.value) << c.line;
  }
  // Without a source, this process's own command line is read.
  EXPECT_EQ(YPPHelper::GetSwitch("no-such-switch"), "");
}

// A copy of the global settings as text, so that results of several loads can be held side by
// side.
struct Loaded {
  std::string file, root, log, name;
  bool configEmpty;
};

// The guard must be alive during LoadConfig. The values are copied out at once, because the next
// load changes the same "global" configuration.
Loaded Load(const std::string& line) {
  CommandLine cl(line);
  YPPHelper::LoadConfig("ypp_test");
  YConfig& g = YConfig::Get("global");
  return {g.get("ppapi-config-file").toString(), g.get("root-path").toString(), g.get("log-path").toString(),
          g.get("plugin-name").toString(), g.get("ppapi-config").isNull()};
}

TEST(YPPHelperConfig, PrecedenceIsSwitchThenFileThenDefault) {
  const std::string def = AppData() + "Brisa/Learner/config/ppapi.json";
  // A file left by an earlier run would hide the built-in defaults checked next.
  std::remove(def.c_str());
  Loaded none = Load("shell");
  EXPECT_EQ(none.file, def);
  EXPECT_EQ(none.root, AppData() + "Brisa/Learner/");
  EXPECT_EQ(none.log, AppData() + "Brisa/Learner/log/");
  EXPECT_EQ(none.name, "ypp_test");
  EXPECT_TRUE(none.configEmpty);

  WriteFile(def, R"({"yppapi-roo-path":"D:/data/","app-name":"x"})");
  Loaded file = Load("shell");
  EXPECT_EQ(file.root, "D:/data/");
  // The log folder follows the root unless it is set itself: "D:/data/" plus "log/".
  EXPECT_EQ(file.log, "D:/data/log/");
  EXPECT_FALSE(file.configEmpty);
  EXPECT_EQ(Load("shell --yppapi-log-path=E:/logs/").log, "E:/logs/");
  // The log switch leaves the root alone, which still comes from the file.
  EXPECT_EQ(Load("shell --yppapi-log-path=E:/logs/").root, "D:/data/");
  // A root switch moves the default log folder too, by plain concatenation.
  Loaded rootSwitch = Load("shell --yppapi-root-path=D:\\data");
  EXPECT_EQ(rootSwitch.root, "D:\\data");
  EXPECT_EQ(rootSwitch.log, "D:\\datalog/");

  // The root key in the file is "yppapi-roo-path"; "yppapi-root-path" there is not read.
  WriteFile(def, R"({"yppapi-root-path":"D:/ignored/","yppapi-log-path":"L:/x/"})");
  Loaded wrongKey = Load("shell");
  EXPECT_EQ(wrongKey.root, AppData() + "Brisa/Learner/");
  EXPECT_EQ(wrongKey.log, "L:/x/");

  // Another file named by switch; an array or broken text counts as no file.
  const std::string other = AppData() + "other.json";
  WriteFile(other, R"(["yppapi-roo-path"])");
  Loaded array = Load("shell --yppapi-config-file=" + other);
  EXPECT_EQ(array.file, other);
  EXPECT_EQ(array.root, AppData() + "Brisa/Learner/");
  WriteFile(other, R"({"yppapi-roo-path": 12})");
  // The quotes around the path are removed before the file is opened, and the number 12 is taken
  // as the text "12".
  EXPECT_EQ(Load("shell --yppapi-config-file=\"" + other + "\"").root, "12");
  std::remove(other.c_str());
  std::remove(def.c_str());
}

TEST(YPPHelperCrash, DefaultsAndProperties) {
  const std::string cfg = AppData() + "crash-test.json";
  WriteFile(cfg, R"({"crash-url":"http://127.0.0.1:9/crash","app-version-code":7})");
  {
    CommandLine cl("shell --yppapi-config-file=" + cfg + " --yppapi-root-path=" + AppData() + "root/");
    YPPHelper::LoadConfig("ypp_test");
  }
  // The command line guard is already gone, so set-up has to work from the configuration that
  // LoadConfig stored.
  YPPHelper::SetupCrashReport();
  auto& report = Yalo::Common::YCrashReport::Instance();
  // The file gives neither an application name nor a version name, so the defaults are expected
  // here and in the next check.
  EXPECT_EQ(report.GetAppName(), "yppapi");
  EXPECT_EQ(report.GetAppVersion(), "0.0.0");
  EXPECT_EQ(report.GetCrashUrl(), "http://127.0.0.1:9/crash");
  EXPECT_EQ(report.GetCrashDir(), AppData() + "root/crash/");

  using P = std::vector<std::pair<std::string, std::string>>;
  // The order of the pairs is part of the check. "uid" comes last, which the back() calls below
  // rely on; without a "tel" in the file it holds the default.
  EXPECT_EQ(YPPHelper::CrashUrlProperties(cfg, "0.0.0", "7"),
            (P{{"type", "crash"}, {"source", "win_stu"}, {"version", "0.0.0"}, {"vc", "7"}, {"uid", "11100000000"}}));
  // "tel" is read from the file at crash time.
  WriteFile(cfg, R"({"crash-url":"u","tel":"+86 138&x=1"})");
  // The value comes back unescaped, with its plus, blank and ampersand intact.
  EXPECT_EQ(YPPHelper::CrashUrlProperties(cfg, "1", "2").back().second, "+86 138&x=1");
  WriteFile(cfg, R"({"tel":13800000000})");
  EXPECT_EQ(YPPHelper::CrashUrlProperties(cfg, "1", "2").back().second, "13800000000");
  // A file that cannot be read gives the same default as a missing key.
  EXPECT_EQ(YPPHelper::CrashUrlProperties("/nonexistent.json", "1", "2").back().second, "11100000000");
  std::remove(cfg.c_str());
  // The report instance is process-wide, so it is stopped here and not carried into later tests.
  report.StopMonitor();
}

// Collects the lines of every file in the folder whose name starts with the prefix. The folder
// must end in a slash, since names are appended as they are. A folder that cannot be opened gives
// no lines, and readdir promises no order among several files.
std::vector<std::string> LogLines(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> lines;
  DIR* d = opendir(folder.c_str());
  if (!d) return lines;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // Searching backwards from position 0 can match only at the start, which makes this a
    // starts-with test.
    if (name.rfind(prefix, 0) != 0) continue;
    std::ifstream in(folder + name);
    for (std::string line; std::getline(in, line);) {
      // getline leaves the carriage return of a CRLF ending in place; without this the comparisons
      // of line ends would fail.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  closedir(d);
  return lines;
}

TEST(YPPHelperLog, WritesFormattedLinesToTheLogFile) {
  const std::string root = AppData() + "logroot/";
  {
    CommandLine cl("shell --yppapi-root-path=" + root);
    YPPHelper::LoadConfig("ypplogtest");
  }
  YPPHelper::InitLog();
  YPP_LOG_WARN("hello world", nullptr);
  // Neither FATAL nor the unknown level 9 produces a line, so the five log calls leave three.
  YPPHelper::WriteLog(Yalo::Common::FATAL, "never written", nullptr, __FILE__, "X::y", 1);
  YPPHelper::WriteLog(9, "never written", nullptr, __FILE__, "X::y", 1);
  YPPHelper::WriteLog(Yalo::Common::DEBUG, "", nullptr, "/src/a/b.cpp", "A::b", 7);
  YPPHelper::WriteLog(Yalo::Common::ERROR, R"(login {"roomToken":"s3cr3t","appSign":"abc","n":1} url?sign=zz&x=1)",
                      nullptr, "c.cpp", "C::d", 9);

  // The process id in the prefix keeps log files of other runs out of the count.
  auto lines = LogLines(root + "log/", "ypplogtest_" + std::to_string(getpid()) + "_");
  ASSERT_EQ(lines.size(), 3u);
  std::string tid = std::to_string(YPPHelper::CurrentThreadId());
  char padded[32];
  // The thread id appears twice in a line: padded to six digits after the level and plain before
  // the message. An id of 4321 shows as [004321] and [4321].
  std::snprintf(padded, sizeof padded, "%06lu", YPPHelper::CurrentThreadId());
  std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
  // The stamp is 23 characters: ten for the date, one blank, and twelve for the time with
  // milliseconds.
  EXPECT_TRUE(std::regex_match(lines[0].substr(0, 23), stamp)) << lines[0];
  const std::string head = "  WARN[" + std::string(padded) + "] ";
  EXPECT_EQ(lines[0].substr(23, head.size()), head) << lines[0];
  // The TEST macro turns the body into the TestBody method of a class ending in _Test, and that is
  // the function name logged.
  EXPECT_NE(lines[0].find("WritesFormattedLinesToTheLogFile_Test::TestBody:"), std::string::npos) << lines[0];
  const std::string tail = " [" + tid + "]hello world, source:ypphelper_test.cpp";
  ASSERT_GT(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail) << lines[0];
  EXPECT_NE(lines[1].find("DEBUG[" + std::string(padded) + "] A::b:7 [" + tid + "], source:b.cpp"), std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2].find("s3cr3t"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[2].find("abc"), std::string::npos) << lines[2];
  // Masking reaches both JSON keys and URL parameters within one message, and leaves neighbours
  // such as "n" and "x" readable.
  EXPECT_NE(lines[2].find(R"("roomToken":"***","appSign":"***","n":1} url?sign=***&x=1)"), std::string::npos)
      << lines[2];
  SysUtil::DeleteDirectoryTree(SysUtil::Utf8ToWide(root), true);
}

TEST(YPPHelperLog, MasksSecretValues) {
  // A key must match as a whole: tokenExpire and signalServer stay as they are. Escaped quotes
  // around a value survive, an empty value stays empty, and the text after the value's end is
  // kept.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"token=abc&x=1", "token=***&x=1"},
      {R"({\"token\":\"abc\",\"x\":1})", R"({\"token\":\"***\",\"x\":1})"},
      {"password: hunter2, user: bob", "password: ***, user: bob"},
      {"tokenExpire=3600 signalServer=ws://x", "tokenExpire=3600 signalServer=ws://x"},
      {"no secrets here", "no secrets here"},
      {"token=", "token="},
      {R"({"appId":"a1b2","token":"t","user":"u"})", R"({"appId":"***","token":"***","user":"u"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(YPPHelper::MaskSecrets(c.in), c.out);
}

TEST(YPPHelperLog, NumberTextsAndFunctionNames) {
  EXPECT_EQ(YPPHelper::DoubleToString(0), "0.000000");
  EXPECT_EQ(YPPHelper::DoubleToString(2048), "2048.000000");
  EXPECT_EQ(YPPHelper::DoubleToString(18.4), "18.400000");
  EXPECT_EQ(YPPHelper::Int64ToString(-1), "-1");
  EXPECT_EQ(YPPHelper::UIntToString(4294967295ul), "4294967295");
  EXPECT_EQ(YPPHelper::IntToString(-42), "-42");
  EXPECT_EQ(YPPHelper::FunctionName("void YPPZego::HandleMessage(const pp::Var&)"), "YPPZego::HandleMessage");
  // The blank and comma inside the return type's template arguments must not be taken for the
  // start of the name.
  EXPECT_EQ(YPPHelper::FunctionName("static std::map<int, int> A::B<int>::get(int)"), "A::B<int>::get");
  EXPECT_EQ(YPPHelper::FunctionName("int main()"), "main");
  EXPECT_EQ(YPPHelper::Identity(nullptr), nullptr);
}

TEST(YPPHelperJson, ValueHelpers) {
  using YPPHelper::Value;
  // The members cover the awkward conversions: a nested object, a mixed list, a number close to
  // zero and a number written with a thousands comma.
  Value v = YPPHelper::ParseJson(R"({"b":1,"a":"x","n":{"k":true},"l":[1,2.5,"s"],"f":0.0000001,"t":"1,234"})");
  ASSERT_TRUE(YPPHelper::HasKey(v, "n"));
  EXPECT_FALSE(YPPHelper::HasKey(v, "zz"));
  EXPECT_EQ(YPPHelper::ToText(YPPHelper::GetValue(v, "a")), "x");
  EXPECT_EQ(YPPHelper::ToText(YPPHelper::GetValue(v, "b")), "1");
  EXPECT_EQ(YPPHelper::ToText(YPPHelper::GetValue(YPPHelper::GetValue(v, "n"), "k")), "1");
  EXPECT_EQ(YPPHelper::ToText(YPPHelper::GetValue(v, "missing", Value("dflt"))), "dflt");
  EXPECT_EQ(YPPHelper::ToInt(YPPHelper::GetValue(v, "t")), 1234);
  // Text that is no number converts to 0 and does not throw.
  EXPECT_EQ(YPPHelper::ToInt(YPPHelper::GetValue(v, "a")), 0);
  // A number as small as 0.0000001 counts as false, while the non-empty text "x" counts as true.
  EXPECT_FALSE(YPPHelper::ToBool(YPPHelper::GetValue(v, "f")));
  EXPECT_TRUE(YPPHelper::ToBool(YPPHelper::GetValue(v, "a")));
  EXPECT_EQ(YPPHelper::ToJson(YPPHelper::GetValue(v, "l")), R"([ 1, 2.5, "s" ])");
  // A list has no plain text form, so ToText gives an empty string where ToJson writes it out.
  EXPECT_EQ(YPPHelper::ToText(YPPHelper::GetValue(v, "l")), "");

  // A bare number or string is valid JSON but is turned down like broken text.
  for (const char* bad : {"", "nope", "42", "\"s\"", "{\"a\":"}) EXPECT_TRUE(YPPHelper::ParseJson(bad).isEmpty()) << bad;

  Value empty;
  // Setting a key on an empty value makes it an object. The second call replaces the first, and
  // the output is ordered by key, so "a" comes before "instance".
  YPPHelper::SetValue(empty, "instance", Value(3));
  YPPHelper::SetValue(empty, "instance", Value(4));
  YPPHelper::SetValue(empty, "a", Value("z"));
  EXPECT_EQ(YPPHelper::ToJson(empty), R"({ "a" : "z", "instance" : 4 })");
  Value scalar(5);
  // A scalar cannot take a key: the call leaves it at 5, and its JSON text is empty.
  YPPHelper::SetValue(scalar, "x", Value(1));
  EXPECT_EQ(YPPHelper::ToInt(scalar), 5);
  EXPECT_EQ(YPPHelper::ToJson(scalar), "");
}

}  // namespace
