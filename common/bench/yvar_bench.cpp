// Parse and print of a plug-in page message of about 1 KB and 100 KB through
// YVar, through Poco::JSON directly and through nlohmann::json.

#include <benchmark/benchmark.h>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Handler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

#include "ycommon/yvar.h"

using Yalo::Common::YVar;

namespace {

// One room member as the live-room page sends it.
std::string member(int i) {
  // Everything is computed from i, so each run measures the same text. Member 0 has id 100000 and
  // member 1 has 107919.
  std::string id = std::to_string(100000 + i * 7919);
  return "{\"uid\":\"" + id + "\",\"nickName\":\"\xe5\xad\xa6\xe7\x94\x9f" + std::to_string(i) +
         " Student\",\"role\":" + std::to_string(i % 3) +
         ",\"audio\":true,\"video\":" + (i % 2 ? "true" : "false") + ",\"volume\":" + std::to_string(0.5 + i % 50 / 100.0) +
         ",\"streamId\":\"room_8842_" + id + "\",\"joinTime\":" + std::to_string(1700000000000LL + i * 1013) +
         ",\"devices\":[\"camera\",\"mic\"],\"stats\":{\"fps\":" + std::to_string(15 + i % 16) +
         ",\"bitrate\":" + std::to_string(300 + i * 3 % 900) + ",\"lossRate\":0.0" + std::to_string(i % 9) + "}}";
}

// A page request {"method","callback","parameters"} grown to about size bytes.
std::string pageMessage(size_t size) {
  // The head leaves the root object, "parameters" and the "members" array open; the "]}}" at the
  // end closes them in that order. A change to the nesting here needs the same change there.
  std::string head =
      "{\"method\":\"publishStream\",\"callback\":\"cb_publishStream_1712\",\"parameters\":{"
      "\"streamType\":\"rtc\",\"streamId\":\"room_8842_100000\",\"streamMode\":1,\"hwnd\":0,"
      "\"userData\":{\"method\":\"publishStream\",\"callback\":\"cb_publishStream_1712\",\"instance\":3},"
      "\"note\":\"line\\nbreak \\\"quoted\\\" \\u4e2d\\u6587\",\"members\":[";
  std::string body;
  int i = 0;
  // Whole members are added until the target is reached, so the text ends at most one byte short
  // of size and may run over by part of a member. A size smaller than the head gives an empty
  // array.
  while (head.size() + body.size() + 4 < size) {
    if (i) body += ",";
    body += member(i++);
  }
  return head + body + "]}}";
}

// Both texts are built on the first call and live until the program ends, so the returned
// reference stays valid. Any kb other than 1 gives the large text.
const std::string& message(int64_t kb) {
  static const std::string small = pageMessage(1024);
  static const std::string large = pageMessage(100 * 1024);
  return kb == 1 ? small : large;
}

// Call it after the timing loop, when iterations() holds the number of passes. The rate needs the
// total over all passes, while the "bytes" counter shows the size of one text.
void setRate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_YVar_Parse(benchmark::State& state) {
  const std::string& text = message(state.range(0));
  for (auto _ : state) {
    // The value is created and destroyed inside the loop, so the time includes freeing the tree as
    // well as building it.
    YVar v = YVar::fromJsonString(text);
    benchmark::DoNotOptimize(v.isObject());
  }
  setRate(state, text.size());
}

void BM_YVar_Print(benchmark::State& state) {
  const std::string& text = message(state.range(0));
  YVar v = YVar::fromJsonString(text);
  // After SkipWithError the loop below runs no passes, and the benchmark is reported as an error
  // instead of timing the print of a wrong value.
  if (!v.isObject()) state.SkipWithError("message did not parse");
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = v.toJsonString();
    // Print rates count the bytes written, not those read, since a printer may write escapes and
    // numbers differently from the source text.
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  setRate(state, bytes);
}

void BM_Poco_Parse(benchmark::State& state) {
  const std::string& text = message(state.range(0));
  for (auto _ : state) {
    // A new parser for each pass puts its construction into the measured time, as in
    // BM_Poco_ParserAlone, so the two differ by the handler's work.
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var v = parser.parse(text);
    benchmark::DoNotOptimize(v.isEmpty());
  }
  setRate(state, text.size());
}

// Poco's JSON parser alone, with a handler that builds nothing: the reader
// YVar used before it had its own.
class NoTree : public Poco::JSON::Handler {
 public:
  // The callbacks stay empty but cannot be dropped: they are pure virtual in Handler, and without
  // them the class could not be instantiated.
  void reset() override {}
  void startObject() override {}
  void endObject() override {}
  void startArray() override {}
  void endArray() override {}
  void key(const std::string&) override {}
  void null() override {}
  void value(int) override {}
  void value(unsigned) override {}
  void value(Poco::Int64) override {}
  void value(Poco::UInt64) override {}
  void value(const std::string&) override {}
  void value(double) override {}
  void value(bool) override {}
};

void BM_Poco_ParserAlone(benchmark::State& state) {
  const std::string& text = message(state.range(0));
  // The shared pointer owns the handler, and one handler serves all passes because it keeps no
  // state.
  Poco::JSON::Handler::Ptr handler(new NoTree);
  for (auto _ : state) {
    Poco::JSON::Parser parser(handler);
    // NoTree does not override asVar(), so the result is an empty Var; isEmpty() only gives the
    // optimizer something to keep.
    benchmark::DoNotOptimize(parser.parse(text).isEmpty());
  }
  setRate(state, text.size());
}

void BM_Poco_Print(benchmark::State& state) {
  const std::string& text = message(state.range(0));
  Poco::JSON::Parser parser;
  Poco::Dynamic::Var v = parser.parse(text);
  size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream out;
    // Indent 0 writes compact text, comparable with dump() in BM_Nlohmann_Print. The stream and
    // the copy made by str() are part of the measured time.
    Poco::JSON::Stringifier::stringify(v, out, 0);
    std::string s = out.str();
    bytes = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  setRate(state, bytes);
}

void BM_Nlohmann_Parse(benchmark::State& state) {
  const std::string& text = message(state.range(0));
  for (auto _ : state) {
    // parse() throws on malformed text and nothing here catches it, so a broken message would end
    // the whole run.
    nlohmann::json j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j.is_object());
  }
  setRate(state, text.size());
}

void BM_Nlohmann_Print(benchmark::State& state) {
  const std::string& text = message(state.range(0));
  // Parsed once before the loop, so only dump() and the release of its string are timed.
  nlohmann::json j = nlohmann::json::parse(text);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = j.dump();
    bytes = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  setRate(state, bytes);
}

}  // namespace

// Arg is the kb value that message() receives: 1 selects the 1024-byte target and 100 the
// 102400-byte one. Benchmarks run in the order registered, which puts the parsers next to each
// other in the report, then the printers.
BENCHMARK(BM_YVar_Parse)->Arg(1)->Arg(100);
BENCHMARK(BM_Poco_Parse)->Arg(1)->Arg(100);
BENCHMARK(BM_Poco_ParserAlone)->Arg(1)->Arg(100);
BENCHMARK(BM_Nlohmann_Parse)->Arg(1)->Arg(100);
BENCHMARK(BM_YVar_Print)->Arg(1)->Arg(100);
BENCHMARK(BM_Poco_Print)->Arg(1)->Arg(100);
BENCHMARK(BM_Nlohmann_Print)->Arg(1)->Arg(100);

BENCHMARK_MAIN();
