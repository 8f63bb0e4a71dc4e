// The live-class acts of the demo, driven through live-room pages in the
// headless plug-in host (`ypp_host` with `libyppzego.so`, one process per
// page) against the service doubles on 127.0.0.1:
//   act 1, an RTC room: a teacher page and a student page publish their
//          synthetic cameras and microphones to each other through the RTC
//          test media servers, side information, a snapshot, statistics, a
//          microphone recording, the teacher's local recording, the release;
//   act 2, an RTMP room: the teacher publishes to nginx-rtmp, the student
//          subscribes the RTMP address and shows it.
// Each step has a time limit; a failed step is named in `failure`, with the
// request failure the pages' media-core logs wrote during it, or instead the
// page process that ended on its own (said at once, and the act's waits end).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace demo {

struct ActOptions {
    std::string out;       // the act's output folder (made if missing)
    std::string bin;       // the folder of ypp_host and libyppzego.so
    int messages = 10;     // side-information messages, one a second
    int recordSeconds = 3; // the student's microphone recording
    bool previewPictures = true;  // pictures of the preview elements while the microphone records
    // The service address the pages are given (their rooms' servers and
    // backup servers); empty: the act's own double. A test names a dead one.
    std::string service;
};

// One file of the outputs: its path under the run's folder and what it shows.
struct OutputFile {
    std::string path;
    std::string what;
};

// What an element showed: the pictures saved of it and what was read from them.
struct ElementPictures {
    std::string name;                // "student element showing the teacher"
    int pictures = 0;                // PNGs saved
    std::vector<long long> numbers;  // picture numbers read from them (-1 unreadable)
    int width = 0, height = 0;       // the size of the element's pictures
    int cameraWidth = 0;             // the width of the camera the pictures came from, estimated
    bool changes() const;            // two readable numbers and they differ
};

struct ActReport {
    std::string name;
    std::string failure;  // empty: passed
    std::vector<std::pair<std::string, double>> steps;  // name, seconds
    std::vector<std::string> summary;                  // lines for the demo's summary
    std::vector<OutputFile> files;
    // Act 1 figures (act 2 fills what applies).
    std::vector<ElementPictures> elements;
    int infoSent = 0;
    std::vector<std::string> infoReceived;  // "msg" of each onMediaInfo, in arrival order
    std::vector<std::string> infoExpected;
    std::string snapshotProbe;      // ffprobe of the snapshot JPEG
    int snapshotWidth = 0, snapshotHeight = 0;
    bool statisticsNonZero = false;
    std::string statistics;         // the reply's "statistics"
    std::string recordingProbe;     // ffprobe -count_frames of the teacher's local recording
    // Its pictures against the teacher's camera: how many, the worst PSNR
    // over the three planes (dB) and the camera picture it is (-1: unreadable).
    int recordingPictures = 0;
    double recordingWorstDb = -1;
    long long recordingWorstPicture = -1;
    std::string mp3Probe;
    double mp3Seconds = -1, recordedSeconds = -1;
    int releases = 0;               // releaseSDK replies with errNo 0, over both pages
    int logUploads = 0;             // requests that reached the upload route
    std::vector<int> exitCodes;     // of every page process
    bool sanitizerReport = false;
    std::string streamProbe;        // act 2: ffprobe of the nginx URL during the publish
    std::vector<std::string> secrets;  // the credentials the act configured
    std::vector<std::string> inputs;   // configuration files the act wrote (they hold the key on purpose)
};

ActReport runRtcAct(const ActOptions& options);
ActReport runRtmpAct(const ActOptions& options);

// Every regular file below `run` that no entry of `files` (paths relative to
// `run`, a folder naming all below it) names, relative to `run`.
std::vector<std::string> filesNotListed(const std::string& run, const std::vector<OutputFile>& files);

// Every regular file below `folder` but `inputs` holding one of `secrets`, as "path: secret".
// The log lines below a folder that name a request to an address other than
// 127.0.0.1 (the doubles' host): a request line ("Http: <url>", "HttpSSP:
// <url>") or a failed request ("[request <name> failed] host[<host>]").
// "<file>: <line>" each.
std::vector<std::string> requestsElsewhere(const std::string& folder);

std::vector<std::string> filesHoldingSecrets(const std::string& folder, const std::vector<std::string>& secrets,
                                             const std::vector<std::string>& inputs = {});

// The width and height of a PNG file, its picture number (the synthetic
// camera's marks) and the width of the camera it came from, estimated from
// the slope of the pattern's luma ramp; false when it cannot be read.
struct PngReading {
    int width = 0, height = 0;
    long long number = -1;
    int cameraWidth = 0;
    bool drawn = false;  // anything but black
};
bool readElementPng(const std::string& path, PngReading* reading);

}  // namespace demo
