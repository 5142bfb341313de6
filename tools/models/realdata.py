"""The labelled real photos (outside the repository) and their fixed splits.

The real Russian photos (train-detect and real-ru-phone) are split once into the k-fold measure's
photos and a final test fold (is_final) that no training, threshold or choice of candidate reads:
every function here that serves training leaves the final fold out; only the measure asks for it
(with_final=True)."""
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


# The k-fold measure of the whole engine on real Russian photos: every photo of both folders outside
# the final test fold falls in one of FOLDS folds; a fold's networks train on the others and read it.
FOLDS = 5
DETECT_FOLDER = "train-detect"
PHONE_FOLDER = "real-ru-phone"


# The final test fold: one plate group in FINAL_SHARE of both folders of real Russian photos, by a
# hash of the same key as the folds (the photo's name; the plate text for the phone photos, so a
# plate photographed twice stays on one side). Five keeps about 45 plates of train-detect and 20
# phone photos out, about a fifth of each folder, as one k-fold fold does.
FINAL_SHARE = 5
# fold_of's number for the final fold's photos (the k-fold folds are 0..FOLDS-1)
FINAL_FOLD = -1


def group_key(folder, path, text=""):
    """The key that keeps a photo's plate group together: the plate text for the phone photos, the
    photo's name for the others."""
    return text if folder == PHONE_FOLDER else photo_id(path)


def is_final(folder, path, text=""):
    """Whether a real Russian photo of `folder` is in the final test fold (never trained on)."""
    return zlib.crc32(f"final:{folder}:{group_key(folder, path, text)}".encode()) % FINAL_SHARE == 0


def is_validation(photo_id):
    """One photo in five is held out, chosen by a hash of its name so the split never moves."""
    return zlib.crc32(photo_id.encode()) % 5 == 0


def photo_id(path):
    return os.path.splitext(os.path.basename(path))[0]


def detection_photos(root=DEFAULT_ROOT, with_final=False):
    """[(image path, [(x, y, w, h, class id), ...])] of train-detect in file order, the final test
    fold left out unless `with_final`."""
    folder = os.path.join(root, DETECT_FOLDER)
    boxes = {}
    with open(os.path.join(folder, "manifest.csv"), newline="") as f:
        for r in csv.DictReader(f):
            boxes.setdefault(r["file"], []).append(
                (int(r["x"]), int(r["y"]), int(r["w"]), int(r["h"]), CLASS_IDS[r["class"]]))
    out = [(os.path.join(folder, k), v) for k, v in sorted(boxes.items())]
    return out if with_final else [t for t in out if not is_final(DETECT_FOLDER, t[0])]


# Texts of train-ocr's manifest that their plates contradict: {crop: (text in the manifest, text on
# the plate)}. Every labelled plate of train-ocr and real-ru-phone (192) was read by eye against its
# photo in December 2026; these three were wrong (a region 48 read 58, a 5 read 4, a Y read E), the
# phone photos' texts all right. A correction holds only while the manifest keeps the old text.
TEXT_CORRECTIONS = {
    "crops/023.png": ("O050OO58", "O050OO48"),
    "crops/055.png": ("X545XX55", "X555XX55"),
    "crops/163.png": ("E922YY90", "Y922YY90"),
}


def ocr_rows(root=DEFAULT_ROOT):
    """Every row of train-ocr's manifest (train-detect's plates cut out, with their texts), the
    texts corrected (TEXT_CORRECTIONS). Training reads ocr_crop_rows, never this."""
    with open(os.path.join(root, "train-ocr", "manifest.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    for r in rows:
        wrong, right = TEXT_CORRECTIONS.get(r["file"], (None, None))
        if r["plate_text"] == wrong:
            r["plate_text"] = right
    return rows


def ocr_crop_rows(root=DEFAULT_ROOT):
    """The rows of ocr_rows whose photo lies outside the final test fold: the crops training may
    read."""
    return [r for r in ocr_rows(root) if not is_final(DETECT_FOLDER, r["file"])]


def plate_texts(root=DEFAULT_ROOT):
    """{photo id: plate text} for the photos whose plate text is known (one plate per photo)."""
    return {photo_id(r["file"]): r["plate_text"] for r in ocr_rows(root)}


def phone_photos(root=DEFAULT_ROOT, with_final=False):
    """[(image path, [(x, y, w, h, class id)], plate text)] of the phone photos (one labelled plate
    each), in file order, the final test fold left out unless `with_final`."""
    folder = os.path.join(root, PHONE_FOLDER)
    with open(os.path.join(folder, "manifest.csv"), newline="") as f:
        rows = sorted(csv.DictReader(f), key=lambda r: r["file"])
    out = [(os.path.join(folder, r["file"]), [(int(r["x"]), int(r["y"]), int(r["w"]), int(r["h"]), 0)],
            r["plate_text"]) for r in rows]
    return out if with_final else [t for t in out if not is_final(PHONE_FOLDER, t[0], t[2])]


def fold_of(folder, path, text=""):
    """The photo's fold, by a hash of its plate group (group_key): 0..FOLDS-1, or FINAL_FOLD for the
    final test fold's photos."""
    if is_final(folder, path, text):
        return FINAL_FOLD
    return zlib.crc32(f"fold:{folder}:{group_key(folder, path, text)}".encode()) % FOLDS


def russian_photos(root=DEFAULT_ROOT, with_final=False):
    """[(folder, image path, boxes, fold)] of both folders of real Russian photos, the final test
    fold (fold FINAL_FOLD) left out unless `with_final`."""
    out = [(DETECT_FOLDER, p, b, fold_of(DETECT_FOLDER, p)) for p, b in detection_photos(root, with_final)]
    out += [(PHONE_FOLDER, p, b, fold_of(PHONE_FOLDER, p, t)) for p, b, t in phone_photos(root, with_final)]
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
    both folders (validation: train-detect's held-out fifth, then seen in training). The final
    test fold is never among them ("all" is every k-fold photo: the detectors that read the final
    fold are trained so). The phone photos' boxes are widened (detector_boxes)."""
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
    fifth, the final test fold and the phone photos stay for measuring)."""
    texts = plate_texts(root)
    out = []
    for path, boxes in split(detection_photos(root))[0]:
        plate = [b[:4] for b in boxes if b[4] == CLASS_IDS["plate"]]
        if len(plate) == 1 and texts.get(photo_id(path)):
            out.append((path, texts[photo_id(path)], plate[0]))
    return out


def phone_plates(fold, root=DEFAULT_ROOT):
    """[(image path, plate text, (x, y, w, h))] of the phone photos outside fold `fold` (fold_of) and
    outside the final test fold: the real Russian plates a fold's symbols detector may learn while
    that fold's photos measure it."""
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


def check_final_fold(root=DEFAULT_ROOT):
    """Checks that no set training reads holds a photo of the final test fold, and that the folds
    and the final fold together hold every photo once. Returns the counts of photos per fold."""
    final_photos = {p for _f, p, _b, k in russian_photos(root, with_final=True) if k == FINAL_FOLD}
    final_ids = {photo_id(p) for p in final_photos if os.path.basename(os.path.dirname(os.path.dirname(p))) ==
                 DETECT_FOLDER}
    training_sets = {
        "detection_photos": [p for p, _b in detection_photos(root)],
        "phone_photos": [p for p, _b, _t in phone_photos(root)],
        "russian_plates": [p for p, _t, _b in russian_plates(root)],
        "detector_photos all": [p for p, _b in detector_photos("all", root=root)[0]],
        "split": [p for p, _b in split(detection_photos(root))[0]],
    }
    for k in range(FOLDS):
        training_sets[f"detector_photos fold {k}"] = [p for p, _b in detector_photos("fold", k, root)[0]]
        training_sets[f"phone_plates {k}"] = [p for p, _t, _b in phone_plates(k, root)]
    for name, paths in training_sets.items():
        seen = final_photos.intersection(paths)
        if seen:
            raise AssertionError(f"{name} reads {len(seen)} photos of the final test fold, e.g. {sorted(seen)[0]}")
    crops = [photo_id(r["file"]) for r in ocr_crop_rows(root)]
    if final_ids.intersection(crops):
        raise AssertionError("ocr_crop_rows reads crops of the final test fold")
    every = russian_photos(root, with_final=True)
    if len({p for _f, p, _b, _k in every}) != len(every):
        raise AssertionError("a photo falls in two folds")
    counts = {}
    for folder, _p, _b, k in every:
        counts[(folder, k)] = counts.get((folder, k), 0) + 1
    return counts


if __name__ == "__main__":
    for (folder, fold), n in sorted(check_final_fold().items()):
        print(f"{folder}: {'final test fold' if fold == FINAL_FOLD else f'fold {fold}'}: {n} photos")
    print("no training set reads the final test fold")
