#pragma once

// What the player source tells the player sync filter through the chain:
// zero-size marker frames that the decoders pass on after draining. Each
// marker carries the source's link (as its frame detail): the count of its
// streams, the end-of-media hand-back and the flags that free a source held
// up by a full sync filter.
#include <atomic>
#include <memory>

#include "yms_core/yms_media.h"

namespace yms_core {

struct PlayerLink : MediaFrameDetail {
  std::atomic<int> streams{0};          // media streams the source sends (markers per event)
  std::atomic<bool> stopping{false};    // the source is stopping: never hold it up
  std::atomic<bool> seekWanted{false};  // a seek waits: never hold the source up
  std::atomic<bool> endPlayed{false};   // everything up to the end has been played
};

enum PlayerMarker { kPlayerMarkerHello = 0, kPlayerMarkerSeek = 1, kPlayerMarkerEnd = 2 };
constexpr int64_t kPlayerMarkerId = -7;

inline bool isPlayerMarker(const MediaFrame& f) { return f.size == 0 && f.id == kPlayerMarkerId && f.detail; }

// marker type in `layer`, epoch in `width`, seek target in `timestamp`.
inline std::shared_ptr<MediaFrame> makePlayerMarker(const std::shared_ptr<PlayerLink>& link, int mediaType,
                                                    int subType, PlayerMarker type, int epoch, int64_t ts) {
  auto f = std::make_shared<MediaFrame>();
  f->media_type = mediaType;
  f->sub_type = subType;
  f->id = kPlayerMarkerId;
  f->layer = type;
  f->width = epoch;
  f->timestamp = ts;
  f->detail = link;
  return f;
}

inline PlayerLink* playerLinkOf(const MediaFrame& f) { return static_cast<PlayerLink*>(f.detail.get()); }

}  // namespace yms_core
