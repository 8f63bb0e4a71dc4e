/*
 * Packs encoded AAC and H.264 into FLV tags and appends them to a local file. start_record writes
 * the file header and resets the per-file state, the sequence header calls describe both streams,
 * and the write methods then add one tag per frame. All tags pass through writeTag, and media
 * stamps pass through relativeTime, which gives audio and video one common time base. Callers hold
 * lock_ around both helpers. With no open file the media writes return true and do nothing, so the
 * encoder threads need not know whether a recording is active.
 */
#include "FlvRecorder.h"

#include <cstring>
#include <vector>

#include "aac_format.h"
#include "rtc_base/logging.h"

namespace {
// FLV's nine-byte header followed by the zero four-byte size that stands before the first tag.
const uint8_t kFlvHeader[13] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};

// Stores the low 24 bits with the highest byte first, as FLV fields require: 0x012345 becomes 01
// 23 45. Higher bits are dropped, so callers keep the value in range.
void put24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 16);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v);
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    put24(p + 1, v);
}
}  // namespace

FlvRecorder::~FlvRecorder() { close_file(); }

bool FlvRecorder::start_record(const char* path, int channels, int sampleRate, int fps, int width, int height) {
    RTC_LOG(LS_INFO) << "FlvRecorder::start_record";
    std::lock_guard<std::mutex> guard(lock_);
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
    channels_ = channels;
    sampleRate_ = sampleRate;
    fps_ = fps;
    width_ = width;
    height_ = height;
    // What follows belongs to a single file. A stale headersWritten_ would leave the new file
    // without sequence headers, and a stale base would shift its stamps.
    spsLen_ = ppsLen_ = 0;
    memset(sps_, 0, sizeof(sps_));
    memset(pps_, 0, sizeof(pps_));
    headersWritten_ = false;
    timestampBase_ = -1;
    lastVideoTimestamp_ = lastAudioTimestamp_ = 0;
    // Paths are UTF-8 and so is the file system here: the path opens as given.
    if (path && *path) file_ = fopen(path, "wb+");
    // The flush makes a file that cannot be written show up here, as a failed start, and not at
    // some later frame.
    if (file_ && (fwrite(kFlvHeader, 1, sizeof(kFlvHeader), file_) != sizeof(kFlvHeader) || fflush(file_) != 0)) {
        fclose(file_);
        file_ = nullptr;
    }
    RTC_LOG(LS_INFO) << "FLVCreateFile:" << (path ? path : "");
    if (!file_) RTC_LOG(LS_ERROR) << "FlvRecorder::start_record cannot create the file";
    return file_ != nullptr;
}

void FlvRecorder::close_file() {
    RTC_LOG(LS_INFO) << "FlvRecorder::close_file";
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (file_) {
            fclose(file_);
            file_ = nullptr;
        }
    }
    RTC_LOG(LS_INFO) << "FlvRecorder::close_file end";
}

bool FlvRecorder::writeVideoUnits(const Unit* units, int count, int64_t ts, bool key) {
    if (!units || count <= 0) return false;
    std::vector<uint8_t> body;
    for (int i = 0; i < count; ++i) {
        // One bad unit refuses the whole picture. Nothing has been written or stamped at this
        // point.
        if (!units[i].data || units[i].len <= 0) return false;
        const uint32_t n = uint32_t(units[i].len);
        const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        body.insert(body.end(), length, length + 4);
        body.insert(body.end(), units[i].data, units[i].data + units[i].len);
    }
    // The first byte marks a key or an inter picture in AVC, the 1 says that NAL units follow, and
    // the three zeros are the composition time offset.
    const uint8_t prefix[5] = {uint8_t(key ? 0x17 : 0x27), 1, 0, 0, 0};
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_) return true;
    const uint32_t rel = relativeTime(ts);
    lastVideoTimestamp_ = rel;
    return writeTag(9, rel, prefix, sizeof(prefix), body.data(), body.size());
}

bool FlvRecorder::isOpen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return file_ != nullptr;
}

bool FlvRecorder::headersWritten() const {
    std::lock_guard<std::mutex> guard(lock_);
    return headersWritten_;
}

bool FlvRecorder::writeTag(uint8_t type, uint32_t ts, const uint8_t* prefix, size_t prefixLen, const uint8_t* body,
                           size_t bodyLen) {
    if (!file_) return true;  // no file: nothing to write
    const size_t size = prefixLen + bodyLen;
    // The tag's size field has 24 bits, so a larger body could not be described.
    if (size > 0xFFFFFF) return false;
    // An 11-byte tag header, the content and a 4-byte trailer. The AAC sequence header has 4
    // content bytes, so its tag takes 19 bytes and its trailer says 15.
    std::vector<uint8_t> tag(11 + size + 4);
    tag[0] = type;
    put24(&tag[1], uint32_t(size));
    // FLV splits the stamp: the low 24 bits come first and the top 8 follow in their own byte, so
    // 0x01020304 is stored as 02 03 04 01. The three stream id bytes after it keep the vector's
    // zeros.
    put24(&tag[4], ts & 0xFFFFFF);
    tag[7] = uint8_t(ts >> 24);
    memcpy(&tag[11], prefix, prefixLen);
    if (bodyLen) memcpy(&tag[11 + prefixLen], body, bodyLen);
    put32(&tag[11 + size], uint32_t(size + 11));
    return fwrite(tag.data(), 1, tag.size(), file_) == tag.size();
}

// The first frame of a file sets the base; a frame stamped before it (the
// other stream started later but stamps earlier) is written at 0.
uint32_t FlvRecorder::relativeTime(int64_t ts) {
    // The value -1 means that no frame has been stamped yet. With a base of 1000, a frame at 1040
    // gets 40 and one at 990 gets 0.
    if (timestampBase_ == -1) timestampBase_ = ts;
    const int64_t rel = ts - timestampBase_;
    if (rel < 0) return 0;
    return rel > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(rel);
}

bool FlvRecorder::writeSequenceHeaders(const char* sps, int spsLen, const char* pps, int ppsLen) {
    std::lock_guard<std::mutex> guard(lock_);
    return writeSequenceHeadersLocked(sps, spsLen, pps, ppsLen);
}

// Expects lock_ to be held. Both public variants take it and come here, since std::mutex cannot be
// locked twice by one thread.
bool FlvRecorder::writeSequenceHeadersLocked(const char* sps, int spsLen, const char* pps, int ppsLen) {
    // The first accepted sets stay in force for the file: later calls succeed without writing,
    // even when they bring other sets.
    if (headersWritten_) return true;
    // The configuration record needs profile, compatibility and level (SPS
    // bytes 1 to 3); longer sets than the buffers hold are refused.
    if (!sps || !pps || spsLen < 4 || ppsLen < 1 || spsLen > kMaxParameterSetSize ||
        ppsLen > kMaxParameterSetSize) {
        RTC_LOG(LS_ERROR) << "FlvRecorder::writeSequenceHeaders refused, sps " << spsLen << " pps " << ppsLen;
        return false;
    }
    memcpy(sps_, sps, size_t(spsLen));
    spsLen_ = spsLen;
    memcpy(pps_, pps, size_t(ppsLen));
    ppsLen_ = ppsLen;

    // The AVC configuration record. Its 0xFF announces four-byte unit lengths, matching what
    // writeVideo and writeVideoUnits put before their units, and 0xE1 announces one SPS.
    std::vector<uint8_t> avc = {0x17, 0, 0, 0, 0, 1, uint8_t(sps[1]), uint8_t(sps[2]), uint8_t(sps[3]), 0xFF, 0xE1,
                                uint8_t(spsLen >> 8), uint8_t(spsLen)};
    avc.insert(avc.end(), sps, sps + spsLen);
    avc.push_back(1);
    avc.push_back(uint8_t(ppsLen >> 8));
    avc.push_back(uint8_t(ppsLen));
    avc.insert(avc.end(), pps, pps + ppsLen);
    uint8_t aac[4] = {0xAF, 0x00, 0, 0};
    aacAudioSpecificConfig(sampleRate_, channels_, aac + 2);
    // The single & makes both calls happen, so a failed video header does not keep the audio
    // header from being tried.
    const bool ok = writeTag(9, 0, avc.data(), avc.size(), nullptr, 0) & writeTag(8, 0, aac, 4, nullptr, 0);
    // Set whatever the result, so a failed write is reported once and not repeated in this file.
    headersWritten_ = true;
    return ok;
}

bool FlvRecorder::writeSequenceHeadersFromFrame(const char* data, int len, int64_t, const int* nalOffsets) {
    // Offsets must rise strictly and end within the data: 0, 20, 28 describe an SPS of 20 bytes
    // and a PPS of 8.
    if (!data || !nalOffsets || nalOffsets[0] < 0 || nalOffsets[1] <= nalOffsets[0] ||
        nalOffsets[2] <= nalOffsets[1] || nalOffsets[2] > len) {
        RTC_LOG(LS_ERROR) << "FlvRecorder::writeSequenceHeadersFromFrame bad offsets";
        return false;
    }
    std::lock_guard<std::mutex> guard(lock_);
    return writeSequenceHeadersLocked(data + nalOffsets[0], nalOffsets[1] - nalOffsets[0], data + nalOffsets[1],
                                      nalOffsets[2] - nalOffsets[1]);
}

bool FlvRecorder::writeAudio(const char* adts, int len, int64_t ts) {
    const uint8_t* d = reinterpret_cast<const uint8_t*>(adts);
    // Seven bytes is the length of an ADTS header without CRC; a shorter input cannot hold one.
    if (!d || len < 7) return false;
    if (d[0] != 0xFF || d[1] != 0xF1) {
        printf("it is not aac data %02hhx %02hhx %02hhx %02hhx\n", d[0], 0xFF, d[1], 0xF1);
        return false;
    }
    const uint8_t* payload = nullptr;
    int payloadLen = 0;
    if (!adtsPayload(d, len, &payload, &payloadLen)) {
        RTC_LOG(LS_WARNING) << "FlvRecorder::writeAudio refused: not a whole ADTS frame of " << len << " bytes";
        return false;
    }
    // The second byte separates raw AAC (1) from the configuration (0) sent in the sequence
    // header.
    static const uint8_t kPrefix[2] = {0xAF, 0x01};
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_) return true;
    const uint32_t rel = relativeTime(ts);
    lastAudioTimestamp_ = rel;
    return writeTag(8, rel, kPrefix, 2, payload, size_t(payloadLen));
}

bool FlvRecorder::writeVideo(const char* data, int len, int64_t ts, bool key) {
    if (!data || len <= 0) return false;
    // The unit's four-byte length travels in the prefix, so the data needs no intermediate copy:
    // 300 bytes give 00 00 01 2C.
    const uint8_t prefix[9] = {uint8_t(key ? 0x17 : 0x27), 1, 0, 0, 0, uint8_t(uint32_t(len) >> 24),
                               uint8_t(uint32_t(len) >> 16), uint8_t(uint32_t(len) >> 8), uint8_t(len)};
    std::lock_guard<std::mutex> guard(lock_);
    if (!file_) return true;
    const uint32_t rel = relativeTime(ts);
    lastVideoTimestamp_ = rel;
    return writeTag(9, rel, prefix, sizeof(prefix), reinterpret_cast<const uint8_t*>(data), size_t(len));
}
