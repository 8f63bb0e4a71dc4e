// The RTMP client against a real nginx-rtmp, with ffmpeg and ffprobe as the
// other side.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "srs_kernel_codec.h"
#include "srs_librtmp.h"
#include "ytesting/peers.h"

namespace {

using Clock = std::chrono::steady_clock;

// One H.264 access unit or one ADTS frame, with its time in milliseconds from the start of the
// clip. The video flag picks the write call.
struct Unit {
    uint32_t ts;
    bool video;
    std::string data;
};

// Access units of an Annex-B file: parameter sets and SEI ride with the next slice.
std::vector<std::string> accessUnits(const std::string& es) {
    std::vector<std::string> out;
    std::string cur;
    size_t i = 0;
    // Finds the next 00 00 01, or the end of the data, so the last NAL unit needs no start code
    // after it.
    auto nextStart = [&](size_t from) {
        size_t p = es.find(std::string("\0\0\1", 3), from);
        return p == std::string::npos ? es.size() : p;
    };
    i = nextStart(0);
    while (i < es.size()) {
        size_t begin = i + 3;
        size_t end = nextStart(begin);
        // A 4-byte start code is matched at its last three bytes, which leaves its first zero at
        // the end of the NAL unit before it. Trailing zeros are therefore cut: 65 88 00 followed
        // by 00 00 01 gives 65 88.
        size_t trimmed = end;
        while (trimmed > begin && es[trimmed - 1] == 0) --trimmed;
        std::string nal = es.substr(begin, trimmed - begin);
        cur += std::string("\0\0\0\1", 4) + nal;
        int t = nal.empty() ? 0 : (nal[0] & 0x1F);
        // Types 1 and 5 are slices, and each one closes a unit, so the result is one entry per
        // picture as long as a picture has one slice. Other types, such as SPS (7), PPS (8) and
        // SEI (6), stay in cur for the slice that follows. Whatever remains in cur at the end of
        // the file is dropped.
        if (t == 1 || t == 5) {
            out.push_back(cur);
            cur.clear();
        }
        i = end;
    }
    return out;
}

// Walks the stream by the length in each header and stops at the first frame that is cut or
// malformed, returning the frames before it. It does not search for the next sync word.
std::vector<std::string> adtsFrames(const std::string& es) {
    std::vector<std::string> out;
    size_t off = 0;
    while (es.size() - off >= 7) {
        auto* h = reinterpret_cast<const uint8_t*>(es.data() + off);
        // The 13-bit length is spread over three bytes and includes the header. With low bits 0 in
        // h[3], h[4] = 0x2E and h[5] = 0x7F it is 46 * 8 + 3 = 371.
        size_t len = (size_t(h[3] & 3) << 11) | (size_t(h[4]) << 3) | (h[5] >> 5);
        // A length below 7 cannot hold the header, and a length of 0 would keep the loop at the
        // same offset for good. The upper check also keeps off within es.size(), so the
        // subtraction in the loop condition cannot wrap.
        if (len < 7 || len > es.size() - off) break;
        out.push_back(es.substr(off, len));
        off += len;
    }
    return out;
}

// Returns the value of the first "key=value" line at or after from, or an empty string if there is
// none. The newline in the search text keeps "width" from matching inside "coded_width".
std::string field(const std::string& probe, const std::string& key, size_t from = 0) {
    size_t p = probe.find("\n" + key + "=", from);
    if (p == std::string::npos) return {};
    p += key.size() + 2;
    return probe.substr(p, probe.find('\n', p) - p);
}

}  // namespace

TEST(SrsRtmpNginx, PublishedAnnexBAndAdtsReachPlayers) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    ytesting::TempDir dir("srs-e2e");
    const std::string h264 = dir.file("v.h264"), aac = dir.file("a.aac");
    std::string out;
    // No B-frames (-bf 0) means decode and presentation order agree, so one time stamp serves as
    // both when the units are written. A key frame every 25 pictures gives a player that joins
    // late a starting point each second.
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "4", "-c:v",
                                   "libx264", "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p", "-f", "h264", h264},
                                  &out),
              0)
        << out;
    ASSERT_EQ(ytesting::runFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-ac", "2", "-t",
                                   "4", "-c:a", "aac", "-b:a", "64k", "-f", "adts", aac},
                                  &out),
              0)
        << out;
    auto video = accessUnits(ytesting::readFile(h264));
    auto audio = adtsFrames(ytesting::readFile(aac));
    // Four seconds hold 100 pictures at 25 fps and about 187 AAC frames (192000 samples / 1024).
    // The bounds leave some room below that.
    ASSERT_GE(video.size(), 95u);
    ASSERT_GE(audio.size(), 180u);
    std::vector<Unit> units;
    for (size_t i = 0; i < video.size(); ++i) units.push_back({uint32_t(i * 40), true, video[i]});
    // The time is computed from the frame index rather than by adding a rounded step, so rounding
    // does not build up: frames 1, 2 and 3 fall at 21, 42 and 64 ms.
    for (size_t i = 0; i < audio.size(); ++i) units.push_back({uint32_t(i * 1024 * 1000 / 48000), false, audio[i]});
    // The sort has to be stable: video was added first, so at equal times, as at 0 ms, the picture
    // goes out before the audio frame.
    std::stable_sort(units.begin(), units.end(), [](const Unit& a, const Unit& b) { return a.ts < b.ts; });

    const std::string url = nginx.rtmpUrl("pub");
    srs_rtmp_t h = srs_rtmp_create(url.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(srs_rtmp_set_timeout(h, 5000, 5000), 0);
    ASSERT_EQ(srs_rtmp_handshake(h), 0);
    ASSERT_EQ(srs_rtmp_connect_app(h), 0);
    ASSERT_EQ(srs_rtmp_publish_stream(h), 0);
    std::string status;
    // The server's answer to the publish request arrives as a command packet, perhaps after
    // packets of other types, so up to 20 are read. The caller owns each returned buffer and frees
    // it.
    for (int i = 0; i < 20 && status.empty(); ++i) {
        char type;
        uint32_t ts;
        char* data = nullptr;
        int size = 0;
        ASSERT_EQ(srs_rtmp_read_packet(h, &type, &ts, &data, &size), 0);
        if (type == SRS_RTMP_TYPE_COMMAND) status.assign(data, size_t(size));
        std::free(data);
    }
    EXPECT_NE(status.find("NetStream.Publish.Start"), std::string::npos);

    std::string probe, probeError;
    // Tells the sending loop that the probe has ended. The two strings are plain, so the main
    // thread reads them after join().
    std::atomic<bool> probed{false};
    std::thread prober([&] {
        // Gives the publisher time to send the first units before the player connects.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        try {
            // a short analysis; the publisher keeps sending until the probe is done
            ytesting::ChildProcess p;
            p.start(ytesting::requireProgram("ffprobe", "ffmpeg"),
                    {"-v", "error", "-analyzeduration", "2000000", "-rw_timeout", "8000000", "-show_streams", url});
            auto status = p.waitForExit(std::chrono::seconds(20));
            if (!status || *status != 0) probeError = p.describe();
            probe = p.output();
        } catch (const std::exception& e) {
            // An exception that left the thread function would end the whole process, so it is
            // turned into a message for the main thread.
            probeError = e.what();
        }
        // Set on success and on failure alike, or a failed probe would keep the publisher sending
        // until its time limit.
        probed = true;
    });
    // The clip is sent at its own pace, again and again with later time
    // stamps, until the probe has finished (a loaded machine may start the
    // probe late), for 25 s at most.
    auto start = Clock::now();
    int sent = 0;
    // One picture interval after the last unit, so time stamps keep rising across rounds: a last
    // unit at 3989 ms puts the next round at 4029 ms.
    const uint32_t clipMs = units.back().ts + 40;
    // The end condition is tested between rounds, not between units. Whole clips are sent, and
    // sent ends as a multiple of units.size().
    for (uint32_t offset = 0; sent == 0 || (!probed && Clock::now() - start < std::chrono::seconds(25));
         offset += clipMs) {
        for (auto& u : units) {
            const uint32_t ts = offset + u.ts;
            // Waits for an absolute time, so the time spent in the write calls does not add up to
            // a drift.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(ts));
            int ret = u.video ? srs_h264_write_raw_frames(h, u.data.data(), int(u.data.size()), ts, ts)
                              : srs_audio_write_raw_frame(h, 10, 3, 1, 1, u.data.data(), int(u.data.size()), ts);
            // Each new round starts with the same SPS and PPS again, so a report that they are
            // duplicates is expected here and does not count as a failure.
            if (srs_h264_is_duplicated_pps_error(ret) || srs_h264_is_duplicated_sps_error(ret)) ret = 0;
            ASSERT_EQ(ret, 0) << "unit at " << ts;
            ++sent;
        }
    }
    prober.join();
    srs_rtmp_disconnect_server(h);
    srs_rtmp_destroy(h);
    EXPECT_EQ(sent % int(units.size()), 0);
    ASSERT_TRUE(probeError.empty()) << probeError;
    // The offset of each codec_name line is where field() starts, so each lookup begins in the
    // right stream's section.
    size_t v = probe.find("codec_name=h264"), a = probe.find("codec_name=aac");
    ASSERT_NE(v, std::string::npos) << probe;
    ASSERT_NE(a, std::string::npos) << probe;
    EXPECT_EQ(field(probe, "width", v), "320");
    EXPECT_EQ(field(probe, "height", v), "240");
    EXPECT_EQ(field(probe, "sample_rate", a), "48000");
    EXPECT_EQ(field(probe, "channels", a), "2");
}

// A server that declares a thousand 16 MiB messages is refused with the
// limit error; a well-behaved nginx-rtmp session in the same process works
// afterwards.
TEST(SrsRtmpNginx, FloodingServerIsRefusedAndTheNextSessionWorks) {
    int lis = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which asks the system for a free one; getsockname() then writes the chosen
    // port back into the address.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lis, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(lis, 1), 0);
    socklen_t len = sizeof(a);
    ::getsockname(lis, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread server([lis] {
        int c = ::accept(lis, nullptr, nullptr);
        if (c < 0) return;
        std::vector<uint8_t> in(1537 + 1536);
        size_t got = 0;
        // The argument is a running total, not the size of the next part: got is kept between
        // calls, so readN(1537 + 1536) waits just for the second handshake part.
        auto readN = [&](size_t n) {
            while (got < n) {
                ssize_t r = ::recv(c, in.data() + got, n - got, 0);
                if (r <= 0) return false;
                got += static_cast<size_t>(r);
            }
            return true;
        };
        // S0, S1 and S2 in one buffer. S1 stays zero and S2 repeats the client's C1, which follows
        // the version byte in the input.
        std::vector<uint8_t> out(1 + 1536 * 2, 0);
        out[0] = 3;
        if (readN(1537)) {
            std::copy(in.begin() + 1, in.begin() + 1537, out.begin() + 1 + 1536);
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            readN(1537 + 1536);
            std::vector<uint8_t> flood;
            for (uint32_t i = 0; i < 1000; ++i) {
                // A type 0 chunk header with a 3-byte basic header, whose id is 64 + second byte +
                // 256 * third byte: i = 999 gives E7 03, which is 64 + 231 + 768 = 1063. Every
                // message thus opens a chunk stream of its own.
                const uint8_t head[] = {0x01, uint8_t(i & 0xFF), uint8_t(i >> 8), 0, 0, 0, 0xFF, 0xFF, 0xFF, 9, 1, 0, 0, 0};
                flood.insert(flood.end(), head, head + sizeof head);
                // 128 bytes is the default chunk size, so each message gets a single chunk and
                // stays incomplete.
                flood.insert(flood.end(), 128, uint8_t(i));
            }
            ::send(c, flood.data(), flood.size(), MSG_NOSIGNAL);
            char sink[4096];
            // Reads until the client closes the connection or it fails, so the server is not the
            // side that ends the session.
            while (::recv(c, sink, sizeof sink, 0) > 0) {
            }
        }
        ::close(c);
    });
    srs_rtmp_t bad = srs_rtmp_create(("rtmp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/live/s").c_str());
    ASSERT_EQ(srs_rtmp_set_timeout(bad, 3000, 3000), 0);
    ASSERT_EQ(srs_rtmp_handshake(bad), 0);
    // The client meets the flood while it waits for the reply to its connect command, so the limit
    // error comes out of this call.
    EXPECT_EQ(srs_rtmp_connect_app(bad), ERROR_RTMP_CHUNK_LIMIT);
    // Destroyed before the join, because the server thread leaves its read loop when the client's
    // end is closed.
    srs_rtmp_destroy(bad);
    server.join();
    ::close(lis);

    ytesting::NginxRtmp nginx;
    nginx.start();
    srs_rtmp_t h = srs_rtmp_create(nginx.rtmpUrl("after").c_str());
    ASSERT_EQ(srs_rtmp_set_timeout(h, 5000, 5000), 0);
    ASSERT_EQ(srs_rtmp_handshake(h), 0);
    EXPECT_EQ(srs_rtmp_connect_app(h), 0);
    EXPECT_EQ(srs_rtmp_publish_stream(h), 0);
    srs_rtmp_destroy(h);
}

TEST(SrsRtmpNginx, PlaysAStreamFfmpegPublishes) {
    ytesting::NginxRtmp nginx;
    nginx.start();
    const std::string url = nginx.rtmpUrl("play");
    ytesting::ChildProcess ffmpeg;
    // With -re ffmpeg sends at playback speed, so the 8-second clip is still live while the client
    // connects and reads.
    ffmpeg.start(ytesting::requireProgram("ffmpeg", "ffmpeg"),
                 {"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f",
                  "lavfi", "-i", "sine=sample_rate=44100", "-ac", "2", "-c:v", "libx264", "-g", "25", "-c:a", "aac",
                  "-t", "8", "-f", "flv", url});

    srs_rtmp_t h = srs_rtmp_create(url.c_str());
    ASSERT_NE(h, nullptr);
    // The first packet comes once ffmpeg has started its encoders, which on a
    // loaded machine takes more than a few seconds: the read waits as long as
    // the whole check may take.
    ASSERT_EQ(srs_rtmp_set_timeout(h, 15000, 5000), 0);
    ASSERT_EQ(srs_rtmp_handshake(h), 0);
    ASSERT_EQ(srs_rtmp_connect_app(h), 0);
    ASSERT_EQ(srs_rtmp_play_stream(h), 0);

    // Kept across packets, since the parameter sets and the AAC configuration from the sequence
    // headers are stored in it. The sample is new for each packet.
    SrsAvcAacCodec codec;
    bool sps = false, idr = false, aacConfig = false, aacRaw = false;
    auto deadline = Clock::now() + std::chrono::seconds(15);
    // Stops as soon as all four kinds of data were seen. The deadline is tested between packets,
    // so one blocking read can still run past it.
    while (!(sps && idr && aacConfig && aacRaw) && Clock::now() < deadline) {
        char type;
        uint32_t ts;
        char* data = nullptr;
        int size = 0;
        int ret = srs_rtmp_read_packet(h, &type, &ts, &data, &size);
        ASSERT_EQ(ret, 0) << ffmpeg.describe();
        SrsCodecSample sample;
        if (type == SRS_RTMP_TYPE_VIDEO && codec.video_avc_demux(data, size, &sample) == 0) {
            // The low five bits of a NAL unit's first byte are its type: 0x67 gives 7 (SPS) and
            // 0x68 gives 8 (PPS). The length tests come first, so no byte of an empty set is read.
            if (sample.avc_packet_type == SrsCodecVideoAVCTypeSequenceHeader)
                sps = codec.sequenceParameterSetLength > 0 && codec.pictureParameterSetLength > 0 &&
                      (codec.sequenceParameterSetNALUnit[0] & 0x1F) == 7 &&
                      (codec.pictureParameterSetNALUnit[0] & 0x1F) == 8;
            // An IDR picture counts once the parameter sets were seen, since a decoder cannot use
            // it without them.
            if (sample.has_idr && sps) idr = true;
        } else if (type == SRS_RTMP_TYPE_AUDIO && codec.audio_aac_demux(data, size, &sample) == 0) {
            if (sample.aac_packet_type == SrsCodecAudioTypeSequenceHeader) aacConfig = true;
            if (sample.aac_packet_type == SrsCodecAudioTypeRawData && sample.nb_sample_units == 1) aacRaw = true;
        }
        std::free(data);
    }
    srs_rtmp_destroy(h);
    ffmpeg.stop();
    EXPECT_TRUE(sps);
    EXPECT_TRUE(idr);
    EXPECT_TRUE(aacConfig);
    EXPECT_TRUE(aacRaw);
    EXPECT_EQ(codec.aac_object, SrsAacObjectTypeAacLC);
    EXPECT_EQ(codec.aac_sample_rate, 4);  // 44100 Hz
    EXPECT_EQ(codec.aac_channels, 2);
}
