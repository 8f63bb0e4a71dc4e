#include "ycommon/yconfig.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "ycommon/yfile.h"
#include "ycommon/ypath.h"

namespace Yalo {
namespace Common {

struct YConfig::Impl {
  std::mutex mutex;
  YVar root;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<YConfig>> stores;
};

// Never destroyed: stores stay usable by code that runs during process exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

YConfig::YConfig() : d_(new Impl) {}
YConfig::~YConfig() { delete d_; }

YConfig& YConfig::Get(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::shared_ptr<YConfig>& slot = r.stores[name];
  if (!slot) slot = std::make_shared<YConfig>();
  return *slot;
}

YVar YConfig::get(const std::string& k1, const std::string& k2, const std::string& k3, const std::string& k4,
                  const std::string& k5) {
  try {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (k1.empty()) return d_->root;
    YVar result = d_->root.value(k1);
    const std::string* rest[] = {&k2, &k3, &k4, &k5};
    for (const std::string* k : rest) {
      if (k->empty()) break;
      result = result.value(*k);
    }
    return result;
  } catch (...) {
    return YVar();
  }
}

void YConfig::set(const std::string& k1, const std::string& k2, const std::string& k3, const std::string& k4,
                  const std::string& k5, const YVar& value) {
  setImpl(value, k1, k2, k3, k4, k5);
}
void YConfig::set(const std::string& k1, const std::string& k2, const std::string& k3, const std::string& k4,
                  const YVar& value) {
  setImpl(value, k1, k2, k3, k4, std::string());
}
void YConfig::set(const std::string& k1, const std::string& k2, const std::string& k3, const YVar& value) {
  setImpl(value, k1, k2, k3, std::string(), std::string());
}
void YConfig::set(const std::string& k1, const std::string& k2, const YVar& value) {
  setImpl(value, k1, k2, std::string(), std::string(), std::string());
}
void YConfig::set(const std::string& k1, const YVar& value) {
  setImpl(value, k1, std::string(), std::string(), std::string(), std::string());
}
void YConfig::set(const YVar& value) {
  setImpl(value, std::string(), std::string(), std::string(), std::string(), std::string());
}

void YConfig::setImpl(const YVar& value, const std::string& k1, const std::string& k2, const std::string& k3,
                      const std::string& k4, const std::string& k5) {
  try {
    std::lock_guard<std::mutex> lock(d_->mutex);
    if (k1.empty()) {
      d_->root = value;
      return;
    }
    // Copy down the levels of the path, set the innermost, write back up.
    // A level that is not an object (nor empty) ignores the insert, so the
    // write-back stores it unchanged.
    const std::string* keys[] = {&k1, &k2, &k3, &k4, &k5};
    int depth = 1;
    while (depth < 5 && !keys[depth]->empty()) ++depth;
    YVar levels[5];
    levels[0] = d_->root;
    for (int i = 1; i < depth; ++i) levels[i] = levels[i - 1].value(*keys[i - 1]);
    levels[depth - 1].insert(*keys[depth - 1], value);
    for (int i = depth - 1; i > 0; --i) levels[i - 1].insert(*keys[i - 1], levels[i]);
    d_->root = levels[0];
  } catch (...) {
  }
}

bool YConfig::load(const std::string& path) {
  try {
    std::string text = File::ReadAll(path);
    YVar parsed = YVar::fromJsonString(text);
    if (!parsed.isObject() && !parsed.isArray()) return false;
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->root = parsed;
    return true;
  } catch (...) {
    return false;
  }
}

bool YConfig::save(const std::string& path) {
  try {
    if (path.empty()) return false;
    std::string text;
    {
      std::lock_guard<std::mutex> lock(d_->mutex);
      text = d_->root.toJsonString();
    }
    static std::atomic<unsigned> counter{0};
    std::string target = path;
    for (char& ch : target)
      if (ch == '\\') ch = '/';
    std::string tmp = target + ".tmp" + std::to_string(static_cast<long>(::getpid())) + "_" +
                      std::to_string(counter.fetch_add(1));
    if (!File::Write(tmp, text, true)) {
      Path::Delete(tmp);
      return false;
    }
    // The new content reaches the disk before it takes the old file's place.
    int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    if (!Path::Rename(tmp, target)) {
      Path::Delete(tmp);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Common
}  // namespace Yalo
