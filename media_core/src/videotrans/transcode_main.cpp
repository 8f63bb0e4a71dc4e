// The in-process transcoding front end. It behaves as the ffmpeg program does
// for the command lines it accepts: streams picked automatically (the largest
// video, the audio with the most channels), each decoded, passed through a
// filter graph that converts it to what its encoder takes, encoded once the
// graph has its first frame, muxed once every encoder is open; the report line
// at most every 500 ms; decode errors counted against the allowed rate. Every
// failure logs its error line through av_log and unwinds through the objects'
// destructors; nothing here ends the process.
#include "transcode_main.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace yalo {

namespace {

// Only local files are read and written.
const char kProtocols[] = "file";
// The share of failed decode calls a run may have.
const double kMaxErrorRate = 2.0 / 3;
const int64_t kStatsPeriodUs = 500000;
// Packets kept for a stream while another stream's encoder is not open yet.
const size_t kMaxMuxQueuePackets = 128;
// Both limits must be passed before mux gives up: the queue already holds 128 packets and the new
// one would bring it above 52,428,800 bytes. Many tiny packets, or a few huge ones, are still
// kept.
const size_t kMuxQueueDataThreshold = 50 * 1024 * 1024;
// Failed pictures taken from a decoder in one go before giving up on it.
const int kMaxFailuresPerDrain = 256;

// State shared by the running transcode, the signal handler and whichever threads set hooks or ask
// for a stop. The members are atomic so that those callers need no lock; runMutex is taken by
// transcodeMain alone, for the whole run.
struct FrontEnd {
    std::mutex runMutex;  // one transcode at a time
    // A null hook means nobody listens. Each hook is loaded once into a local before the test and
    // the call, so a change in between cannot turn a tested pointer into null.
    std::atomic<TranscodeDurationHook> durationHook{nullptr};
    std::atomic<TranscodeProgressHook> progressHook{nullptr};
    std::atomic<TranscodeFinishHook> finishHook{nullptr};
    // Reset when a run starts, set to the failure code by a stop request, and read back when the
    // run itself succeeded. The run's final code is stored here at the end.
    std::atomic<int> storedExitCode{0};
    // Polled by the read loop, by the input's interrupt callback and between repeated pictures. It
    // is cleared as a run starts, so a request acts on the run in progress when it is made.
    std::atomic<bool> terminationRequest{false};
    std::atomic<bool> exited{true};
    // Counts over the life of the process; a new run does not reset it.
    std::atomic<uint64_t> stopRequests{0};
    std::atomic<TranscodeClock> clock{nullptr};
    std::atomic<void (*)()> entryProbe{nullptr};
    // Console signals received during the running transcode, and the last one.
    std::atomic<int> receivedSignals{0};
    std::atomic<int> lastSignal{0};
};
// A handler that touched a lock-based atomic could wait for a lock held by the very thread it
// interrupted.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler touches only lock-free atomics");

// Built on first use, which the language makes thread-safe, and not destroyed, so a thread still
// running while the process exits can keep using it.
FrontEnd* frontEndState() {
    static FrontEnd* state = new FrontEnd();  // lives with the process
    return state;
}

FrontEnd& frontEnd() { return *frontEndState(); }

// The console signals a transcode answers as the ffmpeg program does: the
// running transcode ends at its next turn (its output is still written out)
// and exits with code 255.
const int kConsoleSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The handler reads this pointer instead of calling frontEndState(), whose first call allocates,
// which a signal handler must not do.
FrontEnd* signalTarget = nullptr;  // set before the handlers go in

extern "C" void onConsoleSignal(int sig) {
    FrontEnd* fe = signalTarget;
    if (!fe) return;
    // The number is stored before the count goes up, so whoever sees a count above zero also finds
    // a signal number to print.
    fe->lastSignal.store(sig);
    fe->receivedSignals.fetch_add(1);
    fe->terminationRequest.store(true);
}

// The handlers live only while a transcode runs; the process's own ones are
// back afterwards.
class ConsoleSignals {
public:
    ConsoleSignals() {
        signalTarget = frontEndState();
        struct sigaction action {};
        action.sa_handler = onConsoleSignal;
        // No further signals are blocked while the handler runs. The flags stay zero from the
        // initializer, so SA_RESTART is off and a blocking system call is interrupted rather than
        // resumed.
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kConsoleSignals); ++i)
            installed_[i] = sigaction(kConsoleSignals[i], &action, &saved_[i]) == 0;
    }
    // Restores just the signals whose handler was really replaced; for the others saved_ holds
    // nothing worth putting back.
    ~ConsoleSignals() {
        for (size_t i = 0; i < std::size(kConsoleSignals); ++i)
            if (installed_[i]) sigaction(kConsoleSignals[i], &saved_[i], nullptr);
    }
    // A copy would restore the old handlers a second time, possibly while a later run has its own
    // in place.
    ConsoleSignals(const ConsoleSignals&) = delete;
    ConsoleSignals& operator=(const ConsoleSignals&) = delete;

private:
    struct sigaction saved_[std::size(kConsoleSignals)] {};
    bool installed_[std::size(kConsoleSignals)] = {};
};

// Microseconds from a monotonic clock, so a change of the wall clock does not disturb the report.
// A replacement clock must use microseconds too: differences are compared with kStatsPeriodUs and
// divided by 1e6.
int64_t now() {
    TranscodeClock clock = frontEnd().clock.load();
    return clock ? clock() : av_gettime_relative();
}

std::string errText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

// The FFmpeg free functions take the address of a pointer and null it; here that is the
// parameter's own copy, which unique_ptr has already let go of.
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Filled by parseOptions. Transcode keeps a reference to it, so it must outlive the Transcode
// object.
struct Options {
    std::string program;
    std::string input;
    std::string output;
    std::string videoCodec;
    std::string audioCodec;
    bool overwrite = false;
};

// One entry for each stream found in the container, used or not. The stream belongs to the input
// context; the decoder belongs to this entry and is freed in Transcode::cleanup.
struct InputStream {
    AVStream* st = nullptr;
    AVCodecContext* dec = nullptr;
    // While this is -1 the stream gets no decoder and run drops its packets.
    int output = -1;  // index of the output stream it feeds
    // Where the next audio frame should start, used when the decoder gives a frame no time of its
    // own. A 1024-sample frame at 48000 leaves 49024 here.
    int64_t audioNextPts = AV_NOPTS_VALUE;  // in 1/sample rate
    // Memory that av_rescale_delta needs from one call to the next; it must stay with the stream
    // and not be shared.
    int64_t rescaleDeltaLast = AV_NOPTS_VALUE;
    bool flushed = false;
};

// Holds raw FFmpeg pointers and has no destructor: Transcode::cleanup frees the graph, encoder and
// layout. Moving an entry into outputs_ is therefore harmless, while the queue of unique pointers
// rules out copying.
struct OutputStream {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    int input = -1;
    AVStream* st = nullptr;
    const AVCodec* codec = nullptr;
    AVCodecContext* enc = nullptr;

    AVFilterGraph* graph = nullptr;
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    // What the graph was configured for.
    int inFormat = -1, inWidth = 0, inHeight = 0, inRate = 0;
    // 0/1 stands for an unknown pixel aspect ratio.
    AVRational inSar{0, 1};
    AVChannelLayout inLayout{};
    // Set once the graph has been told that no more frames come, so that it is told once per
    // graph. configureGraph clears it for a new graph.
    bool graphEof = false;

    // From here on the size and format of the encoded stream are fixed, and any rebuilt graph has
    // to convert to them.
    bool encoderOpen = false;
    bool encoderFlushed = false;
    bool vfr = false;
    // For video the number of the next frame slot, for audio the sample position after the last
    // frame sent.
    int64_t nextPts = 0;  // in the encoder's time base
    int64_t frames = 0;
    int64_t bytes = 0;
    // The latest end time among the packets muxed so far; it gives the position in the report.
    int64_t endPtsUs = AV_NOPTS_VALUE;
    std::vector<PacketPtr> queue;  // packets before the header is written (encoder time base)
    size_t queueBytes = 0;
    float quality = -1;
};

// One run from input to output. Data goes processPacket, sendFrame, reap, encode, receivePackets,
// mux, each called from the one before, and a negative result travels back up the same way. The
// encoder is opened from within graph building, and the header is written from within the opening
// of the last encoder. An object serves a single run.
class Transcode {
public:
    explicit Transcode(const Options& options) : o_(options) {}
    ~Transcode() { cleanup(); }

    // 0 when the transcode ran to its end (or was stopped), negative on failure.
    int run();
    int64_t decodeOk() const { return decodeOk_; }
    int64_t decodeFailed() const { return decodeFailed_; }
    // True once input, output and decoders are open. transcodeMain uses it to choose whether a
    // failure also logs the closing line.
    bool setUpDone() const { return setUpDone_; }

private:
    int openInput();
    int openOutput();
    int openDecoders();
    void dumpMapping();
    int processPacket(InputStream& is, AVPacket* pkt);
    int sendFrame(OutputStream& os, AVFrame* frame);
    int configureGraph(OutputStream& os, const AVFrame* frame);
    int configureGraphFromParameters(OutputStream& os);
    int openEncoder(OutputStream& os);
    int reap(OutputStream& os);
    // NAN means that the picture has no known time; encodeVideo then puts it in the next free
    // slot.
    int encode(OutputStream& os, AVFrame* frame, double videoPts = NAN);
    int encodeVideo(OutputStream& os, AVFrame* frame, double pts);
    int receivePackets(OutputStream& os);
    int mux(OutputStream& os, PacketPtr pkt);
    int writeHeaderIfReady();
    int finish();
    void report(bool last);
    void cleanup();

    const Options& o_;
    AVFormatContext* ic_ = nullptr;
    AVFormatContext* oc_ = nullptr;
    // The input's start time negated. An input starting at 1.4 s gives -1400000, which moves its
    // first packet to time 0.
    int64_t tsOffset_ = 0;  // AV_TIME_BASE units
    std::vector<InputStream> inputs_;
    std::vector<OutputStream> outputs_;
    bool headerWritten_ = false;
    bool setUpDone_ = false;
    // Reused for every decoded frame, as filtered_ is for every filtered one; each is unreferenced
    // before the next fill.
    FramePtr frame_{av_frame_alloc()};
    FramePtr filtered_{av_frame_alloc()};
    PacketPtr pkt_{av_packet_alloc()};
    int64_t decodeOk_ = 0;
    int64_t decodeFailed_ = 0;
    int64_t startTime_ = 0;
    // Negative until the first call of report has noted a time.
    int64_t lastReport_ = -1;
    bool firstReport_ = true;
};

// Walks the arguments once, in any order. Where a codec or -y/-n is given twice the last one wins,
// while a second input or output is an error. A null entry ends the list early.
int parseOptions(int argc, char** argv, Options* o) {
    if (argc > 0 && argv[0]) o->program = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) break;
        // Captures i by reference and moves it on, so the loop does not look at the value again.
        // The value is taken as it stands, even if it starts with a dash.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc || !argv[i + 1]) {
                av_log(nullptr, AV_LOG_ERROR, "Missing argument for option '%s'.\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        // A lone "-" is not an option; it is taken as the output name below.
        if (arg[0] == '-' && arg[1] != '\0') {
            const char* name = arg + 1;
            if (!strcmp(name, "i")) {
                const char* v = value(name);
                if (!v) return -1;
                if (!o->input.empty()) {
                    av_log(nullptr, AV_LOG_ERROR, "Only one input file is supported.\n");
                    return -1;
                }
                o->input = v;
            } else if (!strcmp(name, "vcodec") || !strcmp(name, "c:v") || !strcmp(name, "codec:v")) {
                const char* v = value(name);
                if (!v) return -1;
                o->videoCodec = v;
            } else if (!strcmp(name, "acodec") || !strcmp(name, "c:a") || !strcmp(name, "codec:a")) {
                const char* v = value(name);
                if (!v) return -1;
                o->audioCodec = v;
            } else if (!strcmp(name, "y")) {
                o->overwrite = true;
            } else if (!strcmp(name, "n")) {
                o->overwrite = false;
            } else {
                av_log(nullptr, AV_LOG_ERROR, "Unrecognized option '%s'.\n", name);
                av_log(nullptr, AV_LOG_FATAL, "Error splitting the argument list: Option not found\n");
                return -1;
            }
        } else {
            if (!o->output.empty()) {
                av_log(nullptr, AV_LOG_ERROR, "Only one output file is supported.\n");
                return -1;
            }
            o->output = arg;
        }
    }
    // The output is checked before the input, so an empty command line reports the missing output.
    if (o->output.empty()) {
        av_log(nullptr, AV_LOG_FATAL, "At least one output file must be specified\n");
        return -1;
    }
    if (o->input.empty()) {
        av_log(nullptr, AV_LOG_FATAL, "No input file given for output file '%s'\n", o->output.c_str());
        return -1;
    }
    return 0;
}

// An encoder by name, else by the name of its codec ("h264" names libx264).
const AVCodec* findEncoder(const std::string& name, AVMediaType type, AVCodecID defaultId) {
    const AVCodec* codec = nullptr;
    if (name.empty()) {
        codec = avcodec_find_encoder(defaultId);
    } else {
        // The exact encoder name is tried first, so a particular encoder can be asked for even
        // when several produce the same codec.
        codec = avcodec_find_encoder_by_name(name.c_str());
        if (!codec) {
            if (const AVCodecDescriptor* desc = avcodec_descriptor_get_by_name(name.c_str()))
                codec = avcodec_find_encoder(desc->id);
        }
    }
    if (!codec) {
        av_log(nullptr, AV_LOG_FATAL, "Unknown encoder '%s'\n", name.c_str());
        return nullptr;
    }
    // Keeps a name such as "aac" given for video from putting an audio encoder on a video stream.
    if (codec->type != type) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid encoder type '%s'\n", name.c_str());
        return nullptr;
    }
    return codec;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// A stop request also ends a read that waits (a pipe or a slow disk).
int interruptOnStop(void*) { return frontEnd().terminationRequest.load() ? 1 : 0; }

int Transcode::openInput() {
    // Allocated here rather than by avformat_open_input, because the interrupt callback must be in
    // place before opening, which can itself wait.
    ic_ = avformat_alloc_context();
    if (!ic_) return AVERROR(ENOMEM);
    ic_->interrupt_callback.callback = interruptOnStop;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", kProtocols, 0);
    // On failure this call frees the context and nulls ic_, so cleanup has nothing left to close.
    // What remains in opts are the entries nobody consumed, and they are freed in either case.
    int ret = avformat_open_input(&ic_, o_.input.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", o_.input.c_str(), errText(ret).c_str());
        return ret;
    }
    ret = avformat_find_stream_info(ic_, nullptr);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_FATAL, "%s: could not find codec parameters\n", o_.input.c_str());
        // A failed probe is not the end as long as some stream was found; a stream that lacks
        // details may still get them from its decoder.
        if (ic_->nb_streams == 0) return ret;
    }
    // An unknown start time leaves the timestamps unshifted.
    tsOffset_ = ic_->start_time != AV_NOPTS_VALUE ? -ic_->start_time : 0;
    inputs_.resize(ic_->nb_streams);
    // Kept in the container's order, so the stream index that openOutput picks also finds the
    // entry here.
    for (unsigned i = 0; i < ic_->nb_streams; ++i) inputs_[i].st = ic_->streams[i];
    av_dump_format(ic_, 0, o_.input.c_str(), 0);
    return 0;
}

int Transcode::openOutput() {
    // The container format is guessed from the output's file name.
    int ret = avformat_alloc_output_context2(&oc_, nullptr, nullptr, o_.output.c_str());
    if (!oc_) {
        av_log(nullptr, AV_LOG_ERROR, "Unable to find a suitable output format for '%s'\n", o_.output.c_str());
        av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", o_.output.c_str(), errText(ret < 0 ? ret : AVERROR(EINVAL)).c_str());
        return ret < 0 ? ret : AVERROR(EINVAL);
    }
    // Must be memory from FFmpeg's allocator, since freeing the context frees this string too.
    oc_->protocol_whitelist = av_strdup(kProtocols);

    // The video stream with the largest picture, the audio stream with the
    // most channels; a default stream wins among equals.
    auto pick = [&](AVMediaType type) {
        int best = -1;
        // Starting below zero lets a stream with a score of 0, such as a video of unknown size, be
        // chosen when there is no better one.
        int64_t bestScore = -1;
        for (unsigned i = 0; i < ic_->nb_streams; ++i) {
            const AVStream* st = ic_->streams[i];
            if (st->codecpar->codec_type != type) continue;
            int64_t score = type == AVMEDIA_TYPE_VIDEO ? int64_t(st->codecpar->width) * st->codecpar->height
                                                       : st->codecpar->ch_layout.nb_channels;
            // Cover art is a still picture that can be larger than the film. With a score of 1 a
            // 3000x3000 cover does not beat a small real video unless the default bonus lifts it.
            if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) score = 1;
            // The bonus counts for more than a tie: a default 640x480 stream scores 307,200 +
            // 5,000,000 and beats a plain 1920x1080 one at 2,073,600. In audio a default stereo
            // stream scores 5, above 4 channels but below 6.
            if (st->disposition & AV_DISPOSITION_DEFAULT) score += type == AVMEDIA_TYPE_VIDEO ? 5000000 : 3;
            // The strict comparison keeps the first stream when scores are equal.
            if (score > bestScore) {
                bestScore = score;
                best = int(i);
            }
        }
        return best;
    };
    struct Want {
        AVMediaType type;
        AVCodecID formatDefault;
        const std::string& name;
    };
    const Want wants[] = {{AVMEDIA_TYPE_VIDEO, oc_->oformat->video_codec, o_.videoCodec},
                          {AVMEDIA_TYPE_AUDIO, oc_->oformat->audio_codec, o_.audioCodec}};
    for (const Want& want : wants) {
        // The format decides which kinds of stream exist: WAV has no video codec, so video is left
        // out there even if the command line names a video encoder.
        if (want.formatDefault == AV_CODEC_ID_NONE) continue;
        int in = pick(want.type);
        // An input without this kind of stream is no error; the output simply goes without it.
        if (in < 0) continue;
        OutputStream os;
        os.type = want.type;
        os.input = in;
        os.codec = findEncoder(want.name, want.type, want.formatDefault);
        if (!os.codec) return AVERROR_ENCODER_NOT_FOUND;
        os.st = avformat_new_stream(oc_, nullptr);
        if (!os.st) return AVERROR(ENOMEM);
        // Taken before push_back, when the size is still the index the new entry will get. Streams
        // are added to oc_ in the same order.
        inputs_[in].output = int(outputs_.size());
        // outputs_ does not grow after this function, so the references to its entries held during
        // the run stay valid.
        outputs_.push_back(std::move(os));
    }
    if (outputs_.empty()) {
        av_log(nullptr, AV_LOG_ERROR, "Output file #0 does not contain any stream\n");
        return AVERROR(EINVAL);
    }

    // Formats with this flag do their own I/O, so there is no file to check or open.
    if (!(oc_->oformat->flags & AVFMT_NOFILE)) {
        // Must come before avio_open2, which empties an existing file.
        if (!o_.overwrite && fileExists(o_.output)) {
            av_log(nullptr, AV_LOG_FATAL, "File '%s' already exists. Exiting.\n", o_.output.c_str());
            return AVERROR(EEXIST);
        }
        // Without -y an output equal to the input has already ended above, since that file exists.
        // With -y this test keeps the input from being emptied while it is read.
        if (o_.output == o_.input) {
            av_log(nullptr, AV_LOG_FATAL, "Output %s same as Input #0 - exiting\n", o_.output.c_str());
            av_log(nullptr, AV_LOG_WARNING, "FFmpeg cannot edit existing files in-place.\n");
            return AVERROR(EINVAL);
        }
        AVDictionary* opts = nullptr;
        av_dict_set(&opts, "protocol_whitelist", kProtocols, 0);
        ret = avio_open2(&oc_->pb, o_.output.c_str(), AVIO_FLAG_WRITE, &oc_->interrupt_callback, &opts);
        av_dict_free(&opts);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", o_.output.c_str(), errText(ret).c_str());
            return ret;
        }
    }
    // Constant frame rate unless the format keeps variable timing (AVI: frames
    // are dropped, never repeated).
    const bool vfr = !strcmp(oc_->oformat->name, "avi") || (oc_->oformat->flags & AVFMT_VARIABLE_FPS);
    // The format is shared, so all streams follow the same timing rule; encodeVideo is where it is
    // used.
    for (OutputStream& os : outputs_) os.vfr = vfr;
    return 0;
}

int Transcode::openDecoders() {
    for (unsigned i = 0; i < inputs_.size(); ++i) {
        InputStream& is = inputs_[i];
        // Streams that feed no output cost no decoder.
        if (is.output < 0) continue;
        const AVCodec* codec = avcodec_find_decoder(is.st->codecpar->codec_id);
        if (!codec) {
            av_log(nullptr, AV_LOG_ERROR, "Decoder (codec %s) not found for input stream #0:%u\n",
                   avcodec_get_name(is.st->codecpar->codec_id), i);
            return AVERROR_DECODER_NOT_FOUND;
        }
        is.dec = avcodec_alloc_context3(codec);
        if (!is.dec) return AVERROR(ENOMEM);
        // Copies the codec's setup data, such as H.264 parameter sets, into the context; the
        // decoder needs it when it is opened.
        int ret = avcodec_parameters_to_context(is.dec, is.st->codecpar);
        if (ret < 0) return ret;
        // Tells the decoder the unit of the packet timestamps, which it needs to give its frames
        // times of their own.
        is.dec->pkt_timebase = is.st->time_base;
        if (is.dec->codec_type == AVMEDIA_TYPE_VIDEO) is.dec->framerate = av_guess_frame_rate(ic_, is.st, nullptr);
        AVDictionary* opts = nullptr;
        // A decoder working on several frames in parallel returns pictures late, so it has to be
        // drained at the end with a null packet.
        av_dict_set(&opts, "threads", "auto", 0);
        ret = avcodec_open2(is.dec, codec, &opts);
        av_dict_free(&opts);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Error while opening decoder for input stream #0:%u : %s\n", i,
                   errText(ret).c_str());
            return ret;
        }
    }
    return 0;
}

// Reads the name of each opened decoder, so it must run after openDecoders has succeeded.
void Transcode::dumpMapping() {
    av_log(nullptr, AV_LOG_INFO, "Stream mapping:\n");
    for (unsigned i = 0; i < outputs_.size(); ++i) {
        const OutputStream& os = outputs_[i];
        const InputStream& is = inputs_[os.input];
        av_log(nullptr, AV_LOG_INFO, "  Stream #0:%d -> #0:%u (%s (%s) -> %s (%s))\n", os.input, i,
               avcodec_get_name(is.st->codecpar->codec_id), is.dec->codec->name, avcodec_get_name(os.codec->id),
               os.codec->name);
    }
}

// Opens everything, feeds packets until the input ends or a stop is asked for, then drains
// decoders, graphs and encoders. A stop leaves the loop the same way as the end of the input, so
// the output still gets its trailer.
int Transcode::run() {
    // Taken before the input is opened, so the reported fps and speed include the set-up time.
    startTime_ = now();
    int ret = openInput();
    if (ret < 0) return ret;
    ret = openOutput();
    if (ret < 0) return ret;
    ret = openDecoders();
    if (ret < 0) return ret;

    // The container gives microseconds and the hook gets milliseconds: 12,345,678 becomes 12345.
    if (TranscodeDurationHook hook = frontEnd().durationHook.load()) hook(ic_->duration / 1000);
    dumpMapping();
    setUpDone_ = true;
    av_log(nullptr, AV_LOG_INFO, "Press [q] to stop, [?] for help\n");

    while (!frontEnd().terminationRequest.load()) {
        report(false);
        ret = av_read_frame(ic_, pkt_.get());
        // The input has nothing at the moment; waiting 10 ms keeps the loop from spinning.
        if (ret == AVERROR(EAGAIN)) {
            av_usleep(10000);
            continue;
        }
        // A read error ends the input but not the run: what was read before it is still encoded
        // and the file is finished. AVERROR_EXIT is what the interrupt callback causes, so a stop
        // is not logged as an error.
        if (ret < 0) {
            if (ret != AVERROR_EOF && ret != AVERROR_EXIT)
                av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", o_.input.c_str(), errText(ret).c_str());
            break;
        }
        InputStream& is = inputs_[pkt_->stream_index];
        if (is.output < 0) {
            av_packet_unref(pkt_.get());
            continue;
        }
        // The shift is held in microseconds and converted to the stream's unit: -1400000 becomes
        // -126000 at 1/90000.
        const int64_t offset = av_rescale_q(tsOffset_, AV_TIME_BASE_Q, is.st->time_base);
        if (pkt_->pts != AV_NOPTS_VALUE) pkt_->pts += offset;
        if (pkt_->dts != AV_NOPTS_VALUE) pkt_->dts += offset;
        ret = processPacket(is, pkt_.get());
        // Released before the result is checked, so the early return leaves no packet data behind.
        av_packet_unref(pkt_.get());
        if (ret < 0) return ret;
    }
    // A null packet makes each decoder hand out the pictures it still holds.
    for (InputStream& is : inputs_) {
        if (is.output < 0 || is.flushed) continue;
        ret = processPacket(is, nullptr);
        if (ret < 0) return ret;
    }
    // Has to come before the last report, whose totals should include the packets that flushing
    // produces.
    ret = finish();
    if (ret < 0) return ret;
    report(true);
    return 0;
}

// Sends one packet, or null to drain, then takes out every frame the decoder has ready and passes
// each on before asking for the next. Decode errors are counted and logged but not returned, so
// one bad packet does not end the run; filter, encoder and muxer errors do.
int Transcode::processPacket(InputStream& is, AVPacket* pkt) {
    OutputStream& os = outputs_[is.output];
    for (;;) {
        int ret = avcodec_send_packet(is.dec, pkt);
        // The decoder is full and did not take the packet. Its frames are taken out below and the
        // same packet is sent again; dropping it here would lose pictures.
        const bool again = ret == AVERROR(EAGAIN);
        // AVERROR_EOF only says that the decoder is already draining, so it is not counted as a
        // failure.
        if (ret < 0 && !again && ret != AVERROR_EOF) {
            ++decodeFailed_;
            av_log(nullptr, AV_LOG_ERROR, "Error while decoding stream #0:%d: %s\n", is.st->index,
                   errText(ret).c_str());
        }
        // A failed picture does not end the draining: the decoder may hold
        // more (several threads' worth when draining at the end).
        for (int failures = 0; failures < kMaxFailuresPerDrain;) {
            ret = avcodec_receive_frame(is.dec, frame_.get());
            // EAGAIN asks for more input and EOF ends a drain; both mean that no frame is left for
            // now.
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) break;
            if (ret < 0) {
                ++decodeFailed_;
                ++failures;
                av_log(nullptr, AV_LOG_ERROR, "Error while decoding stream #0:%d: %s\n", is.st->index,
                       errText(ret).c_str());
                continue;
            }
            ++decodeOk_;
            AVFrame* f = frame_.get();
            // A damaged picture still counts as decoded and is still encoded; it is only reported.
            if (f->decode_error_flags || (f->flags & AV_FRAME_FLAG_CORRUPT))
                av_log(nullptr, AV_LOG_WARNING, "%s: corrupt decoded frame in stream %d\n", o_.input.c_str(),
                       is.st->index);
            if (is.dec->codec_type == AVMEDIA_TYPE_VIDEO) {
                // The decoder's best guess from pts and dts, which also serves files whose pts is
                // missing or broken.
                f->pts = f->best_effort_timestamp;
            } else {
                const AVRational sr{1, f->sample_rate};
                AVRational tb = is.st->time_base;
                int64_t pts = f->pts;
                // Without a time of its own the frame continues where the last one ended. That
                // position counts samples already, so the unit changes with it. If no frame has
                // had a time yet the pts stays unset and encode supplies one.
                if (pts == AV_NOPTS_VALUE && is.audioNextPts != AV_NOPTS_VALUE) {
                    pts = is.audioNextPts;
                    tb = sr;
                }
                // Coarse container times would make gaps between frames. With millisecond times
                // and 1024 samples at 48000, frames at 1000 and 1021 ms convert plainly to 48000
                // and 49008; av_rescale_delta knows the sample count and gives 49024 for the
                // second.
                if (pts != AV_NOPTS_VALUE) {
                    f->pts = tb.num == sr.num && tb.den == sr.den
                                 ? pts
                                 : av_rescale_delta(tb, pts, sr, f->nb_samples, &is.rescaleDeltaLast, sr);
                    is.audioNextPts = f->pts + f->nb_samples;
                }
            }
            // On success the filter source takes over the frame's data, and on failure it stays
            // here, so the unreference after the call is right for both.
            int sret = sendFrame(os, f);
            av_frame_unref(f);
            if (sret < 0) return sret;
        }
        if (!again) break;
    }
    // The decoder is empty, so the graph is told that the input ended and the frames it held back
    // are encoded. A stream that produced no frame has no graph yet; finish deals with it.
    if (!pkt) {
        is.flushed = true;
        if (os.graph && !os.graphEof) {
            os.graphEof = true;
            int ret = av_buffersrc_add_frame_flags(os.src, nullptr, 0);
            if (ret < 0) return ret;
            return reap(os);
        }
    }
    return 0;
}

// Whether a decoded frame differs from what the stream's graph was made for.
bool needsGraph(const OutputStream& os, const AVFrame* f) {
    // Compares only what the source filter was created with. A picture size that changes in
    // mid-stream, say from 1280x720 to 640x360, gives true and leads to a new graph.
    if (!os.graph) return true;
    if (os.type == AVMEDIA_TYPE_VIDEO)
        return f->format != os.inFormat || f->width != os.inWidth || f->height != os.inHeight;
    return f->format != os.inFormat || f->sample_rate != os.inRate ||
           av_channel_layout_compare(&f->ch_layout, &os.inLayout) != 0;
}

// Hands a decoded frame to the stream's graph, building the graph on the first frame and again
// when the format changes, and encodes whatever comes out.
int Transcode::sendFrame(OutputStream& os, AVFrame* frame) {
    if (needsGraph(os, frame)) {
        if (os.graph) {
            // Take out what the old graph has made before it goes.
            int ret = av_buffersrc_add_frame_flags(os.src, nullptr, 0);
            // These frames go to the encoder that is already open; freeing the graph first would
            // lose them.
            if (ret >= 0) ret = reap(os);
            if (ret < 0) return ret;
        }
        int ret = configureGraph(os, frame);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Error reinitializing filters!\n");
            return ret;
        }
    }
    // The push flag makes the graph work on the frame at once, so reap finds the result straight
    // away.
    int ret = av_buffersrc_add_frame_flags(os.src, frame, AV_BUFFERSRC_FLAG_PUSH);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Error while filtering: %s\n", errText(ret).c_str());
        return ret;
    }
    return reap(os);
}

// Gives the form the format filter takes, for example "yuv420p|yuv422p". A null list gives an
// empty string, which the caller reads as no restriction.
std::string joinPixFmts(const enum AVPixelFormat* fmts) {
    std::string out;
    for (; fmts && *fmts != AV_PIX_FMT_NONE; ++fmts) {
        if (!out.empty()) out += '|';
        out += av_get_pix_fmt_name(*fmts);
    }
    return out;
}

// The angle a stream's pictures are to be turned by clockwise, in [0, 360).
double streamRotation(const AVStream* st) {
    const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    // FFmpeg reports the angle counterclockwise, hence the minus sign. Without a matrix the angle
    // is 0.
    double theta = matrix ? -std::round(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix))) : 0;
    // Brings the angle into range: a reported 90 becomes -90 and then 270, which is turned
    // counterclockwise. The small 0.9/360 term makes values just below 360 count as about 0
    // instead of a full turn.
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    return theta;
}

std::string layoutText(const AVChannelLayout& layout) {
    char buf[128] = {};
    // An empty string tells callers that the layout has no usable name.
    if (av_channel_layout_describe(&layout, buf, sizeof buf) < 0) return "";
    return buf;
}

// Records what the frame looks like, then builds the graph from the record. The recorded values
// are also what needsGraph compares later frames with.
int Transcode::configureGraph(OutputStream& os, const AVFrame* f) {
    // Frees the filters inside the graph as well, so src and sink must not be used until the new
    // graph has set them.
    avfilter_graph_free(&os.graph);
    os.graphEof = false;
    os.inFormat = f->format;
    if (os.type == AVMEDIA_TYPE_VIDEO) {
        os.inWidth = f->width;
        os.inHeight = f->height;
        os.inSar = f->sample_aspect_ratio;
    } else {
        os.inRate = f->sample_rate;
        av_channel_layout_uninit(&os.inLayout);
        int ret = av_channel_layout_copy(&os.inLayout, &f->ch_layout);
        if (ret < 0) return ret;
    }
    return configureGraphFromParameters(os);
}

// Works from the recorded in* fields rather than a frame, so finish can use it for a stream that
// had none. The encoder opens here on the first build, because only a configured graph shows which
// size and format it delivers.
int Transcode::configureGraphFromParameters(OutputStream& os) {
    avfilter_graph_free(&os.graph);
    os.graph = avfilter_graph_alloc();
    if (!os.graph) return AVERROR(ENOMEM);
    const InputStream& is = inputs_[os.input];
    // source -> [scale] -> format -> sink
    std::string sourceArgs;
    std::vector<std::pair<const char*, std::string>> chain;
    char args[512];
    if (os.type == AVMEDIA_TYPE_VIDEO) {
        AVRational fr = av_guess_frame_rate(ic_, is.st, nullptr);
        AVRational sar = os.inSar.num ? os.inSar : AVRational{0, 1};
        snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", os.inWidth,
                 os.inHeight, os.inFormat, is.st->time_base.num, is.st->time_base.den, sar.num, sar.den);
        // Left out when unknown; the sink then reports no rate and openEncoder looks for another.
        if (fr.num && fr.den) av_strlcatf(args, sizeof args, ":frame_rate=%d/%d", fr.num, fr.den);
        sourceArgs = args;
        // Pictures stored turned (a display matrix) are turned upright.
        const double theta = streamRotation(is.st);
        // One degree of tolerance around each quarter turn; other angles leave the picture as
        // stored. A quarter turn swaps the sides, so a stored 1920x1080 leaves the graph as
        // 1080x1920, and that is the size the encoder gets.
        if (std::fabs(theta - 90) < 1.0) {
            chain.emplace_back("transpose", "clock");
        } else if (std::fabs(theta - 180) < 1.0) {
            chain.emplace_back("hflip", "");
            chain.emplace_back("vflip", "");
        } else if (std::fabs(theta - 270) < 1.0) {
            chain.emplace_back("transpose", "cclock");
        }
        // Once the encoder is open every picture keeps its size and format.
        if (os.encoderOpen)
            chain.emplace_back("scale", std::to_string(os.enc->width) + ":" + std::to_string(os.enc->height));
        const std::string fmts =
            os.encoderOpen ? av_get_pix_fmt_name(os.enc->pix_fmt) : joinPixFmts(os.codec->pix_fmts);
        // No list means that the encoder names no restriction, so any format may pass.
        if (!fmts.empty()) chain.emplace_back("format", fmts);
    } else {
        std::string layout = layoutText(os.inLayout);
        snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s", os.inRate, os.inRate,
                 av_get_sample_fmt_name(AVSampleFormat(os.inFormat)));
        // A layout that only states a channel count cannot be given by name, so the count is
        // passed instead.
        if (os.inLayout.order != AV_CHANNEL_ORDER_UNSPEC && !layout.empty())
            av_strlcatf(args, sizeof args, ":channel_layout=%s", layout.c_str());
        else
            av_strlcatf(args, sizeof args, ":channels=%d", os.inLayout.nb_channels);
        sourceArgs = args;
        std::string fmts, rates, layouts;
        // An open encoder accepts exactly one format, rate and layout. Before that the encoder's
        // whole lists are offered, and the graph settles on an entry, converting when the input is
        // not among them.
        if (os.encoderOpen) {
            fmts = av_get_sample_fmt_name(os.enc->sample_fmt);
            rates = std::to_string(os.enc->sample_rate);
            layouts = layoutText(os.enc->ch_layout);
        } else {
            for (const AVSampleFormat* p = os.codec->sample_fmts; p && *p != AV_SAMPLE_FMT_NONE; ++p)
                fmts += (fmts.empty() ? "" : "|") + std::string(av_get_sample_fmt_name(*p));
            for (const int* p = os.codec->supported_samplerates; p && *p; ++p)
                rates += (rates.empty() ? "" : "|") + std::to_string(*p);
            for (const AVChannelLayout* p = os.codec->ch_layouts; p && p->nb_channels; ++p)
                layouts += (layouts.empty() ? "" : "|") + layoutText(*p);
        }
        std::string fmt;
        // Joins the parts that have a value, as in "sample_fmts=fltp:sample_rates=48000|44100"; an
        // empty one is left out and so does not restrict.
        auto add = [&fmt](const char* key, const std::string& value) {
            if (value.empty()) return;
            fmt += (fmt.empty() ? "" : ":") + std::string(key) + "=" + value;
        };
        add("sample_fmts", fmts);
        add("sample_rates", rates);
        add("channel_layouts", layouts);
        if (!fmt.empty()) chain.emplace_back("aformat", fmt);
    }
    const bool video = os.type == AVMEDIA_TYPE_VIDEO;
    int ret = avfilter_graph_create_filter(&os.src, avfilter_get_by_name(video ? "buffer" : "abuffer"), "in",
                                           sourceArgs.c_str(), nullptr, os.graph);
    if (ret < 0) return ret;
    // The end of the line so far; each filter is linked behind it, first output to first input,
    // and then takes its place.
    AVFilterContext* last = os.src;
    for (const auto& [name, filterArgs] : chain) {
        AVFilterContext* filter = nullptr;
        ret = avfilter_graph_create_filter(&filter, avfilter_get_by_name(name), name,
                                           filterArgs.empty() ? nullptr : filterArgs.c_str(), nullptr, os.graph);
        if (ret < 0 || (ret = avfilter_link(last, 0, filter, 0)) < 0) return ret;
        last = filter;
    }
    ret = avfilter_graph_create_filter(&os.sink, avfilter_get_by_name(video ? "buffersink" : "abuffersink"), "out",
                                       nullptr, nullptr, os.graph);
    if (ret < 0) return ret;
    if ((ret = avfilter_link(last, 0, os.sink, 0)) < 0) return ret;
    // The formats are negotiated here. Until this succeeds the sink has no size, format or rate
    // for openEncoder to read.
    if ((ret = avfilter_graph_config(os.graph, nullptr)) < 0) return ret;
    if (!os.encoderOpen) {
        ret = openEncoder(os);
        if (ret < 0) return ret;
    }
    // Encoders with a fixed frame size, such as AAC with 1024 samples, need the sink to cut the
    // audio into such pieces. The setting belongs to the sink, so every new graph needs it again,
    // and the encoder must be open for its frame size to be known.
    if (!video && !(os.enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(os.sink, os.enc->frame_size);
    return 0;
}

// Takes the encoder's settings from the configured sink, opens it, copies the result to the output
// stream and writes the header if this was the last encoder missing.
int Transcode::openEncoder(OutputStream& os) {
    // Works because os is an element of outputs_, not a copy.
    const int index = int(&os - outputs_.data());
    os.enc = avcodec_alloc_context3(os.codec);
    if (!os.enc) return AVERROR(ENOMEM);
    AVCodecContext* enc = os.enc;
    if (os.type == AVMEDIA_TYPE_VIDEO) {
        AVRational fr = av_buffersink_get_frame_rate(os.sink);
        // The rate comes from the graph, else from the container, else it is 25. It must not be
        // zero, as the time base is its inverse.
        if (!fr.num || !fr.den) fr = av_guess_frame_rate(ic_, inputs_[os.input].st, nullptr);
        if (!fr.num || !fr.den) {
            av_log(nullptr, AV_LOG_WARNING,
                   "No information about the input framerate is available. Falling back to a default value of "
                   "25fps for output stream #0:%d.\n",
                   index);
            fr = AVRational{25, 1};
        }
        enc->width = av_buffersink_get_w(os.sink);
        enc->height = av_buffersink_get_h(os.sink);
        enc->pix_fmt = AVPixelFormat(av_buffersink_get_format(os.sink));
        // The container and the encoder are both told the pixel shape, so that they agree.
        enc->sample_aspect_ratio = os.st->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(os.sink);
        enc->framerate = fr;
        // One tick per picture: 30000/1001 fps gives 1001/30000 s. encodeVideo relies on this when
        // it uses nextPts as a frame counter.
        enc->time_base = av_inv_q(fr);
        os.st->avg_frame_rate = fr;
    } else {
        enc->sample_fmt = AVSampleFormat(av_buffersink_get_format(os.sink));
        enc->sample_rate = av_buffersink_get_sample_rate(os.sink);
        int ret = av_buffersink_get_ch_layout(os.sink, &enc->ch_layout);
        if (ret < 0) return ret;
        // One tick per sample, so encode can add nb_samples to a pts directly.
        enc->time_base = AVRational{1, enc->sample_rate};
    }
    // Formats such as MP4 keep the codec's setup data in the file header instead of in the stream.
    // The flag has to be set before the encoder is opened.
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "threads", "auto", 0);
    int ret = avcodec_open2(enc, os.codec, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR,
               "Error while opening encoder for output stream #0:%d - maybe incorrect parameters such as bit_rate, "
               "rate, width or height\n",
               index);
        return ret;
    }
    // Done after opening, since the encoder creates its setup data at that point and the header
    // needs it.
    ret = avcodec_parameters_from_context(os.st->codecpar, enc);
    if (ret < 0) return ret;
    // A wish only: writing the header may choose another unit, so mux reads the stream's time base
    // afresh for each packet.
    os.st->time_base = enc->time_base;
    // Set before the call below, which looks at this flag on all streams.
    os.encoderOpen = true;
    return writeHeaderIfReady();
}

// The header describes every stream, so it waits for the last encoder to open. Until then mux
// queues the packets; afterwards they are written from here.
int Transcode::writeHeaderIfReady() {
    if (headerWritten_) return 0;
    for (const OutputStream& os : outputs_)
        if (!os.encoderOpen) return 0;
    int ret = avformat_write_header(oc_, nullptr);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Could not write header for output file #0 (incorrect codec parameters ?): %s\n",
               errText(ret).c_str());
        return ret;
    }
    // Must be set before the queues are emptied, or mux would put the packets back into them.
    headerWritten_ = true;
    av_dump_format(oc_, 0, o_.output.c_str(), 1);
    for (OutputStream& os : outputs_) {
        // With the packets in a local, those not yet written are freed if a write fails.
        std::vector<PacketPtr> queued = std::move(os.queue);
        os.queue.clear();
        for (PacketPtr& pkt : queued) {
            ret = mux(os, std::move(pkt));
            if (ret < 0) return ret;
        }
        os.queueBytes = 0;
    }
    return 0;
}

// Encodes every frame the graph has ready. Needing more input and having reached the end are both
// success; callers do not need to tell them apart.
int Transcode::reap(OutputStream& os) {
    for (;;) {
        int ret = av_buffersink_get_frame(os.sink, filtered_.get());
        if (ret == AVERROR(EAGAIN)) return 0;
        if (ret == AVERROR_EOF) return 0;
        if (ret < 0) {
            av_log(nullptr, AV_LOG_WARNING, "Error in av_buffersink_get_frame(): %s\n", errText(ret).c_str());
            return ret;
        }
        AVFrame* f = filtered_.get();
        // From the filter's time base to the encoder's; a picture's time is
        // kept in fractions of a tick for the frame-rate sync.
        double videoPts = NAN;
        // With a filter unit of 1/90000 and 25 fps, a pts of 4500 becomes 1.25 ticks. Rounded
        // here, the quarter tick would be missing from the drop and repeat decision. Audio has no
        // such decision and is converted to whole samples.
        if (f->pts != AV_NOPTS_VALUE) {
            const AVRational tb = av_buffersink_get_time_base(os.sink);
            if (os.type == AVMEDIA_TYPE_VIDEO)
                videoPts = f->pts * av_q2d(tb) / av_q2d(os.enc->time_base);
            else
                f->pts = av_rescale_q(f->pts, tb, os.enc->time_base);
        }
        ret = encode(os, f, videoPts);
        av_frame_unref(f);
        if (ret < 0) return ret;
    }
}

// A null frame flushes the encoder; the packets it held back are muxed before this returns.
int Transcode::encode(OutputStream& os, AVFrame* frame, double videoPts) {
    if (os.type == AVMEDIA_TYPE_VIDEO) return encodeVideo(os, frame, videoPts);
    if (frame) {
        // A frame without a time is placed right behind the one before it.
        if (frame->pts == AV_NOPTS_VALUE) frame->pts = os.nextPts;
        os.nextPts = frame->pts + frame->nb_samples;
        ++os.frames;
    }
    int ret = avcodec_send_frame(os.enc, frame);
    // EOF means that the encoder was flushed earlier and is no reason to fail.
    if (ret < 0 && ret != AVERROR_EOF) {
        av_log(nullptr, AV_LOG_FATAL, "Audio encoding failed\n");
        return ret;
    }
    return receivePackets(os);
}

// Constant frame rate: pictures are repeated or dropped to keep one per tick;
// variable: each keeps its own time, late ones are dropped.
int Transcode::encodeVideo(OutputStream& os, AVFrame* frame, double pts) {
    if (!frame) {
        int ret = avcodec_send_frame(os.enc, nullptr);
        if (ret < 0 && ret != AVERROR_EOF) return ret;
        return receivePackets(os);
    }
    // Without a time, delta becomes exactly 1 and the picture is encoded once in the next slot.
    const double syncIpts = std::isnan(pts) ? double(os.nextPts) : pts;
    const double delta0 = syncIpts - os.nextPts;
    // How far the picture reaches past the next free slot, counting its own length of one tick: 1
    // is exactly on time, more is early and leaves a gap, less is late.
    const double delta = delta0 + 1;
    int64_t copies = 1;
    // With nextPts 10, a picture at 13 moves nextPts to 13 and one at 8 is dropped. One between is
    // kept in slot 10. The 0.6 limit means the time moves only for pictures later than 9.4, which
    // round to 10 or more, so timestamps keep rising.
    if (os.vfr) {
        if (delta <= -0.6)
            copies = 0;
        else if (delta > 0.6)
            os.nextPts = llrint(syncIpts);
    } else {
        // With nextPts 10, a picture at 13 gives delta 4 and fills slots 10 to 13. One at 10.05
        // gives 1.05 and is encoded once, one at 7.8 gives -1.2 and is dropped. The wide band
        // between absorbs uneven times without repeating or dropping.
        if (delta < -1.1)
            copies = 0;
        else if (delta > 1.1)
            copies = llrint(delta);
    }
    if (copies == 0) av_log(nullptr, AV_LOG_VERBOSE, "*** drop!\n");
    if (copies > 1) av_log(nullptr, AV_LOG_VERBOSE, "*** %" PRId64 " dup!\n", copies - 1);
    frame->pict_type = AV_PICTURE_TYPE_NONE;  // the encoder picks its own key frames
    for (int64_t i = 0; i < copies; ++i) {
        // The same picture is sent each time with the next slot's time; its content is not copied
        // here.
        frame->pts = os.nextPts++;
        ++os.frames;
        int ret = avcodec_send_frame(os.enc, frame);
        if (ret < 0) {
            av_log(nullptr, AV_LOG_FATAL, "Video encoding failed\n");
            return ret;
        }
        // Emptying the encoder after every frame is what lets the next send be accepted, so the
        // loop need not handle a full encoder.
        ret = receivePackets(os);
        if (ret < 0) return ret;
        // A long gap can ask for very many copies, 15000 for ten minutes at 25 fps, and a stop
        // should not have to wait for them.
        if (frontEnd().terminationRequest.load()) break;
    }
    return 0;
}

int Transcode::receivePackets(OutputStream& os) {
    for (;;) {
        // A fresh packet each turn, because mux may keep it in the queue.
        PacketPtr pkt(av_packet_alloc());
        if (!pkt) return AVERROR(ENOMEM);
        int ret = avcodec_receive_packet(os.enc, pkt.get());
        if (ret == AVERROR(EAGAIN)) return 0;
        // Seen after a flush, once the last packet is out; finish checks the flag so as not to
        // flush again.
        if (ret == AVERROR_EOF) {
            os.encoderFlushed = true;
            return 0;
        }
        if (ret < 0) {
            av_log(nullptr, AV_LOG_FATAL, "%s encoding failed: %s\n",
                   os.type == AVMEDIA_TYPE_VIDEO ? "Video" : "Audio", errText(ret).c_str());
            return ret;
        }
        // One tick is one picture. Without it the last frame would add no time: at 25 fps pts 249
        // ends at tick 250, which is 10 s.
        if (os.type == AVMEDIA_TYPE_VIDEO && pkt->duration == 0) pkt->duration = 1;
        // The first four bytes hold the quality in lambda units; dividing by FF_QP2LAMBDA (118)
        // gives the usual quantizer scale, so 2714 is shown as 23.
        if (const uint8_t* sd = av_packet_get_side_data(pkt.get(), AV_PKT_DATA_QUALITY_STATS, nullptr))
            os.quality = float(AV_RL32(sd)) / FF_QP2LAMBDA;
        ret = mux(os, std::move(pkt));
        if (ret < 0) return ret;
    }
}

// Takes ownership of the packet: it is queued while the header is missing and written otherwise.
// The queue keeps encoder time units, since the stream's final unit is not known before the
// header.
int Transcode::mux(OutputStream& os, PacketPtr pkt) {
    if (!headerWritten_) {
        if (os.queue.size() >= kMaxMuxQueuePackets && os.queueBytes + size_t(pkt->size) > kMuxQueueDataThreshold) {
            av_log(nullptr, AV_LOG_ERROR, "Too many packets buffered for output stream 0:%d.\n", os.st->index);
            return AVERROR(ENOSPC);
        }
        os.queueBytes += size_t(pkt->size);
        os.queue.push_back(std::move(pkt));
        return 0;
    }
    // Calculated before the rescale below, while the packet is still in the encoder's unit. The
    // maximum is kept because packets with B-frames do not come in display order.
    if (pkt->pts != AV_NOPTS_VALUE) {
        const int64_t end = av_rescale_q(pkt->pts + pkt->duration, os.enc->time_base, AV_TIME_BASE_Q);
        if (os.endPtsUs == AV_NOPTS_VALUE || end > os.endPtsUs) os.endPtsUs = end;
    }
    // The size has to be read before the write, which takes over the packet's data and leaves it
    // blank.
    os.bytes += pkt->size;
    pkt->stream_index = os.st->index;
    // The muxer may have changed the stream's unit: from 1/25 to 1/12800, as MP4 does, a pts of 3
    // becomes 1536.
    av_packet_rescale_ts(pkt.get(), os.enc->time_base, os.st->time_base);
    int ret = av_interleaved_write_frame(oc_, pkt.get());
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Error muxing a packet for output file #0: %s\n", errText(ret).c_str());
        return ret;
    }
    return 0;
}

// Runs in two passes: first every encoder is opened and every graph emptied, then the encoders are
// flushed. Opening the last encoder also writes the header and the queued packets of the other
// streams. The trailer comes last, when all packets are in.
int Transcode::finish() {
    int ret = 0;
    for (unsigned i = 0; i < outputs_.size(); ++i) {
        OutputStream& os = outputs_[i];
        if (!os.encoderOpen) {
            // No frame ever reached this stream: open its encoder from what
            // the container says of the input, so the other streams are kept.
            av_log(nullptr, AV_LOG_WARNING, "Finishing stream 0:%u without any data written to it.\n", i);
            const AVCodecParameters* par = inputs_[os.input].st->codecpar;
            // A graph needs a format and a size, or a rate and channels; if the container does not
            // state them there is nothing to build from.
            if (par->format < 0 || (os.type == AVMEDIA_TYPE_VIDEO && (par->width <= 0 || par->height <= 0)) ||
                (os.type == AVMEDIA_TYPE_AUDIO && (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0))) {
                av_log(nullptr, AV_LOG_ERROR, "Cannot determine format of input stream 0:%d after EOF\n", os.input);
                return AVERROR_INVALIDDATA;
            }
            os.inFormat = par->format;
            os.inWidth = par->width;
            os.inHeight = par->height;
            os.inSar = par->sample_aspect_ratio;
            os.inRate = par->sample_rate;
            av_channel_layout_uninit(&os.inLayout);
            if ((ret = av_channel_layout_copy(&os.inLayout, &par->ch_layout)) < 0) return ret;
            if ((ret = configureGraphFromParameters(os)) < 0) {
                av_log(nullptr, AV_LOG_ERROR, "Error configuring filter graph\n");
                return ret;
            }
        }
        // Graphs that processPacket already ended are skipped. This reaches the ones just built
        // here, which have had no frame.
        if (os.graph && !os.graphEof) {
            os.graphEof = true;
            if ((ret = av_buffersrc_add_frame_flags(os.src, nullptr, 0)) < 0) return ret;
            if ((ret = reap(os)) < 0) return ret;
        }
    }
    for (OutputStream& os : outputs_) {
        if (!os.encoderFlushed && (ret = encode(os, nullptr)) < 0) return ret;
    }
    if (!headerWritten_) {
        av_log(nullptr, AV_LOG_ERROR,
               "Nothing was written into output file 0 (%s), because at least one of its streams received no "
               "packets.\n",
               o_.output.c_str());
        return AVERROR(EINVAL);
    }
    // Also writes out the packets that the interleaving still held back.
    ret = av_write_trailer(oc_);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Error writing trailer of %s: %s\n", o_.output.c_str(), errText(ret).c_str());
        return ret;
    }
    return 0;
}

// The periodic call is cheap to make on every packet: it returns until the header is written,
// prints the first line at once and then waits out the period. The last call skips these checks.
void Transcode::report(bool last) {
    const int64_t t = now();
    if (!last) {
        if (lastReport_ < 0) lastReport_ = t;
        if (!headerWritten_) return;
        if (!firstReport_ && t - lastReport_ < kStatsPeriodUs) return;
        lastReport_ = t;
    }
    firstReport_ = false;
    int64_t pts = AV_NOPTS_VALUE;
    int64_t bytes = 0;
    int64_t frames = 0;
    float q = -1;
    // The position is that of the stream that has got furthest and the size is the sum of all
    // packets, without the container's own overhead. Frame count and quality come from the video
    // stream.
    for (const OutputStream& os : outputs_) {
        if (os.endPtsUs != AV_NOPTS_VALUE && (pts == AV_NOPTS_VALUE || os.endPtsUs > pts)) pts = os.endPtsUs;
        bytes += os.bytes;
        if (os.type == AVMEDIA_TYPE_VIDEO && frames == 0) {
            frames = os.frames;
            q = os.quality;
        }
    }
    // Nothing muxed yet is position 0.
    const int64_t position = pts == AV_NOPTS_VALUE ? 0 : std::llabs(pts);
    const double elapsed = (t - startTime_) / 1e6;
    // 3,725,500,000 microseconds give 3725 s and 500000, printed as 01:02:05.50. The bitrate
    // divides bits by milliseconds, which is kbit/s: 1,000,000 bytes in 10 s make 800.
    const int64_t secs = position / AV_TIME_BASE;
    const int64_t us = position % AV_TIME_BASE;
    av_log(nullptr, AV_LOG_INFO,
           "frame=%5" PRId64 " fps=%3.*f q=%.1f %ssize=%8.0fkB time=%02" PRId64 ":%02" PRId64 ":%02" PRId64
           ".%02" PRId64 " bitrate=%6.1fkbits/s speed=%4.3gx\n",
           frames, elapsed > 0 && frames / elapsed < 9.95 ? 1 : 0, elapsed > 0 ? frames / elapsed : 0.0, q,
           last ? "L" : "", bytes / 1024.0, secs / 3600, (secs / 60) % 60, secs % 60, (100 * us) / AV_TIME_BASE,
           position > 0 ? bytes * 8.0 / (position / 1000.0) : 0.0, elapsed > 0 ? position / 1e6 / elapsed : 0.0);
    // Called on the transcoding thread, in milliseconds, so a slow hook holds up the run.
    if (TranscodeProgressHook hook = frontEnd().progressHook.load()) hook(position / 1000);
}

// Serves every way out, including a set-up that stopped halfway: the free functions used here
// accept pointers that are still null.
void Transcode::cleanup() {
    for (OutputStream& os : outputs_) {
        avfilter_graph_free(&os.graph);
        avcodec_free_context(&os.enc);
        av_channel_layout_uninit(&os.inLayout);
        os.queue.clear();
    }
    for (InputStream& is : inputs_) avcodec_free_context(&is.dec);
    if (oc_) {
        // The file is closed before the context is freed, because the context holds the only
        // pointer to it.
        if (!(oc_->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc_->pb);
        avformat_free_context(oc_);
        oc_ = nullptr;
    }
    avformat_close_input(&ic_);
    // The entries still point to streams that went with the two contexts, so they must not outlive
    // them.
    outputs_.clear();
    inputs_.clear();
}

}  // namespace

int setTranscodeCallbacks(TranscodeDurationHook duration, TranscodeProgressHook progress,
                          TranscodeFinishHook finish) {
    // The hooks are looked up at each use, so a change takes effect during a run as well. Passing
    // null removes a hook.
    FrontEnd& fe = frontEnd();
    fe.durationHook = duration;
    fe.progressHook = progress;
    fe.finishHook = finish;
    return 0;
}

// Can be called from any thread. The run finishes its file and returns kTranscodeFailed although
// nothing went wrong, which is how the caller can tell a stopped run from a complete one.
int requestTranscodeStop() {
    FrontEnd& fe = frontEnd();
    ++fe.stopRequests;
    // Stored before the termination flag, so a run that sees the flag also finds the code.
    fe.storedExitCode = kTranscodeFailed;
    fe.terminationRequest = true;
    return 0;
}

// A code set during a run becomes its result if the run succeeds otherwise; at the end it is
// replaced by the final one.
void setTranscodeExitCode(int code) { frontEnd().storedExitCode = code; }

int transcodeMain(int argc, char** argv) {
    FrontEnd& fe = frontEnd();
    // A second caller waits here until the first run has ended, its finish hook included.
    std::lock_guard<std::mutex> running(fe.runMutex);
    if (void (*probe)() = fe.entryProbe.load()) probe();
    fe.exited = false;
    fe.storedExitCode = kTranscodeOk;
    fe.terminationRequest = false;
    // A signal of an earlier run is that run's: it ended it.
    fe.receivedSignals = 0;

    int code = kTranscodeOk;
    bool setUpDone = false;
    {
        // Declared before the transcode so that it is destroyed after it: the handlers stay in
        // place while files are closed, and the signal count read below can no longer change.
        ConsoleSignals signals;
        Options options;
        if (parseOptions(argc, argv, &options) < 0) {
            code = kTranscodeFailed;
        } else {
            Transcode transcode(options);
            const int ret = transcode.run();
            setUpDone = transcode.setUpDone();
            const int64_t ok = transcode.decodeOk();
            const int64_t failed = transcode.decodeFailed();
            // A failed run comes first, then too many decode errors, then the stored code. With 30
            // good and 70 failed decodes the limit is 66.7 and the run counts as failed; with 40
            // and 60 it passes. With none at all 0 < 0 is false, so an empty input passes.
            if (ret < 0)
                code = kTranscodeFailed;
            else if ((ok + failed) * kMaxErrorRate < failed)
                code = kTranscodeDecodeErrors;
            else
                code = fe.storedExitCode.load();
        }
    }  // the run's files, streams and graphs are freed here
    // A signal outranks every other result, even a failure.
    if (fe.receivedSignals.load() > 0) {
        av_log(nullptr, AV_LOG_INFO, "Exiting normally, received signal %d.\n", fe.lastSignal.load());
        code = kTranscodeSignalled;
    }
    if (code != kTranscodeOk && setUpDone) av_log(nullptr, AV_LOG_INFO, "Conversion failed!\n");
    setTranscodeExitCode(code);
    fe.exited = true;
    // Called last, when the files are closed and the code is stored. The run lock is still held,
    // so the hook must not start another transcode itself.
    if (TranscodeFinishHook hook = fe.finishHook.load()) hook(code, "");
    return code;
}

// Null brings back the system clock.
void setTranscodeClock(TranscodeClock clock) { frontEnd().clock = clock; }
// The probe runs inside the run lock but before the state is reset, so a stop requested from it is
// cleared again.
void setTranscodeEntryProbe(void (*probe)()) { frontEnd().entryProbe = probe; }
uint64_t transcodeStopRequests() { return frontEnd().stopRequests.load(); }

}  // namespace yalo
