#include "capture_fanout.h"

#include <algorithm>

namespace yalo {

namespace {
template <typename T>
void erase(std::vector<T>& v, T item) {
    if (!item) return;
    auto it = std::find(v.begin(), v.end(), item);
    if (it != v.end()) v.erase(it);
}
}  // namespace

bool CaptureFanout::attach(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video) {
    if (!audio && !video) return false;
    std::lock_guard<std::mutex> control(controlMu_);
    const Member m{audio, video};
    if (std::find(members_.begin(), members_.end(), m) == members_.end()) {
        members_.push_back(m);
        if (audio) {
            std::lock_guard<std::recursive_mutex> l(audioMu_);
            audio_.push_back(audio);
        }
        if (video) {
            std::lock_guard<std::recursive_mutex> l(videoMu_);
            video_.push_back(video);
        }
    }
    if (started_) return true;
    started_ = start_ ? start_(this, this) : false;
    if (!started_) {
        // Nothing flows: leave no consumer behind that the next attach would revive.
        members_.erase(std::remove(members_.begin(), members_.end(), m), members_.end());
        {
            std::lock_guard<std::recursive_mutex> l(audioMu_);
            erase(audio_, audio);
        }
        std::lock_guard<std::recursive_mutex> l(videoMu_);
        erase(video_, video);
        if (stop_) stop_();
    }
    return started_;
}

void CaptureFanout::detach(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video) {
    std::lock_guard<std::mutex> control(controlMu_);
    const Member m{audio, video};
    auto it = std::find(members_.begin(), members_.end(), m);
    if (it == members_.end()) return;
    members_.erase(it);
    {
        std::lock_guard<std::recursive_mutex> l(audioMu_);
        erase(audio_, audio);
    }
    {
        std::lock_guard<std::recursive_mutex> l(videoMu_);
        erase(video_, video);
    }
    if (members_.empty() && started_) {
        started_ = false;
        if (stop_) stop_();
    }
}

bool CaptureFanout::attached() {
    std::lock_guard<std::mutex> control(controlMu_);
    return started_;
}

void CaptureFanout::OnRecordAudioCallback(const uint8_t* data, int bytes, int64_t timestampNs) {
    std::lock_guard<std::recursive_mutex> l(audioMu_);
    // A copy: a sink may leave from inside its own callback.
    const std::vector<IYaloAudioCaptureEvent*> sinks = audio_;
    for (IYaloAudioCaptureEvent* s : sinks) s->OnRecordAudioCallback(data, bytes, timestampNs);
}

void CaptureFanout::OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timestampNs,
                                          int width, int height) {
    std::lock_guard<std::recursive_mutex> l(videoMu_);
    const std::vector<IYaloVideoCaptureEvent*> sinks = video_;
    for (IYaloVideoCaptureEvent* s : sinks) s->OnRecordVideoCallback(planes, strides, timestampNs, width, height);
}

CaptureFanout& engineCaptureFanout() {
    static auto* fanout = new CaptureFanout(
        [](IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) { return GetIYaloAVEngine()->AVCaptureStart(a, v); },
        [] { GetIYaloAVEngine()->AVCaptureStop(); });
    return *fanout;
}

SharedCaptureControl sharedEngineCapture(CaptureFanout& fanout) {
    auto current = std::make_shared<std::pair<IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*>>();
    auto mu = std::make_shared<std::mutex>();
    SharedCaptureControl c;
    c.start = [&fanout, current, mu](IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) {
        std::pair<IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*> previous;
        {
            std::lock_guard<std::mutex> l(*mu);
            previous = *current;
            *current = {a, v};
        }
        // Attaching again replaces this consumer's earlier sinks, as the engine
        // does (the new ones join first, so the capture is not closed between).
        const bool ok = fanout.attach(a, v);
        if (previous != std::make_pair(a, v) && (previous.first || previous.second))
            fanout.detach(previous.first, previous.second);
        return ok;
    };
    c.stop = [&fanout, current, mu] {
        std::pair<IYaloAudioCaptureEvent*, IYaloVideoCaptureEvent*> previous;
        {
            std::lock_guard<std::mutex> l(*mu);
            previous = *current;
            *current = {};
        }
        if (previous.first || previous.second) fanout.detach(previous.first, previous.second);
    };
    return c;
}

}  // namespace yalo
