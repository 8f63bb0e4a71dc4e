// Offer parsing and the two answer templates of the standalone library.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/SdpUtils.h"
#include "log_capture.h"
#include "ytesting/process.h"
#include "ytesting/temp_dir.h"
#include "ytesting/tools.h"

using yrtc::standalone::SdpInfo;
using yrtc::standalone::SdpUtils::split;

namespace {

// Must match the a=ice-pwd line in offer() character for character: expectExample compares the
// parsed field with it, and the log check searches for this exact text.
const char kPwd[] = "Abcdefghijklmnopqrstuvwx";

std::string offer(const std::string& nl) {
    // The rtx line has to follow the H264 line, since parse does not take an RTX payload met
    // first. The FID pair supplies video SSRC 20000 and RTX SSRC 30000, while the a=ssrc line
    // supplies audio SSRC 10000.
    const char* lines[] = {"v=0", "a=ice-ufrag:ab12", "a=ice-pwd:Abcdefghijklmnopqrstuvwx",
                           "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:102 H264/90000", "a=rtpmap:103 rtx/90000",
                           "a=ssrc-group:FID 20000 30000", "a=ssrc:10000 cname:x",
                           "a=candidate:1 1 udp 2130706431 10.0.0.5 8000 typ host"};
    std::string out;
    // Every line gets the ending, the last one too, so the CRLF and LF offers differ in nothing
    // but the delimiter.
    for (const char* l : lines) out += std::string(l) + nl;
    return out;
}

// Uses EXPECT throughout, so a single run reports every field that came out wrong. The values
// mirror the lines in offer().
void expectExample(const SdpInfo& i) {
    EXPECT_EQ(i.iceUfrag, "ab12");
    EXPECT_EQ(i.icePwd, kPwd);
    EXPECT_EQ(i.audioPayloadType, 111);
    EXPECT_EQ(i.videoPayloadType, 102);
    EXPECT_EQ(i.videoRtxPayloadType, 103);
    EXPECT_EQ(i.videoSsrc, 20000u);
    EXPECT_EQ(i.videoRtxSsrc, 30000u);
    EXPECT_EQ(i.audioSsrc, 10000u);
    EXPECT_EQ(i.host, "10.0.0.5");
    EXPECT_EQ(i.port, 8000);
}

// Every field is set, so a filled template has no reason to keep a placeholder. The three SSRCs
// differ, which makes a swapped substitution visible. The expected JSON in the Node test spells
// these values out again.
SdpInfo filledInfo() {
    SdpInfo i;
    i.iceUfrag = "wXyZ";
    i.icePwd = "LocalPassword01234567890";
    i.audioPayloadType = 111;
    i.videoPayloadType = 102;
    i.videoRtxPayloadType = 103;
    i.host = "192.0.2.7";
    i.port = 50123;
    i.audioSsrc = 1001;
    i.videoSsrc = 2001;
    i.videoRtxSsrc = 2002;
    return i;
}

}  // namespace

TEST(SdpParse, ExampleOfferCrlfAndLfOnly) {
    LogCapture log;
    SdpInfo crlf;
    ASSERT_TRUE(crlf.parse(offer("\r\n")));
    expectExample(crlf);
    // This absence check must run before the LF parse, which writes that message into the same
    // capture.
    EXPECT_FALSE(log.has("delimiter is"));
    SdpInfo lf;
    ASSERT_TRUE(lf.parse(offer("\n")));
    expectExample(lf);
    // The logged text holds forward slashes, so the search string is the literal /r/n and not an
    // escape sequence.
    EXPECT_TRUE(log.has("delimiter is \"/r/n\""));
    EXPECT_TRUE(log.has("sdp has parse complete"));
    lf.dump();
    // Finding the label proves that dump reached the password entry, so the later absence of kPwd
    // is not just the result of nothing being logged.
    EXPECT_TRUE(log.has("ice_pwd:"));
    EXPECT_TRUE(log.has("host:10.0.0.5"));
    EXPECT_FALSE(log.has(kPwd)) << "the ICE password reached the log";
}

TEST(SdpParse, EdgeCases) {
    SdpInfo empty;
    EXPECT_FALSE(empty.parse(""));

    // The first matching line wins (the video section repeats the ufrag).
    SdpInfo first;
    // Succeeds without any media line or candidate, so a true result from parse does not mean that
    // every field is filled.
    ASSERT_TRUE(first.parse("a=ice-ufrag:one\r\na=ice-ufrag:two\r\na=ice-pwd:p1\r\na=ice-pwd:p2\r\n"));
    EXPECT_EQ(first.iceUfrag, "one");
    EXPECT_EQ(first.icePwd, "p1");

    // A five-piece candidate sets neither host nor port; a later one does.
    SdpInfo cand;
    // Split on spaces, the address is the fifth piece and the port would be the sixth. With the
    // port absent, the address is not stored on its own either.
    cand.parse("a=candidate:1 1 udp 2130706431 10.0.0.5\r\n");
    EXPECT_EQ(cand.host, "");
    EXPECT_EQ(cand.port, 0);
    cand.parse("a=candidate:1 1 udp 2130706431 10.0.0.6 9000 typ host\r\n");
    EXPECT_EQ(cand.host, "10.0.0.6");
    EXPECT_EQ(cand.port, 9000);

    // An RTX line before the H.264 line is not taken; a three-piece ssrc
    // line is consumed without effect; text that is not a number leaves 0.
    SdpInfo order;
    // The unreadable a=ssrc:x does not block the field: the next cname line still sets audioSsrc
    // to 7. The m=audio line ends after its third piece, so there is no payload type to read and 0
    // remains.
    order.parse(
        "a=rtpmap:103 rtx/90000\r\na=rtpmap:102 H264/90000\r\na=ssrc:5 msid:a b\r\na=ssrc:x cname:y\r\n"
        "a=ssrc:7 cname:z\r\nm=audio 9 RTP\r\n");
    EXPECT_EQ(order.videoPayloadType, 102);
    EXPECT_EQ(order.videoRtxPayloadType, 0);
    EXPECT_EQ(order.audioSsrc, 7u);
    EXPECT_EQ(order.audioPayloadType, 0);

    // Empty pieces are kept, both between adjacent delimiters and after a trailing one. The piece
    // counts of the templates depend on this.
    EXPECT_EQ(split("a::b:", ":"), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(SdpTemplate, Shapes) {
    EXPECT_EQ(split(yrtc::standalone::SdpUtils::publishTemplate(), "\r\n").size(), 55u);  // 54 lines + ""
    EXPECT_EQ(split(yrtc::standalone::SdpUtils::subscribeTemplate(), "\r\n").size(), 42u);

    SdpInfo i = filledInfo();
    const std::string pub = i.fillTemplate(true);
    // The template itself has to hold the encoded separators, because sendAnswer puts the SDP into
    // the form body with %3B unchanged.
    EXPECT_EQ(pub.find(';'), std::string::npos);
    EXPECT_NE(pub.find("minptime=10%3Buseinbandfec=1"), std::string::npos);
    EXPECT_NE(pub.find("level-asymmetry-allowed=1%3Bpacketization-mode=1%3Bprofile-level-id=42e01f"),
              std::string::npos);
    // The line breaks on both sides pin the whole line, so an extra payload type at the end would
    // fail. The RTX payload 103 must then point back to 102 through apt.
    EXPECT_NE(pub.find("\r\nm=video 9 RTP/AVPF 102 103\r\n"), std::string::npos);
    EXPECT_NE(pub.find("\r\na=fmtp:103 apt=102\r\n"), std::string::npos);
    EXPECT_NE(pub.find("a=ssrc-group:FID 2001 2002\r\n"), std::string::npos);
    EXPECT_NE(pub.find("typ host generation 0 ufrag wXyZ network-id 1"), std::string::npos);
    EXPECT_NE(pub.find(" 192.0.2.7 50123 typ host"), std::string::npos);
    // An opening {$ marks a placeholder, so finding none means that every one was replaced.
    EXPECT_EQ(pub.find("{$"), std::string::npos);

    const std::string sub = i.fillTemplate(false);
    // The pull answer only receives, so it must announce no SSRC even though the info holds three.
    EXPECT_EQ(sub.find("a=ssrc"), std::string::npos);
    EXPECT_EQ(sub.find("sendonly"), std::string::npos);
    EXPECT_NE(sub.find("a=recvonly"), std::string::npos);

    // Placeholders whose value is missing stay as they are.
    SdpInfo noAudio = filledInfo();
    // Zero counts as missing for both SSRC and port, so their placeholders survive instead of
    // being replaced by 0.
    noAudio.audioSsrc = 0;
    noAudio.port = 0;
    const std::string partial = noAudio.fillTemplate(true);
    EXPECT_NE(partial.find("a=ssrc:{$audio_ssrc} cname:123456"), std::string::npos);
    EXPECT_NE(partial.find("{$local_port}"), std::string::npos);
}

TEST(SdpTransform, FilledAnswersParseUnderNode) {
    const std::string node = ytesting::requireProgram("node", "nodejs");
    const char* src = getenv("YALO_SOURCE_DIR");
    // Has to stop the test here, because building a std::string from a null pointer is undefined.
    ASSERT_NE(src, nullptr);
    const std::string module = std::string(src) + "/node_modules/sdp-transform";
    ASSERT_EQ(access((module + "/package.json").c_str(), R_OK), 0)
        << "sdp-transform missing: run bash scripts/install-deps.sh";
    ytesting::TempDir dir("yrtcsdp");
    SdpInfo i = filledInfo();
    // The form body carries ';' as "%3B"; the server reads the SDP decoded.
    auto decoded = [](std::string s) {
        // Searching from the start each time still ends: every pass removes one %3B, and the
        // inserted semicolon cannot form a new one.
        for (size_t p; (p = s.find("%3B")) != std::string::npos;) s.replace(p, 3, ";");
        return s;
    };
    dir.write("push.sdp", decoded(i.fillTemplate(true)));
    dir.write("pull.sdp", decoded(i.fillTemplate(false)));
    // Node puts its own path and the script's in argv[0] and argv[1], so the module path is
    // argv[2] and the directory argv[3]. The names push and pull must match the files written
    // above. The Set reduces repeated a=ssrc lines to one entry per id.
    const std::string script = dir.write("check.js", R"JS(
const t = require(process.argv[2]);
const fs = require('fs');
const out = {};
for (const name of ['push', 'pull']) {
  const s = t.parse(fs.readFileSync(process.argv[3] + '/' + name + '.sdp', 'utf8'));
  out[name] = {
    media: s.media.map(m => m.type + ':' + m.port + ':' + m.protocol + ':' + m.payloads),
    dirs: s.media.map(m => m.direction), ufrag: s.media.map(m => m.iceUfrag), pwd: s.media.map(m => m.icePwd),
    rtp: s.media.map(m => m.rtp.map(r => r.payload + '/' + r.codec + '/' + r.rate).join(',')),
    fmtp: s.media.map(m => m.fmtp.map(f => f.payload + ' ' + f.config).join(',')),
    ssrcs: s.media.map(m => [...new Set((m.ssrcs || []).map(x => x.id))].join(',')),
    fid: s.media.map(m => (m.ssrcGroups || []).map(g => g.semantics + ':' + g.ssrcs).join(',')),
    cand: s.media.map(m => (m.candidates || []).map(c => c.transport + ' ' + c.ip + ':' + c.port + ' ' + c.type).join(',')),
  };
}
console.log(JSON.stringify(out));
)JS");
    const std::string outFile = dir.file("out.json");
    // Standard error goes into the same file, so a failing script shows its message in the
    // assertion. It also means that any warning Node prints would break the exact comparison
    // below.
    const std::string cmd = node + " " + script + " " + module + " " + dir.path() + " > " + outFile + " 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << ytesting::readFile(outFile);
    const std::string json = ytesting::readFile(outFile);
    // The JSON is compared as text, so these fragments must follow the key order of the script's
    // object: media, dirs, ufrag, pwd, rtp, fmtp, ssrcs, fid, cand.
    const std::string common =
        R"("media":["audio:9:RTP/AVPF:111","video:9:RTP/AVPF:102 103"],)";
    const std::string creds =
        R"("ufrag":["wXyZ","wXyZ"],"pwd":["LocalPassword01234567890","LocalPassword01234567890"],)"
        R"("rtp":["111/opus/48000","102/H264/90000,103/rtx/90000"],)"
        R"("fmtp":["111 minptime=10;useinbandfec=1","102 level-asymmetry-allowed=1;packetization-mode=1;)"
        R"(profile-level-id=42e01f,103 apt=102"],)";
    // The two answers differ in direction, SSRCs and FID group only. The first entry of each array
    // is audio, which has no FID group and no candidate, hence the empty strings. The final
    // newline comes from console.log.
    const std::string expected = "{\"push\":{" + common + R"("dirs":["sendonly","sendonly"],)" + creds +
                                 R"("ssrcs":["1001","2001,2002"],"fid":["","FID:2001 2002"],)"
                                 R"("cand":["","udp 192.0.2.7:50123 host"]},)" +
                                 "\"pull\":{" + common + R"("dirs":["recvonly","recvonly"],)" + creds +
                                 R"("ssrcs":["",""],"fid":["",""],"cand":["","udp 192.0.2.7:50123 host"]}})" + "\n";
    EXPECT_EQ(json, expected);
}
