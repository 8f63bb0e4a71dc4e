/*
 * Stand-alone helpers for paths, zip archives, text encodings, error codes and XXTEA encryption.
 * Most keep no state; the exception is the start time, which one function stores and another
 * returns. The text functions build on each other, with UTF-8 as the middle form between code page
 * 936 and wide strings. Failures are reported through the return value (false, null, an empty path
 * or a Windows-style code), so callers have to test it.
 */
#include "yms_core/yms_utils.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform_os/appdata.h"
#include "platform_os/codepage.h"
#include "platform_os/text.h"
#include "yms_core/yms_log.h"

namespace yms_core {

namespace {
uint32_t g_initSysTime = 0;

// Text iconv cannot convert comes back unchanged.
std::string convert(const char* to, const char* from, const std::string& in) {
  std::string out;
  return platform_os::iconvConvert(from, to, in, out) ? out : in;
}
}  // namespace

std::wstring FileUtils::file_path;

void set_init_sdk_sys_time(uint32_t startMs) { g_initSysTime = startMs; }
uint32_t get_init_sdk_sys_time() { return g_initSysTime; }

std::wstring getTempPath() {
  // Never the shared temporary folder: another local user could plant or
  // read the files kept there.
  const std::string base = platform_os::localAppDataDir();
  // An empty result means there is no usable folder; callers must not append a file name to it, or
  // the path would lose its directory.
  if (base.empty()) return std::wstring();
  const std::string dir = base + "/Temp";
  if (!platform_os::makePrivateDirs(dir, true)) {
    YMS_CORE_LOG(kCoreLogWarning, "getTempPath: " + dir + " is not a private folder of this user: " + strerror(errno));
    return std::wstring();
  }
  return utf8_to_wstring(dir + "/");
}

// Reads the whole source into memory and packs it as the single entry of folder/name.zip. The
// archive is built under a .part name and renamed at the end, so an existing zip stays intact
// until the new one is complete.
bool compressFile(const std::string& source, const std::string& folder, const std::string& name) {
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    YMS_CORE_LOG(kCoreLogWarning, "compressFile: cannot read " + source);
    return false;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string zipPath = folder + "/" + name + ".zip";
  std::string tmpPath = zipPath + ".part";
  // Made 0600 first: the archive keeps the mode of the file it is written into.
  if (!platform_os::writePrivateFile(tmpPath, std::string())) return false;
  zipFile zf = zipOpen64(tmpPath.c_str(), APPEND_STATUS_CREATE);
  if (!zf) return false;
  std::string base = source;
  size_t slash = base.find_last_of("/\\");
  // The entry carries the bare file name: /a/b.log is stored as b.log.
  if (slash != std::string::npos) base = base.substr(slash + 1);
  zip_fileinfo zi;
  memset(&zi, 0, sizeof zi);
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  zi.tmz_date.tm_sec = tmv.tm_sec;
  zi.tmz_date.tm_min = tmv.tm_min;
  zi.tmz_date.tm_hour = tmv.tm_hour;
  zi.tmz_date.tm_mday = tmv.tm_mday;
  zi.tmz_date.tm_mon = tmv.tm_mon;
  // struct tm counts years from 1900 and minizip takes the full year, so 125 becomes 2025; the
  // month is zero-based in both.
  zi.tmz_date.tm_year = tmv.tm_year + 1900;
  bool ok = zipOpenNewFileInZip64(zf, base.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, data.size() >= 0xffffffffu ? 1 : 0) == ZIP_OK;
  // An empty source skips the write and still gets its entry.
  if (ok && !data.empty()) ok = zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
  if (ok) ok = zipCloseFileInZip(zf) == ZIP_OK;
  // zipClose stands on the left so that it runs after an earlier failure too; it releases the
  // handle as well as writing the directory.
  ok = (zipClose(zf, nullptr) == ZIP_OK) && ok;
  if (!ok || rename(tmpPath.c_str(), zipPath.c_str()) != 0) {
    unlink(tmpPath.c_str());
    return false;
  }
  return true;
}

// Local time with milliseconds, such as 20250131120509_007; the zero padding keeps the text at a
// fixed width.
std::string getFormatTime1() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  localtime_r(&tv.tv_sec, &tmv);
  char buf[64];
  strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tmv);
  char out[80];
  snprintf(out, sizeof out, "%s_%03d", buf, static_cast<int>(tv.tv_usec / 1000));
  return out;
}

std::string utf8_to_gb2312_str(const std::string& utf8) { return convert("CP936", "UTF-8", utf8); }

std::string gb2312_to_utf8_str(const std::string& ansi) { return convert("UTF-8", "CP936", ansi); }

// Bytes that fail the code page conversion reach the UTF-8 decoder as they are, where malformed
// ones turn into U+FFFD.
std::wstring ansi_string_to_wstring(const std::string& ansi) { return utf8_to_wstring(gb2312_to_utf8_str(ansi)); }

std::string wstring_to_utf8(const std::wstring& w) {
  std::string out;
  for (wchar_t wc : w) platform_os::appendUtf8(out, static_cast<uint32_t>(wc));
  return out;
}

// Lenient: a byte that starts no well-formed sequence becomes U+FFFD.
std::wstring utf8_to_wstring(const std::string& s) {
  std::wstring out;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp;
    // A successful decode moves i past the sequence; only the failure branch steps by hand, one
    // byte at a time, so decoding picks up again at the next possible start.
    if (platform_os::decodeUtf8(s, i, cp, platform_os::Utf8Decoding::FormOnly)) {
      out += static_cast<wchar_t>(cp);
    } else {
      out += L'\xFFFD';
      ++i;
    }
  }
  return out;
}

std::vector<std::string> split(const std::string& text, const std::string& delim) {
  std::vector<std::string> out;
  // An empty delimiter would match at pos without moving it and the loop below would never end, so
  // the text is returned whole.
  if (delim.empty()) {
    out.push_back(text);
    return out;
  }
  size_t pos = 0;
  for (;;) {
    size_t next = text.find(delim, pos);
    if (next == std::string::npos) {
      // The rest is kept even when empty: "a,,b" gives a, an empty string and b, and "a," gives a
      // and an empty string.
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, next - pos));
    pos = next + delim.size();
  }
  return out;
}

std::string URLEscape(const std::string& text) { return platform_os::percentEncode(text); }

std::string maskSecrets(const std::string& text) {
  return platform_os::maskSecrets(text, platform_os::MaskStyle::kKeepTwo);
}

int mapErrnoToWindowsError(int err) {
  switch (err) {
    case 0: return YMS_ERROR_SUCCESS;
    case ENOENT: return YMS_ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return YMS_ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: return YMS_ERROR_ACCESS_DENIED;
    case EROFS: return YMS_ERROR_WRITE_PROTECT;
    case EEXIST: return YMS_ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG: return YMS_ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC: return YMS_ERROR_DISK_FULL;
    case ENOMEM: return YMS_ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return YMS_ERROR_BAD_PATHNAME;
    // An errno not listed above is reported as access denied, so that code does not prove a
    // permission problem.
    default: return YMS_ERROR_ACCESS_DENIED;
  }
}

int createDirectoryRecursive(const std::string& pathIn) {
  if (pathIn.empty()) return YMS_ERROR_BAD_PATHNAME;
  std::string path = pathIn;
  for (char& c : path)
    if (c == '\\') c = '/';
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  // A non-directory at the full path gives FILE_EXISTS, while one further up the path gives
  // PATH_NOT_FOUND below.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? YMS_ERROR_SUCCESS : YMS_ERROR_FILE_EXISTS;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 steps over a leading slash, so the root is never created: "/a/b"
    // yields "/a", then, with pos at npos, the whole path.
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (part.empty()) continue;
    if (stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return YMS_ERROR_PATH_NOT_FOUND;
      continue;
    }
    // EEXIST is accepted because another process may create the directory between the stat and
    // this call.
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return mapErrnoToWindowsError(errno);
  }
  return YMS_ERROR_SUCCESS;
}

namespace {
constexpr uint32_t kDelta = 0x9e3779b9;
// Reads z, y, sum, k, p and e from the function that uses it. The expansion has no outer
// parentheses, so it must stay the entire right-hand side of an assignment.
#define YMS_MX (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z))

// Packs bytes lowest first whatever the host's byte order, padding the last word with zeros: 01 02
// 03 04 05 becomes 0x04030201 and 0x00000005.
void toWords(const unsigned char* d, size_t len, std::vector<uint32_t>& w) {
  w.assign((len + 3) / 4, 0);
  for (size_t i = 0; i < len; ++i) w[i >> 2] |= static_cast<uint32_t>(d[i]) << ((i & 3) << 3);
}

// Works in place on |n| words: a positive n encrypts, a negative one decrypts, and -1, 0 and 1
// leave the data alone.
void btea(uint32_t* v, int n, const uint32_t* k) {
  uint32_t y, z, sum;
  unsigned p, rounds, e;
  if (n > 1) {
    // Short blocks get more rounds: 2 words take 6 + 26 = 32, and 53 or more take 6. Decryption
    // must compute the same number.
    rounds = 6 + 52 / n;
    sum = 0;
    z = v[n - 1];
    do {
      sum += kDelta;
      e = (sum >> 2) & 3;
      for (p = 0; p < static_cast<unsigned>(n - 1); p++) {
        y = v[p + 1];
        z = v[p] += YMS_MX;
      }
      y = v[0];
      z = v[n - 1] += YMS_MX;
    } while (--rounds);
  } else if (n < -1) {
    n = -n;
    rounds = 6 + 52 / n;
    // Starts from the sum encryption ended with, modulo 2^32, and undoes rounds and words in
    // reverse order.
    sum = rounds * kDelta;
    y = v[0];
    do {
      e = (sum >> 2) & 3;
      for (p = n - 1; p > 0; p--) {
        z = v[p - 1];
        y = v[p] -= YMS_MX;
      }
      z = v[n - 1];
      y = v[0] -= YMS_MX;
      sum -= kDelta;
    } while (--rounds);
  }
}
#undef YMS_MX
}  // namespace

// Format: the plain length as a trailing 32-bit word, as the common XXTEA
// library writes it.
unsigned char* xxtea_encrypt(const unsigned char* data, size_t len, const unsigned char* key, size_t* outLen) {
  // The key must point to 16 readable bytes, as its length is not passed. The result comes from
  // new[] and belongs to the caller.
  if (!data || !key || !outLen || len == 0 || len > 0x7fffffff) return nullptr;
  std::vector<uint32_t> v, k;
  toWords(data, len, v);
  // With the length word there are at least two words, the fewest btea() works on. Five bytes make
  // 2 + 1 words, so 12 bytes come out.
  v.push_back(static_cast<uint32_t>(len));
  toWords(key, 16, k);
  btea(v.data(), static_cast<int>(v.size()), k.data());
  size_t n = v.size() * 4;
  unsigned char* out = new unsigned char[n];
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(v[i >> 2] >> ((i & 3) << 3));
  *outLen = n;
  return out;
}

unsigned char* xxtea_decrypt(const unsigned char* data, size_t len, const unsigned char* key, size_t* outLen) {
  if (!data || !key || !outLen || len < 8 || (len & 3) != 0) return nullptr;
  std::vector<uint32_t> v, k;
  toWords(data, len, v);
  toWords(key, 16, k);
  btea(v.data(), -static_cast<int>(v.size()), k.data());
  uint32_t plain = v.back();
  size_t max = (v.size() - 1) * 4;
  // The length has to fit the padding: 12 bytes of input leave max = 8, so only 5 to 8 is
  // accepted.
  if (plain > max || plain + 3 < max) return nullptr;
  // The extra byte holds a terminating zero, so text can be used as a C string; outLen does not
  // count it.
  unsigned char* out = new unsigned char[plain + 1];
  for (size_t i = 0; i < plain; ++i) out[i] = static_cast<unsigned char>(v[i >> 2] >> ((i & 3) << 3));
  out[plain] = 0;
  *outLen = plain;
  return out;
}

}  // namespace yms_core
