// A named two-port message channel between processes over shared memory, and the
// process-wide head channels built on it.
//
// Each direction has one named section: a state byte (0 empty, 1 full), the message
// length as a big-endian 32-bit number, then the message. Port 1 writes the "1to2"
// section and reads "2to1"; port 2 the other way round. A writer fills an empty section
// and signals the direction's "CanRead" event; the reader empties it and signals
// "CanWrite". The direction's port mutex guards the section; it is held for one copy at
// most, and every wait on it or on an event has a time-out, so a peer that is stuck or
// gone never keeps a stop from ending. One message is in flight per direction. A
// message goes straight into the section when nothing is queued ahead and the section is
// free, else a sender thread writes the queued messages in order; a reader thread hands
// each received message whole to the receive callback where it lies in the section, and
// empties the section when the callback returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform_os {
class NamedEvent;
class NamedMutex;
class NamedSharedMemory;
}  // namespace platform_os

// Receives one whole message on the channel's reader thread. The bytes are the shared
// section's, valid during the call only; the other process can write into them (it
// should not while the section is full), so a receiver reads each field it checks once.
using ChannelReceive = void (*)(void* context, const uint8_t* data, size_t size);

class yIPCChannelCore {
public:
    static constexpr size_t kCapacity = size_t(1) << 20;  // largest message, bytes
    static constexpr size_t kHeader = 5;                   // state byte and length
    static constexpr size_t kQueueLimit = 8;               // queued messages; older ones give way

    // Send results.
    static constexpr int kOk = 0;
    static constexpr int kNotStarted = 1;
    static constexpr int kTooLarge = 2;

    explicit yIPCChannelCore(const std::string& name);
    ~yIPCChannelCore();  // stops and joins the threads
    yIPCChannelCore(const yIPCChannelCore&) = delete;
    yIPCChannelCore& operator=(const yIPCChannelCore&) = delete;

    // Opens the named objects and starts the threads as port 1 or 2; false when an
    // object cannot be opened (the reason in error()).
    bool Start(int port, ChannelReceive receive, void* context);
    // Queues one message for the other port (see the results above).
    int Send(const uint8_t* data, size_t size);
    // Asks the threads to end and waits up to timeoutMs for them; true when they ended.
    bool Stop(int timeoutMs);

    const std::string& error() const { return m_error; }
    int port() const { return m_port; }
    // Messages queued and not yet written.
    size_t pending();
    // Messages given way to because the queue was full.
    uint64_t dropped() const { return m_dropped.load(); }

private:
    struct Direction;
    void ReaderLoop();
    void SenderLoop();
    void ThreadEnded();

    std::string m_name;
    std::string m_error;
    int m_port = 0;
    ChannelReceive m_receive = nullptr;
    void* m_context = nullptr;
    std::unique_ptr<Direction> m_out, m_in;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::vector<uint8_t>> m_queue;
    std::vector<std::vector<uint8_t>> m_spare;  // message buffers to use again
    bool m_writing = false;                     // the sender thread holds a message, under m_mutex
    int m_filling = 0;                          // messages being copied for the queue, under m_mutex
    std::atomic<bool> m_stop{false};
    int m_running = 0;  // threads not yet ended, under m_mutex
    std::atomic<uint64_t> m_dropped{0};
    std::thread m_reader, m_sender;
};

// The process-wide channels by name (the live player's head channel).
namespace HeadChannel {
// Creates and starts the channel when none of that name is open; an open one is reused
// untouched. false when the channel is open afterwards, true when it cannot be made.
bool Open(const std::u16string& name, int port, ChannelReceive receive, void* context);
// Queues one message; 1 (dropped) when no channel of that name is open.
int Send(const std::u16string& name, const uint8_t* data, size_t size);
// Waits up to timeoutMs for the channel's threads to end: 0 when they did, 1 when no
// channel of that name is open, 2 on time-out.
int Stop(const std::u16string& name, int timeoutMs);
// Removes, stops and deletes the channel; true when none of that name was open.
bool Close(const std::u16string& name);
}  // namespace HeadChannel

extern const char16_t kHeadChannelName[];
// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
// The head channel's name: kHeadChannelName, or the text of YALO_HEAD_CHANNEL_NAME when
// set (tests running side by side keep their channels apart with it).
std::u16string HeadChannelName();
