// The add-on's parts without Node-API: log lines, disk list, text conversion,
// crash URL and report folders, probe command, media sinks.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstring>
#include <fstream>
#include <atomic>
#include <map>
#include <thread>
#include <set>
#include <vector>

#include "addon_log.h"
#include "handle_registry.h"
#include "crash_setup.h"
#include "hwdecode_launcher.h"
#include "media_delivery.h"
#include "stream_names.h"
#include "platform_os/audio_endpoints.h"
#include "platform_os/core_audio.h"
#include "system_helpers.h"
#include "ytesting/temp_dir.h"

namespace node_yms {
namespace {

TEST(AddonLog, LineCarriesTimeTagThreadAndBaseName) {
  // 2026-12-17 09:00:00.007 UTC.
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t ms = 1797498000007LL;
  struct { const char* file; int severity; const char* expected; } cases[] = {
      {"/src/a/yalo_yrtc_sdk.cpp", kLogInfo, "[2026-12-17 09:00:00 007] [TID:42](yalo_yrtc_sdk.cpp:12): hi"},
      {"C:\\src\\b/c\\event_loop", kLogError, "[2026-12-17 09:00:00 007] [LS_ERROR][TID:42](event_loop:12): hi"},
      {"x/y\\z.cpp", kLogWarning, "[2026-12-17 09:00:00 007] [LS_WARNING][TID:42](z.cpp:12): hi"},
      {"plain.cpp", kLogVideoStream, "[2026-12-17 09:00:00 007] [LS_VIDEOSTREAM][TID:42](plain.cpp:12): hi"},
      {"f", kLogAudioStream, "[2026-12-17 09:00:00 007] [LS_AUDIOSTREAM][TID:42](f:12): hi"},
      {"f", kLogCamera, "[2026-12-17 09:00:00 007] [LS_CAMERA][TID:42](f:12): hi"},
      {"f", kLogNetwork, "[2026-12-17 09:00:00 007] [LS_NETWORK][TID:42](f:12): hi"},
      {"f", kLogVerbose, "[2026-12-17 09:00:00 007] [TID:42](f:12): hi"},
      {nullptr, kLogInfo, "[2026-12-17 09:00:00 007] [TID:42]hi"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatAddonLogLine(c.file, 12, c.severity, "hi", ms, 42), c.expected) << (c.file ? c.file : "null");
}

TEST(AddonLog, PrintfCutsAt2047Characters) {
  std::string longText(5000, 'x');
  EXPECT_EQ(addonLogPrintf(__FILE__, __LINE__, kLogInfo, "%s", longText.c_str()), std::string(2047, 'x'));
  EXPECT_EQ(addonLogPrintf(__FILE__, __LINE__, kLogInfo, "n=%d s=%s", 5, "ok"), "n=5 s=ok");
}

TEST(DiskList, TypesSizesAndSelectors) {
  const char* table =
      "/dev/vda1 / ext4 rw 0 0\n"
      "overlay /var/lib/x overlay rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "/dev/sr0 /media/cd iso9660 ro 0 0\n"
      "/dev/vdb1 /data xfs rw 0 0\n"
      "/dev/vdc1 /data ext4 rw 0 0\n"
      "/dev/vdd1 /broken ext4 rw 0 0\n";
  auto mounts = parseMountTable(table);
  const uint64_t MiB = 1024 * 1024;
  auto space = [&](const std::string& path, DiskSpace& s) {
    if (path == "/broken") return false;
    s.total = 1024 * MiB;
    s.available = 256 * MiB;
    return true;
  };
  auto removable = [](const std::string& dev) { return dev == "/dev/sdb1"; };
  auto roots = [&](int selector) {
    std::vector<std::string> out;
    for (const auto& e : diskList(mounts, selector, space, removable)) out.push_back(e.root);
    return out;
  };
  using V = std::vector<std::string>;
  // /data was mounted twice: the later ext4 mount stands at the first place.
  EXPECT_EQ(roots(kDriveFixed), (V{"/", "/var/lib/x", "/data"}));
  EXPECT_EQ(roots(kDriveRemovable), (V{"/media/usb stick"}));
  EXPECT_EQ(roots(kDriveRemote), (V{"/mnt/nfs"}));
  EXPECT_EQ(roots(kDriveCdRom), (V{"/media/cd"}));
  EXPECT_EQ(roots(kDriveRamDisk), (V{"/dev/shm"}));
  EXPECT_EQ(roots(kDriveAll),
            (V{"/", "/var/lib/x", "/dev/shm", "/media/usb stick", "/mnt/nfs", "/media/cd", "/data"}));
  EXPECT_TRUE(roots(99).empty());
  EXPECT_TRUE(roots(kDriveUnknown).empty());
  auto entries = diskList(mounts, kDriveFixed, space, removable);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0].total, 1024.0f);
  EXPECT_EQ(entries[0].used, 768.0f);
  EXPECT_EQ(entries[0].available, 256.0f);
}

TEST(DiskList, MachineTableFromTheEnvironment) {
  ytesting::TempDir dir("disks");
  std::string table = dir.write("mounts", "tmpfs " + dir.path() + " tmpfs rw 0 0\n");
  setenv("YALO_MOUNT_TABLE", table.c_str(), 1);
  auto entries = systemDiskList(kDriveRamDisk);
  unsetenv("YALO_MOUNT_TABLE");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].root, dir.path());
  EXPECT_GT(entries[0].total, 0.0f);
}

TEST(TextConversion, WcsToUtf8) {
  const char16_t text[] = u"a\u00e9\u4e2d\U0001F600";  // 1 + 2 + 3 + 4 bytes
  const std::string utf8 = "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
  char buf[64];
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(os_wcs_to_utf8(text, 0, buf, sizeof buf), utf8.size());
  EXPECT_EQ(std::string(buf), utf8);
  EXPECT_EQ(os_wcs_to_utf8(text, 0, nullptr, 0), utf8.size());
  EXPECT_EQ(os_wcs_to_utf8(text, 2, nullptr, 0), 3u);  // explicit length
  EXPECT_EQ(os_wcs_to_utf8(nullptr, 3, buf, sizeof buf), 0u);
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(os_wcs_to_utf8(text, 0, buf, 1), 0u);
  EXPECT_EQ(buf[0], '\0');
  memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(os_wcs_to_utf8(text, 0, buf, utf8.size()), 0u);  // one byte short of the zero
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(os_wcs_to_utf8(text, 0, buf, 0), 0u);
  const char16_t bom[] = u"\uFEFFx";
  EXPECT_EQ(os_wcs_to_utf8(bom, 0, buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf), "\xef\xbb\xbfx");
  const char16_t lone[] = {0xD800, u'x', 0};  // a lone surrogate does not convert
  EXPECT_EQ(os_wcs_to_utf8(lone, 0, buf, sizeof buf), 0u);
  EXPECT_EQ(utf8ToAnsi("/tmp/\xe4\xb8\xad"), "/tmp/\xe4\xb8\xad");
  EXPECT_EQ(setDefaultAudioEndpoint("{0.0.1.00000000}.{x}"), -2) << "no such endpoint";
}

TEST(CrashSetup, UrlValuesArePercentEncodedAndLengthIsBounded) {
  CrashSettings s;
  s.urlBase = "http://127.0.0.1:1/uploader/v1/crash";
  s.uid = "1&x=2";
  s.logId = "a b/c";
  s.version = "1.2.3";
  std::string url;
  ASSERT_TRUE(buildCrashUrl(s, url));
  EXPECT_EQ(url,
            "http://127.0.0.1:1/uploader/v1/crash?type=crash&uid=1%26x%3D2&version=1.2.3&source=win_stu&logId=a%20b%2Fc"
            "&trueuid=22");
  CrashSettings defaults;
  ASSERT_TRUE(buildCrashUrl(defaults, url));
  EXPECT_EQ(url, std::string(kDefaultCrashUrlBase) + "?type=crash&uid=&version=1.0.0&source=win_stu&logId=&trueuid=22");
  // Exactly at the bound passes; one more character is refused, never cut.
  s.uid.clear();
  s.logId.clear();
  ASSERT_TRUE(buildCrashUrl(s, url));
  s.logId = std::string(kMaxCrashUrl - url.size(), 'L');
  ASSERT_TRUE(buildCrashUrl(s, url));
  EXPECT_EQ(url.size(), kMaxCrashUrl);
  s.logId += "L";
  EXPECT_FALSE(buildCrashUrl(s, url));
  EXPECT_TRUE(url.empty());
  EXPECT_EQ(installCrashReporter(s), 2);
}

TEST(CrashSetup, SavePathFolderWalk) {
  ytesting::TempDir dir("crashdirs");
  struct stat st;
  auto exists = [&](const std::string& p) { return stat(p.c_str(), &st) == 0; };
  createSavePathFolders(dir.path() + "/a/b/");
  EXPECT_TRUE(exists(dir.path() + "/a/b"));
  createSavePathFolders(dir.path() + "/c/d");  // the last component needs a separator
  EXPECT_TRUE(exists(dir.path() + "/c"));
  EXPECT_FALSE(exists(dir.path() + "/c/d"));
  createSavePathFolders(dir.path() + "\\e\\f\\");  // Windows separators walk too
  EXPECT_TRUE(exists(dir.path() + "/e/f"));
  createSavePathFolders(dir.path() + "/" + std::string(300, 'g') + "/");  // too long: left alone
  EXPECT_FALSE(exists(dir.path() + "/" + std::string(300, 'g')));
}

TEST(HwDecodeProbe, CommandKeepsEachTextOneArgument) {
  std::string program;
  std::vector<std::string> args;
  probeCommand("/opt/my app", "h265", "4 2", "L\"1", program, args);
  EXPECT_EQ(program, "/opt/my app/hwdecprobe");
  EXPECT_EQ(args, (std::vector<std::string>{"/opt/my app", "h265", "4 2", "L\"1"}));
  EXPECT_FALSE(startHwDecodeProbe("", "1", "2"));
}

TEST(PlaylistCache, SpaceOfTheFolderOrItsNearestExistingParent) {
  // An injected file system: mount points with their free space.
  const uint64_t kMb = 1048576;
  std::map<std::string, uint64_t> volumes = {{"/", 5000 * kMb}, {"/data", 1024 * kMb}, {"/small", 1023 * kMb},
                                             {"/big", 2048 * kMb}, {".", 3000 * kMb}};
  std::vector<std::string> asked;
  auto query = [&](const std::string& path, DiskSpace& space) {
    asked.push_back(path);
    auto it = volumes.find(path);
    if (it == volumes.end()) return false;
    space.total = 8192 * kMb;
    space.available = it->second;
    return true;
  };
  struct { const char* folder; bool queried; int64_t freeMb; bool keep; } cases[] = {
      {"/data", true, 1024, true},
      {"/small", true, 1023, false},
      {"/big/cache/m3u8/", true, 2048, true},
      {"\\big\\cache", true, 2048, true},
      {"/nowhere/at/all", true, 5000, true},
      {"relative/cache", true, 3000, true},
      {"", false, 0, false},
  };
  for (const auto& c : cases) {
    CacheSpace space = playlistCacheSpace(c.folder, query);
    EXPECT_EQ(space.queried, c.queried) << c.folder;
    EXPECT_EQ(space.freeMb, c.freeMb) << c.folder;
    if (c.queried) {
      EXPECT_EQ(space.totalMb, 8192) << c.folder;
    }
    EXPECT_EQ(keepPlaylistCache(c.folder, space), c.keep) << c.folder;
  }
  asked.clear();
  playlistCacheSpace("/big/a/b", query);
  EXPECT_EQ(asked, (std::vector<std::string>{"/big/a/b", "/big/a", "/big"}));
  // Nothing answers: no space, no cache.
  CacheSpace none = playlistCacheSpace("/x/y", [](const std::string&, DiskSpace&) { return false; });
  EXPECT_FALSE(none.queried);
  EXPECT_FALSE(keepPlaylistCache("/x/y", none));
}

TEST(MediaDelivery, PackI420KeepsTheLastRowAndColumnOfOddSizes) {
  const int w = 5, h = 3, ys = 8, cs = 4;  // chroma 3 x 2
  std::vector<uint8_t> y(ys * h, 0xEE), u(cs * 2, 0xEE), v(cs * 2, 0xEE);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * ys + c] = static_cast<uint8_t>(r * 10 + c);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      u[r * cs + c] = static_cast<uint8_t>(100 + r * 10 + c);
      v[r * cs + c] = static_cast<uint8_t>(200 + r * 10 + c);
    }
  const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  const int strides[3] = {ys, cs, cs};
  PackedFrame f;
  ASSERT_TRUE(packI420(planes, strides, w, h, &f));
  EXPECT_EQ(f.data.size(), 15u + 6u + 6u);
  EXPECT_EQ(f.strides[0], 5);
  EXPECT_EQ(f.strides[1], 3);
  EXPECT_EQ(f.strides[2], 3);
  EXPECT_EQ(f.data[14], 24);
  EXPECT_EQ(f.data[15 + 5], 112) << "last chroma row and column";
  EXPECT_EQ(f.data[21 + 5], 212);
  for (uint8_t b : f.data) EXPECT_NE(b, 0xEE) << "no padding copied";
  const int tooNarrow[3] = {4, 3, 3};
  EXPECT_FALSE(packI420(planes, tooNarrow, w, h, &f));
  const int chromaNarrow[3] = {8, 2, 3};
  EXPECT_FALSE(packI420(planes, chromaNarrow, w, h, &f));
}

// A picture's planes as the engine may hand them: rows padded, each plane's
// rows back to back but the planes apart, or the whole picture in one block
// (the decoder's own layout). Each gives the same packed bytes.
TEST(MediaDelivery, PackI420GivesThePackedPictureFromEveryLayout) {
  struct Layout {
    const char* name;
    int w, h, yStride, cStride;
    bool oneBlock;
  };
  for (const Layout& l : {Layout{"padded rows", 6, 4, 16, 8, false}, Layout{"planes apart", 6, 4, 6, 3, false},
                          Layout{"one block", 6, 4, 6, 3, true}, Layout{"one block, odd size", 5, 3, 5, 3, true}}) {
    SCOPED_TRACE(l.name);
    const int cw = (l.w + 1) / 2, ch = (l.h + 1) / 2;
    const size_t ySpan = static_cast<size_t>(l.yStride) * l.h, cSpan = static_cast<size_t>(l.cStride) * ch;
    // One block for all three planes; "apart" leaves a gap between them.
    const size_t gap = l.oneBlock ? 0 : 32;
    std::vector<uint8_t> block(ySpan + gap + cSpan + gap + cSpan, 0xEE);
    const uint8_t* planes[3] = {block.data(), block.data() + ySpan + gap, block.data() + ySpan + gap + cSpan + gap};
    const int strides[3] = {l.yStride, l.cStride, l.cStride};
    std::vector<uint8_t> expected;
    for (int r = 0; r < l.h; ++r)
      for (int c = 0; c < l.w; ++c) expected.push_back(block[r * l.yStride + c] = static_cast<uint8_t>(r * 10 + c));
    for (int p = 1; p < 3; ++p)
      for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c)
          expected.push_back(const_cast<uint8_t*>(planes[p])[r * l.cStride + c] =
                                 static_cast<uint8_t>(p * 100 + r * 10 + c));
    PackedFrame f;
    ASSERT_TRUE(packI420(planes, strides, l.w, l.h, &f));
    EXPECT_EQ(std::vector<uint8_t>(f.data.begin(), f.data.end()), expected);
    EXPECT_EQ(f.strides[0], l.w);
    EXPECT_EQ(f.strides[1], cw);
    EXPECT_EQ(f.strides[2], cw);
  }
}

// Packed frames handed to JavaScript come back to their render's pool and
// are filled again in place. They come back in bursts (when the JavaScript
// engine collects): the pool keeps a whole burst up to its byte budget,
// frees frames left unused too long, and a frame that outlives its pool is
// freed.
TEST(MediaDelivery, PackedFramesComeBackToTheirPoolAndAreFilledInPlace) {
  std::atomic<uint32_t> now{5000};  // read by the pool's timer too
  auto pool = std::make_shared<FramePool>([&now] { return now.load(); });
  const int w = 64, h = 48;
  std::vector<uint8_t> y(w * h, 1), u(w * h / 4, 2), v(w * h / 4, 3);
  const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  const int strides[3] = {w, w / 2, w / 2};
  std::unique_ptr<PackedFrame> a = pool->take();
  ASSERT_TRUE(packI420(planes, strides, w, h, a.get()));
  const uint8_t* bytes = a->data.data();
  FramePool::giveBack(a.release());
  EXPECT_EQ(pool->kept(), 1u);
  std::unique_ptr<PackedFrame> b = pool->take();
  ASSERT_TRUE(packI420(planes, strides, w, h, b.get()));
  EXPECT_EQ(b->data.data(), bytes) << "the same memory again";
  EXPECT_EQ(b->data[0], 1);
  EXPECT_EQ(b->data[w * h + w * h / 4], 3);

  // A burst of 40 back at once: the next 40 pictures map no fresh memory.
  std::vector<std::unique_ptr<PackedFrame>> burst;
  std::set<const uint8_t*> memory;
  for (int i = 0; i < 40; ++i) {
    burst.push_back(pool->take());
    ASSERT_TRUE(packI420(planes, strides, w, h, burst.back().get()));
    memory.insert(burst.back()->data.data());
  }
  for (auto& f : burst) FramePool::giveBack(f.release());
  EXPECT_EQ(pool->kept(), 40u);
  burst.clear();
  for (int i = 0; i < 40; ++i) {
    burst.push_back(pool->take());
    ASSERT_TRUE(packI420(planes, strides, w, h, burst.back().get()));
    EXPECT_EQ(memory.count(burst.back()->data.data()), 1u) << "picture " << i << " in fresh memory";
  }
  for (auto& f : burst) FramePool::giveBack(f.release());

  // Left unused past the idle time, they are freed at the next call.
  now += FramePool::kIdleMs + 1;
  std::unique_ptr<PackedFrame> c = pool->take();
  EXPECT_EQ(pool->kept(), 0u);

  // Past the byte budget a frame coming back is freed.
  const size_t big = FramePool::kKeptBytes / 3 + 1;
  std::vector<std::unique_ptr<PackedFrame>> large;
  for (int i = 0; i < 3; ++i) {
    large.push_back(pool->take());
    large.back()->data.setSize(big);
  }
  for (auto& f : large) FramePool::giveBack(f.release());
  EXPECT_EQ(pool->kept(), 2u);
  pool.reset();
  FramePool::giveBack(b.release());  // its pool is gone: freed (the sanitizer sees no leak)
  FramePool::giveBack(c.release());
}

// The mappings of /proc/self/smaps that hold any of `at`, each once: their
// resident bytes, how many they are, how many begin and end on 2 MB
// boundaries, how many are marked for huge pages ("hg" among their flags),
// and the first line of the one that holds at[0].
struct Residency {
  size_t rss = 0;
  int mappings = 0, aligned = 0, marked = 0;
  std::string first;
};
Residency residencyOf(const std::vector<const void*>& at) {
  std::vector<uintptr_t> sorted;
  for (const void* p : at) sorted.push_back(reinterpret_cast<uintptr_t>(p));
  std::sort(sorted.begin(), sorted.end());
  const uintptr_t first = at.empty() ? 0 : reinterpret_cast<uintptr_t>(at[0]);
  std::ifstream smaps("/proc/self/smaps");
  Residency r;
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0, kb = 0;
    if (line.find('-') != std::string::npos && sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 &&
        line.find(':') > line.find(' ')) {
      auto it = std::lower_bound(sorted.begin(), sorted.end(), lo);
      inside = it != sorted.end() && *it < hi;
      if (inside) ++r.mappings;
      if (inside && lo % (2u << 20) == 0 && hi % (2u << 20) == 0) ++r.aligned;
      if (inside && first >= lo && first < hi) r.first = line;
    } else if (inside && sscanf(line.c_str(), "Rss: %lu kB", &kb) == 1) {
      r.rss += kb << 10;
    } else if (inside && line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos) {
      ++r.marked;
    }
  }
  return r;
}

constexpr size_t kHugePageBytes = 2u << 20;

// Pictures of a quarter megabyte or more lie side by side on pages marked
// for huge pages, page-aligned each, whatever their sizes: two renders of
// different sizes taking turns (a teacher's 1280x720 beside a 640x480
// preview) share the pages instead of each picture opening a 2 MB page of
// its own, and what they hold stays close to their bytes. A picture that goes
// gives its pages back at once and the others keep their bytes; once all are
// gone their full chunks are unmapped. Smaller pictures come from the heap.
TEST(MediaDelivery, LargePicturesComeFromHugePageChunks) {
  const size_t sizes[2] = {640 * 480 * 3 / 2, 1280 * 720 * 3 / 2};
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<PictureMemory> pictures;
  size_t bytes = 0;
  for (int i = 0; i < 80; ++i) {  // 74 MB: more than one chunk
    pictures.emplace_back(sizes[i % 2]);
    bytes += sizes[i % 2];
  }
  std::vector<const void*> at;
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  std::set<uintptr_t> hugePages;
  for (size_t i = 0; i < pictures.size(); ++i) {
    ASSERT_TRUE(pictures[i].chunked()) << i;
    ASSERT_EQ(pictures[i].size(), sizes[i % 2]);
    const auto lo = reinterpret_cast<uintptr_t>(pictures[i].data()), hi = lo + pictures[i].size();
    EXPECT_EQ(lo % page, 0u) << i;
    memset(pictures[i].data(), static_cast<int>(i), pictures[i].size());
    at.push_back(pictures[i].data());
    ranges.emplace_back(lo, hi);
    for (uintptr_t p = lo / kHugePageBytes; p <= (hi - 1) / kHugePageBytes; ++p) hugePages.insert(p);
  }
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i) ASSERT_LE(ranges[i - 1].second, ranges[i].first) << "pictures overlap";
  // Side by side: as many 2 MB pages as their bytes fill, and one more at
  // each end of a chunk.
  EXPECT_LE(hugePages.size(), bytes / kHugePageBytes + 4) << "pictures start 2 MB pages of their own";
  Residency held = residencyOf(at);
  ASSERT_GT(held.mappings, 0);
  EXPECT_EQ(held.aligned, held.mappings) << held.first << ": chunks lie on 2 MB boundaries";
  EXPECT_LE(held.rss, bytes * 12 / 10) << "resident " << held.rss << " for " << bytes << " bytes of pictures";
  struct stat thp;
  if (stat("/sys/kernel/mm/transparent_hugepage", &thp) == 0) {
    // A kernel built without transparent huge pages has no such mark to give.
    EXPECT_EQ(held.marked, held.mappings) << held.first << " is not marked for huge pages";
  }

  // The larger ones go, out of order: their pages go back, the others keep
  // their bytes (and move along whole).
  size_t gone = 0;
  auto drop = [&](size_t i) {
    gone += pictures[i].size();
    pictures[i] = PictureMemory();
  };
  for (size_t i : {79, 1, 41, 3, 77}) drop(i);
  for (size_t i = 5; i < 76; i += 2) drop(i);
  EXPECT_GE(held.rss - std::min(held.rss, residencyOf(at).rss), gone * 9 / 10) << "pages kept by pictures gone";
  for (size_t i = 0; i < pictures.size(); i += 2) {
    EXPECT_EQ(pictures[i].data()[0], static_cast<uint8_t>(i));
    EXPECT_EQ(pictures[i].data()[sizes[0] - 1], static_cast<uint8_t>(i));
  }
  PictureMemory moved(std::move(pictures[78]));
  EXPECT_EQ(pictures[78].data(), nullptr);
  EXPECT_EQ(moved.data()[sizes[0] - 1], 78);
  moved = PictureMemory();
  pictures.clear();
  EXPECT_TRUE(residencyOf({at[0]}).first.empty()) << "a full chunk stayed after its last picture";

  PictureMemory small(64 * 48 * 3 / 2);
  EXPECT_FALSE(small.chunked());
  ASSERT_NE(small.data(), nullptr);
  memset(small.data(), 1, small.size());
}

// A picture counts the memory it holds: in a chunk, its share of the pages
// the chunk has touched (the first picture of a fresh chunk holds all of its
// first 2 MB page once written), and a pool counts its frames so.
TEST(MediaDelivery, PicturesCountTheirShareOfTheirChunksPages) {
  PictureMemory filler(PictureMemory::kChunkBytes);  // never written: the next chunk is fresh
  ASSERT_TRUE(filler.chunked());
  auto pool = std::make_shared<FramePool>();
  std::unique_ptr<PackedFrame> first = pool->take();
  const size_t size = 300u << 10;
  first->data.setSize(size);
  memset(first->data.data(), 1, size);
  EXPECT_EQ(first->data.heldBytes(), kHugePageBytes);
  PictureMemory second(size);
  memset(second.data(), 2, size);
  EXPECT_EQ(second.heldBytes(), kHugePageBytes / 2);
  EXPECT_EQ(first->data.heldBytes(), kHugePageBytes / 2);
  // What the two hold (all of that page where the system gives 2 MB pages).
  EXPECT_LE(residencyOf({second.data()}).rss, first->data.heldBytes() + second.heldBytes());
  FramePool::giveBack(first.release());
  EXPECT_EQ(pool->keptBytes(), kHugePageBytes / 2);
  EXPECT_EQ(PictureMemory(size / 2).heldBytes(), size / 2) << "from the heap: its bytes";
}

// A publisher whose picture size changes with every frame, near a quarter
// megabyte: every frame the pool lends is sized afresh. While JavaScript
// holds a burst of frames they hold about their bytes; once the burst comes
// back the pool keeps what its budget allows, counted in the memory the
// frames hold (a frame that held a 2 MB page counted its bytes only).
TEST(MediaDelivery, FramePathKeepsItsBudgetWhenTheSizeChangesEveryFrame) {
  std::atomic<uint32_t> now{5000};
  auto pool = std::make_shared<FramePool>([&now] { return now.load(); });
  std::vector<const void*> seen;
  size_t n = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<PackedFrame>> held;  // until JavaScript collects: 84 MB
    size_t heldBytes = 0;
    for (int i = 0; i < 300; ++i, ++n) {
      held.push_back(pool->take());
      const size_t size = (256u << 10) + n * 7919 % (48u << 10);
      held.back()->data.setSize(size);
      memset(held.back()->data.data(), 1, size);
      heldBytes += size;
      seen.push_back(held.back()->data.data());
    }
    const size_t rssHeld = residencyOf(seen).rss;
    EXPECT_LE(rssHeld, heldBytes * 12 / 10) << "round " << round << ": " << heldBytes << " bytes held";
    for (auto& f : held) FramePool::giveBack(f.release());
    const size_t rssKept = residencyOf(seen).rss;
    EXPECT_LE(rssKept, FramePool::kKeptBytes * 12 / 10) << "round " << round << ": " << pool->kept() << " kept";
    EXPECT_GT(pool->kept(), 0u);
  }
}

// Frames left unused are freed by the pool's own timer, with no other frame
// coming; a pool emptied so wakes again for the next frame kept.
TEST(MediaDelivery, IdleFramesAreFreedByThePoolsTimer) {
  std::atomic<uint32_t> now{5000};
  auto pool = std::make_shared<FramePool>([&now] { return now.load(); }, 1);
  auto keepFrames = [&](int count) {
    std::vector<std::unique_ptr<PackedFrame>> frames;
    for (int i = 0; i < count; ++i) {
      frames.push_back(pool->take());
      frames.back()->data.setSize(300u << 10);
      memset(frames.back()->data.data(), 1, frames.back()->data.size());
    }
    for (auto& f : frames) FramePool::giveBack(f.release());
  };
  auto waitEmpty = [&] {
    for (int i = 0; i < 500 && pool->kept() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pool->kept();
  };
  keepFrames(3);
  EXPECT_EQ(pool->kept(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // many sweeps
  EXPECT_EQ(pool->kept(), 3u) << "freed before they were idle long enough";
  now += FramePool::kIdleMs + 1;
  EXPECT_EQ(waitEmpty(), 0u) << "idle frames left until the next frame";
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the timer finds the pool empty
  keepFrames(2);
  now += FramePool::kIdleMs + 1;
  EXPECT_EQ(waitEmpty(), 0u) << "the timer slept on through the next frames kept";
}

TEST(MediaDelivery, AudioIsBoundedOldestFirstSideInformationIsKept) {
  int runs = 0;
  auto sink = std::make_shared<MediaSink>([&](std::shared_ptr<MediaSink>) { ++runs; }, 3);
  uint8_t b[4] = {0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    b[0] = static_cast<uint8_t>(i);
    sink->audio(b, 4, "s", 1, 2);
    if (i == 2) sink->sideInfo("s", reinterpret_cast<const uint8_t*>("hi"), 2, 9);
  }
  EXPECT_EQ(runs, 1) << "one delivery run until it has taken the queue";
  std::deque<MediaItem> items = sink->take();
  std::vector<int> order;
  for (const MediaItem& i : items) order.push_back(i.audio ? i.data[0] : -1);
  EXPECT_EQ(order, (std::vector<int>{-1, 3, 4, 5}));
  EXPECT_EQ(sink->droppedTotal(), 3u);
  sink->audio(b, 4, "s", 1, 2);
  EXPECT_EQ(runs, 2);
  sink->kill();
  sink->audio(b, 4, "s", 1, 2);
  sink->sideInfo("s", b, 1, 0);
  EXPECT_TRUE(sink->take().empty()) << "a dead sink drops what still arrives";
  EXPECT_EQ(runs, 2);
}

TEST(MediaDelivery, FramesOneInFlightAndNothingPostedAfterKill) {
  std::atomic<int> posted{0};
  auto sink = std::make_shared<FrameSink>([&](std::unique_ptr<PackedFrame>) { ++posted; });
  std::vector<uint8_t> y(16, 1), u(4, 2), v(4, 3);
  const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  int strides[3] = {4, 2, 2};
  sink->onFrame(planes, strides, "s", 4, 4, "I420");
  sink->onFrame(planes, strides, "s", 4, 4, "I420");
  EXPECT_EQ(posted.load(), 1);
  sink->onFrame(planes, strides, "s", 4, 4, "NV12");
  sink->want();
  sink->onFrame(planes, strides, "s", 4, 4, "NV12");
  EXPECT_EQ(posted.load(), 1) << "other formats are ignored and keep the frame wanted";
  sink->onFrame(planes, strides, "s", 4, 4, "I420");
  EXPECT_EQ(posted.load(), 2);
  // Engine threads keep calling while the wrapper goes.
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        sink->want();
        sink->onFrame(planes, strides, "s", 4, 4, "I420");
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sink->kill();
  const int atKill = posted.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(posted.load(), atKill) << "nothing posted once the sink is dead";
}

TEST(StreamNames, NamesKeptUntilTheReleaseCompletesAndStreamsBeingMade) {
  StreamNames names;
  int a = 0, b = 0;
  EXPECT_EQ(names.nameOf(nullptr), "undefine");
  EXPECT_EQ(names.nameOf(&a), "undefine") << "an unknown stream";
  const uint64_t first = names.add(&a, "pull-a");
  EXPECT_EQ(names.nameOf(&a), "pull-a");
  // The address is reused by a new stream before the old release completes.
  const uint64_t second = names.add(&a, "pull-b");
  names.remove(&a, first);
  EXPECT_EQ(names.nameOf(&a), "pull-b") << "a late completion leaves the new stream's name";
  names.remove(&a, second);
  EXPECT_EQ(names.nameOf(&a), "undefine");
  // An event raised while the create call of that stream is under way.
  names.beginCreate("push-c");
  bool known = false;
  EXPECT_EQ(names.nameOf(&b, &known), "push-c");
  EXPECT_TRUE(known);
  names.endCreate();
  EXPECT_EQ(names.nameOf(&b), "push-c") << "remembered for the stream's later events";
  EXPECT_EQ(names.nameOf(&a, &known), "undefine");
  EXPECT_FALSE(known);
  names.clear();
  EXPECT_EQ(names.nameOf(&b), "undefine");
}

TEST(HandleRegistry, KindsClaimsAndRemoval) {
  int a = 0, b = 0;
  const uint64_t ka = reinterpret_cast<uintptr_t>(&a), kb = reinterpret_cast<uintptr_t>(&b);
  registerHandle(&a, HandleKind::kInputStream, true);
  registerHandle(&b, HandleKind::kRecordStream, false);
  EXPECT_TRUE(handleIs(ka, HandleKind::kInputStream));
  EXPECT_FALSE(handleIs(ka, HandleKind::kOutputStream));
  EXPECT_FALSE(handleIs(ka + 4, HandleKind::kInputStream));
  EXPECT_FALSE(handleIs(0, HandleKind::kInputStream));
  EXPECT_FALSE(claimHandle(ka, HandleKind::kOutputStream));
  EXPECT_TRUE(claimHandle(ka, HandleKind::kInputStream));
  EXPECT_FALSE(claimHandle(ka, HandleKind::kInputStream)) << "a handle is claimed once";
  EXPECT_FALSE(claimHandle(kb, HandleKind::kRecordStream)) << "made claimed";
  EXPECT_EQ(handleNumber(&a), static_cast<double>(ka));
  unregisterHandle(&a);
  unregisterHandle(&b);
  EXPECT_FALSE(handleIs(ka, HandleKind::kInputStream));
  EXPECT_FALSE(handleIs(kb, HandleKind::kRecordStream));

  const uint64_t g = sdkGeneration();
  EXPECT_FALSE(sdkRunning());
  noteSdkReleased();
  EXPECT_EQ(sdkGeneration(), g) << "releasing a stopped SDK changes nothing";
  noteSdkStarted();
  EXPECT_TRUE(sdkRunning());
  noteSdkReleased();
  EXPECT_FALSE(sdkRunning());
  EXPECT_EQ(sdkGeneration(), g + 2);
}

namespace ae = platform_os::audio_endpoints;

std::u16string defaultId(ae::Flow flow, int role) {
  ae::Endpoint e;
  return ae::defaultEndpoint(flow, role, &e) ? e.id : std::u16string(u"(none)");
}

TEST(DefaultEndpoint, EveryRoleOfTheEndpointsFlowAndTheFailureCodes) {
  ae::reset();
  ae::Endpoint mic;
  mic.id = u"test-mic-2";
  mic.name = u"Second microphone";
  mic.flow = ae::Flow::kCapture;
  ae::Endpoint spk = mic;
  spk.id = u"test-spk-2";
  spk.name = u"Second speaker";
  spk.flow = ae::Flow::kRender;
  ASSERT_TRUE(ae::addEndpoint(mic));
  ASSERT_TRUE(ae::addEndpoint(spk));
  const int comBefore = ae::comInitCount();

  EXPECT_EQ(setDefaultAudioEndpoint("test-spk-2"), 0);
  for (int role = 0; role < 3; ++role) {
    EXPECT_EQ(defaultId(ae::Flow::kRender, role), u"test-spk-2") << role;
    EXPECT_EQ(defaultId(ae::Flow::kCapture, role), u"synthetic-mic-tone") << "the other flow is untouched";
  }
  // A microphone's id makes that microphone the default, whichever function was called; a BOM is dropped.
  EXPECT_EQ(setDefaultAudioEndpoint("\xEF\xBB\xBFtest-mic-2"), 0);
  for (int role = 0; role < 3; ++role) EXPECT_EQ(defaultId(ae::Flow::kCapture, role), u"test-mic-2") << role;
  EXPECT_EQ(ae::comInitCount(), comBefore) << "COM is left as it was";

  EXPECT_EQ(setDefaultAudioEndpoint("no-such-endpoint"), -2);
  EXPECT_EQ(setDefaultAudioEndpoint(""), -2);
  EXPECT_EQ(setDefaultAudioEndpoint("\xEF\xBB\xBF"), -2);
  ASSERT_TRUE(ae::setState(u"test-spk-2", 2));
  EXPECT_EQ(setDefaultAudioEndpoint("test-spk-2"), -2) << "a disabled endpoint";

  // A role the catalogue refuses gives its code; the roles before it stay set.
  const HRESULT refused = static_cast<HRESULT>(0x80070005u);
  struct { int skip; int code; } roles[] = {{0, -2}, {1, -3}, {2, -4}};
  for (const auto& r : roles) {
    ASSERT_TRUE(ae::setDefault(ae::Flow::kCapture, u"synthetic-mic-tone"));
    ASSERT_TRUE(ae::injectFailure("SetDefaultEndpoint", refused, 1, r.skip));
    EXPECT_EQ(setDefaultAudioEndpoint("test-mic-2"), r.code);
    for (int role = 0; role < 3; ++role)
      EXPECT_EQ(defaultId(ae::Flow::kCapture, role), role < r.skip ? u"test-mic-2" : u"synthetic-mic-tone")
          << "skip " << r.skip << " role " << role;
    ae::clearFailures();
  }
  ASSERT_TRUE(ae::injectFailure("CoCreateInstance", REGDB_E_CLASSNOTREG));
  EXPECT_EQ(setDefaultAudioEndpoint("test-mic-2"), -5);
  ASSERT_TRUE(ae::injectFailure("CoInitialize", E_FAIL));
  EXPECT_EQ(setDefaultAudioEndpoint("test-mic-2"), -1);
  ae::clearFailures();
  ae::reset();
}

}  // namespace
}  // namespace node_yms
