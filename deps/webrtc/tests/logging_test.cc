/*
 * Checks the log's line format, severity filtering, sink registration, keyword configuration and
 * multi-line dumps. The RtcLogging fixture fixes the clock, thread id and time zone, so whole
 * lines can be compared as text, and registers a capturing sink at the lowest severity. Log
 * settings and sinks are global to the process, so each fixture test has to leave them as it found
 * them; TearDown undoes what the tests change. A message is delivered when its temporary
 * LogMessage is destroyed at the end of the statement, so the sink can be read on the next line.
 */
#include <stdlib.h>
#include <time.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace {

// Uses the sink form that gets text without a severity. The mutex covers lines delivered from
// other threads while a test reads.
class CaptureSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  // Returns a copy, so callers can walk the lines after the lock is released.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::string last() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty string when nothing arrived makes a comparison fail cleanly, where back() on an
    // empty vector would be undefined.
    return lines_.empty() ? std::string() : lines_.back();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// 2020-11-03 10:15:42.007, shown in UTC.
int64_t FixedClock() {
  struct tm tm = {};
  // struct tm counts years from 1900 and months from 0, so 120 is 2020 and 10 is November.
  tm.tm_year = 120;
  tm.tm_mon = 10;
  tm.tm_mday = 3;
  tm.tm_hour = 10;
  tm.tm_min = 15;
  tm.tm_sec = 42;
  // timegm reads the fields as UTC whatever the local zone. The cast comes before the
  // multiplication so that milliseconds are computed in 64 bits; the 7 shows up as 007 in the
  // timestamps.
  return static_cast<int64_t>(timegm(&tm)) * 1000 + 7;
}
uint64_t FixedThreadId() { return 4321; }

// Holds the shared setup. A test that needs another minimum for sink_ removes it first, because
// adding it again would create a second registration.
class RtcLogging : public ::testing::Test {
 protected:
  void SetUp() override {
    // TZ has to be set before tzset(), which reads it.
    setenv("TZ", "UTC", 1);
    tzset();
    rtc::LogMessage::SetClockForTesting(&FixedClock);
    rtc::LogMessage::SetThreadIdForTesting(&FixedThreadId);
    rtc::LogMessage::AddLogToStream(&sink_, rtc::LS_SENSITIVE);
  }
  void TearDown() override {
    // Loops because a sink can be registered more than once and one call removes one registration.
    // The probe runs only when the reported severity is LS_NONE, which by itself cannot tell a
    // sink at that level from an absent one.
    while (rtc::LogMessage::GetLogToStream(&sink_) != rtc::LS_NONE ||
           HasRegistration(&sink_))
      rtc::LogMessage::RemoveLogToStream(&sink_);
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    rtc::LogMessage::LogTimestamps(false);
    rtc::LogMessage::LogThreads(false);
    rtc::LogMessage::SetClockForTesting(nullptr);
    rtc::LogMessage::SetThreadIdForTesting(nullptr);
  }
  // A sink registered at LS_NONE reports LS_NONE either way: probe it.
  static bool HasRegistration(CaptureSink* sink) {
    // Probing discards the captured lines, so it suits only teardown. LS_NETWORK passes even a
    // minimum of LS_NONE, so a registered sink is sure to receive the probe.
    sink->clear();
    rtc::LogMessage(nullptr, 0, rtc::LS_NETWORK).stream() << "probe";
    return !sink->lines().empty();
  }
  CaptureSink sink_;
};

TEST(RtcLoggingDefaults, GlobalMinimumStartsAtNoneAndOnlyHighSeveritiesPass) {
  // Runs before any fixture registers a sink.
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetMinLogSeverity());
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetLogToDebug());
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetLogToStream(nullptr));
  // LS_NONE ranks above LS_ERROR but below the stream, camera and network severities, so a minimum
  // of LS_NONE blocks errors and still lets those through.
  EXPECT_FALSE(rtc::LogMessage::Loggable(rtc::LS_ERROR));
  for (int sev = rtc::LS_NONE; sev <= rtc::LS_NETWORK; ++sev)
    EXPECT_TRUE(rtc::LogMessage::Loggable(static_cast<rtc::LoggingSeverity>(sev)));
}

// Timestamps bring the severity tag and the TID part with them; with timestamps off, just the file
// and line remain. Plain severities and LS_NONE have an empty tag.
TEST_F(RtcLogging, LineFormatPerSeverityWithAndWithoutTimestamps) {
  struct Case {
    rtc::LoggingSeverity sev;
    const char* tag;
  } cases[] = {
      {rtc::LS_SENSITIVE, ""},
      {rtc::LS_VERBOSE, ""},
      {rtc::LS_INFO, ""},
      {rtc::LS_WARNING, "[LS_WARNING]"},
      {rtc::LS_ERROR, "[LS_ERROR]"},
      {rtc::LS_NONE, ""},
      {rtc::LS_VIDEOSTREAM, "[LS_VIDEOSTREAM]"},
      {rtc::LS_AUDIOSTREAM, "[LS_AUDIOSTREAM]"},
      {rtc::LS_CAMERA, "[LS_CAMERA]"},
      {rtc::LS_NETWORK, "[LS_NETWORK]"},
  };
  for (const Case& c : cases) {
    rtc::LogMessage::LogTimestamps(true);
    rtc::LogMessage("src/capture.cc", 42, c.sev).stream() << "camera busy";
    EXPECT_EQ(std::string("[2020-11-03 10:15:42 007] ") + c.tag +
                  "[TID:4321](capture.cc:42): camera busy\n",
              sink_.last())
        << "severity " << c.sev;
    rtc::LogMessage::LogTimestamps(false);
    rtc::LogMessage("src/capture.cc", 42, c.sev).stream() << "camera busy";
    EXPECT_EQ("(capture.cc:42): camera busy\n", sink_.last()) << "severity " << c.sev;
  }
  // The numbers themselves matter: SeveritySink prints the severity as a number, and a camera line
  // is expected to begin with 8.
  EXPECT_EQ(6, rtc::LS_VIDEOSTREAM);
  EXPECT_EQ(7, rtc::LS_AUDIOSTREAM);
  EXPECT_EQ(8, rtc::LS_CAMERA);
  EXPECT_EQ(9, rtc::LS_NETWORK);
}

// The name starts after the last slash or backslash, whichever comes later, so mixed paths work. A
// path ending in a separator leaves an empty name, while a null file drops the whole location.
TEST_F(RtcLogging, FileBaseNameAndOptionalParts) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"capture.cc", "(capture.cc:7): x\n"},
      {"/home/a/b/capture.cc", "(capture.cc:7): x\n"},
      {"C:\\src\\capture.cc", "(capture.cc:7): x\n"},
      {"C:/src\\media\\capture.cc", "(capture.cc:7): x\n"},
      {"C:\\src/media/capture.cc", "(capture.cc:7): x\n"},
      {"dir/", "(:7): x\n"},
      {nullptr, "x\n"},
  };
  for (const Case& c : cases) {
    rtc::LogMessage(c.file, 7, rtc::LS_INFO).stream() << "x";
    EXPECT_EQ(c.expected, sink_.last()) << (c.file ? c.file : "(null)");
  }
  // This thread prefix is separate from the TID part that comes with timestamps: it has no label
  // and is followed by a space.
  rtc::LogMessage::LogThreads(true);
  rtc::LogMessage("a.cc", 1, rtc::LS_INFO).stream() << "t";
  EXPECT_EQ("[4321] (a.cc:1): t\n", sink_.last());
  rtc::LogMessage::LogThreads(false);
  rtc::LogMessage("a.cc", 2, rtc::LS_INFO, std::string("Tag")).stream() << "tagged";
  EXPECT_EQ("(a.cc:2): Tag: tagged\n", sink_.last());
}

TEST_F(RtcLogging, ErrorContextSuffix) {
  // The code is printed as eight hex digits, followed by the system's text for it when there is
  // one.
  rtc::LogMessage("a.cc", 3, rtc::LS_ERROR, rtc::ERRCTX_ERRNO, 5).stream() << "io";
  EXPECT_EQ(std::string("(a.cc:3): io : [0x00000005] ") + strerror(5) + "\n",
            sink_.last());
  // A code the system cannot describe shows only the number.
  rtc::LogMessage("a.cc", 4, rtc::LS_ERROR, rtc::ERRCTX_HRESULT,
                  static_cast<int>(0x80004005u))
          .stream()
      << "com";
  EXPECT_EQ("(a.cc:4): com : [0x80004005]\n", sink_.last());
  // A negative code appears as its 32-bit two's complement, so -2 becomes 0xfffffffe.
  rtc::LogMessage("a.cc", 5, rtc::LS_ERROR, rtc::ERRCTX_HRESULT, -2).stream() << "neg";
  EXPECT_EQ("(a.cc:5): neg : [0xfffffffe]\n", sink_.last());
}

TEST_F(RtcLogging, MacroBuildsNothingBelowTheGlobalMinimum) {
  // Replaces the fixture's registration, whose low minimum would let the LS_INFO line through.
  rtc::LogMessage::RemoveLogToStream(&sink_);
  rtc::LogMessage::AddLogToStream(&sink_, rtc::LS_WARNING);
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  // The macro tests the severity before evaluating the streamed operands, so count() is not
  // called. Code must not rely on side effects inside a log statement.
  RTC_LOG(LS_INFO) << "hidden " << count();
  EXPECT_EQ(0, evaluated);
  EXPECT_TRUE(sink_.lines().empty());
  // The expected line number is computed as __LINE__ - 2 further down, so that statement must stay
  // exactly two lines below this one. Inserting or removing a line between them breaks the
  // comparison.
  RTC_LOG(LS_WARNING) << "shown " << count();
  EXPECT_EQ(1, evaluated);
  int line = __LINE__ - 2;
  EXPECT_EQ("(logging_test.cc:" + std::to_string(line) + "): shown 1\n", sink_.last());
  // This variant puts the function name before the text; inside a gtest case that function is
  // TestBody.
  RTC_LOG_F(LS_ERROR) << "f";
  EXPECT_NE(std::string::npos, sink_.last().find("TestBody: f\n"));
  // Takes a severity expression instead of a bare name, hence the rtc:: qualifier.
  RTC_LOG_V(rtc::LS_CAMERA) << "cam";
  EXPECT_NE(std::string::npos, sink_.last().find("): cam\n"));
}

TEST_F(RtcLogging, SinkMinimumsAndGlobalMinimum) {
  rtc::LogMessage::RemoveLogToStream(&sink_);
  // With no sink and no debug output, an error has nowhere to go. LS_NONE itself is still not a
  // no-op, as it meets the minimum.
  EXPECT_TRUE(rtc::LogMessage::IsNoop<rtc::LS_ERROR>());
  EXPECT_FALSE(rtc::LogMessage::IsNoop<rtc::LS_NONE>());
  EXPECT_TRUE(rtc::LogMessage::IsNoop(rtc::LS_INFO));
  CaptureSink verbose, info;
  rtc::LogMessage::AddLogToStream(&info, rtc::LS_INFO);
  // The template form answers false here although LS_VERBOSE is below the LS_INFO minimum; the
  // next check shows that minimum.
  EXPECT_FALSE(rtc::LogMessage::IsNoop<rtc::LS_VERBOSE>());  // a sink is registered
  EXPECT_EQ(rtc::LS_INFO, rtc::LogMessage::GetMinLogSeverity());
  rtc::LogMessage::AddLogToStream(&verbose, rtc::LS_VERBOSE);
  EXPECT_EQ(rtc::LS_VERBOSE, rtc::LogMessage::GetMinLogSeverity());
  EXPECT_EQ(rtc::LS_INFO, rtc::LogMessage::GetLogToStream(&info));
  // A null sink asks for the lowest minimum over the registered sinks, here that of the verbose
  // one.
  EXPECT_EQ(rtc::LS_VERBOSE, rtc::LogMessage::GetLogToStream(nullptr));

  RTC_LOG(LS_VERBOSE) << "v";
  RTC_LOG(LS_INFO) << "i";
  RTC_LOG(LS_CAMERA) << "c";
  // The verbose sink gets v, i and c; the other misses v. Camera lines rank above LS_INFO, so both
  // receive them.
  EXPECT_EQ(3u, verbose.lines().size());
  ASSERT_EQ(2u, info.lines().size());
  EXPECT_NE(std::string::npos, info.lines()[0].find("): i\n"));

  // The debug minimum takes part in the global minimum.
  rtc::LogMessage::RemoveLogToStream(&verbose);
  EXPECT_EQ(rtc::LS_INFO, rtc::LogMessage::GetMinLogSeverity());
  rtc::LogMessage::LogToDebug(rtc::LS_SENSITIVE);
  EXPECT_EQ(rtc::LS_SENSITIVE, rtc::LogMessage::GetMinLogSeverity());
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);

  // A sink registered twice gets each line twice; one removal removes one.
  rtc::LogMessage::AddLogToStream(&info, rtc::LS_ERROR);
  // The sink now has two registrations, at LS_INFO and LS_ERROR, and an error satisfies both.
  info.clear();
  RTC_LOG(LS_ERROR) << "e";
  EXPECT_EQ(2u, info.lines().size());
  rtc::LogMessage::RemoveLogToStream(&info);
  // LS_ERROR is what is left, so the removal took the earlier LS_INFO registration.
  EXPECT_EQ(rtc::LS_ERROR, rtc::LogMessage::GetLogToStream(&info));
  info.clear();
  RTC_LOG(LS_ERROR) << "e";
  EXPECT_EQ(1u, info.lines().size());
  rtc::LogMessage::RemoveLogToStream(&info);
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetMinLogSeverity());
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetLogToStream(nullptr));
}

// A sink that logs from inside delivery (the lock is recursive).
class ReentrantSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    // Stores the line before logging again: the nested delivery then finds two lines and stops.
    // With the order reversed, the size would never reach 1 and the nested line would not be sent.
    lines.push_back(message);
    if (lines.size() == 1) RTC_LOG(LS_ERROR) << "nested";
  }
  std::vector<std::string> lines;
};

// A sink of the severity-aware form.
class SeveritySink : public rtc::LogSink {
 public:
  void OnLogLine(const std::string& line, rtc::LoggingSeverity sev) override {
    // Joins the severity number and the line, so one comparison checks both.
    seen.push_back(std::to_string(sev) + line);
  }
  std::vector<std::string> seen;
};

TEST_F(RtcLogging, SeverityAwareSinksGetTheSeverity) {
  SeveritySink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  // The null file leaves out the location, so the line is just "c" and a newline, and the sink
  // stores it with 8 in front.
  rtc::LogMessage(nullptr, 0, rtc::LS_CAMERA).stream() << "c";
  rtc::LogMessage::RemoveLogToStream(&sink);
  EXPECT_EQ((std::vector<std::string>{"8c\n"}), sink.seen);
}

TEST_F(RtcLogging, SinkMayLogFromItsOwnDelivery) {
  ReentrantSink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  RTC_LOG(LS_WARNING) << "outer";
  // The log was given a pointer to this local sink, so it must be removed before the test returns.
  rtc::LogMessage::RemoveLogToStream(&sink);
  ASSERT_EQ(2u, sink.lines.size());
}

TEST_F(RtcLogging, ConfigureLoggingKeywords) {
  // Keywords are split at spaces, repeated ones included, and the unknown word is skipped. "debug"
  // applies the severity named before it, here warning.
  rtc::LogMessage::ConfigureLogging("  tstamp  warning debug bogus ");
  EXPECT_EQ(rtc::LS_WARNING, rtc::LogMessage::GetLogToDebug());
  // The debug minimum of LS_WARNING does not hold this line back from sink_, which has its own
  // lower minimum.
  rtc::LogMessage("a.cc", 1, rtc::LS_INFO).stream() << "x";
  EXPECT_EQ("[2020-11-03 10:15:42 007] [TID:4321](a.cc:1): x\n", sink_.last());
  // Without "debug" in the string, the debug minimum keeps its value.
  rtc::LogMessage::ConfigureLogging("thread");
  EXPECT_EQ(rtc::LS_WARNING, rtc::LogMessage::GetLogToDebug());
  // The severity nearest before "debug" wins, so none replaces info.
  rtc::LogMessage::ConfigureLogging("info none debug");
  EXPECT_EQ(rtc::LS_NONE, rtc::LogMessage::GetLogToDebug());
}

// The content after "(logging.cc:N): " of each line.
std::vector<std::string> Contents(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    size_t pos = l.find("): ");
    // Skips the 3 characters of the separator and drops the final newline: in "(a.cc:1): x\n" pos
    // is 7 and the size 12, so one character is taken from index 10. Each line must contain the
    // separator.
    out.push_back(l.substr(pos + 3, l.size() - pos - 4));
  }
  return out;
}

TEST_F(RtcLogging, LogMultilineTextAndHex) {
  rtc::LogMultilineState state;
  sink_.clear();
  // The run of 7 is three control bytes and their newline, then the two-letter line "ab" and its
  // newline: 4 + 3. Lines that short count as unprintable too. The password line is replaced as a
  // whole.
  const std::string text = "GET / HTTP/1.1\r\nPasswd: secret\n\x01\x02\x03\nab\nHost: a.b\n";
  rtc::LogMultiline(rtc::LS_INFO, "net", true, text.data(), text.size(), false, &state);
  EXPECT_EQ((std::vector<std::string>{"net << GET / HTTP/1.1",
                                      "net << ## omitted for privacy ##",
                                      "net << ## 7 consecutive unprintable ##",
                                      "net << Host: a.b"}),
            Contents(sink_.lines()));

  // A run left open is written by a later call without data.
  sink_.clear();
  // These two bytes end without a newline, so they are only counted in the state object, which has
  // to be the same one in the next call for the count to be written.
  const std::string tail = "\x05\x06";
  rtc::LogMultiline(rtc::LS_INFO, "net", false, tail.data(), tail.size(), false, &state);
  EXPECT_TRUE(sink_.lines().empty());
  rtc::LogMultiline(rtc::LS_INFO, "net", false, nullptr, 0, false, &state);
  EXPECT_EQ((std::vector<std::string>{"net >> ## 2 consecutive unprintable ##"}),
            Contents(sink_.lines()));

  sink_.clear();
  const std::string bin = "abc\x01";
  rtc::LogMultiline(rtc::LS_INFO, "h", false, bin.data(), bin.size(), true, nullptr);
  // The text column is padded to 24 characters and shows the control byte as a dot; the hex column
  // is padded to 55. Hex mode is called here with a null state.
  std::string asc = "abc." + std::string(20, ' ');
  std::string hex = "61626301" + std::string(47, ' ');
  EXPECT_EQ((std::vector<std::string>{"h >> " + asc + " " + hex + " "}),
            Contents(sink_.lines()));
}

TEST_F(RtcLogging, LinesFromManyThreadsArriveWhole) {
  std::vector<std::unique_ptr<rtc::Thread>> threads;
  for (int i = 0; i < 4; ++i) {
    threads.push_back(rtc::Thread::Create());
    threads.back()->Start();
  }
  // Drops whatever was logged while the threads started, so that the count below covers the loop
  // lines alone.
  sink_.clear();
  for (auto& t : threads) {
    // Invoke returns once the lambda has run on that thread, so after the loop 4 * 50 = 200 lines
    // have been logged.
    t->Invoke<void>(RTC_FROM_HERE, [] {
      for (int i = 0; i < 50; ++i) RTC_LOG(LS_INFO) << "line " << i;
    });
  }
  for (auto& t : threads) t->Stop();
  auto lines = sink_.lines();
  EXPECT_EQ(200u, lines.size());
  // A line cut short or split in delivery would lack its closing newline or change the count.
  for (const auto& l : lines) EXPECT_EQ('\n', l.back());
}

}  // namespace
