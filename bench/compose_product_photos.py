#!/usr/bin/python3
# Product photographs composed from renders of the fixture models (bench/render_model) on drawn backdrops: sweeps,
# a light tent, coloured card, gradient paper, wood, stone, cloth, a dark table; shadows, products cut by the frame,
# two side by side, noise and JPEG. Run by hand:
#     compose_product_photos.py RENDERS_DIR OUT_DIR FIRST_SEED COUNT [--more]
# --more draws from further backdrops too (marble, granite, terrazzo, concrete, oak, linen, denim, felt, leather,
# kraft and recycled paper, cork, brushed metal, a glossy table that mirrors the product); without it a seed gives
# the photo it always gave.
# writes OUT_DIR/pSEED.jpg and OUT_DIR/truth.json ({name: {"backdrop", "products": [{"box", "cut", ...}]}}).
import json, os, sys, glob
import numpy as np
import cv2

def smooth_noise(rng, h, w, scale, amp):
    sh, sw = max(2, int(h / scale)), max(2, int(w / scale))
    n = rng.normal(0, 1, (sh, sw)).astype(np.float32)
    n = cv2.resize(n, (w, h), interpolation=cv2.INTER_CUBIC)
    return n * amp

MORE = ["marble", "granite", "terrazzo", "concrete", "oak", "linen", "denim", "felt", "leather", "kraft",
        "recycled", "cork", "metal", "gloss"]


def speckles(rng, h, w, count, rmin, rmax, shade):
    """count spots of radius rmin-rmax, each a multiple `shade` range of the surface's light."""
    f = np.ones((h, w), np.float32)
    for _ in range(int(count)):
        r = rng.uniform(rmin, rmax)
        cv2.circle(f, (int(rng.uniform(0, w)), int(rng.uniform(0, h))), max(1, int(r)), float(rng.uniform(*shade)), -1)
    return f


def more_backdrop(rng, h, w, kind):
    yy = np.linspace(0, 1, h, dtype=np.float32)[:, None]
    xx = np.linspace(0, 1, w, dtype=np.float32)[None, :]
    if kind == "marble":
        c = rng.uniform(180, 240); v = np.zeros((h, w), np.float32)
        for _ in range(int(rng.integers(3, 9))):
            a = rng.uniform(0, np.pi); f = rng.uniform(2, 8)
            t = (xx * np.cos(a) + yy * np.sin(a)) * f + smooth_noise(rng, h, w, 60, 1.2) + smooth_noise(rng, h, w, 12, 0.2)
            v = np.maximum(v, np.exp(-(np.sin(t * np.pi) ** 2) / rng.uniform(0.002, 0.02)) * rng.uniform(0.2, 0.6))
        f = 1 - v + smooth_noise(rng, h, w, 80, 0.04)
        tint = rng.uniform(-8, 8, 3)
        return np.dstack([(c + tint[i]) * f for i in range(3)])
    if kind in ("granite", "terrazzo"):
        g = rng.uniform(90, 200); tint = rng.uniform(-10, 10, 3)
        img = np.dstack([np.full((h, w), g + tint[i], np.float32) for i in range(3)])
        n = (h * w) / (rng.uniform(30, 120) if kind == "granite" else rng.uniform(400, 1500))
        rr = (1, rng.uniform(2, 5)) if kind == "granite" else (rng.uniform(3, 6), rng.uniform(8, 25))
        for _ in range(2 if kind == "granite" else 1):
            col = rng.uniform(0.3, 1.5, 3)
            f = speckles(rng, h, w, n / 2, rr[0], rr[1], (0.4, 1.6))
            for i in range(3):
                img[:, :, i] *= np.where(f != 1, f * col[i], 1)
        return img + smooth_noise(rng, h, w, 3, 4)[:, :, None]
    if kind == "concrete":
        g = rng.uniform(110, 190)
        f = 1 + smooth_noise(rng, h, w, 120, 0.06) + smooth_noise(rng, h, w, 20, 0.04) + smooth_noise(rng, h, w, 2, 0.03)
        f *= speckles(rng, h, w, h * w / rng.uniform(200, 800), 1, rng.uniform(2, 6), (0.3, 0.8))
        return np.dstack([g * f] * 3)
    if kind in ("oak", "cork"):
        if kind == "oak":
            c = np.array([rng.uniform(120, 210), rng.uniform(80, 150), rng.uniform(40, 100)])
            cx, cy = rng.uniform(-2, 3), rng.uniform(-3, -1)
            r = np.sqrt(((xx - cx) * rng.uniform(0.2, 1)) ** 2 + (yy - cy) ** 2) + smooth_noise(rng, h, w, 50, 0.01)
            rings = np.sin(r * rng.uniform(60, 200) * np.pi) ** 8
            f = 1 - rng.uniform(0.15, 0.4) * rings + smooth_noise(rng, h, w, 2, 0.04)
            f *= speckles(rng, h, w, h * w / 4000, 1, 3, (0.6, 0.85))
        else:
            c = np.array([rng.uniform(150, 200), rng.uniform(110, 150), rng.uniform(70, 100)])
            f = 1 + smooth_noise(rng, h, w, 4, 0.15) + smooth_noise(rng, h, w, 1.5, 0.06)
            f *= speckles(rng, h, w, h * w / 150, 1, 4, (0.5, 0.8))
        return np.dstack([c[i] * f for i in range(3)])
    if kind in ("linen", "denim", "felt"):
        c = rng.uniform(40, 220, 3) if kind != "denim" else np.array([rng.uniform(40, 90), rng.uniform(60, 110), rng.uniform(110, 170)])
        yi, xi = np.mgrid[0:h, 0:w].astype(np.float32)
        p = rng.uniform(2.5, 6)
        if kind == "linen":
            wx = np.sin(xi / p * np.pi + smooth_noise(rng, h, w, 30, 2)) ** 2
            wy = np.sin(yi / p * np.pi + smooth_noise(rng, h, w, 30, 2)) ** 2
            slub = smooth_noise(rng, h, w, 6, 0.08)
            f = 0.9 + 0.1 * (wx + wy) / 2 + slub
        elif kind == "denim":
            f = 0.85 + 0.15 * np.sin((xi + yi) / p * np.pi) ** 2 + smooth_noise(rng, h, w, 1.5, 0.08)
        else:
            f = 1 + smooth_noise(rng, h, w, 1.2, 0.08) + smooth_noise(rng, h, w, 25, 0.05)
        f = f + smooth_noise(rng, h, w, 200, 0.1)
        return np.dstack([c[i] * f for i in range(3)])
    if kind == "leather":
        c = rng.uniform(30, 180, 3)
        cells = cv2.GaussianBlur(rng.uniform(0, 1, (h, w)).astype(np.float32), (0, 0), rng.uniform(2, 4))
        cells = (cells - cells.mean()) / (cells.std() + 1e-6)
        f = 1 + 0.06 * np.tanh(cells * 3) + smooth_noise(rng, h, w, 100, 0.08)
        return np.dstack([c[i] * f for i in range(3)])
    if kind in ("kraft", "recycled"):
        c = np.array([rng.uniform(170, 215), rng.uniform(130, 175), rng.uniform(85, 125)]) if kind == "kraft" else \
            np.full(3, rng.uniform(200, 240)) + rng.uniform(-6, 6, 3)
        f = 1 + smooth_noise(rng, h, w, 30, 0.03) + smooth_noise(rng, h, w, 2, 0.02)
        fib = np.zeros((h, w), np.float32)
        for _ in range(int(h * w / rng.uniform(800, 3000))):
            x, y = rng.uniform(0, w), rng.uniform(0, h); a = rng.uniform(0, np.pi); L = rng.uniform(4, 30)
            cv2.line(fib, (int(x), int(y)), (int(x + L * np.cos(a)), int(y + L * np.sin(a))), float(rng.uniform(0.05, 0.35)), 1)
        f = f * (1 - cv2.GaussianBlur(fib, (0, 0), 0.7))
        if kind == "recycled":
            f *= speckles(rng, h, w, h * w / 3000, 1, 3, (0.3, 0.8))
        return np.dstack([c[i] * f for i in range(3)])
    if kind == "metal":
        g = rng.uniform(120, 210)
        streaks = cv2.GaussianBlur(rng.normal(0, 1, (h, w)).astype(np.float32), (0, 0), sigmaX=rng.uniform(40, 200), sigmaY=0.7)
        streaks /= streaks.std() + 1e-6
        band = np.exp(-((xx - rng.uniform(0.2, 0.8)) / rng.uniform(0.08, 0.3)) ** 2) * rng.uniform(0.1, 0.35) + 0 * yy
        f = 0.85 + 0.03 * streaks + band
        if rng.random() < 0.5:
            f = cv2.resize(f.T.copy(), (w, h))
        return np.dstack([g * f] * 3)
    # gloss: a dark or mid table; the product's mirror image is added in make()
    g = rng.uniform(20, 140); tint = rng.uniform(-10, 10, 3)
    f = 1 + 0.5 * np.exp(-((yy - rng.uniform(0.1, 0.5)) / 0.2) ** 2) + 0 * xx
    return np.dstack([(g + tint[i]) * f for i in range(3)])


def backdrop(rng, h, w):
    kind = rng.choice(["white", "grey", "card", "wood", "stone", "cloth", "tent", "gradient", "dark"] + (MORE if MORE_ON else []))
    if kind in MORE:
        return more_backdrop(rng, h, w, str(kind)).astype(np.float32), str(kind)
    yy = np.linspace(0, 1, h, dtype=np.float32)[:, None]
    xx = np.linspace(0, 1, w, dtype=np.float32)[None, :]
    if kind == "white":
        base = 238 + 14 * (1 - yy) + 0 * xx
        img = np.dstack([base] * 3)
    elif kind == "grey":
        g = rng.uniform(120, 200)
        base = g + rng.uniform(15, 40) * (1 - yy) + 0 * xx
        img = np.dstack([base] * 3)
    elif kind == "tent":
        r = np.sqrt((xx - 0.5) ** 2 + (yy - 0.5) ** 2)
        base = 252 - 30 * r ** 2
        img = np.dstack([base] * 3)
    elif kind == "card":
        hue = rng.uniform(0, 180)
        hsv = np.uint8([[[hue, rng.uniform(60, 200), rng.uniform(120, 230)]]])
        c = cv2.cvtColor(hsv, cv2.COLOR_HSV2RGB)[0, 0].astype(np.float32)
        shade = 1 - 0.12 * yy + 0 * xx
        img = np.dstack([c[i] * shade for i in range(3)])
    elif kind == "gradient":
        c0 = rng.uniform(150, 250, 3); c1 = rng.uniform(150, 250, 3)
        t = (0.6 * yy + 0.4 * xx)
        img = np.dstack([c0[i] * (1 - t) + c1[i] * t for i in range(3)])
    elif kind == "wood":
        c = np.array([rng.uniform(140, 200), rng.uniform(95, 140), rng.uniform(55, 90)])
        freq = rng.uniform(20, 60)
        warp = smooth_noise(rng, h, w, 80, 0.08)
        grain = np.sin((yy + warp + 0 * xx) * freq * np.pi * 2) * 0.5 + 0.5
        fine = smooth_noise(rng, h, w, 3, 0.05)
        f = 0.85 + 0.15 * grain + fine
        if rng.random() < 0.5:
            f = f.T if f.shape[0] == f.shape[1] else cv2.resize(f.T.copy(), (w, h))
        img = np.dstack([c[i] * f for i in range(3)])
    elif kind == "stone":
        g = rng.uniform(110, 200); tint = rng.uniform(-10, 10, 3)
        n = smooth_noise(rng, h, w, 40, 10) + smooth_noise(rng, h, w, 8, 7) + smooth_noise(rng, h, w, 2, 5)
        img = np.dstack([g + tint[i] + n for i in range(3)])
    elif kind == "cloth":
        c = rng.uniform(30, 200, 3)
        period = rng.uniform(3, 7)
        weave = (np.sin(xx * w / period * np.pi) * np.sin(yy * h / period * np.pi))
        folds = smooth_noise(rng, h, w, 150, 0.08)
        f = 1 + 0.06 * weave + folds
        img = np.dstack([c[i] * f for i in range(3)])
    else:  # dark
        g = rng.uniform(25, 60)
        base = g + 10 * (1 - yy) + 0 * xx + smooth_noise(rng, h, w, 60, 3)
        img = np.dstack([base] * 3)
    return img.astype(np.float32), str(kind)

def product(rng, renders):
    path = renders[rng.integers(len(renders))]
    im = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    rgb = cv2.cvtColor(im[:, :, :3], cv2.COLOR_BGR2RGB).astype(np.float32)
    a = im[:, :, 3].astype(np.float32) / 255
    tone = rng.choice(["as", "dark", "black", "colour", "light"])
    if tone == "dark":
        rgb = rgb * rng.uniform(0.35, 0.6)
    elif tone == "black":
        rgb = rgb * rng.uniform(0.12, 0.25)
    elif tone == "colour":
        c = rng.uniform(0.2, 1.0, 3); c /= c.max()
        rgb = rgb * c
    elif tone == "light":
        rgb = 255 - (255 - rgb) * 0.5
    return rgb, a, os.path.basename(path), str(tone)

def make(seed, renders):
    rng = np.random.default_rng(seed)
    W = int(rng.uniform(1200, 2400)); H = int(W * rng.choice([0.75, 0.667, 1.0, 1.333, 1.5]))
    img, kind = backdrop(rng, H, W)
    n = 2 if rng.random() < 0.3 else 1
    shadow = np.zeros((H, W), np.float32)
    layers = []
    truth = []
    slots = [(0.0, 1.0)] if n == 1 else ([(0.0, 0.5), (0.5, 1.0)])
    for k in range(n):
        rgb, a, name, tone = product(rng, renders)
        lo, hi = slots[k]
        span = (hi - lo) * W
        longer = rng.uniform(0.25, 0.9) * min(span, H)
        s = longer / max(a.shape)
        ang = rng.uniform(-6, 6)
        ph, pw = a.shape
        M = cv2.getRotationMatrix2D((pw / 2, ph / 2), ang, s)
        cut = rng.random() < 0.25
        cx = lo * W + span / 2 + rng.uniform(-0.15, 0.15) * span
        cy = H / 2 + rng.uniform(-0.15, 0.15) * H
        if cut:
            side = rng.integers(4)
            rw, rh = pw * s, ph * s
            if side == 0 and k == 0: cx = rng.uniform(0.1, 0.35) * rw
            elif side == 1 and k == n - 1: cx = W - rng.uniform(0.1, 0.35) * rw
            elif side == 2: cy = rng.uniform(0.1, 0.35) * rh
            else: cy = H - rng.uniform(0.1, 0.35) * rh
        M[0, 2] += cx - pw / 2; M[1, 2] += cy - ph / 2
        wa = cv2.warpAffine(a, M, (W, H), flags=cv2.INTER_LINEAR)
        wrgb = cv2.warpAffine(rgb, M, (W, H), flags=cv2.INTER_LINEAR)
        ys, xs = np.nonzero(wa > 0.5)
        if len(xs) == 0:
            continue
        box = [int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1]
        cut = bool(box[0] <= 0 or box[1] <= 0 or box[2] >= W or box[3] >= H)
        truth.append({"box": box, "cut": cut, "model": name, "tone": tone})
        # the shadow: the silhouette offset and blurred, soft, hard or long
        sk = rng.choice(["soft", "hard", "long", "none", "soft"])
        if sk != "none":
            big = longer * (2 if sk == "long" else 1)
            off = rng.uniform(0.01, 0.06) * big
            th = rng.uniform(0, 2 * np.pi)
            T = np.float32([[1, 0, off * np.cos(th)], [0, 1, off * np.sin(th)]])
            if sk == "long":
                sx = 1.0 + rng.uniform(0.1, 0.5)
                T[0, 0] = sx
                T[0, 2] += (1 - sx) * (box[0] + box[2]) / 2
            sh = cv2.warpAffine(wa, T, (W, H))
            sig = {"soft": rng.uniform(0.03, 0.1) * longer, "hard": rng.uniform(1, 4),
                   "long": rng.uniform(0.02, 0.06) * longer}[sk]
            sh = cv2.GaussianBlur(sh, (0, 0), float(sig))
            shadow = np.maximum(shadow, sh * rng.uniform(0.25, 0.65))
        layers.append((wrgb, wa))
        if kind == "gloss":
            # the table mirrors the product below its foot, faded
            foot = box[3]
            F = np.float32([[1, 0, 0], [0, -1, 2 * foot]])
            ma = cv2.warpAffine(wa, F, (W, H)) * rng.uniform(0.15, 0.4)
            ma *= np.clip(1 - (np.arange(H, dtype=np.float32)[:, None] - foot) / max(1, 0.6 * (box[3] - box[1])), 0, 1)
            layers.insert(0, (cv2.warpAffine(wrgb, F, (W, H)), ma))
    img = img * (1 - shadow[:, :, None])
    for wrgb, wa in layers:
        img = img * (1 - wa[:, :, None]) + wrgb * wa[:, :, None]
    # light falling off and camera noise
    yy = np.linspace(-1, 1, H, dtype=np.float32)[:, None]; xx = np.linspace(-1, 1, W, dtype=np.float32)[None, :]
    img *= (1 - rng.uniform(0, 0.15) * (xx ** 2 + yy ** 2) / 2)[:, :, None]
    img = cv2.GaussianBlur(img, (0, 0), float(rng.uniform(0.4, 1.2)))
    img += rng.normal(0, rng.uniform(1, 5), img.shape).astype(np.float32)
    img = np.clip(img, 0, 255).astype(np.uint8)
    return img, kind, truth, int(rng.integers(40, 98))

MORE_ON = False


def main():
    global MORE_ON
    MORE_ON = "--more" in sys.argv[5:]
    renders = sorted(glob.glob(os.path.join(sys.argv[1], "*.png")))
    out = sys.argv[2]; first = int(sys.argv[3]); count = int(sys.argv[4])
    os.makedirs(out, exist_ok=True)
    truth = {}
    for seed in range(first, first + count):
        img, kind, t, q = make(seed, renders)
        name = "p%d" % seed
        cv2.imwrite(os.path.join(out, name + ".jpg"), cv2.cvtColor(img, cv2.COLOR_RGB2BGR),
                    [cv2.IMWRITE_JPEG_QUALITY, q])
        truth[name] = {"backdrop": kind, "products": t}
    with open(os.path.join(out, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)

main()
