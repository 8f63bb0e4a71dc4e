// One attachment to the AV engine's capture shared by every local consumer
// (the RTMP publisher, the MP4 recorder, ...). The engine keeps a single pair
// of capture sinks, so a second consumer attaching directly would take the
// pictures and sound away from the first; here each consumer joins and
// leaves on its own and all of them receive every captured buffer.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "IYaloAVEngine.h"

namespace yalo {

class CaptureFanout : public IYaloAudioCaptureEvent, public IYaloVideoCaptureEvent {
public:
    using Start = std::function<bool(IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*)>;
    using Stop = std::function<void()>;

    // start/stop attach and detach this fan-out on the real capture.
    CaptureFanout(Start start, Stop stop) : start_(std::move(start)), stop_(std::move(stop)) {}

    // Adds a consumer (either sink may be null). The first consumer attaches
    // the capture; the result is that attachment's (true for later ones).
    bool attach(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video);
    // Removes the consumer; once it returns its sinks are not called again
    // (unless called from inside one of its own callbacks). The last one
    // leaving detaches the capture.
    void detach(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video);
    bool attached();

    void OnRecordAudioCallback(const uint8_t* data, int bytes, int64_t timestampNs) override;
    void OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timestampNs, int width,
                               int height) override;

private:
    using Member = std::pair<IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*>;

    Start start_;
    Stop stop_;
    std::mutex controlMu_;  // orders attach and detach
    std::vector<Member> members_;
    bool started_ = false;
    // Held while delivering, so that a detach waits for a call in progress.
    std::recursive_mutex audioMu_, videoMu_;
    std::vector<IYaloAudioCaptureEvent*> audio_;
    std::vector<IYaloVideoCaptureEvent*> video_;
};

// The process's fan-out over GetIYaloAVEngine's capture.
CaptureFanout& engineCaptureFanout();

// A start/stop pair for one consumer of engineCaptureFanout(): stop detaches
// what the last start attached.
struct SharedCaptureControl {
    CaptureFanout::Start start;
    CaptureFanout::Stop stop;
};
SharedCaptureControl sharedEngineCapture(CaptureFanout& fanout = engineCaptureFanout());

}  // namespace yalo
