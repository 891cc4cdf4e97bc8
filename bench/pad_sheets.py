#!/usr/bin/python3
"""The same sheets laid on a larger sheet of their own paper: a check that the analysis does not depend on the
page's shape.

    pad_sheets.py --src DIR --out DIR [--tall F] [--wide F] [--where bottom|top|right|left|around] [--frames ...] [--limit N]

Each picture of DIR (with its truth.json, in the format of judge.py) becomes F times as tall (--tall) or as wide
(--wide); the new paper takes the colour and grain of the sheet's own paper, measured in a strip along its edges,
and the truth boxes move by the padding. The sheet's own pixels are kept as they are (written as PNG), so a sound
analysis proposes the same views, shifted. --frames keeps only sheets of those frames ("none" for plain paper)."""
import argparse, json, os

import cv2
import numpy as np


def paper_of(sheet):
    """Median colour and grain (per-channel deviation) of the paper in a strip along the sheet's edges."""
    h, w = sheet.shape[:2]
    strip = max(4, min(h, w) // 40)
    edges = np.concatenate([sheet[:strip].reshape(-1, 3), sheet[-strip:].reshape(-1, 3),
                            sheet[:, :strip].reshape(-1, 3), sheet[:, -strip:].reshape(-1, 3)])
    grey = edges.mean(axis=1)
    paper = edges[grey >= np.percentile(grey, 30)]  # leave out ink, rules and shadows
    median = np.median(paper, axis=0)
    spread = np.median(np.abs(paper - median), axis=0) * 1.4826
    return median, spread


def grainy_paper(shape, median, spread, rng):
    noise = rng.normal(0.0, 1.0, shape).astype(np.float32)
    # the scanner's grain is not white: soften it a little and restore its deviation
    noise = cv2.GaussianBlur(noise, (0, 0), 0.7)
    noise /= max(1e-6, float(noise.std()))
    return np.clip(median + noise * spread, 0, 255).astype(np.uint8)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--src", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--tall", type=float, default=1.0)
    ap.add_argument("--wide", type=float, default=1.0)
    ap.add_argument("--where", default="bottom", choices=["bottom", "top", "right", "left", "around"])
    ap.add_argument("--frames", nargs="*")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=int, default=0, help="at most this many sheets, the first by name")
    a = ap.parse_args()
    rng = np.random.default_rng(a.seed)
    truth = json.load(open(os.path.join(a.src, "truth.json")))
    os.makedirs(a.out, exist_ok=True)
    kept = {}
    for name, entry in sorted(truth.items()):
        if a.frames and entry["settings"]["frame"] not in a.frames:
            continue
        sheet = cv2.imread(os.path.join(a.src, name), cv2.IMREAD_COLOR)
        h, w = sheet.shape[:2]
        H, W = int(round(h * a.tall)), int(round(w * a.wide))
        median, spread = paper_of(sheet)
        page = grainy_paper((H, W, 3), median, spread, rng)
        if a.where == "around":
            x, y = (W - w) // 2, (H - h) // 2
        else:
            x = W - w if a.where == "left" else 0
            y = H - h if a.where == "top" else 0
            if a.where in ("bottom", "top"):
                x = (W - w) // 2
            if a.where in ("right", "left"):
                y = (H - h) // 2
        page[y:y + h, x:x + w] = sheet
        stem = os.path.splitext(name)[0] + ".png"
        cv2.imwrite(os.path.join(a.out, stem), page)
        entry = dict(entry)
        entry["size"] = [W, H]
        entry["views"] = [[v[0] + x, v[1] + y, v[2] + x, v[3] + y] for v in entry["views"]]
        kept[stem] = entry
        if a.limit and len(kept) >= a.limit:
            break
    json.dump(kept, open(os.path.join(a.out, "truth.json"), "w"), indent=1, sort_keys=True)
    print(a.out, len(kept))


if __name__ == "__main__":
    main()
