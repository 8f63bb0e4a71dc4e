"""Turns RFC 4588 retransmissions back into their originals with aiortc.

rtx_unwrap.py PAYLOAD_TYPE SSRC ORIGINAL_HEX:RTX_HEX...
Prints "match <seq>" for each pair whose unwrapped packet equals the original.
"""
import sys

from aiortc.rtp import RtpPacket, unwrap_rtx

payload_type = int(sys.argv[1])
ssrc = int(sys.argv[2])
for pair in sys.argv[3:]:
    original, rtx = (bytes.fromhex(x) for x in pair.split(":"))
    packet = unwrap_rtx(RtpPacket.parse(rtx), payload_type=payload_type, ssrc=ssrc)
    if packet.serialize() == original:
        print("match", packet.sequence_number)
    else:
        print("differs", packet.sequence_number, packet.serialize().hex(), original.hex())
