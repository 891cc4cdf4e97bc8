#!/usr/bin/python3
"""Sheets of a set turned, mirrored, scaled, laid on a desk or printed on ruled and grid paper, with their truth.

A view found on a sheet should be found on the same sheet transformed, where the transform takes it. This writes,
for each transform, OUT/TRANSFORM/*.png and OUT/TRANSFORM/truth.json (judge.py's format), to be counted as any set:

    transform_sheets.py SET OUT [TRANSFORM...]
    scan_regions OUT/rot90 | judge.py OUT/rot90/truth.json

TRANSFORM: rot90, rot180, rot270 (turned clockwise), mirror (left for right), half, double (scaled 0.5 and 2),
desk (photographed on a desk: the page 35-95 % of the picture's width by the sheet's place in the set, a dark, a mid
or a desk only 25 grey levels below the paper, a keystone of 1 % of the page's width), ruled (a line every 8 mm),
grid (5 mm squares); all unless named. The sheet's millimetres are taken as an A4's on its long side. The sheets'
order in the set picks each one's desk, so the same set gives the same pictures. The test command's table of the
same transforms (tests/extraction/sheet_invariance_test.cpp) makes them by the same rules in memory (the desk's
grain aside, drawn there by OpenCV's generator), on a fixed share of the sheets; this writes every sheet."""
import json, math, os, sys

import cv2
import numpy as np

TRANSFORMS = ["rot90", "rot180", "rot270", "mirror", "half", "double", "desk", "ruled", "grid"]
SHARES = [0.35, 0.5, 0.65, 0.8, 0.95]
LONGEST = 4000  # a phone's picture


def ink_points(grey, box):
    """The view's ink inside its box, as points: what a warp carries to the view's new box."""
    x0, y0, x1, y1 = box
    roi = grey[y0:y1, x0:x1]
    # ink at the view's own contrast: a faint view has little or nothing below a fixed share of the paper
    paper, dark = float(np.median(grey)), float(np.percentile(roi, 0.5)) if roi.size else 255.0
    ys, xs = np.nonzero(roi < paper - 0.4 * (paper - dark)) if dark < paper else ((), ())
    if not len(xs):
        return np.float32([[x0, y0], [x1, y0], [x1, y1], [x0, y1]])
    return np.float32(np.stack([xs + x0 + 0.5, ys + y0 + 0.5], 1))


def lines(img, step, thickness, colour, first, across):
    h, w = img.shape[:2]
    layer = np.zeros((h, w), np.uint8)
    y = first
    while y < h:
        cv2.line(layer, (0, int(round(y))), (w - 1, int(round(y))), 255, thickness)
        y += step
    if across:
        x = first
        while x < w:
            cv2.line(layer, (int(round(x)), 0), (int(round(x)), h - 1), 255, thickness)
            x += step
    a = layer[..., None].astype(np.float32) / 255.0
    out = img.astype(np.float32)
    return np.clip(out * (1 - a) + a * out * np.float32(colour) / 255.0, 0, 255).astype(np.uint8)


def transform(img, boxes, kind, index):
    """The picture and the views' boxes after the transform."""
    h, w = img.shape[:2]
    if kind == "rot90":
        return cv2.rotate(img, cv2.ROTATE_90_CLOCKWISE), [[h - b[3], b[0], h - b[1], b[2]] for b in boxes]
    if kind == "rot180":
        return cv2.rotate(img, cv2.ROTATE_180), [[w - b[2], h - b[3], w - b[0], h - b[1]] for b in boxes]
    if kind == "rot270":
        return cv2.rotate(img, cv2.ROTATE_90_COUNTERCLOCKWISE), [[b[1], w - b[2], b[3], w - b[0]] for b in boxes]
    if kind == "mirror":
        return cv2.flip(img, 1), [[w - b[2], b[1], w - b[0], b[3]] for b in boxes]
    if kind in ("half", "double"):
        s = 0.5 if kind == "half" else 2.0
        size = (int(round(w * s)), int(round(h * s)))
        out = cv2.resize(img, size, interpolation=cv2.INTER_AREA if s < 1 else cv2.INTER_LINEAR)
        return out, [[int(math.floor(b[0] * s)), int(math.floor(b[1] * s)), int(math.ceil(b[2] * s)),
                      int(math.ceil(b[3] * s))] for b in boxes]
    mm = max(h, w) / 297.0
    if kind == "ruled":
        return lines(img, 8 * mm, max(1, int(round(0.25 * mm))), (235, 205, 160), 15 * mm, False), boxes
    if kind == "grid":
        return lines(img, 5 * mm, max(1, int(round(0.2 * mm))), (215, 200, 185), 2.5 * mm, True), boxes
    assert kind == "desk"
    grey = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    share = SHARES[index % len(SHARES)]
    q = min(1.0, LONGEST * share / max(w, h))
    pw, ph = w * q, h * q
    W, H = int(math.ceil(pw / share)), int(math.ceil(ph / share))
    ox, oy = (W - pw) / 2, (H - ph) / 2
    k = 0.01 * pw  # the far edge of the page looks shorter
    small = cv2.resize(img, (int(round(pw)), int(round(ph))), interpolation=cv2.INTER_AREA) if q < 1 else img
    sh, sw = small.shape[:2]
    src = np.float32([[0, 0], [sw, 0], [sw, sh], [0, sh]])
    dst = np.float32([[ox + k, oy], [ox + sw - k, oy], [ox + sw, oy + sh], [ox, oy + sh]])
    M = cv2.getPerspectiveTransform(src, dst)
    S = np.float64([[sw / w, 0, 0], [0, sh / h, 0], [0, 0, 1]])  # from the sheet's pixels to the reduced page's
    paper = float(np.median(grey))
    tone = [60.0, 140.0, paper - 25][index % 3]
    rng = np.random.default_rng(index)
    desk = np.empty((H, W, 3), np.float32)
    desk[:] = np.float32([tone - 6, tone, tone + 6])
    desk += cv2.GaussianBlur(rng.normal(0, 1, (H, W)).astype(np.float32), (0, 0), 3)[..., None] * 12
    cover = cv2.warpPerspective(np.ones((sh, sw), np.float32), M, (W, H), flags=cv2.INTER_LINEAR)[..., None]
    page = cv2.warpPerspective(small.astype(np.float32), M, (W, H), flags=cv2.INTER_LINEAR)
    out = np.clip(page * cover + desk * (1 - cover), 0, 255).astype(np.uint8)
    moved = []
    for b in boxes:
        p = cv2.perspectiveTransform(ink_points(grey, b)[None], M @ S)[0]
        moved.append([int(math.floor(p[:, 0].min())), int(math.floor(p[:, 1].min())), int(math.ceil(p[:, 0].max())),
                      int(math.ceil(p[:, 1].max()))])
    return out, moved


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    src, out = sys.argv[1], sys.argv[2]
    kinds = sys.argv[3:] or TRANSFORMS
    truth = json.load(open(os.path.join(src, "truth.json")))
    for kind in kinds:
        folder = os.path.join(out, kind)
        os.makedirs(folder, exist_ok=True)
        moved = {}
        for index, name in enumerate(sorted(truth)):
            img = cv2.imread(os.path.join(src, name), cv2.IMREAD_COLOR)
            pic, boxes = transform(img, truth[name]["views"], kind, index)
            new = os.path.splitext(name)[0] + ".png"
            cv2.imwrite(os.path.join(folder, new), pic)
            moved[new] = dict(size=[pic.shape[1], pic.shape[0]], views=boxes, transform=kind)
        json.dump(moved, open(os.path.join(folder, "truth.json"), "w"), indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
