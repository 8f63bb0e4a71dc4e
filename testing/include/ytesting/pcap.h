#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ytesting {

// Writes a classic pcap capture (microsecond time stamps, Ethernet links) of
// IPv4 UDP datagrams, for dissectors such as tshark. The RTC test media
// server records what it sends and receives with it.
class PcapWriter {
public:
    PcapWriter() = default;
    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    // Creates (truncates) the file and writes the global header; throws
    // std::runtime_error when the file cannot be written.
    void open(const std::string& path);
    // One datagram from srcIp:srcPort to dstIp:dstPort (dotted IPv4) at
    // |timeUs| microseconds since 1970. Thread-safe with respect to nothing:
    // callers serialise.
    void writeUdp(const std::string& srcIp, uint16_t srcPort, const std::string& dstIp, uint16_t dstPort,
                  const uint8_t* payload, size_t size, int64_t timeUs);
    void close();

    const std::string& path() const { return path_; }
    size_t packets() const { return packets_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    size_t packets_ = 0;
    uint16_t ipId_ = 0;
};

}  // namespace ytesting
