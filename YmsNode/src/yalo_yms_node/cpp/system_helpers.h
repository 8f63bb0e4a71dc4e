#pragma once

// The add-on's small system services: the disk list from the mount table,
// the default audio endpoint, and text conversions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern "C" {
// UTF-16 to UTF-8. srcLen 0: up to the terminating zero. With a null
// destination: the bytes needed. Otherwise at most dstSize - 1 bytes and a
// terminating zero; a text that does not fit gives 0.
__attribute__((visibility("default"))) size_t os_wcs_to_utf8(const char16_t* src, size_t srcLen, char* dst,
                                                             size_t dstSize);
}

namespace node_yms {

// Drive types, numbered as the callers know them.
enum DriveType {
  kDriveUnknown = 0,
  kDriveNoRoot = 1,
  kDriveRemovable = 2,
  kDriveFixed = 3,
  kDriveRemote = 4,
  kDriveCdRom = 5,
  kDriveRamDisk = 6,
  kDriveAll = 7,
};

struct MountEntry {
  std::string device;
  std::string mountPoint;
  std::string fsType;
};

// Parses mount-table text (/proc/self/mounts form, octal escapes decoded).
// A mount point mounted more than once keeps its last entry, at the place of
// its first.
std::vector<MountEntry> parseMountTable(const std::string& text);

// Pseudo file systems (proc, sysfs, cgroup, ...) are no drives: kDriveUnknown
// with listed = false.
DriveType driveTypeOf(const MountEntry& entry, const std::function<bool(const std::string&)>& isRemovable,
                      bool* listed);

struct DiskSpace {
  uint64_t total = 0;
  uint64_t available = 0;  // free bytes available to the caller
};

struct DiskEntry {
  std::string root;
  float total = 0, used = 0, available = 0;  // mebibytes
};

// The drives whose type is the selector (or every drive with kDriveAll) and
// whose space can be queried, in mount-table order.
std::vector<DiskEntry> diskList(const std::vector<MountEntry>& mounts, int selector,
                                const std::function<bool(const std::string&, DiskSpace&)>& querySpace,
                                const std::function<bool(const std::string&)>& isRemovable);

// The machine's own: the mount table of YALO_MOUNT_TABLE (a file) or of
// /proc/self/mounts, statvfs, and the removable flag of /sys/block.
std::vector<DiskEntry> systemDiskList(int selector);
bool statvfsSpace(const std::string& path, DiskSpace& space);
bool deviceIsRemovable(const std::string& device);

// Makes the endpoint (UTF-8 id, a leading byte-order mark dropped) the default
// of its flow for the console, multimedia and communications roles in turn.
// 0 success; -1 COM failed; -2, -3, -4 the role that failed (console,
// multimedia, communications); -5 no policy-configuration object.
int setDefaultAudioEndpoint(const std::string& id);

// UTF-8 to the system's ANSI code page. The system calls here take UTF-8 paths,
// so the text is returned as it is.
std::string utf8ToAnsi(const std::string& text);

}  // namespace node_yms

namespace node_yms {

// The space of the volume that holds a playlist cache folder: the folder's
// own, or that of its nearest existing parent ("\\" taken as "/"). Sizes in
// whole mebibytes (truncated).
struct CacheSpace {
  bool queried = false;
  int64_t totalMb = 0;
  int64_t freeMb = 0;
};
CacheSpace playlistCacheSpace(const std::string& folder,
                              const std::function<bool(const std::string&, DiskSpace&)>& querySpace);
// Whether a pull stream keeps its playlist cache: a folder is set and its
// volume has at least 1024 MB free.
bool keepPlaylistCache(const std::string& folder, const CacheSpace& space);

}  // namespace node_yms
