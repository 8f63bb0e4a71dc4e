/*
 * Builds and parses SEI units that carry side information, and queues the items between two
 * threads. Items wait in the queue as raw bytes; takeSei wraps the oldest one into a unit when it
 * is fetched.
 */
#include "media_shared/ori/SideInfoSei.h"

#include "rtc_base/logging.h"

namespace yrtc {

const uint8_t kSideInfoUuid[16] = {0xdc, 0x45, 0xe9, 0xbd, 0xe6, 0xd9, 0x48, 0xb7,
                                   0x96, 0x2c, 0xd8, 0x20, 0xd9, 0x23, 0xee, 0xef};

std::vector<uint8_t> buildSideInfoSei(const uint8_t* data, size_t len) { return buildSeiUnit(kSideInfoUuid, data, len); }

std::vector<uint8_t> buildSeiUnit(const uint8_t* uuid, const uint8_t* data, size_t len) {
    size_t n = 16 + len;
    std::vector<uint8_t> u;
    // Upper bound: two header bytes, n / 255 + 1 size bytes, n payload bytes and at most two
    // closing bytes.
    u.reserve(n + n / 255 + 5);
    u.push_back(0x06);
    u.push_back(0x05);
    size_t rest = n;
    // A size of 300 is written as FF 2D. An exact 255 becomes FF 00, since a byte below FF must
    // end the size.
    while (rest >= 255) {
        u.push_back(0xFF);
        rest -= 255;
    }
    u.push_back(static_cast<uint8_t>(rest));
    u.insert(u.end(), uuid, uuid + 16);
    if (len > 0) u.insert(u.end(), data, data + len);
    // With len 4 the unit has 23 bytes here and 80 makes it 24; with len 5 it has 24, and 00 80
    // makes it 26.
    if ((u.size() + 1) % 2 == 0) {
        u.push_back(0x80);
    } else {
        u.push_back(0x00);
        u.push_back(0x80);
    }
    return u;
}

bool parseSideInfoSei(const uint8_t* unit, size_t unitLen, const uint8_t** data, size_t* len, size_t* declaredSize) {
    if (!unit || unitLen < 3) return false;
    size_t pos = 2;
    size_t size = 0;
    while (pos < unitLen && unit[pos] == 0xFF) {
        size += 255;
        ++pos;
    }
    if (pos >= unitLen) return false;
    size += unit[pos++];
    // Set before the checks below, so the caller gets the declared size even when they fail.
    if (declaredSize) *declaredSize = size;
    if (size < 16) return false;
    // pos is at most unitLen here, so the subtraction cannot wrap. On success the data pointer
    // refers into the unit and lives only as long as it does.
    if (size > unitLen - pos) return false;  // payload past the unit
    *data = unit + pos + 16;
    *len = size - 16;
    return true;
}

bool SideInfoQueue::push(const uint8_t* data, int length) {
    if (length < 0 || length > kMaxItemBytes || (length > 0 && !data)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.size() > kAcceptWhileAtMost) {
        RTC_LOG(LS_ERROR) << "media side info queue is too long:" << items_.size();
        return false;
    }
    items_.emplace_back(data, data + length);
    return true;
}

bool SideInfoQueue::takeSei(std::vector<uint8_t>* unit) {
    std::vector<uint8_t> item;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        // Swapped out under the lock; building the unit happens after it is released, so push does
        // not wait for the copying.
        item.swap(items_.front());
        items_.pop_front();
    }
    *unit = buildSideInfoSei(item.data(), item.size());
    RTC_LOG(LS_INFO) << "sei naul size:" << unit->size();
    return true;
}

size_t SideInfoQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
}

void SideInfoQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
}

}  // namespace yrtc
