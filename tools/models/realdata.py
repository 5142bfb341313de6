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


# The k-fold measure of the whole engine on real Russian photos: every photo of both folders falls
# in one of FOLDS folds; a fold's networks train on the others and read it.
FOLDS = 5
DETECT_FOLDER = "train-detect"
PHONE_FOLDER = "real-ru-phone"


def phone_photos(root=DEFAULT_ROOT):
    """[(image path, [(x, y, w, h, class id)], plate text)] of the phone photos (one labelled plate
    each), in file order."""
    folder = os.path.join(root, PHONE_FOLDER)
    with open(os.path.join(folder, "manifest.csv"), newline="") as f:
        rows = sorted(csv.DictReader(f), key=lambda r: r["file"])
    return [(os.path.join(folder, r["file"]), [(int(r["x"]), int(r["y"]), int(r["w"]), int(r["h"]), 0)],
             r["plate_text"]) for r in rows]


def fold_of(folder, path, text=""):
    """The photo's fold, by a hash: of the plate text for the phone photos (a plate photographed
    twice stays in one fold), of the photo's name for the others."""
    key = text if folder == PHONE_FOLDER else photo_id(path)
    return zlib.crc32(f"fold:{folder}:{key}".encode()) % FOLDS


def russian_photos(root=DEFAULT_ROOT):
    """[(folder, image path, boxes, fold)] of both folders of real Russian photos."""
    out = [(DETECT_FOLDER, p, b, fold_of(DETECT_FOLDER, p)) for p, b in detection_photos(root)]
    out += [(PHONE_FOLDER, p, b, fold_of(PHONE_FOLDER, p, t)) for p, b, t in phone_photos(root)]
    return out


# The phone photos' plate boxes are drawn tight at the plate's edges; train-detect's, which the shipped
# detector learnt, reach past them: the shipped detector's boxes lie past the labelled left / right
# end by a median 7.4 / 3.9 % of the plate's width on the phone photos against 1.1 / 0 % on
# train-detect. Detectors trained on the phone boxes as drawn learnt the tight boxes and the symbols
# detector then lost first letters at the plate image's edge (k-fold "small" on the phone photos
# 71 / 101, 13 first letters dropped; 80 with the same boxes widened 4 % in the engine). For the
# plate detector the phone boxes are widened by the difference, left and right, as shares of the
# box's width; the frames clip them (augment).
PHONE_BOX_WIDENING = (0.06, 0.04)


def detector_boxes(folder, boxes):
    """The boxes of a photo of `folder` as the plate detector learns them (PHONE_BOX_WIDENING)."""
    if folder != PHONE_FOLDER:
        return boxes
    left, right = PHONE_BOX_WIDENING
    out = []
    for x, y, w, h, c in boxes:
        grow_left, grow_right = round(left * w), round(right * w)
        out.append((x - grow_left, y, w + grow_left + grow_right, h, c))
    return out


def detector_photos(real, fold=-1, root=DEFAULT_ROOT):
    """(training photos, validation photos), each [(image path, boxes)], for the plate detector:
    real "split" is the training split of train-detect (validation: its held-out fifth); "fold"
    all photos of both folders outside fold `fold` (validation: that fold); "all" every photo of
    both folders (validation: train-detect's held-out fifth, then seen in training). The phone
    photos' boxes are widened (detector_boxes)."""
    if real == "split":
        return split(detection_photos(root))
    photos = [(f, p, detector_boxes(f, b), k) for f, p, b, k in russian_photos(root)]
    if real == "fold":
        if not 0 <= fold < FOLDS:
            raise ValueError(f"fold {fold} is not one of 0..{FOLDS - 1}")
        return ([(p, b) for _f, p, b, k in photos if k != fold], [(p, b) for _f, p, b, k in photos if k == fold])
    if real == "all":
        return [(p, b) for _f, p, b, _k in photos], split(detection_photos(root))[1]
    raise ValueError(f"unknown set of real photos {real!r}")


def russian_plates(root=DEFAULT_ROOT):
    """[(image path, plate text, (x, y, w, h))] of the training split of train-detect's photos that
    hold one labelled plate of known text (the symbol networks' real Russian plates; the held-out
    fifth and the phone photos stay for measuring)."""
    texts = plate_texts(root)
    out = []
    for path, boxes in split(detection_photos(root))[0]:
        plate = [b[:4] for b in boxes if b[4] == CLASS_IDS["plate"]]
        if len(plate) == 1 and texts.get(photo_id(path)):
            out.append((path, texts[photo_id(path)], plate[0]))
    return out


def phone_plates(fold, root=DEFAULT_ROOT):
    """[(image path, plate text, (x, y, w, h))] of the phone photos outside fold `fold` (fold_of):
    the real Russian plates a fold's symbols detector may learn while that fold's photos measure it."""
    if not 0 <= fold < FOLDS:
        raise ValueError(f"fold {fold} is not one of 0..{FOLDS - 1}")
    return [(p, t, b[0][:4]) for p, b, t in phone_photos(root) if fold_of(PHONE_FOLDER, p, t) != fold]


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
