/*
 * Loads two probe libraries into one process and checks that each keeps its own copy of the rtc
 * logging code, apart from the copy in the test program. The test registers a sink of its own,
 * makes both libraries log in turn, and then searches the three collected texts for lines that
 * crossed over. Last it lists the dynamic symbols of both libraries with nm and requires that no
 * rtc, sigslot or webrtc name is among them.
 */
#include <dlfcn.h>
#include <stdio.h>

#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "rtc_base/logging.h"

namespace {

struct ProbeApi {
  void* handle = nullptr;
  void (*start)() = nullptr;
  bool (*log)(const char*) = nullptr;
  int (*lines)(char*, size_t) = nullptr;
  int (*min_severity)() = nullptr;
  void (*stop)() = nullptr;

  bool Load(const char* path) {
    // RTLD_LOCAL keeps this library's symbols out of later lookups, so the second probe cannot
    // bind to the first one's definitions. RTLD_NOW makes an unresolved symbol fail here and not
    // at a first call.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    start = reinterpret_cast<void (*)()>(dlsym(handle, "probe_start"));
    log = reinterpret_cast<bool (*)(const char*)>(dlsym(handle, "probe_log"));
    lines = reinterpret_cast<int (*)(char*, size_t)>(dlsym(handle, "probe_lines"));
    min_severity = reinterpret_cast<int (*)()>(dlsym(handle, "probe_min_severity"));
    stop = reinterpret_cast<void (*)()>(dlsym(handle, "probe_stop"));
    return start && log && lines && min_severity && stop;
  }
  std::string Text() {
    char buf[4096];
    lines(buf, sizeof(buf));
    return buf;
  }
};

class MainSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override { text += message; }
  std::string text;
};

// The dynamic symbols a library defines, demangled.
std::string DefinedDynamicSymbols(const char* path) {
  // Error output is merged in, so a failed nm run shows up in the assertion message.
  std::string cmd = std::string("nm -D --defined-only -C '") + path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof(buf), p)) out += buf;
  pclose(p);
  return out;
}

TEST(RtcTwoLibraries, EachLibraryHasItsOwnHiddenCopy) {
  ProbeApi a, b;
  ASSERT_TRUE(a.Load(PROBE_A_PATH)) << dlerror();
  ASSERT_TRUE(b.Load(PROBE_B_PATH)) << dlerror();

  MainSink main_sink;
  rtc::LogMessage::AddLogToStream(&main_sink, rtc::LS_INFO);

  a.start();
  EXPECT_EQ(rtc::LS_INFO, a.min_severity());
  EXPECT_EQ(rtc::LS_NONE, b.min_severity());  // B's facility knows nothing of A's sink
  ASSERT_TRUE(a.log("first"));
  b.start();
  ASSERT_TRUE(b.log("second"));
  ASSERT_TRUE(a.log("third"));
  RTC_LOG(LS_INFO) << "main";

  // A null buffer of size 0 asks for the count alone.
  EXPECT_EQ(2, a.lines(nullptr, 0));
  EXPECT_EQ(1, b.lines(nullptr, 0));
  std::string ta = a.Text(), tb = b.Text();
  EXPECT_NE(std::string::npos, ta.find("probe_a: first"));
  EXPECT_NE(std::string::npos, ta.find("probe_a: third"));
  EXPECT_EQ(std::string::npos, ta.find("second"));
  EXPECT_NE(std::string::npos, tb.find("probe_b: second"));
  EXPECT_EQ(std::string::npos, tb.find("main"));
  EXPECT_EQ(std::string::npos, main_sink.text.find("probe_"));
  EXPECT_NE(std::string::npos, main_sink.text.find("main"));

  a.stop();
  b.stop();
  // The sink lives on this stack frame, so it has to be unregistered before the test returns.
  rtc::LogMessage::RemoveLogToStream(&main_sink);
  // The libraries stay loaded: their process-wide objects live until exit.

  for (const char* path : {PROBE_A_PATH, PROBE_B_PATH}) {
    std::string syms = DefinedDynamicSymbols(path);
    // Finding probe_start proves that nm really listed the library; an empty listing would pass
    // the absence checks below.
    ASSERT_NE(std::string::npos, syms.find("probe_start")) << syms;
    for (const char* ns : {"rtc::", "sigslot::", "webrtc::"})
      EXPECT_EQ(std::string::npos, syms.find(ns)) << path << " exports " << ns << "\n"
                                                  << syms;
  }
}

}  // namespace
