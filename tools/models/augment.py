"""Image transformations that make training frames and plates look like camera pictures."""
import glob
import math
import os

import cv2
import numpy as np


def load_plate_bank(folder, limit=4000):
    """Rendered plate pictures (BGR) from a folder of PNG files."""
    files = sorted(glob.glob(os.path.join(folder, "*.png")))[:limit]
    out = []
    for f in files:
        img = cv2.imread(f, cv2.IMREAD_COLOR)
        if img is not None and img.shape[0] > 4 and img.shape[1] > 4:
            out.append(img)
    return out


def log_uniform(rng, a, b):
    return math.exp(rng.uniform(math.log(a), math.log(b)))


# ---------------------------------------------------------------------------------------------
# photometric


def photometric(rng, img, strength=1.0, streak_scale=1.0):
    """Light, colour, blur, noise and compression, in place of a camera's. A shake streak is drawn
    3 to 7 pixels long, times `streak_scale`: a moving object's streak grows with its size in the
    picture (both shrink with its distance), so a caller that knows the object's size scales it."""
    img = img.astype(np.float32)
    if rng.random() < 0.8:
        hsv = cv2.cvtColor(np.clip(img, 0, 255).astype(np.uint8), cv2.COLOR_BGR2HSV).astype(np.float32)
        hsv[..., 0] = (hsv[..., 0] + rng.uniform(-8, 8) * strength) % 180
        hsv[..., 1] *= rng.uniform(1 - 0.5 * strength, 1 + 0.4 * strength)
        img = cv2.cvtColor(np.clip(hsv, 0, 255).astype(np.uint8), cv2.COLOR_HSV2BGR).astype(np.float32)
    if rng.random() < 0.8:
        c = rng.uniform(1 - 0.45 * strength, 1 + 0.3 * strength)
        b = rng.uniform(-45, 35) * strength
        img = (img - 128) * c + 128 + b
    if rng.random() < 0.3:
        g = rng.uniform(0.6, 1.6)
        img = 255.0 * (np.clip(img, 0, 255) / 255.0) ** g
    img = np.clip(img, 0, 255).astype(np.uint8)
    r = rng.random()
    if r < 0.3:
        s = rng.uniform(0.4, 1.4) * strength
        img = cv2.GaussianBlur(img, (0, 0), s)
    elif r < 0.4:
        k = int(round(int(rng.integers(3, 8)) * streak_scale))
        along_rows = rng.random() < 0.5  # drawn even when no streak is left: later draws stay the same
        if k >= 2:
            kern = np.zeros((k, k), np.float32)
            if along_rows:
                kern[k // 2, :] = 1.0 / k
            else:
                kern[:, k // 2] = 1.0 / k
            img = cv2.filter2D(img, -1, kern)
    if rng.random() < 0.35:
        sd = rng.uniform(2, 12) * strength
        img = np.clip(img.astype(np.float32) + rng.normal(0, sd, img.shape), 0, 255).astype(np.uint8)
    if rng.random() < 0.4:
        q = int(rng.integers(25, 90))
        ok, enc = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, q])
        if ok:
            img = cv2.imdecode(enc, cv2.IMREAD_COLOR)
    return img


def dirt(rng, plate):
    """Spots, streaks and uneven light over a plate picture."""
    h, w = plate.shape[:2]
    out = plate.astype(np.float32)
    if rng.random() < 0.5:
        # smooth shading across the plate
        gx = np.linspace(rng.uniform(0.55, 1.15), rng.uniform(0.55, 1.15), w, dtype=np.float32)
        gy = np.linspace(rng.uniform(0.75, 1.1), rng.uniform(0.75, 1.1), h, dtype=np.float32)
        out *= (gy[:, None] * gx[None, :])[..., None]
    if rng.random() < 0.35:
        for _ in range(int(rng.integers(1, 6))):
            cx, cy = rng.uniform(0, w), rng.uniform(0, h)
            rad = rng.uniform(0.03, 0.12) * w
            col = rng.uniform(40, 130)
            mask = np.zeros((h, w), np.float32)
            cv2.ellipse(mask, (int(cx), int(cy)), (int(rad), int(rad * rng.uniform(0.3, 1.0))),
                        rng.uniform(0, 180), 0, 360, 1.0, -1)
            mask = cv2.GaussianBlur(mask, (0, 0), max(rad / 3, 1)) * rng.uniform(0.2, 0.6)
            out = out * (1 - mask[..., None]) + col * mask[..., None]
    if rng.random() < 0.15:
        # a hard shadow edge
        x0 = rng.uniform(0, w)
        pts = np.array([[x0, 0], [w, 0], [w, h], [x0 + rng.uniform(-w / 3, w / 3), h]], np.int32)
        mask = np.zeros((h, w), np.float32)
        cv2.fillPoly(mask, [pts], 1.0)
        out *= (1 - mask * rng.uniform(0.25, 0.55))[..., None]
    return np.clip(out, 0, 255).astype(np.uint8)


def mount_bolts(rng, plate, avoid):
    """Screw heads of a plate mount drawn onto a plate picture: one to four small round heads
    (bright metal, a dark hole or a cap in a random colour, sometimes with a slot or a cross),
    kept clear of the boxes `avoid` [(x, y, w, h), ...]. Real plates show them beside and between
    the symbols; the symbols detector must learn that they are not symbols."""
    h, w = plate.shape[:2]
    out = plate.copy()
    r = rng.uniform(0.035, 0.085) * h
    for _ in range(int(rng.integers(1, 5))):
        for _try in range(20):
            cx = rng.uniform(r, w - r)
            cy = rng.uniform(0.2, 0.8) * h if rng.random() < 0.8 else rng.uniform(r, h - r)
            if all(cx + r + 2 < x or cx - r - 2 > x + bw or cy + r + 2 < y or cy - r - 2 > y + bh
                   for (x, y, bw, bh) in avoid):
                break
        else:
            continue
        _screw_head(rng, out, cx, cy, r)
    return out


def _screw_head(rng, out, cx, cy, r):
    """Draws one screw head of radius `r` centred at (cx, cy) onto `out`: bright metal, a dark
    hole or a cap in a random colour, sometimes with a slot or a cross."""
    kind = rng.random()
    if kind < 0.5:
        base = np.full(3, rng.uniform(150, 235))
    elif kind < 0.75:
        base = np.full(3, rng.uniform(15, 70))
    else:
        base = rng.uniform(0, 255, 3)
    c = (int(round(cx * 8)), int(round(cy * 8)))
    rad = max(8, int(round(r * 8)))
    cv2.circle(out, c, rad, tuple(float(v) for v in base), -1, cv2.LINE_AA, shift=3)
    rim = tuple(float(v) for v in base * rng.uniform(0.35, 0.7))
    cv2.circle(out, c, rad, rim, max(1, int(r / 4)), cv2.LINE_AA, shift=3)
    if rng.random() < 0.5:
        a = rng.uniform(0, math.pi)
        for da in ((0,) if rng.random() < 0.5 else (0, math.pi / 2)):
            dx, dy = math.cos(a + da) * rad * 0.7, math.sin(a + da) * rad * 0.7
            cv2.line(out, (int(c[0] - dx), int(c[1] - dy)), (int(c[0] + dx), int(c[1] + dy)), rim,
                     max(1, int(r / 5)), cv2.LINE_AA, shift=3)


def end_screws(rng, plate, symbols):
    """Screw heads in the gaps beside the first and the last symbol of a plate picture (`symbols`
    [(x, y, w, h), ...]): real plates are screwed on there, a head often a pixel or two from the
    first letter, and the symbols detector must neither take it for a symbol nor leave the letter
    out beside it."""
    h, w = plate.shape[:2]
    out = plate.copy()
    if not symbols:
        return out
    left = min(x for x, _y, _w, _h in symbols)
    right = max(x + bw for x, _y, bw, _h in symbols)
    r = rng.uniform(0.05, 0.1) * h
    for gap_from, gap_to, share in ((0.0, left, 0.8), (right, float(w), 0.4)):
        if gap_to - gap_from < 2 * r + 2 or rng.random() >= share:
            continue
        # nearer the symbol than the plate's edge more often than not
        near = gap_to - r - rng.uniform(1, 4) if gap_from == 0.0 else gap_from + r + rng.uniform(1, 4)
        cx = near if rng.random() < 0.6 else rng.uniform(gap_from + r, gap_to - r)
        _screw_head(rng, out, cx, rng.uniform(0.3, 0.7) * h, r)
    return out


def plate_frame(rng, plate):
    """A plate picture in a mount frame: a band of plastic or metal around it (thin at the sides,
    often wider below), sometimes with an inner lip. Gives (framed picture, (left, top)): the
    plate's own pixels start at that offset."""
    h, w = plate.shape[:2]
    side = max(1, int(round(rng.uniform(0.01, 0.05) * w)))
    top = max(1, int(round(rng.uniform(0.04, 0.15) * h)))
    bottom = max(1, int(round(rng.uniform(0.04, 0.35) * h)))
    kind = rng.random()
    colour = (np.full(3, rng.uniform(10, 60)) if kind < 0.6 else np.full(3, rng.uniform(150, 230)) if kind < 0.85
              else rng.uniform(0, 255, 3))
    out = cv2.copyMakeBorder(plate, top, bottom, side, side, cv2.BORDER_CONSTANT,
                             value=tuple(float(v) for v in colour))
    if rng.random() < 0.5:
        lip = tuple(float(v) for v in np.clip(colour * rng.uniform(0.5, 1.6), 0, 255))
        cv2.rectangle(out, (side - 1, top - 1), (side + w, top + h), lip, 1)
    return out, (side, top)


# ---------------------------------------------------------------------------------------------
# detector frames


def _transform_boxes(boxes, M):
    """Axis-aligned boxes (x1 y1 x2 y2 c) through a 2x3 or 3x3 transform."""
    if len(boxes) == 0:
        return boxes.reshape(0, 5)
    pts = np.stack([boxes[:, [0, 1]], boxes[:, [2, 1]], boxes[:, [2, 3]], boxes[:, [0, 3]]], 1)  # [n,4,2]
    if M.shape[0] == 2:
        M = np.vstack([M, [0, 0, 1]])
    p = pts.reshape(-1, 2)
    ph = np.hstack([p, np.ones((len(p), 1))]) @ M.T
    p = (ph[:, :2] / ph[:, 2:3]).reshape(-1, 4, 2)
    out = np.zeros_like(boxes)
    out[:, 0] = p[..., 0].min(1)
    out[:, 1] = p[..., 1].min(1)
    out[:, 2] = p[..., 0].max(1)
    out[:, 3] = p[..., 1].max(1)
    out[:, 4] = boxes[:, 4]
    return out


def _clip_boxes(boxes, w, h, keep_plate=0.8, keep_other=0.4):
    if len(boxes) == 0:
        return boxes.reshape(0, 5)
    area = (boxes[:, 2] - boxes[:, 0]) * (boxes[:, 3] - boxes[:, 1])
    c = boxes.copy()
    c[:, [0, 2]] = c[:, [0, 2]].clip(0, w)
    c[:, [1, 3]] = c[:, [1, 3]].clip(0, h)
    carea = (c[:, 2] - c[:, 0]) * (c[:, 3] - c[:, 1])
    frac = carea / np.maximum(area, 1e-6)
    need = np.where(c[:, 4] == 0, keep_plate, keep_other)
    ok = (frac >= need) & (c[:, 2] - c[:, 0] >= 3) & (c[:, 3] - c[:, 1] >= 3)
    return c[ok]


# Camera frames: a photo scaled into the frame of a street camera, its widest plate 90 to 200 pixels
# wide, as a 1080p camera a few metres to ten metres away sees it (the photos show plates larger:
# a phone photo 1920 pixels wide, 130-250 pixels). The photo is never enlarged; where the scaled
# photo is larger than the frame it is cut round its plates; the rest of the frame is the same photo
# stretched over it and blurred out of recognition (sigma CAMERA_BLUR), a scene rather than a flat
# border, with no second plate. The measure's frames (eval_sets) and the detector's training frames
# (detector_frame's `camera`) are made so.
CAMERA_FRAME = (1920, 1080)
CAMERA_PLATE_WIDTH = (90, 200)
CAMERA_BLUR = 25


def camera_frame(img, plate_boxes, target_width, place):
    """(frame, M): `img` scaled so that the widest of `plate_boxes` (rows x1 y1 x2 y2 ...) is
    `target_width` pixels wide (never enlarged), into a CAMERA_FRAME frame at `place` ((fx, fy), each
    0..1, of the room the photo leaves), as the text above says; M (2 x 3) maps the photo's pixels to
    the frame's."""
    FW, FH = CAMERA_FRAME
    H, W = img.shape[:2]
    plate_boxes = np.asarray(plate_boxes, np.float64)
    s = min(1.0, target_width / max(1.0, float((plate_boxes[:, 2] - plate_boxes[:, 0]).max())))
    sw, sh = max(1, round(W * s)), max(1, round(H * s))
    scaled = cv2.resize(img, (sw, sh), interpolation=cv2.INTER_AREA if s < 1 else cv2.INTER_LINEAR)
    # the window of the scaled photo that goes into the frame: all of it, or a frame's size round
    # the plates
    x1, y1 = plate_boxes[:, 0].min() * s, plate_boxes[:, 1].min() * s
    x2, y2 = plate_boxes[:, 2].max() * s, plate_boxes[:, 3].max() * s
    cw, ch = min(sw, FW), min(sh, FH)
    cx = int(np.clip((x1 + x2 - cw) / 2, 0, sw - cw))
    cy = int(np.clip((y1 + y2 - ch) / 2, 0, sh - ch))
    ox = min(FW - cw, int(place[0] * (FW - cw + 1)))
    oy = min(FH - ch, int(place[1] * (FH - ch + 1)))
    # blurred at an eighth of the frame's size and stretched back: the same look, a fraction of the time
    small = cv2.resize(img, (FW // 8, FH // 8), interpolation=cv2.INTER_AREA)
    frame = cv2.resize(cv2.GaussianBlur(small, (0, 0), CAMERA_BLUR / 8), (FW, FH), interpolation=cv2.INTER_LINEAR)
    frame[oy:oy + ch, ox:ox + cw] = scaled[cy:cy + ch, cx:cx + cw]
    return frame, np.array([[s, 0, ox - cx], [0, s, oy - cy]], np.float64)


def _mosaic(rng, photos):
    W, H = int(rng.integers(900, 1700)), int(rng.integers(600, 1100))
    cx, cy = int(W * rng.uniform(0.3, 0.7)), int(H * rng.uniform(0.3, 0.7))
    canvas = np.zeros((H, W, 3), np.uint8)
    all_boxes = []
    for (x0, y0, x1, y1) in ((0, 0, cx, cy), (cx, 0, W, cy), (0, cy, cx, H), (cx, cy, W, H)):
        img, boxes = photos[rng.integers(len(photos))]
        qw, qh = x1 - x0, y1 - y0
        ih, iw = img.shape[:2]
        # scale to cover the quadrant keeping the aspect, then a random window
        s = max(qw / iw, qh / ih) * rng.uniform(1.0, 1.4)
        rw, rh = max(int(iw * s), qw), max(int(ih * s), qh)
        r = cv2.resize(img, (rw, rh), interpolation=cv2.INTER_AREA if s < 1 else cv2.INTER_LINEAR)
        ox, oy = int(rng.integers(0, rw - qw + 1)), int(rng.integers(0, rh - qh + 1))
        canvas[y0:y1, x0:x1] = r[oy:oy + qh, ox:ox + qw]
        b = boxes.copy()
        b[:, [0, 2]] = b[:, [0, 2]] * (rw / iw) - ox + x0
        b[:, [1, 3]] = b[:, [1, 3]] * (rh / ih) - oy + y0
        # keep only the parts inside this quadrant
        bb = b.copy()
        bb[:, [0, 2]] -= x0
        bb[:, [1, 3]] -= y0
        bb = _clip_boxes(bb, qw, qh)
        bb[:, [0, 2]] += x0
        bb[:, [1, 3]] += y0
        all_boxes.append(bb)
    return canvas, np.concatenate(all_boxes).astype(np.float32)


def paste_plate(rng, img, plate, boxes, width):
    """Warps a plate picture into the frame at a free place; returns the new box or None."""
    H, W = img.shape[:2]
    ph, pw = plate.shape[:2]
    height = width * ph / pw * rng.uniform(0.85, 1.2)
    if width < 12 or height < 5 or width > W - 4 or height > H - 4:
        return None
    for _ in range(10):
        x = rng.uniform(2, W - width - 2)
        y = rng.uniform(2, H - height - 2)
        # perspective: shift the corners a little
        j = 0.12 * height
        skew = rng.uniform(-0.25, 0.25) * height
        ang = math.radians(rng.uniform(-6, 6))
        dst = np.array([[0, 0], [width, 0], [width, height], [0, height]], np.float32)
        dst[:, 0] += np.array([skew, skew, 0, 0], np.float32)
        dst += rng.uniform(-j, j, (4, 2)).astype(np.float32)
        c, s = math.cos(ang), math.sin(ang)
        ctr = dst.mean(0)
        dst = (dst - ctr) @ np.array([[c, s], [-s, c]], np.float32) + ctr
        dst[:, 0] += x - dst[:, 0].min()
        dst[:, 1] += y - dst[:, 1].min()
        x1, y1 = dst[:, 0].min(), dst[:, 1].min()
        x2, y2 = dst[:, 0].max(), dst[:, 1].max()
        if x1 < 0 or y1 < 0 or x2 > W - 1 or y2 > H - 1:
            continue
        clash = False
        for b in boxes:
            if b[4] == 0 and not (x2 + 4 < b[0] or b[2] + 4 < x1 or y2 + 4 < b[1] or b[3] + 4 < y1):
                clash = True
                break
        if clash:
            continue
        src = np.array([[0, 0], [pw, 0], [pw, ph], [0, ph]], np.float32)
        rx, ry = int(x1), int(y1)
        rw, rh = int(math.ceil(x2)) - rx + 1, int(math.ceil(y2)) - ry + 1
        M = cv2.getPerspectiveTransform(src, dst - np.array([rx, ry], np.float32))
        p = dirt(rng, plate)
        light = rng.uniform(0.45, 1.15)
        p = np.clip(p.astype(np.float32) * light, 0, 255).astype(np.uint8)
        if width < pw / 2:
            # shrink first so the warp does not alias
            f = width / pw * 1.5
            small = cv2.resize(p, (max(2, int(pw * f)), max(2, int(ph * f))), interpolation=cv2.INTER_AREA)
            S = np.diag([pw / small.shape[1], ph / small.shape[0], 1.0])
            M = M @ S
            p = small
            ph2, pw2 = p.shape[:2]
        else:
            ph2, pw2 = ph, pw
        warped = cv2.warpPerspective(p, M, (rw, rh), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)
        mask = cv2.warpPerspective(np.full((ph2, pw2), 255, np.uint8), M, (rw, rh), flags=cv2.INTER_LINEAR)
        a = (mask.astype(np.float32) / 255.0)[..., None]
        roi = img[ry:ry + rh, rx:rx + rw]
        roi[:] = (roi * (1 - a[:roi.shape[0], :roi.shape[1]]) + warped[:roi.shape[0], :roi.shape[1]] *
                  a[:roi.shape[0], :roi.shape[1]]).astype(np.uint8)
        return np.array([x1, y1, x2, y2, 0], np.float32)
    return None


def _camera_training_frame(rng, photos, W, H, negatives, fonts):
    """A real photo in a camera frame (camera_frame: its widest plate 90-200 pixels wide, placed at
    random), stretched to W x H as the engine stretches a whole frame; None for a photo without a
    plate."""
    img, boxes = photos[rng.integers(len(photos))]
    plate_boxes = boxes[boxes[:, 4] == 0]
    if len(plate_boxes) == 0:
        return None
    lo, hi = CAMERA_PLATE_WIDTH
    frame, M = camera_frame(img, plate_boxes, rng.uniform(lo, hi), (rng.random(), rng.random()))
    FW, FH = CAMERA_FRAME
    boxes = _clip_boxes(_transform_boxes(boxes, M), FW, FH)
    boxes = list(boxes)
    if negatives and rng.random() < negatives:
        add_distractors(rng, frame, boxes, fonts, int(rng.integers(1, 7)))
    boxes = np.array(boxes, np.float32).reshape(-1, 5)
    M = np.array([[W / FW, 0, 0], [0, H / FH, 0]], np.float64)
    return cv2.resize(frame, (W, H), interpolation=cv2.INTER_LINEAR), _clip_boxes(_transform_boxes(boxes, M), W, H)


# A close-up: a real photo cut round one of its plates, the plate this share of the cut's width
# (as a camera at a gate films it, or as a picture cut round its plate arrives), the cut stretched
# to the input as the engine stretches a whole frame. Without them the pasted plates (at most about
# half the input's width) leave the detector blind to plates wider than about 300 of its pixels.
CLOSE_UP_PLATE_SHARE = (0.35, 0.8)
# the cut's width over its height, before the stretch
CLOSE_UP_ASPECT = (1.25, 2.2)


def _close_up_frame(rng, photos, W, H):
    """A close-up (see CLOSE_UP_PLATE_SHARE) of a random photo, W x H, and its boxes; None for a
    photo without a plate."""
    img, boxes = photos[rng.integers(len(photos))]
    plate_boxes = boxes[boxes[:, 4] == 0]
    if len(plate_boxes) == 0:
        return None
    x1, y1, x2, y2 = (float(v) for v in plate_boxes[rng.integers(len(plate_boxes))][:4])
    pw, ph = max(1.0, x2 - x1), max(1.0, y2 - y1)
    cw = pw / rng.uniform(*CLOSE_UP_PLATE_SHARE)
    ch = max(cw / rng.uniform(*CLOSE_UP_ASPECT), ph * 1.2)
    cx = x1 - rng.uniform(0, cw - pw)
    cy = y1 - rng.uniform(0, ch - ph)
    M = np.array([[W / cw, 0, -cx * W / cw], [0, H / ch, -cy * H / ch]], np.float64)
    out = cv2.warpAffine(img, M, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    return out, _clip_boxes(_transform_boxes(boxes, M), W, H)


def _flipped_and_lit(rng, out, boxes, W):
    if rng.random() < 0.3:
        out = out[:, ::-1].copy()
        b = boxes.copy()
        boxes[:, 0], boxes[:, 2] = W - b[:, 2], W - b[:, 0]
    return photometric(rng, out), boxes.astype(np.float32)


def detector_frame(rng, photos, plates, W, H, negatives=0.0, fonts=(), camera=0.0, close_up=0.0):
    """One training frame of size W x H and its boxes (x1 y1 x2 y2 class). With `negatives`, that
    share of the frames also gets text that is not a plate (see add_distractors); with `camera`,
    that share is a real photo in a camera frame (camera_frame), no rendered plate pasted in; with
    `close_up`, that share of the rest is a close-up of a real plate (CLOSE_UP_PLATE_SHARE)."""
    if camera and rng.random() < camera:
        made = _camera_training_frame(rng, photos, W, H, negatives, fonts)
        if made is not None:
            return _flipped_and_lit(rng, *made, W)
    if close_up and rng.random() < close_up:
        made = _close_up_frame(rng, photos, W, H)
        if made is not None:
            return _flipped_and_lit(rng, *made, W)
    r = rng.random()
    if r < 0.35:
        img, boxes = _mosaic(rng, photos)
    else:
        img, boxes = photos[rng.integers(len(photos))]
        img = img.copy()
        boxes = boxes.copy()
    boxes = list(boxes)
    if plates and rng.random() < 0.6:
        ih, iw = img.shape[:2]
        for _ in range(int(rng.integers(1, 4))):
            width = log_uniform(rng, 0.05, 0.3) * iw
            b = paste_plate(rng, img, plates[rng.integers(len(plates))], boxes, width)
            if b is not None:
                boxes.append(b)
    if negatives and rng.random() < negatives:
        add_distractors(rng, img, boxes, fonts, int(rng.integers(1, 7)))
    boxes = np.array(boxes, np.float32).reshape(-1, 5)
    ih, iw = img.shape[:2]
    if r > 0.35 and rng.random() < 0.3:
        # exactly what the engine does with a whole frame
        M = np.array([[W / iw, 0, 0], [0, H / ih, 0]], np.float64)
        out = cv2.resize(img, (W, H), interpolation=cv2.INTER_LINEAR)
    else:
        zoom = log_uniform(rng, 0.45, 1.8)
        aspect = log_uniform(rng, 0.8, 1.25)
        sx = W / iw * zoom * aspect
        sy = H / ih * zoom / aspect
        ang = math.radians(rng.uniform(-3, 3))
        c, s = math.cos(ang), math.sin(ang)
        A = np.array([[sx * c, -sy * s], [sx * s, sy * c]])
        # place a random point of the source at a random point of the frame
        src_pt = np.array([rng.uniform(0.2, 0.8) * iw, rng.uniform(0.2, 0.8) * ih])
        dst_pt = np.array([rng.uniform(0.2, 0.8) * W, rng.uniform(0.2, 0.8) * H])
        t = dst_pt - A @ src_pt
        M = np.hstack([A, t[:, None]])
        fill = tuple(int(v) for v in rng.integers(0, 255, 3))
        src, M_src = img, M
        f = max(sx, sy) * 1.2
        if zoom * min(W / iw, H / ih) < 0.7 and f < 1:
            # warpAffine has no area filter: a frame shrunk this far is shrunk first
            src = cv2.resize(img, (max(1, int(iw * f)), max(1, int(ih * f))), interpolation=cv2.INTER_AREA)
            P = np.array([[src.shape[1] / iw, 0, 0], [0, src.shape[0] / ih, 0], [0, 0, 1]])
            M_src = (np.vstack([M, [0, 0, 1]]) @ np.linalg.inv(P))[:2]
        out = cv2.warpAffine(src, M_src, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                             borderValue=fill)
    return _flipped_and_lit(rng, out, _clip_boxes(_transform_boxes(boxes, M), W, H), W)


# ---------------------------------------------------------------------------------------------
# text that is not a plate: watermarks, captions, stickers and signs drawn onto detector frames

FONT_DIRS = ("/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation")
_LATIN = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
_CYRILLIC = "АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЭЮЯ"
_WORDS = ("auto", "avto", "drive", "motors", "sale", "photo", "club", "garage", "service", "rent",
          "taxi", "parts", "shop", "best", "cars", "news", "city", "online", "market", "forum",
          "продажа", "такси", "авто", "сервис", "шины", "мойка", "прокат", "город", "фото", "клуб")
_FONTS = {}


def _font_files():
    files = []
    for d in FONT_DIRS:
        files += sorted(glob.glob(os.path.join(d, "*.ttf")))
    return [f for f in files if "Math" not in os.path.basename(f)]


def _freetype(path):
    """One FreeType renderer per font file and process (cv2.freetype objects do not pickle)."""
    ft = _FONTS.get(path)
    if ft is None:
        ft = cv2.freetype.createFreeType2()
        ft.loadFontData(path, 0)
        _FONTS[path] = ft
    return ft


def random_text(rng, plate_like=True, ascii_only=False):
    """Words, web addresses, phone numbers, digit runs and (with `plate_like`) letter-digit mixes
    of plate length."""
    kind = rng.integers(7) if plate_like else rng.choice([0, 1, 2, 3, 5, 6])
    if ascii_only and kind == 6:
        kind = 0

    def word():
        w = _WORDS[rng.integers(len(_WORDS) // 2 if ascii_only else len(_WORDS))]
        return w.upper() if rng.random() < 0.4 else (w.capitalize() if rng.random() < 0.5 else w)

    def chars(alphabet, n):
        return "".join(alphabet[i] for i in rng.integers(len(alphabet), size=n))

    if kind == 0:
        return word() + (" " + word() if rng.random() < 0.5 else "")
    if kind == 1:
        tld = ("ru", "com", "net", "org", "рф")[rng.integers(4 if ascii_only else 5)]
        return ("www." if rng.random() < 0.5 else "") + word().lower() + chars("0123456789", int(rng.integers(0, 3))) \
            + "." + tld
    if kind == 2:
        d = chars("0123456789", 10)
        return f"+7 {d[:3]} {d[3:6]}-{d[6:8]}-{d[8:]}" if rng.random() < 0.5 else f"8({d[:3]}){d[3:6]}{d[6:]}"
    if kind == 3:
        return chars("0123456789", int(rng.integers(3, 9)))
    if kind == 4:
        # letters and digits in plate-like runs: the detector must rely on the plate's look, not on
        # there being six to nine symbols
        return chars(_LATIN + "0123456789", int(rng.integers(5, 10)))
    if kind == 5:
        return "@" + word().lower() + chars("0123456789_", int(rng.integers(0, 4)))
    return chars(_CYRILLIC + _LATIN, int(rng.integers(3, 8)))


def _free_place(rng, boxes, W, H, w, h, tries=12):
    """Top-left corner of a w x h area that touches no plate box, or None."""
    if w >= W - 2 or h >= H - 2:
        return None
    for _ in range(tries):
        x, y = rng.uniform(1, W - w - 1), rng.uniform(1, H - h - 1)
        if all(b[4] != 0 or x + w + 3 < b[0] or b[2] + 3 < x or y + h + 3 < b[1] or b[3] + 3 < y for b in boxes):
            return int(x), int(y)
    return None


def draw_distractor(rng, img, boxes, fonts):
    """Draws one text item (not a plate) onto the frame in place, away from the plate boxes."""
    H, W = img.shape[:2]
    size = int(max(8, log_uniform(rng, 0.012, 0.09) * H))
    style = rng.random()
    freetype = fonts and rng.random() < 0.8
    # no plate-like letter-digit runs on cards: a light card with dark symbols is what a plate is
    text = random_text(rng, plate_like=not 0.45 <= style < 0.75, ascii_only=not freetype)
    if freetype:
        ft = _freetype(fonts[rng.integers(len(fonts))])
        thick = -1 if rng.random() < 0.8 else int(rng.integers(1, 3))
        (tw, th), base = ft.getTextSize(text, size, thick)
        th += base

        def put(canvas, org, colour, t=thick):
            ft.putText(canvas, text, org, size, colour, t, cv2.LINE_AA, False)
    else:
        face = int(rng.choice([0, 1, 2, 3, 4, 6, 7])) | (16 if rng.random() < 0.2 else 0)
        scale = cv2.getFontScaleFromHeight(face & 15, size)
        thick = int(rng.integers(1, 4))
        (tw, th), base = cv2.getTextSize(text, face, scale, thick)
        th += base

        def put(canvas, org, colour, t=thick):
            cv2.putText(canvas, text, (org[0], org[1] + th - base), face, scale, colour, max(1, t), cv2.LINE_AA)
    pad = int(size * rng.uniform(0.15, 0.5))
    bw, bh = tw + 2 * pad, th + 2 * pad + size // 4
    at = _free_place(rng, boxes, W, H, bw, bh)
    if at is None:
        return
    x, y = at
    roi = img[y:y + bh, x:x + bw]
    layer = roi.copy()
    ink = tuple(int(v) for v in rng.integers(0, 256, 3))
    if style < 0.45:
        # watermark: light or dark, half transparent, sometimes with a shadow
        v = int(rng.uniform(200, 256)) if rng.random() < 0.75 else int(rng.uniform(0, 60))
        ink = (v, v, v) if rng.random() < 0.7 else ink
        if rng.random() < 0.4:
            put(layer, (pad + 2, pad + 2), tuple(255 - c for c in ink))
        put(layer, (pad, pad), ink)
        alpha = rng.uniform(0.25, 0.75)
    elif style < 0.75:
        # sticker or sign: a filled card with dark or light text
        card = tuple(int(v) for v in rng.integers(0, 256, 3))
        if rng.random() < 0.4:
            card = (int(rng.uniform(200, 256)),) * 3
        cv2.rectangle(layer, (0, 0), (bw - 1, bh - 1), card, -1)
        if rng.random() < 0.3:
            cv2.rectangle(layer, (1, 1), (bw - 2, bh - 2), ink, max(1, size // 12))
        lum = sum(card) / 3
        ink = (int(rng.uniform(0, 70)),) * 3 if lum > 128 else (int(rng.uniform(190, 256)),) * 3
        put(layer, (pad, pad), ink)
        alpha = rng.uniform(0.85, 1.0)
    else:
        # caption: plain coloured text
        put(layer, (pad, pad), ink)
        alpha = rng.uniform(0.8, 1.0)
    if rng.random() < 0.3:
        layer = cv2.GaussianBlur(layer, (0, 0), rng.uniform(0.5, 1.2))
    roi[:] = (roi.astype(np.float32) * (1 - alpha) + layer.astype(np.float32) * alpha).astype(np.uint8)


def add_distractors(rng, img, boxes, fonts, count):
    for _ in range(count):
        draw_distractor(rng, img, boxes, fonts)
