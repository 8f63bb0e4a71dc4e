# Unwraps a retransmission (RFC 4588) with aiortc, an independent RTP stack,
# and compares it with the packet first sent.
# Usage: aiortc_unwrap_rtx.py <rtx hex> <original hex> <payload type> <ssrc>
import sys

from aiortc.rtp import RtpPacket, unwrap_rtx

rtx = RtpPacket.parse(bytes.fromhex(sys.argv[1]))
orig = RtpPacket.parse(bytes.fromhex(sys.argv[2]))
got = unwrap_rtx(rtx, payload_type=int(sys.argv[3]), ssrc=int(sys.argv[4]))
same = (
    got.sequence_number == orig.sequence_number
    and got.timestamp == orig.timestamp
    and got.marker == orig.marker
    and got.payload_type == orig.payload_type
    and got.ssrc == orig.ssrc
    and got.payload == orig.payload
)
print("unwrapped seq=%d same=%d" % (got.sequence_number, same))
sys.exit(0 if same else 1)
