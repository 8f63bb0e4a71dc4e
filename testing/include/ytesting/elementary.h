#pragma once

// Encoded test media made by ffmpeg and cut into what encoders hand out:
// H.264 access units as NAL units without start codes, and AAC as ADTS frames.

#include <cstdint>
#include <string>
#include <vector>

namespace ytesting {

using Bytes = std::vector<uint8_t>;

struct AccessUnit {
    std::vector<Bytes> nals;  // without start codes, in stream order
    bool idr = false;
};

// Splits an Annex B stream at its start codes.
std::vector<Bytes> splitAnnexB(const Bytes& stream);
// Groups NAL units into access units: each ends with its slice (type 1 or 5),
// parameter sets and SEI go with the slice that follows them; a slice that
// does not start at macroblock 0 joins the access unit before it.
std::vector<AccessUnit> accessUnits(const std::vector<Bytes>& nals);
// One picture's NAL units as RTP (RFC 6184): each unit alone when it fits
// `maxPayload` bytes, else in FU-A fragments; the marker bit on the last
// packet. `*seq` moves on by the packets made.
std::vector<Bytes> packetizeH264(const std::vector<Bytes>& nals, uint16_t* seq, uint32_t timestamp, uint32_t ssrc,
                                 int payloadType, size_t maxPayload = 1200);
// Cuts an ADTS stream into whole frames (header included); stops at the first
// damaged header.
std::vector<Bytes> adtsFrames(const Bytes& stream);

// Runs ffmpeg to make `seconds` of test pattern as baseline H.264 (`slices`
// slices per frame, GOP `gop`, no B-frames) into an Annex B file, and of a
// sine as AAC-LC ADTS; returns the parsed units. Throws when ffmpeg fails.
std::vector<AccessUnit> makeH264(const std::string& dir, double seconds, int fps, int width, int height, int gop,
                                 int slices = 1);
std::vector<Bytes> makeAdts(const std::string& dir, double seconds, int sampleRate, int channels);

// What ffprobe reads of one stream of a file ("v:0", "a:0"), with every
// frame decoded and counted.
struct ProbedStream {
    std::string codec;         // codec_name
    int sampleRate = 0;
    int channels = 0;
    long frames = -1;          // nb_read_frames
    double duration = -1;      // stream duration in seconds, -1 when unknown
};
struct ProbedPacket {
    double pts = 0;            // seconds
    double duration = 0;       // seconds
    bool key = false;
};
// Throws when ffprobe fails or the stream is missing.
ProbedStream probeStream(const std::string& file, const std::string& selector);
// The first video and audio streams and the file's own duration in one
// ffprobe run (frames counted); a missing stream keeps an empty codec.
struct ProbedFile {
    ProbedStream video, audio;
    int width = 0, height = 0;
    double duration = -1;      // the container's, in seconds
    std::string text;          // what ffprobe printed
};
ProbedFile probeFile(const std::string& file);
std::vector<ProbedPacket> probePackets(const std::string& file, const std::string& selector);
// What "ffmpeg -v error -i file -f null -" prints (empty for a clean decode),
// with pictures kept on the file's own time stamps, so a repeated time stamp
// in the file is reported and pictures closer than one frame period are not.
std::string decodeErrors(const std::string& file);
// The tags of an FLV file as they lie in it: type, time stamp (with its
// extended byte) and body, read without any codec's parser (a tag's own
// frame type is its first body byte's upper half). `error` is set to the
// first damage met: no header, a cut tag (reading stops there) or a
// previous-tag size that disagrees with the tag.
struct FlvTag {
    uint8_t type = 0;
    uint32_t ts = 0;
    Bytes body;
};
std::vector<FlvTag> readFlvTags(const std::string& file, std::string* error, Bytes* header = nullptr);
// Names of the top-level boxes of an MP4 file, in order.
std::vector<std::string> mp4TopBoxes(const std::string& file);

}  // namespace ytesting
