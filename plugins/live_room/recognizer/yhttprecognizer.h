// The HTTP speech recognizer: one utterance as one chunked PUT to the recognition
// service, the MP3 blocks written into the open body as they arrive, the service's
// answer read once the page stops the capture and mapped to a result code.
//
// Start, finish and cancel run on the plug-in main thread; WriteAudio on the engine's
// capture thread. The body is set and cleared under bodyLock, which WriteAudio holds
// while it writes, so no block goes into a body that is being ended. Every network wait
// is bounded: connecting by the connect time-out, the TLS handshake and the request's
// head together by the answer time-out, each later send by the connect time-out and the
// answer as a whole by the answer time-out (Settings).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "recognizer_settings.h"

class YALORecognizer {
public:
    using FinishCallback = std::function<void(int code, const std::string& text)>;

    // The most of the answer that is read.
    static constexpr size_t kAnswerLimit = 10240;

    explicit YALORecognizer(const yrecognizer::Settings& settings = yrecognizer::Settings::FromConfig());
    virtual ~YALORecognizer();

    virtual void OnError(int code);
    virtual void WriteAudio(const char* data, int length);

    void StartRecordAudio();
    void RecordAudioFinish(const FinishCallback& callback);
    void RecordAudioCancle();
    void PostLog(int type, const std::string& text);

    // The "param" header: the indented JSON object of cuid, fm, fr and uid on one line.
    static std::string ParamHeader(const std::string& cuid);
    // The result code of an answer text (12 when it is no JSON object, or has no
    // "status"); *whole is false when the answer is not a JSON object at all.
    static int AnswerCode(const std::string& answer, bool* isObject);

    const std::string& paramHeader() const { return param; }

private:
    yrecognizer::Settings settings;
    Poco::URI url;
    std::string param;
    Poco::Net::HTTPRequest request;
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    std::mutex bodyLock;
    std::ostream* body = nullptr;
    bool sslInitialised = false;
    // A start was asked for: its finish answers, with the failure code when the
    // start could not connect.
    bool started = false;
};
