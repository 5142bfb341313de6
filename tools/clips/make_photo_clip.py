#!/usr/bin/env python3
"""Makes a camera clip from labelled still photos: each photo is held about a second in view.

The clip is 1080p H.264 (Matroska) at 10 frames per second. Each photo is shown for --hold
frames, drawn closer by a few per cent over them (the car comes towards the camera), with the
plate kept in the picture: a photo taller than the frame is cut around its plate, a lower one is
centred on black. The photos follow each other with no gap, as cars that pass back to back.

The photos' folder holds a manifest.csv (file, plate_text, x, y, w, h: the plate's box in the
photo), as the labelled photo sets of tools/models do. The clip's expected plates go to a CSV
in the format of data/clips/clips.csv (file, plate_text, zone, template, first_frame,
last_frame; zone and template are left empty).

    /usr/bin/python3 tools/clips/make_photo_clip.py --photos DIR --out clip.mkv

Photos of people's cars stay out of the repository: write the clip outside it. To run the
system over it with both ways of deciding on a plate, see tools/clips/count_wrong_texts.py.
"""
import argparse
import csv
import os

import cv2
import numpy as np

FPS = 10
WIDTH, HEIGHT = 1920, 1080
# Frames each photo is held: about a second at the clip's rate, long enough for the camera's
# votes (2 of 2 frames) and its tracker (2 sightings) to report a plate.
HOLD_FRAMES = 10
# How much closer the car comes over its frames (scale at the last frame): a few per cent, so
# consecutive frames differ as in video and the reads vary as they do on a moving car.
APPROACH = 1.06


def photo_frames(photo, box, hold, approach):
    """The frames of one photo: scaled up about its plate's centre, cut to the frame."""
    x, y, w, h = box
    cx, cy = x + w / 2.0, y + h / 2.0
    ph, pw = photo.shape[:2]
    frames = []
    for k in range(hold):
        s = 1.0 + (approach - 1.0) * k / max(hold - 1, 1)
        # The photo scaled by s about the plate's centre, whose place in the frame keeps the
        # plate inside: centred vertically when the photo is taller than the frame.
        top = min(max(cy * s - HEIGHT / 2.0, 0.0), max(ph * s - HEIGHT, 0.0))
        left = min(max(cx * s - WIDTH / 2.0, 0.0), max(pw * s - WIDTH, 0.0))
        pad_y = max((HEIGHT - ph * s) / 2.0, 0.0)
        pad_x = max((WIDTH - pw * s) / 2.0, 0.0)
        m = np.float32([[s, 0, pad_x - left], [0, s, pad_y - top]])
        frames.append(cv2.warpAffine(photo, m, (WIDTH, HEIGHT), flags=cv2.INTER_AREA,
                                     borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0)))
    return frames


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--photos", required=True, help="folder with manifest.csv and the photos")
    ap.add_argument("--out", required=True, help="the clip (.mkv); its CSV goes beside it")
    ap.add_argument("--hold", type=int, default=HOLD_FRAMES, help="frames per photo")
    ap.add_argument("--approach", type=float, default=APPROACH, help="scale at a photo's last frame")
    ap.add_argument("--limit", type=int, default=0, help="only the first N photos (0: all)")
    args = ap.parse_args()

    with open(os.path.join(args.photos, "manifest.csv"), newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    if args.limit > 0:
        rows = rows[:args.limit]
    pipeline = ("appsrc ! videoconvert ! video/x-raw,format=I420 ! "
                f"x264enc speed-preset=medium bitrate=6000 key-int-max={FPS} ! "
                f"h264parse ! matroskamux ! filesink location={os.path.abspath(args.out)}")
    writer = cv2.VideoWriter(pipeline, cv2.CAP_GSTREAMER, 0, float(FPS), (WIDTH, HEIGHT), True)
    if not writer.isOpened():
        raise SystemExit("the GStreamer writer did not open (x264enc, matroskamux)")
    expected = []
    frame_no = 0
    name = os.path.basename(args.out)
    for row in rows:
        photo = cv2.imread(os.path.join(args.photos, row["file"]))
        if photo is None:
            raise SystemExit(f"cannot read {row['file']}")
        box = tuple(int(row[k]) for k in ("x", "y", "w", "h"))
        first = frame_no
        for frame in photo_frames(photo, box, args.hold, args.approach):
            writer.write(frame)
            frame_no += 1
        expected.append([name, row["plate_text"], "", "", first, frame_no - 1])
    writer.release()
    with open(os.path.splitext(args.out)[0] + ".csv", "w", newline="", encoding="utf-8") as f:
        wr = csv.writer(f)
        wr.writerow(["file", "plate_text", "zone", "template", "first_frame", "last_frame"])
        wr.writerows(expected)
    print(f"{args.out}: {frame_no} frames, {len(expected)} plates")


if __name__ == "__main__":
    main()
