// Clock and registry helpers.
#include <sys/time.h>

#include <cstring>
#include <ctime>

#include "platform_os/registry.h"
#include "sysutil.h"
#include "sysutil_internal.h"

namespace SysUtil {

uint64_t NowUnixMs() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return uint64_t(tv.tv_sec) * 1000 + uint64_t(tv.tv_usec) / 1000;
}

std::string FormatLocalTime(const std::string& format) {
  time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return std::string();
  char buf[64];
  std::memset(buf, 0, sizeof buf);
  size_t n = strftime(buf, sizeof buf, format.c_str(), &local);
  if (n == 0) return std::string();
  return std::string(buf, n);
}

uint64_t SystemTimeToUnixMs(SYSTEMTIME t) {
  if (t.wYear == 0) {
    uint64_t now = NowUnixMs();
    return now;  // the current UTC time, to the millisecond
  }
  struct tm utc;
  std::memset(&utc, 0, sizeof utc);
  utc.tm_year = t.wYear - 1900;
  utc.tm_mon = t.wMonth - 1;
  utc.tm_mday = t.wDay;
  utc.tm_hour = t.wHour;
  utc.tm_min = t.wMinute;
  utc.tm_sec = t.wSecond;
  time_t seconds = timegm(&utc);
  if (seconds < 0) return 0;
  return uint64_t(seconds) * 1000 + t.wMilliseconds;
}

WString RegReadString(RegRoot root, const WString& subKey, const WString& valueName) {
  platform_os::RegHive hive =
      root == RegRoot::LocalMachine ? platform_os::RegHive::LocalMachine : platform_os::RegHive::CurrentUser;
  // Opening creates the key when it is missing, as the reader always did.
  auto key = platform_os::RegKey::open(hive, internal::Utf16ToUtf8(subKey), true);
  if (!key) return WString();
  std::string text;
  if (!key->getString(internal::Utf16ToUtf8(valueName), text)) return WString();
  WString wide;
  if (!internal::Utf8ToUtf16(text, wide)) return WString();
  wide = wide.substr(0, wide.find(u'\0'));
  // The value and its terminating NUL must fit into 260 bytes.
  if ((wide.size() + 1) * 2 > 260) return WString();
  return wide;
}

}  // namespace SysUtil
