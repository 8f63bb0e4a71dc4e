"""Reads and writes RTP and RTCP datagrams with aiortc, the independent codec
the layer's packets are checked against.

  aiortc_rtp.py read <datagrams>   prints one JSON object per datagram
  aiortc_rtp.py write <datagrams>  writes aiortc-built datagrams, prints what
                                   each one holds (one JSON object a line)
  aiortc_rtp.py nack <datagrams> <out> <every>
                                   writes to <out> one aiortc NACK asking for
                                   every <every>-th RTP packet of <datagrams>
  aiortc_rtp.py unwrap <datagrams> <media ssrc> <rtx ssrc> <media payload type>
                                   unwraps every RTX packet with aiortc and
                                   compares it with the original; prints one
                                   JSON summary

A datagram file holds records of a 4-byte big-endian length, a kind byte
(b"P" RTP, b"C" RTCP) and the datagram.
"""
import json
import struct
import sys

from aiortc.rtcrtpparameters import RTCRtpHeaderExtensionParameters, RTCRtpParameters
from aiortc.rtp import (HeaderExtensionsMap, unwrap_rtx, RtcpByePacket, RtcpPacket, RtcpPsfbPacket,
                        RtcpReceiverInfo, RtcpRrPacket, RtcpRtpfbPacket, RtcpSdesPacket,
                        RtcpSenderInfo, RtcpSourceInfo, RtcpSrPacket, RtpPacket, pack_remb_fci,
                        unpack_remb_fci)

# The extension ids of the stack (video rotation, 4, is unknown to aiortc).
EXTENSIONS = HeaderExtensionsMap()
EXTENSIONS.configure(RTCRtpParameters(headerExtensions=[
    RTCRtpHeaderExtensionParameters(id=1, uri="urn:ietf:params:rtp-hdrext:ssrc-audio-level"),
    RTCRtpHeaderExtensionParameters(id=2, uri="urn:ietf:params:rtp-hdrext:toffset"),
    RTCRtpHeaderExtensionParameters(id=3, uri="http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"),
    RTCRtpHeaderExtensionParameters(
        id=5, uri="http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"),
]))


def read_records(path):
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        (length,) = struct.unpack_from("!L", data, pos)
        kind = data[pos + 4:pos + 5]
        yield kind, data[pos + 5:pos + 5 + length]
        pos += 5 + length


def write_records(path, records):
    with open(path, "wb") as f:
        for kind, datagram in records:
            f.write(struct.pack("!L", len(datagram)) + kind + datagram)


def report(r):
    return {"ssrc": r.ssrc, "fraction_lost": r.fraction_lost, "packets_lost": r.packets_lost,
            "highest_sequence": r.highest_sequence, "jitter": r.jitter, "lsr": r.lsr, "dlsr": r.dlsr}


def describe_rtcp(p):
    if isinstance(p, RtcpSrPacket):
        return {"type": "SR", "ssrc": p.ssrc, "ntp": p.sender_info.ntp_timestamp,
                "rtp_timestamp": p.sender_info.rtp_timestamp,
                "packet_count": p.sender_info.packet_count, "octet_count": p.sender_info.octet_count,
                "reports": [report(r) for r in p.reports]}
    if isinstance(p, RtcpRrPacket):
        return {"type": "RR", "ssrc": p.ssrc, "reports": [report(r) for r in p.reports]}
    if isinstance(p, RtcpSdesPacket):
        return {"type": "SDES", "chunks": [
            {"ssrc": c.ssrc, "items": [[t, v.decode("latin-1")] for t, v in c.items]} for c in p.chunks]}
    if isinstance(p, RtcpByePacket):
        return {"type": "BYE", "sources": p.sources}
    if isinstance(p, RtcpRtpfbPacket):
        return {"type": "RTPFB", "fmt": p.fmt, "ssrc": p.ssrc, "media_ssrc": p.media_ssrc, "lost": p.lost}
    if isinstance(p, RtcpPsfbPacket):
        d = {"type": "PSFB", "fmt": p.fmt, "ssrc": p.ssrc, "media_ssrc": p.media_ssrc, "fci": p.fci.hex()}
        if p.fmt == 15:
            bitrate, ssrcs = unpack_remb_fci(p.fci)
            d["remb_bitrate"] = bitrate
            d["remb_ssrcs"] = ssrcs
        return d
    return {"type": type(p).__name__}


def describe_rtp(p):
    ext = p.extensions
    return {"type": "RTP", "version": p.version, "marker": p.marker, "payload_type": p.payload_type,
            "sequence_number": p.sequence_number, "timestamp": p.timestamp, "ssrc": p.ssrc,
            "csrc": p.csrc, "padding_size": p.padding_size, "payload": p.payload.hex(),
            "audio_level": list(ext.audio_level) if ext.audio_level is not None else None,
            "transmission_offset": ext.transmission_offset, "abs_send_time": ext.abs_send_time,
            "transport_sequence_number": ext.transport_sequence_number}


def read(path):
    for kind, datagram in read_records(path):
        if kind == b"P":
            print(json.dumps(describe_rtp(RtpPacket.parse(datagram, EXTENSIONS))))
        else:
            print(json.dumps({"compound": [describe_rtcp(p) for p in RtcpPacket.parse(datagram)]}))


def write(path):
    records = []
    rtp = RtpPacket(payload_type=111, marker=1, sequence_number=65535, timestamp=0xFFFFFF00,
                    ssrc=0x11223344, payload=bytes(range(40)))
    rtp.csrc = [7, 8]
    rtp.extensions.audio_level = (True, 42)
    rtp.extensions.transmission_offset = -1000
    rtp.extensions.abs_send_time = 0x123456
    rtp.extensions.transport_sequence_number = 513
    records.append((b"P", rtp.serialize(EXTENSIONS)))

    block = RtcpReceiverInfo(ssrc=0x55, fraction_lost=25, packets_lost=12, highest_sequence=0x10203,
                             jitter=321, lsr=0x11223344, dlsr=0x20000)
    packets = [
        RtcpSrPacket(ssrc=0x01020304, sender_info=RtcpSenderInfo(
            ntp_timestamp=0xE100000080000000, rtp_timestamp=90000, packet_count=10, octet_count=12000),
            reports=[block]),
        RtcpRrPacket(ssrc=1, reports=[block]),
        RtcpSdesPacket(chunks=[RtcpSourceInfo(ssrc=0x01020304, items=[(1, b"aiortc-cname")])]),
        RtcpByePacket(sources=[0x01020304, 9]),
        RtcpRtpfbPacket(fmt=1, ssrc=2, media_ssrc=0xAABBCCDD, lost=[100, 101, 117, 300]),
        RtcpPsfbPacket(fmt=1, ssrc=1, media_ssrc=0x66),
        RtcpPsfbPacket(fmt=15, ssrc=1, media_ssrc=0, fci=pack_remb_fci(4000000, [0x66, 0x77])),
    ]
    for p in packets:
        records.append((b"C", bytes(p)))
    # One compound datagram of all of them.
    records.append((b"C", b"".join(bytes(p) for p in packets)))
    write_records(path, records)
    print(json.dumps(describe_rtp(rtp)))
    for p in packets:
        print(json.dumps({"compound": [describe_rtcp(p)]}))
    print(json.dumps({"compound": [describe_rtcp(p) for p in packets]}))


def nack(path, out, every):
    packets = [RtpPacket.parse(d, EXTENSIONS) for kind, d in read_records(path) if kind == b"P"]
    lost = [p.sequence_number for p in packets[::int(every)]]
    fb = RtcpRtpfbPacket(fmt=1, ssrc=1, media_ssrc=packets[0].ssrc, lost=lost)
    write_records(out, [(b"C", bytes(fb))])
    print(json.dumps({"nacked": lost}))


def unwrap(path, media_ssrc, rtx_ssrc, media_pt):
    media_ssrc, rtx_ssrc, media_pt = int(media_ssrc), int(rtx_ssrc), int(media_pt)
    originals, rtx = {}, []
    for kind, d in read_records(path):
        if kind != b"P":
            continue
        p = RtpPacket.parse(d, EXTENSIONS)
        if p.ssrc == media_ssrc:
            originals.setdefault(p.sequence_number, p)
        elif p.ssrc == rtx_ssrc and p.payload:
            rtx.append(p)
    matched, rtx_payload_types, restored = 0, set(), []
    for r in rtx:
        rtx_payload_types.add(r.payload_type)
        u = unwrap_rtx(r, payload_type=media_pt, ssrc=media_ssrc)
        o = originals.get(u.sequence_number)
        restored.append(u.sequence_number)
        if o is not None and (u.payload, u.timestamp, u.marker, u.payload_type, u.ssrc) == \
                (o.payload, o.timestamp, o.marker, o.payload_type, o.ssrc):
            matched += 1
    print(json.dumps({"rtx": len(rtx), "matched": matched, "restored": restored,
                      "rtx_payload_types": sorted(rtx_payload_types)}))


if __name__ == "__main__":
    {"read": read, "write": write, "nack": nack, "unwrap": unwrap}[sys.argv[1]](*sys.argv[2:])
