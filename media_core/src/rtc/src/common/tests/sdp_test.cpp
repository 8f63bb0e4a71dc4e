/*
 * Checks SdpUtils from both sides: filling templates from an SdpInfo, and parsing an offer back
 * into one. Filled text is compared byte for byte with stored data files, while parsing runs on
 * the inline kOffer, whose repeated lines show which occurrence wins. Split and dump are covered
 * separately. LogCapture must exist before the call whose log lines are counted, and the link-mic
 * credentials are shared state that outlasts a single call.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/SdpUtils.h"
#include "../../../../utils/tests/log_capture.h"

namespace {

// Binary mode keeps the "\r\n" line ends, which the exact comparison depends on. A file that
// cannot be opened gives an empty string, so it shows up as a mismatch.
std::string dataFile(const std::string& name) {
    std::ifstream in(std::string(YALO_RTC_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The numbers all differ, so two fields swapped while filling change the text.
SdpInfo sampleInfo() {
    SdpInfo i;
    i.ice_ufrag = "uFr4";
    i.ice_pwd = "pWd0123456789abcdefghijk";
    i.audio_pt = 111;
    i.video_pt = 102;
    i.video_rtx_pt = 121;
    i.host = "10.1.2.3";
    i.port = 40000;
    i.audio_ssrc = 1111;
    i.video_ssrc = 2222;
    i.video_rtx_ssrc = 3333;
    return i;
}

TEST(SdpUtils, TemplatesFilledExactly) {
    const SdpInfo info = sampleInfo();
    struct Case {
        bool publish, kamo;
        const char* file;
    } cases[] = {
        {true, false, "sdpPushTemplate.filled.sdp"},
        {true, true, "sdpPushKamoTemplate.filled.sdp"},
        {false, false, "sdpPullTemplate.filled.sdp"},
        {false, true, "sdpPullKamoTemplate.filled.sdp"},
    };
    for (const Case& c : cases) {
        std::string filled = SdpUtils::fillTemplate(info, c.publish, c.kamo);
        EXPECT_EQ(filled, dataFile(c.file)) << c.file;
        // In these four templates the separator in the audio parameters appears as %3B, as in
        // "minptime=10%3Buseinbandfec=1". The link-mic offer below keeps a literal "; ".
        EXPECT_EQ(filled.find(';'), std::string::npos) << c.file;
    }
    std::string offer = SdpUtils::fillOfferTemplate(info);
    EXPECT_EQ(offer, dataFile("sdpLinkMicTemplate.filled.sdp"));
    EXPECT_NE(offer.find("minptime=10; useinbandfec=1"), std::string::npos);

    // The credentials are set by a static call and not through SdpInfo, so they stay in force for
    // later fills. The last line of the test sets another pair so that this one does not linger.
    SdpUtils::setLinkMicVideoCredentials("AbBsCiHt73330084", "x1d9h6g9m5s2y5e9z1k5m7n4");
    offer = SdpUtils::fillOfferTemplate(info);
    EXPECT_NE(offer.find("a=ice-ufrag:AbBsCiHt73330084\r\n"), std::string::npos);
    EXPECT_NE(offer.find("a=ice-pwd:x1d9h6g9m5s2y5e9z1k5m7n4\r\n"), std::string::npos);
    SdpUtils::setLinkMicVideoCredentials("Kq0TvqM2qRs0AnTx", "t3MfQa8LpN2cRj5UxH7bKe4G");
}

TEST(SdpUtils, UnsetValuesLeavePlaceholders) {
    SdpInfo info;
    info.ice_ufrag = "u";
    std::string push = SdpUtils::fillTemplate(info, true, false);
    for (const char* p : {"{$audio_ssrc}", "{$video_ssrc}", "{$video_rtx_ssrc}", "{$local_ip}", "{$local_port}"})
        EXPECT_NE(push.find(p), std::string::npos) << p;
    // An unset payload type is still written, as 0, unlike the SSRCs, address and port, whose
    // placeholders stay in the text.
    EXPECT_NE(push.find("m=audio 9 RTP/AVPF 0\r\n"), std::string::npos);
    EXPECT_NE(push.find("minptime=10%3Buseinbandfec=1"), std::string::npos);
    // A value holding a placeholder is not expanded again.
    info.ice_ufrag = "{$ice_ufrag}x";
    std::string pull = SdpUtils::fillTemplate(info, false, false);
    EXPECT_NE(pull.find("a=ice-ufrag:{$ice_ufrag}x\r\n"), std::string::npos);
}

// The order of lines matters here: a second ice-ufrag, an rtx line both before and after VP8, H264
// after VP8, and two candidates.
const char* kOffer =
    "v=0\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111 103\r\n"
    "a=ice-ufrag:srvU\r\n"
    "a=ice-pwd:srvPassword0123456789ab\r\n"
    "a=ice-ufrag:second\r\n"
    "a=ssrc:123 msid:stream audio\r\n"
    "a=ssrc:123 cname:abc\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=rtpmap:96 VP8/90000\r\n"
    "a=rtpmap:97 rtx/90000\r\n"
    "a=rtpmap:107 H264/90000\r\n"
    "a=ssrc-group:FID 555 666\r\n"
    "a=candidate:1 1 udp 2 10.0.0.5 40000 typ host\r\n"
    "a=candidate:2 1 udp 2 10.0.0.6 40002 typ host\r\n"
    "a=extmap:5 x\r\n";

TEST(SdpUtils, ParseRules) {
    LogCapture log;
    SdpInfo info;
    ASSERT_TRUE(SdpUtils::parse(info, kOffer));
    EXPECT_EQ(info.ice_ufrag, "srvU");
    EXPECT_EQ(info.ice_pwd, "srvPassword0123456789ab");
    EXPECT_EQ(info.audio_pt, 111);
    EXPECT_EQ(info.audio_ssrc, 123u);
    // VP8 at 96 is kept although H264 at 107 follows, and the first ufrag and first candidate win
    // in the same way. The FID group gives the video SSRC first and the rtx SSRC second: 555, then
    // 666.
    EXPECT_EQ(info.video_pt, 96);
    EXPECT_EQ(info.video_rtx_pt, 97);
    EXPECT_EQ(info.video_ssrc, 555u);
    EXPECT_EQ(info.video_rtx_ssrc, 666u);
    EXPECT_EQ(info.host, "10.0.0.5");
    EXPECT_EQ(info.port, 40000);
    EXPECT_TRUE(info.has_extmap5);
    EXPECT_EQ(log.count("sdp has parse complete"), 1);
    // The password is parsed but never logged.
    EXPECT_EQ(log.count("srvPassword0123456789ab"), 0);
    EXPECT_EQ(log.count("a=ice-pwd:***"), 1);

    // "\n" line ends give the same record.
    std::string lf = kOffer;
    // Erasing one character at the match drops the "\r" and keeps the "\n". Each pass removes one
    // "\r\n", so the loop ends.
    for (size_t p; (p = lf.find("\r\n")) != std::string::npos;) lf.erase(p, 1);
    SdpInfo other;
    log.clear();
    ASSERT_TRUE(SdpUtils::parse(other, lf));
    EXPECT_EQ(log.count("delimiter is \"/r/n\""), 1);
    EXPECT_EQ(other.ice_pwd, info.ice_pwd);
    EXPECT_EQ(other.host, info.host);
    EXPECT_EQ(other.port, info.port);
    EXPECT_EQ(other.video_rtx_pt, info.video_rtx_pt);
    EXPECT_EQ(other.audio_ssrc, info.audio_ssrc);

    SdpInfo untouched;
    untouched.port = 7;
    // Empty input is the failing case: it returns false and leaves the caller's record as it was,
    // so port stays 7.
    EXPECT_FALSE(SdpUtils::parse(untouched, ""));
    EXPECT_EQ(untouched.port, 7);

    // A five-token candidate sets nothing; neither does a lone rtpmap colon.
    SdpInfo few;
    // Address and port are the fifth and sixth space-separated tokens. With five there is no port,
    // so the host is not taken either, yet parse still returns true.
    ASSERT_TRUE(SdpUtils::parse(few, "a=candidate:1 1 udp 2 10.0.0.9\r\na=rtpmap H264/90000\r\n"));
    EXPECT_EQ(few.port, 0);
    EXPECT_EQ(few.host, "");
    EXPECT_EQ(few.video_pt, 0);
}

// A delimiter at the end yields a last empty field, so "x\r\ny\r\n" gives three fields. Text
// without the delimiter comes back whole as one field.
TEST(SdpUtils, Split) {
    struct Case {
        std::string text, delim;
        std::vector<std::string> fields;
    } cases[] = {
        {"a b", " ", {"a", "b"}},
        {"a ", " ", {"a", ""}},
        {"abc", " ", {"abc"}},
        {"x\r\ny\r\n", "\r\n", {"x", "y", ""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out;
        SdpUtils::split(c.text, c.delim, out);
        EXPECT_EQ(out, c.fields) << c.text;
    }
}

TEST(SdpUtils, DumpMasksPassword) {
    LogCapture log;
    SdpUtils::dump(sampleInfo());
    EXPECT_EQ(log.lines().size(), 10u);
    EXPECT_EQ(log.count("ice_pwd:***"), 1);
    EXPECT_EQ(log.count("pWd0123456789abcdefghijk"), 0);
    EXPECT_EQ(log.count("video rtx ssrc:3333"), 1);
}

}  // namespace
