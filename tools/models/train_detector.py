#!/usr/bin/python3
"""Trains the plate and vehicle detector and exports it at the input sizes of the four data
configurations.

Training frames are the training split of the labelled real photos, transformed the way camera
frames differ from them (scale, stretch, mosaics, light, blur, noise, compression), with synthetic
plates drawn by the project's renderer pasted in at realistic sizes and angles. The engine
stretches a whole frame to the model input without keeping the aspect ratio, so training does the
same. Classes: 0 plate, 1 person, 2 car, 3 motorcycle, 4 bus, 5 truck.
"""
import argparse
import hashlib
import json
import os
import sys
import time

import cv2
import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import augment  # noqa: E402
import nets  # noqa: E402
import realdata  # noqa: E402

NUM_CLASSES = 6
WIDTHS = (16, 24, 48, 64, 96)
HEAD = 32
# (config name, input width, input height)
LADDER = [("full", 640, 384), ("small", 576, 320), ("micro", 416, 224), ("nano", 320, 192)]
TRAIN_SIZES = [(640, 384), (512, 288), (448, 256), (416, 224), (384, 224), (320, 192), (416, 320)]
# sampling weights of the sizes: mostly the smaller ones, which cost less
TRAIN_WEIGHTS = [0.08, 0.2, 0.16, 0.2, 0.12, 0.14, 0.1]
# A stopped training goes on from its last progress file (weights, optimiser and schedule, step):
# every 100 steps loses at most a few minutes of the slowest stages and costs a few MB of writing.
PROGRESS_EVERY = 100
PROGRESS_FILE = "detector_progress.pt"
# Options that do not change what a training computes: progress saved under other values still fits.
RUN_ONLY_OPTIONS = ("threads", "workers", "out", "work")
# Options added after progress files were written: at these values they are left out of the run's
# key, so a training started before they existed goes on from its progress file.
LATER_OPTIONS = {"camera_frames": 0.0, "close_ups": 0.0}


def load_photos(items, max_side=0):
    """Photos with their boxes (x1 y1 x2 y2 class); shrunk to `max_side` when given."""
    out = []
    for path, boxes in items:
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        if img is None:
            raise RuntimeError(f"cannot read {path}")
        b = np.array([[x, y, x + w, y + h, c] for x, y, w, h, c in boxes], np.float32)
        f = max_side / max(img.shape[:2]) if max_side else 1.0
        if f < 1:
            img = cv2.resize(img, (int(img.shape[1] * f), int(img.shape[0] * f)), interpolation=cv2.INTER_AREA)
            b[:, :4] *= f
        out.append((img, b))
    return out


class FrameSet(torch.utils.data.IterableDataset):
    def __init__(self, photos, plates, seed, batch, sizes=TRAIN_SIZES, weights=TRAIN_WEIGHTS, negatives=0.0,
                 camera=0.0, close_up=0.0):
        self.photos, self.plates, self.seed, self.batch = photos, plates, seed, batch
        self.sizes, self.weights, self.negatives, self.camera = sizes, weights, negatives, camera
        self.close_up = close_up
        self.fonts = augment._font_files() if negatives else []

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        rng = np.random.default_rng(self.seed * 1000 + wid)
        cv2.setNumThreads(1)
        while True:
            w, h = self.sizes[rng.choice(len(self.sizes), p=self.weights)]
            # bytes, a quarter of the floats to copy into shared memory and back (network_input)
            frames = np.empty((self.batch, 3, h, w), np.uint8)
            tgts = []
            for i in range(self.batch):
                img, boxes = augment.detector_frame(rng, self.photos, self.plates, w, h, self.negatives, self.fonts,
                                                     self.camera, self.close_up)
                frames[i, 2], frames[i, 1], frames[i, 0] = cv2.split(img)  # BGR to RGB planes
                tgts.append(torch.from_numpy(boxes))
            yield torch.from_numpy(frames), tgts


def network_input(frames):
    """A FrameSet batch's frames (B x 3 x H x W RGB bytes) as the network's input (floats)."""
    return frames.float()


def save_progress(path, run_key, steps, model, opt, sched):
    """Writes what a stopped training needs to go on after `steps` steps (replaced atomically: a
    training killed while writing keeps the previous file)."""
    tmp = path + ".part"
    torch.save({"run": run_key, "steps": steps, "model": model.state_dict(), "opt": opt.state_dict(),
                "sched": sched.state_dict()}, tmp)
    os.replace(tmp, path)


def load_progress(path, run_key, model, opt, sched):
    """Steps already done by an earlier run of this training in the same work folder: its weights,
    optimiser and schedule are loaded. 0 when there is no progress file, or when it was written by a
    training of other options or photos (it is then left to be overwritten)."""
    if not os.path.exists(path):
        return 0
    saved = torch.load(path)
    if saved.get("run") != run_key:
        print(f"{path} is from a training of other options or photos: starting from the first step", flush=True)
        return 0
    model.load_state_dict(saved["model"])
    opt.load_state_dict(saved["opt"])
    sched.load_state_dict(saved["sched"])
    print(f"going on from step {saved['steps']} of an earlier run ({path})", flush=True)
    return saved["steps"]


def parse_sizes(text):
    """"640x384:2,512x288:1" -> sizes and sampling weights that sum to 1."""
    sizes, weights = [], []
    for part in text.split(","):
        size, _, weight = part.partition(":")
        w, h = (int(v) for v in size.split("x"))
        if w % 32 or h % 32:
            raise SystemExit(f"--sizes: {size} is not a multiple of 32")
        sizes.append((w, h))
        weights.append(float(weight or 1))
    total = sum(weights)
    return sizes, [v / total for v in weights]


def transfer_weights(model, state):
    """Loads weights of the same layout with other channel counts: each tensor's leading part is
    copied (a narrower net keeps the first channels; a wider one starts as the narrower one, its
    extra input channels weighted zero, so it computes the same thing at first). A stem of another
    layout than the model's (nets.STEMS) is left as initialised: `distill_stem` teaches it."""
    own = model.state_dict()
    other_stem = nets.stem_of(state) != model.stem_kind
    for name, t in own.items():
        if other_stem and name.startswith("stem."):
            continue
        src = state[name]
        if src.shape == t.shape:
            own[name] = src.clone()
            continue
        if src.dim() != t.dim():
            raise SystemExit(f"cannot transfer {name}: {tuple(src.shape)} to {tuple(t.shape)}")
        common = tuple(slice(0, min(a, b)) for a, b in zip(src.shape, t.shape))
        if t.dim() == 4 and t.shape[1] > src.shape[1]:
            t[:, src.shape[1]:] = 0
        t[common] = src[common]
    model.load_state_dict(own)


def load_onnx_resume(path, widths, head):
    """A GridDetector with the weights of an exported .onnx (BatchNorm folded into the
    convolutions, so its BatchNorm layers must stay in eval mode: `nets.freeze_batchnorm`); its
    stem layout is read from the file's first convolution."""
    import onnx

    first = next(n for n in onnx.load(path).graph.node if n.op_type == "Conv")
    kernel = list(next(a.ints for a in first.attribute if a.name == "kernel_shape"))
    model = nets.GridDetector(NUM_CLASSES, widths, head, stem="patch4" if kernel == [4, 4] else "conv2")
    return nets.load_onnx_weights(model, path, (1, 3, 64, 64))


# Loss of the stem distillation is printed every this many steps.
DISTILL_PRINT_EVERY = 50


def distill_stem(model, teacher, batches, steps, lr):
    """Teaches `model`'s stem to reproduce `teacher`'s stem output (stride 4, same channels) on the
    training frames: mean squared error, only the stem learns (its BatchNorm gathers statistics)."""
    params = list(model.stem.parameters())
    opt = torch.optim.AdamW(params, lr=lr, weight_decay=0.0)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=lr, total_steps=steps, pct_start=0.1)
    teacher.eval()
    model.stem.train()
    t0 = time.time()
    for it in range(steps):
        x, _ = next(batches)
        x = network_input(x) * (1.0 / 255.0)
        with torch.no_grad():
            want = teacher.stem(x)
        loss = torch.nn.functional.mse_loss(model.stem(x), want)
        opt.zero_grad()
        loss.backward()
        opt.step()
        sched.step()
        if it % DISTILL_PRINT_EVERY == 0 or it == steps - 1:
            print(f"distill {it} mse {loss.item():.5f} (target mean square {want.pow(2).mean().item():.5f}) "
                  f"{time.time() - t0:.0f}s", flush=True)


def evaluate(onnx_path, photos, in_w, in_h, thresh=0.25):
    """Plate recall and precision at IoU 0.5 on whole photos stretched like the engine does."""
    net = cv2.dnn.readNetFromONNX(onnx_path)
    tp = fp = fn = 0
    for img, boxes in photos:
        H, W = img.shape[:2]
        r = cv2.resize(img, (in_w, in_h), interpolation=cv2.INTER_LINEAR)
        net.setInput(cv2.dnn.blobFromImage(r, 1.0, swapRB=True))
        out = net.forward()[0]
        dets = nets.decode(out, in_w, in_h, thresh)
        preds = [(d[0] * W / in_w, d[1] * H / in_h, d[2] * W / in_w, d[3] * H / in_h) for d in dets if d[4] == 0]
        gts = [(b[0], b[1], b[2] - b[0], b[3] - b[1]) for b in boxes if b[4] == 0]
        used = set()
        for p in preds:
            best, bi = 0.0, -1
            for i, g in enumerate(gts):
                if i in used:
                    continue
                v = nets.box_iou(p, g)
                if v > best:
                    best, bi = v, i
            if best >= 0.5:
                used.add(bi)
                tp += 1
            else:
                fp += 1
        fn += len(gts) - len(used)
    rec = tp / max(tp + fn, 1)
    prec = tp / max(tp + fp, 1)
    return {"recall": round(rec, 4), "precision": round(prec, 4), "tp": tp, "fp": fp, "fn": fn}


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "../../data/models"))
    ap.add_argument("--work", default="/tmp/qoks-models")
    ap.add_argument("--plates", default="", help="folder of rendered plates (see make_plates.py)")
    ap.add_argument("--iters", type=int, default=6000)
    ap.add_argument("--batch", type=int, default=16)
    ap.add_argument("--lr", type=float, default=4e-3)
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--resume", default="", help="start from these weights (a .pt of an earlier stage)")
    ap.add_argument("--widths", default=",".join(map(str, WIDTHS)), help="backbone channels at strides 2..32")
    ap.add_argument("--head", type=int, default=HEAD, help="channels of the pyramid and heads")
    ap.add_argument("--sizes", default="", help="training input sizes and weights, e.g. 512x288:3,448x256:1")
    ap.add_argument("--negatives", type=float, default=0.0,
                    help="share of frames that also get text which is not a plate (watermarks, signs)")
    ap.add_argument("--export", default=",".join(n for n, _, _ in LADDER),
                    help="data configurations to export these weights for")
    ap.add_argument("--stem", choices=nets.STEMS, default="conv2",
                    help="layers down to stride 4 (nets.STEMS)")
    ap.add_argument("--distill-steps", type=int, default=0,
                    help="steps that first teach a stem of another layout than --resume's to reproduce its output")
    ap.add_argument("--distill-lr", type=float, default=3e-3)
    ap.add_argument("--teacher-weight", type=float, default=0.0,
                    help="with a stem distilled: weight of the resumed network's outputs as a second target "
                         "(nets.teacher_loss) beside the detection loss")
    ap.add_argument("--freeze-bn", action="store_true",
                    help="BatchNorm statistics stay as loaded (always so when --resume is an .onnx)")
    ap.add_argument("--real", choices=["split", "fold", "all"], default="split",
                    help="real photos to train on (realdata.detector_photos): train-detect's training split; "
                         "both Russian folders but --fold; or all of them")
    ap.add_argument("--fold", type=int, default=-1, help="with --real fold: the fold left out (0..4)")
    ap.add_argument("--camera-frames", type=float, default=0.0,
                    help="share of the frames that are a real photo scaled into a 1920 x 1080 camera frame, its "
                         "widest plate 90-200 pixels wide (augment.camera_frame), stretched to the input")
    ap.add_argument("--close-ups", type=float, default=0.0,
                    help="share of the other frames that are a real photo cut close round one of its plates "
                         "(augment.CLOSE_UP_PLATE_SHARE), stretched to the input")
    ap.add_argument("--objectness", choices=["iou", "iou2", "one"], default="iou",
                    help="objectness target of a box's cells: the box's IoU, its square, or 1")
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    nets.keep_freed_memory()
    nets.seed_everything(args.seed)
    os.makedirs(args.work, exist_ok=True)
    os.makedirs(args.out, exist_ok=True)

    train_items, val_items = realdata.detector_photos(args.real, args.fold)
    train = load_photos(train_items, 960)
    val = load_photos(val_items)
    plates = augment.load_plate_bank(args.plates) if args.plates else []
    print(f"train photos {len(train)}, validation photos {len(val)}, rendered plates {len(plates)}", flush=True)

    widths = tuple(int(v) for v in args.widths.split(","))
    model = nets.GridDetector(NUM_CLASSES, widths, args.head, stem=args.stem)
    state = None
    freeze_bn = args.freeze_bn
    if args.resume.endswith(".onnx"):
        state = load_onnx_resume(args.resume, widths, args.head).state_dict()
        freeze_bn = True
    elif args.resume:
        state = torch.load(args.resume)
    if state is not None:
        transfer_weights(model, state)
    teacher = None
    if state is not None and nets.stem_of(state) != model.stem_kind:
        if args.distill_steps <= 0:
            raise SystemExit(f"--stem {args.stem} from a {nets.stem_of(state)} stem needs --distill-steps")
        teacher = nets.GridDetector(NUM_CLASSES, widths, args.head, stem=nets.stem_of(state))
        transfer_weights(teacher, state)
    elif args.distill_steps > 0 or args.teacher_weight > 0:
        raise SystemExit("--distill-steps and --teacher-weight need --resume with another stem than --stem")
    sizes, weights = parse_sizes(args.sizes) if args.sizes else (TRAIN_SIZES, TRAIN_WEIGHTS)
    opt = torch.optim.AdamW(model.parameters(), lr=args.lr, weight_decay=5e-4)
    # (no steps: the weights as resumed and distilled)
    sched = torch.optim.lr_scheduler.OneCycleLR(opt, max_lr=args.lr, total_steps=max(args.iters, 1), pct_start=0.05)
    progress_path = os.path.join(args.work, PROGRESS_FILE)
    run_key = {k: v for k, v in sorted(vars(args).items())
               if k not in RUN_ONLY_OPTIONS and not (k in LATER_OPTIONS and v == LATER_OPTIONS[k])}
    # the real photos and their boxes as well: a resumed stage must not learn other labels
    run_key["photos"] = hashlib.sha256(repr(train_items).encode()).hexdigest()
    start = load_progress(progress_path, run_key, model, opt, sched)
    # A resumed run draws other frames than the ones its first steps saw.
    frame_seed = args.seed if start == 0 else args.seed * 1_000_003 + start
    loader = torch.utils.data.DataLoader(FrameSet(train, plates, frame_seed, args.batch, sizes, weights, args.negatives,
                                                  args.camera_frames, args.close_ups),
                                         batch_size=None, num_workers=args.workers, persistent_workers=args.workers > 0)
    batches = iter(loader)
    if teacher is not None and start == 0:
        distill_stem(model, teacher, batches, args.distill_steps, args.distill_lr)
    grids = {}
    model.train()
    if freeze_bn:
        nets.freeze_batchnorm(model)
    t0 = time.time()
    for it in range(start, args.iters):
        frames, tgts = next(batches)
        x = network_input(frames)
        key = (x.shape[2], x.shape[3])
        if key not in grids:
            grids[key] = nets.make_grid(*key)
        nets.detector_step(model, opt, sched, x, tgts, grids[key], NUM_CLASSES,
                           {"iou": True, "iou2": 2, "one": False}[args.objectness],
                           f"it {it}" if it % 50 == 0 else "", t0, teacher=teacher, teacher_weight=args.teacher_weight)
        if (it + 1) % PROGRESS_EVERY == 0 and it + 1 < args.iters:
            save_progress(progress_path, run_key, it + 1, model, opt, sched)
    torch.save(model.state_dict(), os.path.join(args.work, "detector.pt"))

    model.eval()
    metrics = {}
    wanted = args.export.split(",")
    for name, w, h in LADDER:
        if name not in wanted:
            continue
        path = os.path.join(args.out, f"plate_detector_{name}.onnx")
        nets.export_onnx(model, (1, 3, h, w), path)
        m = evaluate(path, val, w, h)
        m["input"] = f"{w}x{h}"
        m["forward_ms_1core"] = round(nets.time_opencv(path, (1, 3, h, w)), 2)
        m["mmacs"] = round(nets.count_macs(model, (1, 3, h, w)) / 1e6, 1)
        metrics[name] = m
        print(name, m, flush=True)
    with open(os.path.join(args.work, "detector_metrics.json"), "w") as f:
        json.dump(metrics, f, indent=1)
    if os.path.exists(progress_path):
        os.remove(progress_path)


if __name__ == "__main__":
    main()
