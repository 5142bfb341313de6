#!/usr/bin/python3
"""Calibrates the engine's 8-bit networks: runs the float networks of a data configuration over
training data only (the training split of train-detect's photos, whole and their plates cut at
the labelled boxes, the training split of the real Kazakh crops and rendered plates; never the
phone photos, train-detect's held-out fifth, the final test fold of the real Russian photos nor the
Kazakh validation crops, which the model card measures on) and writes, for each network chosen, the ranges its convolutions' inputs are
quantised over (NAME.int8.json, read by the engine's model runner, which takes them only for the
model file they name by its SHA-256: a network retrained must be calibrated again).

    python3 tools/models/calibrate_int8.py --tool build/bin/plate_accuracy \\
        [--config data/zorvikdataconfigsmall.json] [--bank $QOKS_MODELS_WORK/plates-train-own] \\
        [--networks detector,symbols,classifier] [--percentile 99.99] [--float-convs first,last] \\
        [--out data/models] [--reuse]

A range is the least and largest value the input took, or with --percentile P clipped to the
magnitude that P % of its values lie within (the network's own input, the image's pixels, is never
clipped). --float-convs keeps the first and/or the last convolution in float (no range), and any
convolution named by its input tensor (a key of the ranges file, e.g. "/f8/f8.2/LeakyRelu_output_0"). --reuse
takes the histograms of an earlier run in the work folder instead of running the networks again.
The networks run from copies in the work folder, so data/models changes only by the ranges files
of the networks chosen. A network ships in 8 bits only if its reads on the model card's sets stay
within one plate of float (see data/models/MODEL_CARD.md, "Runtimes").
"""
import argparse
import csv
import hashlib
import json
import math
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
    train_photos = realdata.split(realdata.detection_photos())[0]
    write_labels(os.path.join(work, "photos.csv"), [(p, "", "", "", "", "", "ru") for p, _b in train_photos])
    sets.append((os.path.join(work, "photos.csv"), ["--countries", "ru"]))
    write_labels(os.path.join(work, "ru-plates.csv"), [(p, t, *b, "ru") for p, t, b in realdata.russian_plates()])
    sets.append((os.path.join(work, "ru-plates.csv"), ["--countries", "ru", "--given-boxes"]))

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


def bin_upper_edge(index, per_octave, lowest_exponent):
    """The largest magnitude of a histogram bin (engine/networks/dnnl_network.h, TensorHistogram)."""
    exponent = index // per_octave + lowest_exponent
    return math.ldexp(0.5 + (index % per_octave + 1) / (2 * per_octave), exponent)


def clipped_ranges(ranges, histograms, percentile, float_convs):
    """The ranges file's ranges, each clipped to the magnitude `percentile` % of its values lie
    within (the first convolution's input, the image, kept whole), without the convolutions that
    stay float ("first", "last", or a convolution's input tensor by name)."""
    per_octave, lowest = histograms["bins_per_octave"], histograms["lowest_exponent"]
    orders = {name: h["order"] for name, h in histograms["histograms"].items()}
    keep_float = set()
    if "first" in float_convs:
        keep_float.add(min(orders, key=orders.get))
    if "last" in float_convs:
        keep_float.add(max(orders, key=orders.get))
    named = [c for c in float_convs if c not in ("first", "last")]
    unknown = [c for c in named if c not in ranges]
    if unknown:
        sys.exit("--float-convs: no convolution reads " + ", ".join(unknown))
    keep_float.update(named)
    first = min(orders, key=orders.get)
    out = {}
    for name, (low, high) in ranges.items():
        if name in keep_float:
            continue
        if percentile < 100 and name != first and name in histograms["histograms"]:
            counts = histograms["histograms"][name]["counts"]
            wanted = math.ceil(sum(counts) * percentile / 100)
            seen = 0
            for index, count in enumerate(counts):
                seen += count
                if seen >= wanted:
                    break
            edge = bin_upper_edge(index, per_octave, lowest)
            low, high = max(low, -edge), min(high, edge)
        out[name] = [low, high]
    return out


def main():
    work_default = os.path.join(os.environ.get("QOKS_MODELS_WORK", "/tmp/qoks-models"), "int8")
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True, help="the plate_accuracy program")
    ap.add_argument("--config", default="data/zorvikdataconfigsmall.json")
    ap.add_argument("--bank", default=os.path.join(os.environ.get("QOKS_MODELS_WORK", "/tmp/qoks-models"),
                                                   "plates-train-own"),
                    help="rendered plates (make_plates.py); left out when absent")
    ap.add_argument("--networks", default="detector,symbols,classifier")
    ap.add_argument("--percentile", type=float, default=100.0,
                    help="clip each range to the magnitude this share (%%) of its values lie within")
    ap.add_argument("--float-convs", default="",
                    help="first, last and convolutions' input tensors by name, comma-separated: left in float")
    ap.add_argument("--out", default="", help="folder of the ranges files (default: beside the models)")
    ap.add_argument("--reuse", action="store_true", help="the work folder's histograms of an earlier run")
    ap.add_argument("--work", default=work_default)
    args = ap.parse_args()
    os.chdir(REPO)
    os.makedirs(args.work, exist_ok=True)

    with open(args.config) as f:
        config = json.load(f)
    models = {}
    for key in MODEL_KEYS.values():
        copy = os.path.join(args.work, os.path.basename(config[key]))
        models[key] = (config[key], copy)
        config[key] = copy
        if args.reuse:
            continue
        shutil.copyfile(models[key][0], copy)
        for side in (".int8.json", ".int8-histograms.json"):
            if os.path.exists(copy[:-len(".onnx")] + side):
                os.remove(copy[:-len(".onnx")] + side)
    work_config = os.path.join(args.work, "config.json")
    with open(work_config, "w") as f:
        json.dump(config, f)

    if not args.reuse:
        bank = args.bank if os.path.isdir(args.bank) else ""
        if not bank:
            print(f"no rendered plates at {args.bank}: real photos only")
        for labels, extra in calibration_sets(args.work, bank):
            print(f"-- {labels}", flush=True)
            subprocess.run([args.tool, "--config", work_config, "--labels", labels, "--calibrate", *extra],
                           check=True)

    float_convs = [c for c in args.float_convs.split(",") if c]
    for name in args.networks.split(","):
        shipped, copy = models[MODEL_KEYS[name]]
        stem = copy[:-len(".onnx")]
        with open(stem + ".int8.json") as f:
            ranges = json.load(f)["ranges"]
        with open(stem + ".int8-histograms.json") as f:
            histograms = json.load(f)
        folder = args.out or os.path.dirname(shipped)
        target = os.path.join(folder, os.path.basename(shipped)[:-len(".onnx")] + ".int8.json")
        with open(target, "w") as f:
            with open(shipped, "rb") as m:
                digest = hashlib.sha256(m.read()).hexdigest()
            json.dump({"model_sha256": digest,
                       "ranges": clipped_ranges(ranges, histograms, args.percentile, float_convs)}, f, indent=1)
            f.write("\n")
        print(f"{name}: {target}")


if __name__ == "__main__":
    main()
