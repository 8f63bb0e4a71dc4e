# An independent H.264 receiver that asks for lost packets: GStreamer's
# rtpbin with retransmission on, an RTX receiver for the RTX payload type,
# and avdec_h264. Its receiver reports and NACKs leave from the RTCP socket to
# the media server's sink port, which relays them to the publisher.
# Usage: gst_rtx_receiver.py <rtp port> <rtcp return port> <pt> <rtx pt> <seconds>
# Prints "decoded=<n>" and "nacks=<n>" at the end.
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, GObject, Gst  # noqa: E402

rtp_port, rtcp_port, pt, rtx_pt, seconds = (int(a) for a in sys.argv[1:6])
Gst.init(None)

pipeline = Gst.Pipeline.new("rx")
src = Gst.ElementFactory.make("udpsrc", "rtp")
src.set_property("port", rtp_port)
src.set_property("address", "127.0.0.1")
src.set_property(
    "caps",
    Gst.Caps.from_string(
        "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=%d" % pt
    ),
)
rtpbin = Gst.ElementFactory.make("rtpbin", "rtpbin")
rtpbin.set_property("do-retransmission", True)
rtpbin.set_property("latency", 2000)
rtcp_sink = Gst.ElementFactory.make("udpsink", "rtcp")
rtcp_sink.set_property("host", "127.0.0.1")
rtcp_sink.set_property("port", rtcp_port)
rtcp_sink.set_property("sync", False)
rtcp_sink.set_property("async", False)
depay = Gst.ElementFactory.make("rtph264depay", "depay")
parse = Gst.ElementFactory.make("h264parse", "parse")
dec = Gst.ElementFactory.make("avdec_h264", "dec")
sink = Gst.ElementFactory.make("fakesink", "sink")
sink.set_property("signal-handoffs", True)
sink.set_property("sync", False)
for e in (src, rtpbin, rtcp_sink, depay, parse, dec, sink):
    pipeline.add(e)
depay.link(parse)
parse.link(dec)
dec.link(sink)

decoded = [0]
nacks = [0]


def on_handoff(*_):
    decoded[0] += 1


sink.connect("handoff", on_handoff)


def pt_map(_bin, _session, payload):
    if payload == pt:
        return Gst.Caps.from_string(
            "application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=%d" % pt
        )
    if payload == rtx_pt:
        return Gst.Caps.from_string(
            "application/x-rtp,media=video,clock-rate=90000,encoding-name=RTX,payload=%d,apt=%d"
            % (rtx_pt, pt)
        )
    return None


rtpbin.connect("request-pt-map", pt_map)


aux_bins = []  # the binding drops its reference on return: keep one


def aux_receiver(_bin, _session):
    b = Gst.Bin.new(None)
    aux_bins.append(b)
    rx = Gst.ElementFactory.make("rtprtxreceive", None)
    m = Gst.Structure.new_empty("application/x-rtp-pt-map")
    v = GObject.Value()
    v.init(GObject.TYPE_UINT)
    v.set_uint(rtx_pt)
    m.set_value(str(pt), v)  # original payload type -> its RTX payload type
    rx.set_property("payload-type-map", m)
    b.add(rx)
    b.add_pad(Gst.GhostPad.new("sink_0", rx.get_static_pad("sink")))
    b.add_pad(Gst.GhostPad.new("src_0", rx.get_static_pad("src")))
    return b


rtpbin.connect("request-aux-receiver", aux_receiver)


def on_pad(_bin, pad):
    if pad.get_name().startswith("recv_rtp_src_0"):
        pad.link(depay.get_static_pad("sink"))


rtpbin.connect("pad-added", on_pad)
src.get_static_pad("src").link(rtpbin.request_pad_simple("recv_rtp_sink_0"))
rtpbin.request_pad_simple("send_rtcp_src_0").link(rtcp_sink.get_static_pad("sink"))


def count_nacks(session_obj):
    s = session_obj.get_property("stats")
    for src_stats in s.get_value("source-stats") or []:
        n = src_stats.get_value("sent-nack-count") if src_stats.has_field("sent-nack-count") else 0
        nacks[0] = max(nacks[0], n or 0)


loop = GLib.MainLoop()


def finish():
    try:
        count_nacks(rtpbin.emit("get-internal-session", 0))
    except Exception:  # statistics are informative only
        pass
    loop.quit()
    return False


GLib.timeout_add(seconds * 1000, finish)
pipeline.set_state(Gst.State.PLAYING)
loop.run()
pipeline.set_state(Gst.State.NULL)
print("decoded=%d" % decoded[0])
print("nacks=%d" % nacks[0])
