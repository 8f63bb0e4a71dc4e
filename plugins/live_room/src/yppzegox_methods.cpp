// The extended build's page methods: speech capture into the HTTP or the WebSocket
// recognizer, cancelling a recognition, and the engine's sound-level monitor; the
// engine's audio callback that feeds the selected recognizer; the recognizers' life.
#include <Poco/Dynamic/Struct.h>
#include <Poco/Event.h>

#include "yhttprecognizer.h"
#include "ypp_request_value.h"
#include "yppzego.h"
#include "yppzego_module.h"
#include "ywsrecognizer.h"

namespace {

using YPPHelper::Value;

// The listener the engine runs for speech capture: 44.1 kHz mono, MP3 blocks.
constexpr int kListenRate = 44100;
constexpr int kListenChannels = 1;
constexpr int kListenMp3 = 2;

Value Object() { return Poco::DynamicStruct(); }

yalo::IYaloMediaEngine* Engine() { return yalo::getYaloMediaEngine(); }

std::string Member(const Value& params, const char* key) { return YPPHelper::ToText(YPPHelper::GetValue(params, key)); }

}  // namespace

void YPPZegoModule::makeRecognizers() {
    recordRecognizer.reset(new YALORecognizer());
    speechRecognizer.reset(new YALOWsRecognizer());
}

// Closes the audio path from its source to its end: no mode, no forwarding, the engine's callbacks
// withdrawn, and the recognizers freed last. Freed first, they could still be in use by
// forwardAudio.
void YPPZegoModule::stopRecognizers() {
    listenMode = -1;
    {
        // Taking the lock waits for a forwardAudio that is inside a recognizer, and later ones see
        // the flag and return. The recognizers can therefore go even when the engine does not
        // answer below.
        std::lock_guard<std::mutex> lock(forwardLock);
        forwardClosed = true;
    }
    // The engine keeps our callbacks: take them back before the code goes.
    if (listenerStarted.exchange(false)) {
        // Shared with the callback, because an answer that comes after the wait has timed out must
        // still find an event to set.
        auto stopped = std::make_shared<Poco::Event>();
        Engine()->stopAudioListener([stopped](int) { stopped->set(); });
        if (!stopped->tryWait(releaseWait))
            YPP_LOG_ERROR("stopAudioListener no answer from the engine after " + std::to_string(releaseWait) + "ms",
                          nullptr);
    }
    if (monitorStarted.exchange(false)) Engine()->stopSoundLevelMonitor(nullptr);
    // Closes the long connection and joins its threads, then the HTTP session.
    speechRecognizer.reset();
    recordRecognizer.reset();
}

void YPPZegoModule::forwardAudio(int code, int, int, const char* data, int length) {
    if (code != 0) return;
    // Held through the write itself, not just the check, since stopRecognizers relies on it to
    // wait for a block in progress.
    std::lock_guard<std::mutex> lock(forwardLock);
    if (forwardClosed) return;
    // Read once, so that a change from 1 to 2 between the two tests cannot send one block to both
    // recognizers. Mode -1 matches neither and the block is dropped.
    const int mode = listenMode;
    if (mode == 1 && recordRecognizer) recordRecognizer->WriteAudio(data, length);
    if (mode == 2 && speechRecognizer) speechRecognizer->SendAudio(data, length);
}

void YPPZegoModule::startAudioListener(const std::string& parameters) {
    runMethod(parameters, [this](const Value& p, YPPZego*, PP_Instance id, const Value& userData) {
        const std::string type = Member(p, "type");
        if (type == "recordTransfer") {
            // The mode is set and the recognizer started before the engine's listener, so the
            // first audio block already has a destination.
            listenMode = 1;
            recordRecognizer->StartRecordAudio();
        } else if (type == "speechTransfer") {
            const std::string startParams = YPPHelper::ToJson(YPPHelper::GetValue(p, "str"));
            const std::string voiceUrl = Member(p, "voiceUrl");
            listenMode = 2;
            YPPResultCallback reply = singleResult(userData, id);
            // reply is copied into the callback, as results may come after this handler has
            // returned. Each one carries the type speechTransfer, which sets it apart from other
            // answers with the same userData.
            speechRecognizer->Start(startParams, voiceUrl, [reply](int code, const std::string& text) {
                Value v = Object();
                YPPHelper::SetValue(v, "errNo", code);
                YPPHelper::SetValue(v, "errMsg", text);
                YPPHelper::SetValue(v, "type", std::string("speechTransfer"));
                reply(YPPHelper::ToJson(v));
            });
        }
        if (!stateTest(singleResult(userData, id))) return;
        // Noted before the engine receives a callback that holds this, so that stopRecognizers
        // knows it has one to take back.
        listenerStarted = true;
        Engine()->startAudioListener(
            [this](int code, int rate, int channels, char* data, int length) {
                forwardAudio(code, rate, channels, data, length);
            },
            kListenRate, kListenChannels, kListenMp3);
    });
}

void YPPZegoModule::stopAudioListener(const std::string& parameters) {
    runMethod(parameters, [this](const Value& p, YPPZego*, PP_Instance id, const Value& userData) {
        const std::string type = Member(p, "type");
        const std::string recordId = Member(p, "recordId");
        if (type == "recordTransfer") {
            // Cleared before the recording is finished, so blocks arriving from here on are no
            // longer added to it.
            listenMode = -1;
            YPPResultCallback reply = singleResult(userData, id);
            // The lambda refers to recordId and reply by reference, so it is valid only during
            // this call. Storing it for a later answer would need copies.
            recordRecognizer->RecordAudioFinish([&](int code, const std::string& text) {
                Value v = Object();
                YPPHelper::SetValue(v, "errNo", code);
                YPPHelper::SetValue(v, "errMsg", text);
                YPPHelper::SetValue(v, "recordId", recordId);
                reply(YPPHelper::ToJson(v));
            });
        } else if (type == "speechTransfer") {
            listenMode = -1;
            speechRecognizer->Stop();
        }
        // A second answer beside the recognizer's own: for recordTransfer the page gets one with
        // errMsg and recordId, and one with just the errNo of the engine's stop, both with the
        // same userData.
        YPPResultCallback callback = singleResult(userData, id);
        if (!stateTest(callback)) return;
        // Answers once, however often the engine calls it.
        auto once = std::make_shared<std::atomic<bool>>(false);
        Engine()->stopAudioListener([callback, once](int code) {
            // exchange returns the earlier value: false for the first call, which goes on to
            // answer, and true for later ones.
            if (once->exchange(true)) return;
            Value v = Object();
            YPPHelper::SetValue(v, "errNo", code);
            callback(YPPHelper::ToJson(v));
        });
    });
}

void YPPZegoModule::RecordAudioCancle(const std::string& parameters) {
    runMethod(parameters, [this](const Value& p, YPPZego*, PP_Instance id, const Value& userData) {
        const std::string type = Member(p, "type");
        if (type == "recordTransfer") {
            listenMode = -1;
            recordRecognizer->RecordAudioCancle();
        } else if (type == "speechTransfer") {
            listenMode = -1;
        }
        // Done for either type. The answer carries the duration, and delivering it also resets the
        // sound instance.
        Engine()->stopRecordAudio(recordStopCompletion(singleResultSoundReset(userData, id)));
    });
}

void YPPZegoModule::startSoundLevelMonitor(const std::string& parameters) {
    runMethod(parameters, [this](const Value& p, YPPZego*, PP_Instance id, const Value& userData) {
        const int cycle = YPPHelper::ToInt(YPPHelper::GetValue(p, "soundLevelCount"));
        YPPResultCallback callback = singleResult(userData, id);
        if (!stateTest(callback)) return;
        monitorStarted = true;
        Engine()->startSoundLevelMonitor(
            [callback](int first, int second) {
                Value v = Object();
                YPPHelper::SetValue(v, "errNo", first);
                YPPHelper::SetValue(v, "level", second);
                callback(YPPHelper::ToJson(v));
            },
            cycle);
    });
}

void YPPZegoModule::stopSoundLevelMonitor(const std::string& parameters) {
    runMethod(parameters, [this](const Value&, YPPZego*, PP_Instance id, const Value& userData) {
        if (!stateTest(singleResult(userData, id))) return;
        Engine()->stopSoundLevelMonitor(nullptr);
        // Cleared after the stop, so a shutdown that falls between the two lines stops the monitor
        // twice rather than not at all.
        monitorStarted = false;
    });
}
