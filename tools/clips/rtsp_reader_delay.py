#!/usr/bin/env python3
"""How long a reader built like the camera program's RTSP pipeline takes to deliver a frame.

Starts the project's RTSP test server (tests/tessaly_rtsp_server of a build) with a clip on
loopback and reads its "/clip" through the camera's pipeline (rtspsrc with its jitter buffer,
depayloader, parser, software decoder, converter, an appsink that keeps pace with the stream).
A frame's delay is the time from the arrival of the RTP packet that completed an access unit at
the jitter buffer to the appsink's frame of the same count (frames counted from the first key
frame, so a decoder that reorders B-frames is charged its reorder). Prints the median, the 90th
percentile and the largest delay after the first 10 frames.

    /usr/bin/python3 tools/clips/rtsp_reader_delay.py --server build/tests/tessaly_rtsp_server \\
        --clip data/clips/clip01.mkv [--latency 100] [--frames 80]

Needs GStreamer's Python bindings (python3-gi, gir1.2-gst-plugins-base-1.0).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtp", "1.0")
from gi.repository import GLib, Gst, GstRtp  # noqa: E402


def start_server(server, clip):
    process = subprocess.Popen([server, "0", os.path.abspath(clip)], stdout=subprocess.PIPE,
                               text=True)
    line = process.stdout.readline()
    if not line.startswith("port "):
        process.kill()
        raise SystemExit(f"the RTSP test server did not start: {line!r}")
    return process, int(line.split()[1])


def measure(url, latency, frames):
    pipeline = Gst.parse_launch(
        f"rtspsrc name=src location={url} latency={latency} ! queue ! rtph264depay name=depay "
        "! h264parse ! avdec_h264 ! videoconvert ! videoscale ! video/x-raw,pixel-aspect-ratio=1/1 "
        "! appsink name=sink max-buffers=1 drop=true emit-signals=true")
    arrivals = []  # the packets that completed an access unit (RTP marker), in order
    first_key = []  # the count of access units before the first key frame
    units = [0]
    delivered = []
    loop = GLib.MainLoop()

    def on_packet(_pad, info):
        ok, rtp = GstRtp.RTPBuffer.map(info.get_buffer(), Gst.MapFlags.READ)
        if ok:
            if rtp.get_marker():
                arrivals.append(time.monotonic())
            rtp.unmap()
        return Gst.PadProbeReturn.OK

    def on_jitter_buffer(_rtpbin, jitter_buffer, _session, _ssrc):
        jitter_buffer.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, on_packet)

    def on_unit(_pad, info):
        if not first_key and not info.get_buffer().has_flags(Gst.BufferFlags.DELTA_UNIT):
            first_key.append(units[0])
        units[0] += 1
        return Gst.PadProbeReturn.OK

    def on_sample(sink):
        sink.emit("pull-sample")
        delivered.append(time.monotonic())
        if len(delivered) >= frames:
            GLib.idle_add(loop.quit)
        return Gst.FlowReturn.OK

    pipeline.get_by_name("src").connect(
        "new-manager", lambda _src, manager: manager.connect("new-jitterbuffer", on_jitter_buffer))
    pipeline.get_by_name("depay").get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, on_unit)
    pipeline.get_by_name("sink").connect("new-sample", on_sample)
    pipeline.set_state(Gst.State.PLAYING)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    start = first_key[0] if first_key else 0
    delays = [delivered[i] - arrivals[start + i] for i in range(len(delivered))
              if start + i < len(arrivals)][10:]
    if not delays:
        raise SystemExit("no frames were delivered")
    return sorted(delays)


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--server", required=True, help="the built tests/tessaly_rtsp_server")
    ap.add_argument("--clip", required=True, help="an H.264 Matroska clip")
    ap.add_argument("--latency", type=int, default=100, help="the jitter buffer's, in ms")
    ap.add_argument("--frames", type=int, default=80)
    args = ap.parse_args()
    Gst.init(None)
    server, port = start_server(args.server, args.clip)
    try:
        delays = measure(f"rtsp://127.0.0.1:{port}/clip", args.latency, args.frames)
    finally:
        server.kill()
        server.wait()
    print(f"{len(delays)} frames: delay median {statistics.median(delays):.3f} s, "
          f"90th percentile {delays[int(len(delays) * 0.9)]:.3f} s, largest {delays[-1]:.3f} s")


if __name__ == "__main__":
    sys.exit(main())
