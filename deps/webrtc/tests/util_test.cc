/*
 * Checks the small rtc_base helpers against fixed inputs and expected results, from text
 * encodings, random values and number conversions to signals, queues, locks, events and threads.
 * Each test builds its own objects, so none depends on another having run. Tests that start
 * threads join or stop them before the objects those threads use go out of scope.
 */
#include <set>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/array_view.h"
#include "rtc_base/base64.h"
#include "rtc_base/buffer_queue.h"
#include "rtc_base/byteorder.h"
#include "rtc_base/criticalsection.h"
#include "rtc_base/event.h"
#include "rtc_base/helpers.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/numerics/safe_conversions.h"
#include "rtc_base/platform_thread.h"
#include "rtc_base/numerics/safe_minmax.h"
#include "rtc_base/random.h"
#include "rtc_base/socketaddress.h"
#include "rtc_base/stringencode.h"
#include "rtc_base/thread_checker.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace {

TEST(RtcBase64, EncodesTheStandardVectors) {
  const char* cases[][2] = {{"", ""},           {"f", "Zg=="},
                            {"fo", "Zm8="},     {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"}};
  for (auto& c : cases) {
    // The last case holds a zero byte, where strlen would stop at 2. Compared as a C string it
    // equals "\xff\xfe", so its length is given as 3 and the bytes FF FE 00 encode to "//4A".
    std::string plain(c[0], c[0] == std::string("\xff\xfe") ? 3 : strlen(c[0]));
    EXPECT_EQ(c[1], rtc::Base64::Encode(plain)) << c[1];
    EXPECT_EQ(plain, rtc::Base64::Decode(c[1], rtc::Base64::DO_STRICT)) << c[1];
  }
}

// Runs each input through both modes. Three rows need a closer look. In "Zm9vYh==" the h is
// 100001, whose low four bits are left over and not zero, so both modes fail, yet the bytes
// decoded so far stay in the output. In "Zm9vYg==Zg==" lax mode skips the padding and carries on
// with the bit stream: the four zero bits left from g, then Z (011001) and g (100000), give
// 00000110 01100000, which is 06 60. The empty string is valid in both modes.
TEST(RtcBase64, StrictRejectsWhatLaxAccepts) {
  struct Case {
    const char* input;
    bool strict_ok;
    bool lax_ok;
    const char* lax_result;
  } cases[] = {
      {"Zm9vYmFy", true, true, "foobar"},
      {"Zm9vYg==", true, true, "foob"},
      {"Zm9vYg", false, true, "foob"},         // padding missing
      {"Zm9v Yg==", false, true, "foob"},      // white space
      {"Zm9v\r\nYmFy", false, true, "foobar"},
      {"Zm9v!*Yg==", false, true, "foob"},     // characters outside the alphabet
      {"Zm9vYg==Zg==", false, true, "foob\x06\x60"},  // data after padding
      {"Zm9vYg==!", false, true, "foob"},      // junk after the end
      {"Zm9vYh==", false, false, "foob"},      // left-over bits not zero
      {"Z", false, false, ""},                 // a lone character
      {"Zm8", false, true, "fo"},              // padding left out
      {"", true, true, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    size_t used = 0;
    EXPECT_EQ(c.strict_ok, rtc::Base64::Decode(c.input, rtc::Base64::DO_STRICT, &out,
                                                &used))
        << "strict " << c.input;
    EXPECT_EQ(c.lax_ok, rtc::Base64::Decode(c.input, rtc::Base64::DO_LAX, &out, &used))
        << "lax " << c.input;
    // Both decodes write to the same string, so the lax one has to run last for this comparison.
    EXPECT_EQ(c.lax_result, out) << "lax " << c.input;
  }
  // Lax decoding of text with no Base64 at all consumes nothing useful.
  std::string out;
  size_t used = 99;
  rtc::Base64::Decode("!!!", rtc::Base64::DO_LAX, &out, &used);
  EXPECT_TRUE(out.empty());
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(rtc::Base64::DecodeFromArray("AAEC", 4, rtc::Base64::DO_STRICT, &bytes,
                                           nullptr));
  EXPECT_EQ((std::vector<uint8_t>{0, 1, 2}), bytes);
  EXPECT_TRUE(rtc::Base64::IsBase64Encoded("ab+/09"));
  // Only characters of the alphabet pass, and the padding sign is not one of them.
  EXPECT_FALSE(rtc::Base64::IsBase64Encoded("ab="));
}

TEST(RtcHelpers, RandomStringsUseTheirTableAndDiffer) {
  // Letters and digits make 62 characters; A and B are repeated to reach 64, because the table
  // size must divide 256.
  const std::string table =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789AB";
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string s;
    ASSERT_TRUE(rtc::CreateRandomString(24, table, &s));
    ASSERT_EQ(24u, s.size());
    for (char ch : s) EXPECT_TRUE(isalnum(static_cast<unsigned char>(ch))) << s;
    seen.insert(s);
  }
  // A set drops duplicates, so 50 entries mean that no string came up twice.
  EXPECT_EQ(50u, seen.size());
  std::string s = "keep";
  EXPECT_FALSE(rtc::CreateRandomString(4, std::string("abc"), &s));  // 3 does not divide 256
  EXPECT_EQ(16u, rtc::CreateRandomString(16).size());
  std::string digits;
  ASSERT_TRUE(rtc::CreateRandomDigits(20, &digits));
  EXPECT_EQ(std::string::npos, digits.find_first_not_of("0123456789"));
  std::string uuid = rtc::CreateRandomUuid();
  ASSERT_EQ(36u, uuid.size());
  // Index 14 follows groups of 8 and 4 digits with their dashes (8 + 1 + 4 + 1). It holds the UUID
  // version, and 4 stands for a random one.
  EXPECT_EQ('4', uuid[14]);
  EXPECT_NE(0u, rtc::CreateRandomNonZeroId());
  double d = rtc::CreateRandomDouble();
  EXPECT_TRUE(d >= 0.0 && d < 1.0);
}

// Adds up what it receives, so a test can tell from sum alone which emissions arrived.
class Receiver : public sigslot::has_slots<> {
 public:
  void OnInt(int v) { sum += v; }
  void OnTwo(int a, const std::string& b) { sum += a + static_cast<int>(b.size()); }
  int sum = 0;
};

// Disconnects itself (and another receiver) while the signal runs.
class SelfRemover : public sigslot::has_slots<> {
 public:
  void OnInt(int) {
    calls++;
    signal->disconnect(this);
    if (other) signal->disconnect(other);
  }
  sigslot::signal1<int>* signal = nullptr;
  sigslot::has_slots_interface* other = nullptr;
  int calls = 0;
};

TEST(RtcSigslot, ConnectionsEndWhenEitherSideIsDestroyed) {
  sigslot::signal1<int> sig;
  Receiver a;
  {
    Receiver b;
    sig.connect(&a, &Receiver::OnInt);
    sig.connect(&b, &Receiver::OnInt);
    sig(2);
    EXPECT_EQ(2, b.sum);
  }  // b goes: its connection goes with it
  sig(3);
  // 2 from the first emission and 3 from the second.
  EXPECT_EQ(5, a.sum);
  {
    sigslot::signal2<int, const std::string&> sig2;
    sig2.connect(&a, &Receiver::OnTwo);
    sig2.emit(1, "xy");
    // 5 so far, plus 1, plus the two characters of "xy".
    EXPECT_EQ(8, a.sum);
  }  // the signal goes first: the receiver forgets it
  sig.disconnect(&a);
  EXPECT_TRUE(sig.is_empty());
  sig(100);
  EXPECT_EQ(8, a.sum);

  sigslot::signal0<sigslot::single_threaded> plain;
  EXPECT_TRUE(plain.is_empty());
}

TEST(RtcSigslot, SlotsMayDisconnectDuringEmit) {
  sigslot::signal1<int> sig;
  Receiver after;
  SelfRemover remover;
  remover.signal = &sig;
  remover.other = &after;
  // The order matters: remover is connected first, so it runs first and removes the other receiver
  // before its turn. That receiver must then be skipped within the same emission, and the second
  // emission finds no slots at all.
  sig.connect(&remover, &SelfRemover::OnInt);
  sig.connect(&after, &Receiver::OnInt);
  sig(1);
  sig(1);
  EXPECT_EQ(1, remover.calls);
  EXPECT_EQ(0, after.sum);
  EXPECT_TRUE(sig.is_empty());
}

TEST(RtcBufferQueue, QueuesWholeBlocksUpToCapacity) {
  // Room for two blocks, each 8 bytes by default; a longer block makes its buffer grow.
  rtc::BufferQueue queue(2, 8);
  size_t n = 0;
  char out[16];
  EXPECT_FALSE(queue.ReadFront(out, sizeof(out), &n));
  EXPECT_TRUE(queue.WriteBack("hello", 5, &n));
  EXPECT_EQ(5u, n);
  EXPECT_TRUE(queue.WriteBack("0123456789", 10, &n));  // beyond the default size
  EXPECT_FALSE(queue.WriteBack("x", 1, &n));           // full
  EXPECT_EQ(2u, queue.size());
  EXPECT_FALSE(queue.ReadFront(out, 4, &n));  // block longer than the room
  // The refused read with 4 bytes of room left the block at the front, so it can still be read
  // whole.
  ASSERT_TRUE(queue.ReadFront(out, sizeof(out), &n));
  EXPECT_EQ("hello", std::string(out, n));
  ASSERT_TRUE(queue.ReadFront(out, sizeof(out), &n));
  EXPECT_EQ("0123456789", std::string(out, n));
  EXPECT_TRUE(queue.WriteBack("abc", 3, &n));  // a reused block
  queue.Clear();
  EXPECT_EQ(0u, queue.size());
}

TEST(RtcSocketAddress, ParsesAndPrints) {
  // A port is required and must be a number up to 65535. A host name parses without being looked
  // up, so it does not count as loopback.
  struct Case {
    const char* text;
    bool ok;
    const char* printed;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:8000", true, "127.0.0.1:8000", true},
      {"10.0.0.5:80", true, "10.0.0.5:80", false},
      {"[::1]:5000", true, "[::1]:5000", true},
      {"media.example:443", true, "media.example:443", false},
      {"1.2.3.4", false, "", false},
      {"1.2.3.4:99999", false, "", false},
      {"1.2.3.4:x", false, "", false},
  };
  for (const Case& c : cases) {
    rtc::SocketAddress addr;
    EXPECT_EQ(c.ok, addr.FromString(c.text)) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(c.printed, addr.ToString());
    EXPECT_EQ(c.loopback, addr.IsLoopbackIP()) << c.text;
  }
  rtc::SocketAddress name("media.example", 443);
  EXPECT_TRUE(name.IsUnresolvedIP());
  rtc::SocketAddress any("0.0.0.0", 0);
  EXPECT_TRUE(any.IsAnyIP());
  EXPECT_EQ("0.0.0.0", any.ipaddr().ToString());
  rtc::IPAddress ip;
  EXPECT_TRUE(rtc::IPFromString("192.168.1.20", &ip));
  // 192, 168, 1 and 20 are C0, A8, 01 and 14 in hexadecimal.
  EXPECT_EQ(0xC0A80114u, ip.v4AddressAsHostOrderInteger());
  EXPECT_TRUE(rtc::IPIsPrivate(ip));
  EXPECT_EQ("192.168.1.x", ip.ToSensitiveString());
  EXPECT_FALSE(rtc::IPFromString("host.name", &ip));
  EXPECT_TRUE(ip.IsNil());
  EXPECT_EQ(rtc::SocketAddress(0x7F000001, 9), rtc::SocketAddress("127.0.0.1", 9));
}

TEST(RtcSharedClasses, PackageCriticalSectionAndEventBehaveAndKeepTheirSize) {
  // The package's constructors must not write past the size we declare.
  alignas(16) unsigned char cs_mem[sizeof(rtc::CriticalSection) + 32];
  // The 32 bytes behind the object are a guard area. If the linked code were built for a larger
  // class than the header declares, it would overwrite the 0xAB pattern there.
  memset(cs_mem, 0xAB, sizeof(cs_mem));
  auto* cs = new (cs_mem) rtc::CriticalSection();
  cs->Enter();
  cs->Enter();  // recursive
  // The same thread now holds the lock three times, which is why three Leave calls follow.
  EXPECT_TRUE(cs->TryEnter());
  cs->Leave();
  cs->Leave();
  cs->Leave();
  { rtc::CritScope scope(cs); }
  // Placement new needs an explicit destructor call. The guard bytes are checked after it, so
  // stray writes by the destructor are caught too.
  cs->~CriticalSection();
  for (size_t i = sizeof(rtc::CriticalSection); i < sizeof(cs_mem); ++i)
    ASSERT_EQ(0xAB, cs_mem[i]);

  alignas(16) unsigned char ev_mem[sizeof(rtc::Event) + 32];
  memset(ev_mem, 0xAB, sizeof(ev_mem));
  // The first argument selects manual reset, the second the initial state.
  auto* ev = new (ev_mem) rtc::Event(true, false);
  EXPECT_FALSE(ev->Wait(0));
  ev->Set();
  EXPECT_TRUE(ev->Wait(0));
  EXPECT_TRUE(ev->Wait(0));  // manual reset stays set
  ev->Reset();
  EXPECT_FALSE(ev->Wait(1));
  ev->~Event();
  for (size_t i = sizeof(rtc::Event); i < sizeof(ev_mem); ++i) ASSERT_EQ(0xAB, ev_mem[i]);

  // This event starts signalled and resets itself: the first Wait uses up the signal, so the
  // second one times out.
  rtc::Event auto_reset(false, true);
  EXPECT_TRUE(auto_reset.Wait(0));
  EXPECT_FALSE(auto_reset.Wait(0));
  int64_t start = rtc::TimeMillis();
  std::thread setter([&] {
    rtc::Thread::SleepMs(20);
    auto_reset.Set();
  });
  EXPECT_TRUE(auto_reset.Wait(rtc::Event::kForever));
  // The setter sleeps 20 ms; asking for only 15 leaves slack for timer rounding.
  EXPECT_GE(rtc::TimeMillis() - start, 15);
  setter.join();
}

TEST(RtcTimeUtils, ClockAndConversions) {
  int64_t a = rtc::TimeMillis();
  rtc::Thread::SleepMs(5);
  EXPECT_GE(rtc::TimeSince(a), 4);
  // Multiplying by zero still calls Time but keeps its value out of the comparison.
  EXPECT_EQ(static_cast<uint32_t>(rtc::TimeMillis()), rtc::Time32() + 0u * rtc::Time());
  std::tm tm = {};
  tm.tm_year = 2020 - 1900;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 12;
  // Months count from 0, so this is 29 February 2020, 12:00 UTC, a date that exists only in a leap
  // year.
  EXPECT_EQ(1582977600, rtc::TmToSeconds(tm));
  tm.tm_mon = 12;
  // 12 lies past December, which is 11, and is refused; it does not roll over into the next year.
  EXPECT_EQ(-1, rtc::TmToSeconds(tm));
  uint8_t buf[8];
  rtc::SetBE32(buf, 0x01020304);
  // Big endian stores the highest byte first, here 01; the little-endian write below puts the low
  // byte 02 first.
  EXPECT_EQ(1, buf[0]);
  EXPECT_EQ(0x01020304u, rtc::GetBE32(buf));
  rtc::SetLE16(buf, 0x0102);
  EXPECT_EQ(2, buf[0]);
}

TEST(RtcSmallHelpers, StringsNumbersViewsAndRandom) {
  std::vector<std::string> f;
  // split keeps empty fields, even the one after the last comma, while tokenize below drops them.
  EXPECT_EQ(4u, rtc::split("a,,b,", ',', &f));
  EXPECT_EQ((std::vector<std::string>{"a", "", "b", ""}), f);
  EXPECT_EQ(2u, rtc::tokenize("  a  b ", ' ', &f));
  EXPECT_EQ("a b", rtc::join(f, ' '));
  // The explicit length is needed because the text begins with a zero byte and would otherwise be
  // empty.
  EXPECT_EQ("00ff10", rtc::hex_encode(std::string("\x00\xff\x10", 3)));
  std::string bytes;
  EXPECT_TRUE(rtc::hex_decode("00FF10", &bytes));
  EXPECT_EQ(std::string("\x00\xff\x10", 3), bytes);
  EXPECT_FALSE(rtc::hex_decode("0g", &bytes));
  int n = 0;
  EXPECT_TRUE(rtc::FromString("42", &n));
  EXPECT_EQ(42, n);
  EXPECT_FALSE(rtc::FromString("42x", &n));
  EXPECT_EQ("true", rtc::ToString(true));

  // The built-in comparison would turn -1 into a huge unsigned number and answer false. The Safe
  // functions compare by mathematical value.
  EXPECT_TRUE(rtc::SafeLt(-1, 1u));
  EXPECT_FALSE(rtc::SafeLt(1u, -1));
  EXPECT_EQ(-1, rtc::SafeMin(-1, 5u));
  EXPECT_EQ(5u, rtc::SafeMax(-1, 5u));
  EXPECT_EQ(10, rtc::SafeClamp(99, 0, 10));
  EXPECT_EQ(0, rtc::SafeClamp(-5, 0u, 10u));
  // Values out of range stop at the nearest limit of the target type and do not wrap around.
  EXPECT_EQ(255, rtc::saturated_cast<uint8_t>(1000));
  EXPECT_EQ(0, rtc::saturated_cast<uint8_t>(-3));
  EXPECT_EQ(-128, rtc::saturated_cast<int8_t>(-1e9));
  EXPECT_EQ(7, rtc::checked_cast<int16_t>(7u));

  std::vector<int> v = {1, 2, 3, 4};
  rtc::ArrayView<int> all(v);
  rtc::ArrayView<const int> tail = all.subview(2);
  ASSERT_EQ(2u, tail.size());
  EXPECT_EQ(3, tail[0]);
  // A start past the end gives an empty view, not an error.
  EXPECT_TRUE(all.subview(9).empty());
  int arr[3] = {5, 6, 7};
  EXPECT_EQ(3u, rtc::ArrayView<int>(arr).size());

  // Equal seeds give equal sequences, but only while both generators make the same draws. So r2
  // repeats each draw of r1, even where its result is not used; leaving one out would put the two
  // out of step.
  webrtc::Random r1(42), r2(42);
  for (int i = 0; i < 100; ++i) {
    uint32_t a = r1.Rand(10u, 20u);
    EXPECT_EQ(a, r2.Rand(10u, 20u));
    EXPECT_TRUE(a >= 10 && a <= 20);
    int32_t b = r1.Rand(-5, 5);
    r2.Rand(-5, 5);
    EXPECT_TRUE(b >= -5 && b <= 5);
    double d = r1.Rand<double>();
    r2.Rand<double>();
    EXPECT_TRUE(d >= 0 && d < 1);
  }

  // The checker belongs to the thread that creates it. After DetachFromThread the next thread that
  // asks becomes the owner, which is why rebind gets true.
  rtc::ThreadChecker checker;
  EXPECT_TRUE(checker.CalledOnValidThread());
  std::thread other([&] { EXPECT_FALSE(checker.CalledOnValidThread()); });
  other.join();
  checker.DetachFromThread();
  std::thread rebind([&] { EXPECT_TRUE(checker.CalledOnValidThread()); });
  rebind.join();
}

// A thread function without a result runs a single time; one that returns bool, like the next, is
// called again as long as it returns true.
void CountOnce(void* p) { ++*static_cast<std::atomic<int>*>(p); }
bool CountUntilStopped(void* p) {
  ++*static_cast<std::atomic<int>*>(p);
  rtc::Thread::SleepMs(1);
  return true;
}

TEST(RtcPlatformThread, RunsOnceOrLoopsUntilStopped) {
  std::atomic<int> once{0}, loops{0};
  {
    rtc::PlatformThread t(&CountOnce, &once, "once");
    t.Start();
    EXPECT_TRUE(t.IsRunning());
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
  }
  // Stop waits for the thread to end, so the count is final here even if the thread was slow to
  // begin.
  EXPECT_EQ(1, once.load());
  rtc::PlatformThread loop(&CountUntilStopped, &loops, "loop");
  loop.Start();
  while (loops.load() < 3) rtc::Thread::SleepMs(1);
  loop.Stop();
  int after = loops.load();
  rtc::Thread::SleepMs(5);
  // The pause gives a thread that was still running time to raise the count and be noticed.
  EXPECT_EQ(after, loops.load());
  EXPECT_EQ("loop", loop.name());
}

}  // namespace
