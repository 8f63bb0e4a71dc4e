#include "yipc_channel.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform_os/named_sync.h"

using platform_os::NamedEvent;
using platform_os::NamedMutex;
using platform_os::NamedSharedMemory;

const char16_t kHeadChannelName[] = u"YALOVazoziZoziza_Channel_HeadSteam";

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string HeadChannelName() {
    static const std::u16string name = [] {
        const char* text = std::getenv("YALO_HEAD_CHANNEL_NAME");
        if (!text || !*text) return std::u16string(kHeadChannelName);
        std::u16string out;
        for (const char* c = text; *c; ++c) out += char16_t(static_cast<unsigned char>(*c));
        return out;
    }();
    return name;
}

namespace {
constexpr int kPollMs = 50;  // threads look at the stop flag at least this often
constexpr size_t kSpareBuffers = 2;  // message buffers kept for use again

// Another process shares the port mutex: a peer that died holding it hands it over
// (robust mutex), one that is stuck holding it is waited for one poll at a time, so
// that a stop is seen within its bound.
bool LockPort(NamedMutex& port) {
    const NamedMutex::LockResult r = port.lock(kPollMs);
    return r == NamedMutex::LockResult::Acquired || r == NamedMutex::LockResult::Abandoned;
}

uint32_t LengthOf(const uint8_t* s) {
    return (uint32_t(s[1]) << 24) | (uint32_t(s[2]) << 16) | (uint32_t(s[3]) << 8) | s[4];
}

// Fills an empty section with one message; false when the section is full.
bool WriteSection(uint8_t* s, const uint8_t* data, size_t size) {
    if (s[0] != 0) return false;
    const uint32_t length = uint32_t(size);
    s[1] = uint8_t(length >> 24);
    s[2] = uint8_t(length >> 16);
    s[3] = uint8_t(length >> 8);
    s[4] = uint8_t(length);
    if (length) std::memcpy(s + yIPCChannelCore::kHeader, data, length);
    s[0] = 1;
    return true;
}
}  // namespace

// One direction: its section, events and port mutex.
struct yIPCChannelCore::Direction {
    Direction(const std::string& base, const char* tag)
        : section(base + "_" + tag, kHeader + kCapacity),
          canRead(base + "_CanRead" + tag, false, false),
          canWrite(base + "_CanWrite" + tag, false, false),
          port(base + "_Port" + tag) {}
    bool valid() const { return section.valid() && canRead.valid() && canWrite.valid() && port.valid(); }
    std::string error() const {
        if (!section.valid()) return "section: " + section.error();
        if (!canRead.valid()) return "CanRead: " + canRead.error();
        if (!canWrite.valid()) return "CanWrite: " + canWrite.error();
        return "port mutex: " + port.error();
    }
    uint8_t* bytes() const { return static_cast<uint8_t*>(section.data()); }

    NamedSharedMemory section;
    NamedEvent canRead, canWrite;
    NamedMutex port;
};

yIPCChannelCore::yIPCChannelCore(const std::string& name) : m_name(name) {}

yIPCChannelCore::~yIPCChannelCore() {
    m_stop = true;
    m_cv.notify_all();
    if (m_reader.joinable()) m_reader.join();
    if (m_sender.joinable()) m_sender.join();
}

bool yIPCChannelCore::Start(int port, ChannelReceive receive, void* context) {
    if (port != 1 && port != 2) {
        m_error = "port must be 1 or 2";
        return false;
    }
    if (m_reader.joinable() || m_sender.joinable()) {
        m_error = "already started";
        return false;
    }
    auto oneToTwo = std::make_unique<Direction>(m_name, "1to2");
    auto twoToOne = std::make_unique<Direction>(m_name, "2to1");
    if (!oneToTwo->valid() || !twoToOne->valid()) {
        m_error = !oneToTwo->valid() ? oneToTwo->error() : twoToOne->error();
        return false;
    }
    m_port = port;
    m_receive = receive;
    m_context = context;
    m_out = std::move(port == 1 ? oneToTwo : twoToOne);
    m_in = std::move(port == 1 ? twoToOne : oneToTwo);
    m_stop = false;
    m_running = 2;
    m_reader = std::thread(&yIPCChannelCore::ReaderLoop, this);
    m_sender = std::thread(&yIPCChannelCore::SenderLoop, this);
    return true;
}

int yIPCChannelCore::Send(const uint8_t* data, size_t size) {
    if (size > kCapacity) return kTooLarge;
    std::unique_lock<std::mutex> l(m_mutex);
    if (!m_out || m_stop.load()) return kNotStarted;
    // Nothing queued or being queued ahead and the section free: the message goes
    // straight into it.
    if (m_queue.empty() && !m_writing && m_filling == 0 &&
        m_out->port.lock(0) == NamedMutex::LockResult::Acquired) {
        const bool written = WriteSection(m_out->bytes(), data, size);
        m_out->port.unlock();
        if (written) {
            l.unlock();
            m_out->canRead.set();
            return kOk;
        }
    }
    // Message buffers are used again: a fresh one of a picture's size costs its pages.
    std::vector<uint8_t> message;
    if (!m_spare.empty()) {
        message = std::move(m_spare.back());
        m_spare.pop_back();
    }
    // The copy is made outside the lock: held over it, the lock kept the sender thread
    // from taking the next message for as long as a picture takes to copy.
    ++m_filling;
    l.unlock();
    message.assign(data, data + size);
    l.lock();
    --m_filling;
    if (m_queue.size() >= kQueueLimit) {
        m_spare.push_back(std::move(m_queue.front()));
        m_queue.pop_front();
        m_dropped.fetch_add(1);
    }
    m_queue.push_back(std::move(message));
    m_cv.notify_all();
    return kOk;
}

size_t yIPCChannelCore::pending() {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_queue.size();
}

bool yIPCChannelCore::Stop(int timeoutMs) {
    m_stop = true;
    std::unique_lock<std::mutex> l(m_mutex);
    m_cv.notify_all();
    return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                         [this] { return m_running == 0; });
}

void yIPCChannelCore::ThreadEnded() {
    std::lock_guard<std::mutex> l(m_mutex);
    --m_running;
    m_cv.notify_all();
}

void yIPCChannelCore::ReaderLoop() {
    while (!m_stop.load()) {
        // The event only wakes the reader; the state byte decides, so a wake-up that
        // came before this port opened is not lost.
        m_in->canRead.wait(kPollMs);
        if (m_stop.load()) break;
        if (!LockPort(m_in->port)) continue;
        uint8_t* s = m_in->bytes();
        const bool full = s[0] == 1;
        const uint32_t length = full ? LengthOf(s) : 0;
        if (full && length > kCapacity) s[0] = 0;  // a length beyond the section is dropped unread
        m_in->port.unlock();
        if (!full) continue;
        // The message is handed over where it lies: a full section is left alone by
        // the writer, so it is emptied only once the receiver is done with it.
        if (length <= kCapacity && m_receive) m_receive(m_context, s + kHeader, length);
        if (length <= kCapacity) {
            bool emptied = false;
            while (!emptied && !m_stop.load()) {
                if (!LockPort(m_in->port)) continue;
                s[0] = 0;
                emptied = true;
                m_in->port.unlock();
            }
            if (!emptied) break;
        }
        m_in->canWrite.set();
    }
    ThreadEnded();
}

void yIPCChannelCore::SenderLoop() {
    for (;;) {
        std::vector<uint8_t> message;
        {
            std::unique_lock<std::mutex> l(m_mutex);
            m_cv.wait(l, [this] { return m_stop.load() || !m_queue.empty(); });
            if (m_stop.load()) break;
            message = std::move(m_queue.front());
            m_queue.pop_front();
            m_writing = true;
        }
        bool written = false;
        while (!written && !m_stop.load()) {
            if (LockPort(m_out->port)) {
                written = WriteSection(m_out->bytes(), message.data(), message.size());
                m_out->port.unlock();
                if (!written) m_out->canWrite.wait(kPollMs);
            }
        }
        if (written) m_out->canRead.set();
        std::lock_guard<std::mutex> l(m_mutex);
        m_writing = false;
        if (m_spare.size() < kSpareBuffers) m_spare.push_back(std::move(message));
    }
    ThreadEnded();
}

// ---- Process-wide channels by name ------------------------------------------------------------
namespace HeadChannel {
namespace {
std::mutex& MapLock() {
    static auto* m = new std::mutex();
    return *m;
}
std::map<std::u16string, std::shared_ptr<yIPCChannelCore>>& Channels() {
    static auto* m = new std::map<std::u16string, std::shared_ptr<yIPCChannelCore>>();
    return *m;
}
std::shared_ptr<yIPCChannelCore> Find(const std::u16string& name) {
    std::lock_guard<std::mutex> l(MapLock());
    auto it = Channels().find(name);
    return it == Channels().end() ? nullptr : it->second;
}
}  // namespace

bool Open(const std::u16string& name, int port, ChannelReceive receive, void* context) {
    std::lock_guard<std::mutex> l(MapLock());
    if (Channels().count(name)) return false;
    auto channel = std::make_shared<yIPCChannelCore>(Utf16ToUtf8(name));
    if (!channel->Start(port, receive, context)) return true;
    Channels()[name] = channel;
    return false;
}

int Send(const std::u16string& name, const uint8_t* data, size_t size) {
    auto channel = Find(name);
    return channel ? channel->Send(data, size) : 1;
}

int Stop(const std::u16string& name, int timeoutMs) {
    auto channel = Find(name);
    if (!channel) return 1;
    return channel->Stop(timeoutMs) ? 0 : 2;
}

bool Close(const std::u16string& name) {
    std::shared_ptr<yIPCChannelCore> channel;
    {
        std::lock_guard<std::mutex> l(MapLock());
        auto it = Channels().find(name);
        if (it == Channels().end()) return true;
        channel = std::move(it->second);
        Channels().erase(it);
    }
    channel->Stop(0);
    channel.reset();  // a sender still holding it deletes it when done
    return false;
}
}  // namespace HeadChannel
