"""Synthetic plates: random texts of every template, drawn by the project's renderer, and the plate
images, symbol-detector canvases and classifier canvases the engine makes of them.

The engine's own steps are mirrored here exactly (crop margins and scaling of the plate
rectifier, the letterbox of the symbols detector, the classifier canvas); tools/models/parity
checks these mirrors against the engine's code byte for byte.
"""
import json
import math
import os

import cv2
import numpy as np

import augment

ALPHABET = "0ab123456789ABCDEFGHIJKLMNPQRSTUVWXYZ"
# The two Cyrillic letters the alphabet holds, as they stand in the templates file and as the
# renderer takes them (code page 1251 bytes).
CYR_BE, CYR_GHE = "\u0411", "\u0413"
PLACEHOLDER = {CYR_BE: "a", CYR_GHE: "b"}
CP1251 = {CYR_BE: b"\xc1", CYR_GHE: b"\xc3"}

# Symbols detector classes (before the engine's remapping)
DET_SYMBOL, DET_BLOCK = 0, 1


def class_of(ch):
    """Classifier class of a plate character (letter O shares the zero class)."""
    if ch in PLACEHOLDER:
        ch = PLACEHOLDER[ch]
    if ch == "O":
        ch = "0"
    return ALPHABET.index(ch)


# ---------------------------------------------------------------------------------------------
# templates and texts


def decode_entities(text):
    """'&0411' / '&0413' written in the templates file become the Cyrillic letters."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "&":
            code = text[i + 1:i + 5]
            if len(code) < 4:
                break
            try:
                out.append(chr(int(code, 16)))
            except ValueError:
                pass
            i += 5
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def load_templates(path):
    """[(zone, template dict, alphabet letters)] for every template of every zone."""
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    info = {k: decode_entities(v) for k, v in doc.get("alphabetsinfo", {}).items()}
    out = []
    for zone in doc["zones"]:
        for t in doc.get(zone, []):
            letters = info.get(t["alphabet"], "ABEKMHOPCTYX")
            out.append((zone, t, letters))
    return out


# ---------------------------------------------------------------------------------------------
# the engine's steps, mirrored


def expanded_box(x, y, w, h, W, H):
    """Plate rectifier: the detection box with its margins (the bottom margin is the horizontal one)."""
    dx = max(2, int(np.float32(0.02) * np.float32(w)))
    dy = max(2, int(np.float32(0.02) * np.float32(h)))
    x2 = max(0, x - dx)
    y2 = max(0, y - dy)
    w2 = x + w + dx - x2
    if x2 + w2 > W:
        w2 = W - x2
    h2 = y + h + dx - y2
    if y2 + h2 > H:
        h2 = H - y2
    return x2, y2, w2, h2


def crop_scaled(img, box, width):
    """Plate rectifier without geometry correction: crop and scale to `width`."""
    x, y, w, h = box
    height = int(np.float32(width) / (np.float32(w) / np.float32(h)))
    crop = img[y:y + h, x:x + w]
    return cv2.resize(crop, (width, height), interpolation=cv2.INTER_LINEAR)


def letterbox(plate, S):
    """Symbols detector canvas and the plate's vertical offset on it."""
    h, w = plate.shape[:2]
    off = int((S - h) / 2)
    if off == 0 and h == S + 1:
        off = -1
    canvas = np.zeros((S, S, 3), np.uint8)
    if off >= 0:
        canvas[off:off + h, 0:w] = plate
    else:
        canvas[:, :] = plate[-off:-off + S, 0:S]
    return canvas, off


# The symbols detector's coarsest stride: a band of the canvas starts and ends on a multiple of it,
# so its cells are the whole canvas's cells.
BAND_STRIDE = 32
# The engine's margin of black rows about the plate in the band (kSymbolBandMargin in
# engine/reading/symbols.h); a free-height detector is trained (train_symbols.py --bands) and run with it.
SYMBOL_BAND_MARGIN = 16


def symbol_band(offset, rows, S, margin):
    """The rows (top, height) of the S x S canvas the engine runs a free-height symbols detector
    on, for a plate of `rows` rows letterboxed at `offset` (engine/reading/symbols.cpp symbolBand): the
    plate's rows widened by `margin` on each side within the canvas, rounded outward to multiples
    of BAND_STRIDE. The whole canvas when S is not such a multiple or nothing of the plate is on it."""
    if S % BAND_STRIDE:
        return 0, S
    first = max(offset - margin, 0)
    last = min(offset + rows + margin, S)
    if last <= first:
        return 0, S
    top = first // BAND_STRIDE * BAND_STRIDE
    bottom = min(-(-last // BAND_STRIDE) * BAND_STRIDE, S)
    return top, bottom - top


def symbol_canvas(grey, box, aspect, light):
    """Classifier canvas of one symbol box (x, y, w, h) of a grey plate image."""
    H, W = grey.shape[:2]
    x, y, w, h = box
    r, b = x + w, y + h
    if x >= 1:
        x -= 1
        w += 1
    if y >= 1:
        y -= 1
        h += 1
    if r < W - 1:
        w += 1
    if b < H - 1:
        h += 1
    canvas = np.zeros((28, 28), np.uint8)
    v = int(np.float32(aspect) * np.float32(22))
    v = min(max(v, 2), 16)
    left = (28 - v) // 2
    tw = 28 - 2 * left
    crop = grey[y:y + h, x:x + w]
    region = cv2.resize(crop, (tw, 22), interpolation=cv2.INTER_LINEAR)
    if not light:
        region = 255 - region
    region = cv2.normalize(region, None, 0, 255, cv2.NORM_MINMAX)
    canvas[3:25, left:left + tw] = region
    return canvas


def light_on_dark(grey, boxes):
    """1 when the symbols are lighter than the gaps between neighbours of the same line."""
    def wmean(rects):
        total, a = 0, 0.0
        for x, y, w, h in rects:
            area = w * h
            if area <= 0:
                continue
            m = float(grey[y:y + h, x:x + w].mean())
            a = (total * a + area * m) / (total + area)
            total += area
        return a, total

    a, _ = wmean([(b[0], b[1], b[2], b[3]) for b in boxes])
    if len(boxes) == 1:
        return 0
    gaps = []
    for i in range(len(boxes) - 1):
        p, q = boxes[i], boxes[i + 1]
        if p[4] != q[4]:
            continue
        gx = p[0] + p[2] + 1
        gw = q[0] - (p[0] + p[2]) - 1
        gy = min(p[1], q[1])
        gh = max(p[1] + p[3], q[1] + q[3]) - gy
        if gw > 0 and gh > 0:
            gaps.append((gx, gy, gw, gh))
    c, total = wmean(gaps)
    return 1 if total > 0 and a > c else 0


# ---------------------------------------------------------------------------------------------
# a plate seen by a camera


def _poly_box(pts):
    return pts[:, 0].min(), pts[:, 1].min(), pts[:, 0].max(), pts[:, 1].max()


# Share of camera plates that show the screw heads of their mount (set by the trainers).
MOUNT_BOLTS = 0.0

# Share of camera plates cut from a loose detector box (set by the trainers). Real plate detector
# boxes reach past the plate's ends by 7 to 25 % of its width, where the crop then shows the mount
# (a screw head beside the first letter, the frame); now and then an end falls a little short. Such
# a plate gets, at each end independently, LOOSE_END_PAST (shares of the box width, uniform) or,
# with probability LOOSE_END_SHORT_SHARE, up to LOOSE_END_SHORT inside the plate; the mount's screw
# heads beside its end symbols, and for a share FRAMED a frame.
LOOSE_ENDS = 0.0
LOOSE_END_PAST = (0.05, 0.25)
LOOSE_END_SHORT = 0.03
LOOSE_END_SHORT_SHARE = 0.15
FRAMED = 0.6


def loose_end(rng):
    """How far one end of a loose box lies outside the plate, as a share of the box width
    (negative: inside)."""
    if rng.random() < LOOSE_END_SHORT_SHARE:
        return -rng.uniform(0, LOOSE_END_SHORT)
    return rng.uniform(*LOOSE_END_PAST)


def picture_scale(dst, plate_width):
    """Pixels of the camera picture per rendered plate pixel, from the plate's corners there."""
    return float(dst[:, 0].max() - dst[:, 0].min()) / plate_width


# Width in the picture, pixels, of a plate whose shake streak is drawn at its nominal 3 to 7 pixels;
# the streak scales with the plate's width (the middle of the held-out crops' widths, 90 to 360).
STREAK_REFERENCE_WIDTH = 180.0


def camera_scene(rng, plate, backgrounds, width_range=(55, 420), symbols=None, mounted=False):
    """A rendered plate seen by a camera: (scene, plate corners in the scene, the 3x3 transform from
    plate pixels to scene pixels). The scene holds the plate with a margin around it. Given the
    plate's `symbols`, a share MOUNT_BOLTS of plates get mount screw heads clear of them; `mounted`
    puts screw heads beside the end symbols and, for a share FRAMED of plates, a frame around the
    plate (the corners and the transform stay the plate's own)."""
    ph, pw = plate.shape[:2]
    if symbols is not None and MOUNT_BOLTS > 0 and rng.random() < MOUNT_BOLTS:
        plate = augment.mount_bolts(rng, plate, [s[:4] for s in symbols])
    if mounted and symbols is not None:
        plate = augment.end_screws(rng, plate, [s[:4] for s in symbols])
    p = augment.dirt(rng, plate)
    frame_at = (0, 0)
    if mounted and rng.random() < FRAMED:
        p, frame_at = augment.plate_frame(rng, p)
    # size of the plate in the camera picture
    width = augment.log_uniform(rng, *width_range)
    height = width * ph / pw * rng.uniform(0.85, 1.15)
    margin = 0.3 * width + 8
    W = int(width + 2 * margin)
    H = int(height + 2 * margin)
    bg = backgrounds[rng.integers(len(backgrounds))] if backgrounds else None
    if bg is not None:
        bh, bw = bg.shape[:2]
        if bw > W and bh > H:
            x0, y0 = int(rng.integers(0, bw - W)), int(rng.integers(0, bh - H))
            scene = bg[y0:y0 + H, x0:x0 + W].copy()
        else:
            scene = cv2.resize(bg, (W, H))
    else:
        scene = np.full((H, W, 3), rng.integers(0, 255, 3), np.uint8)
    # perspective of the plate in the scene
    j = 0.08 * height
    ang = math.radians(rng.normal(0, 4))
    skew = rng.normal(0, 0.12) * height
    yaw = rng.uniform(0.8, 1.0)  # looking from the side narrows one end
    dst = np.array([[0, 0], [width, 0], [width, height], [0, height]], np.float32)
    if rng.random() < 0.5:
        dst[1, 1] += (1 - yaw) * height / 2
        dst[2, 1] -= (1 - yaw) * height / 2
    else:
        dst[0, 1] += (1 - yaw) * height / 2
        dst[3, 1] -= (1 - yaw) * height / 2
    dst[:2, 0] += skew
    dst += rng.uniform(-j, j, (4, 2)).astype(np.float32)
    c, s = math.cos(ang), math.sin(ang)
    ctr = dst.mean(0)
    dst = (dst - ctr) @ np.array([[c, s], [-s, c]], np.float32) + np.array([W / 2, H / 2], np.float32)
    src = np.array([[0, 0], [pw, 0], [pw, ph], [0, ph]], np.float32)
    M = cv2.getPerspectiveTransform(src, dst)
    # the picture drawn (the plate, or the plate in its frame) to the scene
    Mp = M @ np.array([[1, 0, -frame_at[0]], [0, 1, -frame_at[1]], [0, 0, 1]], np.float64)
    fh, fw = p.shape[:2]
    if width < pw / 2:
        f = width / pw * 1.5
        small = cv2.resize(p, (max(2, int(fw * f)), max(2, int(fh * f))), interpolation=cv2.INTER_AREA)
        Ms = Mp @ np.diag([fw / small.shape[1], fh / small.shape[0], 1.0])
        warped = cv2.warpPerspective(small, Ms, (W, H), flags=cv2.INTER_LINEAR)
        mask = cv2.warpPerspective(np.full(small.shape[:2], 255, np.uint8), Ms, (W, H), flags=cv2.INTER_LINEAR)
    else:
        warped = cv2.warpPerspective(p, Mp, (W, H), flags=cv2.INTER_LINEAR)
        mask = cv2.warpPerspective(np.full((fh, fw), 255, np.uint8), Mp, (W, H), flags=cv2.INTER_LINEAR)
    a = (mask.astype(np.float32) / 255.0)[..., None]
    scene = (scene * (1 - a) + warped * a * rng.uniform(0.5, 1.15)).clip(0, 255).astype(np.uint8)
    scene = augment.photometric(rng, scene, 0.8, streak_scale=width / STREAK_REFERENCE_WIDTH)

    return scene, dst, M


def camera_plate(rng, plate, symbols, S, backgrounds, rectified=None, info=None, marks=None):
    """Puts a rendered plate into a camera-like scene, cuts it out as the engine's rectifier does,
    and gives (plate image of width S, symbol boxes [(x, y, w, h, line, block, char)]) in the
    plate image's pixels. Given the plate's `marks` [(x, y, w, h, text)], their boxes there
    [(x, y, w, h, text)] come third.

    `symbols` are the rendered plate's symbol boxes [(x, y, w, h, char, line, block)].
    `rectified` forces (True) or forbids (False) the upright warp that a successful outline
    search makes; None picks at random. A dict given as `info` receives "scale", the camera
    picture's pixels per rendered plate pixel.
    """
    loose = LOOSE_ENDS > 0 and rng.random() < LOOSE_ENDS
    scene, dst, M = camera_scene(rng, plate, backgrounds, symbols=symbols, mounted=loose)
    H, W = scene.shape[:2]
    ph, pw = plate.shape[:2]
    width = float(dst[:, 0].max() - dst[:, 0].min())
    height = float(dst[:, 1].max() - dst[:, 1].min())
    if info is not None:
        info["scale"] = picture_scale(dst, pw)
    # the detector's box: the plate's outline, a little off (or loose at its ends, LOOSE_ENDS)
    x1, y1, x2, y2 = _poly_box(dst)
    bw, bh = x2 - x1, y2 - y1
    if loose:
        x1 -= loose_end(rng) * bw
        x2 += loose_end(rng) * bw
    else:
        x1 += rng.normal(0, 0.025) * bw
        x2 += rng.normal(0, 0.025) * bw
    y1 += rng.normal(0, 0.06) * bh
    y2 += rng.normal(0, 0.06) * bh
    bx, by = int(round(max(0, x1))), int(round(max(0, y1)))
    bw2, bh2 = int(round(min(W, x2) - bx)), int(round(min(H, y2) - by))
    ex = expanded_box(bx, by, bw2, bh2, W, H)

    # symbol corners in the scene
    def through(T, pts):
        ph_ = np.hstack([pts, np.ones((len(pts), 1))]) @ T.T
        return ph_[:, :2] / ph_[:, 2:3]

    if rectified is None:
        rectified = rng.random() < 0.5
    if rectified:
        # the outline search found the plate corners (a pixel or two off): warp them upright
        crop = crop_scaled(scene, ex, S)
        sx, sy = S / ex[2], crop.shape[0] / ex[3]
        C = np.array([[sx, 0, -ex[0] * sx], [0, sy, -ex[1] * sy], [0, 0, 1]])
        corners = through(C, dst.astype(np.float64)).astype(np.float32)
        corners += rng.normal(0, 1.0, corners.shape).astype(np.float32)
        ratio = (height / width) * rng.uniform(0.95, 1.05)
        out_h = max(8, int(S * ratio))
        tgt = np.array([[0, 0], [S - 1, 0], [S - 1, out_h - 1], [0, out_h - 1]], np.float32)
        R = cv2.getPerspectiveTransform(corners, tgt)
        plate_img = cv2.warpPerspective(crop, R, (S, out_h), flags=cv2.INTER_LINEAR,
                                        borderMode=cv2.BORDER_CONSTANT, borderValue=0)
        T = R @ C @ M
    else:
        plate_img = crop_scaled(scene, ex, S)
        T = np.array([[S / ex[2], 0, -ex[0] * S / ex[2]],
                      [0, plate_img.shape[0] / ex[3], -ex[1] * plate_img.shape[0] / ex[3]], [0, 0, 1]]) @ M
    Hp = plate_img.shape[0]

    def seen(x, y, w, h):
        pts = through(T, np.array([[x, y], [x + w, y], [x + w, y + h], [x, y + h]], np.float64))
        a1, b1, a2, b2 = _poly_box(pts)
        a1, b1 = max(0.0, a1), max(0.0, b1)
        a2, b2 = min(float(S), a2), min(float(Hp), b2)
        return a1, b1, a2 - a1, b2 - b1

    out = [seen(x, y, w, h) + (line, block, ch) for (x, y, w, h, ch, line, block) in symbols]
    if marks is None:
        return plate_img, out
    return plate_img, out, [seen(x, y, w, h) + (text,) for (x, y, w, h, text) in marks]


def block_boxes(symbols, min_symbols=1):
    """Boxes around each block of at least `min_symbols` symbols (x, y, w, h)."""
    groups = {}
    for (x, y, w, h, line, block, ch) in symbols:
        if block >= 0:
            groups.setdefault((line, block), []).append((x, y, x + w, y + h))
    out = []
    for g in groups.values():
        if len(g) < min_symbols:
            continue
        g = np.array(g)
        out.append((g[:, 0].min(), g[:, 1].min(), g[:, 2].max() - g[:, 0].min(), g[:, 3].max() - g[:, 1].min()))
    return out


# Block boxes taught to the symbols detector. The engine's suppression of overlapping boxes does not
# look at their classes, and a box drawn tight around a block of two symbols overlaps each of them by
# about 0.45 of their union: the block box then takes one of its own symbols away. With BLOCK_PAD > 0
# a block box is taught that share of its height larger on every side, and blocks of one symbol
# (whose box would be the symbol's own) get none. 0 keeps the tight boxes of the earlier stages.
BLOCK_PAD = 0.0


# Narrowest symbol box the symbols detector is taught, in plate image pixels. The engine drops
# boxes with a side under 5 pixels, so a narrow "I" or "1" drawn 2-4 pixels wide is taught with a
# box widened about its centre to this width, which keeps it clear of that limit.
MIN_SYMBOL_BOX_WIDTH = 7.0


def widened_box(x, w, width, min_width=MIN_SYMBOL_BOX_WIDTH):
    """(x, w) of a symbol box at least `min_width` wide, widened about its centre and held inside
    [0, width]."""
    if w >= min_width:
        return x, w
    c = min(max(x + w / 2, min_width / 2), width - min_width / 2)
    return c - min_width / 2, min_width


# Symbols detector classes of the country marks a plate shows (the zone's code drawn beside its
# text), by the text drawn: the engine's template matching keeps only the countries whose features
# it finds on the plate.
MARK_CLASSES = {"rus": 9, "AM": 6, "AZ": 11, "BY": 12, "KZ": 2, "KG": 3, "TJ": 4, "UZ": 5}
MARK_CLASS_FIRST = 2  # the classes before it are the symbol and the block


def detector_sample(rng, plate, symbols, S, backgrounds, marks=None):
    """Symbols detector canvas and boxes [x1 y1 x2 y2 class] in canvas pixels. Given the plate's
    country `marks` [(x, y, w, h, text)], they are taught as their classes."""
    if marks is None:
        plate_img, syms = camera_plate(rng, plate, symbols, S, backgrounds)
        seen_marks = []
    else:
        plate_img, syms, seen_marks = camera_plate(rng, plate, symbols, S, backgrounds, marks=marks)
    canvas, off = letterbox(plate_img, S)
    boxes = []
    for (x, y, w, h, line, block, ch) in syms:
        if w >= 2 and h >= 2:
            x, w = widened_box(x, w, S)
            boxes.append((x, y + off, x + w, y + h + off, DET_SYMBOL))
    for (x, y, w, h) in block_boxes(syms, 2 if BLOCK_PAD > 0 else 1):
        pad = max(1.0, BLOCK_PAD * h)
        boxes.append((x - pad, y + off - pad, x + w + pad, y + h + off + pad, DET_BLOCK))
    for (x, y, w, h, text) in seen_marks:
        if text in MARK_CLASSES and w >= 4 and h >= 4:
            boxes.append((x, y + off, x + w, y + h + off, MARK_CLASSES[text]))
    b = np.array(boxes, np.float32).reshape(-1, 5)
    b[:, [1, 3]] = b[:, [1, 3]].clip(0, S)
    return canvas, b


# Box errors of the symbols detector, as standard deviations relative to the symbol's width (x, w)
# and height (y, h): measured over held-out camera plates, detected boxes against drawn boxes.
DETECTOR_JITTER = (0.06, 0.03, 0.09, 0.05)

# Smallest symbol height, in pixels of the camera picture, that a reader can still name.
LEGIBLE_HEIGHT = 10


def classifier_samples(rng, plate, symbols, S, backgrounds, jitter=DETECTOR_JITTER, min_height=LEGIBLE_HEIGHT,
                       widen=0.0, with_height=False):
    """Classifier canvases [(canvas, class)] of one camera plate, with symbol boxes a little off as
    a detector's are (`jitter`: standard deviations of x, y, w, h relative to the symbol's size).
    A narrow symbol's box is first widened as the symbols detector learns it with probability
    `widen`. Symbols shorter than `min_height` pixels in the camera picture are left out: nobody
    can read them. With `with_height`, each item also carries that height."""
    info = {}
    plate_img, syms = camera_plate(rng, plate, symbols, S, backgrounds, info=info)
    grey = cv2.cvtColor(plate_img, cv2.COLOR_BGR2GRAY)
    H, W = grey.shape
    sx, sy, sw, sh = jitter
    boxes = []
    for (x, y, w, h, line, block, ch), drawn in zip(syms, symbols):
        if w < 3 or h < 5:
            continue
        if widen > 0 and w < MIN_SYMBOL_BOX_WIDTH and rng.random() < widen:
            x, w = widened_box(x, w, W)
        jx, jy = rng.normal(0, sx) * w, rng.normal(0, sy) * h
        jw, jh = rng.normal(0, sw) * w, rng.normal(0, sh) * h
        bx, by = int(round(x + jx)), int(round(y + jy))
        bw, bh = int(round(w + jw)), int(round(h + jh))
        aspect = np.float32(bw) / np.float32(max(bh, 1))
        # clipped to the plate as the engine does
        r, b = bx + bw, by + bh
        bx, by = max(bx, 0), max(by, 0)
        r, b = min(r, W), min(b, H)
        if r - bx < 5 or b - by < 5:
            continue
        boxes.append((bx, by, r - bx, b - by, line, aspect, ch, drawn[3] * info["scale"]))
    light = light_on_dark(grey, [(b[0], b[1], b[2], b[3], b[4]) for b in boxes])
    out = []
    for (x, y, w, h, line, aspect, ch, seen_h) in boxes:
        if seen_h < min_height:
            continue
        item = (symbol_canvas(grey, (x, y, w, h), aspect, light), class_of(ch))
        out.append(item + (seen_h,) if with_height else item)
    return out


# How a large real crop is made to look like a small one (`as_small_crop`), per look: the widths,
# pixels, it is scaled down to, and the Gaussian blur there (sigma range and share of the copies).
# "sharp" (the first small-crop stages): 40 to 90 pixels wide, where the real Kazakh crops read worst
# (below 50 the engine's minimum plate width leaves them out), lightly blurred. "blurred": the real
# crops 50 to 90 pixels wide are blurrier than their width says, about as a crop 30 to 40 pixels wide
# scaled up: fine detail (the share of a crop's contrast that a 2:1 scaling down and up loses, median
# 0.34, a quarter under 0.27; those read wrong 0.30) is what these copies give (median 0.33, a
# quarter under 0.22), where the "sharp" copies keep 0.48 (a quarter under 0.40). "camera": a plate
# as a 1080p street camera films it, 90 to 200 pixels wide (augment.CAMERA_PLATE_WIDTH, the k-fold
# measure's camera frames), the light blur and the compression of video at that size.
SMALL_CROP_LOOKS = {
    "sharp": ((40.0, 90.0), (0.3, 0.8), 0.5),
    "blurred": ((30.0, 80.0), (0.3, 1.2), 0.7),
    "camera": ((90.0, 200.0), (0.3, 0.9), 0.6),
}


def as_small_crop(rng, img, look="sharp"):
    """A plate image (or a canvas band of one) as it would come from a small crop of the same plate:
    scaled down to a width drawn from the look's widths (SMALL_CROP_LOOKS), blurred, noisy and
    JPEG-compressed there, and scaled back to its size as the rectifier scales a crop up (so its
    symbol boxes still hold)."""
    widths, blur, blur_share = SMALL_CROP_LOOKS[look]
    H, W = img.shape[:2]
    w = rng.uniform(*widths)
    if w >= W:
        return img
    h = max(4, int(round(H * w / W)))
    small = cv2.resize(img, (int(round(w)), h), interpolation=cv2.INTER_AREA).astype(np.float32)
    if rng.random() < blur_share:
        small = cv2.GaussianBlur(small, (0, 0), rng.uniform(*blur))
    small += rng.normal(0, rng.uniform(0, 6), small.shape).astype(np.float32)
    small = np.clip(small, 0, 255).astype(np.uint8)
    ok, enc = cv2.imencode(".jpg", small, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(35, 91))])
    small = cv2.imdecode(enc, cv2.IMREAD_UNCHANGED).reshape(small.shape)
    return cv2.resize(small, (W, H), interpolation=cv2.INTER_LINEAR)


def typical_aspects(bank, least=20):
    """{character: median width / height of its drawn boxes} over a bank of rendered plates, for
    the characters seen at least `least` times."""
    seen = {}
    for _img, syms, _info in bank:
        for (x, y, w, h, ch, line, block) in syms:
            if h > 0:
                seen.setdefault(ch, []).append(w / h)
    return {ch: float(np.median(v)) for ch, v in seen.items() if len(v) >= least}


def has_clipped_symbol(syms, typical, share=0.6, info=None):
    """True when the drawer cut a symbol: the renderer recorded it in `info` (its ink was cut by
    its block or the plate edge, or a frame line crosses it: a "C" closes into an "O"), or a symbol
    box is much narrower than that character usually is (a wide letter in a block too narrow for
    it loses its right part; the only test for plates drawn before the renderer recorded cuts)."""
    if info is not None and info.get("clipped"):
        return True
    return any(ch in typical and h > 0 and w / h < share * typical[ch]
               for (x, y, w, h, ch, line, block) in syms)


def _clear_glyph(img, out, x, y, w, h):
    """Paints the box of a symbol of `img` in `out` with the plate colour around it (the median of
    the ring of pixels just outside the box)."""
    H, W = img.shape[:2]
    ring = np.concatenate([img[max(0, y - 1), x:x + w], img[min(H - 1, y + h), x:x + w],
                           img[y:y + h, max(0, x - 1)], img[y:y + h, min(W - 1, x + w)]])
    out[y:y + h, x:x + w] = np.median(ring, axis=0)


def _paste_glyph(img, out, box, new_box):
    """Draws the symbol of `img` in `box` into `out`, scaled to `new_box` (x, y, w, h)."""
    x, y, w, h = box
    nx, ny, nw, nh = new_box
    out[ny:ny + nh, nx:nx + nw] = cv2.resize(img[y:y + h, x:x + w], (nw, nh), interpolation=cv2.INTER_AREA)


def shrink_to_own_heights(img, syms, heights):
    """The renderer draws a block at the font height of its tallest symbol, so the letters of a
    plate whose letters are smaller than its digits (as its template says and real plates show)
    come out as tall as the digits. Each such symbol is scaled down to its own height about the
    middle of its bottom edge, where the smaller letters of real plates stand. `heights` holds
    (own, drawn) font heights per symbol; returns the new picture and symbol boxes."""
    out = img.copy()
    new_syms = []
    for s, (own, drawn) in zip(syms, heights):
        x, y, w, h = (int(round(v)) for v in s[:4])
        if not (0 < own < drawn) or w <= 0 or h <= 0:
            new_syms.append(s)
            continue
        r = own / drawn
        nw, nh = max(1, int(round(w * r))), max(1, int(round(h * r)))
        nx, ny = x + (w - nw) // 2, y + h - nh
        _clear_glyph(img, out, x, y, w, h)
        _paste_glyph(img, out, (x, y, w, h), (nx, ny, nw, nh))
        new_syms.append(type(s)([nx, ny, nw, nh]) + type(s)(s[4:]))
    return out, new_syms


# A three-digit region of a one-line Russian plate as real plates print it: the renderer draws its
# digits as wide and as short as a two-digit region's, ending well before the plate's right edge;
# real plates print them narrower and taller (width about half the height) and spread over the whole
# region field, the last one close to the plate's right edge. Shares of the drawn height and of the
# plate's width.
REGION_TALLER = 1.15
REGION_DIGIT_ASPECT = 0.52
REGION_TOP_LEAST = 0.06
REGION_FIELD_LEFT = 0.01
REGION_END_GAP = 0.015


def narrow_region(img, syms):
    """A one-line plate whose line ends in a bracketed block of three digits (`syms` rows x, y, w, h,
    char, line, block flag) gets them redrawn narrow and tall across the region field, the last one
    near the plate's right edge; other plates are returned as they are. Returns the picture and the
    symbol boxes."""
    H, W = img.shape[:2]
    region = [i for i, s in enumerate(syms) if s[6] == 1]
    if (len(region) != 3 or any(s[5] != 0 for s in syms) or any(not syms[i][4].isdigit() for i in region)
            or max(syms[i][0] for i in region) < max(s[0] for s in syms)):
        return img, syms
    region.sort(key=lambda i: syms[i][0])
    boxes = [tuple(int(round(v)) for v in syms[i][:4]) for i in region]
    bottom = max(y + h for _x, y, _w, h in boxes)
    nh = min(int(round(max(h for *_r, h in boxes) * REGION_TALLER)), bottom - int(REGION_TOP_LEAST * H))
    nw = max(1, int(round(nh * REGION_DIGIT_ASPECT)))
    left = max(0, boxes[0][0] - int(round(REGION_FIELD_LEFT * W)))
    right = W - int(round(REGION_END_GAP * W))
    if nh <= 0 or right - left < 3 * nw:
        return img, syms
    pitch = (right - left - nw) / 2
    out = img.copy()
    for b in boxes:
        _clear_glyph(img, out, *b)
    new_syms = list(syms)
    for k, (i, b) in enumerate(zip(region, boxes)):
        nb = (left + int(round(k * pitch)), bottom - nh, nw, nh)
        _paste_glyph(img, out, b, nb)
        new_syms[i] = type(syms[i])(nb) + type(syms[i])(syms[i][4:])
    return out, new_syms


def save_plate(folder, name, img, symbols, text, template, zone):
    cv2.imwrite(os.path.join(folder, name + ".png"), img)
    with open(os.path.join(folder, name + ".json"), "w", encoding="utf-8") as f:
        json.dump({"text": text, "template": template, "zone": zone,
                   "symbols": [[float(x), float(y), float(w), float(h), ch, line, block]
                               for (x, y, w, h, ch, line, block) in symbols]}, f, ensure_ascii=False)


def load_plates(folder, limit=100000):
    """[(image, symbols, info)] from a folder written by make_plates.py."""
    out = []
    names = sorted(n[:-5] for n in os.listdir(folder) if n.endswith(".json"))[:limit]
    for n in names:
        img = cv2.imread(os.path.join(folder, n + ".png"), cv2.IMREAD_COLOR)
        with open(os.path.join(folder, n + ".json"), encoding="utf-8") as f:
            info = json.load(f)
        syms = [tuple(s) for s in info["symbols"]]
        out.append((img, [(s[0], s[1], s[2], s[3], s[4], s[5], s[6]) for s in syms], info))
    return out
