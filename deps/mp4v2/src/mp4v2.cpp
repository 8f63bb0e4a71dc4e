#include "mp4v2/mp4v2.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

// The file is written once, as the samples come: an ftyp box, an mdat box
// whose size is filled in at close, the samples, and at close the moov box
// built from the sample table held in memory. MP4Optimize moves the moov box
// in front of the media data in one copy, shifting the chunk offsets.

namespace {

using Bytes = std::vector<uint8_t>;

struct Track {
    bool video = false;
    uint32_t timeScale = 0;
    uint16_t width = 0, height = 0;
    uint8_t profile = 0, compat = 0, level = 0, lengthSizeMinusOne = 3;
    Bytes sps, pps;   // first of each, as avcC carries them
    Bytes esConfig;   // AudioSpecificConfig
    uint64_t nextDts = 0;  // sum of the durations written so far
    int64_t lastDts = -1;
};

struct Sample {
    uint32_t track;    // index into tracks
    uint64_t offset;   // where the bytes sit in the file
    uint32_t size;
    int64_t dts;
    uint64_t duration;
    uint64_t renderingOffset;
    bool sync;
};

// The mdat header carries a 64-bit size.
constexpr uint64_t kMdatHeader = 16;

struct File {
    std::string path;
    FILE* out = nullptr;
    uint64_t mdatAt = 0;                     // where the mdat box starts
    uint64_t end = 0;                        // where the next sample goes
    bool failed = false;                     // a write went wrong: nothing usable
    uint32_t movieTimeScale = 1000;
    std::vector<Track> tracks;
    std::vector<Sample> samples;
};

File* fileOf(MP4FileHandle h) { return static_cast<File*>(h); }

Track* trackOf(File* f, MP4TrackId id) {
    if (!f || id == MP4_INVALID_TRACK_ID || id > f->tracks.size()) return nullptr;
    return &f->tracks[id - 1];
}

Bytes avcConfig(const Track& t) {
    Bytes c = {1, t.profile, t.compat, t.level, uint8_t(0xFC | (t.lengthSizeMinusOne & 3)), 0xE1};
    c.push_back(uint8_t(t.sps.size() >> 8));
    c.push_back(uint8_t(t.sps.size()));
    c.insert(c.end(), t.sps.begin(), t.sps.end());
    c.push_back(1);
    c.push_back(uint8_t(t.pps.size() >> 8));
    c.push_back(uint8_t(t.pps.size()));
    c.insert(c.end(), t.pps.begin(), t.pps.end());
    return c;
}

// Sample rate and channel count from a 2-byte AudioSpecificConfig; the
// track's time scale when the configuration is missing or escaped.
void audioFormat(const Track& t, int* rate, int* channels) {
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
    *rate = int(t.timeScale);
    *channels = 2;
    if (t.esConfig.size() < 2) return;
    const unsigned index = ((t.esConfig[0] & 7u) << 1) | (t.esConfig[1] >> 7);
    const unsigned ch = (t.esConfig[1] >> 3) & 15u;
    if (index < 13) *rate = kRates[index];
    if (ch >= 1 && ch <= 7) *channels = int(ch);
}

// ---- box writing ----

struct Writer {
    Bytes b;
    void u8(uint32_t v) { b.push_back(uint8_t(v)); }
    void u16(uint32_t v) { u8(v >> 8), u8(v); }
    void u24(uint32_t v) { u8(v >> 16), u16(v); }
    void u32(uint32_t v) { u16(v >> 16), u16(v); }
    void u64(uint64_t v) { u32(uint32_t(v >> 32)), u32(uint32_t(v)); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
    void bytes(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); }
    void tag(const char* t) { b.insert(b.end(), t, t + 4); }
    size_t open(const char* type) {
        const size_t at = b.size();
        u32(0);
        tag(type);
        return at;
    }
    size_t openFull(const char* type, uint8_t version, uint32_t flags) {
        const size_t at = open(type);
        u8(version);
        u24(flags);
        return at;
    }
    void close(size_t at) {
        const uint32_t n = uint32_t(b.size() - at);
        b[at] = uint8_t(n >> 24), b[at + 1] = uint8_t(n >> 16), b[at + 2] = uint8_t(n >> 8), b[at + 3] = uint8_t(n);
    }
    void matrix() {
        for (uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(v);
    }
    // An MPEG-4 descriptor header (tag and a one-byte length; ours are short).
    void descriptor(uint8_t t, size_t length) {
        u8(t);
        u8(uint32_t(length));
    }
};

Bytes ftypBox() {
    Writer w;
    const size_t at = w.open("ftyp");
    w.tag("isom");
    w.u32(0x200);
    w.tag("isom");
    w.tag("iso2");
    w.tag("avc1");
    w.tag("mp41");
    w.close(at);
    return w.b;
}

uint64_t rescale(uint64_t v, uint32_t from, uint32_t to) {
    return from ? uint64_t(av_rescale(int64_t(v), int64_t(to), int64_t(from))) : 0;
}

void sampleEntry(Writer& w, const Track& t) {
    if (t.video) {
        const size_t at = w.open("avc1");
        w.zeros(6);
        w.u16(1);  // data reference index
        w.zeros(16);
        w.u16(t.width);
        w.u16(t.height);
        w.u32(0x00480000);
        w.u32(0x00480000);
        w.u32(0);
        w.u16(1);  // frame count
        w.zeros(32);
        w.u16(0x18);
        w.u16(0xFFFF);
        if (!t.sps.empty() && !t.pps.empty()) {
            const size_t c = w.open("avcC");
            w.bytes(avcConfig(t));
            w.close(c);
        }
        w.close(at);
        return;
    }
    int rate = 0, channels = 0;
    audioFormat(t, &rate, &channels);
    const size_t at = w.open("mp4a");
    w.zeros(6);
    w.u16(1);
    w.zeros(8);
    w.u16(uint32_t(channels));
    w.u16(16);
    w.u32(0);
    w.u32(uint32_t(std::min(rate, 0xFFFF)) << 16);
    const size_t es = w.openFull("esds", 0, 0);
    const size_t dsi = t.esConfig.size();
    const size_t dcd = 13 + (dsi ? 2 + dsi : 0);
    w.descriptor(3, 3 + 2 + dcd + 3);
    w.u16(0);  // ES id
    w.u8(0);
    w.descriptor(4, dcd);
    w.u8(0x40);  // MPEG-4 audio
    w.u8(0x15);  // audio stream
    w.u24(0);
    w.u32(0);
    w.u32(0);
    if (dsi) {
        w.descriptor(5, dsi);
        w.bytes(t.esConfig);
    }
    w.descriptor(6, 1);
    w.u8(2);
    w.close(es);
    w.close(at);
}

// A table of (count, value) runs of equal consecutive values.
void runLengthBox(Writer& w, const char* type, const std::vector<uint32_t>& values) {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t v : values) {
        if (!runs.empty() && runs.back().second == v)
            ++runs.back().first;
        else
            runs.push_back({1, v});
    }
    const size_t at = w.openFull(type, 0, 0);
    w.u32(uint32_t(runs.size()));
    for (auto& r : runs) w.u32(r.first), w.u32(r.second);
    w.close(at);
}

void sampleTable(Writer& w, const Track& t, const std::vector<const Sample*>& s) {
    const size_t stbl = w.open("stbl");
    size_t at = w.openFull("stsd", 0, 0);
    w.u32(1);
    sampleEntry(w, t);
    w.close(at);

    // Time to sample: the distance to the next sample, the last one's own duration.
    std::vector<uint32_t> values;
    for (size_t i = 0; i < s.size(); ++i) {
        const uint64_t d = i + 1 < s.size() ? uint64_t(s[i + 1]->dts - s[i]->dts) : s[i]->duration;
        values.push_back(uint32_t(std::min<uint64_t>(d, UINT32_MAX)));
    }
    runLengthBox(w, "stts", values);
    if (std::any_of(s.begin(), s.end(), [](const Sample* x) { return x->renderingOffset != 0; })) {
        values.clear();
        for (const Sample* x : s) values.push_back(uint32_t(std::min<uint64_t>(x->renderingOffset, INT32_MAX)));
        runLengthBox(w, "ctts", values);
    }

    if (t.video && !std::all_of(s.begin(), s.end(), [](const Sample* x) { return x->sync; })) {
        std::vector<uint32_t> keys;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i]->sync) keys.push_back(uint32_t(i + 1));
        at = w.openFull("stss", 0, 0);
        w.u32(uint32_t(keys.size()));
        for (uint32_t k : keys) w.u32(k);
        w.close(at);
    }

    // Chunks: runs of samples lying back to back in the file.
    std::vector<uint64_t> chunks;
    std::vector<std::pair<uint32_t, uint32_t>> perChunk;  // (first chunk, samples per chunk)
    uint32_t inChunk = 0;
    auto endChunk = [&] {
        if (inChunk && (perChunk.empty() || perChunk.back().second != inChunk))
            perChunk.push_back({uint32_t(chunks.size()), inChunk});
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (i == 0 || s[i]->offset != s[i - 1]->offset + s[i - 1]->size) {
            endChunk();
            chunks.push_back(s[i]->offset);
            inChunk = 0;
        }
        ++inChunk;
    }
    endChunk();
    at = w.openFull("stsc", 0, 0);
    w.u32(uint32_t(perChunk.size()));
    for (auto& c : perChunk) w.u32(c.first), w.u32(c.second), w.u32(1);
    w.close(at);

    at = w.openFull("stsz", 0, 0);
    w.u32(0);
    w.u32(uint32_t(s.size()));
    for (const Sample* x : s) w.u32(x->size);
    w.close(at);

    const bool wide = !chunks.empty() && chunks.back() > UINT32_MAX;
    at = w.openFull(wide ? "co64" : "stco", 0, 0);
    w.u32(uint32_t(chunks.size()));
    for (uint64_t c : chunks) wide ? w.u64(c) : w.u32(uint32_t(c));
    w.close(at);
    w.close(stbl);
}

Bytes moovBox(const File& f) {
    std::vector<std::vector<const Sample*>> perTrack(f.tracks.size());
    for (const Sample& s : f.samples) perTrack[s.track].push_back(&s);
    std::vector<uint64_t> durations(f.tracks.size(), 0);  // in each track's time scale
    uint64_t movieDuration = 0;
    for (size_t i = 0; i < f.tracks.size(); ++i) {
        const auto& s = perTrack[i];
        if (!s.empty()) durations[i] = uint64_t(s.back()->dts) + s.back()->duration;
        movieDuration = std::max(movieDuration, rescale(durations[i], f.tracks[i].timeScale, f.movieTimeScale));
    }
    Writer w;
    const size_t moov = w.open("moov");
    size_t at = w.openFull("mvhd", 1, 0);
    w.u64(0), w.u64(0);
    w.u32(f.movieTimeScale);
    w.u64(movieDuration);
    w.u32(0x00010000), w.u16(0x0100), w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(uint32_t(f.tracks.size() + 1));
    w.close(at);
    for (size_t i = 0; i < f.tracks.size(); ++i) {
        const Track& t = f.tracks[i];
        const size_t trak = w.open("trak");
        at = w.openFull("tkhd", 1, 3);
        w.u64(0), w.u64(0);
        w.u32(uint32_t(i + 1)), w.u32(0);
        w.u64(rescale(durations[i], t.timeScale, f.movieTimeScale));
        w.zeros(8);
        w.u16(0), w.u16(t.video ? 0 : 1);  // layer, alternate group
        w.u16(t.video ? 0 : 0x0100), w.u16(0);
        w.matrix();
        w.u32(uint32_t(t.width) << 16), w.u32(uint32_t(t.height) << 16);
        w.close(at);
        const size_t mdia = w.open("mdia");
        at = w.openFull("mdhd", 1, 0);
        w.u64(0), w.u64(0);
        w.u32(t.timeScale);
        w.u64(durations[i]);
        w.u16(0x55C4), w.u16(0);  // "und"
        w.close(at);
        at = w.openFull("hdlr", 0, 0);
        w.u32(0);
        w.tag(t.video ? "vide" : "soun");
        w.zeros(12);
        const std::string name = t.video ? "VideoHandler" : "SoundHandler";
        w.b.insert(w.b.end(), name.begin(), name.end());
        w.u8(0);
        w.close(at);
        const size_t minf = w.open("minf");
        if (t.video) {
            at = w.openFull("vmhd", 0, 1);
            w.zeros(8);
        } else {
            at = w.openFull("smhd", 0, 0);
            w.zeros(4);
        }
        w.close(at);
        const size_t dinf = w.open("dinf");
        at = w.openFull("dref", 0, 0);
        w.u32(1);
        w.close(w.openFull("url ", 0, 1));
        w.close(at);
        w.close(dinf);
        sampleTable(w, t, perTrack[i]);
        w.close(minf);
        w.close(mdia);
        w.close(trak);
    }
    w.close(moov);
    return w.b;
}

bool writeAll(FILE* out, const void* data, size_t n) { return n == 0 || fwrite(data, 1, n, out) == n; }

// Lays the file out: the moov box at the end, the mdat size filled in.
bool finish(File* f) {
    if (f->failed || f->tracks.empty()) return false;
    const Bytes moov = moovBox(*f);
    Writer mdat;
    mdat.u32(1);
    mdat.tag("mdat");
    mdat.u64(f->end - f->mdatAt);
    return fseeko(f->out, off_t(f->end), SEEK_SET) == 0 && writeAll(f->out, moov.data(), moov.size()) &&
           fseeko(f->out, off_t(f->mdatAt), SEEK_SET) == 0 && writeAll(f->out, mdat.b.data(), mdat.b.size()) &&
           fflush(f->out) == 0;
}

// ---- MP4Optimize ----

struct Box {
    uint64_t at, size;
    char type[5];
};

// The top-level boxes of a file; false when it is not a box structure.
bool topLevelBoxes(FILE* in, uint64_t fileSize, std::vector<Box>* boxes) {
    uint64_t at = 0;
    while (at < fileSize) {
        uint8_t h[16];
        if (fileSize - at < 8 || fseeko(in, off_t(at), SEEK_SET) != 0 || fread(h, 1, 8, in) != 8) return false;
        uint64_t size = (uint64_t(h[0]) << 24) | (uint64_t(h[1]) << 16) | (uint64_t(h[2]) << 8) | h[3];
        if (size == 1) {
            if (fread(h + 8, 1, 8, in) != 8) return false;
            size = 0;
            for (int i = 8; i < 16; ++i) size = (size << 8) | h[i];
        } else if (size == 0) {
            size = fileSize - at;
        }
        if (size < 8 || size > fileSize - at) return false;
        Box b{at, size, {}};
        memcpy(b.type, h + 4, 4);
        boxes->push_back(b);
        at += size;
    }
    return true;
}

uint64_t readBE(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

void writeBE(uint8_t* p, int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// Adds delta to the chunk offsets in [from, to) inside the boxes of
// [p, p + n). False when a box is malformed or a 32-bit offset would overflow.
bool shiftChunkOffsets(uint8_t* p, uint64_t n, uint64_t from, uint64_t to, uint64_t delta) {
    uint64_t at = 0;
    while (at + 8 <= n) {
        uint64_t size = readBE(p + at, 4), header = 8;
        if (size == 1) {
            if (at + 16 > n) return false;
            size = readBE(p + at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = n - at;
        }
        if (size < header || size > n - at) return false;
        const std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
        uint8_t* body = p + at + header;
        const uint64_t len = size - header;
        if (type == "moov" || type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
            if (!shiftChunkOffsets(body, len, from, to, delta)) return false;
        } else if (type == "stco" || type == "co64") {
            const int w = type == "stco" ? 4 : 8;
            if (len < 8) return false;
            const uint64_t count = readBE(body + 4, 4);
            if (count > (len - 8) / uint64_t(w)) return false;
            for (uint64_t i = 0; i < count; ++i) {
                uint8_t* e = body + 8 + i * w;
                const uint64_t v = readBE(e, w);
                if (v < from || v >= to) continue;
                if (w == 4 && v + delta > UINT32_MAX) return false;
                writeBE(e, w, v + delta);
            }
        }
        at += size;
    }
    return at == n;
}

bool copyRange(FILE* in, FILE* out, uint64_t at, uint64_t n, std::vector<uint8_t>& buf) {
    if (fseeko(in, off_t(at), SEEK_SET) != 0) return false;
    while (n > 0) {
        const size_t k = size_t(std::min<uint64_t>(n, buf.size()));
        if (fread(buf.data(), 1, k, in) != k || fwrite(buf.data(), 1, k, out) != k) return false;
        n -= k;
    }
    return true;
}

enum class Moved { kDone, kUnchanged, kFailed, kNotHandled };

// Puts the moov box in front of the media data by copying the file once;
// a file whose moov already leads is only copied when the target differs.
Moved moveMoovFirst(const std::string& inPath, const std::string& outPath, bool inPlace) {
    FILE* in = fopen(inPath.c_str(), "rb");
    if (!in) return Moved::kFailed;
    std::unique_ptr<FILE, int (*)(FILE*)> inCloser(in, fclose);
    if (fseeko(in, 0, SEEK_END) != 0) return Moved::kFailed;
    const uint64_t fileSize = uint64_t(ftello(in));
    std::vector<Box> boxes;
    if (!topLevelBoxes(in, fileSize, &boxes)) return Moved::kNotHandled;
    auto find = [&](const char* t) {
        for (size_t i = 0; i < boxes.size(); ++i)
            if (memcmp(boxes[i].type, t, 4) == 0) return int(i);
        return -1;
    };
    const int moov = find("moov"), mdat = find("mdat");
    if (moov < 0 || mdat < 0 || find("ftyp") != 0) return Moved::kNotHandled;
    if (moov < mdat && inPlace) return Moved::kUnchanged;
    Bytes moovBytes(boxes[moov].size);
    if (fseeko(in, off_t(boxes[moov].at), SEEK_SET) != 0 ||
        fread(moovBytes.data(), 1, moovBytes.size(), in) != moovBytes.size())
        return Moved::kFailed;
    if (moov > mdat) {
        // Everything from the first media box up to the moov box moves back by its size.
        if (!shiftChunkOffsets(moovBytes.data(), moovBytes.size(), boxes[mdat].at, boxes[moov].at,
                               boxes[moov].size))
            return Moved::kNotHandled;
    }
    FILE* out = fopen(outPath.c_str(), "wb");
    if (!out) return Moved::kFailed;
    std::vector<uint8_t> buf(1 << 20);
    bool ok = true;
    int i = 0;
    for (; ok && i < int(boxes.size()) && i < mdat; ++i)
        if (i != moov) ok = copyRange(in, out, boxes[i].at, boxes[i].size, buf);
    ok = ok && writeAll(out, moovBytes.data(), moovBytes.size());
    for (; ok && i < int(boxes.size()); ++i)
        if (i != moov) ok = copyRange(in, out, boxes[i].at, boxes[i].size, buf);
    ok = fclose(out) == 0 && ok;
    return ok ? Moved::kDone : Moved::kFailed;
}

struct OutputCloser {
    void operator()(AVFormatContext* oc) const {
        if (!oc) return;
        if (oc->pb) avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

// Files laid out some other way: remuxed by libavformat with the moov box first.
bool remuxFaststart(const char* fileName, const std::string& outPath) {
    // Local files only: the file protocol, whatever the name looks like.
    AVDictionary* localOnly = nullptr;
    av_dict_set(&localOnly, "protocol_whitelist", "file", 0);
    AVFormatContext* in = nullptr;
    const int opened = avformat_open_input(&in, fileName, nullptr, &localOnly);
    av_dict_free(&localOnly);
    if (opened < 0) return false;
    bool ok = avformat_find_stream_info(in, nullptr) >= 0 && strstr(in->iformat->name, "mp4") != nullptr;
    AVFormatContext* oc = nullptr;
    if (ok) ok = avformat_alloc_output_context2(&oc, nullptr, "mp4", outPath.c_str()) >= 0 && oc;
    Output out(oc);
    av_dict_set(&localOnly, "protocol_whitelist", "file", 0);
    ok = ok && avio_open2(&oc->pb, outPath.c_str(), AVIO_FLAG_WRITE, nullptr, &localOnly) >= 0;
    av_dict_free(&localOnly);
    for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
        AVStream* st = avformat_new_stream(out.get(), nullptr);
        ok = st && avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar) >= 0;
        if (ok) {
            st->codecpar->codec_tag = 0;
            st->time_base = in->streams[i]->time_base;
        }
    }
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", "+faststart", 0);
    ok = ok && avformat_write_header(out.get(), &opts) >= 0;
    av_dict_free(&opts);
    if (ok) {
        AVPacket* pkt = av_packet_alloc();
        while (pkt && av_read_frame(in, pkt) >= 0) {
            AVStream* ist = in->streams[pkt->stream_index];
            av_packet_rescale_ts(pkt, ist->time_base, out->streams[pkt->stream_index]->time_base);
            pkt->pos = -1;
            if (av_interleaved_write_frame(out.get(), pkt) < 0) ok = false;
            av_packet_unref(pkt);
            if (!ok) break;
        }
        av_packet_free(&pkt);
        ok = av_write_trailer(out.get()) >= 0 && ok;
    }
    avformat_close_input(&in);
    return ok;
}

}  // namespace

MP4FileHandle MP4Create(const char* fileName, uint32_t) {
    if (!fileName || !*fileName) return MP4_INVALID_FILE_HANDLE;
    FILE* out = fopen(fileName, "wb");
    if (!out) return MP4_INVALID_FILE_HANDLE;
    const Bytes ftyp = ftypBox();
    Writer mdat;
    mdat.u32(1);
    mdat.tag("mdat");
    mdat.u64(0);  // filled in at close
    if (!writeAll(out, ftyp.data(), ftyp.size()) || !writeAll(out, mdat.b.data(), mdat.b.size())) {
        fclose(out);
        remove(fileName);
        return MP4_INVALID_FILE_HANDLE;
    }
    File* f = new File;
    f->path = fileName;
    f->out = out;
    f->mdatAt = ftyp.size();
    f->end = f->mdatAt + kMdatHeader;
    return f;
}

bool MP4SetTimeScale(MP4FileHandle hFile, uint32_t value) {
    File* f = fileOf(hFile);
    if (!f || value == 0) return false;
    f->movieTimeScale = value;
    return true;
}

MP4TrackId MP4AddH264VideoTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration, uint16_t width,
                                uint16_t height, uint8_t profile, uint8_t compat, uint8_t level,
                                uint8_t lengthSizeMinusOne) {
    File* f = fileOf(hFile);
    if (!f || timeScale == 0 || timeScale > INT32_MAX || lengthSizeMinusOne != 3) return MP4_INVALID_TRACK_ID;
    Track t;
    t.video = true;
    t.timeScale = timeScale;
    t.width = width;
    t.height = height;
    t.profile = profile;
    t.compat = compat;
    t.level = level;
    t.lengthSizeMinusOne = lengthSizeMinusOne;
    f->tracks.push_back(t);
    return MP4TrackId(f->tracks.size());
}

void MP4SetVideoProfileLevel(MP4FileHandle, uint8_t) {}  // no iods box is written

void MP4AddH264SequenceParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* p, uint16_t len) {
    Track* t = trackOf(fileOf(hFile), trackId);
    if (t && t->video && p && len > 0 && t->sps.empty()) t->sps.assign(p, p + len);
}

void MP4AddH264PictureParameterSet(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* p, uint16_t len) {
    Track* t = trackOf(fileOf(hFile), trackId);
    if (t && t->video && p && len > 0 && t->pps.empty()) t->pps.assign(p, p + len);
}

MP4TrackId MP4AddAudioTrack(MP4FileHandle hFile, uint32_t timeScale, MP4Duration, uint8_t audioType) {
    File* f = fileOf(hFile);
    if (!f || timeScale == 0 || timeScale > INT32_MAX || audioType != MP4_MPEG4_AUDIO_TYPE)
        return MP4_INVALID_TRACK_ID;
    Track t;
    t.timeScale = timeScale;
    f->tracks.push_back(t);
    return MP4TrackId(f->tracks.size());
}

void MP4SetAudioProfileLevel(MP4FileHandle, uint8_t) {}

bool MP4SetTrackESConfiguration(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pConfig,
                                uint32_t configSize) {
    Track* t = trackOf(fileOf(hFile), trackId);
    if (!t || t->video || !pConfig || configSize == 0 || configSize > 64) return false;
    t->esConfig.assign(pConfig, pConfig + configSize);
    return true;
}

bool MP4WriteSample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t* pBytes, uint32_t numBytes,
                    MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample) {
    File* f = fileOf(hFile);
    Track* t = trackOf(f, trackId);
    if (!t || !f->out || f->failed || !pBytes || numBytes == 0) return false;
    if (duration == MP4_INVALID_DURATION) duration = t->video ? 0 : 1024;
    if (!writeAll(f->out, pBytes, numBytes)) {
        f->failed = true;  // the file position is no longer known
        return false;
    }
    // A sample of duration 0 would share its start with the next one, which
    // players refuse: the next one then starts one tick later.
    int64_t dts = int64_t(t->nextDts);
    if (dts <= t->lastDts) dts = t->lastDts + 1;
    f->samples.push_back(Sample{trackId - 1, f->end, numBytes, dts, duration, renderingOffset, isSyncSample});
    f->end += numBytes;
    t->lastDts = dts;
    t->nextDts = uint64_t(dts) + duration;
    return true;
}

void MP4Close(MP4FileHandle hFile, uint32_t) {
    File* f = fileOf(hFile);
    if (!f) return;
    const bool ok = finish(f);
    fclose(f->out);
    if (!ok) {
        // Nothing usable was written: leave an empty file rather than raw samples.
        if (FILE* empty = fopen(f->path.c_str(), "wb")) fclose(empty);
    }
    delete f;
}

bool MP4Optimize(const char* fileName, const char* newFileName) {
    if (!fileName || !*fileName) return false;
    const bool inPlace = !newFileName || !*newFileName;
    const std::string outPath = inPlace ? std::string(fileName) + ".opt" : std::string(newFileName);
    Moved m = moveMoovFirst(fileName, outPath, inPlace);
    if (m == Moved::kUnchanged) return true;
    if (m == Moved::kNotHandled) m = remuxFaststart(fileName, outPath) ? Moved::kDone : Moved::kFailed;
    bool ok = m == Moved::kDone;
    if (ok && inPlace) ok = rename(outPath.c_str(), fileName) == 0;
    if (!ok) remove(outPath.c_str());
    return ok;
}
