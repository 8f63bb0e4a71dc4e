#include "platform_os/named_sync.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <new>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform_os {

namespace {

constexpr uint32_t kMagic = 0x59414c4fu;  // "YALO"

// Every segment starts with this header; the object's state follows it.
struct SegmentHeader {
  uint32_t magic;
  uint32_t kind;
  uint64_t payloadSize;
};

struct EventState {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  uint32_t signalled;
  uint32_t manualReset;
};

struct MutexState {
  pthread_mutex_t mutex;
};

enum Kind : uint32_t { kEvent = 1, kMutex = 2, kShm = 3 };

constexpr size_t kHeaderSize = (sizeof(SegmentHeader) + 63) & ~size_t(63);

uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

int lockFd(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

timespec deadlineAfter(int ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

bool initRobustMutex(pthread_mutex_t* m, bool recursive) {
  pthread_mutexattr_t a;
  if (pthread_mutexattr_init(&a) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&a, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL) == 0 &&
            pthread_mutex_init(m, &a) == 0;
  pthread_mutexattr_destroy(&a);
  return ok;
}

bool initSharedCond(pthread_cond_t* c) {
  pthread_condattr_t a;
  if (pthread_condattr_init(&a) != 0) return false;
  bool ok = pthread_condattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_condattr_setclock(&a, CLOCK_MONOTONIC) == 0 && pthread_cond_init(c, &a) == 0;
  pthread_condattr_destroy(&a);
  return ok;
}

// Locks an internal guard mutex; a guard left locked by a dead process is
// taken over (its state is a few plain flags, always consistent).
bool lockGuard(pthread_mutex_t* m) {
  int rc = pthread_mutex_lock(m);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(m);
    return true;
  }
  return rc == 0;
}

}  // namespace

struct ShmSegment {
  std::string name;
  pid_t owner = 0;  // the process that opened it (a forked child inherits a copy)
  int fd = -1;
  void* base = nullptr;
  size_t mapSize = 0;
  SegmentHeader* header() const { return static_cast<SegmentHeader*>(base); }
  void* payload() const { return static_cast<char*>(base) + kHeaderSize; }
};

std::string sharedObjectName(const char* kind, const std::string& name) {
  // Names are per user: another local user can neither take nor share ours.
  std::string out = "/yalo." + std::to_string(::geteuid()) + "." + kind + ".";
  std::string esc;
  for (unsigned char c : name) {
    if (c == '/' || c == '%' || c < 0x20 || c == 0x7f) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      esc += buf;
    } else if (c == '\\') {
      esc += "%5C";
    } else {
      esc += static_cast<char>(c);
    }
  }
  if (out.size() + esc.size() > 200) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(fnv1a(name)));
    esc = esc.substr(0, 100) + "~" + buf;
  }
  return out + esc;
}

namespace {

// True when the object behind fd belongs to this user (whoever created it
// first owns it; a name taken by another user is never used).
bool ownedByUs(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
}

// Opening and closing are serialised by one lock file for all names. Every
// user of a segment holds a shared flock on it for as long as it has it open;
// the kernel drops that lock when the process ends, however it ends. So a
// segment nobody holds is found out exactly: the last closer removes it, and
// one left behind by processes that died is started afresh by the next opener,
// as the kernel object would have been.
class OpenCloseLock {
 public:
  OpenCloseLock() {
    const std::string name = "/yalo." + std::to_string(::geteuid()) + ".objects.lock";
    fd_ = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && !ownedByUs(fd_)) {
      ::close(fd_);
      fd_ = -1;
      errno = EACCES;
    }
    if (fd_ >= 0 && lockFd(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenCloseLock() {
    if (fd_ >= 0) {
      lockFd(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens or creates the segment; init runs on the payload of a new segment.
ShmSegment* openSegment(const std::string& shmName, Kind kind, size_t payloadSize, bool* created,
                        std::string* error, const std::function<bool(void*)>& init) {
  const size_t mapSize = kHeaderSize + payloadSize;
  OpenCloseLock guard;
  if (!guard.ok()) {
    *error = std::string("cannot lock the object table: ") + std::strerror(errno);
    return nullptr;
  }
  int fd = ::shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = std::string("shm_open failed: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = std::string("fstat failed: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  if (st.st_uid != ::geteuid()) {
    *error = "an object of that name belongs to another user";
    ::close(fd);
    return nullptr;
  }
  // Nobody else holds it: new, or left behind by processes that ended.
  bool fresh = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fresh && static_cast<size_t>(st.st_size) != mapSize && ::ftruncate(fd, 0) != 0) fresh = false;
  if (fresh && static_cast<size_t>(st.st_size) != mapSize && ::ftruncate(fd, static_cast<off_t>(mapSize)) != 0) {
    *error = std::string("ftruncate failed: ") + std::strerror(errno);
    ::shm_unlink(shmName.c_str());
    ::close(fd);
    return nullptr;
  }
  if (!fresh && static_cast<size_t>(st.st_size) != mapSize) {
    *error = "an object of that name exists with another kind or size";
    ::close(fd);
    return nullptr;
  }
  void* base = ::mmap(nullptr, mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    *error = std::string("mmap failed: ") + std::strerror(errno);
    if (fresh) ::shm_unlink(shmName.c_str());
    ::close(fd);
    return nullptr;
  }
  auto* seg = new ShmSegment;
  seg->name = shmName;
  seg->owner = ::getpid();
  seg->fd = fd;
  seg->base = base;
  seg->mapSize = mapSize;
  SegmentHeader* h = seg->header();
  if (fresh) {
    std::memset(base, 0, mapSize);
    if (!init(seg->payload())) {
      *error = "cannot initialise the shared object";
      ::munmap(base, mapSize);
      ::shm_unlink(shmName.c_str());
      ::close(fd);
      delete seg;
      return nullptr;
    }
    h->kind = kind;
    h->payloadSize = payloadSize;
    h->magic = kMagic;
  } else if (h->magic != kMagic || h->kind != kind || h->payloadSize != payloadSize) {
    *error = "an object of that name exists with another kind";
    ::munmap(base, mapSize);
    ::close(fd);
    delete seg;
    return nullptr;
  }
  // From exclusive (fresh) or none to shared: a user from now on.
  lockFd(fd, LOCK_SH);
  *created = fresh;
  return seg;
}

void closeSegment(ShmSegment* seg) {
  if (!seg) return;
  {
    OpenCloseLock guard;
    // The last user removes the name. Under the guard nobody opens meanwhile.
    // A forked child's inherited copy shares the opener's lock and must
    // leave it alone.
    if (seg->owner == ::getpid() && guard.ok() && ::flock(seg->fd, LOCK_EX | LOCK_NB) == 0)
      ::shm_unlink(seg->name.c_str());
    ::munmap(seg->base, seg->mapSize);
    ::close(seg->fd);
  }
  delete seg;
}

}  // namespace

// ---- NamedEvent ----

NamedEvent::NamedEvent(const std::string& name, bool manualReset, bool initialState) {
  seg_ = openSegment(sharedObjectName("event", name), kEvent, sizeof(EventState), &created_, &error_,
                     [&](void* p) {
                       auto* st = static_cast<EventState*>(p);
                       st->signalled = initialState ? 1 : 0;
                       st->manualReset = manualReset ? 1 : 0;
                       return initRobustMutex(&st->mutex, false) && initSharedCond(&st->cond);
                     });
}

NamedEvent::~NamedEvent() { closeSegment(seg_); }

bool NamedEvent::set() {
  if (!seg_) return false;
  auto* st = static_cast<EventState*>(seg_->payload());
  if (!lockGuard(&st->mutex)) return false;
  st->signalled = 1;
  if (st->manualReset)
    pthread_cond_broadcast(&st->cond);
  else
    pthread_cond_signal(&st->cond);
  pthread_mutex_unlock(&st->mutex);
  return true;
}

bool NamedEvent::reset() {
  if (!seg_) return false;
  auto* st = static_cast<EventState*>(seg_->payload());
  if (!lockGuard(&st->mutex)) return false;
  st->signalled = 0;
  pthread_mutex_unlock(&st->mutex);
  return true;
}

bool NamedEvent::wait(int timeoutMs) {
  if (!seg_) return false;
  auto* st = static_cast<EventState*>(seg_->payload());
  if (!lockGuard(&st->mutex)) return false;
  timespec deadline = deadlineAfter(timeoutMs < 0 ? 0 : timeoutMs);
  bool ok = true;
  while (!st->signalled) {
    int rc = timeoutMs < 0 ? pthread_cond_wait(&st->cond, &st->mutex)
                           : pthread_cond_timedwait(&st->cond, &st->mutex, &deadline);
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(&st->mutex);
    } else if (rc != 0) {
      ok = st->signalled != 0;
      break;
    }
  }
  if (ok && !st->manualReset) st->signalled = 0;
  pthread_mutex_unlock(&st->mutex);
  return ok;
}

// ---- NamedMutex ----

NamedMutex::NamedMutex(const std::string& name) {
  bool created = false;
  seg_ = openSegment(sharedObjectName("mutex", name), kMutex, sizeof(MutexState), &created, &error_,
                     [](void* p) { return initRobustMutex(&static_cast<MutexState*>(p)->mutex, true); });
}

NamedMutex::~NamedMutex() { closeSegment(seg_); }

NamedMutex::LockResult NamedMutex::lock(int timeoutMs) {
  if (!seg_) return LockResult::Failed;
  pthread_mutex_t* m = &static_cast<MutexState*>(seg_->payload())->mutex;
  int rc;
  if (timeoutMs < 0) {
    rc = pthread_mutex_lock(m);
  } else if (timeoutMs == 0) {
    rc = pthread_mutex_trylock(m);
  } else {
    timespec deadline = deadlineAfter(timeoutMs);
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer does not see this call (it intercepts the other lock
    // calls and the unlock): tell it, as for a try-lock.
    __tsan_mutex_pre_lock(m, __tsan_mutex_try_lock);
#endif
    rc = pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline);
#if defined(__SANITIZE_THREAD__)
    __tsan_mutex_post_lock(m, __tsan_mutex_try_lock | (rc == 0 || rc == EOWNERDEAD ? 0 : __tsan_mutex_try_lock_failed),
                           0);
#endif
  }
  switch (rc) {
    case 0:
      return LockResult::Acquired;
    case EOWNERDEAD:
      pthread_mutex_consistent(m);
      return LockResult::Abandoned;
    case EBUSY:
    case ETIMEDOUT:
      return LockResult::Timeout;
    default:
      return LockResult::Failed;
  }
}

bool NamedMutex::unlock() {
  if (!seg_) return false;
  return pthread_mutex_unlock(&static_cast<MutexState*>(seg_->payload())->mutex) == 0;
}

// ---- NamedSharedMemory ----

NamedSharedMemory::NamedSharedMemory(const std::string& name, std::size_t size) : size_(size) {
  seg_ = openSegment(sharedObjectName("shm", name), kShm, size, &created_, &error_, [](void*) { return true; });
  if (!seg_) size_ = 0;
}

NamedSharedMemory::~NamedSharedMemory() { closeSegment(seg_); }

void* NamedSharedMemory::data() const { return seg_ ? seg_->payload() : nullptr; }

}  // namespace platform_os
