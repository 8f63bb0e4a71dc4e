// One attachment to an AV engine's capture shared by every local consumer
// (the RTMP and RTC publishers, the live room's external devices, the MP4
// recorder). The engine keeps a single pair of capture sinks for each slot,
// so a second consumer attaching directly would take the pictures and sound
// away from the first; here each consumer joins and leaves on its own and
// all of them receive every captured buffer.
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

// The capture slots local consumers share: AVCaptureStart/AVCaptureStop and
// AVCaptureStart2/AVCaptureStop2.
enum class CaptureSlot { First, Second };

// The process's fan-out over one AV engine's capture slot: one per engine
// object and slot, made on first use and kept for the life of the process (it
// owns no thread). A null engine gives a fan-out that never attaches.
CaptureFanout& captureFanoutOf(IYaloAVEngine* engine, CaptureSlot slot = CaptureSlot::First);

// One consumer's place in the fan-outs: it remembers where its sinks went, so
// that stop leaves exactly that fan-out even when the consumer's choice of
// engine has changed since.
class CaptureAttachment {
public:
    // Joins `fanout` with these sinks (either may be null); the consumer's
    // earlier sinks, wherever they went, leave after the new ones have joined,
    // so a capture they share is not closed in between.
    bool start(CaptureFanout& fanout, IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video);
    // Leaves what the last start joined; nothing when it has left already.
    void stop();
    bool attached();

private:
    struct Place {
        CaptureFanout* fanout = nullptr;
        IYaloAudioCaptureEvent* audio = nullptr;
        IYaloVideoCaptureEvent* video = nullptr;
        bool operator==(const Place& o) const { return fanout == o.fanout && audio == o.audio && video == o.video; }
        bool operator!=(const Place& o) const { return !(*this == o); }
    };
    std::mutex mu_;  // never held while calling a fan-out
    Place current_;
};

// A start/stop pair for one consumer of a fan-out: stop detaches what the
// last start attached.
struct SharedCaptureControl {
    CaptureFanout::Start start;
    CaptureFanout::Stop stop;
};
SharedCaptureControl sharedEngineCapture(CaptureFanout& fanout);
// The same over `engine`'s first capture slot.
SharedCaptureControl sharedEngineCapture(IYaloAVEngine* engine);
// The same over the AV engine library's first capture slot (GetIYaloAVEngine,
// looked up at each start).
SharedCaptureControl sharedEngineCapture();

}  // namespace yalo
