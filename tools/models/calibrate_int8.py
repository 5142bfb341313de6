#!/usr/bin/python3
"""Calibrates the engine's 8-bit networks: runs the float networks of a data configuration over
rendered plates and the training splits of the real photos (never their validation splits, which
the model card measures on) and writes, for each network chosen, the ranges its convolutions'
inputs took (data/models/NAME.int8.json, read by the engine's model runner).

    python3 tools/models/calibrate_int8.py --tool build/bin/plate_accuracy \\
        [--config data/zorvikdataconfigsmall.json] [--bank $QOKS_MODELS_WORK/plates-train-own] \\
        [--networks detector,symbols,classifier]

The networks run from copies in the work folder, so data/models changes only by the ranges files
of the networks chosen. A network ships in 8 bits only if its reads on the model card's sets stay
within one plate of float (see data/models/MODEL_CARD.md, "Runtimes").
"""
import argparse
import csv
import json
import os
import random
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import realdata  # noqa: E402

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
MODEL_KEYS = {"detector": "detectionmodelpath", "symbols": "symbolsdetectmodelpath",
              "classifier": "classificationmodelpath"}
# Enough crops of each kind to meet the networks' widest inputs; more only lengthen the run.
KZ_CROPS = 800
BANK_PLATES = 800


def image_size(path):
    """(width, height) of a PNG or JPEG file, read from its header."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack(">II", data[16:24])
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    raise ValueError(f"{path}: no image size found")


def write_labels(path, rows):
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["file", "plate_text", "x", "y", "w", "h", "zone"])
        w.writerows(rows)


def calibration_sets(work, bank):
    """[(labels file, plate_accuracy arguments)]: whole photos, and crops with their boxes given."""
    sets = []
    photos = [(p, "", "", "", "", "", "ru") for p, _b in realdata.split(realdata.detection_photos())[0]]
    photos += [(p, t, *b[0][:4], "ru") for p, b, t in realdata.phone_photos()]
    write_labels(os.path.join(work, "photos.csv"), photos)
    sets.append((os.path.join(work, "photos.csv"), ["--countries", "ru"]))

    kz = realdata.kz_split()[0]
    random.Random(7).shuffle(kz)
    write_labels(os.path.join(work, "kz.csv"),
                 [(p, t, 0, 0, *image_size(p), "kz") for p, t in kz[:KZ_CROPS]])
    sets.append((os.path.join(work, "kz.csv"), ["--countries", "kz", "--given-boxes"]))

    if bank:
        plates = sorted(f for f in os.listdir(bank) if f.endswith(".png"))[:BANK_PLATES]
        rows = []
        for name in plates:
            with open(os.path.join(bank, name[:-4] + ".json")) as f:
                meta = json.load(f)
            path = os.path.join(bank, name)
            rows.append((path, meta["text"], 0, 0, *image_size(path), meta["zone"]))
        write_labels(os.path.join(work, "rendered.csv"), rows)
        sets.append((os.path.join(work, "rendered.csv"), ["--given-boxes"]))
    return sets


def main():
    work_default = os.path.join(os.environ.get("QOKS_MODELS_WORK", "/tmp/qoks-models"), "int8")
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True, help="the plate_accuracy program")
    ap.add_argument("--config", default="data/zorvikdataconfigsmall.json")
    ap.add_argument("--bank", default=os.path.join(os.environ.get("QOKS_MODELS_WORK", "/tmp/qoks-models"),
                                                   "plates-train-own"),
                    help="rendered plates (make_plates.py); left out when absent")
    ap.add_argument("--networks", default="detector,symbols,classifier")
    ap.add_argument("--work", default=work_default)
    args = ap.parse_args()
    os.chdir(REPO)
    os.makedirs(args.work, exist_ok=True)

    with open(args.config) as f:
        config = json.load(f)
    models = {}
    for key in MODEL_KEYS.values():
        copy = os.path.join(args.work, os.path.basename(config[key]))
        shutil.copyfile(config[key], copy)
        ranges = copy[:-len(".onnx")] + ".int8.json"
        if os.path.exists(ranges):
            os.remove(ranges)
        models[key] = (config[key], copy)
        config[key] = copy
    work_config = os.path.join(args.work, "config.json")
    with open(work_config, "w") as f:
        json.dump(config, f)

    bank = args.bank if os.path.isdir(args.bank) else ""
    if not bank:
        print(f"no rendered plates at {args.bank}: real photos only")
    for labels, extra in calibration_sets(args.work, bank):
        print(f"-- {labels}", flush=True)
        subprocess.run([args.tool, "--config", work_config, "--labels", labels, "--calibrate", *extra],
                       check=True)

    for name in args.networks.split(","):
        shipped, copy = models[MODEL_KEYS[name]]
        ranges = copy[:-len(".onnx")] + ".int8.json"
        target = shipped[:-len(".onnx")] + ".int8.json"
        shutil.copyfile(ranges, target)
        print(f"{name}: {target}")


if __name__ == "__main__":
    main()
