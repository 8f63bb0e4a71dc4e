"""GStreamer rtpbin set-ups that need signals: RTX senders and receivers.

send HOST PORT RTCP_PORT FEEDBACK_PORT SSRC PT RTX_SSRC RTX_PT FRAMES
    H.264 (openh264, 320x240, 30 frames/s, live) of FRAMES frames through rtpbin
    to HOST:PORT (RTP) and HOST:RTCP_PORT (RTCP); RTCP arriving on
    FEEDBACK_PORT (NACKs) is answered by rtprtxsend with RFC 4588
    retransmissions on RTX_SSRC and RTX_PT. Prints "sent <frames>" and
    "rtx-sent <n>" (retransmissions made) at the end.
receive PORT FEEDBACK_HOST FEEDBACK_PORT PT RTX_PT SECONDS [OPTIONS]
    RTP of one video stream and its retransmissions on PORT into rtpbin with a
    jitter buffer that asks for what is missing (receiver reports and NACKs
    to FEEDBACK_HOST:FEEDBACK_PORT) and rtprtxreceive; after SECONDS, or once
    frames stop coming (one second, or half a second more than the jitter
    buffer's latency), prints "frames <n>", "rtx-requests <n>" (asked for),
    "rtx-received <n>" (RTX packets that came), "rtx-packets <n>" (those
    that matched a request), and the jitter buffer's own counts: "lost <n>"
    (packets given up on), "rtx-tries <n>" (requests made, retries included;
    the jitter buffer also asks for a packet that is only late) and
    "rtx-repaired <n>" (packets a retransmission brought in time).
    --codec h264|vp8  the stream's codec (h264)
    --decode          count decoded pictures (avdec_h264, vp8dec) rather
                      than depayloaded ones
    --rtcp-port N     also take the sender's RTCP (sender reports) on N
    --latency MS      the jitter buffer's latency (300)
"""
import argparse
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402


def run(pipeline, seconds=None, before_stop=None, stop_when=None):
    loop = GLib.MainLoop()
    bus = pipeline.get_bus()
    bus.add_signal_watch()
    failure = []

    def on_message(_bus, message):
        if message.type == Gst.MessageType.EOS:
            loop.quit()
        elif message.type == Gst.MessageType.ERROR:
            failure.append(message.parse_error()[0].message)
            loop.quit()

    bus.connect("message", on_message)
    if seconds is not None:
        GLib.timeout_add(int(seconds * 1000), loop.quit)
    if stop_when is not None:
        def check():
            if stop_when():
                loop.quit()
                return False
            return True
        GLib.timeout_add(200, check)
    pipeline.set_state(Gst.State.PLAYING)
    loop.run()
    if before_stop:
        before_stop()  # element counters are reset when the pipeline stops
    pipeline.set_state(Gst.State.NULL)
    if failure:
        sys.exit("pipeline error: " + failure[0])


def aux_bin(element):
    b = Gst.Bin.new()
    b.add(element)
    b.add_pad(Gst.GhostPad.new("sink_0", element.get_static_pad("sink")))
    b.add_pad(Gst.GhostPad.new("src_0", element.get_static_pad("src")))
    return b


def make_rtpbin(pipeline, **props):
    """rtpbin in `pipeline`; its signals must be connected before any of its
    pads is requested, so the rest is linked afterwards with link()."""
    rtpbin = Gst.ElementFactory.make("rtpbin")
    rtpbin.set_property("rtp-profile", 3)  # AVPF: feedback (NACK) as soon as needed
    for name, value in props.items():
        rtpbin.set_property(name.replace("_", "-"), value)
    pipeline.add(rtpbin)
    return rtpbin


def part(pipeline, description):
    b = Gst.parse_bin_from_description(description, True)
    pipeline.add(b)
    return b


def link(src, src_pad, sink, sink_pad):
    if not src.link_pads(src_pad, sink, sink_pad):
        sys.exit("cannot link %s to %s" % (src_pad, sink_pad))


def send(host, port, rtcp_port, feedback_port, ssrc, pt, rtx_ssrc, rtx_pt, frames):
    pipeline = Gst.Pipeline.new()
    rtpbin = make_rtpbin(pipeline)

    senders = []

    def request_aux_sender(_rtpbin, _session):
        rtx = Gst.ElementFactory.make("rtprtxsend")
        senders.append(rtx)
        rtx.set_property("payload-type-map", Gst.Structure.new_from_string(
            "application/x-rtp-pt-map, %d=(uint)%d" % (pt, rtx_pt)))
        rtx.set_property("ssrc-map", Gst.Structure.new_from_string(
            "application/x-rtp-ssrc-map, %d=(uint)%d" % (ssrc, rtx_ssrc)))
        rtx.set_property("max-size-packets", 1000)
        return aux_bin(rtx)

    rtpbin.connect("request-aux-sender", request_aux_sender)
    media = part(pipeline,
                 "videotestsrc is-live=true num-buffers=%d ! video/x-raw,width=320,height=240,framerate=30/1 ! "
                 "openh264enc bitrate=600000 gop-size=30 ! rtph264pay pt=%d ssrc=%d config-interval=1 mtu=1200"
                 % (frames, pt, ssrc))
    link(media, "src", rtpbin, "send_rtp_sink_0")
    link(rtpbin, "send_rtp_src_0", part(pipeline, "udpsink host=%s port=%d sync=false async=false" % (host, port)),
         "sink")
    link(rtpbin, "send_rtcp_src_0",
         part(pipeline, "udpsink host=%s port=%d sync=false async=false" % (host, rtcp_port)), "sink")
    link(part(pipeline, "udpsrc address=127.0.0.1 port=%d caps=application/x-rtcp" % feedback_port), "src",
         rtpbin, "recv_rtcp_sink_0")
    # Done half a second after the last picture (time for late NACKs): the
    # RTCP branch of rtpbin does not always carry the end of stream through.
    ended = []

    def on_event(_pad, info):
        if info.get_event().type == Gst.EventType.EOS:
            ended.append(GLib.get_monotonic_time())
        return Gst.PadProbeReturn.OK

    media.get_static_pad("src").add_probe(Gst.PadProbeType.EVENT_DOWNSTREAM, on_event)
    retransmitted = [0]

    def read_counts():
        retransmitted[0] = sum(r.get_property("num-rtx-packets") for r in senders)

    run(pipeline, before_stop=read_counts,
        stop_when=lambda: bool(ended) and GLib.get_monotonic_time() - ended[0] > 500000)
    print("sent", frames)
    print("rtx-sent", retransmitted[0], flush=True)


CODECS = {
    # encoding name, depayloader and parser, decoder
    "h264": ("H264", "rtph264depay ! h264parse", "avdec_h264"),
    "vp8": ("VP8", "rtpvp8depay", "vp8dec"),
}


def receive(port, feedback_host, feedback_port, pt, rtx_pt, seconds, codec="h264", decode=False, rtcp_port=None,
            latency=300):
    encoding, depay, decoder = CODECS[codec]
    media_caps = ("application/x-rtp,media=video,clock-rate=90000,encoding-name=%s,payload=%d,"
                  "rtcp-fb-nack=(boolean)true" % (encoding, pt))
    pipeline = Gst.Pipeline.new()
    rtpbin = make_rtpbin(pipeline, latency=latency, do_retransmission=True)
    receivers = []
    buffers = []
    frames = [0]
    last_frame = [0]

    def request_pt_map(_rtpbin, _session, payload):
        if payload == pt:
            return Gst.Caps.from_string(media_caps)
        if payload == rtx_pt:
            return Gst.Caps.from_string("application/x-rtp,media=video,clock-rate=90000,encoding-name=RTX,"
                                        "payload=%d,apt=%d" % (rtx_pt, pt))
        return None

    def request_aux_receiver(_rtpbin, _session):
        rtx = Gst.ElementFactory.make("rtprtxreceive")
        rtx.set_property("payload-type-map", Gst.Structure.new_from_string(
            "application/x-rtp-pt-map, %d=(uint)%d" % (pt, rtx_pt)))
        receivers.append(rtx)
        return aux_bin(rtx)

    def on_pad_added(_rtpbin, pad):
        if not pad.get_name().startswith("recv_rtp_src_"):
            return
        sink = part(pipeline, "%s%s ! fakesink name=frames sync=false"
                    % (depay, " ! " + decoder if decode else ""))

        def count(_pad, _info):
            frames[0] += 1
            last_frame[0] = GLib.get_monotonic_time()
            return Gst.PadProbeReturn.OK

        sink.get_by_name("frames").get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, count)
        pad.link(sink.get_static_pad("sink"))
        sink.sync_state_with_parent()

    def new_jitterbuffer(_rtpbin, jitterbuffer, _session, _ssrc):
        buffers.append(jitterbuffer)

    rtpbin.connect("request-pt-map", request_pt_map)
    rtpbin.connect("request-aux-receiver", request_aux_receiver)
    rtpbin.connect("new-jitterbuffer", new_jitterbuffer)
    rtpbin.connect("pad-added", on_pad_added)
    # A large socket buffer: a loaded machine reads late, it should not lose.
    link(part(pipeline, "udpsrc address=127.0.0.1 port=%d buffer-size=%d caps=\"%s\""
              % (port, 4 << 20, media_caps)), "src", rtpbin, "recv_rtp_sink_0")
    if rtcp_port is not None:
        link(part(pipeline, "udpsrc address=127.0.0.1 port=%d caps=application/x-rtcp" % rtcp_port), "src",
             rtpbin, "recv_rtcp_sink_0")
    link(rtpbin, "send_rtcp_src_0",
         part(pipeline, "udpsink host=%s port=%d sync=false async=false" % (feedback_host, feedback_port)), "sink")
    # RTCP as often as feedback needs: NACKs leave at once, not once in seconds.
    session = rtpbin.emit("get-internal-session", 0)
    session.set_property("rtcp-min-interval", 100 * Gst.MSECOND)
    session.set_property("bandwidth", 2000000.0)
    session.set_property("rtcp-fraction", 0.1)
    counts = {}

    def read_counts():
        counts["requests"] = sum(r.get_property("num-rtx-requests") for r in receivers)
        counts["received"] = sum(r.get_property("num-rtx-packets") for r in receivers)
        counts["packets"] = sum(r.get_property("num-rtx-assoc-packets") for r in receivers)
        for name in ("num-lost", "rtx-count", "rtx-success-count"):
            counts[name] = 0
        for b in buffers:
            stats = b.get_property("stats")
            for name in ("num-lost", "rtx-count", "rtx-success-count"):
                ok, value = stats.get_uint64(name)
                if ok:
                    counts[name] += value

    # A picture held back for a repair comes out up to the latency late.
    quiet_us = max(1000000, (latency + 500) * 1000)

    def idle():
        return frames[0] > 0 and GLib.get_monotonic_time() - last_frame[0] > quiet_us

    run(pipeline, seconds, read_counts, idle)
    print("frames", frames[0])
    print("rtx-requests", counts["requests"])
    print("rtx-received", counts["received"])
    print("rtx-packets", counts["packets"])
    print("lost", counts["num-lost"])
    print("rtx-tries", counts["rtx-count"])
    print("rtx-repaired", counts["rtx-success-count"], flush=True)


if __name__ == "__main__":
    Gst.init(None)
    a = sys.argv[1:]
    if a and a[0] == "send" and len(a) == 10:
        send(a[1], *[int(v) for v in a[2:10]])
    elif a and a[0] == "receive" and len(a) >= 7:
        options = argparse.ArgumentParser(prog="receive", add_help=False)
        options.add_argument("--codec", choices=sorted(CODECS), default="h264")
        options.add_argument("--decode", action="store_true")
        options.add_argument("--rtcp-port", type=int)
        options.add_argument("--latency", type=int, default=300)
        o = options.parse_args(a[7:])
        receive(int(a[1]), a[2], int(a[3]), int(a[4]), int(a[5]), float(a[6]), o.codec, o.decode, o.rtcp_port,
                o.latency)
    else:
        sys.exit(__doc__)
