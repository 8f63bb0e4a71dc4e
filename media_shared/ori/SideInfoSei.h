// Side information carried as one H.264 SEI unit of payload type 5 (user
// data unregistered) with a fixed UUID; the data is copied unchanged (no
// emulation-prevention bytes), so the unit must travel length-prefixed (NAL
// offsets, RTP single-NAL or FU-A), never through a start-code scan. Shared
// by the RTMP and the RTC publishers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <mutex>
#include <vector>

namespace yrtc {

extern const uint8_t kSideInfoUuid[16];

// The whole unit, starting with its NAL header 0x06; always of even length.
std::vector<uint8_t> buildSideInfoSei(const uint8_t* data, size_t len);
// The same unit with another UUID (16 bytes): NAL header, type 5, size
// bytes, UUID, payload as given, then 0x80, or 00 80 where that keeps the
// unit's length even.
std::vector<uint8_t> buildSeiUnit(const uint8_t* uuid, const uint8_t* data, size_t len);

// Reads the data of a payload-type-5 SEI unit given without start code.
// Every read stays within unitLen; false when the size is below 16 (the UUID)
// or the payload runs past the unit.
bool parseSideInfoSei(const uint8_t* unit, size_t unitLen, const uint8_t** data, size_t* len, size_t* declaredSize);

// Side information waiting for the next eligible video frame: at most
// kMaxItemBytes per item, and an item is taken only while 30 or fewer wait
// (so at most 31 do). push runs on the application's thread, takeSei on the
// encoder's callback thread.
class SideInfoQueue {
public:
    static constexpr int kMaxItemBytes = 4122;
    static constexpr size_t kAcceptWhileAtMost = 30;

    // false (without a log line) for a negative or too long item, false with
    // "media side info queue is too long:" when the queue is full.
    bool push(const uint8_t* data, int length);
    // The oldest item as a whole SEI unit (logged with "sei naul size:");
    // false when none waits.
    bool takeSei(std::vector<uint8_t>* unit);
    size_t size() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::deque<std::vector<uint8_t>> items_;
};

}  // namespace yrtc
