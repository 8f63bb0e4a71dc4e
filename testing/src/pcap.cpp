/*
 * Writes UDP datagrams into a pcap capture, building the Ethernet, IPv4 and UDP headers around
 * each payload itself. A capture has to be opened before the first datagram; opening another one
 * ends the current one, and the destructor closes what is still open.
 */
#include "ytesting/pcap.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace ytesting {
namespace {

// High byte first, as network headers want it: 0x0800 becomes 08 00.
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

uint32_t ipv4(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        throw std::invalid_argument("not an IPv4 address: " + text);
    return ntohl(a.s_addr);
}

}  // namespace

PcapWriter::~PcapWriter() { close(); }

void PcapWriter::open(const std::string& path) {
    close();
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        throw std::runtime_error("cannot write the capture " + path);
    path_ = path;
    packets_ = 0;
    // Global header in the writer's byte order (readers check the magic).
    struct {
        // The fields add up to 24 bytes with no padding between them, so the struct can be written
        // as it stands.
        uint32_t magic = 0xa1b2c3d4;
        uint16_t major = 2, minor = 4;
        int32_t zone = 0;
        uint32_t sigfigs = 0, snaplen = 65535, linktype = 1;  // Ethernet
    } header;
    if (std::fwrite(&header, sizeof(header), 1, file_) != 1)
        throw std::runtime_error("cannot write the capture " + path);
}

void PcapWriter::writeUdp(const std::string& srcIp, uint16_t srcPort, const std::string& dstIp, uint16_t dstPort,
                          const uint8_t* payload, size_t size, int64_t timeUs) {
    if (!file_)
        throw std::logic_error("capture not open");
    // The IPv4 length field ends at 65535 and counts 20 bytes of IP and 8 of UDP header, which
    // leaves 65507 for the payload.
    if (size > 65535 - 28)
        throw std::invalid_argument("datagram too large for a capture record");
    std::vector<uint8_t> frame;
    frame.reserve(14 + 28 + size);
    // Ethernet: locally administered addresses, IPv4.
    const uint8_t mac[12] = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1};
    frame.insert(frame.end(), mac, mac + 12);
    put16(frame, 0x0800);
    // IPv4 header with its checksum.
    const size_t ipStart = frame.size();
    // Version 4 and a header of five 32-bit words: 20 bytes without options, the span the checksum
    // loop covers.
    frame.push_back(0x45);
    frame.push_back(0);
    put16(frame, static_cast<uint16_t>(20 + 8 + size));
    put16(frame, ipId_++);
    put16(frame, 0x4000);  // don't fragment
    frame.push_back(64);
    frame.push_back(17);  // UDP
    // The checksum field must be zero while the sum is formed; it is filled in below, at offset
    // 10.
    put16(frame, 0);
    const uint32_t src = ipv4(srcIp), dst = ipv4(dstIp);
    put16(frame, static_cast<uint16_t>(src >> 16));
    put16(frame, static_cast<uint16_t>(src));
    put16(frame, static_cast<uint16_t>(dst >> 16));
    put16(frame, static_cast<uint16_t>(dst));
    uint32_t sum = 0;
    for (size_t i = ipStart; i < ipStart + 20; i += 2)
        sum += static_cast<uint32_t>(frame[i] << 8 | frame[i + 1]);
    // Folds the carries back in, more than once if need be: 0x2fffe gives 0x10000, which gives 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    frame[ipStart + 10] = static_cast<uint8_t>(checksum >> 8);
    frame[ipStart + 11] = static_cast<uint8_t>(checksum);
    // UDP without checksum (allowed over IPv4).
    put16(frame, srcPort);
    put16(frame, dstPort);
    put16(frame, static_cast<uint16_t>(8 + size));
    put16(frame, 0);
    if (size)
        frame.insert(frame.end(), payload, payload + size);

    // Seconds, microseconds, then the stored and the original length, equal because nothing is
    // cut. A time of 1500000 gives 1 and 500000.
    const uint32_t record[4] = {static_cast<uint32_t>(timeUs / 1000000), static_cast<uint32_t>(timeUs % 1000000),
                                static_cast<uint32_t>(frame.size()), static_cast<uint32_t>(frame.size())};
    if (std::fwrite(record, sizeof(record), 1, file_) != 1 ||
        std::fwrite(frame.data(), frame.size(), 1, file_) != 1)
        throw std::runtime_error("cannot write the capture " + path_);
    ++packets_;
}

// Clearing the pointer makes a second close, such as the destructor's, do nothing.
void PcapWriter::close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

}  // namespace ytesting
