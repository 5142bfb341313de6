#!/usr/bin/python3
"""Writes the labelled image sets that the accuracy benchmark (plate_accuracy) reads:

  real-val/labels.csv   the validation split of the real photos (outside the repository; the final
                        test fold left out): plate boxes, and the plate text where the photo has
                        one plate of known text;
  real-val-crops/labels.csv  the real Russian plate crops of those validation photos, with text and
                        plate box (read with the boxes given);
  kz-val/labels.csv     the validation split of the real Kazakh plate crops (one plate text in five,
                        by a hash of the text), each crop's whole image as its plate box;
  synth-crops/          camera views of held-out rendered plates, one plate per image, with text,
                        zone and plate box;
  --kfold DIR           the k-fold measure's sets instead: every real Russian photo of train-detect
                        and real-ru-phone with its plate boxes and texts, one labels file per
                        folder (DIR/FOLDER.csv), and with --fold-config one per data configuration
                        whose rows name the configuration of the photo's fold (DIR/FOLDER-NAME.csv);
                        train-detect's zone column tells its held-out fifth from its training split;
                        the final test fold's photos apart (DIR/FOLDER-final[-NAME].csv, read by
                        --final-config's detectors); and the same photos scaled into 1920 x 1080
                        camera frames, three a photo (camera_frame; DIR/camera/, DIR/camera-FOLDER[-final][-NAME].csv),
                        and six more a photo as a check draw (DIR/camera-check-FOLDER[-final][-NAME].csv)
  samples/              (with --samples DIR) synthetic street scenes for the repository: rendered
                        plates on drawn vehicles over a drawn background, never real photos.
"""
import argparse
import csv
import os
import sys
import zlib

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import augment  # noqa: E402
import plates  # noqa: E402
import realdata  # noqa: E402


def real_validation(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    texts = realdata.plate_texts()
    _, val = realdata.split(realdata.detection_photos())
    rows = []
    for path, boxes in val:
        pid = realdata.photo_id(path)
        plate_boxes = [b for b in boxes if b[4] == 0]
        for x, y, w, h, _c in plate_boxes:
            text = texts.get(pid, "") if len(plate_boxes) == 1 else ""
            rows.append([os.path.abspath(path), text, x, y, w, h, "ru"])
    with open(os.path.join(out_dir, "labels.csv"), "w", newline="") as f:
        wr = csv.writer(f)
        wr.writerow(["file", "plate_text", "x", "y", "w", "h", "zone"])
        wr.writerows(rows)
    return len(rows)


CAMERA_JPEG_QUALITY = 90
# Frames per photo, each at its own plate width and place: with one, where a plate 25-50 pixels wide
# at the detector's input lies against its grid moved the shipped small detector's figure on the 82
# k-fold phone photos by 5 plates (73 against 68) between two placements of the same widths.
CAMERA_COPIES = 3
# The check draw: six more frames a photo (copies CAMERA_COPIES and on: other widths and places). A
# change that moves a detector's outputs a little moves about 5 of the k-fold's 246 camera-frame
# plates of the phone photos either way (MODEL_CARD.md, "The full detector's 8 bits at camera
# size"): a choice made on the camera frames holds only if it holds on this draw too.
CAMERA_CHECK_COPIES = 6


def camera_frame(img, plate_boxes, key):
    """(frame, boxes): `img` in a camera frame (augment.camera_frame), its widest plate's width in
    augment.CAMERA_PLATE_WIDTH and its place drawn by a hash of `key` (a photo's frame never
    moves), and its plate boxes [(x, y, w, h)] in the frame."""
    FW, FH = augment.CAMERA_FRAME
    h0 = zlib.crc32(f"camera:{key}".encode())
    lo, hi = augment.CAMERA_PLATE_WIDTH
    target = lo + h0 % (hi - lo + 1)
    place = (((h0 >> 8) % 4096) / 4096, ((h0 >> 20) % 4096) / 4096)
    corners = [(x, y, x + w, y + h) for x, y, w, h in plate_boxes]
    frame, M = augment.camera_frame(img, corners, target, place)
    out = []
    for x1, y1, x2, y2 in corners:
        bx1, by1 = max(0, round(M[0, 0] * x1 + M[0, 2])), max(0, round(M[1, 1] * y1 + M[1, 2]))
        bx2, by2 = min(FW, round(M[0, 0] * x2 + M[0, 2])), min(FH, round(M[1, 1] * y2 + M[1, 2]))
        out.append((bx1, by1, bx2 - bx1, by2 - by1))
    return frame, out


def camera_rows(out_dir, folder, items, copies=range(CAMERA_COPIES)):
    """The rows of `items` (one per plate: file, text, x, y, w, h, zone, fold) for their photos'
    camera frames (`copies`: the copies' numbers, each its own frame), written into
    out_dir/camera/FOLDER/."""
    frame_dir = os.path.join(out_dir, "camera", folder)
    os.makedirs(frame_dir, exist_ok=True)
    by_photo = {}
    for r in items:
        by_photo.setdefault(r[0], []).append(r)
    rows = []
    for path, plates_of in by_photo.items():
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        for copy in copies:
            pid = realdata.photo_id(path)
            frame, boxes = camera_frame(img, [r[2:6] for r in plates_of], f"{folder}:{pid}:{copy}")
            # written every time: a frame left by other code must not stand beside these boxes
            name = os.path.join(frame_dir, f"{pid}-{copy}.jpg")
            cv2.imwrite(name, frame, [cv2.IMWRITE_JPEG_QUALITY, CAMERA_JPEG_QUALITY])
            rows += [(name, r[1], *b, r[6], r[7]) for r, b in zip(plates_of, boxes)]
    return rows


def kfold_sets(out_dir, fold_config, final_config, config_names):
    """The labels of the k-fold measure (see the module's text). `fold_config` names a fold's data
    configuration with {fold} and {config} in it, e.g. /tmp/kfold/fold{fold}/{config}.json;
    `final_config` the final test fold's with {config} (detectors of every k-fold photo)."""
    os.makedirs(out_dir, exist_ok=True)
    texts = realdata.plate_texts()
    phone_texts = {p: t for p, _b, t in realdata.phone_photos(with_final=True)}
    rows = {}
    for folder, path, boxes, fold in realdata.russian_photos(with_final=True):
        plate_boxes = [b for b in boxes if b[4] == 0]
        for x, y, w, h, _c in plate_boxes:
            if folder == realdata.PHONE_FOLDER:
                text = phone_texts[path]
            else:
                # a photo's known text belongs to its only plate (two photos of four with two
                # plates say which one only through the crop)
                text = texts.get(realdata.photo_id(path), "") if len(plate_boxes) == 1 else ""
            # train-detect's photos are grouped by realdata.split (the shipped networks saw its
            # training split): exact reads are also counted per group
            group = "ru" if folder == realdata.PHONE_FOLDER else (
                "ru-heldout" if realdata.is_validation(realdata.photo_id(path)) else "ru-trainsplit")
            rows.setdefault(folder, []).append((os.path.abspath(path), text, x, y, w, h, group, fold))
    header = ["file", "plate_text", "x", "y", "w", "h", "zone"]

    def config_of(fold, name):
        return final_config.format(config=name) if fold == realdata.FINAL_FOLD else \
            fold_config.format(fold=fold, config=name)

    check = range(CAMERA_COPIES, CAMERA_COPIES + CAMERA_CHECK_COPIES)
    for folder, photo_items in rows.items():
        for prefix, items in (("", photo_items), ("camera-", camera_rows(out_dir, folder, photo_items)),
                              ("camera-check-", camera_rows(out_dir, folder, photo_items, check))):
            for suffix, part in (("", [r for r in items if r[7] != realdata.FINAL_FOLD]),
                                 ("-final", [r for r in items if r[7] == realdata.FINAL_FOLD])):
                name = f"{prefix}{folder}{suffix}"
                with open(os.path.join(out_dir, f"{name}.csv"), "w", newline="") as f:
                    wr = csv.writer(f)
                    wr.writerow(header)
                    wr.writerows(r[:7] for r in part)
                for cfg in config_names if fold_config else []:
                    with open(os.path.join(out_dir, f"{name}-{cfg}.csv"), "w", newline="") as f:
                        wr = csv.writer(f)
                        wr.writerow(header + ["config"])
                        wr.writerows(list(r[:7]) + [config_of(r[7], cfg)] for r in part)
        kfold = [r for r in photo_items if r[7] != realdata.FINAL_FOLD]
        final = [r for r in photo_items if r[7] == realdata.FINAL_FOLD]
        per_fold = [sum(1 for r in kfold if r[7] == k) for k in range(realdata.FOLDS)]
        print(f"{folder}: {len(kfold)} plates in the k-fold, {sum(1 for r in kfold if r[1])} with a text, "
              f"per fold {per_fold}; final test fold {len(final)} plates, {sum(1 for r in final if r[1])} "
              f"with a text")


def write_labels(out_dir, rows):
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "labels.csv"), "w", newline="", encoding="utf-8") as f:
        wr = csv.writer(f)
        wr.writerow(["file", "plate_text", "x", "y", "w", "h", "zone"])
        wr.writerows(rows)
    return len(rows)


def real_validation_crops(out_dir):
    folder = os.path.join(realdata.DEFAULT_ROOT, "train-ocr")
    rows = [[os.path.abspath(os.path.join(folder, r["file"])), r["plate_text"], r["x"], r["y"], r["w"], r["h"], "ru"]
            for r in realdata.ocr_rows() if realdata.is_validation(realdata.photo_id(r["file"]))
            and not realdata.is_final(realdata.DETECT_FOLDER, r["file"])]
    return write_labels(out_dir, rows)


def kz_validation(out_dir):
    rows = []
    for path, text in realdata.kz_split()[1]:
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        rows.append([os.path.abspath(path), text, 0, 0, img.shape[1], img.shape[0], "kz"])
    return write_labels(out_dir, rows)


def synthetic_crops(bank, out_dir, seed):
    """Camera views of the held-out plates. Plates with a symbol cut by its drawer cannot be read
    as labelled, nor views with a symbol under the legible height (as for the classifier's held-out
    symbols): they are left out (their views are still drawn, so the others stay the same)."""
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(seed)
    typical = plates.typical_aspects(bank, least=10)
    rows, left_out, too_small = [], 0, 0
    for i, (img, syms, info) in enumerate(bank):
        scene, dst, _M = plates.camera_scene(rng, img, [], width_range=(90, 360))
        if plates.has_clipped_symbol(syms, typical, info=info):
            left_out += 1
            continue
        if min(s[3] for s in syms) * plates.picture_scale(dst, img.shape[1]) < plates.LEGIBLE_HEIGHT:
            too_small += 1
            continue
        H, W = scene.shape[:2]
        x1, y1 = max(0, int(np.floor(dst[:, 0].min()))), max(0, int(np.floor(dst[:, 1].min())))
        x2, y2 = min(W, int(np.ceil(dst[:, 0].max()))), min(H, int(np.ceil(dst[:, 1].max())))
        name = f"{i:05d}.png"
        cv2.imwrite(os.path.join(out_dir, name), scene)
        rows.append([name, info["text"], x1, y1, x2 - x1, y2 - y1, info["zone"]])
    with open(os.path.join(out_dir, "labels.csv"), "w", newline="", encoding="utf-8") as f:
        wr = csv.writer(f)
        wr.writerow(["file", "plate_text", "x", "y", "w", "h", "zone"])
        wr.writerows(rows)
    print(f"synthetic plate crops left out: {left_out} (a symbol cut by its drawer), {too_small} (a symbol "
          f"under {plates.LEGIBLE_HEIGHT} pixels tall)")
    return len(rows)


def drawn_background(rng, W, H):
    """Sky, buildings and road drawn with shapes and noise."""
    img = np.zeros((H, W, 3), np.float32)
    horizon = int(H * rng.uniform(0.3, 0.5))
    sky = np.array(rng.uniform(150, 235, 3))
    img[:horizon] = sky
    for _ in range(int(rng.integers(3, 8))):
        x = int(rng.integers(0, W))
        bw = int(rng.integers(W // 10, W // 3))
        top = int(rng.integers(0, horizon))
        cv2.rectangle(img, (x, top), (x + bw, horizon), tuple(float(v) for v in rng.uniform(60, 200, 3)), -1)
    road = np.array(rng.uniform(60, 120, 3))
    img[horizon:] = road
    for k in range(4):
        y = horizon + (H - horizon) * (k + 1) // 5
        cv2.line(img, (0, y), (W, y + int(rng.integers(-20, 20))), (220, 220, 220), 3)
    img += rng.normal(0, 6, img.shape)
    return np.clip(img, 0, 255).astype(np.uint8)


def drawn_vehicle(rng, img, x, y, w, h):
    """A car's rear seen from behind: body, window, lights, bumper."""
    body = tuple(float(v) for v in rng.uniform(20, 230, 3))
    cv2.rectangle(img, (x, y + h // 4), (x + w, y + h), body, -1)
    cv2.rectangle(img, (x + w // 8, y), (x + w - w // 8, y + h // 3), body, -1)
    cv2.rectangle(img, (x + w // 6, y + h // 20), (x + w - w // 6, y + h // 3), (60, 50, 40), -1)
    cv2.rectangle(img, (x + w // 20, y + h // 3), (x + w // 5, y + h // 2), (30, 30, 200), -1)
    cv2.rectangle(img, (x + w - w // 5, y + h // 3), (x + w - w // 20, y + h // 2), (30, 30, 200), -1)
    cv2.rectangle(img, (x, y + h * 3 // 4), (x + w, y + h * 4 // 5), (40, 40, 40), -1)


def samples(bank, out_dir, seed, count):
    """Street scenes of 1280 x 720 with one or two vehicles, each with a rendered plate."""
    os.makedirs(out_dir, exist_ok=True)
    rng = np.random.default_rng(seed)
    rows = []
    k = 0
    for i in range(count):
        W, H = 1280, 720
        img = drawn_background(rng, W, H)
        n = 1 + int(rng.random() < 0.5)
        slots = [(0.08, 0.46), (0.54, 0.92)] if n == 2 else [(0.25, 0.75)]
        for lo, hi in slots:
            img_p, syms, info = bank[k % len(bank)]
            k += 1
            vw = int(W * (hi - lo) * rng.uniform(0.75, 0.95))
            vh = int(vw * rng.uniform(0.7, 0.85))
            vx = int(W * lo + rng.uniform(0, W * (hi - lo) - vw))
            vy = int(rng.uniform(H * 0.3, H - vh - 5))
            drawn_vehicle(rng, img, vx, vy, vw, vh)
            pw = int(vw * rng.uniform(0.3, 0.42))
            ph = int(pw * img_p.shape[0] / img_p.shape[1])
            px = vx + (vw - pw) // 2
            py = vy + int(vh * 0.55)
            py = min(py, H - ph - 2)
            small = cv2.resize(img_p, (pw, ph), interpolation=cv2.INTER_AREA)
            img[py:py + ph, px:px + pw] = small
            rows.append([f"scene{i:02d}.jpg", info["text"], px, py, pw, ph, info["zone"], info["template"]])
        img = cv2.GaussianBlur(img, (0, 0), 0.7)
        cv2.imwrite(os.path.join(out_dir, f"scene{i:02d}.jpg"), img, [cv2.IMWRITE_JPEG_QUALITY, 92])
    with open(os.path.join(out_dir, "labels.csv"), "w", newline="", encoding="utf-8") as f:
        wr = csv.writer(f)
        wr.writerow(["file", "plate_text", "x", "y", "w", "h", "zone", "template"])
        wr.writerows(rows)
    return len(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--heldout", default="", help="held-out rendered plates (make_plates.py); without it only "
                    "the real sets are written")
    ap.add_argument("--out", default="/tmp/qoks-models/eval")
    ap.add_argument("--samples", default="", help="also write the repository's sample scenes here")
    ap.add_argument("--sample-count", type=int, default=8)
    ap.add_argument("--seed", type=int, default=31)
    ap.add_argument("--kfold", default="", help="write the k-fold measure's labels to this folder (only them)")
    ap.add_argument("--fold-config", default="", help="with --kfold: a fold's data configuration, {fold} and "
                    "{config} replaced by the fold's number and each of --config-names")
    ap.add_argument("--final-config", default="", help="with --fold-config: the final test fold's data "
                    "configuration, {config} replaced by each of --config-names")
    ap.add_argument("--config-names", default="small,full")
    args = ap.parse_args()
    if args.kfold:
        if args.fold_config and not args.final_config:
            ap.error("--fold-config needs --final-config (the final test fold's detectors)")
        kfold_sets(args.kfold, args.fold_config, args.final_config, args.config_names.split(","))
        return
    print("real validation plates:", real_validation(os.path.join(args.out, "real-val")))
    print("real validation crops:", real_validation_crops(os.path.join(args.out, "real-val-crops")))
    print("real Kazakh validation crops:", kz_validation(os.path.join(args.out, "kz-val")))
    if not args.heldout:
        return
    bank = plates.load_plates(args.heldout)
    print("synthetic plate crops:", synthetic_crops(bank, os.path.join(args.out, "synth-crops"), args.seed))
    if args.samples:
        # one-line plates of several zones read best at a glance; take them first
        pick = [b for b in bank if "*" not in b[2]["markup"]]
        by_zone = {}
        for b in pick:
            by_zone.setdefault(b[2]["zone"], []).append(b)
        order = []
        while any(by_zone.values()):
            for z in list(by_zone):
                if by_zone[z]:
                    order.append(by_zone[z].pop(0))
        print("sample plates:", samples(order, args.samples, args.seed + 1, args.sample_count))


if __name__ == "__main__":
    main()
