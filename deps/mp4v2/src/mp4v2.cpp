#include "mp4v2/mp4v2.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

namespace {

struct Track {
    bool video = false;
    uint32_t timeScale = 0;
    uint16_t width = 0, height = 0;
    uint8_t profile = 0, compat = 0, level = 0, lengthSizeMinusOne = 3;
    std::vector<uint8_t> sps, pps;   // first of each, as avcC carries them
    std::vector<uint8_t> esConfig;   // AudioSpecificConfig
    uint64_t nextDts = 0;            // sum of the durations written so far
    int64_t lastDts = -1;
};

struct Sample {
    uint32_t track;  // index into tracks
    long offset;     // where the bytes sit in the spool
    uint32_t size;
    int64_t dts;
    uint64_t duration;
    uint64_t renderingOffset;
    bool sync;
};

struct File {
    std::string path;
    FILE* spool = nullptr;  // the file itself until MP4Close lays it out
    long spoolSize = 0;
    uint32_t movieTimeScale = 1000;
    std::vector<Track> tracks;
    std::vector<Sample> samples;
};

File* fileOf(MP4FileHandle h) { return static_cast<File*>(h); }

Track* trackOf(File* f, MP4TrackId id) {
    if (!f || id == MP4_INVALID_TRACK_ID || id > f->tracks.size()) return nullptr;
    return &f->tracks[id - 1];
}

std::vector<uint8_t> avcConfig(const Track& t) {
    std::vector<uint8_t> c = {1, t.profile, t.compat, t.level, uint8_t(0xFC | (t.lengthSizeMinusOne & 3)), 0xE1};
    c.push_back(uint8_t(t.sps.size() >> 8));
    c.push_back(uint8_t(t.sps.size()));
    c.insert(c.end(), t.sps.begin(), t.sps.end());
    c.push_back(1);
    c.push_back(uint8_t(t.pps.size() >> 8));
    c.push_back(uint8_t(t.pps.size()));
    c.insert(c.end(), t.pps.begin(), t.pps.end());
    return c;
}

bool setExtradata(AVCodecParameters* par, const std::vector<uint8_t>& data) {
    if (data.empty()) return true;
    par->extradata = static_cast<uint8_t*>(av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return false;
    memcpy(par->extradata, data.data(), data.size());
    par->extradata_size = int(data.size());
    return true;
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

struct OutputCloser {
    void operator()(AVFormatContext* oc) const {
        if (!oc) return;
        if (oc->pb) avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

Output openOutput(const std::string& path) {
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0 || !oc) return nullptr;
    Output out(oc);
    if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return nullptr;
    return out;
}

// Lays the spooled samples out as an MP4 file at outPath.
bool mux(File* f, const std::string& outPath) {
    Output out = openOutput(outPath);
    if (!out) return false;
    std::vector<int> streamOf(f->tracks.size(), -1);
    for (size_t i = 0; i < f->tracks.size(); ++i) {
        const Track& t = f->tracks[i];
        AVStream* st = avformat_new_stream(out.get(), nullptr);
        if (!st) return false;
        AVCodecParameters* par = st->codecpar;
        st->time_base = AVRational{1, int(t.timeScale)};
        if (t.video) {
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = AV_CODEC_ID_H264;
            par->width = t.width;
            par->height = t.height;
            if (!t.sps.empty() && !t.pps.empty() && !setExtradata(par, avcConfig(t))) return false;
        } else {
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = AV_CODEC_ID_AAC;
            int rate = 0, channels = 0;
            audioFormat(t, &rate, &channels);
            par->sample_rate = rate;
            av_channel_layout_default(&par->ch_layout, channels);
            par->frame_size = 1024;
            if (!setExtradata(par, t.esConfig)) return false;
        }
        streamOf[i] = st->index;
    }
    if (avformat_write_header(out.get(), nullptr) < 0) return false;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return false;
    bool ok = true;
    for (const Sample& s : f->samples) {
        const Track& t = f->tracks[s.track];
        AVStream* st = out->streams[streamOf[s.track]];
        if (av_new_packet(pkt, int(s.size)) < 0 || fseek(f->spool, s.offset, SEEK_SET) != 0 ||
            fread(pkt->data, 1, s.size, f->spool) != s.size) {
            av_packet_unref(pkt);
            ok = false;
            break;
        }
        pkt->stream_index = st->index;
        pkt->dts = s.dts;
        pkt->pts = s.dts + int64_t(s.renderingOffset);
        pkt->duration = int64_t(s.duration);
        pkt->flags = s.sync ? AV_PKT_FLAG_KEY : 0;
        av_packet_rescale_ts(pkt, AVRational{1, int(t.timeScale)}, st->time_base);
        if (av_interleaved_write_frame(out.get(), pkt) < 0) ok = false;
        av_packet_unref(pkt);
        if (!ok) break;
    }
    av_packet_free(&pkt);
    if (av_write_trailer(out.get()) < 0) ok = false;
    return ok;
}

}  // namespace

MP4FileHandle MP4Create(const char* fileName, uint32_t) {
    if (!fileName || !*fileName) return MP4_INVALID_FILE_HANDLE;
    FILE* spool = fopen(fileName, "wb+");
    if (!spool) return MP4_INVALID_FILE_HANDLE;
    File* f = new File;
    f->path = fileName;
    f->spool = spool;
    return f;
}

bool MP4SetTimeScale(MP4FileHandle hFile, uint32_t value) {
    File* f = fileOf(hFile);
    if (!f || value == 0) return false;
    f->movieTimeScale = value;  // the muxer picks its own movie time scale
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

void MP4SetVideoProfileLevel(MP4FileHandle, uint8_t) {}  // the muxer writes no iods profile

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
    if (!t || !f->spool || !pBytes || numBytes == 0) return false;
    if (duration == MP4_INVALID_DURATION) duration = t->video ? 0 : 1024;
    if (fseek(f->spool, f->spoolSize, SEEK_SET) != 0 || fwrite(pBytes, 1, numBytes, f->spool) != numBytes)
        return false;
    // A sample of duration 0 would share its start with the next one, which
    // the muxer refuses: the next one then starts one tick later.
    int64_t dts = int64_t(t->nextDts);
    if (dts <= t->lastDts) dts = t->lastDts + 1;
    f->samples.push_back(Sample{trackId - 1, f->spoolSize, numBytes, dts, duration, renderingOffset, isSyncSample});
    f->spoolSize += long(numBytes);
    t->lastDts = dts;
    t->nextDts = uint64_t(dts) + duration;
    return true;
}

void MP4Close(MP4FileHandle hFile, uint32_t) {
    File* f = fileOf(hFile);
    if (!f) return;
    bool ok = false;
    const std::string tmp = f->path + ".mux";
    if (!f->tracks.empty() && fflush(f->spool) == 0) ok = mux(f, tmp);
    fclose(f->spool);
    if (ok) ok = rename(tmp.c_str(), f->path.c_str()) == 0;
    if (!ok) {
        remove(tmp.c_str());
        // Nothing usable was written: leave an empty file rather than raw samples.
        if (FILE* empty = fopen(f->path.c_str(), "wb")) fclose(empty);
    }
    delete f;
}

bool MP4Optimize(const char* fileName, const char* newFileName) {
    if (!fileName || !*fileName) return false;
    const std::string outPath = newFileName && *newFileName ? std::string(newFileName) : std::string(fileName) + ".opt";
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, fileName, nullptr, nullptr) < 0) return false;
    bool ok = avformat_find_stream_info(in, nullptr) >= 0 && strstr(in->iformat->name, "mp4") != nullptr;
    Output out = ok ? openOutput(outPath) : nullptr;
    ok = ok && out;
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
    out.reset();
    if (ok && outPath != (newFileName ? newFileName : "")) ok = rename(outPath.c_str(), fileName) == 0;
    if (!ok) remove(outPath.c_str());
    return ok;
}
