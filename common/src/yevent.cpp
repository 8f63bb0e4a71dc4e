#include "ycommon/yevent.h"

#include <Poco/Event.h>
#include <Poco/Exception.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform_os/codepage.h"
#include "platform_os/named_sync.h"

namespace Yalo {
namespace Common {

namespace {

[[noreturn]] void raiseSystemError(const char* what) {
  int e = errno != 0 ? errno : EINVAL;
  throw std::system_error(std::error_code(e, std::generic_category()), what);
}

}  // namespace

// ---- YEvent ----

struct YEvent::Impl {
  Poco::Event event{Poco::Event::EVENT_AUTORESET};
};

YEvent::YEvent() : d_(nullptr) {
  try {
    d_ = new Impl;
  } catch (...) {
    d_ = nullptr;
  }
}

YEvent::~YEvent() { delete d_; }

void YEvent::set() {
  if (!d_) return;
  try {
    d_->event.set();
  } catch (const Poco::Exception&) {
    raiseSystemError("cannot signal event");
  }
}

bool YEvent::wait(int32_t milliseconds) {
  if (!d_) return false;
  if (milliseconds == -1) {
    try {
      d_->event.wait();
    } catch (const Poco::Exception&) {
      raiseSystemError("wait for event failed");
    }
    return true;
  }
  if (milliseconds < 0) milliseconds = 0;
  try {
    return d_->event.tryWait(static_cast<long>(milliseconds) + 1);
  } catch (...) {
    return false;
  }
}

bool YEvent::tryWait(int32_t milliseconds) {
  if (!d_) return false;
  long ms = milliseconds < 1 ? 1 : milliseconds;
  try {
    return d_->event.tryWait(ms + 1);
  } catch (...) {
    return false;
  }
}

// ---- YNamedEvent ----

struct YNamedEvent::Impl {
  std::unique_ptr<platform_os::NamedEvent> event;
};

YNamedEvent::YNamedEvent(const std::string& name) : d_(nullptr) {
  try {
    if (!platform_os::isValidUtf8(name)) return;
    auto ev = std::make_unique<platform_os::NamedEvent>(name, false, false);
    if (!ev->valid()) return;
    d_ = new Impl;
    d_->event = std::move(ev);
  } catch (...) {
    d_ = nullptr;
  }
}

YNamedEvent::~YNamedEvent() { delete d_; }

void YNamedEvent::set() {
  if (d_) d_->event->set();
}

bool YNamedEvent::wait() { return d_ && d_->event->wait(-1); }

// ---- YNamedMutex ----

struct YNamedMutex::Impl {
  std::unique_ptr<platform_os::NamedMutex> mutex;
};

YNamedMutex::YNamedMutex(const std::string& name) : d_(nullptr) {
  try {
    if (!platform_os::isValidUtf8(name)) return;
    auto m = std::make_unique<platform_os::NamedMutex>(name);
    if (!m->valid()) return;
    d_ = new Impl;
    d_->mutex = std::move(m);
  } catch (...) {
    d_ = nullptr;
  }
}

YNamedMutex::~YNamedMutex() { delete d_; }

void YNamedMutex::lock() {
  // A wait that fails outright (not a time-out, not an abandoned mutex)
  // returns without ownership; the matching unlock then does nothing.
  if (d_) d_->mutex->lock(-1);
}

bool YNamedMutex::tryLock() {
  if (!d_) return false;
  auto r = d_->mutex->lock(0);
  return r == platform_os::NamedMutex::LockResult::Acquired || r == platform_os::NamedMutex::LockResult::Abandoned;
}

void YNamedMutex::unlock() {
  if (d_) d_->mutex->unlock();
}

YNamedMutex::ScopedLock::ScopedLock(YNamedMutex& mutex) : mutex_(mutex) { mutex_.lock(); }

YNamedMutex::ScopedLock::~ScopedLock() { mutex_.unlock(); }

}  // namespace Common
}  // namespace Yalo
