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
#include <mutex>

#include "platform_os/uuid.h"

namespace platform_os {

namespace {

// Each window is a POSIX shared memory segment "/yalo.window.<pid>.<n>"
// named after its handle ((pid << 32) | n): every library of the process
// that carries its own copy of this unit finds the same windows by handle,
// and so can a viewer in another process. A header page holds the size and a
// process-shared robust mutex; the pixels follow. Segments only grow.
constexpr uint64_t kMagic = 0x314e495734414c59ull;  // marks a finished window segment
constexpr size_t kPixelOffset = 4096;
constexpr int kMaxSide = 16384;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// Messages posted to a window wait in a ring in the header page until they
// are taken; the oldest goes when the ring is full.
constexpr uint32_t kMessageRing = 64;

struct Header {
  std::atomic<uint64_t> magic;
  pthread_mutex_t mutex;
  int32_t width;
  int32_t height;
  uint64_t presents;
  uint32_t messageFirst;  // index of the oldest waiting message
  uint32_t messageCount;
  WindowMessage messages[kMessageRing];
};
static_assert(sizeof(Header) <= kPixelOffset, "header fits its page");

bool validSize(int width, int height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

size_t pixelBytes(int width, int height) { return static_cast<size_t>(width) * height * 4; }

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
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      shm_unlink((std::string("/") + e->d_name).c_str());
  }
  closedir(dir);
}

int lockHeader(Header* h) {
  int rc = pthread_mutex_lock(&h->mutex);
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&h->mutex);
  return rc;
}

// A window opened for one operation: mapped whole, its lock held.
class OpenWindow {
 public:
  explicit OpenWindow(WindowHandle window) {
    if ((window >> 32) == 0) return;
    const int fd = shm_open(segmentName(window).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return;
    // The segment may grow while we wait for its lock: map again then.
    for (int attempt = 0; attempt < 4 && !header_; ++attempt) {
      struct stat st;
      if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < kPixelOffset) break;
      const size_t size = static_cast<size_t>(st.st_size);
      void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) break;
      auto* h = static_cast<Header*>(p);
      if (h->magic.load(std::memory_order_acquire) != kMagic || lockHeader(h) != 0) {
        munmap(p, size);
        break;
      }
      if (kPixelOffset + pixelBytes(h->width, h->height) <= size) {
        header_ = h;
        mapped_ = size;
      } else {
        pthread_mutex_unlock(&h->mutex);
        munmap(p, size);
      }
    }
    close(fd);
  }
  ~OpenWindow() {
    if (!header_) return;
    pthread_mutex_unlock(&header_->mutex);
    munmap(header_, mapped_);
  }
  OpenWindow(const OpenWindow&) = delete;
  OpenWindow& operator=(const OpenWindow&) = delete;

  explicit operator bool() const { return header_ != nullptr; }
  Header& header() { return *header_; }
  uint32_t* pixels() {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(header_) + kPixelOffset);
  }
  size_t mapped() const { return mapped_; }

 private:
  Header* header_ = nullptr;
  size_t mapped_ = 0;
};

}  // namespace

WindowHandle createOffscreenWindow(int width, int height) {
  if (!validSize(width, height)) return 0;
  static std::once_flag cleaned;
  std::call_once(cleaned, removeStaleSegments);
  const size_t size = kPixelOffset + pixelBytes(width, height);
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t n = 0;
    if (!randomBytes(&n, sizeof(n)) || n == 0) continue;
    const WindowHandle handle = (static_cast<WindowHandle>(getpid()) << 32) | n;
    const std::string name = segmentName(handle);
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return 0;
    }
    void* p = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
      p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
      shm_unlink(name.c_str());
      return 0;
    }
    auto* h = static_cast<Header*>(p);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    const bool ok = pthread_mutex_init(&h->mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    h->width = width;
    h->height = height;
    h->presents = 0;
    h->messageFirst = 0;
    h->messageCount = 0;
    std::fill_n(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(p) + kPixelOffset),
                static_cast<size_t>(width) * height, kOpaqueBlack);
    h->magic.store(ok ? kMagic : 0, std::memory_order_release);
    munmap(p, size);
    if (!ok) {
      shm_unlink(name.c_str());
      return 0;
    }
    return handle;
  }
  return 0;
}

bool destroyOffscreenWindow(WindowHandle window) {
  if ((window >> 32) == 0) return false;
  return shm_unlink(segmentName(window).c_str()) == 0;
}

bool isOffscreenWindow(WindowHandle window) { return static_cast<bool>(OpenWindow(window)); }

bool resizeOffscreenWindow(WindowHandle window, int width, int height) {
  if (!validSize(width, height)) return false;
  OpenWindow w(window);
  if (!w) return false;
  const size_t need = kPixelOffset + pixelBytes(width, height);
  if (need > w.mapped()) {
    // Grow the segment, then work through a mapping of the new size.
    const int fd = shm_open(segmentName(window).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return false;
    void* p = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(need)) == 0)
      p = mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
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

bool presentToOffscreenWindow(WindowHandle window, const uint8_t* pixels, int stride,
                              int width, int height) {
  if (!pixels || stride < width * 4) return false;
  OpenWindow w(window);
  if (!w || width != w.header().width || height != w.header().height) return false;
  for (int y = 0; y < height; ++y)
    std::memcpy(w.pixels() + static_cast<size_t>(y) * width,
                pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4);
  ++w.header().presents;
  return true;
}

uint64_t offscreenWindowPresentCount(WindowHandle window) {
  OpenWindow w(window);
  return w ? w.header().presents : 0;
}

bool getOffscreenWindowRect(WindowHandle window, WindowRect* rect) {
  OpenWindow w(window);
  if (!w || !rect) return false;
  *rect = WindowRect{0, 0, w.header().width, w.header().height};
  return true;
}

bool postOffscreenWindowMessage(WindowHandle window, uint32_t message, uint64_t wParam, int64_t lParam) {
  OpenWindow w(window);
  if (!w) return false;
  Header& h = w.header();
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
  for (uint32_t i = 0; i < h.messageCount; ++i) messages->push_back(h.messages[(h.messageFirst + i) % kMessageRing]);
  h.messageFirst = 0;
  h.messageCount = 0;
  return true;
}

bool readOffscreenWindowPixels(WindowHandle window, std::vector<uint32_t>* pixels,
                               int* width, int* height) {
  if (!pixels) return false;
  OpenWindow w(window);
  if (!w) return false;
  const int ww = w.header().width, hh = w.header().height;
  pixels->assign(w.pixels(), w.pixels() + static_cast<size_t>(ww) * hh);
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
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const bool ok =
      png_image_write_to_file(&image, path.c_str(), 0, bytes, width * (alpha ? 4 : 3), nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace platform_os
