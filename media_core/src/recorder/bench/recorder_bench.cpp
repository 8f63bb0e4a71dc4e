// 60 s of pre-encoded H.264 (25 fps) and AAC (48 kHz stereo) written by our
// writers and by libavformat's muxers on the same packets, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FlvRecorder.h"
#include "mp4v2/mp4v2.h"
#include "ytesting/elementary.h"
#include "ytesting/temp_dir.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace {

using ytesting::Bytes;

// The input that all four benchmarks share. video and videoSamples have one entry per picture and
// use the same index. The output files go into the same temporary folder.
struct Media {
    std::vector<ytesting::AccessUnit> video;
    std::vector<Bytes> audio;  // ADTS frames
    std::vector<Bytes> videoSamples;  // length-prefixed units of each picture
    Bytes avcC;
    ytesting::TempDir dir{"recbench"};
};

// Built on the first call and kept until the process ends. Each benchmark calls it before its
// timed loop, so the encoding is not measured.
Media& media() {
    static Media* m = [] {
        auto* m = new Media;
        m->video = ytesting::makeH264(m->dir.path(), 60, 25, 640, 360, 50);
        m->audio = ytesting::makeAdts(m->dir.path(), 60, 48000, 2);
        for (const auto& au : m->video) {
            Bytes s;
            for (const Bytes& n : au.nals) {
                // The low five bits of the first byte are the unit type: 0x67 gives 7, a sequence
                // parameter set, and 8 is a picture parameter set. Both are left out of the
                // samples because avcC carries them.
                const int t = n[0] & 0x1F;
                if (t == 7 || t == 8) continue;
                // A four-byte big-endian length goes before each unit: 300 bytes gives 0, 0, 1,
                // 44.
                const uint32_t len = uint32_t(n.size());
                s.insert(s.end(), {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
                s.insert(s.end(), n.begin(), n.end());
            }
            m->videoSamples.push_back(s);
        }
        // Relies on the first picture starting with its sequence parameter set and then its
        // picture parameter set. The benchmarks below index them the same way.
        const Bytes& sps = m->video[0].nals[0];
        const Bytes& pps = m->video[0].nals[1];
        // The decoder record: version 1, then profile, compatibility and level copied from the
        // parameter set. 0xFF announces four-byte lengths, matching the samples above, and 0xE1
        // announces one sequence parameter set.
        m->avcC = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())};
        m->avcC.insert(m->avcC.end(), sps.begin(), sps.end());
        m->avcC.insert(m->avcC.end(), {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
        m->avcC.insert(m->avcC.end(), pps.begin(), pps.end());
        return m;
    }();
    return *m;
}

// Calls f(isVideo, index, ms) in time order.
template <typename F>
void interleave(const Media& m, F f) {
    // Runs on across pictures, so each audio frame is passed once.
    size_t a = 0;
    for (size_t v = 0; v < m.video.size(); ++v) {
        const int64_t vms = int64_t(v) * 40;
        // A frame is 1024 samples, about 21.3 ms. Before the picture at 40 ms goes the frame at
        // 21, while the one at 42 waits. Multiplying before dividing keeps the rounding from
        // adding up over the minute.
        for (; a < m.audio.size() && int64_t(a) * 1024 * 1000 / 48000 <= vms; ++a)
            f(false, a, int64_t(a) * 1024 * 1000 / 48000);
        f(true, v, vms);
    }
    // Audio that starts after the last picture.
    for (; a < m.audio.size(); ++a) f(false, a, int64_t(a) * 1024 * 1000 / 48000);
}

void BM_FlvRecorder(benchmark::State& state) {
    Media& m = media();
    const std::string path = m.dir.file("ours.flv");
    for (auto _ : state) {
        // A new recorder for each pass, writing the same path from the start, so opening and
        // closing the file are part of the measured time.
        FlvRecorder rec;
        rec.start_record(path.c_str(), 2, 48000, 25, 640, 360);
        const Bytes& sps = m.video[0].nals[0];
        const Bytes& pps = m.video[0].nals[1];
        // The parameter sets go in once here, ahead of the media, and the loop below does not pass
        // them again.
        rec.writeSequenceHeaders(reinterpret_cast<const char*>(sps.data()), int(sps.size()),
                                 reinterpret_cast<const char*>(pps.data()), int(pps.size()));
        interleave(m, [&](bool video, size_t i, int64_t ms) {
            if (!video) {
                // The whole ADTS frame with its header, unlike the other writers, which get the
                // bare AAC data.
                rec.writeAudio(reinterpret_cast<const char*>(m.audio[i].data()), int(m.audio[i].size()), ms);
                return;
            }
            for (const Bytes& n : m.video[i].nals) {
                // Only slices are passed, 1 for an ordinary picture and 5 for a key picture, each
                // without a length prefix.
                const int t = n[0] & 0x1F;
                if (t == 1 || t == 5)
                    rec.writeVideo(reinterpret_cast<const char*>(n.data()), int(n.size()), ms, m.video[i].idr);
            }
        });
        rec.close_file();
    }
}

// The constructor writes the file header and the destructor the trailer, so the file is complete
// once the object goes out of scope. Both streams belong to oc and are freed with it.
struct Lavf {
    AVFormatContext* oc = nullptr;
    AVStream* v = nullptr;
    AVStream* a = nullptr;
    Lavf(const char* format, const std::string& path, const Bytes& avcC, AVDictionary** opts) {
        avformat_alloc_output_context2(&oc, nullptr, format, path.c_str());
        v = avformat_new_stream(oc, nullptr);
        v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        v->codecpar->codec_id = AV_CODEC_ID_H264;
        v->codecpar->width = 640;
        v->codecpar->height = 360;
        // Allocated with libav's allocator because the context frees it, and with the zeroed
        // padding that libav's parsers may read past the end.
        v->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(avcC.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        memcpy(v->codecpar->extradata, avcC.data(), avcC.size());
        v->codecpar->extradata_size = int(avcC.size());
        v->time_base = {1, 1000};
        a = avformat_new_stream(oc, nullptr);
        a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        a->codecpar->codec_id = AV_CODEC_ID_AAC;
        a->codecpar->sample_rate = 48000;
        av_channel_layout_default(&a->codecpar->ch_layout, 2);
        a->codecpar->frame_size = 1024;
        a->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        // The AAC configuration in two bytes: object type 2 (low complexity), rate index 3 (48000
        // Hz), 2 channels. It stands in for the ADTS headers that are cut off.
        a->codecpar->extradata[0] = 0x11;
        a->codecpar->extradata[1] = 0x90;
        a->codecpar->extradata_size = 2;
        // Only a request: the muxer may choose another time base when it writes the header.
        a->time_base = {1, 1000};
        avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
        avformat_write_header(oc, opts);
    }
    void write(AVStream* st, const uint8_t* data, int size, int64_t ms, bool key) {
        AVPacket* p = av_packet_alloc();
        av_new_packet(p, size);
        memcpy(p->data, data, size_t(size));
        p->stream_index = st->index;
        // Rescaled to the base the muxer settled on: with 1/16000, 40 ms becomes 640. Equal pts
        // and dts mean that pictures are shown in the order they are stored.
        p->pts = p->dts = av_rescale_q(ms, {1, 1000}, st->time_base);
        p->flags = key ? AV_PKT_FLAG_KEY : 0;
        // Takes over the packet's data and leaves the packet blank, so the next line frees only
        // the shell.
        av_interleaved_write_frame(oc, p);
        av_packet_free(&p);
    }
    ~Lavf() {
        // The trailer flushes queued packets and still needs the open file, so closing comes
        // second and freeing the context last.
        av_write_trailer(oc);
        avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
};

void lavfRun(const char* format, const std::string& path, AVDictionary** opts) {
    Media& m = media();
    // Destroyed on return, so the trailer counts towards the measured time.
    Lavf out(format, path, m.avcC, opts);
    interleave(m, [&](bool video, size_t i, int64_t ms) {
        // Video goes in as length-prefixed samples, to match avcC. Audio skips the first 7 bytes,
        // the size of an ADTS header without a checksum.
        if (video)
            out.write(out.v, m.videoSamples[i].data(), int(m.videoSamples[i].size()), ms, m.video[i].idr);
        else
            out.write(out.a, m.audio[i].data() + 7, int(m.audio[i].size() - 7), ms, true);
    });
}

void BM_LavfFlvMuxer(benchmark::State& state) {
    const std::string path = media().dir.file("lavf.flv");
    for (auto _ : state) lavfRun("flv", path, nullptr);
}

void BM_Mp4v2Layer(benchmark::State& state) {
    Media& m = media();
    const std::string path = m.dir.file("ours.mp4");
    for (auto _ : state) {
        MP4FileHandle h = MP4Create(path.c_str(), 0);
        MP4SetTimeScale(h, 90000);
        const Bytes& sps = m.video[0].nals[0];
        const Bytes& pps = m.video[0].nals[1];
        // The final 3 is the length field's size minus one, so it matches the four-byte prefixes
        // in videoSamples.
        MP4TrackId v = MP4AddH264VideoTrack(h, 90000, MP4_INVALID_DURATION, 640, 360, sps[1], sps[2], sps[3], 3);
        MP4AddH264SequenceParameterSet(h, v, sps.data(), uint16_t(sps.size()));
        MP4AddH264PictureParameterSet(h, v, pps.data(), uint16_t(pps.size()));
        MP4TrackId a = MP4AddAudioTrack(h, 48000, MP4_INVALID_DURATION, MP4_MPEG4_AUDIO_TYPE);
        const uint8_t asc[2] = {0x11, 0x90};
        MP4SetTrackESConfiguration(h, a, asc, 2);
        // The time is not used, since this layer places samples by their durations: 3600 ticks of
        // 1/90000 s is one picture at 25 a second, and 1024 ticks of 1/48000 s is one audio frame.
        interleave(m, [&](bool video, size_t i, int64_t) {
            if (video)
                MP4WriteSample(h, v, m.videoSamples[i].data(), uint32_t(m.videoSamples[i].size()), 3600, 0,
                               m.video[i].idr);
            else
                MP4WriteSample(h, a, m.audio[i].data() + 7, uint32_t(m.audio[i].size() - 7), 1024, 0, true);
        });
        MP4Close(h, 0);
        // Rewrites the closed file with its index in front, the counterpart of faststart in the
        // libavformat run. It has to follow MP4Close.
        MP4Optimize(path.c_str(), nullptr);
    }
}

void BM_LavfMp4Muxer(benchmark::State& state) {
    const std::string path = media().dir.file("lavf.mp4");
    for (auto _ : state) {
        // Made anew for each pass, because writing the header takes out the options it recognised.
        // What is left is freed below.
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "movflags", "+faststart", 0);
        lavfRun("mp4", path, &opts);
        av_dict_free(&opts);
    }
}

// One iteration is one whole 60-second file, so the times compare directly: the two FLV writers
// with each other, and the two MP4 writers likewise.
BENCHMARK(BM_FlvRecorder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LavfFlvMuxer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp4v2Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LavfMp4Muxer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
