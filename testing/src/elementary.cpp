/*
 * Makes small H.264 and AAC streams with ffmpeg, cuts streams into units, and inspects finished
 * media files. Generated H.264 passes from splitAnnexB to accessUnits, and AAC through adtsFrames;
 * packetizeH264 turns units into RTP packets. The probe functions parse ffprobe's text, while the
 * FLV and MP4 readers walk the bytes themselves. Generators and probes throw when their tool
 * fails, whereas the byte walkers return what they had read before the damage. No state is kept
 * between calls; the RTP sequence number belongs to the caller.
 */
#include "ytesting/elementary.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

namespace ytesting {

// Returns the units without their start codes. start stays npos until the first start code, so
// bytes before it are dropped. 00 00 00 01 67 00 00 01 68 gives {67} and {68}. Two start codes in
// a row give an empty unit, which accessUnits and packetizeH264 skip.
std::vector<Bytes> splitAnnexB(const Bytes& s) {
    std::vector<Bytes> out;
    size_t i = 0, start = std::string::npos;
    while (i + 3 <= s.size()) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != std::string::npos) {
                // An H.264 unit cannot end in a zero byte, so zeros before a start code can be cut
                // without losing data.
                size_t end = i;
                while (end > start && s[end - 1] == 0) --end;  // a 4-byte start code's leading zero
                out.emplace_back(s.begin() + long(start), s.begin() + long(end));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit runs to the end of the input untrimmed. A start code at the very end adds
    // nothing.
    if (start != std::string::npos && start < s.size()) out.emplace_back(s.begin() + long(start), s.end());
    return out;
}

// Units that are not slices wait in cur until a slice closes the picture, so parameter sets travel
// with the picture after them: types 7, 8, 5, 1 become {7, 8, 5} and {1}. Units left after the
// last slice are dropped.
std::vector<AccessUnit> accessUnits(const std::vector<Bytes>& nals) {
    std::vector<AccessUnit> out;
    AccessUnit cur;
    for (const Bytes& n : nals) {
        if (n.empty()) continue;
        const int type = n[0] & 0x1F;
        if (type == 9) continue;  // access unit delimiter
        // A slice that does not start at macroblock 0 belongs to the
        // picture before it (x264's slices=N).
        if ((type == 1 || type == 5) && n.size() > 1 && !(n[1] & 0x80) && cur.nals.empty() && !out.empty()) {
            // The slice header begins with the first macroblock number in Exp-Golomb code, where 0
            // is a single 1 bit. A clear top bit in n[1] therefore means a later macroblock. With
            // units waiting in cur, the slice opens a new picture instead.
            out.back().nals.push_back(n);
            continue;
        }
        cur.nals.push_back(n);
        if (type == 1 || type == 5) {
            cur.idr = type == 5;
            out.push_back(std::move(cur));
            // cur was moved from, so it is reset before units of the next picture go in.
            cur = AccessUnit();
        }
    }
    return out;
}

// Expects the units of one picture: the packets share the timestamp and the last one carries the
// marker. *seq goes up by one per packet, wraps from 65535 to 0, and is left ready for the next
// call. maxPayload does not count the 12-byte RTP header, and must exceed 2 because a fragment
// spends two bytes on its own headers.
std::vector<Bytes> packetizeH264(const std::vector<Bytes>& nals, uint16_t* seq, uint32_t timestamp, uint32_t ssrc,
                                 int payloadType, size_t maxPayload) {
    std::vector<Bytes> payloads;
    for (const Bytes& nal : nals) {
        if (nal.empty()) continue;
        if (nal.size() <= maxPayload) {
            payloads.push_back(nal);
            continue;
        }
        // Starts at 1 because the unit's header byte is not sent as such: its top three bits go
        // into the first fragment byte and its type into the second.
        for (size_t at = 1; at < nal.size();) {
            // With maxPayload 1000 a unit of 2500 bytes is cut into 998, 998 and 503 bytes. A unit
            // that gets here needs at least two fragments, so the start and end bits never meet in
            // one packet.
            const size_t n = std::min(maxPayload - 2, nal.size() - at);
            Bytes fu = {static_cast<uint8_t>((nal[0] & 0xE0) | 28),
                        static_cast<uint8_t>((at == 1 ? 0x80 : 0) | (at + n == nal.size() ? 0x40 : 0) | (nal[0] & 0x1F))};
            fu.insert(fu.end(), nal.begin() + static_cast<long>(at), nal.begin() + static_cast<long>(at + n));
            payloads.push_back(std::move(fu));
            at += n;
        }
    }
    std::vector<Bytes> packets;
    for (size_t k = 0; k < payloads.size(); ++k) {
        const uint16_t s = (*seq)++;
        const bool marker = k + 1 == payloads.size();
        // 0x80 is RTP version 2 without padding, extension or contributing sources. The numbers
        // follow with the high byte first.
        Bytes rtp = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F)), static_cast<uint8_t>(s >> 8),
                     static_cast<uint8_t>(s), static_cast<uint8_t>(timestamp >> 24), static_cast<uint8_t>(timestamp >> 16),
                     static_cast<uint8_t>(timestamp >> 8), static_cast<uint8_t>(timestamp), static_cast<uint8_t>(ssrc >> 24),
                     static_cast<uint8_t>(ssrc >> 16), static_cast<uint8_t>(ssrc >> 8), static_cast<uint8_t>(ssrc)};
        rtp.insert(rtp.end(), payloads[k].begin(), payloads[k].end());
        packets.push_back(std::move(rtp));
    }
    return packets;
}

// Frames keep their ADTS headers. The walk ends at the first place without a sync word or with a
// cut frame, and returns the whole frames before it.
std::vector<Bytes> adtsFrames(const Bytes& s) {
    std::vector<Bytes> out;
    size_t i = 0;
    while (i + 7 <= s.size() && s[i] == 0xFF && (s[i + 1] & 0xF0) == 0xF0) {
        // The 13-bit length, header included, is spread over three bytes as 2 + 8 + 3 bits. Bytes
        // 0x40 0x2E 0x7F give 0 + 368 + 3 = 371.
        const size_t len = (size_t(s[i + 3] & 3) << 11) | (size_t(s[i + 4]) << 3) | (s[i + 5] >> 5);
        // A length below the 7-byte header is not a frame, and a length of 0 would keep the loop
        // in place forever.
        if (len < 7 || i + len > s.size()) break;
        out.emplace_back(s.begin() + long(i), s.begin() + long(i + len));
        i += len;
    }
    return out;
}

namespace {
Bytes readBytes(const std::string& path) {
    const std::string text = readFile(path);
    return Bytes(text.begin(), text.end());
}
}  // namespace

// Equal keyint and min-keyint with scenecut off put a key frame at every gop-th picture, whatever
// the content. The baseline profile has no B-frames, so stream order is display order. The file
// name is fixed, so calls with the same dir share one file.
std::vector<AccessUnit> makeH264(const std::string& dir, double seconds, int fps, int width, int height, int gop,
                                 int slices) {
    const std::string out = dir + "/test.h264";
    std::string log;
    const int rc = runFfmpeg({"-v", "error", "-f", "lavfi", "-i",
                              "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                  ":rate=" + std::to_string(fps),
                              "-t", std::to_string(seconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline",
                              "-x264-params", "keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop) +
                                  ":scenecut=0:slices=" + std::to_string(slices) + ":threads=1",
                              "-bsf:v", "h264_mp4toannexb", "-f", "h264", out},
                             &log);
    if (rc != 0) throw std::runtime_error("ffmpeg (h264) failed: " + log);
    return accessUnits(splitAnnexB(readBytes(out)));
}

std::vector<Bytes> makeAdts(const std::string& dir, double seconds, int sampleRate, int channels) {
    const std::string out = dir + "/test.aac";
    std::string log;
    const int rc = runFfmpeg({"-v", "error", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=" + std::to_string(sampleRate), "-t",
                              std::to_string(seconds), "-ac", std::to_string(channels), "-c:a", "aac", "-b:a", "64k",
                              "-f", "adts", out},
                             &log);
    if (rc != 0) throw std::runtime_error("ffmpeg (aac) failed: " + log);
    return adtsFrames(readBytes(out));
}

namespace {
// Splits at the first '=', so a value may contain more of them. Lines without one are skipped, and
// a repeated key keeps its last value.
std::map<std::string, std::string> keyValues(const std::string& text) {
    std::map<std::string, std::string> kv;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}
// ffprobe prints N/A for what it does not know; that and a missing value give the fallback. Other
// text without a number reads as 0.
double number(const std::string& s, double fallback) {
    if (s.empty() || s == "N/A") return fallback;
    return std::strtod(s.c_str(), nullptr);
}
}  // namespace

ProbedStream probeStream(const std::string& file, const std::string& selector) {
    // -count_frames makes ffprobe read the stream through, since nb_read_frames is filled from
    // that.
    const ToolResult r = runTool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", selector,
                                             "-show_entries",
                                             "stream=codec_name,sample_rate,channels,nb_read_frames,duration",
                                             "-of", "default=noprint_wrappers=1", file});
    const auto kv = keyValues(r.output);
    // A selector that matches no stream need not make ffprobe fail, so a missing codec name counts
    // as failure too.
    if (r.status != 0 || !kv.count("codec_name"))
        throw std::runtime_error("ffprobe " + selector + " of " + file + " failed: " + r.output);
    ProbedStream s;
    s.codec = kv.at("codec_name");
    s.sampleRate = int(number(kv.count("sample_rate") ? kv.at("sample_rate") : "", 0));
    s.channels = int(number(kv.count("channels") ? kv.at("channels") : "", 0));
    // -1 marks an unknown count, so it stays apart from a real count of 0.
    s.frames = long(number(kv.count("nb_read_frames") ? kv.at("nb_read_frames") : "", -1));
    s.duration = number(kv.count("duration") ? kv.at("duration") : "", -1);
    return s;
}

// Gathers lines until a closing tag, then reads them as one section. A file without video or audio
// does not throw; that stream just keeps an empty codec.
ProbedFile probeFile(const std::string& file) {
    const ToolResult r = runTool("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-show_format", file});
    if (r.status != 0) throw std::runtime_error("ffprobe of " + file + " failed: " + r.output);
    ProbedFile f;
    f.text = r.output;
    std::istringstream in(r.output);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line == "[STREAM]" || line == "[FORMAT]") {
            section.clear();
            continue;
        }
        if (line != "[/STREAM]" && line != "[/FORMAT]") {
            section += line + "\n";
            continue;
        }
        const auto kv = keyValues(section);
        auto get = [&](const char* k) { return kv.count(k) ? kv.at(k) : std::string(); };
        if (line == "[/FORMAT]") {
            f.duration = number(get("duration"), -1);
            continue;
        }
        const std::string type = get("codec_type");
        ProbedStream* s = type == "video" ? &f.video : type == "audio" ? &f.audio : nullptr;
        // The first stream of each kind wins, since its codec is set by then. Streams that are
        // neither video nor audio are passed over.
        if (!s || !s->codec.empty()) continue;
        s->codec = get("codec_name");
        s->sampleRate = int(number(get("sample_rate"), 0));
        s->channels = int(number(get("channels"), 0));
        s->frames = long(number(get("nb_read_frames"), -1));
        s->duration = number(get("duration"), -1);
        if (s == &f.video) {
            f.width = int(number(get("width"), 0));
            f.height = int(number(get("height"), 0));
        }
    }
    return f;
}

std::vector<ProbedPacket> probePackets(const std::string& file, const std::string& selector) {
    const ToolResult r = runTool("ffprobe", {"-v", "error", "-select_streams", selector, "-show_entries",
                                             "packet=pts_time,duration_time,flags", "-of", "csv=p=0", file});
    if (r.status != 0) throw std::runtime_error("ffprobe packets of " + file + " failed: " + r.output);
    std::vector<ProbedPacket> out;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        std::string cell;
        while (std::getline(ls, cell, ',')) f.push_back(cell);
        // A line needs time, duration and flags, as in "0.04,0.04,K__", where K marks a key
        // packet. An N/A time reads as 0.
        if (f.size() < 3) continue;
        ProbedPacket p;
        p.pts = number(f[0], 0);
        p.duration = number(f[1], 0);
        p.key = f[2].find('K') != std::string::npos;
        out.push_back(p);
    }
    return out;
}

std::string decodeErrors(const std::string& file) {
    std::string out;
    // Every decoded picture goes on with the time stamp its file gives it
    // (passthrough, none dropped), and the null muxer sees it on the file's
    // own time base: by default the picture encoder would take 1/r_frame_rate,
    // a rate the demuxer guesses from the first stamps, and two pictures closer
    // than one guessed period (54 ms after a 70 ms start at a guessed 17.8 fps)
    // would round onto one tick and read as a repeated time stamp. A time
    // stamp the file itself repeats is still reported.
    const int rc = runFfmpeg(
        {"-v", "error", "-i", file, "-fps_mode", "passthrough", "-enc_time_base:v", "-1", "-f", "null", "-"}, &out);
    // An empty result means the file decoded without complaint, so a failure that printed nothing
    // must still produce some text.
    if (rc != 0 && out.empty()) out = "ffmpeg exit " + std::to_string(rc);
    return out;
}

// Tags read before a cut are still returned, so the caller must look at error to know whether the
// file was whole. error and header may be null.
std::vector<FlvTag> readFlvTags(const std::string& file, std::string* error, Bytes* header) {
    const std::string s = readFile(file);
    const Bytes b(s.begin(), s.end());
    std::vector<FlvTag> tags;
    auto fail = [&](const std::string& what) {
        // Keeps the first message, as later ones often follow from it. A string that is not empty
        // on entry is left as it was.
        if (error && error->empty()) *error = what;
    };
    // 13 bytes are the 9-byte header and the 4-byte previous-tag size that comes before the first
    // tag.
    if (b.size() < 13 || b[0] != 'F' || b[1] != 'L' || b[2] != 'V') {
        fail("no FLV header in " + file);
        return tags;
    }
    if (header) header->assign(b.begin(), b.begin() + 13);
    size_t i = 13;
    while (i < b.size()) {
        if (i + 11 > b.size()) {
            fail("cut tag header at " + std::to_string(i));
            break;
        }
        const uint32_t size = (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) | b[i + 3];
        // The fourth time byte holds the highest bits: 00 03 E8 followed by 01 is 0x010003E8, or
        // 16778216 ms.
        const uint32_t ts = (uint32_t(b[i + 7]) << 24) | (uint32_t(b[i + 4]) << 16) | (uint32_t(b[i + 5]) << 8) | b[i + 6];
        // Covers the tag header, the body and the 4-byte size after it, so the reads at p below
        // stay inside b.
        if (i + 11 + size + 4 > b.size()) {
            fail("cut tag at " + std::to_string(i));
            break;
        }
        const size_t p = i + 11 + size;
        const uint32_t prev = (uint32_t(b[p]) << 24) | (uint32_t(b[p + 1]) << 16) | (uint32_t(b[p + 2]) << 8) | b[p + 3];
        // A wrong back size is reported but does not end the walk, because the tag's own size
        // still leads to the next one.
        if (prev != size + 11)
            fail("previous-tag size " + std::to_string(prev) + " at " + std::to_string(p) + ", the tag has " +
                 std::to_string(size + 11));
        tags.push_back(FlvTag{b[i], ts, Bytes(b.begin() + long(i + 11), b.begin() + long(p))});
        i = p + 4;
    }
    return tags;
}

// Lists the outer boxes in file order without going into them. A file that cannot be opened gives
// an empty list, and a box cut short in its body is still named.
std::vector<std::string> mp4TopBoxes(const std::string& file) {
    std::vector<std::string> names;
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return names;
    for (;;) {
        unsigned char h[16];
        if (std::fread(h, 1, 8, f) != 8) break;
        uint64_t size = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
        names.emplace_back(reinterpret_cast<char*>(h + 4), 4);
        uint64_t header = 8;
        // Size 1 means the real size follows as 64 bits, which makes the header 16 bytes long.
        if (size == 1) {
            if (std::fread(h + 8, 1, 8, f) != 8) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
            header = 16;
        }
        if (size == 0) break;  // runs to the end of the file
        // The size includes the header, so a box of 32 bytes skips 24 more. A size below the
        // header would wrap round in the unsigned subtraction, so it ends the walk.
        if (size < header || std::fseek(f, long(size - header), SEEK_CUR) != 0) break;
    }
    std::fclose(f);
    return names;
}

}  // namespace ytesting
