/*
 * Delivers one capture stream to several consumers and starts or stops the capture as the first
 * joins and the last leaves. Control calls run under controlMu_ and edit the sink lists under the
 * audio or video lock, which the capture callbacks hold while delivering. A process-wide table
 * supplies one fan-out for each engine and slot. An attachment remembers which fan-out and sinks a
 * consumer used last, and the control pairs at the end wrap it in start and stop functions.
 */
#include "capture_fanout.h"

#include <algorithm>
#include <map>

namespace yalo {

namespace {
template <typename T>
void erase(std::vector<T>& v, T item) {
    // Null sinks are never listed, so a consumer with only audio or only video has nothing to
    // remove on the other side.
    if (!item) return;
    auto it = std::find(v.begin(), v.end(), item);
    // Only one entry goes: a sink that belongs to two different pairs is listed once for each.
    if (it != v.end()) v.erase(it);
}
}  // namespace

bool CaptureFanout::attach(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video) {
    if (!audio && !video) return false;
    std::lock_guard<std::mutex> control(controlMu_);
    const Member m{audio, video};
    // Attaching the same pair twice adds nothing, so a single detach removes it.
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
    // The sinks are listed before this call, so the first captured buffer already reaches them.
    // controlMu_ stays held, so start_ must not call attach or detach on this thread.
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
        // This runs after a failed start as well, so stop_ has to accept a capture that never
        // began.
        if (stop_) stop_();
    }
    return started_;
}

void CaptureFanout::detach(IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video) {
    std::lock_guard<std::mutex> control(controlMu_);
    const Member m{audio, video};
    auto it = std::find(members_.begin(), members_.end(), m);
    // The whole pair must match: after attach(a, v), detach(a, null) removes nothing.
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
    // A sink that another sink's callback removes during this loop still gets the current buffer.
    for (IYaloAudioCaptureEvent* s : sinks) s->OnRecordAudioCallback(data, bytes, timestampNs);
}

void CaptureFanout::OnRecordVideoCallback(const uint8_t* const planes[3], const int strides[3], int64_t timestampNs,
                                          int width, int height) {
    // Video has its own lock, so a slow picture consumer does not hold up sound.
    std::lock_guard<std::recursive_mutex> l(videoMu_);
    const std::vector<IYaloVideoCaptureEvent*> sinks = video_;
    for (IYaloVideoCaptureEvent* s : sinks) s->OnRecordVideoCallback(planes, strides, timestampNs, width, height);
}

CaptureFanout& captureFanoutOf(IYaloAVEngine* engine, CaptureSlot slot) {
    static auto* mu = new std::mutex();
    static auto* fanouts = new std::map<std::pair<IYaloAVEngine*, CaptureSlot>, std::unique_ptr<CaptureFanout>>();
    std::lock_guard<std::mutex> l(*mu);
    // The map holds pointers, so a returned fan-out keeps its address. The functions stored below
    // keep the raw engine pointer, which must stay valid for as long as they can be called.
    std::unique_ptr<CaptureFanout>& f = (*fanouts)[{engine, slot}];
    if (!f) {
        if (slot == CaptureSlot::First)
            f.reset(new CaptureFanout(
                [engine](IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) {
                    return engine && engine->AVCaptureStart(a, v);
                },
                [engine] {
                    if (engine) engine->AVCaptureStop();
                }));
        else
            f.reset(new CaptureFanout(
                [engine](IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) {
                    return engine && engine->AVCaptureStart2(a, v);
                },
                [engine] {
                    if (engine) engine->AVCaptureStop2();
                }));
    }
    return *f;
}

bool CaptureAttachment::start(CaptureFanout& fanout, IYaloAudioCaptureEvent* audio, IYaloVideoCaptureEvent* video) {
    const Place next{&fanout, audio, video};
    Place previous;
    {
        std::lock_guard<std::mutex> l(mu_);
        previous = current_;
        current_ = next;
    }
    const bool ok = fanout.attach(audio, video);
    // Restarting with the same place must skip the detach, which would remove the membership just
    // confirmed. A different earlier place is left even when the new attach failed.
    if (previous.fanout && previous != next) previous.fanout->detach(previous.audio, previous.video);
    if (!ok) {
        // Nothing joined: a later stop has nothing to leave.
        std::lock_guard<std::mutex> l(mu_);
        // The lock was released during attach, so another start may have recorded its own place,
        // which must not be wiped.
        if (current_ == next) current_ = Place();
    }
    return ok;
}

void CaptureAttachment::stop() {
    Place previous;
    {
        std::lock_guard<std::mutex> l(mu_);
        previous = current_;
        // Clearing the place under the lock lets only one of two competing stops detach it.
        current_ = Place();
    }
    if (previous.fanout) previous.fanout->detach(previous.audio, previous.video);
}

bool CaptureAttachment::attached() {
    std::lock_guard<std::mutex> l(mu_);
    return current_.fanout != nullptr;
}

namespace {
SharedCaptureControl sharedCapture(std::function<CaptureFanout&()> fanout) {
    // Both functions, and any copies of them, share this one attachment; every call to
    // sharedCapture makes a new one.
    auto attachment = std::make_shared<CaptureAttachment>();
    SharedCaptureControl c;
    c.start = [fanout, attachment](IYaloAudioCaptureEvent* a, IYaloVideoCaptureEvent* v) {
        return attachment->start(fanout(), a, v);
    };
    c.stop = [attachment] { attachment->stop(); };
    return c;
}
}  // namespace

SharedCaptureControl sharedEngineCapture(CaptureFanout& fanout) {
    // The fan-out is held by reference and must outlive the returned functions.
    return sharedCapture([&fanout]() -> CaptureFanout& { return fanout; });
}

SharedCaptureControl sharedEngineCapture(IYaloAVEngine* engine) { return sharedEngineCapture(captureFanoutOf(engine)); }

SharedCaptureControl sharedEngineCapture() {
    return sharedCapture([]() -> CaptureFanout& { return captureFanoutOf(GetIYaloAVEngine()); });
}

}  // namespace yalo
