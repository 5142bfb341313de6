#!/usr/bin/env python3
"""Counts the journal lines whose plate text is wrong, with tracking and with voting, per clip.

Runs the whole system (bin/system_run) over each clip with its two cameras both reading that
clip: camera 0 tracks vehicles (method 3), camera 1 votes over frames (method 1). A journal line
is wrong when its plate is none of the clip's expected plates (the clip's CSV, in the format of
data/clips/clips.csv). Prints, per clip and method, the journal lines, the wrong ones, the
wrong ones per expected plate, the expected plates some line read exactly and those no line
read (missed); with --runs N each clip is run N times (the cameras keep pace
with the clip, so which frames they read varies a little from run to run).

    /usr/bin/python3 tools/clips/count_wrong_texts.py --system-run build/bin/system_run \\
        --clip data/clips/clip00.mkv --clip data/clips/clip01.mkv --runs 2

A clip's expected plates are read from the CSV beside it: clips.csv (rows of that file only)
or the clip's own name with .csv (as tools/clips/make_photo_clip.py writes).
"""
import argparse
import csv
import os
import re
import subprocess
import sys
import tempfile

METHODS = {0: "tracking", 1: "voting"}  # system_run's camera id -> its way of deciding
NUMBER = re.compile(r"number: ([^,]*)")


def expected_plates(clip):
    folder, name = os.path.split(os.path.abspath(clip))
    own = os.path.splitext(clip)[0] + ".csv"
    path = own if os.path.exists(own) else os.path.join(folder, "clips.csv")
    with open(path, newline="", encoding="utf-8") as f:
        return [r["plate_text"] for r in csv.DictReader(f) if r["file"] == name]


def journal_by_camera(output):
    """Camera id -> plates of its journal lines, from system_run's printout."""
    plates = {}
    camera = None
    in_journal = False
    for line in output.splitlines():
        m = re.match(r"Camera (\d+) ", line)
        if m:
            camera, in_journal = int(m.group(1)), False
            plates.setdefault(camera, [])
            continue
        if line.strip() == "journal lines:":
            in_journal = True
            continue
        if in_journal and not line.startswith("    "):
            in_journal = False
        if in_journal and camera is not None:
            n = NUMBER.search(line)
            if n:
                plates[camera].append(n.group(1))
    return plates


def run_clip(system_run, clip, time_limit, work):
    clips = os.path.join(work, "clips")
    os.makedirs(clips, exist_ok=True)
    for name in ("clip00.mkv", "clip01.mkv"):  # the runner's two cameras read these
        link = os.path.join(clips, name)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.abspath(clip), link)
    done = subprocess.run([system_run, "--clips", clips, "--work", os.path.join(work, "run"),
                           "--time-limit", str(time_limit)],
                          capture_output=True, text=True, check=False)
    if done.returncode != 0:
        sys.stderr.write(done.stdout[-4000:] + done.stderr[-4000:])
        raise SystemExit(f"system_run failed on {clip} ({done.returncode})")
    if "stopped at the time limit" in done.stdout:
        codes = [line for line in done.stdout.splitlines() if line.startswith("Exit codes:")]
        sys.stderr.write(f"warning: a camera was stopped at the time limit on {clip}: "
                         f"{' '.join(codes)}\n")
    return journal_by_camera(done.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--system-run", required=True, help="the built bin/system_run")
    ap.add_argument("--clip", action="append", required=True, help="a clip (repeatable)")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--time-limit", type=int, default=900, help="seconds per run")
    ap.add_argument("--show-wrong", action="store_true", help="print each wrong text and its count")
    args = ap.parse_args()

    print("clip\tmethod\tplates\tlines\twrong\twrong per plate\texact\tmissed")
    for clip in args.clip:
        expected = expected_plates(clip)
        if not expected:
            raise SystemExit(f"no expected plates for {clip}")
        for run in range(args.runs):
            with tempfile.TemporaryDirectory(prefix="wrong-texts-") as work:
                journal = run_clip(args.system_run, clip, args.time_limit, work)
            for camera, method in METHODS.items():
                lines = journal.get(camera, [])
                wrong = [p for p in lines if p not in expected]
                exact = len(set(expected) & set(lines))
                missed = len(set(expected)) - exact
                print(f"{os.path.basename(clip)}\t{method}\t{len(expected)}\t{len(lines)}\t"
                      f"{len(wrong)}\t{len(wrong) / len(expected):.3f}\t{exact}\t{missed}",
                      flush=True)
                if args.show_wrong:
                    for text in sorted(set(wrong)):
                        print(f"\t\t{text} x{wrong.count(text)}")


if __name__ == "__main__":
    main()
