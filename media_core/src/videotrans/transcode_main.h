// The transcoding front end that runs in process: a command line of the form
// "<program> -i <source> -vcodec <encoder> -acodec <encoder> <destination> [-y]"
// run over libavformat, libavcodec and libavfilter, ending with the usual exit
// codes instead of ending the process. One transcode at a time per process:
// the hooks, the stop request and the stored exit code are process-wide.
#pragma once

#include <cstdint>

namespace yalo {

// Called on the transcoding thread: the first input's container duration in
// ms (once, after the inputs and the output are set up), the output position
// in ms (at most every 500 ms and once at the end), and the exit code at the
// end of every run.
using TranscodeDurationHook = void (*)(int64_t durationMs);
using TranscodeProgressHook = void (*)(int64_t positionMs);
using TranscodeFinishHook = void (*)(int code, const char* message);

// Exit codes.
enum : int {
    kTranscodeOk = 0,
    kTranscodeFailed = 1,           // bad options, unreadable input, unwritable output, failure, stop
    kTranscodeDecodeErrors = 69,    // more than 2/3 of the decode calls failed
    kTranscodeSignalled = 255,      // SIGINT, SIGTERM or SIGHUP during the run
};

int setTranscodeCallbacks(TranscodeDurationHook duration, TranscodeProgressHook progress,
                          TranscodeFinishHook finish);

// Ends the running transcode at its next turn (it still writes its output
// out) and makes its exit code 1. A request made before a run has reset its
// flags is lost to that run: the caller repeats it until the run is over.
int requestTranscodeStop();

// The stored exit code that the run ends with unless it fails.
void setTranscodeExitCode(int code);

// Runs one transcode to its end and answers its exit code; the finish hook
// hears the same code. Runs one at a time (a second caller waits). While it
// runs, SIGINT, SIGTERM and SIGHUP end the transcode (its output written out)
// with code 255 instead of ending the process; the process's own handlers of
// those signals are put back when it returns.
int transcodeMain(int argc, char** argv);

// ---- test seams ----
// The clock of the progress reports, in microseconds (null: the monotonic
// clock).
using TranscodeClock = int64_t (*)();
void setTranscodeClock(TranscodeClock clock);
// Called by transcodeMain once it owns the front end, before it resets the
// run's flags (null: nothing).
void setTranscodeEntryProbe(void (*probe)());
// How many stop requests were made in this process.
uint64_t transcodeStopRequests();

}  // namespace yalo
