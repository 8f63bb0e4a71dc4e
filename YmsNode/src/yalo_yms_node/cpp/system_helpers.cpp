/*
 * Sorts mounted file systems into drive types and measures their space, sets the default audio
 * endpoint, and measures the volume of a playlist cache. For the disk list, systemDiskList reads
 * the mount table, parseMountTable turns it into entries, and diskList filters them through
 * driveTypeOf. The space query and the removable test are passed in as functions, so the sorting
 * itself touches no system state. For the cache, the result of playlistCacheSpace is what
 * keepPlaylistCache decides on.
 */
#include "system_helpers.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform_os/codepage.h"
#include "platform_os/core_audio.h"

// The result leaves out the terminating zero, so a caller sizing a buffer must add one: a two-byte
// text needs a dstSize of 3. Text that cannot be converted counts as empty and gives 0.
extern "C" size_t os_wcs_to_utf8(const char16_t* src, size_t srcLen, char* dst, size_t dstSize) {
  if (!src) return 0;
  if (srcLen == 0)
    while (src[srcLen]) ++srcLen;
  std::string utf8;
  if (!platform_os::utf16ToUtf8(std::u16string(src, srcLen), utf8)) utf8.clear();
  if (!dst) return utf8.size();
  if (dstSize == 0) return 0;
  // All or nothing, so a character is never cut in half: with dstSize 4 a three-byte text is
  // copied, while a four-byte one leaves just the terminator.
  size_t n = utf8.size() <= dstSize - 1 ? utf8.size() : 0;
  memcpy(dst, utf8.data(), n);
  dst[n] = '\0';
  return n;
}

namespace node_yms {

namespace {
// Turns each backslash with three digits back into its byte: \040 is octal for 32, a space. A
// backslash without three digits after it is copied as it stands.
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isdigit(static_cast<unsigned char>(field[i + 1])) &&
        isdigit(static_cast<unsigned char>(field[i + 2])) && isdigit(static_cast<unsigned char>(field[i + 3]))) {
      out += static_cast<char>(strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}
}  // namespace

std::vector<MountEntry> parseMountTable(const std::string& text) {
  std::vector<MountEntry> entries;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    MountEntry e;
    // A line with fewer than three fields is skipped. Splitting comes before unescaping, because a
    // decoded space inside a path would otherwise split it.
    if (!(fields >> e.device >> e.mountPoint >> e.fsType)) continue;
    e.device = unescapeMountField(e.device);
    e.mountPoint = unescapeMountField(e.mountPoint);
    auto same = std::find_if(entries.begin(), entries.end(),
                             [&](const MountEntry& m) { return m.mountPoint == e.mountPoint; });
    // A later mount hides the earlier one at the same path, and a space query on that path
    // measures the later one.
    if (same != entries.end()) *same = e;
    else entries.push_back(e);
  }
  return entries;
}

// The file system name alone decides, except that a fixed type may still turn out removable. The
// listed pointer is written without a check and must not be null.
DriveType driveTypeOf(const MountEntry& entry, const std::function<bool(const std::string&)>& isRemovable,
                      bool* listed) {
  static const std::set<std::string> kFixed = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "reiserfs",
                                               "zfs", "overlay", "fuseblk", "ntfs", "ntfs3", "vfat", "exfat",
                                               "hfsplus"};
  static const std::set<std::string> kRemote = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p",
                                                "ceph", "glusterfs", "afs"};
  static const std::set<std::string> kOptical = {"iso9660", "udf"};
  static const std::set<std::string> kRam = {"tmpfs", "ramfs"};
  *listed = true;
  if (kOptical.count(entry.fsType)) return kDriveCdRom;
  if (kRam.count(entry.fsType)) return kDriveRamDisk;
  if (kRemote.count(entry.fsType)) return kDriveRemote;
  if (kFixed.count(entry.fsType)) {
    // The rfind call is a prefix test: just entries backed by a /dev/ node are asked about, so an
    // overlay stays fixed.
    if (isRemovable && entry.device.rfind("/dev/", 0) == 0 && isRemovable(entry.device)) return kDriveRemovable;
    return kDriveFixed;
  }
  *listed = false;
  return kDriveUnknown;
}

std::vector<DiskEntry> diskList(const std::vector<MountEntry>& mounts, int selector,
                                const std::function<bool(const std::string&, DiskSpace&)>& querySpace,
                                const std::function<bool(const std::string&)>& isRemovable) {
  std::vector<DiskEntry> out;
  for (const MountEntry& m : mounts) {
    bool listed = false;
    DriveType type = driveTypeOf(m, isRemovable, &listed);
    // Unlisted and unwanted entries are dropped before their space is queried. Selector 0
    // therefore gives an empty list, since the unknown type comes with listed = false.
    if (!listed || (selector != kDriveAll && selector != type)) continue;
    DiskSpace space;
    if (!querySpace(m.mountPoint, space)) continue;
    const float kScale = 1.0f / 1024.0f;
    DiskEntry e;
    e.root = m.mountPoint;
    e.total = static_cast<float>(space.total) * kScale * kScale;
    // The min keeps the unsigned subtraction from wrapping when a query reports more available
    // than total. Used is whatever the caller cannot get.
    e.used = static_cast<float>(space.total - std::min(space.available, space.total)) * kScale * kScale;
    e.available = static_cast<float>(space.available) * kScale * kScale;
    out.push_back(e);
  }
  return out;
}

bool statvfsSpace(const std::string& path, DiskSpace& space) {
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return false;
  // Both block counts are in units of f_frsize. Widening before the multiplication keeps large
  // volumes from overflowing where the count type is 32 bits.
  space.total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  space.available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

bool deviceIsRemovable(const std::string& device) {
  // /dev/sdb1 -> /sys/block/sdb/removable; partitions name their disk by prefix.
  std::string name = device.substr(device.rfind('/') + 1);
  // Shortens the name one character at a time until a flag file opens: nvme0n1p2, nvme0n1p,
  // nvme0n1. The first that opens decides, and if none does the device counts as not removable.
  while (!name.empty()) {
    std::ifstream flag("/sys/block/" + name + "/removable");
    if (flag) {
      int value = 0;
      flag >> value;
      return value == 1;
    }
    name.pop_back();
  }
  return false;
}

std::vector<DiskEntry> systemDiskList(int selector) {
  const char* table = getenv("YALO_MOUNT_TABLE");
  // An empty variable counts as unset. A table that cannot be opened reads as empty text and gives
  // an empty list.
  std::ifstream in(table && *table ? table : "/proc/self/mounts");
  std::stringstream text;
  text << in.rdbuf();
  return diskList(parseMountTable(text.str()), selector, statvfsSpace, deviceIsRemovable);
}

// The first failing role ends the loop and the roles already set stay changed: a failure at i = 1
// gives -3 with the console role switched. Each path after a successful CoInitialize reaches
// CoUninitialize.
int setDefaultAudioEndpoint(const std::string& id) {
  if (FAILED(CoInitialize(nullptr))) return -1;
  std::string text = id;
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::u16string wide;
  if (!platform_os::utf8ToUtf16(text, wide)) wide.clear();
  if (wide.size() > 1023) wide.resize(1023);  // the id buffer holds 1024 units
  int result = 0;
  IPolicyConfig* policy = nullptr;
  if (FAILED(CoCreateInstance(CLSID_PolicyConfig, nullptr, CLSCTX_ALL, IID_IPolicyConfig,
                              reinterpret_cast<void**>(&policy))) ||
      !policy) {
    result = -5;
  } else {
    const ERole roles[] = {eConsole, eMultimedia, eCommunications};
    for (int i = 0; i < 3 && result == 0; ++i)
      if (FAILED(policy->SetDefaultEndpoint(wide.c_str(), roles[i]))) result = -2 - i;
    policy->Release();
  }
  CoUninitialize();
  return result;
}

// Climbs until a query succeeds: with just /data present, /data/cache/a is tried, then
// /data/cache, then /data. An empty folder, or no answer up to the top, leaves queried false.
CacheSpace playlistCacheSpace(const std::string& folder,
                              const std::function<bool(const std::string&, DiskSpace&)>& querySpace) {
  CacheSpace out;
  std::string path = folder;
  std::replace(path.begin(), path.end(), '\\', '/');
  while (!path.empty()) {
    DiskSpace space;
    if (querySpace(path, space)) {
      const float kMb = 1.0f / 1048576.0f;
      out.queried = true;
      out.totalMb = static_cast<int64_t>(static_cast<float>(space.total) * kMb);
      out.freeMb = static_cast<int64_t>(static_cast<float>(space.available) * kMb);
      return out;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    // These two have no parent to go to; without this exit a failing query would repeat forever.
    if (path == "/" || path == ".") break;
    if (slash == std::string::npos) path = ".";  // a relative folder lies in the working folder
    else path = slash == 0 ? std::string("/") : path.substr(0, slash);
  }
  return out;
}

// The limit is inclusive and works on truncated sizes: 1023.5 MB free counts as 1023 and is
// refused.
bool keepPlaylistCache(const std::string& folder, const CacheSpace& space) {
  return space.queried && space.freeMb >= 1024 && !folder.empty();
}

std::string utf8ToAnsi(const std::string& text) { return text; }

}  // namespace node_yms
