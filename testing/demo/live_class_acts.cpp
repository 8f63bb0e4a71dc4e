/*
 * Plays two acts of a live class, each with a teacher and a student page process, and gathers what
 * happened in an ActReport. An act first brings up its local doubles and media servers, then
 * prepares the pages' folders, then drives the plug-in through named steps run by Steps. The first
 * failed step turns the later ones into no-ops, so the clean-up that must happen in any case
 * stands outside the steps. Pictures saved from the page elements are read back by the marks and
 * ramp the synthetic camera draws, which tell the frame and the camera. Three checks on a finished
 * run's folder (files not listed, requests to other hosts, secrets in clear) stand apart from the
 * acts.
 */
#include "live_class_acts.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include <Poco/Base64Decoder.h>

#include <nlohmann/json.hpp>

#include "modules/video_capture/synthetic/synthetic_camera.h"
#include "page_process.h"
#include "ytesting/api_server_double.h"
#include "ytesting/peers.h"
#include "ytesting/rtc_media_server.h"
#include "ytesting/rtc_signalling_double.h"
#include "ytesting/service_double.h"
#include "ytesting/sntp_double.h"
#include "ytesting/streaming_service_double.h"

namespace demo {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// Compares each readable number with the first readable one; negative entries stand for pictures
// whose number was not read and are skipped. So -1 42 42 gives false, 42 -1 81 gives true, and an
// empty list or a single readable picture gives false.
bool ElementPictures::changes() const {
    long long first = -1;
    for (long long n : numbers) {
        if (n < 0) continue;
        if (first < 0) first = n;
        else if (n != first) return true;
    }
    return false;
}

namespace {

// The credentials the acts configure; the run's files must not hold them in clear.
constexpr const char* kToken = "demo-token-7f3a9c41e2";
constexpr const char* kSspToken = "ZGVtby1zc3AtdG9rZW4tOTQx";
// Both ends need the same key: Page writes it into the media core's config.ini, and runRtcAct
// hands it to the API double together with the configuration to serve.
constexpr const char* kSspKey = "DemoSspKey-8642!";
constexpr const char* kAppId = "demo-app";
constexpr const char* kRoom = "demo-room";
// The user ids serve as stream ids too: as text they name the streams in serveRoomStream and in
// the pages' subscribeStream calls, so those places have to change together.
constexpr int kTeacherUid = 42, kStudentUid = 43;
// The cameras, told apart by their sizes.
constexpr int kTeacherCameraWidth = 640, kStudentCameraWidth = 320;
// Each element is the size of the camera it is to show.
constexpr int kTeacherWidth = 640, kTeacherHeight = 480, kStudentWidth = 320, kStudentHeight = 240;

// std::endl flushes, so a line is out before the long wait that may follow it.
void say(const std::string& text) { std::cout << "demo: " << text << std::endl; }

// Makes one shell word of any text. Inside single quotes the shell takes everything literally
// except the quote itself, so each quote closes the word, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Output of a command line (standard error included).
std::string run(const std::string& command) {
    // The exit status is dropped, and a command that could not be started gives an empty text.
    // Callers therefore judge by what the output says; an error message of the tool comes back as
    // ordinary text.
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Counting makes ffprobe read the file to its end, which is what fills nb_read_frames for
// describeProbe. The timeout keeps a damaged file from holding up the act.
std::string ffprobeCounting(const std::string& file) {
    return run("timeout 60 ffprobe -v error -count_frames -show_streams -show_format " + quoted(file));
}

// How closely a recording keeps the synthetic camera's pictures: each picture
// ffmpeg decodes (at the camera's size) against the one the camera drew under
// the number its marks carry; into the report's recording figures.
void measureRecording(const std::string& file, int width, int height, ActReport* report) {
    // Every picture once, as it was recorded (no repeats to a constant rate).
    const std::string command = "timeout 60 ffmpeg -v error -i " + quoted(file) +
                                " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -s " + std::to_string(width) +
                                "x" + std::to_string(height) + " - 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return;
    // Chroma planes are half the size, rounded up for odd dimensions. A 640x480 picture is 307200
    // bytes of luma and two planes of 76800, 460800 in all; width and height must be the
    // recording's own, or every later picture is cut at the wrong byte.
    const int cw = (width + 1) / 2;
    const size_t luma = static_cast<size_t>(width) * height, chroma = static_cast<size_t>(cw) * ((height + 1) / 2);
    std::vector<uint8_t> picture(luma + 2 * chroma);
    // A short read ends the loop, whether the stream is over or ffmpeg was cut off in the middle
    // of a picture; an incomplete picture is not measured.
    while (fread(picture.data(), 1, picture.size(), p) == picture.size()) {
        int64_t number = -1;
        const double db = webrtc::videocapturemodule::SyntheticPicturePsnr(
            picture.data(), width, picture.data() + luma, cw, picture.data() + luma + chroma, cw, width, height,
            &number);
        // The first picture sets the worst value whatever the report held before, since the count
        // is still 0 then. Later ones replace it only when strictly lower, so of equal values the
        // earliest picture is the one named.
        if (report->recordingPictures++ == 0 || db < report->recordingWorstDb) {
            report->recordingWorstDb = db;
            report->recordingWorstPicture = number;
        }
    }
    pclose(p);
}

// ffprobe of a live RTMP URL. A reader that joins just after a key frame is
// sent video from the next one, up to a group of pictures later, so it reads
// for longer than ffprobe's five seconds before it settles on the streams.
std::string ffprobeLive(const std::string& url) {
    return run("timeout 20 ffprobe -v error -analyzeduration 12000000 -show_streams -show_format " + quoted(url));
}

// Gives the value of the first "key=" line at or after `from`, or an empty text. A `from` of npos,
// as a failed find() returns, finds nothing and so gives the empty text too.
std::string field(const std::string& probe, const std::string& key, size_t from = 0) {
    // The leading newline ties the key to the start of a line, so asking for width does not hit
    // coded_width=.
    const size_t at = probe.find("\n" + key + "=", from == 0 ? 0 : from);
    size_t start;
    // The first line of the text has no newline before it, so a key standing there is tested on
    // its own, and only when the search starts at 0.
    if (probe.compare(0, key.size() + 1, key + "=") == 0 && from == 0) start = key.size() + 1;
    else if (at == std::string::npos) return std::string();
    else start = at + key.size() + 2;
    const size_t end = probe.find('\n', start);
    return probe.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// "video h264 640x480 52 frames, audio aac, 5.2 s" of an ffprobe text.
std::string describeProbe(const std::string& probe) {
    std::string text;
    std::istringstream in(probe);
    std::string line, type, codec, w, h, frames;
    // Adds the stream gathered so far and clears its fields, so that an audio stream does not
    // inherit the size or frame count of the video stream before it. A block without a codec_type
    // is left out.
    auto flush = [&] {
        if (type.empty()) return;
        if (!text.empty()) text += ", ";
        text += type + " " + codec;
        if (type == "video") text += " " + w + "x" + h;
        if (!frames.empty() && frames != "N/A") text += " " + frames + " frames";
        type.clear();
        codec.clear();
        w.clear();
        h.clear();
        frames.clear();
    };
    std::string duration;
    // Streams have a duration line of their own; the flag makes sure that only the container's
    // duration is taken and that no format field ends up in a stream.
    bool inFormat = false;
    while (std::getline(in, line)) {
        if (line == "[STREAM]") inFormat = false;
        if (line == "[FORMAT]") inFormat = true;
        if (line == "[/STREAM]") flush();
        // Splits at the first equals sign, so a value may contain more of them. Lines without one,
        // the section marks among them, carry no field.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (inFormat && k == "duration") duration = v;
        if (inFormat) continue;
        if (k == "codec_type") type = v;
        if (k == "codec_name") codec = v;
        if (k == "width") w = v;
        if (k == "height") h = v;
        if (k == "nb_read_frames") frames = v;
    }
    if (!duration.empty() && duration != "N/A" && std::atof(duration.c_str()) > 0) text += ", " + duration + " s";
    return text.empty() ? "not readable" : text;
}

// A camera of the room, as the page that publishes it configures it.
struct Camera {
    std::string who;
    int width, height;
};
// The heights follow the same 3/4 rule as Page::start (640 gives 480, 320 gives 240). The list
// must name the sizes the pages are started with, because describeElement picks its answer from
// it.
const std::vector<Camera> kCameras = {{"teacher", kTeacherCameraWidth, kTeacherCameraWidth * 3 / 4},
                                      {"student", kStudentCameraWidth, kStudentCameraWidth * 3 / 4}};

// "student element showing the teacher: 4 PNGs of 640x480, camera pictures 42
// 81 98 147 (105 frames shown from the first to the last), from the teacher's
// camera (640x480)". The pictures' pattern tells which camera they came from
// (its scale is an estimate, good to a few per cent; the cameras differ by half).
std::string describeElement(const ElementPictures& e) {
    std::string numbers;
    long long first = -1, last = -1;
    // Each number is printed, negative ones too, but only readable ones count for the span: 42 -1
    // 98 is printed in full and gives 98 - 42 = 56 frames.
    for (long long n : e.numbers) {
        numbers += (numbers.empty() ? "" : " ") + std::to_string(n);
        if (n < 0) continue;
        if (first < 0) first = n;
        last = n;
    }
    // No span is given when nothing was readable or when the last readable number is below the
    // first.
    std::string shown = first >= 0 && last >= first ? " (" + std::to_string(last - first) + " frames shown from the first to the last)" : "";
    std::string source = "no camera told from the pictures";
    if (e.cameraWidth > 0) {
        // The estimate is matched to the closest known width: 610 is 30 away from 640 and 290 away
        // from 320, so it counts as the teacher's camera. On a tie the camera listed first stays.
        const Camera* nearest = &kCameras.front();
        for (const Camera& c : kCameras)
            if (std::abs(c.width - e.cameraWidth) < std::abs(nearest->width - e.cameraWidth)) nearest = &c;
        source = "from the " + nearest->who + "'s camera (" + std::to_string(nearest->width) + "x" +
                 std::to_string(nearest->height) + ")";
    }
    return e.name + ": " + std::to_string(e.pictures) + " PNGs of " + std::to_string(e.width) + "x" +
           std::to_string(e.height) + ", camera pictures " + numbers + shown + ", " + source;
}

// The lines a media-core log folder's files gained since a snapshot of their
// sizes: the request failures among them ("[request ssp failed] host[..]
// path[..] cause[..]"), the cause of a page's failed request.
class LogGrowth {
public:
    explicit LogGrowth(std::string folder) : folder_(std::move(folder)) {}
    // Starts a new snapshot, so growth is measured from the latest mark(). The folder may not
    // exist yet: with an error_code the iterator is then simply at its end, and files that appear
    // later count as new from their first byte.
    void mark() {
        sizes_.clear();
        std::error_code e;
        for (auto it = fs::recursive_directory_iterator(folder_, e); it != fs::recursive_directory_iterator();
             it.increment(e))
            if (!e && it->is_regular_file(e)) sizes_[it->path().string()] = it->file_size(e);
    }
    // The first request failure written since mark(), from its "[request" on.
    std::string firstRequestFailure() const {
        // Compiled once for all calls. The match runs to the end of its line, since a dot does not
        // match a line break.
        static const std::regex failure(R"(\[request \S+ failed\] host\[.*)");
        std::error_code e;
        for (auto it = fs::recursive_directory_iterator(folder_, e); it != fs::recursive_directory_iterator();
             it.increment(e)) {
            if (e || !it->is_regular_file(e)) continue;
            // A file in the snapshot is read from its old size on; one that is not there was
            // created since and is read whole.
            const auto known = sizes_.find(it->path().string());
            std::ifstream in(it->path(), std::ios::binary);
            if (known != sizes_.end()) in.seekg(static_cast<std::streamoff>(known->second));
            std::smatch m;
            // The match points into `line`, so its text is copied out by str() before the line
            // goes away. Files come in directory order, so when several gained a failure, the one
            // met first is reported.
            for (std::string line; std::getline(in, line);)
                if (std::regex_search(line, m, failure)) return m.str();
        }
        return std::string();
    }

private:
    std::string folder_;
    std::map<std::string, uintmax_t> sizes_;
};

// Steps run in order, each within its limit; the first that fails ends the act.
class Steps {
public:
    // Keeps a reference, so the report must outlive this object; both acts declare it first.
    explicit Steps(ActReport& report) : report_(report) {}

    // The host is borrowed, not owned. The acts declare Steps before the pages, so the hosts,
    // whose death callbacks hold a pointer to this Steps, are destroyed first.
    struct Watched {
        std::string who;     // "teacher"
        PageProcess* host;
        std::string logs;    // the page's log folder
    };
    // The pages of the act. A host process that ends on its own is said at
    // once, every wait on the act's pages ends with it, and the step running
    // fails naming it. A failed step shows the request failure its pages'
    // media-core logs wrote meanwhile beside what the page answered.
    void watch(const std::vector<Watched>& pages) {
        // The list is filled completely before any callback is set. A callback walks the whole
        // list to abandon every page's waits, so it must not run while pages are still being
        // added.
        for (const Watched& w : pages) pages_.push_back({w, LogGrowth(w.logs)});
        for (Entry& p : pages_)
            p.watched.host->onDeath([this](const std::string&) {
                say(died());
                for (Entry& other : pages_) other.watched.host->abandon();
            });
    }
    // The first watched host that ended on its own, in words; empty: none.
    std::string died() const {
        // With both pages gone the one watched first is named; in both acts that is the teacher.
        for (const Entry& p : pages_) {
            const std::string how = p.watched.host->death();
            if (!how.empty())
                return "the " + p.watched.who + "'s page process (ypp_host, pid " +
                       std::to_string(p.watched.host->pid()) + ") " + how;
        }
        return std::string();
    }

    // `body` returns an empty text on success, else what went wrong.
    bool operator()(const std::string& name, std::chrono::seconds limit, const std::function<std::string()>& body) {
        // Once a step has failed, later ones return false at once, without running, without a line
        // of output and without an entry in the report's steps. Work that must happen even then,
        // such as joining a thread, cannot be left to a step body alone.
        if (!report_.failure.empty()) return false;
        const auto start = std::chrono::steady_clock::now();
        // The marks are set anew for each step, so a request failure logged during an earlier step
        // is not blamed on this one.
        for (Entry& p : pages_) p.logs.mark();
        // If a page has already died, the body is not run at all and the step fails with the death
        // as its cause.
        std::string error = died();
        if (error.empty()) {
            // An exception derived from std::exception, such as one from the JSON library on an
            // unexpected reply, becomes the step's error text, so the act still reaches its
            // clean-up.
            try {
                error = body();
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report_.steps.emplace_back(name, seconds);
        // The limit is checked after the body has returned and interrupts nothing: a body that
        // succeeds after 21 s under a limit of 20 s fails, but one that hangs is never stopped.
        // Every wait inside a body therefore needs its own time limit.
        if (error.empty() && seconds > static_cast<double>(limit.count()))
            error = "took " + std::to_string(seconds) + " s, over its limit of " + std::to_string(limit.count()) + " s";
        // A page process that went away is the cause, whatever the step met after it.
        const std::string death = died();
        if (!death.empty()) {
            error = death;
        } else if (!error.empty()) {
            // Both pages' logs are searched, because the request that failed may belong to the
            // page that was not being asked.
            for (const Entry& p : pages_) {
                const std::string cause = p.logs.firstRequestFailure();
                if (!cause.empty()) error += "; the " + p.watched.who + "'s media-core log: " + cause;
            }
        }
        char line[256];
        // Output longer than the buffer is cut by snprintf; the full name and error are in
        // report_.failure.
        std::snprintf(line, sizeof line, "  %-44s %6.2f s %s", name.c_str(), seconds, error.empty() ? "ok" : "FAILED");
        std::cout << line << std::endl;
        if (!error.empty()) {
            // Setting the failure text is also what makes the following steps skip, so it must not
            // be empty after an error.
            report_.failure = report_.name + ": step \"" + name + "\" failed: " + error;
            say(report_.failure);
        }
        return error.empty();
    }

private:
    struct Entry {
        Watched watched;
        LogGrowth logs;
    };
    ActReport& report_;
    std::deque<Entry> pages_;  // stable addresses: the hosts' callbacks hold them
};

// One page: its folders, its plug-in configuration and its host process.
struct Page {
    std::string who;
    std::string dir, data, root;
    PageProcess host;

    // Creates the folders and writes both configuration files, which have to be in place before
    // start() launches the host with XDG_DATA_HOME pointing at them.
    Page(const std::string& name, const std::string& actDir) : who(name) {
        dir = actDir + "/" + name;
        data = dir + "/data";
        // The trailing slash matters: the acts build paths such as root + "log" by plain joining.
        root = dir + "/root/";
        fs::create_directories(data + "/Brisa/Learner/config");
        fs::create_directories(data + "/YALOLiveStream");
        fs::create_directories(root);
        std::ofstream(data + "/Brisa/Learner/config/ppapi.json") << json{{"yppapi-roo-path", root}}.dump();
        // The key the service's configuration reply is enciphered with.
        std::ofstream(data + "/YALOLiveStream/config.ini") << "[sdk]\nsspKey=" << kSspKey << "\n";
    }
    // The media core's built-in backup servers and time servers replaced by
    // the act's doubles: the run reaches no address it did not set.
    void nameServices(const std::string& base, const std::string& timeServer) {
        // Appends, so the lines land in the [sdk] section the constructor wrote last. Call it
        // after construction and before start(), so that the host finds the addresses when it
        // reads its settings.
        std::ofstream(data + "/YALOLiveStream/config.ini", std::ios::app)
            << "backupApiServers=" << base << "," << base << "\nntpServers=" << timeServer << "," << timeServer << "\n";
    }
    // Returns an empty text on success, as the steps expect, else the host's error. The
    // conversation and error output go into the page's own folder, so two pages running together
    // do not mix.
    std::string start(const std::string& bin, int cameraWidth) {
        // Whole-number 4:3 height: a width of 640 gives the camera text 640x480@15, 320 gives
        // 320x240@15.
        const int h = cameraWidth * 3 / 4;
        std::vector<std::string> env = {
            "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + dir + "/config",
            "YALO_SYNTHETIC_CAMERAS=Yalo Synthetic Camera|yalo-synthetic-camera-0|" + std::to_string(cameraWidth) + "x" +
                std::to_string(h) + "@15"};
        std::string error;
        if (!host.start(bin + "/ypp_host", bin + "/libyppzego.so", env, dir + "/conversation.jsonl",
                        dir + "/host-stderr.txt", &error))
            return error;
        return std::string();
    }
};

// A null reply means that none came in time. A reply without errNo counts as -1 and so as an
// error; only an explicit 0 is success, told by an empty text.
std::string errorOf(const json& reply, const std::string& what) {
    if (reply.is_null()) return "no reply to " + what;
    if (reply.value("errNo", -1) != 0) return what + " answered " + reply.dump();
    return std::string();
}

// The stream buffer iterators hand over every decoded byte. Formatted reading would skip bytes
// that look like white space and spoil a JPEG.
std::string fromBase64(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    return std::string(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

// Every server the plug-in can be told about here gets the same base address, so one service
// double answers for all of them. The acts pass roomMode 0 for the RTC room and 3 for the RTMP
// room.
json roomConfig(const std::string& base, int roomMode, bool record, int videoProfile) {
    return {{"roomMode", roomMode},   {"apiServer", base},        {"msgHttpServer", base},
            {"dotHttpServer", base},  {"uploadLogServer", base},  {"recordStartServer", base},
            {"bRecord", record},      {"videoProfile", videoProfile}};
}

// The id goes in as a number here, while subscribeStream takes it as text. In the acts role 0 is
// the teacher and 1 the student.
json initParameters(int uid, int role, const json& room) {
    return {{"appId", kAppId}, {"token", kToken}, {"streamId", uid}, {"roomId", kRoom}, {"role", role},
            {"roomConfig", room}};
}

// Saves an element's picture and reads it.
struct Shooter {
    std::string folder;
    // Pictures taken so far for each tag. Both pages share one folder, so a tag must belong to one
    // element only, or two elements would mix in one series.
    std::map<std::string, int> counts;

    // Returns false only when the page could not save the picture. A saved file that cannot be
    // read back still gives true but adds nothing to `into`; a null `into` saves the picture
    // without reading it.
    bool shoot(PageProcess& page, int instance, const std::string& tag, ElementPictures* into) {
        // Counts before saving, so a failed save leaves a gap in the numbering and a name is not
        // used twice. The first picture of tag student-shows-teacher is
        // student-shows-teacher-01.png.
        const int n = ++counts[tag];
        char name[64];
        std::snprintf(name, sizeof name, "%s-%02d.png", tag.c_str(), n);
        const std::string path = folder + "/" + name;
        if (!page.save(instance, path)) return false;
        PngReading r;
        if (into && readElementPng(path, &r)) {
            ++into->pictures;
            into->width = r.width;
            into->height = r.height;
            into->numbers.push_back(r.number);
            // The width estimate is taken only from a picture whose marks were read as well, since
            // that confirms the camera's pattern; the latest such picture decides.
            if (r.number >= 0 && r.cameraWidth > 0) into->cameraWidth = r.cameraWidth;
        }
        return true;
    }
};

// The service doubles of an act's room on 127.0.0.1 (plain HTTP).
struct RoomDoubles {
    static ytesting::ServiceDouble::Options plain() {
        ytesting::ServiceDouble::Options o;
        o.https = false;
        return o;
    }
    // Must stay the first member: the other two are constructed on it, and as members go in
    // reverse order they are gone before it is.
    ytesting::ServiceDouble service{plain()};
    ytesting::StreamingServiceDouble store{service};
    ytesting::ApiServerDouble api{service};
};

// Both page processes leave: their exit codes and sanitizer reports go into
// the act's report, and an exit other than 0 fails the step.
template <class Step>
void pagesExit(Step& step, ActReport& report, Page& student, Page& teacher) {
    // After an earlier failure this step is skipped and the report gets no exit codes; the two
    // quits at the end then do the work.
    step("page processes exit", 20s, [&] {
        // A braced list is evaluated left to right, so the student leaves before the teacher and
        // the codes stand in that order. The two waits of 10 s together make up the step's limit.
        report.exitCodes = {student.host.quit(10s), teacher.host.quit(10s)};
        report.sanitizerReport = student.host.sanitizerReport() || teacher.host.sanitizerReport();
        for (int c : report.exitCodes)
            if (c != 0) return "a page process exited with " + std::to_string(c);
        return std::string();
    });
    // Whatever is left of a failed run ends here.
    student.host.quit(5s);
    teacher.host.quit(5s);
}

// Each page's conversation, logs and host error output in the act's index.
template <class Rel>
void listPageFiles(ActReport& report, const Rel& rel, Page& teacher, Page& student, const std::string& conversation) {
    // Entries are added whether or not the files came to be. A folder entry stands for whatever
    // lies beneath it, which is how filesNotListed reads it.
    for (Page* p : {&teacher, &student}) {
        report.files.push_back({rel(p->dir + "/conversation.jsonl"), "the " + p->who + " page's " + conversation});
        report.files.push_back({rel(p->root + "log"), "the " + p->who + "'s plug-in and media-core log files"});
        report.files.push_back({rel(p->dir + "/host-stderr.txt"), "the " + p->who + " host's standard error"});
        report.files.push_back({rel(p->data + "/Brisa/Learner/config/ppapi.json"),
                                "the " + p->who + " plug-in's configuration (its root folder, root/)"});
        report.files.push_back({rel(p->data + "/YALOLiveStream/config.ini"),
                                "the " + p->who + " page's media-core settings: the key for the service's configuration "
                                "reply (left out of the credential check), the backup and time servers (the act's doubles)"});
        report.files.push_back({rel(p->data + "/yalo"), "the " + p->who + "'s media-core block log files "
                                                        "(ypp_host_<role>_block_<uid>/)"});
    }
}

}  // namespace

// ---- pictures --------------------------------------------------------------------------------------

bool readElementPng(const std::string& path, PngReading* reading) {
    // False means only that the file is no readable PNG. A readable one gives true even if it is
    // black, too small or without the pattern; then the fields not reached keep the values the
    // caller's PngReading had.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Asks libpng to convert to four bytes a pixel whatever the file holds. It must be set before
    // PNG_IMAGE_SIZE, which works out the buffer from it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
    reading->width = w;
    reading->height = h;
    // The three weights add up to 219, so black gives 16 and white 235.
    auto luma = [&](int x, int y) {
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        // Studio-range luma, as the camera drew it.
        return 16.0 + (65.481 * p[0] + 128.553 * p[1] + 24.966 * p[2]) / 255.0;
    };
    // An element counts as drawn as soon as one pixel has a colour channel above 16. Alpha is left
    // out, as an opaque black picture would pass through it.
    reading->drawn = false;
    for (size_t i = 0; i + 3 < px.size() && !reading->drawn; i += 4)
        reading->drawn = px[i] > 16 || px[i + 1] > 16 || px[i + 2] > 16;
    if (!reading->drawn || w < 64 || h < 64) return true;
    // The pattern's diagonal luma ramp spans 191 levels over 256 camera
    // pixels. Its observed span calibrates the levels (the renderer's colour
    // conversion may compress them); its slope in element pixels then gives
    // the scale, so the width of the camera the picture came from.
    std::vector<double> levels, slopes;
    // Five rows around the middle, far from the marks at the top; an element 640 wide gives 3200
    // samples.
    for (int y = h / 2 - 8; y <= h / 2 + 8; y += 4)
        for (int x = 0; x < w; ++x) levels.push_back(luma(x, y));
    std::sort(levels.begin(), levels.end());
    // Takes the levels 2 per cent in from either end, so a few stray pixels do not stretch the
    // range: of 3200 sorted samples, numbers 64 and 3135.
    const double lo = levels[levels.size() / 50], hi = levels[levels.size() - 1 - levels.size() / 50];
    const double span = hi - lo;
    // Too little contrast for the ramp, such as a plain picture; the width and the number stay
    // unset.
    if (span < 40) return true;
    for (int y = h / 2 - 8; y <= h / 2 + 8; y += 4)
        for (int x = 0; x + 8 < w; ++x) {
            // Measured over 8 pixels, so that rounding to whole levels weighs less than it would
            // between neighbours.
            const double d = luma(x + 8, y) - luma(x, y);
            // Drops the places where the ramp falls back to its start, which give a large negative
            // step, as well as flat spots and jumps of a third of the span or more.
            if (d > 0 && d < span / 3) slopes.push_back(d / 8.0);
        }
    if (slopes.size() < 16) return true;
    // The median needs only the middle element in place, and a few wrong slopes do not move it.
    std::nth_element(slopes.begin(), slopes.begin() + slopes.size() / 2, slopes.end());
    const double slope = slopes[slopes.size() / 2] * 191.0 / span;
    // The ramp rises about 0.75 levels per camera pixel (191 / 256). In an element 640 wide a
    // camera of 640 shows slope 0.75, giving 0.75 * 640 / 0.75 = 640; a camera of 320 stretched to
    // that width shows 0.375, giving 320. The 0.5 rounds to the nearest whole number.
    reading->cameraWidth = static_cast<int>(slope * w / 0.75 + 0.5);
    // The picture number: 32 marks in the top rows, lowest bit first, white
    // for 1 and black for 0, darker and brighter than any of the ramp. The
    // marks are read at the element's own scale (the element is the size of
    // the camera it should show; a camera half as wide, stretched, draws
    // marks of the same width there, and its slope gives it away).
    const int mark = w >= 32 * 16 ? 16 : std::max(1, std::min(8, w / 32));
    // Marks are sampled at their centre, where scaling blurs them least. A width of 640 gives
    // marks of 16 pixels read on row 8, the last at x = 504; a width of 320 gives marks of 8
    // pixels read on row 4, the last at x = 252.
    const int row = mark / 2;
    // The margin of 4 levels on either side keeps an ordinary ramp pixel near the ends of its
    // range from passing for a mark.
    auto extreme = [&](double level) { return level < lo - 4 || level > hi + 4; };
    unsigned long long number = 0;
    for (int bit = 0; bit < 32; ++bit) {
        const double level = luma(bit * mark + mark / 2, row);
        // One sample that is neither clearly black nor clearly white means the marks are not there
        // or not legible, so no number is given rather than a wrong one. The camera width found
        // above stays.
        if (!extreme(level)) return true;
        if (level > hi) number |= 1ull << bit;
    }
    // Number 42 is white at bits 1, 3 and 5 (2 + 8 + 32). Thirty-two bits fit in a long long
    // without reaching the sign, so a number that was read is never negative.
    reading->number = static_cast<long long>(number);
    return true;
}

// `run` is the run's folder here and hides the function of that name. The listed paths must be
// relative to the same folder.
std::vector<std::string> filesNotListed(const std::string& run, const std::vector<OutputFile>& files) {
    std::vector<std::string> out;
    std::error_code e;
    for (auto it = fs::recursive_directory_iterator(run, e); it != fs::recursive_directory_iterator(); it.increment(e)) {
        if (e || it->is_directory()) continue;
        const std::string path = fs::relative(it->path(), run).string();
        const bool listed = std::any_of(files.begin(), files.end(), [&](const OutputFile& f) {
            // The added slash limits a folder entry to what is inside it: act1/pictures covers
            // act1/pictures/a.png but not act1/pictures-old/a.png.
            return path == f.path || path.compare(0, f.path.size() + 1, f.path + "/") == 0;
        });
        if (!listed) out.push_back(path);
    }
    // Directory order is not fixed; sorting makes the list the same from one run to the next.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> requestsElsewhere(const std::string& folder) {
    static const std::regex request(R"((?:Http|HttpSSP): https?://([^/:\s]+)|\[request \S+ failed\] host\[([^\]:]+))");
    std::vector<std::string> out;
    std::error_code e;
    for (auto it = fs::recursive_directory_iterator(folder, e); it != fs::recursive_directory_iterator();
         it.increment(e)) {
        if (e || !it->is_regular_file()) continue;
        const std::string ext = it->path().extension().string();
        // Looks at text files by their extension; a new kind of log has to be added here to be
        // searched.
        if (ext != ".log" && ext != ".txt" && ext != ".jsonl") continue;
        std::ifstream in(it->path());
        for (std::string line; std::getline(in, line);) {
            for (std::sregex_iterator m(line.begin(), line.end(), request), end; m != end; ++m) {
                const std::string host = (*m)[1].matched ? (*m)[1].str() : (*m)[2].str();
                // The comparison is literal, so localhost is reported as well. A line naming two
                // other hosts appears twice.
                if (host != "127.0.0.1") out.push_back(fs::relative(it->path(), folder).string() + ": " + line);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> filesHoldingSecrets(const std::string& folder, const std::vector<std::string>& secrets,
                                             const std::vector<std::string>& inputs) {
    std::vector<std::string> out;
    std::error_code e;
    for (auto it = fs::recursive_directory_iterator(folder, e); it != fs::recursive_directory_iterator();
         it.increment(e)) {
        if (e || !it->is_regular_file()) continue;
        // Inputs are files that hold a secret on purpose. They are matched by exact path text, so
        // they must be spelled as the iterator spells them, beginning with `folder` as given.
        if (std::find(inputs.begin(), inputs.end(), it->path().string()) != inputs.end()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream all;
        // Reads the file whole and in binary, so a secret is also found between bytes that are not
        // text.
        all << in.rdbuf();
        const std::string text = all.str();
        // An empty secret is passed over because find() would report it in every file. One file
        // can give several entries, one for each secret in it.
        for (const std::string& s : secrets)
            if (!s.empty() && text.find(s) != std::string::npos) out.push_back(it->path().string() + ": " + s);
    }
    return out;
}

// ---- act 1: the RTC room ---------------------------------------------------------------------------

ActReport runRtcAct(const ActOptions& options) {
    ActReport report;
    report.name = "act 1 (RTC room)";
    const std::string act = options.out;
    fs::create_directories(act + "/pictures");
    Steps step(report);

    RoomDoubles doubles;
    ytesting::ServiceDouble& service = doubles.service;
    ytesting::ApiServerDouble& api = doubles.api;
    ytesting::RtcSignallingDouble signalling(service);
    // The time server the configuration names, on this host.
    ytesting::SntpDouble timeServer;
    // Started before the configuration is put together, because its address goes into it.
    timeServer.start();
    // The own RTC stack, and block logs on (uploaded by the next start).
    const json ssp = {{"sspCoName", "yrtc"},
                      {"sspAppId", "1234567"},
                      {"sspToken", kSspToken},
                      {"ext", {{"NTPServer", {timeServer.address()}}}},
                      {"grayStrategy", {{"forBlockLog", {{"Enable", true}}}}}};
    // The configuration is set before the service starts, so the first request of a page can
    // already be answered with it.
    api.setSspConfig(ssp.dump(), kSspKey);
    service.start();
    ytesting::RtcMediaServer teacherServer, teacherRelay, studentServer, studentRelay;
    teacherServer.serveRoomStream(signalling, std::to_string(kTeacherUid), teacherRelay,
                                  ytesting::RtcMediaServer::RelayOptions{});
    studentServer.serveRoomStream(signalling, std::to_string(kStudentUid), studentRelay,
                                  ytesting::RtcMediaServer::RelayOptions{});
    // What the secrets check is to look for: the fixed credentials and, in the next lines, the
    // passwords of the four media servers of this run.
    report.secrets = {kToken, kSspToken, kSspKey};
    for (auto* s : {&teacherServer, &teacherRelay, &studentServer, &studentRelay}) report.secrets.push_back(s->pwd());
    say("act 1 peers: service double " + service.baseUrl() + ", RTC media servers on ports " +
        std::to_string(teacherServer.port()) + ", " + std::to_string(teacherRelay.port()) + ", " +
        std::to_string(studentServer.port()) + ", " + std::to_string(studentRelay.port()));

    // The service address the pages are given: the act's double unless told otherwise.
    const std::string base = options.service.empty() ? service.baseUrl() : options.service;
    Page teacher("teacher", act), student("student", act);
    // Watching begins before the hosts are started, so a process that ends while loading the
    // plug-in is reported as well.
    step.watch({{"teacher", &teacher.host, teacher.root + "log"}, {"student", &student.host, student.root + "log"}});
    for (Page* p : {&teacher, &student}) p->nameServices(base, timeServer.address());
    // These files hold the key in clear because the media core reads it there, so they are named
    // as exceptions for filesHoldingSecrets.
    report.inputs = {teacher.data + "/YALOLiveStream/config.ini", student.data + "/YALOLiveStream/config.ini"};
    // Element ids as create() returned them; the start step takes 0 as no element. They live
    // outside the steps because each later step needs them.
    int tCamera = 0, tShows = 0, sShows = 0, sCamera = 0;
    Shooter shooter{act + "/pictures", {}};
    ElementPictures ofTeacher, ofStudent;
    ofTeacher.name = "student element showing the teacher";
    ofStudent.name = "teacher element showing the student";

    // Both hosts load the plug-in at once.
    step("teacher and student pages start", 20s, [&] {
        // Written by the second thread together with sShows and sCamera, and read only after the
        // join, so no lock is needed.
        std::string studentError;
        std::thread other([&] {
            studentError = student.start(options.bin, kStudentCameraWidth);
            if (!studentError.empty()) return;
            sShows = student.host.create(kTeacherWidth, kTeacherHeight);
            sCamera = student.host.create(kStudentWidth, kStudentHeight);
        });
        std::string e = teacher.start(options.bin, kTeacherCameraWidth);
        if (e.empty()) {
            tCamera = teacher.host.create(kTeacherWidth, kTeacherHeight);
            tShows = teacher.host.create(kStudentWidth, kStudentHeight);
        }
        // Joined before any return: a std::thread destroyed while still joinable ends the whole
        // program.
        other.join();
        if (!e.empty()) return "teacher: " + e;
        if (!studentError.empty()) return "student: " + studentError;
        return tCamera && tShows && sShows && sCamera ? std::string() : std::string("no page elements");
    });
    step("teacher initSDK (host, local recording on)", 20s, [&] {
        // Sent through one element but awaited at both: the answer comes to each element of the
        // page, and the step is done when the two have it.
        teacher.host.send(tCamera, "initSDK", initParameters(kTeacherUid, 0, roomConfig(base, 0, true, 6)));
        for (int id : {tCamera, tShows}) {
            std::string e = errorOf(teacher.host.reply(id, "initSDK", 20s), "initSDK");
            if (!e.empty()) return e;
        }
        return std::string();
    });
    step("teacher openCamera", 15s, [&] { return errorOf(teacher.host.call(tCamera, "openCamera", {}, 15s), "openCamera"); });
    step("teacher publishStream rtc", 20s, [&] {
        return errorOf(teacher.host.call(tCamera, "publishStream", {{"streamType", "rtc"}, {"streamMode", 0}, {"hwnd", 0}}, 20s),
                       "publishStream");
    });
    step("student initSDK (audience)", 20s, [&] {
        student.host.send(sShows, "initSDK", initParameters(kStudentUid, 1, roomConfig(base, 0, false, 4)));
        for (int id : {sShows, sCamera}) {
            std::string e = errorOf(student.host.reply(id, "initSDK", 20s), "initSDK");
            if (!e.empty()) return e;
        }
        return std::string();
    });
    step("student subscribeStream of the teacher, shown", 20s, [&] {
        std::string e = errorOf(student.host.call(sShows, "subscribeStream",
                                                   {{"streamType", "rtc"}, {"streamId", std::to_string(kTeacherUid)},
                                                    {"userRole", 0}},
                                                   20s),
                                "subscribeStream");
        if (!e.empty()) return e;
        // The reply to subscribeStream alone does not mean a picture is there. Waiting for the
        // first drawn one keeps the shot from showing an element still empty.
        const json drawn = student.host.next(
            sShows, [](const json& m) { return m.value("callback", "") == "onVideoDataUpdate"; }, 15s);
        if (drawn.is_null()) return std::string("no picture of the teacher drawn in 15 s");
        shooter.shoot(student.host, sShows, "student-shows-teacher", &ofTeacher);
        return std::string();
    });

    // The teacher's side information, one a second, while the rest goes on.
    std::atomic<bool> sending{false};
    std::thread sender;
    // Filled by the sender thread, as are infoExpected and infoSent in the report. This thread
    // reads them only after stopSender(), so joining first is what keeps them free of a data race.
    std::vector<std::string> sendErrors;
    step("teacher starts sendSignal every second", 5s, [&] {
        sending = true;
        sender = std::thread([&] {
            auto next = std::chrono::steady_clock::now();
            for (int n = 0; n < options.messages; ++n) {
                // Waits for a fixed moment, so the time a call takes does not add up: after a call
                // of 300 ms the thread sleeps 700 ms. If a call takes longer than a second, the
                // next ones follow at once until the schedule is met again.
                std::this_thread::sleep_until(next);
                if (!step.died().empty()) break;
                next += 1s;
                const std::string text = "side-info " + std::to_string(n) + " of the demo";
                // Noted before the call, so a message whose answer failed is still expected at the
                // student and a loss shows up in the comparison.
                report.infoExpected.push_back(text);
                // Runs while the main thread makes its own calls on the same teacher host, so
                // PageProcess is used by two threads at once here.
                const json r = teacher.host.call(tCamera, "sendSignal", {{"msg", text}}, 5s);
                if (!errorOf(r, "sendSignal").empty()) sendErrors.push_back(errorOf(r, "sendSignal"));
                else ++report.infoSent;
            }
            sending = false;
        });
        return std::string();
    });
    // Does not cut the sending short: it waits until the messages are through or a page has died.
    // It may be called repeatedly or when the thread was never started, because joinable() is then
    // false.
    auto stopSender = [&] {
        if (sender.joinable()) sender.join();
    };
    step("student link-mic: openCamera and publishStream rtc", 20s, [&] {
        std::string e = errorOf(student.host.call(sCamera, "openCamera", {}, 15s), "openCamera");
        if (!e.empty()) return e;
        return errorOf(student.host.call(sCamera, "publishStream", {{"streamType", "rtc"}, {"streamMode", 0}, {"hwnd", 0}}, 20s),
                       "publishStream");
    });
    step("teacher subscribes the student, shown", 20s, [&] {
        std::string e = errorOf(teacher.host.call(tShows, "subscribeStream",
                                                   {{"streamType", "rtc"}, {"streamId", std::to_string(kStudentUid)},
                                                    {"userRole", 1}},
                                                   20s),
                                "subscribeStream");
        if (!e.empty()) return e;
        const json drawn = teacher.host.next(
            tShows, [](const json& m) { return m.value("callback", "") == "onVideoDataUpdate"; }, 15s);
        if (drawn.is_null()) return std::string("no picture of the student drawn in 15 s");
        shooter.shoot(teacher.host, tShows, "teacher-shows-student", &ofStudent);
        return std::string();
    });
    step("student getVideoData snapshot (320 x 240)", 10s, [&] {
        const json r = student.host.call(sShows, "getVideoData", {{"width", 320}, {"height", 240}}, 10s);
        std::string e = errorOf(r, "getVideoData");
        if (!e.empty()) return e;
        const std::string jpeg = act + "/snapshot.jpg";
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // ffprobe opens it.
        std::ofstream(jpeg, std::ios::binary) << fromBase64(r.value("videoData", ""));
        report.snapshotProbe = ytesting::ffprobe(jpeg, 10s);
        // A field that is missing gives an empty text and so 0. The size is only recorded here;
        // the step does not compare it with the one asked for.
        report.snapshotWidth = std::atoi(field(report.snapshotProbe, "width").c_str());
        report.snapshotHeight = std::atoi(field(report.snapshotProbe, "height").c_str());
        return std::string();
    });
    step("student getStreamStatistics", 10s, [&] {
        // The engine has figures once a second or two of the stream came in.
        std::string e;
        const auto until = std::chrono::steady_clock::now() + 8s;
        while (!report.statisticsNonZero && std::chrono::steady_clock::now() < until) {
            const json r = student.host.call(sShows, "getStreamStatistics", {}, 5s);
            e = errorOf(r, "getStreamStatistics");
            // No reply at all ends the polling, while an error reply is tried again until the 8 s
            // are over.
            if (r.is_null()) return e;
            if (e.empty()) {
                const json s = r.value("statistics", json::object());
                report.statistics = s.dump();
                // Both rates have to be above zero; video alone does not count as a complete
                // stream.
                report.statisticsNonZero = s.value("videoBitRate", 0.0) > 0 && s.value("audioBitRate", 0.0) > 0;
            }
            if (!report.statisticsNonZero) std::this_thread::sleep_for(500ms);
        }
        if (report.statisticsNonZero) return std::string();
        return e.empty() ? "no rates in " + report.statistics : e;
    });
    const std::string mp3 = student.root + "records/demo/student-microphone.mp3";
    step("student startRecordAudio / stopRecordAudio", std::chrono::seconds(options.recordSeconds + 15), [&] {
        std::string e = errorOf(student.host.call(sCamera, "startRecordAudio", {{"audioFile", mp3}}, 10s), "startRecordAudio");
        if (!e.empty()) return e;
        // The clock starts after startRecordAudio has answered and is read again after the stop,
        // so the recorded time includes the stop call.
        const auto begin = std::chrono::steady_clock::now();
        // Pictures of both elements while the microphone records.
        const auto until = begin + std::chrono::seconds(options.recordSeconds);
        while (std::chrono::steady_clock::now() < until && step.died().empty()) {
            shooter.shoot(student.host, sShows, "student-shows-teacher", &ofTeacher);
            shooter.shoot(teacher.host, tShows, "teacher-shows-student", &ofStudent);
            if (options.previewPictures) {
                shooter.shoot(teacher.host, tCamera, "teacher-own-camera", nullptr);
                shooter.shoot(student.host, sCamera, "student-own-camera", nullptr);
            }
            // Sleeps 700 ms between rounds but not past the end of the recording, so the last wait
            // does not lengthen it.
            std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + 700ms));
        }
        e = errorOf(student.host.call(sCamera, "stopRecordAudio", {}, 10s), "stopRecordAudio");
        report.recordedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!e.empty()) return e;
        report.mp3Probe = ytesting::ffprobe(mp3, 10s);
        // Searches from [FORMAT] on, since the stream sections have durations of their own.
        // Without that section the text is empty and the length becomes -1, which cannot be taken
        // for a short recording.
        const std::string d = field(report.mp3Probe, "duration", report.mp3Probe.find("[FORMAT]"));
        report.mp3Seconds = d.empty() ? -1 : std::atof(d.c_str());
        return std::string();
    });
    step("every side-information message received", std::chrono::seconds(options.messages + 10), [&] {
        // The sender may still have messages to go, which is why the limit grows with their
        // number: up to that many seconds here, then 8 s of waiting and 1 s for repeats.
        stopSender();
        if (!sendErrors.empty()) return sendErrors.front();
        const auto until = std::chrono::steady_clock::now() + 8s;
        while (std::chrono::steady_clock::now() < until && step.died().empty() &&
               student.host.all(sShows, "onMediaInfo").size() < report.infoExpected.size())
            std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(1s);  // a repeat would be here by now
        for (const json& m : student.host.all(sShows, "onMediaInfo")) report.infoReceived.push_back(m.value("msg", ""));
        // Comparing the whole lists catches a lost, a repeated, a changed and a misplaced message
        // alike, so the counts in the text can be equal although the step failed.
        if (report.infoReceived != report.infoExpected)
            return "received " + std::to_string(report.infoReceived.size()) + " of " +
                   std::to_string(report.infoExpected.size()) + " (or out of order)";
        return std::string();
    });
    // Needed when the step above was skipped: the thread refers to locals of this function and
    // uses the teacher's page, so it must be over before the release.
    stopSender();
    // Final pictures, then the release.
    if (report.failure.empty()) {
        shooter.shoot(student.host, sShows, "student-shows-teacher", &ofTeacher);
        shooter.shoot(teacher.host, tShows, "teacher-shows-student", &ofStudent);
        shooter.shoot(teacher.host, tCamera, "teacher-own-camera", nullptr);
        shooter.shoot(student.host, sCamera, "student-own-camera", nullptr);
    }
    // One request, two answers, as with initSDK. Each answer is counted, so a full run of both
    // pages reaches 4; the rejoin below is not counted.
    auto release = [&](Page& page, int a, int b) {
        page.host.send(a, "releaseSDK");
        for (int id : {a, b}) {
            const json r = page.host.reply(id, "releaseSDK", 20s);
            std::string e = errorOf(r, "releaseSDK");
            if (!e.empty()) return e;
            ++report.releases;
        }
        return std::string();
    };
    step("student releaseSDK", 25s, [&] { return release(student, sShows, sCamera); });
    step("teacher releaseSDK", 25s, [&] { return release(teacher, tCamera, tShows); });
    // The engine uploads a session's logs when the next one starts (the
    // release leaves them for it): the teacher joins again.
    step("teacher rejoins: initSDK, the logs reach the service, releaseSDK", 30s, [&] {
        // Recording is off this time: the search for the recording below keeps the last file it
        // meets, and a second recording could take the place of the first.
        teacher.host.send(tCamera, "initSDK", initParameters(kTeacherUid, 0, roomConfig(base, 0, false, 6)));
        for (int id : {tCamera, tShows}) {
            std::string e = errorOf(teacher.host.reply(id, "initSDK", 20s), "initSDK");
            if (!e.empty()) return e;
        }
        // The result is kept and judged after the release, so the teacher leaves the room properly
        // even when no upload came.
        const bool uploaded = service.waitForRequests("/uploader/v1/upload", 1, 15s);
        teacher.host.send(tCamera, "releaseSDK");
        for (int id : {tCamera, tShows}) {
            std::string e = errorOf(teacher.host.reply(id, "releaseSDK", 20s), "releaseSDK");
            if (!e.empty()) return e;
        }
        return uploaded ? std::string() : std::string("no log upload reached the service double in 15 s");
    });
    pagesExit(step, report, student, teacher);
    stopSender();

    // The log uploads, kept as they arrived.
    const auto uploads = service.requests("/uploader/v1/upload");
    report.logUploads = static_cast<int>(uploads.size());
    if (!uploads.empty()) fs::create_directories(act + "/uploads");
    for (size_t i = 0; i < uploads.size(); ++i) {
        const std::string name = act + "/uploads/upload-" + std::to_string(i + 1);
        const std::string& body = uploads[i].body;
        std::ofstream(name + ".bin", std::ios::binary) << body;
        // The archive inside the form, unpacked, so that the check of the
        // run's files reads what was uploaded.
        const size_t zip = body.find(std::string("PK\x03\x04", 4));
        // Searched from the end, because compressed data may contain the same four characters by
        // chance; the archive stops where the closing boundary line begins.
        const size_t end = body.rfind("\r\n--");
        if (zip != std::string::npos && end != std::string::npos && end > zip) {
            std::ofstream(name + ".zip", std::ios::binary) << body.substr(zip, end - zip);
            // The o option overwrites without asking, since a question would wait for an answer
            // nobody gives. The output is ignored: a failed unpacking leaves the .zip and .bin
            // files to look at.
            run("unzip -qo " + quoted(name + ".zip") + " -d " + quoted(name));
        }
    }
    service.stop();

    // The teacher's local recording.
    std::string recording;
    // A missing record folder is no error here, the loop just does not run. The summary then says
    // "none" and no step fails for it.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(teacher.data + "/yalo/record", ec);
         it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!ec && it->is_regular_file()) recording = it->path().string();
    if (!recording.empty()) {
        report.recordingProbe = ffprobeCounting(recording);
        // The size must be that of the teacher's camera, as the raw pictures are cut from ffmpeg's
        // output by it.
        measureRecording(recording, kTeacherWidth, kTeacherHeight, &report);
    }

    report.elements = {ofTeacher, ofStudent};

    // The summary and the files.
    for (const ElementPictures& e : report.elements) report.summary.push_back(describeElement(e));
    report.summary.push_back("side information: " + std::to_string(report.infoSent) + " sent, " +
                             std::to_string(report.infoReceived.size()) + " received as onMediaInfo");
    report.summary.push_back("snapshot: " + describeProbe(report.snapshotProbe));
    report.summary.push_back("statistics: " + report.statistics);
    report.summary.push_back("teacher's local recording: " +
                             (recording.empty() ? std::string("none") : describeProbe(report.recordingProbe)));
    if (report.recordingPictures > 0) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "its %d pictures against the teacher's camera: the worst %.1f dB (camera picture %lld; "
                      "clean ones above 35 dB, smeared ones below 25)",
                      report.recordingPictures, report.recordingWorstDb, report.recordingWorstPicture);
        report.summary.push_back(line);
    }
    char mp3Line[160];
    std::snprintf(mp3Line, sizeof mp3Line, "student's microphone: %s (recorded for %.1f s)",
                  describeProbe(report.mp3Probe).c_str(), report.recordedSeconds);
    report.summary.push_back(mp3Line);
    report.summary.push_back("releases answered: " + std::to_string(report.releases) +
                             ", log uploads at the service double: " + std::to_string(report.logUploads));

    // Paths are relative to the folder above the act's, so for options.out run/act1 they begin
    // with act1/. A trailing slash in options.out would change that, as parent_path() would then
    // give run/act1 itself.
    auto rel = [&](const std::string& p) { return fs::relative(p, fs::path(act).parent_path()).string(); };
    report.files.push_back({rel(act + "/pictures"),
                            "PNGs of the page elements (<page>-shows-<other>-NN.png: the other page's camera; "
                            "<page>-own-camera-NN.png: the preview); open with any image viewer"});
    report.files.push_back({rel(act + "/snapshot.jpg"), "the student's getVideoData snapshot of the teacher (JPEG)"});
    if (!recording.empty())
        report.files.push_back({rel(recording), "the teacher's local recording (FLV, video and audio); play with "
                                                "ffplay or probe with ffprobe -count_frames"});
    report.files.push_back({rel(mp3), "the student's microphone recording (MP3); play with ffplay"});
    listPageFiles(report, rel, teacher, student,
                  "conversation with the plug-in, one JSON line per request (\"sent\", credentials masked) and "
                  "event (\"got\")");
    if (!uploads.empty()) report.files.push_back({rel(act + "/uploads"), "the log uploads as the service double got them (upload-N.bin), their archives (upload-N.zip) and what they hold (upload-N/)"});
    return report;
}

// ---- act 2: the RTMP room --------------------------------------------------------------------------

ActReport runRtmpAct(const ActOptions& options) {
    ActReport report;
    report.name = "act 2 (RTMP room)";
    const std::string act = options.out;
    fs::create_directories(act + "/pictures");
    Steps step(report);

    RoomDoubles doubles;
    ytesting::ServiceDouble& service = doubles.service;
    ytesting::ApiServerDouble& api = doubles.api;
    service.start();
    ytesting::SntpDouble timeServer;
    timeServer.start();
    // Declared before the pages, so it outlives their processes even when the act ends early.
    ytesting::NginxRtmp nginx;
    report.secrets = {kToken};
    // The service address the pages are given: the act's double unless told otherwise.
    const std::string base = options.service.empty() ? service.baseUrl() : options.service;
    Page teacher("teacher", act), student("student", act);
    step.watch({{"teacher", &teacher.host, teacher.root + "log"}, {"student", &student.host, student.root + "log"}});
    for (Page* p : {&teacher, &student}) p->nameServices(base, timeServer.address());
    report.inputs = {teacher.data + "/YALOLiveStream/config.ini", student.data + "/YALOLiveStream/config.ini"};
    int tCamera = 0, sShows = 0;
    Shooter shooter{act + "/pictures", {}};
    ElementPictures ofTeacher;
    ofTeacher.name = "student element showing the teacher";
    std::string url;

    step("nginx-rtmp starts", 15s, [&] {
        nginx.start();
        // The URL is taken after the start and kept outside the step, since the publisher, ffprobe
        // and the student all use it. The stream name must match the one given to
        // waitForPublisher.
        url = nginx.rtmpUrl("demo-class");
        api.setPushUrls("", url);
        api.setEdges({url});
        say("act 2 peers: service double " + base + ", nginx-rtmp on port " + std::to_string(nginx.rtmpPort()));
        return std::string();
    });
    step("teacher page starts", 20s, [&] {
        std::string e = teacher.start(options.bin, kTeacherCameraWidth);
        if (!e.empty()) return e;
        tCamera = teacher.host.create(kTeacherWidth, kTeacherHeight);
        return tCamera ? std::string() : std::string("no page element");
    });
    step("student page starts", 20s, [&] {
        std::string e = student.start(options.bin, kStudentCameraWidth);
        if (!e.empty()) return e;
        sShows = student.host.create(kTeacherWidth, kTeacherHeight);
        return sShows ? std::string() : std::string("no page element");
    });
    step("teacher initSDK (RTMP room)", 20s, [&] {
        // Each page has a single element in this act, so call() with its one reply is enough.
        return errorOf(teacher.host.call(tCamera, "initSDK", initParameters(kTeacherUid, 0, roomConfig(base, 3, false, 6)), 20s),
                       "initSDK");
    });
    step("teacher publishStream rtmp", 20s, [&] {
        std::string e = errorOf(teacher.host.call(tCamera, "publishStream", {{"streamType", "rtmp"}, {"url", url}, {"hwnd", 0}}, 20s),
                                "publishStream");
        if (!e.empty()) return e;
        // The plug-in's answer is not taken as proof that the stream is up: ffprobe and the
        // student read this URL next and need it to be live at the server.
        if (!nginx.waitForPublisher("demo-class", 10s)) return std::string("nginx saw no publisher");
        return std::string();
    });
    // ffprobe reads the live stream for several seconds: it runs while the
    // student joins.
    std::future<std::string> probe;
    step("ffprobe of the nginx URL starts", 5s, [&] {
        // The async policy starts the thread now; the default could put the work off until get(),
        // when it would no longer run beside the student's joining. The URL is copied into the
        // task.
        probe = std::async(std::launch::async, [url] { return ffprobeLive(url); });
        return std::string();
    });
    step("student initSDK (RTMP room)", 20s, [&] {
        return errorOf(student.host.call(sShows, "initSDK", initParameters(kStudentUid, 1, roomConfig(base, 3, false, 4)), 20s),
                       "initSDK");
    });
    step("student subscribes the RTMP URL, shown", 25s, [&] {
        std::string e = errorOf(student.host.call(sShows, "subscribeStream",
                                                   {{"streamType", "rtmp"}, {"streamId", std::to_string(kTeacherUid)},
                                                    {"url", url}},
                                                   20s),
                                "subscribeStream");
        if (!e.empty()) return e;
        const json drawn = student.host.next(
            sShows, [](const json& m) { return m.value("callback", "") == "onVideoDataUpdate"; }, 15s);
        if (drawn.is_null()) return std::string("no picture of the teacher drawn in 15 s");
        // Three shots 700 ms apart, about 10 frames of a 15 fps camera, give changes() different
        // numbers to compare when the stream is moving.
        for (int i = 0; i < 3; ++i) {
            shooter.shoot(student.host, sShows, "student-shows-teacher", &ofTeacher);
            std::this_thread::sleep_for(700ms);
        }
        return std::string();
    });
    step("ffprobe of the nginx URL: h264 and aac", 20s, [&] {
        // get() empties the future, so the check after this step waits only if this one was
        // skipped.
        report.streamProbe = probe.get();
        // Looks in the raw text, because the order of the streams is not fixed; both codecs have
        // to be there.
        if (report.streamProbe.find("codec_name=h264") == std::string::npos ||
            report.streamProbe.find("codec_name=aac") == std::string::npos)
            return "not h264 and aac: " + describeProbe(report.streamProbe);
        return std::string();
    });
    // ffprobe has to be through before nginx stops below, and its own timeout of 20 s bounds the
    // wait.
    if (probe.valid()) probe.wait();  // a failed step left it running
    auto release = [&](Page& page, int id) {
        const std::string e = errorOf(page.host.call(id, "releaseSDK", {}, 20s), "releaseSDK");
        // Counts only successful releases, so a full run of this act gives 2.
        if (e.empty()) ++report.releases;
        return e;
    };
    step("student releaseSDK", 25s, [&] { return release(student, sShows); });
    step("teacher releaseSDK", 25s, [&] { return release(teacher, tCamera); });
    pagesExit(step, report, student, teacher);
    // The servers stop after both pages have exited, so that a page does not lose its peer while
    // leaving and log a failure for it.
    nginx.stop();
    service.stop();

    report.elements = {ofTeacher};
    report.summary.push_back(describeElement(ofTeacher));
    report.summary.push_back("nginx URL while the teacher publishes: " + describeProbe(report.streamProbe));
    auto rel = [&](const std::string& p) { return fs::relative(p, fs::path(act).parent_path()).string(); };
    report.files.push_back({rel(act + "/pictures"), "PNGs of the student's element showing the teacher's RTMP stream"});
    listPageFiles(report, rel, teacher, student, "conversation (JSON lines)");
    return report;
}

}  // namespace demo
