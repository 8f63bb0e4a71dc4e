"""A GStreamer receiver of one VP8 RTP stream with retransmission: rtpbin
with do-retransmission and an RTX receiver (payload-type map media -> RTX)
sends NACKs and receiver reports to the sender, rtpvp8depay rebuilds the
frames and vp8dec decodes them.

  gst_rtx_receiver.py <rtp port> <rtcp port> <sender rtcp port> <pt> <rtx pt>

Ends 1.5 s after the last decoded frame (or after 40 s) and prints one JSON
object: decoded frames, RTX packets the RTX receiver got and those it matched
to a request, and how many retransmissions the jitter buffer asked for.
"""
import json
import sys
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

rtp_port, rtcp_port, peer_rtcp_port, pt, rtx_pt = (int(a) for a in sys.argv[1:6])
Gst.init(None)

pipeline = Gst.Pipeline.new("receiver")
rtpbin = Gst.ElementFactory.make("rtpbin")
rtpbin.set_property("do-retransmission", True)
rtpbin.set_property("rtp-profile", 3)  # AVPF: feedback as soon as it is due
rtpbin.set_property("latency", 1000)  # room for a loaded machine: repairs arrive late, not never

rtp_src = Gst.ElementFactory.make("udpsrc")
rtp_src.set_property("port", rtp_port)
rtp_src.set_property("address", "127.0.0.1")
rtp_src.set_property("buffer-size", 4 << 20)
rtp_src.set_property("caps", Gst.Caps.from_string("application/x-rtp"))
rtcp_src = Gst.ElementFactory.make("udpsrc")
rtcp_src.set_property("port", rtcp_port)
rtcp_src.set_property("address", "127.0.0.1")
rtcp_src.set_property("caps", Gst.Caps.from_string("application/x-rtcp"))
rtcp_sink = Gst.ElementFactory.make("udpsink")
rtcp_sink.set_property("host", "127.0.0.1")
rtcp_sink.set_property("port", peer_rtcp_port)
rtcp_sink.set_property("sync", False)
rtcp_sink.set_property("async", False)
depay = Gst.ElementFactory.make("rtpvp8depay")
dec = Gst.ElementFactory.make("vp8dec")
sink = Gst.ElementFactory.make("fakesink")
sink.set_property("signal-handoffs", True)
sink.set_property("sync", False)
for e in (rtpbin, rtp_src, rtcp_src, rtcp_sink, depay, dec, sink):
    pipeline.add(e)
depay.link(dec)
dec.link(sink)

state = {"frames": 0, "last": None, "rtx": None}


def pt_map(_rtpbin, _session, payload):
    if payload == pt:
        return Gst.Caps.from_string(
            "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=%d,"
            "rtcp-fb-nack=(boolean)true" % pt)
    if payload == rtx_pt:
        return Gst.Caps.from_string(
            "application/x-rtp,media=video,clock-rate=90000,encoding-name=RTX,payload=%d,apt=%d" % (rtx_pt, pt))
    return None


def aux_receiver(_rtpbin, session):
    rtx = Gst.ElementFactory.make("rtprtxreceive")
    # Original payload type -> its RTX payload type, as unsigned values.
    mapping = Gst.Structure.from_string("application/x-rtp-pt-map, %d=(uint)%d" % (pt, rtx_pt))[0]
    rtx.set_property("payload-type-map", mapping)
    state["rtx"] = rtx
    b = Gst.Bin.new()
    b.add(rtx)
    b.add_pad(Gst.GhostPad.new("sink_%d" % session, rtx.get_static_pad("sink")))
    b.add_pad(Gst.GhostPad.new("src_%d" % session, rtx.get_static_pad("src")))
    return b


def pad_added(_rtpbin, pad):
    if pad.get_name().startswith("recv_rtp_src_0"):
        pad.link(depay.get_static_pad("sink"))


def handoff(*_args):
    state["frames"] += 1
    state["last"] = time.monotonic()


rtpbin.connect("request-pt-map", pt_map)
rtpbin.connect("request-aux-receiver", aux_receiver)
rtpbin.connect("pad-added", pad_added)
sink.connect("handoff", handoff)
rtp_src.get_static_pad("src").link(rtpbin.request_pad_simple("recv_rtp_sink_0"))
rtcp_src.get_static_pad("src").link(rtpbin.request_pad_simple("recv_rtcp_sink_0"))
rtpbin.request_pad_simple("send_rtcp_src_0").link(rtcp_sink.get_static_pad("sink"))
# RTCP as often as feedback needs: NACKs leave early, not once in seconds.
session = rtpbin.emit("get-internal-session", 0)
session.set_property("rtcp-min-interval", 100 * Gst.MSECOND)
session.set_property("bandwidth", 2000000.0)
session.set_property("rtcp-fraction", 0.1)

loop = GLib.MainLoop()
started = time.monotonic()


def check():
    now = time.monotonic()
    if (state["last"] is not None and now - state["last"] > 1.5) or now - started > 40:
        loop.quit()
        return False
    return True


GLib.timeout_add(100, check)
pipeline.set_state(Gst.State.PLAYING)
print("listening", flush=True)
loop.run()
rtx_packets = state["rtx"].get_property("num-rtx-packets") if state["rtx"] else 0
requests = state["rtx"].get_property("num-rtx-requests") if state["rtx"] else 0
associated = state["rtx"].get_property("num-rtx-assoc-packets") if state["rtx"] else 0
pipeline.set_state(Gst.State.NULL)
print(json.dumps({"frames": state["frames"], "rtx_packets": rtx_packets, "rtx_requests": requests,
                  "rtx_associated": associated}), flush=True)
