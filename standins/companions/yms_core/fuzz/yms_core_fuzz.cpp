// Outside input of the streaming core: JSON service replies, side-information
// records, XXTEA-enciphered replies, H.264 access units from a pulled stream
// and the side-information packets inside them, HLS playlists, DNS-over-HTTPS
// answers and the RTC receive source's datagrams. The first byte picks the
// reader (0xF0 and above: the pulled-stream readers; 0xE0 and above: the
// playlist reader; 0xD0 and above: the DNS answer; 0xC0 and above: the RTC
// source, fed datagrams of a two-byte length each, the third byte of which
// moves the clock).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "yms_core/yms_json.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_utils.h"
#include "yms_doh.h"
#include "yms_rtc_replay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace yms_core;
    if (size < 1) return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    if (data[0] >= 0xF0) {
        // Exact-size copy: a read past the bytes is a finding.
        std::vector<uint8_t> bytes(p, p + n);
        if (data[0] & 1) {
            splitMediaInfoPacket(bytes.data(), bytes.size());
        } else {
            std::vector<uint8_t> video;
            std::vector<std::vector<uint8_t>> packets;
            extractSideInfoSei(bytes.data(), bytes.size(), 1 + (data[0] >> 1) % 4, &video, &packets);
            for (auto& pk : packets) splitMediaInfoPacket(pk.data(), pk.size());
        }
        return 0;
    }
    if (data[0] >= 0xE0) {
        // An HLS playlist from a media server.
        std::string variant;
        const std::string text(reinterpret_cast<const char*>(p), n);
        for (const auto& e : parseHlsPlaylist(text, "http://h/a/b.m3u8?t=1", &variant)) (void)e.url.size();
        return 0;
    }
    if (data[0] >= 0xD0) {
        // The answer to query id 0x1234, as the DNS-over-HTTPS server sent it.
        std::string address;
        uint32_t ttl = 0;
        dohParseAnswer(std::string(reinterpret_cast<const char*>(p), n), 0x1234, &address, &ttl);
        return 0;
    }
    if (data[0] >= 0xC0) {
        RtcSourceReplay source(0x11111111, 0x22222222, 0x33333333);
        int64_t now = 1000;
        size_t pos = 0;
        while (pos + 2 <= n) {
            size_t len = (static_cast<size_t>(p[pos]) << 8) | p[pos + 1];
            pos += 2;
            if (len > n - pos) len = n - pos;
            std::vector<uint8_t> d(p + pos, p + pos + len);
            pos += len;
            if (d.size() > 2) now += d[2] * 8;
            source.datagram(d.data(), d.size(), now);
        }
        return 0;
    }
    switch (data[0] % 3) {
        case 0: {
            YmsJsonValue v;
            if (v.fromJson(std::string(reinterpret_cast<const char*>(p), n))) {
                YmsJsonObject o = v.toObject();
                o["errNo"].toInt(-1);
                o["maxId"].toInt64(-1);
                o["id"].toUInt64();
                o["data"].toString();
                v.toJson();
            }
            break;
        }
        case 1: {
            std::vector<uint8_t> record(n + kMediaInfoRecordSize + 16);
            auto* h = reinterpret_cast<YmsMediaInfoHeader*>(record.data());
            if (YmsMediaInfo::parseMediaSideInfoHeader(p, n, h)) {
                size_t len = h->msg.getLen();
                if (len <= n) (void)mediaInfoData(h)[0];
            }
            break;
        }
        default: {
            if (n < 16) break;
            size_t outLen = 0;
            unsigned char* plain = xxtea_decrypt(p + 16, n - 16, p, &outLen);
            delete[] plain;
            break;
        }
    }
    return 0;
}
