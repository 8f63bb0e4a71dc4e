// Results to the page: the result callbacks the handlers build and the engine
// completions that wrap them. A delivery holds instanceLock from the lookup of its
// instance until the instance has returned, so an instance cannot be destroyed during a
// delivery and none starts after the instance left the registry.
#include <memory>

#include <Poco/Dynamic/Struct.h>
#include <mutex>

#include "ypp_request_value.h"
#include "yppzego.h"
#include "yppzego_module.h"

namespace {

using YPPHelper::Value;

// The one use of a result callback, shared by every copy of the completion that holds it.
class Holder {
public:
    explicit Holder(YPPResultCallback callback) : callback_(std::move(callback)) {}
    // Of two threads answering at once, one gets the callback and the other an empty function. The
    // caller runs what it got after the mutex is released, so a slow delivery does not block
    // another take.
    YPPResultCallback take() {
        std::lock_guard<std::mutex> lock(mutex_);
        YPPResultCallback taken;
        // Swapping with an empty local leaves callback_ empty for certain; a moved-from function
        // object need not be.
        taken.swap(callback_);
        return taken;
    }

private:
    std::mutex mutex_;
    YPPResultCallback callback_;
};

// The common base of the engine's answers. Completions that have more to tell parse this text
// again and add their own members to it.
std::string Result(int code, const std::string& message) {
    Value v = Poco::DynamicStruct();
    YPPHelper::SetValue(v, "errNo", code);
    YPPHelper::SetValue(v, "errMsg", message);
    return YPPHelper::ToJson(v);
}

}  // namespace

// The element is captured by id and looked up at delivery, so an answer for an element that has
// gone finds nothing and is dropped. userData travels back inside the answer, which lets the page
// match it to its call.
YPPResultCallback YPPZegoModule::singleResult(const Value& userData, PP_Instance id) {
    return [this, userData, id](const std::string& text) {
        Value result = YPPHelper::ParseJson(text);
        YPPHelper::SetValue(result, "userData", userData);
        // Taken after the text is parsed, so a long answer does not hold up other deliveries while
        // it is read.
        std::lock_guard<std::recursive_mutex> lock(instanceLock);
        if (YPPZego* instance = findInstance(id)) instance->onCallback(YPPHelper::ToJson(result));
    };
}

YPPResultCallback YPPZegoModule::singleResultWithEnable(const Value& userData, PP_Instance id, bool enable) {
    return [this, userData, id, enable](const std::string& text) {
        Value result = YPPHelper::ParseJson(text);
        YPPHelper::SetValue(result, "userData", userData);
        YPPHelper::SetValue(result, "bEnable", enable);
        std::lock_guard<std::recursive_mutex> lock(instanceLock);
        if (YPPZego* instance = findInstance(id)) instance->onCallback(YPPHelper::ToJson(result));
    };
}

YPPResultCallback YPPZegoModule::singleResultSoundReset(const Value& userData, PP_Instance id) {
    return [this, userData, id](const std::string& text) {
        Value result = YPPHelper::ParseJson(text);
        YPPHelper::SetValue(result, "userData", userData);
        // Stands before the lookup, so the sound instance is reset even when the element that
        // asked no longer exists.
        setSoundInstance(0);
        std::lock_guard<std::recursive_mutex> lock(instanceLock);
        if (YPPZego* instance = findInstance(id)) instance->onCallback(YPPHelper::ToJson(result));
    };
}

YPPResultCallback YPPZegoModule::broadcastResult(const Value& userData) {
    return [this, userData](const std::string& text) {
        // Cleared before an element hears the answer: a page that reacts with a new call at once
        // no longer meets the busy state of this one.
        sdkBusy = false;
        Value result = YPPHelper::ParseJson(text);
        YPPHelper::SetValue(result, "userData", userData);
        // Built once and outside the lock, since each element receives the same text, including
        // the userData of the one that made the call.
        const std::string json = YPPHelper::ToJson(result);
        std::lock_guard<std::recursive_mutex> lock(instanceLock);
        for (const auto& entry : instances)
            if (entry.second) entry.second->onCallback(json);
    };
}

YPPResultCallback YPPZegoModule::releaseWaitResult(std::shared_ptr<ReleaseWait> wait) {
    return [this, wait](const std::string& text) {
        // Once the waiter has given up, this callback leaves sdkInited and releasing as they are
        // and only sets the event.
        if (wait->gaveUp) {
            wait->event.set();
            return;
        }
        Value result = YPPHelper::ParseJson(text);
        if (YPPRequest::Int(result, "errNo") != 0) {
            YPPHelper::WriteLog(Yalo::Common::ERROR, "ReleaseSDK: " + text, nullptr, __FILE__,
                                "YPPZegoModule::releaseSDK", __LINE__);
        } else {
            sdkInited = false;
            YPPHelper::WriteLog(Yalo::Common::DEBUG, "ReleaseSDK Successed.", nullptr, __FILE__,
                                "YPPZegoModule::releaseSDK", __LINE__);
        }
        // Reached after a failed release too, which ends the releasing state but leaves sdkInited
        // untouched here. Both flags are written before the event is set, so whoever wakes on it
        // finds them settled.
        releasing = false;
        wait->event.set();
    };
}

// No Holder wraps this one, so it delivers for each level reported. Level 40 reaches the page as
// volumn 40, errNo 0, an empty errMsg and a userData whose callback member is callbackName.
yalo::CodeCallback YPPZegoModule::volumeCallback(const std::string& callbackName, PP_Instance id) {
    return [this, callbackName, id](int level) {
        Value userData = Poco::DynamicStruct();
        YPPHelper::SetValue(userData, "callback", callbackName);
        Value result = Poco::DynamicStruct();
        YPPHelper::SetValue(result, "volumn", level);
        YPPHelper::SetValue(result, "errNo", 0);
        YPPHelper::SetValue(result, "errMsg", std::string());
        YPPHelper::SetValue(result, "userData", userData);
        std::lock_guard<std::recursive_mutex> lock(instanceLock);
        if (YPPZego* instance = findInstance(id)) instance->onCallback(YPPHelper::ToJson(result));
    };
}

// A second answer from the engine takes an empty function from the holder and sends nothing.
yalo::ResultCallback YPPZegoModule::plainCompletion(YPPResultCallback callback) {
    auto holder = std::make_shared<Holder>(std::move(callback));
    return [holder](int code, std::string message) {
        if (YPPResultCallback cb = holder->take()) cb(Result(code, message));
    };
}

yalo::ResultCallback YPPZegoModule::initCompletion(YPPResultCallback callback) {
    auto holder = std::make_shared<Holder>(std::move(callback));
    return [this, holder](int code, std::string message) {
        // Set before the callback runs, so code started by the delivery already sees the SDK as
        // started. It stands outside the one-time take and therefore does not depend on the
        // callback being still there.
        if (code == 0) sdkInited = true;
        if (YPPResultCallback cb = holder->take()) cb(Result(code, message));
    };
}

yalo::ResultCallback YPPZegoModule::releaseCompletion(YPPResultCallback callback) {
    auto holder = std::make_shared<Holder>(std::move(callback));
    // The lambda keeps its own share of the flag because it may outlive the module; reading alive
    // through this would then touch a destroyed object.
    std::shared_ptr<std::atomic<bool>> live = alive;
    return [this, holder, live](int code, std::string message) {
        // An answer after the module is gone (a blocking release that gave up) only drops
        // what it holds.
        if (!*live) return;
        if (code == 0) sdkInited = false;
        if (YPPResultCallback cb = holder->take()) cb(Result(code, message));
    };
}

yalo::StreamResultCallback YPPZegoModule::streamCompletion(YPPResultCallback callback) {
    auto holder = std::make_shared<Holder>(std::move(callback));
    return [holder](int code, std::string message, std::string streamId) {
        YPPResultCallback cb = holder->take();
        if (!cb) return;
        // The base answer is extended, not replaced: code 0 with stream 1001 gives errNo 0, the
        // message as errMsg, and streamId 1001.
        Value v = YPPHelper::ParseJson(Result(code, message));
        YPPHelper::SetValue(v, "streamId", streamId);
        cb(YPPHelper::ToJson(v));
    };
}

yalo::CodeCallback YPPZegoModule::recordStopCompletion(YPPResultCallback callback) {
    auto holder = std::make_shared<Holder>(std::move(callback));
    return [holder](int duration) {
        YPPResultCallback cb = holder->take();
        if (!cb) return;
        // The engine hands over a duration and no error code, so errNo is a fixed 0 in this
        // answer.
        Value v = YPPHelper::ParseJson(Result(0, ""));
        YPPHelper::SetValue(v, "duration", duration);
        cb(YPPHelper::ToJson(v));
    };
}
