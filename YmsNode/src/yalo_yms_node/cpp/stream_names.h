#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace node_yms {

// The names of an engine's streams by handle, for its events: filled when a
// stream is made, emptied when the engine reports the stream released. An
// event may name a stream the page has just released, so the name is never
// asked of the stream itself. Shared with the release completions, which may
// run after the wrapper is gone.
class StreamNames {
 public:
  // Returns the generation of the entry (a later entry for a reused address
  // has a newer one).
  uint64_t add(const void* stream, const std::string& name);
  void remove(const void* stream, uint64_t generation);
  uint64_t generationOf(const void* stream);
  // A create call under way, for the stream of that name.
  void beginCreate(const std::string& name);
  void endCreate();
  void clear();
  // The name, or "undefine" for a null or unknown stream.
  std::string nameOf(const void* stream, bool* known = nullptr);

 private:
  std::mutex lock_;
  std::map<uint64_t, std::pair<std::string, uint64_t>> names_;
  uint64_t next_ = 1;
  bool creating_ = false;
  std::string pending_;
};

}  // namespace node_yms
