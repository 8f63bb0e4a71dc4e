#include "yhttprecognizer.h"

#include <Poco/Dynamic/Struct.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "platform_os/text.h"
#include "sysutil.h"
#include "ypphelper.h"

namespace {

Poco::Timespan Ms(long ms) { return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms) * 1000); }

}  // namespace

YALORecognizer::YALORecognizer(const yrecognizer::Settings& s) : settings(s) {
    try {
        url = Poco::URI(settings.url);
    } catch (const Poco::Exception& e) {
        // The exception names the address, whose query may carry a credential.
        PostLog(1, "YALORecognizer bad url: " + platform_os::maskSecrets(e.displayText()));
    }
    Poco::Net::initializeSSL();
    sslInitialised = true;
    param = ParamHeader(SysUtil::GetMacAddress());
    std::string target = url.getPathEtc();
    if (target.empty()) target = "/";
    request = Poco::Net::HTTPRequest(Poco::Net::HTTPRequest::HTTP_PUT, target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setChunkedTransferEncoding(true);
    request.set("Content-Type", "audio/x-raw");
    request.set("param", param);
    request.setHost(url.getHost(), url.getPort());
    PostLog(1, "YALORecognizer::YALORecognizer param=" + param);
}

YALORecognizer::~YALORecognizer() {
    {
        std::lock_guard<std::mutex> lock(bodyLock);
        body = nullptr;
    }
    if (session) {
        try {
            session->reset();
        } catch (...) {
        }
        session.reset();
    }
    if (sslInitialised) Poco::Net::uninitializeSSL();
}

std::string YALORecognizer::ParamHeader(const std::string& cuid) {
    std::string out = "{";
    auto member = [&](const char* key, const std::string& jsonValue, bool last) {
        out += "  ";
        platform_os::appendJsonQuoted(out, key);
        out += " : ";
        out += jsonValue;
        if (!last) out += ",";
    };
    std::string quoted;
    platform_os::appendJsonQuoted(quoted, cuid);
    member("cuid", quoted, false);
    member("fm", "\"mp3\"", false);
    member("fr", "\"windows-x\"", false);
    member("uid", "12", true);
    out += "}";
    return out;
}

int YALORecognizer::AnswerCode(const std::string& answer, bool* isObject) {
    YPPHelper::Value root = YPPHelper::ParseJson(answer);
    bool object = !root.isEmpty() && root.type() == typeid(Poco::DynamicStruct);
    if (isObject) *isObject = object;
    if (!object || !YPPHelper::HasKey(root, "status")) return 12;
    std::string status = YPPHelper::ToText(YPPHelper::GetValue(root, "status"));
    if (status == "1") return 1;
    if (status == "2") return 2;
    if (status == "4") return 4;
    if (status == "5") return 5;
    if (status == "9") return 9;
    return 0;
}

void YALORecognizer::OnError(int code) { PostLog(1, "YALORecognizer::OnError code=" + std::to_string(code)); }

void YALORecognizer::WriteAudio(const char* data, int length) {
    if (!data || length <= 0) return;
    std::lock_guard<std::mutex> lock(bodyLock);
    if (!body) return;
    body->write(data, length);
    body->flush();
    // A body whose connection failed (or whose send timed out) takes no more blocks.
    if (!*body) {
        body = nullptr;
        PostLog(1, "YALORecognizer::WriteAudio send failed, the rest of the utterance is dropped");
    }
}

void YALORecognizer::StartRecordAudio() {
    started = true;
    if (session) {
        {
            std::lock_guard<std::mutex> lock(bodyLock);
            body = nullptr;
        }
        try {
            session->reset();
        } catch (...) {
        }
        session.reset();
    }
    try {
        // Connected here, so that the TLS handshake and the request's head together
        // keep within the answer time-out: a peer passing the handshake on a byte at a
        // time keeps every single read within its own time-out, never the start.
        const std::string host = url.getHost();
        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress(host, url.getPort()), Ms(settings.connectTimeoutMs));
        yrecognizer::ExchangeDeadline deadline(socket.impl()->sockfd(), settings.answerTimeoutMs);
        socket.setSendTimeout(Ms(settings.connectTimeoutMs));
        socket.setReceiveTimeout(Ms(settings.answerTimeoutMs));
        // Over TLS the session speaks through the secure socket (its handshake checks
        // the peer against the host name); the session never connects again.
        std::unique_ptr<Poco::Net::HTTPClientSession> next;
        if (url.getScheme() == "https")
            next.reset(new Poco::Net::HTTPClientSession(
                Poco::Net::SecureStreamSocket::attach(socket, host, yrecognizer::ClientContext(settings.caFile))));
        else
            next.reset(new Poco::Net::HTTPClientSession(socket));
        next->setTimeout(Ms(settings.connectTimeoutMs), Ms(settings.connectTimeoutMs), Ms(settings.answerTimeoutMs));
        next->setKeepAlive(true);
        session = std::move(next);
        std::ostream& out = session->sendRequest(request);
        out.flush();
        if (!out || deadline.expired()) throw Poco::TimeoutException("request not sent in time");
        std::lock_guard<std::mutex> lock(bodyLock);
        body = &out;
    } catch (const std::exception&) {
        // The finish then answers with the failure code.
        PostLog(1, "use poco receive Response fail when StartRecordAudio!");
    }
    PostLog(1, "YALORecognizer::StartRecordAudio");
}

void YALORecognizer::RecordAudioFinish(const FinishCallback& callback) {
    if (!started) return;
    int code = 12;
    std::string answer;
    try {
        if (!session) throw Poco::IllegalStateException("the start did not connect");
        {
            std::lock_guard<std::mutex> lock(bodyLock);
            body = nullptr;
        }
        // The end of the upload and the whole answer within the answer time-out.
        yrecognizer::ExchangeDeadline deadline(session->socket().impl()->sockfd(), settings.answerTimeoutMs);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        // Until the end of the body or the limit: the answer may come in several pieces.
        std::string buffer(kAnswerLimit, '\0');
        size_t got = 0;
        while (got < kAnswerLimit && in) {
            in.read(&buffer[got], static_cast<std::streamsize>(kAnswerLimit - got));
            std::streamsize n = in.gcount();
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (in.bad() || deadline.expired()) throw Poco::IOException("answer not read whole");
        buffer.resize(got);
        bool object = false;
        code = AnswerCode(buffer, &object);
        if (!object) throw Poco::DataFormatException("answer is no JSON object");
        answer = std::move(buffer);
    } catch (const std::exception&) {
        code = 12;
        answer.clear();
        PostLog(1, "use poco receive Response fail when RecordAudioFinish!");
    }
    if (callback) callback(code, answer);
    // The answer is the student's speech as text: the log names its size only.
    PostLog(1, "YALORecognizer::RecordAudioFinish code=" + std::to_string(code) +
                   " answer bytes=" + std::to_string(answer.size()));
}

void YALORecognizer::RecordAudioCancle() {
    if (!session) return;
    try {
        {
            std::lock_guard<std::mutex> lock(bodyLock);
            body = nullptr;
        }
        Poco::Net::HTTPResponse response;
        {
            yrecognizer::ExchangeDeadline deadline(session->socket().impl()->sockfd(), settings.answerTimeoutMs);
            session->receiveResponse(response);
        }
        // Nobody reads the answer: the connection is not reused with it half read.
        session->reset();
    } catch (const std::exception&) {
        PostLog(1, "use poco receive Response fail when RecordAudioCancle!");
    }
    PostLog(1, "YALORecognizer::RecordAudioFinish RecordAudioCancle");
}

void YALORecognizer::PostLog(int type, const std::string& text) {
    int level;
    if (type == 1) level = Yalo::Common::DEBUG;
    else if (type == 2) level = Yalo::Common::WARN;
    else if (type == 3) level = Yalo::Common::ERROR;
    else return;
    YPPHelper::WriteLog(level, text, nullptr, __FILE__, "YALORecognizer::PostLog", __LINE__);
}
