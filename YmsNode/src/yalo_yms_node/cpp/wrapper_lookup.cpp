/*
 * Records which native pointers are live wrappers and of which class, and turns JavaScript numbers
 * into handle addresses once the handle registry confirms them. A wrapper must be registered while
 * it lives and unregistered as it goes, since unwrapAs casts on the strength of this table.
 */
#include "wrapper_lookup.h"

#include <map>
#include <mutex>
#include <string>

#include "addon_log.h"

namespace node_yms {

namespace {
// Lock and map are allocated once and not deleted, so a wrapper destroyed late in process exit
// still finds them.
std::mutex& wrapperLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<const void*, ClassId>& wrappers() {
  static auto* map = new std::map<const void*, ClassId>;
  return *map;
}

// UINT64_MAX marks a number that cannot be a handle. The upper bound is 2^53, past which a double
// skips whole numbers; 2.5 fails the round trip through 2, and NaN fails the first test.
uint64_t numberValue(const Napi::Value& value) {
  Napi::Number n = value.ToNumber();
  double d = n.DoubleValue();
  // Only whole, non-negative numbers can be handles.
  if (!(d >= 1) || d > 9007199254740992.0 || d != static_cast<double>(static_cast<uint64_t>(d))) return UINT64_MAX;
  return static_cast<uint64_t>(d);
}
}  // namespace

void registerWrapper(const void* wrap, ClassId id) {
  std::lock_guard<std::mutex> l(wrapperLock());
  wrappers()[wrap] = id;
}

void unregisterWrapper(const void* wrap) {
  std::lock_guard<std::mutex> l(wrapperLock());
  wrappers().erase(wrap);
}

// The pointer is compared and not followed, so a foreign or stale one may be passed.
bool wrapperIs(const void* wrap, ClassId id) {
  std::lock_guard<std::mutex> l(wrapperLock());
  auto it = wrappers().find(wrap);
  return it != wrappers().end() && it->second == id;
}

uint64_t registeredNumber(const Napi::Object& object, const char* key, HandleKind kind, bool* present) {
  bool has = object.Has(key);
  if (present) *present = has;
  if (!has) return 0;
  Napi::Value value = object.Get(key);
  // Zero is answered here because numberValue would reject it.
  if (value.IsNumber() && value.As<Napi::Number>().DoubleValue() == 0) return 0;
  uint64_t address = numberValue(value);
  if (address == UINT64_MAX || !handleIs(address, kind)) {
    addonLogPrintf(__FILE__, __LINE__, kLogError, "%s holds no live handle of this add-on", key);
    throw Napi::Error::New(object.Env(), std::string(key) + " does not hold a live handle of this add-on");
  }
  return address;
}

uint64_t claimConstructorHandle(const Napi::CallbackInfo& info, HandleKind kind, const char* className) {
  Napi::Value arg = info.Length() > 0 ? info[0] : info.Env().Undefined();
  Napi::Number n = arg.ToNumber();
  if (n.DoubleValue() == 0 || n.DoubleValue() != n.DoubleValue()) return 0;  // 0, missing or NaN
  uint64_t address = numberValue(n);
  if (address == UINT64_MAX || !claimHandle(address, kind))
    throw Napi::Error::New(info.Env(), std::string(className) + ": the number is no handle this add-on made for it");
  return address;
}

}  // namespace node_yms
