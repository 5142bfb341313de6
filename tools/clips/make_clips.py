#!/usr/bin/env python3
"""Draws the bundled video clips: vehicles with rendered plates driving through a drawn street.

Each clip is a few seconds of H.264 video (Matroska) at 10 frames per second. A vehicle enters at the
top of the picture, drives down towards the camera (growing a little) and leaves at the bottom, so
a counting line across the middle of the picture is crossed top to bottom. Vehicles follow each
other with a gap, so no two plates stand in the picture at once. The plates are drawn by the
project's own renderer (render_plate), the street by the same shapes as the sample scenes.

    /usr/bin/python3 tools/clips/make_clips.py --render build/bin/render_plate --out data/clips

writes clipNN.mkv and clips.csv (file, plate_text, zone, template, first frame, last frame) into
the output folder. Everything is drawn from fixed seeds, so the clips come out the same each run.
"""
import argparse
import csv
import json
import os
import subprocess
import sys
import tempfile

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "models"))
import eval_sets  # noqa: E402  (the drawn street and vehicle of the sample scenes)

FPS = 10
# Frames a vehicle takes to cross the picture top to bottom: at 10 frames/s a vehicle is in view
# for about 3 s, long enough for the camera program's votes and its tracker.
CROSSING_FRAMES = 30
# Empty frames between two vehicles: a camera's track ends a while after its plate was last seen,
# and the reports tell two vehicles apart only when their reads are whole seconds apart.
GAP_FRAMES = 30

# (clip, width, height, seed, vehicles: (template, text with the renderer's markup, zone, label))
CLIPS = [
    ("clip00.mkv", 1280, 720, 101, [
        ("base_1", "A123EX[77]", "ru", "A123EX77"),
        ("base_1", "Y284XA[55]", "ru", "Y284XA55"),
    ]),
    ("clip01.mkv", 1920, 1080, 102, [
        ("kzbase1_2012", "123ABC[02]", "kz", "123ABC02"),
        ("kzbase1_2012", "888TOP[74]", "kz", "888TOP74"),
    ]),
]


def render_plate(render, template, text, folder):
    out = os.path.join(folder, "plate.png")
    subprocess.run([render, "--template", template, "--text", text, "-o", out], check=True)
    plate = cv2.imread(out)
    if plate is None:
        raise RuntimeError(f"render_plate drew nothing for {template} {text}")
    return plate


def draw_clip(render, name, width, height, seed, vehicles, out_dir, rows, scratch):
    rng = np.random.default_rng(seed)
    street = eval_sets.drawn_background(rng, width, height)
    frames = []
    frame_no = 0
    for template, text, zone, label in vehicles:
        plate = render_plate(render, template, text, scratch)
        first = frame_no
        for k in range(CROSSING_FRAMES):
            t = k / (CROSSING_FRAMES - 1)
            vw = int(width * (0.38 + 0.08 * t))
            vh = int(vw * 0.78)
            vx = (width - vw) // 2
            # from the vehicle's top just inside the picture to its bottom at the picture's bottom
            vy = int(-0.35 * vh + t * (height - 0.65 * vh))
            img = street.copy()
            vehicle_rng = np.random.default_rng(seed * 1000 + first)  # the same colours every frame
            canvas = np.zeros((vh + 2, vw + 2, 3), np.uint8)
            eval_sets.drawn_vehicle(vehicle_rng, canvas, 1, 1, vw, vh)
            mask = canvas.any(axis=2)
            y0, y1 = max(vy, 0), min(vy + vh + 2, height)
            if y1 > y0:
                sub = canvas[y0 - vy:y1 - vy]
                m = mask[y0 - vy:y1 - vy]
                img[y0:y1, vx:vx + vw + 2][m] = sub[m]
            pw = int(vw * 0.42)
            ph = int(pw * plate.shape[0] / plate.shape[1])
            px = vx + (vw - pw) // 2
            py = vy + int(vh * 0.58)
            if 0 <= py and py + ph <= height:
                img[py:py + ph, px:px + pw] = cv2.resize(plate, (pw, ph), interpolation=cv2.INTER_AREA)
            img = cv2.GaussianBlur(img, (0, 0), 0.7)
            frames.append(img)
            frame_no += 1
        rows.append([name, label, zone, template, first, frame_no - 1])
        for _ in range(GAP_FRAMES):
            frames.append(cv2.GaussianBlur(street, (0, 0), 0.7))
            frame_no += 1
    frame_dir = os.path.join(scratch, name + ".frames")
    os.makedirs(frame_dir, exist_ok=True)
    for i, f in enumerate(frames):
        cv2.imwrite(os.path.join(frame_dir, f"{i:05d}.png"), f)
    out = os.path.join(out_dir, name)
    # H.264 in Matroska; key frames every second so a reader can start anywhere.
    subprocess.run([
        "gst-launch-1.0", "-q",
        "multifilesrc", f"location={os.path.join(frame_dir, '%05d.png')}", "index=0",
        f"caps=image/png,framerate={FPS}/1", "!", "pngdec", "!", "videoconvert", "!",
        "video/x-raw,format=I420", "!",
        "x264enc", "speed-preset=medium", "bitrate=2500", f"key-int-max={FPS}", "!",
        "h264parse", "!", "matroskamux", "!", "filesink", f"location={out}",
    ], check=True)
    return len(frames)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--render", required=True, help="the render_plate program")
    ap.add_argument("--templates", default="", help="plate templates file (render_plate's default if empty)")
    ap.add_argument("--out", default="data/clips")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        for name, width, height, seed, vehicles in CLIPS:
            n = draw_clip(args.render, name, width, height, seed, vehicles, args.out, rows, scratch)
            print(f"{name}: {n} frames, {len(vehicles)} vehicles")
    with open(os.path.join(args.out, "clips.csv"), "w", newline="", encoding="utf-8") as f:
        wr = csv.writer(f)
        wr.writerow(["file", "plate_text", "zone", "template", "first_frame", "last_frame"])
        wr.writerows(rows)


if __name__ == "__main__":
    main()
