"""Network definitions, training losses and ONNX export shared by the three model trainers.

The two detectors share one anchor-free single-stage layout: per grid cell over strides 8, 16 and
32 one row [tx, ty, tw, th, obj, c0..cN-1]; the engine decodes
    cx = (gx + tx) * s, cy = (gy + ty) * s, w = exp(tw) * s, h = exp(th) * s
and multiplies class score by objectness. Objectness and class scores are sigmoid-activated inside
the exported graph, offsets and log sizes stay raw. Inputs are raw 0..255 pixels; the scaling to
0..1 is the first operation of every graph.
"""

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

STRIDES = (8, 16, 32)


def conv_bn(cin, cout, k=3, s=1, pad=None):
    return nn.Sequential(
        nn.Conv2d(cin, cout, k, s, k // 2 if pad is None else pad, bias=False),
        nn.BatchNorm2d(cout),
        nn.LeakyReLU(0.1, inplace=True),
    )


# The layers that bring a GridDetector's input down to stride 4 (the state dict's "stem." tensors):
#   conv2   two 3x3 stride-2 convolutions (3 -> widths[0] -> widths[1]);
#   patch4  one 4x4 stride-4 convolution over non-overlapping patches (3 -> widths[1]); widths[0]
#           is not used. OpenCV's dnn runs the 3-channel and 16-channel stride-2 convolutions of
#           conv2 at a third of the speed of the later layers; this one layer is cheaper.
STEMS = ("conv2", "patch4")


def stem_of(state):
    """The stem layout (STEMS) that a GridDetector state dict was saved with."""
    return "conv2" if "stem.1.0.weight" in state else "patch4"


class GridDetector(nn.Module):
    """Small anchor-free detector with a three-level top-down feature pyramid.

    `widths` gives the channels of the backbone stages at strides 2, 4, 8, 16, 32; `head` the
    channels of the pyramid and the prediction heads. `stem` is how the input comes down to
    stride 4 (see STEMS).
    """

    def __init__(self, num_classes, widths=(8, 16, 32, 64, 96), head=32, extra=(1, 1, 1), stem="conv2"):
        super().__init__()
        self.num_classes = num_classes
        w2, w4, w8, w16, w32 = widths
        if stem not in STEMS:
            raise ValueError(f"unknown stem {stem!r}: one of {', '.join(STEMS)}")
        self.stem_kind = stem
        if stem == "conv2":
            self.stem = nn.Sequential(conv_bn(3, w2, 3, 2), conv_bn(w2, w4, 3, 2))
        else:
            self.stem = nn.Sequential(conv_bn(3, w4, 4, 4, pad=0))
        self.c8 = nn.Sequential(conv_bn(w4, w8, 3, 2), *[conv_bn(w8, w8) for _ in range(extra[0])])
        self.c16 = nn.Sequential(conv_bn(w8, w16, 3, 2), *[conv_bn(w16, w16) for _ in range(extra[1])])
        self.c32 = nn.Sequential(conv_bn(w16, w32, 3, 2), *[conv_bn(w32, w32) for _ in range(extra[2])])
        self.l32 = conv_bn(w32, head, 1)
        self.l16 = conv_bn(w16, head, 1)
        self.l8 = conv_bn(w8, head, 1)
        self.f16 = conv_bn(head, head)
        self.f8 = conv_bn(head, head)
        self.heads = nn.ModuleList([nn.Sequential(conv_bn(head, head), nn.Conv2d(head, 5 + num_classes, 1))
                                    for _ in STRIDES])
        for h in self.heads:
            last = h[-1]
            nn.init.zeros_(last.weight)
            with torch.no_grad():
                last.bias.zero_()
                last.bias[4] = -4.6  # objectness starts near 0.01
                last.bias[5:] = -2.0

    def raw(self, x):
        """Per level raw maps [B, 5 + C, H, W] (no activations)."""
        x = x * (1.0 / 255.0)
        x = self.stem(x)
        p8 = self.c8(x)
        p16 = self.c16(p8)
        p32 = self.c32(p16)
        t32 = self.l32(p32)
        t16 = self.f16(self.l16(p16) + F.interpolate(t32, scale_factor=2.0, mode="nearest"))
        t8 = self.f8(self.l8(p8) + F.interpolate(t16, scale_factor=2.0, mode="nearest"))
        return [h(t) for h, t in zip(self.heads, (t8, t16, t32))]

    def forward(self, x):
        """The exported form: [B, N, 5 + C] with sigmoid objectness and class scores."""
        outs = []
        for r in self.raw(x):
            b, c, h, w = r.shape
            y = torch.cat([r[:, :4], torch.sigmoid(r[:, 4:])], 1)
            outs.append(y.reshape(b, c, h * w))
        return torch.cat(outs, 2).permute(0, 2, 1).contiguous()


class SymbolClassifier(nn.Module):
    """28x28 one-channel symbol canvas to 37 softmax scores."""

    def __init__(self, num_classes=37, widths=(16, 32, 64), hidden=128):
        super().__init__()
        a, b, c = widths
        self.features = nn.Sequential(
            conv_bn(1, a), nn.MaxPool2d(2),          # 14
            conv_bn(a, b), nn.MaxPool2d(2),          # 7
            conv_bn(b, c), nn.MaxPool2d(2, ceil_mode=False),  # 3
        )
        self.fc = nn.Sequential(nn.Flatten(), nn.Linear(c * 3 * 3, hidden), nn.LeakyReLU(0.1, inplace=True),
                                nn.Dropout(0.2), nn.Linear(hidden, num_classes))

    def logits(self, x):
        return self.fc(self.features(x * (1.0 / 255.0)))

    def forward(self, x):
        return torch.softmax(self.logits(x), 1)


# ----------------------------------------------------------------------------------------------
# Target assignment and loss for GridDetector


def make_grid(in_h, in_w):
    """Cell centres, cell indexes and strides in output row order."""
    xs, ys, ss = [], [], []
    for s in STRIDES:
        gy, gx = np.meshgrid(np.arange(in_h // s), np.arange(in_w // s), indexing="ij")
        xs.append(gx.ravel())
        ys.append(gy.ravel())
        ss.append(np.full(gx.size, s))
    gx = torch.tensor(np.concatenate(xs), dtype=torch.float32)
    gy = torch.tensor(np.concatenate(ys), dtype=torch.float32)
    st = torch.tensor(np.concatenate(ss), dtype=torch.float32)
    return gx, gy, st


# Size ranges (square root of the box area, input pixels) each stride is responsible for.
LEVEL_RANGE = {8: (0.0, 56.0), 16: (28.0, 112.0), 32: (64.0, 1e9)}


# How many strides from a box's centre its cells may lie (see `assign`).
CENTER_RADIUS = 2.5


def assign(boxes, gx, gy, st, radius=CENTER_RADIUS):
    """boxes: [M, 5] (x1, y1, x2, y2, cls) in input pixels.

    Returns (gt index per cell or -1). A cell is a candidate of a box when its centre lies inside
    the box and within `radius` strides of the box centre, on a level whose size range holds the
    box. A cell claimed by several boxes goes to the smallest one. A box that gets no cell takes
    the stride-8 cell nearest its centre.
    """
    n = gx.numel()
    owner = torch.full((n,), -1, dtype=torch.long)
    if boxes.numel() == 0:
        return owner
    cxs = (gx + 0.5) * st
    cys = (gy + 0.5) * st
    x1, y1, x2, y2 = boxes[:, 0:1], boxes[:, 1:2], boxes[:, 2:3], boxes[:, 3:4]
    bw, bh = (x2 - x1).clamp(min=1), (y2 - y1).clamp(min=1)
    bcx, bcy = (x1 + x2) / 2, (y1 + y2) / 2
    size = torch.sqrt(bw * bh)
    lo = torch.zeros_like(st)
    hi = torch.zeros_like(st)
    for s, (a, b) in LEVEL_RANGE.items():
        lo[st == s] = a
        hi[st == s] = b
    inside = (cxs[None] > x1) & (cxs[None] < x2) & (cys[None] > y1) & (cys[None] < y2)
    near = ((cxs[None] - bcx).abs() < radius * st[None]) & ((cys[None] - bcy).abs() < radius * st[None])
    level = (size >= lo[None]) & (size <= hi[None])
    cand = inside & near & level  # [M, N]
    area = (bw * bh).squeeze(1)
    cost = torch.where(cand, area[:, None].expand_as(cand), torch.full_like(cand, 1e12, dtype=torch.float32))
    best_cost, best = cost.min(0)
    owner = torch.where(best_cost < 1e12, best, owner)
    # boxes without any cell: nearest stride-8 cell
    has = cand.any(1)
    s8 = (st == 8).nonzero().squeeze(1)
    for m in (~has).nonzero().squeeze(1).tolist():
        d = (cxs[s8] - bcx[m]) ** 2 + (cys[s8] - bcy[m]) ** 2
        owner[s8[d.argmin()]] = m
    return owner


def giou(a, b):
    """a, b: [K, 4] x1 y1 x2 y2."""
    ix1 = torch.max(a[:, 0], b[:, 0])
    iy1 = torch.max(a[:, 1], b[:, 1])
    ix2 = torch.min(a[:, 2], b[:, 2])
    iy2 = torch.min(a[:, 3], b[:, 3])
    inter = (ix2 - ix1).clamp(min=0) * (iy2 - iy1).clamp(min=0)
    aa = (a[:, 2] - a[:, 0]) * (a[:, 3] - a[:, 1])
    ab = (b[:, 2] - b[:, 0]) * (b[:, 3] - b[:, 1])
    union = aa + ab - inter + 1e-7
    iou = inter / union
    cx1 = torch.min(a[:, 0], b[:, 0])
    cy1 = torch.min(a[:, 1], b[:, 1])
    cx2 = torch.max(a[:, 2], b[:, 2])
    cy2 = torch.max(a[:, 3], b[:, 3])
    carea = (cx2 - cx1) * (cy2 - cy1) + 1e-7
    return iou - (carea - union) / carea, iou


# Boxes narrower than this (input pixels) are narrow symbols' boxes ("I", a thin "1"): taught at
# least plates.MIN_SYMBOL_BOX_WIDTH (7) wide, so under 8 means at or just above that floor.
NARROW_BOX_WIDTH = 8.0


def widened_to(boxes, min_width):
    """x1 y1 x2 y2 boxes at least `min_width` wide, widened about their centres."""
    c = (boxes[:, 0] + boxes[:, 2]) / 2
    half = torch.clamp((boxes[:, 2] - boxes[:, 0]) / 2, min=min_width / 2)
    return torch.stack([c - half, boxes[:, 1], c + half, boxes[:, 3]], 1)


def box_iou_matrix(a, b):
    """IoU of every x1 y1 x2 y2 box of a [N, 4] with every one of b [M, 4]: [N, M]."""
    ix = (torch.min(a[:, None, 2], b[None, :, 2]) - torch.max(a[:, None, 0], b[None, :, 0])).clamp(min=0)
    iy = (torch.min(a[:, None, 3], b[None, :, 3]) - torch.max(a[:, None, 1], b[None, :, 1])).clamp(min=0)
    inter = ix * iy
    aa = ((a[:, 2] - a[:, 0]) * (a[:, 3] - a[:, 1]))[:, None]
    ab = ((b[:, 2] - b[:, 0]) * (b[:, 3] - b[:, 1]))[None, :]
    return inter / (aa + ab - inter + 1e-7)


# A negative cell whose box scores above this (objectness times best class score) while fitting no
# target box (IoU under HARD_NEGATIVE_IOU) is a false box the engine would keep or nearly keep.
HARD_NEGATIVE_SCORE = 0.2
HARD_NEGATIVE_IOU = 0.5


def cell_boxes(p, gx, gy, st):
    """x1 y1 x2 y2 boxes that raw prediction rows `p` draw from their cells (gx, gy, stride st)."""
    cx = (gx + p[:, 0]) * st
    cy = (gy + p[:, 1]) * st
    w = torch.exp(p[:, 2].clamp(max=8)) * st
    h = torch.exp(p[:, 3].clamp(max=8)) * st
    return torch.stack([cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2], 1)


def hard_negatives(p, pos, boxes, grid):
    """Cells that are not positive and whose box, scored above HARD_NEGATIVE_SCORE, fits no target."""
    gx, gy, st = grid
    with torch.no_grad():
        score = torch.sigmoid(p[:, 4]) * torch.sigmoid(p[:, 5:]).max(1).values
        hard = (~pos) & (score > HARD_NEGATIVE_SCORE)
        if boxes.numel() and bool(hard.any()):
            hard &= box_iou_matrix(cell_boxes(p, gx, gy, st), boxes[:, :4]).max(1).values < HARD_NEGATIVE_IOU
    return hard


def detection_loss(raw_levels, targets, grid, num_classes, iou_objectness=True, obj_min_width=0.0, narrow_weight=1.0,
                   hard_negative_weight=1.0, center_radius=CENTER_RADIUS, sure_from=None):
    """raw_levels: list of [B, 5 + C, H, W]; targets: list (per image) of [M, 5] tensors.

    With `obj_min_width`, the IoU that objectness learns compares both boxes widened to at least
    that width: a narrow symbol's box a pixel or two off then scores as well as a wide one's.
    With `narrow_weight`, the cells of a narrow box (taught at the narrowest width, a letter "I")
    count that many times in the box and objectness losses: such cells are few, and look much like
    the gap between two letters, which is a negative cell. With `hard_negative_weight`, negative
    cells that currently score as a false box (see `hard_negatives`) count that many times in the
    objectness loss: dashes, separators and single strokes of wide letters taken for an "I".
    `center_radius` (strides) bounds how far from a box's centre its cells lie (see `assign`): a
    smaller one leaves the cells at a symbol's edge, beside the next symbol, negative, so they do
    not learn boxes straddling two symbols. Boxes of class `sure_from` and up learn objectness 1
    even with `iou_objectness`: their user takes them only above a high score, whatever the fit."""
    gx, gy, st = grid
    b = raw_levels[0].shape[0]
    pred = torch.cat([r.reshape(b, 5 + num_classes, -1) for r in raw_levels], 2).permute(0, 2, 1)
    total_obj, total_box, total_cls, npos = 0.0, 0.0, 0.0, 0
    for i in range(b):
        p = pred[i]
        boxes = targets[i]
        owner = assign(boxes, gx, gy, st, center_radius)
        pos = owner >= 0
        obj_t = torch.zeros(p.shape[0])
        k = int(pos.sum())
        obj_w = torch.ones(p.shape[0])
        if hard_negative_weight != 1.0:
            obj_w[hard_negatives(p, pos, boxes, grid)] = hard_negative_weight
        if k == 0:
            total_obj = total_obj + F.binary_cross_entropy_with_logits(p[:, 4], obj_t, obj_w, reduction="sum")
            continue
        npos += k
        pp = p[pos]
        pb = cell_boxes(pp, gx[pos], gy[pos], st[pos])
        tb = boxes[owner[pos], :4]
        g, iou = giou(pb, tb)
        # objectness learns how well the cell's box fits: badly placed boxes score low and do not
        # survive the threshold beside the good one; a number raises the IoU to that power, which
        # pushes loose boxes further down
        if obj_min_width > 0:
            _g, iou = giou(widened_to(pb, obj_min_width), widened_to(tb, obj_min_width))
        if iou_objectness:
            fit = iou.detach().clamp(min=0) ** float(iou_objectness)
            if sure_from is not None:
                fit[boxes[owner[pos], 4] >= sure_from] = 1.0
            obj_t[pos] = fit
        else:
            obj_t[pos] = 1.0
        weight = torch.ones(k)
        if narrow_weight != 1.0:
            weight[(tb[:, 2] - tb[:, 0]) < NARROW_BOX_WIDTH] = narrow_weight
        obj_w[pos] = weight
        total_obj = total_obj + F.binary_cross_entropy_with_logits(p[:, 4], obj_t, obj_w, reduction="sum")
        total_box = total_box + (weight * (1 - g)).sum()
        cls_t = F.one_hot(boxes[owner[pos], 4].long(), num_classes).float()
        total_cls = total_cls + F.binary_cross_entropy_with_logits(pp[:, 5:], cls_t, reduction="sum")
    n = max(npos, 1)
    return (total_obj / n, 5.0 * total_box / n, total_cls / n)


def teacher_loss(raw_levels, teacher_levels):
    """How far a GridDetector's raw maps lie from those of a teacher of the same outputs: per cell,
    the teacher's objectness and class scores as soft targets (cross-entropy; the class scores
    weighted by the teacher's objectness), its box offsets and log sizes as squared error weighted
    by its objectness. Summed, and divided by the teacher's summed objectness (about the number of
    cells it takes for objects), as `detection_loss` divides by its positive cells."""
    loss, mass = 0.0, 0.0
    for r, t in zip(raw_levels, teacher_levels):
        obj = torch.sigmoid(t[:, 4:5])
        loss = loss + F.binary_cross_entropy_with_logits(r[:, 4:5], obj, reduction="sum")
        loss = loss + (obj * F.binary_cross_entropy_with_logits(r[:, 5:], torch.sigmoid(t[:, 5:]), reduction="none")).sum()
        loss = loss + (obj * (r[:, :4] - t[:, :4]) ** 2).sum()
        mass = mass + obj.sum()
    return loss / mass.clamp(min=1.0)


def detector_step(model, opt, sched, x, targets, grid, num_classes, iou_objectness, label, t0, obj_min_width=0.0,
                  narrow_weight=1.0, hard_negative_weight=1.0, center_radius=CENTER_RADIUS, sure_from=None,
                  teacher=None, teacher_weight=0.0):
    """One optimisation step of a GridDetector; prints the losses after `label` when it is set.
    With a `teacher` (a GridDetector of the same outputs, in eval mode), `teacher_weight` times
    `teacher_loss` joins the detection loss."""
    raw = model.raw(x)
    losses = detection_loss(raw, targets, grid, num_classes, iou_objectness, obj_min_width, narrow_weight,
                            hard_negative_weight, center_radius, sure_from)
    extra, note = None, ""
    if teacher is not None and teacher_weight > 0:
        with torch.no_grad():
            want = teacher.raw(x)
        lt = teacher_loss(raw, want)
        extra, note = teacher_weight * lt, f" teacher {lt.item():.3f}"
    detector_update(model, opt, sched, losses, label, t0, note, extra)


def detector_update(model, opt, sched, losses, label, t0, note="", extra=None):
    """The optimisation step of a GridDetector's (objectness, box, class) losses and an `extra` loss
    term when given; prints them after `label` (and `note`) when it is set."""
    import time

    lo, lb, lc = losses
    loss = lo + lb + lc if extra is None else lo + lb + lc + extra
    opt.zero_grad()
    loss.backward()
    torch.nn.utils.clip_grad_norm_(model.parameters(), 10.0)
    opt.step()
    sched.step()
    if label:
        print(f"{label} obj {lo.item():.3f} box {lb.item():.3f} cls {lc.item():.3f}{note} {time.time() - t0:.0f}s",
              flush=True)


# ----------------------------------------------------------------------------------------------
# Decoding (the engine's rule) for evaluation in Python


def decode(out, in_w, in_h, thresh, nms=0.45):
    """out: [N, 5 + C] numpy rows of one image. Returns list of (x, y, w, h, cls, score)."""
    cells = []
    for s in STRIDES:
        gy, gx = np.meshgrid(np.arange(in_h // s), np.arange(in_w // s), indexing="ij")
        cells.append(np.stack([gx.ravel(), gy.ravel(), np.full(gx.size, s)], 1))
    cells = np.concatenate(cells).astype(np.float32)
    assert cells.shape[0] == out.shape[0], (cells.shape, out.shape)
    cx = (cells[:, 0] + out[:, 0]) * cells[:, 2]
    cy = (cells[:, 1] + out[:, 1]) * cells[:, 2]
    w = np.exp(np.minimum(out[:, 2], 20)) * cells[:, 2]
    h = np.exp(np.minimum(out[:, 3], 20)) * cells[:, 2]
    scores = out[:, 5:] * out[:, 4:5]
    cand = []
    idx, cls = np.nonzero(scores > thresh)
    for i, c in zip(idx, cls):
        cand.append((cx[i] - w[i] / 2, cy[i] - h[i] / 2, w[i], h[i], int(c), float(scores[i, c])))
    cand.sort(key=lambda t: -t[5])
    kept = []
    for c in cand:
        ok = True
        for k in kept:
            if box_iou(c, k) > nms:
                ok = False
                break
        if ok:
            kept.append(c)
    return kept


def box_iou(a, b):
    """(x, y, w, h, ...) boxes."""
    ix = min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0])
    iy = min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1])
    if ix <= 0 or iy <= 0 or a[2] <= 0 or a[3] <= 0 or b[2] <= 0 or b[3] <= 0:
        return 0.0
    inter = ix * iy
    return inter / (a[2] * a[3] + b[2] * b[3] - inter)


# ----------------------------------------------------------------------------------------------
# Export


def export_onnx(model, shape, path):
    """Exports with a fixed input shape [1, C, H, W] and checks that OpenCV's dnn reads the file
    and gives the same output as torch."""
    import cv2

    model = model.eval()
    x = torch.rand(*shape) * 255.0
    with torch.no_grad():
        ref = model(x).numpy()
    torch.onnx.export(model, x, path, opset_version=11, do_constant_folding=True,
                      input_names=["images"], output_names=["output"], dynamic_axes=None)
    _inline_identities(path)
    net = cv2.dnn.readNetFromONNX(path)
    net.setInput(x.numpy())
    got = net.forward()
    err = float(np.abs(got.reshape(ref.shape) - ref).max())
    if err > 1e-3:
        raise RuntimeError(f"{path}: OpenCV output differs from torch by {err}")
    return err


def export_onnx_free_height(model, width, path, stride=STRIDES[-1]):
    """Exports a GridDetector whose input height is free: exported at width x width, then its input
    height named "height" and its output rows "cells", and the reshapes of the output levels to
    [1, 5 + C, h * w] made [1, 5 + C, -1] (the weights are untouched). Checks that OpenCV's dnn
    runs the file at every height from `stride` to `width` in steps of `stride` as torch does, and
    gives at width x width exactly what the fixed export gives."""
    import cv2
    import onnx
    from onnx import numpy_helper

    export_onnx(model, (1, 3, width, width), path)
    fixed = cv2.dnn.readNetFromONNX(path)
    m = onnx.load(path)
    rows = 5 + model.num_classes
    inits = {t.name: t for t in m.graph.initializer}
    reshaped = 0
    for n in m.graph.node:
        if n.op_type != "Reshape":
            continue
        shape = None
        if n.input[1] in inits:
            shape = inits[n.input[1]]
        else:
            for c in m.graph.node:
                if c.op_type == "Constant" and c.output[0] == n.input[1]:
                    shape = next(a.t for a in c.attribute if a.name == "value")
        if shape is None:
            continue
        v = numpy_helper.to_array(shape)
        if v.shape == (3,) and v[0] == 1 and v[1] == rows:
            shape.CopyFrom(numpy_helper.from_array(np.array([1, rows, -1], np.int64), shape.name))
            reshaped += 1
    if reshaped != len(STRIDES):
        raise RuntimeError(f"{path}: {reshaped} output reshapes found, expected {len(STRIDES)}")
    dim = m.graph.input[0].type.tensor_type.shape.dim[2]
    dim.Clear()
    dim.dim_param = "height"
    dim = m.graph.output[0].type.tensor_type.shape.dim[1]
    dim.Clear()
    dim.dim_param = "cells"
    onnx.checker.check_model(m)
    onnx.save(m, path)
    x = torch.rand(1, 3, width, width) * 255.0
    fixed.setInput(x.numpy())
    want = fixed.forward()
    for h in range(stride, width + 1, stride):
        net = cv2.dnn.readNetFromONNX(path)
        net.setInput(x[:, :, :h].numpy().copy())
        got = net.forward()
        if h == width and not np.array_equal(got, want):
            raise RuntimeError(f"{path}: at height {h} the output differs from the fixed export")
        with torch.no_grad():
            ref = model.eval()(x[:, :, :h]).numpy()
        err = float(np.abs(got.reshape(ref.shape) - ref).max()) if got.size == ref.size else float("inf")
        if err > 1e-3:
            raise RuntimeError(f"{path}: at height {h} OpenCV output differs from torch by {err}")


def has_free_height(path):
    """Whether an exported network's input height is free (named instead of fixed)."""
    import onnx

    dim = onnx.load(path).graph.input[0].type.tensor_type.shape.dim[2]
    return dim.HasField("dim_param") or not dim.HasField("dim_value")


def _inline_identities(path):
    """The exporter shares equal weight tensors through Identity nodes, which OpenCV's importer
    cannot read: give every such output its own copy of the tensor."""
    import copy

    import onnx

    m = onnx.load(path)
    inits = {t.name: t for t in m.graph.initializer}
    keep = []
    changed = False
    for n in m.graph.node:
        if n.op_type == "Identity" and n.input[0] in inits:
            t = copy.deepcopy(inits[n.input[0]])
            t.name = n.output[0]
            m.graph.initializer.append(t)
            changed = True
        else:
            keep.append(n)
    if changed:
        del m.graph.node[:]
        m.graph.node.extend(keep)
        onnx.checker.check_model(m)
        onnx.save(m, path)


def count_macs(model, shape):
    """Multiply-accumulates of the conv and linear layers for one input."""
    macs = [0]

    def hook(m, inp, out):
        if isinstance(m, nn.Conv2d):
            macs[0] += out.numel() * m.in_channels // m.groups * m.kernel_size[0] * m.kernel_size[1]
        elif isinstance(m, nn.Linear):
            macs[0] += m.in_features * m.out_features

    hs = [m.register_forward_hook(hook) for m in model.modules() if isinstance(m, (nn.Conv2d, nn.Linear))]
    model.eval()
    with torch.no_grad():
        model(torch.zeros(*shape))
    for h in hs:
        h.remove()
    return macs[0]


def time_opencv(path, shape, runs=30):
    """Median single-thread forward time of the exported model in milliseconds."""
    import time

    import cv2

    cv2.setNumThreads(1)
    net = cv2.dnn.readNetFromONNX(path)
    x = np.random.rand(*shape).astype(np.float32) * 255
    ts = []
    for _ in range(runs + 3):
        t = time.perf_counter()
        net.setInput(x)
        net.forward()
        ts.append(time.perf_counter() - t)
    return 1000.0 * float(np.median(ts[3:]))


# glibc gives large blocks their own mappings, unmapped when freed (above 128 KB, a threshold that
# grows to at most 32 MB), and hands the free top of its heap back to the system: a training step
# frees and asks again for some hundred MB of activations and gradients, each page of it faulted in
# and zeroed afresh (25 000-37 000 faults a step of 12 frames of 512 x 288), which on the loaded
# training machine took longer than the convolutions. Both thresholds at this size (mallopt takes an
# int) keep the memory with the process for its next step.
KEEP_FREED_FROM = 1 << 30


def keep_freed_memory():
    """Makes glibc keep freed memory for the process's next allocations (KEEP_FREED_FROM): blocks up
    to that size come from the heap and the heap is not trimmed. Nothing where the C library is not
    glibc."""
    import ctypes

    try:
        libc = ctypes.CDLL("libc.so.6")
        mallopt = libc.mallopt
    except (OSError, AttributeError):
        return
    m_trim_threshold, m_mmap_threshold = -1, -3
    mallopt(m_mmap_threshold, KEEP_FREED_FROM)
    mallopt(m_trim_threshold, KEEP_FREED_FROM)


def seed_everything(seed):
    import random

    random.seed(seed)
    np.random.seed(seed)
    torch.manual_seed(seed)


# ----------------------------------------------------------------------------------------------
# Going on from shipped networks


def load_onnx_weights(model, path, shape):
    """Loads an exported network (`export_onnx`: BatchNorm folded into the convolutions) into
    `model` of the same layout. Each convolution takes its folded weights and bias; its BatchNorm
    becomes the identity (mean 0, variance 1, scale sqrt(1 + eps), shift 0), so the model computes
    what the file does as long as the BatchNorm layers stay in eval mode (`freeze_batchnorm`).
    Convolutions are matched in the order they run, linear layers likewise; shapes are checked."""
    import onnx
    from onnx import numpy_helper

    m = onnx.load(path)
    inits = {t.name: numpy_helper.to_array(t) for t in m.graph.initializer}
    onnx_convs = [n for n in m.graph.node if n.op_type == "Conv"]
    onnx_linear = [n for n in m.graph.node if n.op_type in ("Gemm", "MatMul")]
    order = []
    hooks = [mod.register_forward_hook(lambda mod, _i, _o: order.append(mod))
             for mod in model.modules() if isinstance(mod, (nn.Conv2d, nn.Linear))]
    model.eval()
    with torch.no_grad():
        model(torch.zeros(*shape))
    for h in hooks:
        h.remove()
    convs = [mod for mod in order if isinstance(mod, nn.Conv2d)]
    linears = [mod for mod in order if isinstance(mod, nn.Linear)]
    if len(convs) != len(onnx_convs) or len(linears) != len(onnx_linear):
        raise RuntimeError(f"{path}: {len(onnx_convs)} convolutions and {len(onnx_linear)} linear layers, the model "
                           f"has {len(convs)} and {len(linears)}")
    bn_of = {}
    for mod in model.modules():
        if isinstance(mod, nn.Sequential):
            kids = list(mod.children())
            for a, b in zip(kids, kids[1:]):
                if isinstance(a, nn.Conv2d) and isinstance(b, nn.BatchNorm2d):
                    bn_of[a] = b
    with torch.no_grad():
        for mod, node in zip(convs, onnx_convs):
            w = inits[node.input[1]]
            if tuple(w.shape) != tuple(mod.weight.shape):
                raise RuntimeError(f"{path}: convolution {node.name} is {w.shape}, the model's {tuple(mod.weight.shape)}")
            mod.weight.copy_(torch.from_numpy(w.copy()))
            bias = torch.from_numpy(inits[node.input[2]].copy()) if len(node.input) > 2 else torch.zeros(w.shape[0])
            bn = bn_of.get(mod)
            if bn is None:
                mod.bias.copy_(bias)
                continue
            bn.running_mean.zero_()
            bn.running_var.fill_(1.0)
            bn.weight.fill_(float(np.sqrt(1.0 + bn.eps)))
            bn.bias.copy_(bias)
        for mod, node in zip(linears, onnx_linear):
            w = inits[node.input[1]]
            transposed = node.op_type == "MatMul" or not any(a.name == "transB" and a.i == 1 for a in node.attribute)
            if transposed:
                w = w.T
            if tuple(w.shape) != tuple(mod.weight.shape):
                raise RuntimeError(f"{path}: linear layer {node.name} is {w.shape}, the model's {tuple(mod.weight.shape)}")
            mod.weight.copy_(torch.from_numpy(w.copy()))
            mod.bias.copy_(torch.from_numpy(inits[node.input[2]].copy()))
    return model


def freeze_batchnorm(model):
    """Keeps every BatchNorm layer in eval mode (running statistics fixed, scale and shift still
    learnt): a network loaded by `load_onnx_weights` has no statistics to go on from."""
    for mod in model.modules():
        if isinstance(mod, nn.BatchNorm2d):
            mod.eval()
    return model
