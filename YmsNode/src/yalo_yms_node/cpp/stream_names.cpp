#include "stream_names.h"

namespace node_yms {

namespace {
uint64_t handleKey(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

uint64_t StreamNames::generationOf(const void* stream) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = names_.find(handleKey(stream));
  return it == names_.end() ? 0 : it->second.second;
}

uint64_t StreamNames::add(const void* stream, const std::string& name) {
  std::lock_guard<std::mutex> lock(lock_);
  uint64_t generation = next_++;
  names_[handleKey(stream)] = {name, generation};
  return generation;
}

void StreamNames::remove(const void* stream, uint64_t generation) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = names_.find(handleKey(stream));
  if (it != names_.end() && it->second.second == generation) names_.erase(it);
}

void StreamNames::clear() {
  std::lock_guard<std::mutex> lock(lock_);
  names_.clear();
}

std::string StreamNames::nameOf(const void* stream, bool* known) {
  if (known) *known = false;
  if (!stream) return "undefine";
  std::lock_guard<std::mutex> lock(lock_);
  auto it = names_.find(handleKey(stream));
  if (it == names_.end()) {
    // An event raised while a create call is under way names the stream
    // being made: the engine raises events for the streams it holds.
    if (!creating_) return "undefine";
    it = names_.emplace(handleKey(stream), std::make_pair(pending_, next_++)).first;
  }
  if (known) *known = true;
  return it->second.first;
}

void StreamNames::beginCreate(const std::string& name) {
  std::lock_guard<std::mutex> lock(lock_);
  creating_ = true;
  pending_ = name;
}

void StreamNames::endCreate() {
  std::lock_guard<std::mutex> lock(lock_);
  creating_ = false;
  pending_.clear();
}

}  // namespace node_yms
