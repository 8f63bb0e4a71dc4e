#pragma once

// Named events, mutexes and shared memory shared between processes by name,
// in place of the Windows kernel objects. Each object lives in a POSIX shared
// memory segment ("/yalo.<kind>.<name>") holding process-shared, robust
// pthread objects; the segment is removed when its last user closes it.

#include <cstddef>
#include <string>

namespace platform_os {

struct ShmSegment;  // internal

class NamedEvent {
 public:
  // Creates the event, or opens it when one of that name exists already (then
  // manualReset and initialState are those of the creator).
  explicit NamedEvent(const std::string& name, bool manualReset = false, bool initialState = false);
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  bool valid() const { return seg_ != nullptr; }
  bool created() const { return created_; }
  const std::string& error() const { return error_; }

  bool set();
  bool reset();
  // Waits until the event is signalled; timeoutMs < 0 waits without limit.
  // An automatic-reset event is reset by the wait that sees it signalled.
  // false on time-out or failure.
  bool wait(int timeoutMs = -1);

 private:
  ShmSegment* seg_ = nullptr;
  bool created_ = false;
  std::string error_;
};

class NamedMutex {
 public:
  enum class LockResult { Acquired, Abandoned, Timeout, Failed };

  // Creates or opens the mutex, not owned. Ownership is per thread and
  // counted (recursive); a mutex whose owning thread ended without unlocking
  // is handed to the next locker once as Abandoned.
  explicit NamedMutex(const std::string& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  bool valid() const { return seg_ != nullptr; }
  const std::string& error() const { return error_; }

  // timeoutMs < 0 waits without limit, 0 tries once.
  LockResult lock(int timeoutMs = -1);
  bool unlock();

 private:
  ShmSegment* seg_ = nullptr;
  std::string error_;
};

class NamedSharedMemory {
 public:
  // Creates (zero-filled) or opens a section of the given size. Opening a
  // section of another size fails.
  NamedSharedMemory(const std::string& name, std::size_t size);
  ~NamedSharedMemory();
  NamedSharedMemory(const NamedSharedMemory&) = delete;
  NamedSharedMemory& operator=(const NamedSharedMemory&) = delete;

  bool valid() const { return seg_ != nullptr; }
  bool created() const { return created_; }
  const std::string& error() const { return error_; }
  void* data() const;
  std::size_t size() const { return size_; }

 private:
  ShmSegment* seg_ = nullptr;
  bool created_ = false;
  std::size_t size_ = 0;
  std::string error_;
};

// The shared-memory object name used for a kernel-object name of a kind
// ("event", "mutex", "shm"): "/yalo.<user id>.<kind>.<name>", reserved
// characters escaped, long names hashed. Objects are created with mode 0600;
// one of this name that another user created is refused.
std::string sharedObjectName(const char* kind, const std::string& name);

}  // namespace platform_os
