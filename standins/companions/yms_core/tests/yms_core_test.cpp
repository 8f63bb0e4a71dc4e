/*
 * Checks the core layer's helpers, HTTP client, built-in media elements, frame pool, remuxer and
 * time calibration against local counterparts: temporary folders, an HTTP service double, a
 * loopback UDP socket and the ffmpeg program. HTTP cases share a fixture that starts a server and
 * a client around each case and turns a completion on another thread into a plain return value.
 * Settings, time calibration and the frame pool are shared by the whole process, so cases put back
 * what would disturb others or compare against a count taken first. Results from other threads are
 * awaited before they are checked.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unzip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "yms_core/yms_core.h"
#include "yms_core/yms_test_clock.h"
#include "ytesting/process.h"
#include "ytesting/service_double.h"
#include "ytesting/temp_dir.h"

using namespace yms_core;

namespace {

// One text to parse, the kind the value must get and the exact text it must print.
struct JsonCase {
  const char* text;
  YmsJsonType type;
  const char* printed;
};

TEST(YmsJson, ParsesAndPrintsKeepingIntegerKinds) {
  // The integer rows sit on the edges between kinds: -2147483648 still fits an int, 2147483648 is
  // one too many and becomes Int64, and 18446744073709551615 is beyond signed 64 bits and becomes
  // UInt64.
  const JsonCase cases[] = {
      {"0", YmsJsonInt, "0"},
      {"-2147483648", YmsJsonInt, "-2147483648"},
      {"2147483648", YmsJsonInt64, "2147483648"},
      {"-9223372036854775808", YmsJsonInt64, "-9223372036854775808"},
      {"18446744073709551615", YmsJsonUInt64, "18446744073709551615"},
      {"1.5", YmsJsonDouble, "1.5"},
      {"1e3", YmsJsonDouble, "1000.0"},
      {"true", YmsJsonBool, "true"},
      {"null", YmsJsonNull, "null"},
      {"\"a\\\"b\\u00e9\\n\"", YmsJsonString, "\"a\\\"b\xc3\xa9\\n\""},
      {" { \"b\" : [1, {\"c\":false}], \"a\":\"x\" } ", YmsJsonObjectType, "{\"a\":\"x\",\"b\":[1,{\"c\":false}]}"},
      {"[]", YmsJsonArrayType, "[]"},
  };
  for (const auto& c : cases) {
    YmsJsonValue v;
    ASSERT_TRUE(v.fromJson(c.text)) << c.text;
    EXPECT_EQ(v.type(), c.type) << c.text;
    // Printing normalises: spaces go, object members come out in key order, and 1e3 prints as
    // 1000.0. The ".0" keeps it a double when it is read again.
    EXPECT_EQ(v.toJson(), c.printed) << c.text;
    YmsJsonValue back;
    ASSERT_TRUE(back.fromJson(v.toJson()));
    EXPECT_TRUE(back == v) << c.text;
  }
  // Among these are a trailing comma, a leading zero, a cut-off word and two values in one text;
  // the parser accepts strict JSON and must use up the whole input.
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "01", "tru", "\"x", "1 2", "{\"a\":1,}", "-"}) {
    // The 7 is there to be overwritten: if it survives, the failed parse did not touch its target.
    YmsJsonValue v(7);
    EXPECT_FALSE(v.fromJson(bad)) << bad;
    EXPECT_EQ(v.toInt(), 7) << "a failed parse leaves the value";
  }
}

TEST(YmsJson, AccessorsGiveDefaultsForMissingOrMistyped) {
  YmsJsonObject o;
  o["n"] = YmsJsonValue(42);
  // A value built from an unsigned int keeps that kind, whereas the parser goes from Int to Int64
  // once a number passes the int range.
  o["u"] = YmsJsonValue(4000000000u);
  o["big"] = YmsJsonValue(static_cast<unsigned long long>(18446744073709551615ull));
  o["s"] = YmsJsonValue("text");
  // asArray turns the freshly created null member into an array and gives access to it in place.
  // toArray, used below, is for reading.
  o["arr"].asArray().append(YmsJsonValue(1));
  EXPECT_EQ(o["n"].toInt(), 42);
  EXPECT_EQ(o["u"].type(), YmsJsonUInt);
  EXPECT_EQ(o["u"].toJson(), "4000000000");
  EXPECT_EQ(o["big"].toUInt64(), 18446744073709551615ull);
  // A wrong kind gives the caller's default, without conversion between text and numbers. An
  // integer read as a double is the exception and converts to 42.0.
  EXPECT_EQ(o["s"].toInt(-3), -3);
  EXPECT_EQ(o["n"].toString("d"), "d");
  EXPECT_TRUE(o["s"].toBool(true));
  EXPECT_DOUBLE_EQ(o["n"].toDouble(), 42.0);
  // Has to come before the operator[] below, which adds a null member for an unknown key and so
  // makes has answer true from then on.
  EXPECT_FALSE(o.has("missing"));
  EXPECT_TRUE(o["missing"].isNull());  // operator[] creates it
  EXPECT_TRUE(o.has("missing"));
  EXPECT_EQ(o["arr"].toArray().size(), 1u);
  // The array holds one entry. An index past its end acts as a null value, which then gives the
  // default, 9.
  EXPECT_EQ(o["arr"].toArray()[5].toInt(9), 9);
  EXPECT_EQ(o["s"].toObject().size(), 0u);
}

// Numbers from a service reply that do not fit the asked type give the
// default instead of a blind conversion.
TEST(YmsJson, OutOfRangeNumbersGiveTheDefault) {
  // Each number with what it must give as an int and as an int64_t; -1 stands for the default.
  // Example: 3e9 is too big for an int but comes out as 3000000000 in 64 bits.
  struct Case {
    const char* json;
    int asInt;
    int64_t asInt64;
  } cases[] = {
      {"1e19", -1, -1},
      {"-1e19", -1, -1},
      {"3e9", -1, 3000000000ll},
      {"-2147483648.5", INT32_MIN, -2147483648ll},
      {"-2147483649", -1, -2147483649ll},
      {"2147483647.9", 2147483647, 2147483647},
      {"9223372036854775807", -1, 9223372036854775807ll},
      {"9223372036854775808", -1, -1},
      {"9.3e18", -1, -1},
      {"-9223372036854775808", -1, INT64_MIN},
      {"12.7", 12, 12},
  };
  for (const auto& c : cases) {
    YmsJsonValue doc;
    // The number is wrapped in an array so that it is parsed as a member of a larger document, as
    // in a reply.
    ASSERT_TRUE(doc.fromJson(std::string("[") + c.json + "]")) << c.json;
    YmsJsonValue v = doc.toArray()[0];
    // The fraction is cut off before the range matters: -2147483648.5 still gives INT32_MIN and
    // 2147483647.9 gives 2147483647, while -2147483649 falls outside and gives -1.
    EXPECT_EQ(v.toInt(-1), c.asInt) << c.json;
    EXPECT_EQ(v.toInt64(-1), c.asInt64) << c.json;
  }
  YmsJsonValue big;
  ASSERT_TRUE(big.fromJson("[1e300, -5.0]"));
  // For an unsigned target both ends count: 1e300 is too large and -5.0 is negative, so both give
  // the default, 7.
  EXPECT_EQ(big.toArray()[0].toUInt64(7), 7u);
  EXPECT_EQ(big.toArray()[1].toUInt64(7), 7u);
}

TEST(YmsText, SplitEscapeAndCodePage) {
  // Empty pieces are kept, also after a trailing separator, so the number of pieces is one more
  // than the number of separators. An empty separator gives the text back whole.
  EXPECT_EQ(split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split("a::b::", "::"), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(split("abc", ""), (std::vector<std::string>{"abc"}));
  // Escaping works byte by byte with upper-case hex digits, so one three-byte character becomes
  // %E4%B8%AD. A space becomes %20, not a plus sign, and ~ . _ - stay as they are.
  EXPECT_EQ(URLEscape("a b&c=d/\xe4\xb8\xad~._-"), "a%20b%26c%3Dd%2F%E4%B8%AD~._-");
  const std::string zh = "\xe4\xb8\xad\xe6\x96\x87";  // two Chinese characters in UTF-8
  std::string gb = utf8_to_gb2312_str(zh);
  // Each character takes two bytes here against three in UTF-8, so lengths differ between the two
  // forms and must not be carried over.
  EXPECT_EQ(gb, "\xd6\xd0\xce\xc4");
  EXPECT_EQ(gb2312_to_utf8_str(gb), zh);
  EXPECT_EQ(ansi_string_to_wstring(gb), std::wstring(L"\u4e2d\u6587"));
  EXPECT_EQ(wstring_to_utf8(utf8_to_wstring(zh + "x")), zh + "x");
}

TEST(YmsFiles, CreateDirectoryReportsWindowsErrorNumbers) {
  ytesting::TempDir dir("ymscore");
  // A backslash counts as a separator like the slash, so this makes three nested folders. The stat
  // below looks for them under the slash form.
  EXPECT_EQ(createDirectoryRecursive(dir.path() + "/a\\b/c"), 0);
  struct stat st;
  EXPECT_EQ(stat((dir.path() + "/a/b/c").c_str(), &st), 0);
  EXPECT_EQ(createDirectoryRecursive(dir.path() + "/a/b/c/"), 0) << "an existing folder is success";
  std::string file = dir.write("plain", "x");
  // A file in the way is reported in two ways: as "exists" when it is the target itself, and as
  // "path not found" when a folder is wanted beneath it.
  EXPECT_EQ(createDirectoryRecursive(file), YMS_ERROR_FILE_EXISTS);
  EXPECT_EQ(createDirectoryRecursive(file + "/sub"), YMS_ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(createDirectoryRecursive(""), YMS_ERROR_BAD_PATHNAME);
  // A single name of 300 characters is longer than the 255 that common Linux file systems allow.
  EXPECT_EQ(createDirectoryRecursive(dir.path() + "/" + std::string(300, 'n')), YMS_ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(mapErrnoToWindowsError(EACCES), YMS_ERROR_ACCESS_DENIED);
  EXPECT_EQ(mapErrnoToWindowsError(ENOSPC), YMS_ERROR_DISK_FULL);
}

TEST(YmsFiles, CompressFileWritesAReadableZip) {
  ytesting::TempDir dir("ymscore");
  std::string content(100000, 'q');
  // Changing every seventh byte keeps the content from being one long run: position 7 gets 'h',
  // position 14 gets 'o'.
  for (size_t i = 0; i < content.size(); i += 7) content[i] = static_cast<char>('a' + i % 26);
  std::string src = dir.write("room_1_yrtc_x.log", content);
  // The third argument is the archive's name without an extension; the result is room_1_yrtc_x.zip
  // in the given folder.
  ASSERT_TRUE(compressFile(src, dir.path(), "room_1_yrtc_x"));
  EXPECT_FALSE(compressFile(dir.file("missing.log"), dir.path(), "missing"));
  unzFile uz = unzOpen64(dir.file("room_1_yrtc_x.zip").c_str());
  ASSERT_NE(uz, nullptr);
  ASSERT_EQ(unzGoToFirstFile(uz), UNZ_OK);
  char name[256];
  unz_file_info64 info;
  ASSERT_EQ(unzGetCurrentFileInfo64(uz, &info, name, sizeof name, nullptr, 0, nullptr, 0), UNZ_OK);
  // The entry carries the file name alone, without the folder it was read from.
  EXPECT_STREQ(name, "room_1_yrtc_x.log");
  ASSERT_EQ(unzOpenCurrentFile(uz), UNZ_OK);
  // Ten bytes more than expected, so an entry that is too long would show in the comparison. A
  // negative result from the read is turned into an empty string below.
  std::string back(content.size() + 10, '\0');
  int n = unzReadCurrentFile(uz, &back[0], static_cast<unsigned>(back.size()));
  back.resize(n > 0 ? n : 0);
  EXPECT_EQ(back, content);
  unzCloseCurrentFile(uz);
  EXPECT_NE(unzGoToNextFile(uz), UNZ_OK) << "one entry only";
  unzClose(uz);
  // The time text ends up in file names, so it must not contain spaces, colons or path separators.
  EXPECT_EQ(getFormatTime1().find_first_of(" :/\\"), std::string::npos);
}

TEST(YmsCipher, XxteaRoundTripAndMalformedInput) {
  const unsigned char key[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  // The lengths include a single byte, less than one cipher word, and texts up to 1000 bytes. The
  // exact length has to come back with the text, without padding.
  for (std::string plain : {std::string("x"), std::string("{\"sspCoName\":\"yrtc\"}"), std::string(1000, 'z')}) {
    size_t n = 0, m = 0;
    // The result is binary and may contain zero bytes, so its length comes back through the last
    // argument and must be used instead of strlen.
    unsigned char* enc = xxtea_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), key, &n);
    ASSERT_NE(enc, nullptr);
    EXPECT_NE(std::string(reinterpret_cast<char*>(enc), n).find(plain), 0u);
    unsigned char* dec = xxtea_decrypt(enc, n, key, &m);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dec), m), plain);
    unsigned char wrong[16] = {0};
    // Decrypting with another key may give null or some bytes. Both are accepted, as long as the
    // bytes are not the original text.
    unsigned char* bad = xxtea_decrypt(enc, n, wrong, &m);
    if (bad) {
      EXPECT_NE(std::string(reinterpret_cast<char*>(bad), m), plain);
    }
    // The caller owns the returned arrays and frees them with delete[]. bad may be null here,
    // which delete[] accepts.
    delete[] bad;
    delete[] enc;
    delete[] dec;
  }
  size_t m;
  // The cipher works on 32-bit words and needs at least two. Five bytes are no whole number of
  // words and four are just one, so both give null. The key array merely serves as input bytes
  // here.
  EXPECT_EQ(xxtea_decrypt(key, 5, key, &m), nullptr);
  EXPECT_EQ(xxtea_decrypt(key, 4, key, &m), nullptr);
}

TEST(YmsSettings, IniKeysBySection) {
  // Checked first because the next line builds a std::string from the variable, which must not be
  // done with a null pointer.
  ASSERT_NE(getenv("XDG_DATA_HOME"), nullptr);
  EXPECT_EQ(ymsConfigIniPath(), std::string(getenv("XDG_DATA_HOME")) + "/YALOLiveStreamStu/config.ini");
  ASSERT_TRUE(YmsCoreSetIniConfig("config", "useRtc", "true"));
  ASSERT_TRUE(YmsCoreSetIniConfig("hw", "h264", "1"));
  wchar_t buf[260];
  // The result is the number of characters without the terminator, so "true" gives 4 and a key
  // that is not there gives 0.
  EXPECT_EQ(GetIniConfig(L"useRtc", buf, 260), 4);
  EXPECT_EQ(std::wstring(buf), L"true");
  // Room for three characters means two of text and the terminator: "true" is cut to "tr" and the
  // result is 2.
  EXPECT_EQ(YmsCoreGetIniConfig(L"useRtc", buf, 3), 2) << "cut to the buffer";
  EXPECT_EQ(std::wstring(buf), L"tr");
  // This reader looks in the "hw" section and GetIniConfig in "config", so a key stored in one is
  // not found through the other.
  EXPECT_EQ(GetDetectIniConfig(L"h264", buf, 260), 1);
  EXPECT_EQ(GetDetectIniConfig(L"useRtc", buf, 260), 0) << "sections are apart";
  EXPECT_EQ(GetIniConfig(L"h265", buf, 260), 0);
}

TEST(YmsTime, TimestampAndNtpWithoutServer) {
  int64_t a = getTimestampMs();
  // The bound is a moment in 2020 counted in milliseconds. A value in seconds would be about a
  // thousand times smaller and fail.
  EXPECT_GT(a, 1600000000000LL);
  set_ntp_server_ip_yalo("");
  EXPECT_FALSE(ntp_time_calibration_yalo());
  std::tm t{};
  // Starts at -1 so that a value from 0 to 999 proves it was written. tm_year counts from 1900, so
  // 120 means 2020.
  int ms = -1;
  currentTmTime(&t, &ms);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 1000);
  EXPECT_GE(t.tm_year, 120);
}

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<ytesting::ServiceDouble>();
    // Answers with the method and the body joined by a colon, so one string shows both: a GET
    // without a body gives "GET:".
    server->on("/echo", [](const ytesting::RecordedRequest& r) {
      return ytesting::Reply::text(r.method + ":" + r.body);
    });
    server->on("/teapot", ytesting::Reply::withStatus(418, "no"));
    server->start();
    client = createHttpClient();
    client->start();
  }
  void TearDown() override {
    // The client is destroyed while the server is still up, so it does not lose its peer during
    // its own shutdown. The raw pointer is owned by this fixture and is given back through the
    // matching function.
    destroyHttpClient(client);
    server->stop();
  }
  // Hands a completion to the given call and blocks until that has run, then returns its reply.
  // The completion works on locals of this function, so the call must not be made without waiting.
  YHttpReply wait(std::function<void(HttpCompletion)> call) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    YHttpReply out;
    call([&](const YHttpReply& r) {
      std::lock_guard<std::mutex> lock(m);
      out = r;
      done = true;
      // Notified with the lock still held, so the waiting side cannot return and destroy the
      // condition variable while it is being used here.
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    // The flag in the condition covers a completion that ran before the wait began; its
    // notification alone would be lost.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return done; }));
    return out;
  }
  std::unique_ptr<ytesting::ServiceDouble> server;
  IHttpClient* client = nullptr;
};

TEST_F(HttpTest, GetPostFormAndFailures) {
  // Two results are kept apart: get_errno tells whether the exchange took place, get_status_code
  // what the server said. The 418 below is thus a completed exchange with errno 0.
  YHttpReply r = wait([&](HttpCompletion c) { client->get(YHttpRequest(server->url("/echo")), c); });
  EXPECT_EQ(r.get_errno(), 0);
  EXPECT_EQ(r.get_status_code(), 200);
  EXPECT_EQ(r.get_resp(), "GET:");
  r = wait([&](HttpCompletion c) { client->post(YHttpRequest(server->url("/echo"), "k=v"), c); });
  EXPECT_EQ(r.get_resp(), "POST:k=v");
  r = wait([&](HttpCompletion c) { client->get(YHttpRequest(server->url("/teapot")), c); });
  EXPECT_EQ(r.get_errno(), 0);
  EXPECT_EQ(r.get_status_code(), 418);

  ytesting::TempDir dir("ymshttp");
  // The length is given because these are raw bytes: two letters, 3, 4 and two more letters, six
  // in total.
  std::string file = dir.write("a.zip", std::string("PK\x03\x04zz", 6));
  YHttpRequest form(server->url("/upload"));
  // For "upload" the value is a path: the server receives the file's content and its bare name
  // "a.zip", while "roomId" arrives as plain text.
  form.set_form({{"roomId", "r1"}, {"upload", file}});
  server->on("/upload", ytesting::Reply::json("{}"));
  r = wait([&](HttpCompletion c) { client->upload(form, c); });
  EXPECT_EQ(r.get_errno(), 0);
  // The reply carries the request's form, so a completion can tell which file it is about.
  EXPECT_EQ(r.get_form().at("upload"), file);
  auto req = server->lastRequest("/upload");
  ASSERT_NE(req.part("upload"), nullptr);
  EXPECT_EQ(req.part("upload")->content, std::string("PK\x03\x04zz", 6));
  EXPECT_EQ(req.part("upload")->fileName, "a.zip");
  EXPECT_EQ(req.formValue("roomId"), "r1");

  YHttpRequest missing(server->url("/upload"));
  missing.set_form({{"upload", dir.file("nope.zip")}});
  r = wait([&](HttpCompletion c) { client->upload(missing, c); });
  EXPECT_NE(r.get_errno(), 0) << "an unreadable file is no completed exchange";

  // A sticky fault stays for later requests too, which is why it is cleared before the synchronous
  // post to the same path.
  server->setStickyFault("/echo", ytesting::Fault::close());
  r = wait([&](HttpCompletion c) { client->get(YHttpRequest(server->url("/echo")), c); });
  EXPECT_NE(r.get_errno(), 0);
  EXPECT_FALSE(r.get_err_msg().empty());

  int status = 0;
  std::string body;
  server->clearAllFaults();
  // The synchronous form returns the error number and writes the status and body through the
  // pointers, with no completion involved.
  EXPECT_EQ(client->syncPost(server->url("/echo"), "", "b", &status, &body, 5), 0);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "POST:b");
  EXPECT_FALSE(client->statistics().empty());
}

TEST_F(HttpTest, HttpsPeersAreVerifiedAgainstTheConfiguredAuthority) {
  // Without the test authority the double's certificate is refused.
  YHttpReply r = wait([&](HttpCompletion c) { client->get(YHttpRequest(server->httpsUrl("/echo")), c); });
  // The client gives up during the TLS handshake, before a request is sent, so the server counts
  // none for this path.
  EXPECT_NE(r.get_errno(), 0);
  EXPECT_EQ(server->requestCount("/echo"), 0u);
  // With it (the "ca_file" setting) the exchange completes.
  ASSERT_TRUE(YmsCoreSetIniConfig("config", "ca_file", server->caPath()));
  r = wait([&](HttpCompletion c) { client->get(YHttpRequest(server->httpsUrl("/echo")), c); });
  EXPECT_EQ(r.get_errno(), 0) << r.get_err_msg();
  EXPECT_EQ(r.get_status_code(), 200);
  EXPECT_EQ(r.get_resp(), "GET:");
  // Settings outlive the case, so the entry is set back to empty.
  ASSERT_TRUE(YmsCoreSetIniConfig("config", "ca_file", ""));
}

// Only http and https are spoken (also where a redirect points), and a reply
// body past the bound fails with nothing partial handed on.
TEST_F(HttpTest, OtherSchemesAndOversizedRepliesAreRefused) {
  ytesting::TempDir dir("ymsscheme");
  const std::string local = dir.file("local.txt");
  { std::ofstream(local) << "LOCALFILECONTENT"; }
  // The first hop is plain http and acceptable; it is the redirect target that must be refused.
  // The path is captured by value because the handler runs later, when the server is asked.
  server->on("/to-file", [local](const ytesting::RecordedRequest&) {
    ytesting::Reply r = ytesting::Reply::withStatus(302);
    r.headers.push_back({"Location", "file://" + local});
    return r;
  });
  server->on("/to-echo", [this](const ytesting::RecordedRequest&) {
    ytesting::Reply r = ytesting::Reply::withStatus(302);
    r.headers.push_back({"Location", server->url("/echo")});
    return r;
  });
  // 3000 bytes lie between the two bounds used below: too many for 2048, acceptable for 4096.
  server->on("/big", [](const ytesting::RecordedRequest&) { return ytesting::Reply::text(std::string(3000, 'b')); });
  const std::vector<std::string> urls = {"file://" + local, "ftp://127.0.0.1/x", "gopher://127.0.0.1/x",
                                         "dict://127.0.0.1/x", server->url("/to-file")};
  for (const std::string& url : urls) {
    int status = 0;
    std::string body;
    // Each address goes through both the synchronous and the asynchronous way, so that neither can
    // miss the limit on schemes.
    EXPECT_NE(client->syncGet(url, "", &status, &body, 5), 0) << url;
    EXPECT_EQ(body.find("LOCALFILECONTENT"), std::string::npos) << url;
    YHttpReply r = wait([&](HttpCompletion c) { client->get(YHttpRequest(url), c); });
    EXPECT_EQ(r.get_errno(), CURLE_UNSUPPORTED_PROTOCOL) << url << " " << r.get_err_msg();
    EXPECT_FALSE(r.get_err_msg().empty());
  }
  YHttpReply r = wait([&](HttpCompletion c) { client->get(YHttpRequest(server->url("/to-echo")), c); });
  EXPECT_EQ(r.get_resp(), "GET:") << "an http redirect is followed";

  // Takes effect on the running client, as the next request shows.
  ASSERT_TRUE(YmsCoreSetIniConfig("config", "http_max_reply_bytes", "2048"));
  r = wait([&](HttpCompletion c) { client->get(YHttpRequest(server->url("/big")), c); });
  EXPECT_NE(r.get_errno(), 0);
  EXPECT_NE(r.get_err_msg().find("over 2048 bytes"), std::string::npos) << r.get_err_msg();
  EXPECT_TRUE(r.get_resp().empty());
  int status = 0;
  // Starts with "x" so that an empty string afterwards proves the failed call cleared it and left
  // no part of the reply.
  std::string body = "x";
  EXPECT_NE(client->syncGet(server->url("/big"), "", &status, &body, 5), 0);
  EXPECT_TRUE(body.empty()) << body.size();
  ASSERT_TRUE(YmsCoreSetIniConfig("config", "http_max_reply_bytes", "4096"));
  // The same reply passes under the larger bound, which shows that the size was the reason for the
  // refusal.
  r = wait([&](HttpCompletion c) { client->get(YHttpRequest(server->url("/big")), c); });
  EXPECT_EQ(r.get_resp().size(), 3000u);
  ASSERT_TRUE(YmsCoreSetIniConfig("config", "http_max_reply_bytes", ""));
}

TEST_F(HttpTest, ResolveEntryRoutesAHostName) {
  int status = 0;
  std::string body;
  std::string entry = "yms.test:" + std::to_string(server->port()) + ":127.0.0.1";
  EXPECT_EQ(client->syncGet("http://yms.test:" + std::to_string(server->port()) + "/echo", entry, &status, &body, 5), 0);
  EXPECT_EQ(body, "GET:");
}

// Collects what a chain reports. The counters are atomic because elements report from their own
// threads; completion goes through the mutex because the test sleeps on it.
class ChainEvents : public IMediaChainObjectCallback {
 public:
  // Appended rather than assigned, so that a second start event would show as a doubled name.
  void onStarted(IMediaObj* obj) override { started += obj->className(); }
  void onFirstMediaFrame(IMediaObj*) override { ++first; }
  void onMediaFrame(IMediaObj*, std::shared_ptr<MediaFrame> f) override {
    if (f && f->media_type == MEDIA_TYPE_VIDEO) ++frames;
  }
  void onStartFailed(IMediaObj* obj, int32_t) override { failed = obj->getName(); }
  void onSinkEvent(IMediaObj*) override {
    std::lock_guard<std::mutex> lock(m);
    // Changed under the lock, so the waiting test cannot miss it between checking the flag and
    // going to sleep.
    completed = true;
    cv.notify_all();
  }
  std::string started, failed;
  std::atomic<int> first{0};
  std::atomic<int> frames{0};
  std::mutex m;
  std::condition_variable cv;
  bool completed = false;
};

TEST(YmsChain, PatternSourceFeedsRecordingSink) {
  ChainEvents ev;
  auto chain = createMediaChain(&ev);
  auto src = createMediaSrc(kTestPatternSrc);
  auto sink = createMediaSink(kRecordingSink);
  ASSERT_TRUE(src && sink);
  EXPECT_FALSE(createMediaSink(kTestPatternSrc)->isValid()) << "classes are registered per kind";
  EXPECT_FALSE(createMediaFilter("NoSuchFilter")->isValid());
  sink->setName("rec");
  ASSERT_TRUE(chain->addMediaObject(src));
  ASSERT_TRUE(chain->addMediaObject(sink));
  // An object already in the chain is refused a second time, and the line below shows that a sink
  // outside the chain cannot be connected.
  EXPECT_FALSE(chain->addMediaObject(sink));
  EXPECT_FALSE(chain->connectMediaObject(src, createMediaSink(kRecordingSink)));
  ASSERT_TRUE(chain->connectMediaObject(src, sink));
  EXPECT_FALSE(chain->setup("{\"TestPatternSrc\":{\"width\":15}}")) << "odd width refused";
  EXPECT_FALSE(chain->setup("not json"));
  // The source is addressed by its class name and the sink by the name given with setName. Twelve
  // pictures at 200 a second take about 60 ms. The two refused setups above do not hinder this
  // one.
  ASSERT_TRUE(chain->setup("{\"TestPatternSrc\":{\"width\":32,\"height\":16,\"fps\":200,\"frames\":12},\"rec\":{}}"));
  ASSERT_TRUE(chain->start());
  {
    std::unique_lock<std::mutex> lock(ev.m);
    // The sink's event marks the end of the stream. The counts below are complete only after it.
    ASSERT_TRUE(ev.cv.wait_for(lock, std::chrono::seconds(10), [&] { return ev.completed; }));
  }
  EXPECT_EQ(ev.started, "TestPatternSrc");
  EXPECT_EQ(ev.first.load(), 1);
  EXPECT_EQ(ev.frames.load(), 12) << "every frame reaches the chain's first slot";
  YmsJsonValue stats;
  ASSERT_TRUE(stats.fromJson(sink->command("rec", 1, "")));
  EXPECT_EQ(stats.toObject()["frames"].toInt(), 12);
  EXPECT_EQ(stats.toObject()["corrupt"].toInt(), 0);
  // A 32 x 16 picture takes 32 * 16 * 3 / 2 = 768 bytes, so twelve give 9216. Ids start at 0,
  // which makes the last one 11.
  EXPECT_EQ(stats.toObject()["bytes"].toInt(), 12 * 32 * 16 * 3 / 2);
  EXPECT_EQ(stats.toObject()["lastId"].toInt(), 11);
  chain->stop();
  chain->release();
  EXPECT_FALSE(chain->isRunning());
  // Usable again after release.
  ASSERT_TRUE(chain->addMediaObject(src));
  chain->release();
}

TEST(YmsFramePool, LentFramesAreReused) {
  initMediaFrameMemPool({{1024, 2}, {0, 5}});
  // The pool is shared by the process and may hold buffers from elsewhere, so the checks compare
  // with this count instead of a fixed number.
  size_t idle = mediaFramePoolIdleCount();
  EXPECT_GE(idle, 2u);
  // A request for 1000 bytes is served from a 1024-byte buffer: size tells what was asked for, the
  // capacity what the buffer can hold.
  auto f = lendMediaFrame(1000);
  EXPECT_EQ(f->size, 1000u);
  EXPECT_GE(f->buffer.capacity(), 1024u);
  EXPECT_EQ(mediaFramePoolIdleCount(), idle - 1);
  giveBackMediaFrame(f);
  EXPECT_EQ(mediaFramePoolIdleCount(), idle);
  // A size above the prepared ones is still served; the prepared list is not a limit.
  auto big = lendMediaFrame(1 << 20);
  EXPECT_EQ(big->size, 1u << 20);
}

// A burst of pictures (a backlog decoded at once) grows the pool; once the
// stream is steady again the buffers it no longer lends are let go, the
// steady pictures keep reusing the one buffer that goes round, and once the
// stream stops that one goes too.
TEST(YmsFramePool, WhatABurstOrAStoppedStreamLeftIdleIsFreed) {
  // The pool's ageing follows this clock, so seconds of idleness pass at once and to the
  // millisecond.
  YmsTestClock clock;
  constexpr size_t kPicture = 640 * 480 * 3 / 2;
  clock.advanceMs(3000);  // what earlier cases left idle goes first
  // The frame is a temporary and goes back to the pool at the end of the statement, leaving one
  // idle buffer of this size.
  lendMediaFrame(kPicture);
  const size_t before = mediaFramePoolIdleCount();  // one picture buffer among them
  {
    std::vector<std::shared_ptr<MediaFrame>> burst;
    // The frames are held together, so none can be reused within the burst: one takes the idle
    // buffer and eleven need new ones. When the vector goes, twelve return, hence before + 11.
    for (int i = 0; i < 12; ++i) burst.push_back(lendMediaFrame(kPicture));
  }
  EXPECT_EQ(mediaFramePoolIdleCount(), before + 11);
  // 3 s of 20 pictures a second, each let go before the next comes.
  const uint8_t* steady = nullptr;
  // 60 pictures 50 ms apart make 3000 ms, long enough for the eleven unused buffers to be let go.
  for (int i = 0; i < 60; ++i) {
    auto f = lendMediaFrame(kPicture);
    // Kept as an address to compare, not to read: the buffer has gone back to the pool by the next
    // pass.
    if (i == 0) steady = f->buffer.data();
    EXPECT_EQ(f->buffer.data(), steady) << i;  // the same buffer each time
    clock.advanceMs(50);
  }
  EXPECT_EQ(mediaFramePoolIdleCount(), before);
  // The stream stops: its last buffer goes at the pool's next use, whatever
  // that lends (here a size no idle buffer serves).
  clock.advanceMs(2500);
  // Four times the picture size cannot come from the idle buffer, so the count falls by one
  // because the buffer was freed and not because it was lent.
  auto other = lendMediaFrame(4 * kPicture);
  EXPECT_EQ(mediaFramePoolIdleCount(), before - 1);
}

TEST(YmsRemux, CopiesStreamsIntoAnotherContainer) {
  std::string ffmpeg = ytesting::requireProgram("ffmpeg", "ffmpeg");
  ytesting::TempDir dir("ymsremux");
  std::string src = dir.file("in.flv");
  // One second of 64 x 48 pictures and a tone, encoded as H.264 and AAC. MP4 can carry both, so
  // the streams can be copied without encoding them again.
  std::string cmd = ffmpeg + " -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=64x48:rate=10 "
                    "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -c:v libx264 -c:a aac " + src;
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  YmsJsonValue r;
  ASSERT_TRUE(r.fromJson(ymsRemuxVideo(src, dir.file("out.mp4"))));
  // The default of -100 makes a reply without a code count as a failure. For the missing file
  // below the default is 0, so that a negative number has to come from the reply.
  EXPECT_EQ(r.toObject()["code"].toInt(-100), 0) << r.toJson();
  struct stat st;
  ASSERT_EQ(stat(dir.file("out.mp4").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 1000);
  ASSERT_TRUE(r.fromJson(ymsRemuxVideo(dir.file("missing.flv"), dir.file("x.mp4"))));
  EXPECT_LT(r.toObject()["code"].toInt(0), 0);
}

}  // namespace

namespace {

TEST(YmsText, SecretsAreMaskedForLogs) {
  // The first two characters of a value stay and the rest become stars, so the length is kept:
  // "abcdef123" turns into "ab*******". Values of one or two characters are hidden whole. Names
  // match in either case and at the end of a longer name, as in "mytoken", while "AppId" is left
  // readable.
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/s3/yrtc/v2/edges?sid=1&token=abcdef123&uid=9", "https://h/s3/yrtc/v2/edges?sid=1&token=ab*******&uid=9"},
      {"{\"Sign\":\"0123456789abcdef\",\"AppId\":\"x\"}", "{\"Sign\":\"01**************\",\"AppId\":\"x\"}"},
      {"a=ice-pwd:zz icePwd = \"q\"", "a=ice-pwd:** icePwd = \"*\""},
      {"{\"icePwd\": \"secretvalue\"}", "{\"icePwd\": \"se*********\"}"},
      {"mytoken=keep&password=hunter2", "mytoken=ke**&password=hu*****"},
      {"appKey=k&userSig=s1&txSecret=abc", "appKey=*&userSig=**&txSecret=ab*"},
      {"[{\"encryptKey\":\"00112233\",\"url\":[\"u\"]}]", "[{\"encryptKey\":\"00******\",\"url\":[\"u\"]}]"},
      {"{\"m3u8_decode_key\":\"abcd\"}", "{\"m3u8_decode_key\":\"ab**\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskSecrets(c.first), c.second) << c.first;
}

// A UDP socket on a free loopback port; its "127.0.0.1:port" in *address.
static int loopbackUdp(std::string* address) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  // The port stays 0, which lets the system pick a free one. getsockname then reads back which it
  // was.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *address = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // The open socket passes to the caller, who has to close it. On failure it is already closed and
  // -1 is returned.
  return fd;
}

// NTP: one SNTP exchange with a local responder that is 5 s ahead.
TEST(YmsTime, NtpCalibrationAgainstLocalResponder) {
  std::string server;
  int fd = loopbackUdp(&server);
  ASSERT_GE(fd, 0);
  // Answers a single request on its own thread, because the calibration under test waits for the
  // reply while this side builds it.
  std::thread responder([fd] {
    uint8_t in[48];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    if (recvfrom(fd, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &fl) != 48) return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000 + 5000;
    // NTP counts seconds from 1900 and Unix from 1970; 2208988800 is the distance between them.
    uint32_t sec = htonl(static_cast<uint32_t>(ms / 1000 + 2208988800ull));
    // The fraction is in units of 1/2^32 of a second: 500 ms becomes 500 * 2^32 / 1000 =
    // 2147483648.
    uint32_t frac = htonl(static_cast<uint32_t>(((ms % 1000) << 32) / 1000));
    // 0x24 in the first byte means NTP version 4 in server mode. Bytes 32 and 40, filled below,
    // are where the receive and transmit times stand.
    uint8_t out[48] = {0x24};
    for (int off : {32, 40}) {
      memcpy(out + off, &sec, 4);
      memcpy(out + off + 4, &frac, 4);
    }
    sendto(fd, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), fl);
  });
  std::promise<std::thread::id> answered;
  std::atomic<bool> ok{false};
  NtpSync::InitNtpSync(
      server,
      [&ok, &answered](bool success, int, const std::string&) {
        // Stored before the promise is fulfilled, so the test sees it once the future is ready.
        ok = success;
        answered.set_value(std::this_thread::get_id());
      },
      "k");
  auto result = answered.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(result.get(), std::this_thread::get_id()) << "the result comes from a core thread";
  // The responder uses the socket, so it has to be finished before the socket is closed.
  responder.join();
  close(fd);
  EXPECT_TRUE(ok);
  // 300 ms of slack allow for scheduling and for the trip between the two sides. The next check
  // shows that getTimestampMs already includes the offset.
  EXPECT_NEAR(static_cast<double>(get_ntp_offset_yalo()), 5000.0, 300.0);
  EXPECT_NEAR(static_cast<double>(getTimestampMs() - NtpSync::getNTPTime()), 0.0, 50.0);
  // Clears the server for the cases that follow, since the calibration is shared by the process.
  set_ntp_server_ip_yalo("");
  NtpSync::ReleaseNtpSync("k");
}

// The calibration never holds the caller up; a released key gets no result,
// and a release waits for a result being handed over.
TEST(YmsTime, NtpRequestsRunOffTheCallerAndReleaseCancelsThem) {
  std::string silent;
  int fd = loopbackUdp(&silent);  // a server that never answers
  ASSERT_GE(fd, 0);

  // The counter is shared with the callback by value, so it stays alive even if the callback were
  // to run late.
  auto results = std::make_shared<std::atomic<int>>(0);
  const auto t0 = std::chrono::steady_clock::now();
  NtpSync::InitNtpSync(silent, [results](bool, int, const std::string&) { ++*results; }, "cancelled");
  // Far below the time the silent server would take to be given up on, so the exchange cannot have
  // run in this call.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300)) << "returns at once";
  NtpSync::ReleaseNtpSync("cancelled");

  // A result being handed over when the release comes: the release returns after it.
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  // The server stays silent here too, so the result handed over is the failure after the wait has
  // run out.
  NtpSync::InitNtpSync(silent,
                       [&entered, &finished](bool, int, const std::string&) {
                         entered.set_value();
                         // Holds the callback open for 200 ms so that the release comes while it
                         // is still running. A release that did not wait would find finished still
                         // false.
                         std::this_thread::sleep_for(std::chrono::milliseconds(200));
                         finished = true;
                       },
                       "running");
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  NtpSync::ReleaseNtpSync("running");
  EXPECT_TRUE(finished.load());
  close(fd);
  set_ntp_server_ip_yalo("");
  // Checked last: the second request has run out its full wait by now, so the cancelled one, which
  // began earlier, had time to report.
  EXPECT_EQ(results->load(), 0) << "no result after the release";
}

// A completion for a requester that is gone by the time the reply arrives is dropped.
TEST(YmsHub, HttpCompletionBoundToAConsumerNeedsItAlive) {
  ytesting::ServiceDouble::Options o;
  o.https = false;
  ytesting::ServiceDouble server(o);
  server.on("/slow", ytesting::Reply::text("late"));
  // The reply is held back for 200 ms, which leaves time to delete the requester first.
  server.queueFault("/slow", ytesting::Fault::delayed(std::chrono::milliseconds(200)));
  server.on("/fast", ytesting::Reply::text("ok"));
  server.start();
  YmsThreadInit();
  std::atomic<int> slow{0};
  std::promise<std::string> fast;
  {
    // Created with new so that its end can be placed exactly: after the request is made and before
    // the reply comes.
    auto* gone = new YmsThreadConsumer;
    GetYmsThread()->httpClient()->get(YHttpRequest(server.url("/slow")), [&slow](const YHttpReply&) { ++slow; }, gone);
    delete gone;
  }
  YmsThreadConsumer alive;
  std::thread::id networkThread;
  GetYmsThread()->httpClient()->get(YHttpRequest(server.url("/fast")), [&](const YHttpReply& r) {
    // Written before the promise is fulfilled, so reading it after get() is ordered without a
    // lock.
    networkThread = std::this_thread::get_id();
    fast.set_value(r.get_resp());
  }, &alive);
  EXPECT_EQ(fast.get_future().get(), "ok");
  EXPECT_NE(networkThread, std::this_thread::get_id());
  // Makes sure the slow request really reached the server. Without this, a count of 0 could mean
  // that it was never sent.
  ASSERT_TRUE(server.waitForRequests("/slow", 1, std::chrono::seconds(5)));
  YmsThreadRelease();  // drains the client
  EXPECT_EQ(slow.load(), 0);
}

}  // namespace
