/*
 * Keeps off-screen windows in shared memory: creates, resizes, nests and paints them, queues their
 * messages and writes their pictures as PNG. Window operations go through OpenWindow, which takes
 * a mapping from the process-wide cache and holds the window's lock until its scope ends. That
 * lock is not recursive, so functions that touch several windows copy what they need, let go, and
 * then open the next. Parent and child links are stored on both sides and updated one after the
 * other. Reading pixels merges the visible children into a private copy, which is what gets saved.
 */
#include "platform_os/offscreen_window.h"

#include <png.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform_os/uuid.h"

namespace platform_os {

namespace {

// Each window is a POSIX shared memory segment "/yalo.window.<pid>.<n>"
// named after its handle ((pid << 32) | n): every library of the process
// that carries its own copy of this unit finds the same windows by handle,
// and so can a viewer in another process. A header page holds the size and a
// process-shared robust mutex; the pixels follow. Segments only grow.
constexpr uint64_t kMagic = 0x324e495734414c59ull;  // marks a finished window segment
constexpr size_t kPixelOffset = 4096;
// At this limit a picture takes 16384 * 16384 * 4 bytes, 1 GiB, and a row's 65536 bytes still fit
// an int stride.
constexpr int kMaxSide = 16384;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Messages posted to a window wait in a ring in the header page until they
// are taken; the oldest goes when the ring is full.
constexpr uint32_t kMessageRing = 64;
constexpr uint32_t kMaxChildren = 64;
// Includes the terminator, so a class name has at most 255 bytes.
constexpr size_t kClassBytes = 256;

// Processes read this struct straight from the shared page, so they must agree on its layout.
// Everything but magic is guarded by the mutex; magic is atomic because it is checked before the
// mutex may be touched.
struct Header {
  std::atomic<uint64_t> magic;
  pthread_mutex_t mutex;
  int32_t width;
  int32_t height;
  // Counts the pictures drawn in this window and in the windows below it.
  uint64_t presents;
  uint32_t messageFirst;  // index of the oldest waiting message
  uint32_t messageCount;
  WindowMessage messages[kMessageRing];
  // 0 for a top-level window. The parent's children array holds the other half of the link.
  uint64_t parent;
  int32_t x, y;  // inside the parent
  uint32_t style, exStyle;
  uint32_t color;
  char className[kClassBytes];
  uint32_t childCount;
  uint64_t children[kMaxChildren];  // top of the z-order first
};
static_assert(sizeof(Header) <= kPixelOffset, "header fits its page");

bool validSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// The cast comes first so that the whole product is computed as size_t; 640 by 480 gives 1228800.
size_t pixelBytes(int width, int height) { return static_cast<size_t>(width) * height * 4; }

// Process 1234 with number 0x1f gives "/yalo.window.1234.0000001f". The directory scans parse the
// same pattern without its leading slash, so both must change together.
std::string segmentName(WindowHandle window) {
  char name[64];
  std::snprintf(name, sizeof(name), "/yalo.window.%u.%08x", static_cast<unsigned>(window >> 32),
                static_cast<unsigned>(window & 0xFFFFFFFFu));
  return name;
}

// Removes the windows of processes that ended without destroying them.
void removeStaleSegments() {
  DIR* dir = opendir("/dev/shm");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    unsigned pid = 0, n = 0;
    if (std::sscanf(e->d_name, "yalo.window.%u.%x", &pid, &n) != 2 || pid == 0) continue;
    // Signal 0 only tests whether the process exists. Only ESRCH proves that it is gone: EPERM
    // means it runs under another user, and its window must stay.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      shm_unlink((std::string("/") + e->d_name).c_str());
  }
  closedir(dir);
}

// Returns 0 with the lock held. If the last holder died inside it, the mutex must be marked
// consistent before it is unlocked, or nobody could lock it again. The header is then taken over
// as that process left it.
int lockHeader(Header* h) {
  int rc = pthread_mutex_lock(&h->mutex);
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&h->mutex);
  return rc;
}

// One process's mapping of a window segment, kept between operations so
// that a stream of presents does not map the pixels afresh (and fault every
// page in again) for each picture. The descriptor stays open to tell whether
// the segment is still the window's: once the window is destroyed (here or in
// another process) its link count is 0 and the mapping is dropped.
struct Mapping {
  // Takes over both the descriptor and the mapped range, and releases them together. Copying is
  // forbidden because a second owner would unmap and close them twice.
  Mapping(int fd, void* base, size_t size) : fd(fd), base(base), size(size) {}
  ~Mapping() {
    munmap(base, size);
    close(fd);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  Header* header() const { return static_cast<Header*>(base); }

  const int fd;
  void* const base;
  const size_t size;
};

// The mappings in use, most recently used last; a few dozen windows at most
// are live at once, the oldest are let go beyond that.
class MappingCache {
 public:
  static constexpr size_t kMaxEntries = 32;

  // The window's mapping, covering at least `minSize` bytes; null when the
  // window does not exist or is destroyed.
  std::shared_ptr<Mapping> get(WindowHandle window, size_t minSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A linear search is enough, since the list holds at most kMaxEntries between calls.
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.window == window; });
    if (it != entries_.end()) {
      struct stat st;
      auto m = it->mapping;
      // Taken out in either case: a valid entry goes back in at the end, which keeps the list in
      // order of use, and an outdated one is dropped.
      entries_.erase(it);
      // The link count shows destruction and the size shows growth, both possibly done by another
      // process. A mapping of the old size would not cover the new pixels.
      if (fstat(m->fd, &st) == 0 && st.st_nlink > 0 && m->size >= minSize &&
          static_cast<size_t>(st.st_size) == m->size) {
        entries_.push_back({window, m});
        return m;
      }
      // Destroyed, or grown since it was mapped: open it again by name.
    }
    auto m = open(window);
    if (!m || m->size < minSize) return nullptr;
    entries_.push_back({window, m});
    // The front is the entry unused for longest. An OpenWindow still using it holds its own
    // reference, so the memory stays mapped until that ends.
    if (entries_.size() > kMaxEntries) entries_.erase(entries_.begin());
    return m;
  }
  void forget(WindowHandle window) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.window == window; }),
                   entries_.end());
  }

 private:
  struct Entry {
    WindowHandle window;
    std::shared_ptr<Mapping> mapping;
  };
  static std::shared_ptr<Mapping> open(WindowHandle window) {
    const int fd = shm_open(segmentName(window).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    struct stat st;
    // A segment has no size between its creation and ftruncate; touching its header then would
    // fault, so it does not count as a window yet.
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < kPixelOffset) {
      close(fd);
      return nullptr;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    auto m = std::make_shared<Mapping>(fd, p, size);
    // Pairs with the release store in createOffscreenWindow: whoever sees the mark also sees the
    // finished header and mutex. On a mismatch the shared pointer unmaps and closes.
    if (m->header()->magic.load(std::memory_order_acquire) != kMagic) return nullptr;
    return m;
  }

  std::mutex mutex_;
  std::vector<Entry> entries_;
};

MappingCache& mappings() {
  // Never deleted, so destructors that run at exit can still work with windows.
  static auto* cache = new MappingCache;  // used until the process ends
  return *cache;
}

// A window opened for one operation: mapped whole, its lock held.
class OpenWindow {
 public:
  explicit OpenWindow(WindowHandle window) {
    // The upper half is the process id, so a handle with 0 there names no window. header_ stays
    // null, which callers see as false.
    if ((window >> 32) == 0) return;
    // The segment may grow while we wait for its lock: map again then.
    size_t minSize = kPixelOffset;
    for (int attempt = 0; attempt < 4 && !header_; ++attempt) {
      auto m = mappings().get(window, minSize);
      if (!m || lockHeader(m->header()) != 0) return;
      Header* h = m->header();
      // The size can be trusted only under the lock. Say a 100 by 100 window was mapped with 44096
      // bytes and became 200 by 200 during the wait: it now needs 164096, so the lock is released
      // and the next attempt asks for that much.
      minSize = kPixelOffset + pixelBytes(h->width, h->height);
      if (minSize <= m->size) {
        header_ = h;
        mapping_ = std::move(m);
      } else {
        pthread_mutex_unlock(&h->mutex);
      }
    }
  }
  ~OpenWindow() {
    // Runs before the members are destroyed, so the mutex is still mapped when it is unlocked.
    if (header_) pthread_mutex_unlock(&header_->mutex);
  }
  OpenWindow(const OpenWindow&) = delete;
  OpenWindow& operator=(const OpenWindow&) = delete;

  explicit operator bool() const { return header_ != nullptr; }
  Header& header() { return *header_; }
  uint32_t* pixels() {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(header_) + kPixelOffset);
  }
  // The size of the mapping, which can exceed what the current picture needs, since shrinking a
  // window leaves its segment as it is.
  size_t mapped() const { return mapping_ ? mapping_->size : 0; }

 private:
  std::shared_ptr<Mapping> mapping_;
  Header* header_ = nullptr;
};

}  // namespace

WindowHandle createOffscreenWindow(int width, int height) {
  if (!validSize(width, height)) return 0;
  static std::once_flag cleaned;
  // Leftovers are cleared once per process, before its first window is created.
  std::call_once(cleaned, removeStaleSegments);
  const size_t size = kPixelOffset + pixelBytes(width, height);
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t n = 0;
    // 0 is never used as a number; a failed or zero draw uses up one of the 16 attempts.
    if (!randomBytes(&n, sizeof(n)) || n == 0) continue;
    const WindowHandle handle = (static_cast<WindowHandle>(getpid()) << 32) | n;
    const std::string name = segmentName(handle);
    // O_EXCL turns a number already in use into EEXIST, which leads to another draw instead of
    // sharing someone else's window.
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return 0;
    }
    void* p = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
      p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor. If ftruncate failed, p is still MAP_FAILED and the name
    // is removed again below.
    close(fd);
    if (p == MAP_FAILED) {
      shm_unlink(name.c_str());
      return 0;
    }
    auto* h = static_cast<Header*>(p);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Both attributes are needed: the mutex is locked from several processes, and one of them may
    // die while holding it.
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const bool ok = pthread_mutex_init(&h->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    h->width = width;
    h->height = height;
    h->presents = 0;
    h->messageFirst = 0;
    h->messageCount = 0;
    h->parent = 0;
    h->x = h->y = 0;
    h->style = kWindowStyleVisible;
    h->exStyle = 0;
    h->color = kOpaqueBlack;
    std::memset(h->className, 0, sizeof h->className);
    h->childCount = 0;
    std::fill_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) + kPixelOffset),
                static_cast<size_t>(width) * height, kOpaqueBlack);
    // Stored last: until then MappingCache::open refuses the segment, so nobody locks a half-built
    // mutex or reads half-set fields.
    h->magic.store(ok ? kMagic : 0, std::memory_order_release);
    // The creator keeps no mapping; its first operation opens the window by name like any other
    // user.
    munmap(p, size);
    if (!ok) {
      shm_unlink(name.c_str());
      return 0;
    }
    return handle;
  }
  return 0;
}

namespace {
// Removes `child` from `parent`'s z-order list.
void unlinkChild(WindowHandle parent, WindowHandle child) {
  if (!parent) return;
  OpenWindow p(parent);
  if (!p) return;
  Header& h = p.header();
  // Closes the gap in place and keeps the order: removing B from A, B, C leaves A, C. A child that
  // is not listed changes nothing.
  uint32_t n = 0;
  for (uint32_t i = 0; i < h.childCount; ++i)
    if (h.children[i] != child) h.children[n++] = h.children[i];
  h.childCount = n;
}
// Puts `child` at the top or the bottom of `parent`'s list.
bool linkChild(WindowHandle parent, WindowHandle child, bool bottom) {
  OpenWindow p(parent);
  if (!p) return false;
  Header& h = p.header();
  // The child is taken out first, so linking it again moves it instead of listing it twice, and a
  // full list can still be reordered.
  uint32_t n = 0;
  for (uint32_t i = 0; i < h.childCount; ++i)
    if (h.children[i] != child) h.children[n++] = h.children[i];
  // n reaches the limit only if the child was not listed, so nothing has been changed when this
  // fails.
  if (n == kMaxChildren) return false;
  if (bottom) {
    h.children[n++] = child;
  } else {
    // The ranges overlap, hence memmove. Bringing C to the top of A, B, C compacts to A, B, shifts
    // by one and stores C in front: C, A, B.
    std::memmove(&h.children[1], &h.children[0], n * sizeof(uint64_t));
    h.children[0] = child;
    ++n;
  }
  h.childCount = n;
  return true;
}
}  // namespace

bool destroyOffscreenWindow(WindowHandle window) {
  if ((window >> 32) == 0) return false;
  WindowHandle parent = 0;
  std::vector<WindowHandle> children;
  {
    OpenWindow w(window);
    // The list is copied and emptied under the lock, which is then released: each child destroyed
    // below opens this window again to unlink itself, and would wait forever if the lock were
    // still held.
    if (w) {
      parent = w.header().parent;
      children.assign(w.header().children, w.header().children + w.header().childCount);
      w.header().childCount = 0;
    }
  }
  for (WindowHandle c : children) destroyOffscreenWindow(c);
  unlinkChild(parent, window);
  mappings().forget(window);
  // False when the name is already gone, so destroying a window twice reports failure the second
  // time.
  return shm_unlink(segmentName(window).c_str()) == 0;
}

bool setOffscreenWindowParent(WindowHandle window, WindowHandle parent) {
  if (!isOffscreenWindow(window)) return false;
  if (parent) {
    // No cycles: the new parent may not be the window or lie below it.
    for (WindowHandle a = parent; a; a = offscreenWindowParent(a))
      if (a == window) return false;
    // The walk above also ends at a handle that names no window, so existence needs its own check.
    if (!isOffscreenWindow(parent)) return false;
  }
  WindowHandle old = 0;
  {
    OpenWindow w(window);
    if (!w) return false;
    old = w.header().parent;
    // The child's side is written first, then the old parent's list, then the new one's. Each step
    // takes its own lock, so another reader can see the two sides differ for a moment.
    w.header().parent = parent;
  }
  if (old && old != parent) unlinkChild(old, window);
  // Setting the same parent again moves the window to the top. If the new parent is full or gone,
  // the window ends up top-level, since it has left its old parent by then.
  if (parent && !linkChild(parent, window, false)) {
    OpenWindow w(window);
    if (w) w.header().parent = 0;
    return false;
  }
  return true;
}

WindowHandle offscreenWindowParent(WindowHandle window) {
  OpenWindow w(window);
  // 0 stands both for a top-level window and for one that does not exist; callers that care ask
  // isOffscreenWindow as well.
  return w ? w.header().parent : 0;
}

std::vector<WindowHandle> offscreenWindowChildren(WindowHandle parent) {
  OpenWindow w(parent);
  if (!w) return {};
  // A copy in z-order, top first. Children may be destroyed after the lock is released, so users
  // must expect dead handles in it.
  return std::vector<WindowHandle>(w.header().children, w.header().children + w.header().childCount);
}

WindowHandle findOffscreenWindow(WindowHandle parent, const std::string& className) {
  if (parent) {
    // Goes from the top down, so the uppermost of several children with the same class wins.
    for (WindowHandle c : offscreenWindowChildren(parent))
      if (offscreenWindowClass(c) == className) return c;
    return 0;
  }
  DIR* dir = opendir("/dev/shm");
  if (!dir) return 0;
  WindowHandle found = 0;
  while (dirent* e = readdir(dir)) {
    unsigned pid = 0, n = 0;
    // Without a parent the search covers this process's own windows only, in whatever order the
    // directory lists them.
    if (std::sscanf(e->d_name, "yalo.window.%u.%x", &pid, &n) != 2 || pid != static_cast<unsigned>(getpid())) continue;
    const WindowHandle w = (static_cast<WindowHandle>(pid) << 32) | n;
    // A parent of 0 is also the answer for a vanished window, hence the second test; an empty
    // className would otherwise match it.
    if (offscreenWindowParent(w) == 0 && isOffscreenWindow(w) && offscreenWindowClass(w) == className) {
      found = w;
      break;
    }
  }
  closedir(dir);
  return found;
}

bool setOffscreenWindowClass(WindowHandle window, const std::string& className) {
  OpenWindow w(window);
  if (!w || className.size() >= kClassBytes) return false;
  // Clears the whole field, so that a shorter name leaves no tail of the old one and is always
  // terminated.
  std::memset(w.header().className, 0, kClassBytes);
  std::memcpy(w.header().className, className.data(), className.size());
  return true;
}

std::string offscreenWindowClass(WindowHandle window) {
  OpenWindow w(window);
  if (!w) return {};
  return std::string(w.header().className, strnlen(w.header().className, kClassBytes));
}

bool setOffscreenWindowStyle(WindowHandle window, uint32_t style, uint32_t exStyle) {
  OpenWindow w(window);
  if (!w) return false;
  w.header().style = style;
  w.header().exStyle = exStyle;
  return true;
}

bool getOffscreenWindowStyle(WindowHandle window, uint32_t* style, uint32_t* exStyle) {
  OpenWindow w(window);
  if (!w) return false;
  if (style) *style = w.header().style;
  if (exStyle) *exStyle = w.header().exStyle;
  return true;
}

bool setOffscreenWindowZOrder(WindowHandle window, bool bottom) {
  const WindowHandle parent = offscreenWindowParent(window);
  // A top-level window is in no list, so there is nothing to reorder; the call succeeds if the
  // window exists.
  if (!parent) return isOffscreenWindow(window);
  return linkChild(parent, window, bottom);
}

bool moveOffscreenWindow(WindowHandle window, int x, int y, int width, int height) {
  int cw = 0, ch = 0;
  uint32_t color = kOpaqueBlack;
  {
    // The old size and color are copied out because the resize below takes the same lock and must
    // find it free.
    OpenWindow w(window);
    if (!w) return false;
    w.header().x = x;
    w.header().y = y;
    cw = w.header().width;
    ch = w.header().height;
    color = w.header().color;
  }
  if (cw == width && ch == height) return true;
  if (!resizeOffscreenWindow(window, width, height)) return false;
  // Resizing paints everything black, so a window with another color is filled again. Pixels drawn
  // earlier are lost on a size change, but kept on a plain move.
  return color == kOpaqueBlack || setOffscreenWindowColor(window, color);
}

bool setOffscreenWindowColor(WindowHandle window, uint32_t argb) {
  OpenWindow w(window);
  if (!w) return false;
  // Alpha is forced to opaque: 0x00112233 is stored as 0xFF112233.
  w.header().color = argb | 0xFF000000u;
  std::fill_n(w.pixels(), static_cast<size_t>(w.header().width) * w.header().height, w.header().color);
  return true;
}

bool isOffscreenWindow(WindowHandle window) { return static_cast<bool>(OpenWindow(window)); }

bool resizeOffscreenWindow(WindowHandle window, int width, int height) {
  if (!validSize(width, height)) return false;
  OpenWindow w(window);
  if (!w) return false;
  const size_t need = kPixelOffset + pixelBytes(width, height);
  // Compares with the mapped size, not the current picture: a window shrunk from 200 by 200 to 100
  // by 100 can grow back without touching the segment.
  if (need > w.mapped()) {
    // Grow the segment, then work through a mapping of the new size.
    const int fd = shm_open(segmentName(window).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    void* p = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(need)) == 0)
      p = mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    // A second view of the same segment, so the lock held through w covers these writes too. The
    // cached mapping is now too small; the cache notices the changed size on the next use and maps
    // again.
    auto* h = static_cast<Header*>(p);
    h->width = width;
    h->height = height;
    std::fill_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) + kPixelOffset),
                static_cast<size_t>(width) * height, kOpaqueBlack);
    munmap(p, need);
    return true;
  }
  w.header().width = width;
  w.header().height = height;
  std::fill_n(w.pixels(), static_cast<size_t>(width) * height, kOpaqueBlack);
  return true;
}

bool offscreenWindowClientSize(WindowHandle window, int* width, int* height) {
  OpenWindow w(window);
  if (!w) return false;
  if (width) *width = w.header().width;
  if (height) *height = w.header().height;
  return true;
}

namespace {
// A picture in a child shows in every window above it.
void countPresentAbove(WindowHandle parent) {
  // Each ancestor is opened alone and its parent read before it is released. The limit ends the
  // walk even if links changed by others meanwhile form a loop.
  for (int depth = 0; parent && depth < 32; ++depth) {
    OpenWindow p(parent);
    if (!p) break;
    ++p.header().presents;
    parent = p.header().parent;
  }
}
}  // namespace

bool presentToOffscreenWindow(WindowHandle window, const uint8_t* pixels, int stride,
                              int width, int height) {
  // stride counts bytes and may exceed width * 4 when rows are padded; a smaller one would make
  // rows overlap.
  if (!pixels || stride < width * 4) return false;
  return drawInOffscreenWindow(window, width, height, [&](uint8_t* dst, int dstStride) {
    // Copied row by row because the window's rows are packed while the source's may not be.
    for (int y = 0; y < height; ++y)
      std::memcpy(dst + static_cast<size_t>(y) * dstStride, pixels + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(width) * 4);
    return true;
  });
}

bool drawInOffscreenWindow(WindowHandle window, int width, int height,
                           const std::function<bool(uint8_t* pixels, int stride)>& draw) {
  if (!draw) return false;
  WindowHandle parent = 0;
  {
    OpenWindow w(window);
    // The size must match exactly, so a picture made for the old size is refused if the window was
    // resized in between.
    if (!w || width != w.header().width || height != w.header().height) return false;
    // draw runs with the window's lock held, so it must not call functions that open the same
    // window. When it returns false the picture is not counted, but whatever it has written stays.
    if (!draw(reinterpret_cast<uint8_t*>(w.pixels()), width * 4)) return false;
    ++w.header().presents;
    parent = w.header().parent;
  }
  // Called after the scope above has released the window, so no two locks are held together.
  countPresentAbove(parent);
  return true;
}

uint64_t offscreenWindowPresentCount(WindowHandle window) {
  OpenWindow w(window);
  return w ? w.header().presents : 0;
}

bool getOffscreenWindowRect(WindowHandle window, WindowRect* rect) {
  if (!rect) return false;
  WindowHandle parent = 0;
  {
    OpenWindow w(window);
    if (!w) return false;
    *rect = WindowRect{w.header().x, w.header().y, w.header().x + w.header().width, w.header().y + w.header().height};
    parent = w.header().parent;
  }
  // Up the parents (a bounded walk: a tree is never deeper than this).
  for (int depth = 0; parent && depth < 32; ++depth) {
    OpenWindow p(parent);
    if (!p) break;
    // Shifts the rectangle by each ancestor's position. A 100 by 50 window at (10, 20) in a
    // top-level parent at (5, 5) goes from 10, 20, 110, 70 to 15, 25, 115, 75.
    rect->left += p.header().x;
    rect->right += p.header().x;
    rect->top += p.header().y;
    rect->bottom += p.header().y;
    parent = p.header().parent;
  }
  return true;
}

bool postOffscreenWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
  OpenWindow w(window);
  if (!w) return false;
  Header& h = w.header();
  // When full, the oldest message is dropped by moving the start. With messageFirst at 63 it wraps
  // to 0 and the count falls to 63, so the new message lands in slot 63, the one just freed.
  if (h.messageCount == kMessageRing) {
    h.messageFirst = (h.messageFirst + 1) % kMessageRing;
    --h.messageCount;
  }
  h.messages[(h.messageFirst + h.messageCount) % kMessageRing] = WindowMessage{message, wParam, lParam};
  ++h.messageCount;
  return true;
}

bool takeOffscreenWindowMessages(WindowHandle window, std::vector<WindowMessage>* messages) {
  if (!messages) return false;
  OpenWindow w(window);
  if (!w) return false;
  Header& h = w.header();
  messages->clear();
  // Oldest first. Copying and emptying happen under one lock, so a message posted meanwhile is
  // neither lost nor delivered twice.
  for (uint32_t i = 0; i < h.messageCount; ++i) messages->push_back(h.messages[(h.messageFirst + i) % kMessageRing]);
  h.messageFirst = 0;
  h.messageCount = 0;
  return true;
}

namespace {
// The window's own pixels with its visible children drawn over them, bottom
// child first. Each window is locked alone, never two at once.
bool composePixels(WindowHandle window, std::vector<uint32_t>* pixels, int* width, int* height, int depth) {
  std::vector<WindowHandle> children;
  int ww = 0, hh = 0;
  {
    OpenWindow w(window);
    if (!w) return false;
    ww = w.header().width;
    hh = w.header().height;
    // Copied under the lock, so a picture being drawn by another process is not caught halfway.
    pixels->assign(w.pixels(), w.pixels() + static_cast<size_t>(ww) * hh);
    children.assign(w.header().children, w.header().children + w.header().childCount);
  }
  *width = ww;
  *height = hh;
  // Windows more than 16 levels below the starting one are left out; the picture so far still
  // counts as a success.
  if (depth >= 16) return true;
  // The list has the top child first, so it is walked backwards and upper children overwrite lower
  // ones.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    uint32_t style = 0;
    WindowRect r{};
    {
      OpenWindow c(*it);
      // A child destroyed since the list was copied is skipped without failing the whole picture.
      if (!c) continue;
      style = c.header().style;
      // Only the position is needed; the size comes from the recursive call, which reads it
      // together with the pixels.
      r = WindowRect{c.header().x, c.header().y, 0, 0};
    }
    // Skipping a hidden child also hides everything inside it. The starting window's own style is
    // not consulted.
    if (!(style & kWindowStyleVisible)) continue;
    std::vector<uint32_t> child;
    int cw = 0, ch = 0;
    if (!composePixels(*it, &child, &cw, &ch, depth + 1)) continue;
    // Clips the child to this window. At left -10 with a width of 30, x0 is 0 and x1 is 20, so 20
    // pixels per row are copied, starting at the child's column 10.
    const int x0 = std::max(0, r.left), y0 = std::max(0, r.top);
    const int x1 = std::min(ww, r.left + cw), y1 = std::min(hh, r.top + ch);
    if (x1 <= x0 || y1 <= y0) continue;
    for (int y = y0; y < y1; ++y)
      std::memcpy(&(*pixels)[static_cast<size_t>(y) * ww + x0],
                  &child[static_cast<size_t>(y - r.top) * cw + (x0 - r.left)],
                  static_cast<size_t>(std::max(0, x1 - x0)) * 4);
  }
  return true;
}
}  // namespace

bool readOffscreenWindowPixels(WindowHandle window, std::vector<uint32_t>* pixels,
                               int* width, int* height) {
  if (!pixels) return false;
  int ww = 0, hh = 0;
  // Starts at depth 0. The buffer is replaced, not appended to, and its rows are packed without
  // padding.
  if (!composePixels(window, pixels, &ww, &hh, 0)) return false;
  if (width) *width = ww;
  if (height) *height = hh;
  return true;
}

bool saveOffscreenWindowPng(WindowHandle window, const std::string& path) {
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  if (!readOffscreenWindowPixels(window, &pixels, &w, &h)) return false;
  return writePngFromArgb(path, reinterpret_cast<const uint8_t*>(pixels.data()), w * 4, w, h);
}

bool writePngFromArgb(const std::string& path, const uint8_t* pixels, int stride, int width,
                      int height) {
  if (!pixels || !validSize(width, height) || stride < width * 4) return false;
  // R, G, B per pixel, row by row; libpng compresses.
  std::vector<uint8_t> rgb(static_cast<size_t>(height) * static_cast<size_t>(width) * 3);
  uint8_t* out = rgb.data();
  for (int y = 0; y < height; ++y) {
    // Pixels are read as bytes in the order blue, green, red, alpha, which is how 0xAARRGGBB lies
    // in little-endian memory: 0xFF102030 gives 10, 20, 30. Alpha is dropped.
    const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      *out++ = row[x * 4 + 2];
      *out++ = row[x * 4 + 1];
      *out++ = row[x * 4 + 0];
    }
  }
  return writePngBytes(path, rgb.data(), width, height, false);
}

bool writePngBytes(const std::string& path, const uint8_t* bytes, int width, int height, bool alpha) {
  if (!bytes || !validSize(width, height)) return false;
  png_image image;
  // libpng's simplified interface expects the structure zeroed, with the version set, before its
  // first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // Rows must be packed: the stride passed is 3 or 4 bytes per pixel with no padding. RGB and RGBA
  // have no palette, hence the null colormap.
  const bool ok =
      png_image_write_to_file(&image, path.c_str(), 0, bytes, width * (alpha ? 4 : 3), nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace platform_os
