// The FLV demuxer fed an ffmpeg-made file in pieces of any size, and crafted
// tags for the edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flv_demuxer.h"
#include "ytesting/peers.h"
#include "ytesting/temp_dir.h"

namespace {

// Turns each callback into event strings, so that two runs can be compared as lists. A sequence
// header adds two events, S and P, both with timestamp 0.
struct Trace : IFlVDemuxCallback {
    std::vector<std::string> events;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<uint32_t> timestamps;
    int meta[5] = {0};
    void onMetaData(int32_t w, int32_t h, int32_t fr, int32_t ch, int32_t sr) override {
        events.push_back("M " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(fr) + " " +
                         std::to_string(ch) + " " + std::to_string(sr));
        int m[5] = {w, h, fr, ch, sr};
        std::memcpy(meta, m, sizeof(m));
    }
    void add(char kind, const uint8_t* d, int32_t n, uint32_t ts) {
        // The hash of the bytes goes into the event, so payloads of equal size but different
        // content do not compare as equal.
        uint32_t h = 2166136261u;
        for (int32_t i = 0; i < n; ++i) h = (h ^ d[i]) * 16777619u;
        events.push_back(std::string(1, kind) + " " + std::to_string(ts) + " " + std::to_string(n) + " " +
                         std::to_string(h));
        // Copied during the call, because the demuxer reuses its frame memory.
        payloads.emplace_back(d, d + n);
        timestamps.push_back(ts);
    }
    void onVideoNalu(const uint8_t* d, int32_t n, uint32_t ts) override { add('V', d, n, ts); }
    void onAudioFrame(const uint8_t* d, int32_t n, uint32_t ts) override { add('A', d, n, ts); }
    int onSequenceHeader(const uint8_t* sps, int32_t sn, const uint8_t* pps, int32_t pn) override {
        add('S', sps, sn, 0);
        add('P', pps, pn, 0);
        return sn + pn;
    }
    size_t count(char kind) const {
        size_t n = 0;
        for (const auto& e : events) n += e[0] == kind;
        return n;
    }
};

// Feeds bytes in pieces and parses after each push. chunk must be above zero, or the loop never
// advances. The parse result is ignored, since -1 is its ordinary way to end.
Trace demux(const std::string& bytes, size_t chunk) {
    Trace t;
    flv_demuxer* d = flv_demuxer_create(&t);
    for (size_t off = 0; off < bytes.size(); off += chunk) {
        size_t n = std::min(chunk, bytes.size() - off);
        EXPECT_EQ(flv_demuxer_push(d, reinterpret_cast<const uint8_t*>(bytes.data()) + off, n), 0);
        flv_demuxer_parse(d);
    }
    flv_demuxer_free(d);
    return t;
}

// FLV building for crafted cases.
std::string flvHeader() { return std::string("FLV\x01\x05\x00\x00\x00\x09", 9); }
// The body must be shorter than 2^24 bytes, or its size loses the top bits.
std::string tag(uint8_t type, uint32_t ts, const std::string& body) {
    std::string t(4, '\0');  // previous tag size (ignored)
    t += char(type);
    t += char(body.size() >> 16);
    t += char(body.size() >> 8);
    t += char(body.size());
    t += char(ts >> 16);
    t += char(ts >> 8);
    t += char(ts);
    // The top timestamp byte follows the lower three, as the demuxer reads it.
    t += char(ts >> 24);
    t += std::string(3, '\0');
    return t + body;
}
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string avcConfig(const std::string& sps, const std::string& pps) {
    // The explicit length keeps the zero bytes, which would otherwise end the literal. These are
    // the five tag bytes and six record bytes that videoTag steps over.
    std::string c = std::string("\x17\x00\x00\x00\x00\x01\x42\x00\x1E\xFF\xE1", 11);
    c += char(sps.size() >> 8);
    c += char(sps.size());
    c += sps;
    c += char(1);
    c += char(pps.size() >> 8);
    c += char(pps.size());
    return c + pps;
}
std::string amfString(const std::string& s) { return std::string(1, 2) + char(s.size() >> 8) + char(s.size()) + s; }
// Member names carry no type marker, unlike the strings amfString makes.
std::string amfKey(const std::string& s) { return std::string(1, char(s.size() >> 8)) + char(s.size()) + s; }
// Writes the bits of the double from the top byte down after a zero marker, so the result does not
// depend on the host's byte order.
std::string amfNumber(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    std::string s(1, 0);
    for (int i = 7; i >= 0; --i) s += char(b >> (8 * i));
    return s;
}

}  // namespace

// The trace of the file pushed whole is the reference. Pieces of 1 byte split every header and
// length field, and the events must still be the same.
TEST(FlvDemuxer, ChunkSizesGiveIdenticalCallbackTraces) {
    ytesting::TempDir dir("flv");
    const std::string file = dir.file("in.flv");
    std::string out;
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                   "sine=sample_rate=44100", "-t", "2", "-c:v", "libx264", "-g", "25", "-c:a", "aac",
                                   "-ac", "2", "-f", "flv", file},
                                  &out),
              0)
        << out;
    const std::string bytes = ytesting::readFile(file);
    ASSERT_GT(bytes.size(), 10000u);
    Trace whole = demux(bytes, bytes.size());
    EXPECT_EQ(whole.count('M'), 1u);
    EXPECT_EQ(whole.meta[0], 320);
    EXPECT_EQ(whole.meta[1], 240);
    EXPECT_EQ(whole.meta[2], 25);
    EXPECT_EQ(whole.meta[4], 44100);
    EXPECT_EQ(whole.count('S'), 1u);
    // Two seconds at 25 frames give 50 pictures with at least one unit each. At 1024 samples per
    // AAC frame the audio makes about 86 frames, so 80 leaves some slack.
    EXPECT_GE(whole.count('V'), 50u);
    EXPECT_GE(whole.count('A'), 80u);
    for (size_t chunk : {size_t(1), size_t(7), size_t(65536)}) {
        Trace t = demux(bytes, chunk);
        EXPECT_EQ(t.events, whole.events) << "chunk " << chunk;
    }
    // every audio frame is an ADTS frame of its own length
    for (size_t i = 0; i < whole.payloads.size(); ++i) {
        const auto& p = whole.payloads[i];
        // Video units and parameter sets begin with a 00 start code, so only audio payloads match.
        if (p.size() >= 7 && p[0] == 0xFF && (p[1] & 0xF0) == 0xF0) {
            // Reassembles the length that audioTag split over three bytes.
            size_t len = (size_t(p[3] & 3) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
            EXPECT_EQ(len, p.size());
        }
    }
    // ffmpeg reads what the demuxer hands out: the ADTS frames as AAC
    std::vector<uint8_t> adts;
    for (const auto& p : whole.payloads)
        if (p.size() >= 7 && p[0] == 0xFF && p[1] == 0xF1) adts.insert(adts.end(), p.begin(), p.end());
    FILE* f = std::fopen(dir.file("a.aac").c_str(), "wb");
    std::fwrite(adts.data(), 1, adts.size(), f);
    std::fclose(f);
    std::string probe = ytesting::ffprobe(dir.file("a.aac"));
    EXPECT_NE(probe.find("codec_name=aac"), std::string::npos);
    EXPECT_NE(probe.find("sample_rate=44100"), std::string::npos);
}

// Each stream runs once in 3-byte pieces and once in a single push, and both must give the same
// list of events.
TEST(FlvDemuxer, CraftedTags) {
    const std::string sps("\x67\x42\x00\x1E\xAB", 5), pps = "\x68\xCE\x38\x80";
    // Two values in one tag, a name and an ECMA array of five members, must yield a single
    // metadata event. With no audiochannels member, the channel count 2 comes from stereo being
    // true.
    std::string meta = amfString("onMetaData") + std::string(1, 8) + be32(5) + amfKey("width") + amfNumber(1280) +
                       amfKey("height") + amfNumber(720) + amfKey("framerate") + amfNumber(30) + amfKey("stereo") +
                       std::string("\x01\x01", 2) + amfKey("audiosamplerate") + amfNumber(44100) +
                       std::string("\x00\x00\x09", 3);
    std::string twoNals = std::string("\x27\x01\x00\x00\x00", 5) + be32(10) + std::string(10, '\x41') + be32(20) +
                          std::string(20, '\x41');
    // The first unit fits and goes out as 4 + 4 = 8 bytes. The second claims 100 bytes with one
    // left, so nothing more is expected.
    std::string cut = std::string("\x27\x01\x00\x00\x00", 5) + be32(4) + "\x41\x01\x02\x03" + be32(100) + "\x41";
    // One byte more than the parameter set area holds.
    std::string bigSps(1025, '\x67');
    // Larger than the initial 1 MiB buffer, so push has to grow it before the tag can be complete.
    std::string bigNal(2 * 1024 * 1024, '\x41');

    // The space that ends a prefix keeps "14 " from matching 140. Sizes include what the demuxer
    // adds: an audio body of 2 + 100 bytes becomes 7 + 100 = 107.
    struct Case {
        const char* what;
        std::string stream;
        std::vector<std::string> want;  // event prefixes (kind, timestamp, size)
    } cases[] = {
        {"header alone", flvHeader(), {}},
        {"metadata", flvHeader() + tag(18, 0, meta), {"M 1280 720 30 2 44100"}},
        {"aac config then raw frame",
         flvHeader() + tag(8, 0, std::string("\xAF\x00\x11\x90", 4)) +
             tag(8, 40, std::string("\xAF\x01", 2) + std::string(100, '\x21')),
         {"A 40 107 "}},
        {"two units of one tag", flvHeader() + tag(9, 80, twoNals), {"V 80 14 ", "V 80 24 "}},
        {"unit longer than its tag", flvHeader() + tag(9, 0, cut), {"V 0 8 "}},
        {"timestamp beyond 24 bits", flvHeader() + tag(9, 0x01000005, twoNals),
         {"V 16777221 14 ", "V 16777221 24 "}},
        {"sequence header", flvHeader() + tag(9, 0, avcConfig(sps, pps)), {"S 0 9 ", "P 0 8 "}},
        {"sps beyond its 1024-byte area", flvHeader() + tag(9, 0, avcConfig(bigSps, pps)) + tag(9, 5, twoNals),
         {"V 5 14 ", "V 5 24 "}},
        {"pps length beyond the tag",
         flvHeader() + tag(9, 0, avcConfig(sps, pps).substr(0, 11 + 2 + sps.size() + 3)) + tag(9, 6, twoNals),
         {"V 6 14 ", "V 6 24 "}},
        {"tag larger than the buffer",
         flvHeader() + tag(9, 9, std::string("\x27\x01\x00\x00\x00", 5) + be32(uint32_t(bigNal.size())) + bigNal),
         {"V 9 2097156 "}},
        {"short tags are skipped",
         flvHeader() + tag(8, 1, "\xAF") + tag(9, 2, "\x17\x01") + tag(9, 3, twoNals), {"V 3 14 ", "V 3 24 "}},
    };
    for (const auto& c : cases) {
        for (size_t chunk : {size_t(3), size_t(1) << 30}) {
            Trace t = demux(c.stream, chunk);
            // Stops at a wrong count, because the loop below indexes both lists together.
            ASSERT_EQ(t.events.size(), c.want.size()) << c.what;
            for (size_t i = 0; i < c.want.size(); ++i)
                EXPECT_EQ(t.events[i].compare(0, c.want[i].size(), c.want[i]), 0) << c.what << ": " << t.events[i];
            if (std::string(c.what) == "aac config then raw frame") {
                const auto& p = t.payloads[0];
                EXPECT_EQ(p[0], 0xFF);
                EXPECT_EQ(p[1], 0xF1);
                // Index 3 differs from the demuxer's default of 4, so this shows that the config
                // tag was applied.
                EXPECT_EQ((p[2] >> 2) & 0x0F, 3);                    // sampling frequency index
                EXPECT_EQ(((p[2] & 1) << 2) | (p[3] >> 6), 2);       // channels
            }
        }
    }
}

// Each tag takes 15 + 9 + 5000 = 5024 bytes. Tag 123 ends at 9 + 123 * 5024 = 617961, the first
// end past the 614400 mark, so the buffer is compacted while later tags are still waiting in it.
TEST(FlvDemuxer, CompactionKeepsEveryTag) {
    std::string s = flvHeader();
    std::string body = std::string("\x27\x01\x00\x00\x00", 5) + be32(5000) + std::string(5000, '\x41');
    for (uint32_t i = 0; i < 400; ++i) s += tag(9, i, body);  // about 2 MB in all
    Trace t = demux(s, 300000);
    ASSERT_EQ(t.count('V'), 400u);
    EXPECT_EQ(t.timestamps.back(), 399u);
    // A null demuxer is an error for push and parse and a no-op for free.
    EXPECT_EQ(flv_demuxer_push(nullptr, nullptr, 0), -1);
    EXPECT_EQ(flv_demuxer_parse(nullptr), -1);
    flv_demuxer_free(nullptr);
}

TEST(Amf0, ReadsAndRefusesMalformedValues) {
    size_t used = 0;
    std::string num = amfNumber(29.97);
    amf0_value* v = amf0_read_mem(reinterpret_cast<const uint8_t*>(num.data()), num.size(), &used);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, AMF0_NUMBER);
    // One marker byte and eight bytes of double.
    EXPECT_EQ(used, 9u);
    char text[32] = {0};
    // With no output file the printed form still goes to text.
    amf0_dump(nullptr, v, 0, text, sizeof(text), nullptr, nullptr);
    EXPECT_STREQ(text, "29.97");
    amf0_free(v);

    struct Case {
        const char* what;
        std::string bytes;
        uint8_t error;
    } cases[] = {
        {"short number", num.substr(0, 5), AMF0_DATA_SHORT},
        {"short string", std::string("\x02\x00\x09" "abc", 6), AMF0_DATA_SHORT},
        {"object without end", std::string(1, 3) + amfKey("a") + amfNumber(1), AMF0_DATA_SHORT},
        {"member without value", std::string(1, 3) + amfKey("a"), AMF0_VALUE_MISSING},
        {"object end alone", std::string(1, 9), AMF0_OBJECT_END_READ},
        {"strict array too short", std::string("\x0A\x00\x00\x00\x03", 5) + amfNumber(1), AMF0_VALUE_MISSING},
        {"nested too deep", std::string(5000, '\x0A') + std::string(4, '\0'), AMF0_DATA_SHORT},
    };
    // Malformed input must give a Null value with a code, not a null pointer. In the nesting case
    // each level takes five bytes, a marker and a count made of the same repeated byte, so reading
    // stops at depth 65 after 326 bytes.
    for (auto& c : cases) {
        v = amf0_read_mem(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &used);
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_EQ(v->type, AMF0_NULL) << c.what;
        EXPECT_EQ(v->error, c.error) << c.what;
        amf0_free(v);
    }
    // A type the reader does not decode gives a null pointer, yet its marker counts as used, which
    // lets scriptTag move on.
    std::string movie(1, 4);
    EXPECT_EQ(amf0_read_mem(reinterpret_cast<const uint8_t*>(movie.data()), 1, &used), nullptr);
    EXPECT_EQ(used, 1u);
}
