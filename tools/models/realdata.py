"""The labelled real photos (outside the repository) and their fixed train/validation split."""
import csv
import os
import zlib

def _default_root():
    """$QOKS_REAL_DATA, else the folder shared/data beside the repository."""
    if os.environ.get("QOKS_REAL_DATA"):
        return os.environ["QOKS_REAL_DATA"]
    repo = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
    for cand in (os.path.join(repo, "../shared/data"), os.path.join(repo, "../../shared/data")):
        if os.path.isdir(cand):
            return os.path.abspath(cand)
    return os.path.join(repo, "../shared/data")


DEFAULT_ROOT = _default_root()

CLASS_IDS = {"plate": 0, "car": 2}


def is_validation(photo_id):
    """One photo in five is held out, chosen by a hash of its name so the split never moves."""
    return zlib.crc32(photo_id.encode()) % 5 == 0


def photo_id(path):
    return os.path.splitext(os.path.basename(path))[0]


def detection_photos(root=DEFAULT_ROOT):
    """[(image path, [(x, y, w, h, class id), ...])] in file order."""
    folder = os.path.join(root, "train-detect")
    boxes = {}
    with open(os.path.join(folder, "manifest.csv"), newline="") as f:
        for r in csv.DictReader(f):
            boxes.setdefault(r["file"], []).append(
                (int(r["x"]), int(r["y"]), int(r["w"]), int(r["h"]), CLASS_IDS[r["class"]]))
    return [(os.path.join(folder, k), v) for k, v in sorted(boxes.items())]


def plate_texts(root=DEFAULT_ROOT):
    """{photo id: plate text} for the photos whose plate text is known (one plate per photo)."""
    out = {}
    with open(os.path.join(root, "train-ocr", "manifest.csv"), newline="") as f:
        for r in csv.DictReader(f):
            out[photo_id(r["file"])] = r["plate_text"]
    return out


def split(items, key=lambda t: photo_id(t[0])):
    train = [t for t in items if not is_validation(key(t))]
    val = [t for t in items if is_validation(key(t))]
    return train, val


def kz_is_validation(text):
    """One plate text in five of the Kazakh crops is held out, chosen by a hash of the text (a plate
    photographed several times stays on one side)."""
    return zlib.crc32(("kz:" + text).encode()) % 5 == 0


def kz_crops(root=DEFAULT_ROOT):
    """[(image path, plate text)] of the real Kazakh plate crops (real-ocr-kz, country KZ), in file order."""
    folder = os.path.join(root, "real-ocr-kz")
    with open(os.path.join(folder, "labels.csv"), newline="") as f:
        rows = [r for r in csv.DictReader(f) if r["country"] == "KZ"]
    return [(os.path.join(folder, r["file"]), r["plate_text"]) for r in rows]


def kz_split(root=DEFAULT_ROOT):
    """(training crops, validation crops) of kz_crops, split by plate text."""
    items = kz_crops(root)
    return ([t for t in items if not kz_is_validation(t[1])], [t for t in items if kz_is_validation(t[1])])
