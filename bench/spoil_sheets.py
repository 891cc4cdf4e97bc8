#!/usr/bin/python3
"""Drawing sheets spoilt as offices and phones spoil them, with the truth of where each view lies.

Builds on make_scan_sheets.py (frames, view pages, placement) and adds one spoiler per sheet, or all at random:

    spoil_sheets.py --tools DIR --kind KIND --out DIR [--count N] [--seed S] [--views DIR]

KIND: seal (a red stamp clear of the views), holes (punch holes in a margin), specks (dust and toner), lid (a
scanner lid's dark band), fold (a paper fold's shade across the page), streak (a scanner streak down the page),
smear (a short straight motion blur of the whole sheet, 3-5 pixels of the saved picture in any direction, as a
hand-held phone or a sheet moving through the scanner leaves it),
cream / yellow (tinted paper), dust (dust sharp at the scanner's own pixels on faintly tinted, noiseless paper,
saved at a low JPEG quality, whose blocks ring about each speck), dustpairs (the same dust lying in pairs and small
clusters, saved at a lower quality still; not drawn for mixed), phone (a photo of the sheet on a desk: keystone,
a strip of desk or none along each side, light falling off), mixed (a few of these at once); not drawn for mixed:
grid / ruled (the sheet printed on grid paper, 1-6 mm squares, or on ruled paper, in a light colour), desk (a photo
of the sheet lying on a desk, the page 35-95 % of the picture's width, the desk 18-120 grey levels darker than the
paper), upside (the sheet scanned upside down, turned up to 3 degrees more). --draw KIND first
writes view pages of drawings of its own into --views: large (a large rectangular front and a side view), close
(views 1.2-1.5 % of the shorter side apart, one tucked into the bend of an L-shaped view so that their boxes
overlap), corner (a small view of three pieces near a corner), thin (thin views of two pieces in a row). Writes
OUT/*.jpg and OUT/truth.json in the format of judge.py. Same seed, same sheets."""
import argparse, json, math, os, sys

import cv2
import numpy as np


def draw_pages(kind, out, rng, count=4):
    os.makedirs(out, exist_ok=True)
    for n in range(count):
        page = np.full((1600, 2200), 255, np.uint8)
        t = int(rng.choice([1, 2, 2, 3]))
        if kind == "large":
            w, h = int(rng.uniform(0.5, 0.6) * 2200), int(rng.uniform(0.6, 0.7) * 1600)
            x, y = 100, 100
            cv2.rectangle(page, (x, y), (x + w, y + h), 0, t)
            m = int(rng.uniform(0.04, 0.08) * w)
            cv2.rectangle(page, (x + m, y + m), (x + w - m, y + h - 2 * m), 0, t)
            cv2.circle(page, (x + w // 2, y + h - m), max(4, m // 3), 0, t)
            sx = x + w + int(rng.uniform(0.08, 0.15) * 2200)
            cv2.rectangle(page, (sx, y), (sx + int(rng.uniform(0.03, 0.06) * 2200), y + h), 0, t)
        elif kind == "close":
            gap = int(rng.uniform(30, 45))  # about 1.2-1.5 % of the sheet once placed
            x = 80
            for k in range(3):
                vw, vh = int(rng.uniform(300, 500)), int(rng.uniform(400, 700))
                cv2.rectangle(page, (x, 200), (x + vw, 200 + vh), 0, t)
                cv2.circle(page, (x + vw // 2, 200 + vh // 2), vw // 4, 0, t)
                x += vw + gap
            # an L-shaped view below, and a view tucked into its bend: their boxes overlap, their ink stands apart
            y = 200 + 720 + gap
            ell = np.array([(80, y), (580, y), (580, y + 120), (280, y + 120), (280, y + 300), (80, y + 300)])
            cv2.polylines(page, [ell.astype(np.int32)], True, 0, t)
            cv2.rectangle(page, (280 + gap, y + 120 + gap), (280 + gap + 380, y + 120 + gap + 160), 0, t)
        elif kind == "corner":
            cv2.rectangle(page, (500, 300), (1300, 900), 0, t)
            cv2.circle(page, (900, 600), 180, 0, t)
            cv2.rectangle(page, (1450, 300), (1650, 900), 0, t)
            s = int(rng.uniform(90, 150))
            cx, cy = 2200 - s - 20, 1600 - s - 20
            cv2.rectangle(page, (cx, cy), (cx + s, cy + s), 0, t)
            cv2.circle(page, (cx + s // 3, cy + s // 2), s // 8, 0, t)
            cv2.circle(page, (cx + 2 * s // 3, cy + s // 2), s // 8, 0, t)
        elif kind == "thin":
            cv2.rectangle(page, (300, 200), (1500, 800), 0, t)
            cv2.circle(page, (900, 500), 200, 0, t)
            y = 1000
            x = 300
            for k in range(2):
                vw, vh = int(rng.uniform(500, 700)), int(rng.uniform(30, 50))
                cv2.rectangle(page, (x, y), (x + vw, y + vh), 0, t)
                cv2.line(page, (x + 10, y + vh // 2), (x + vw - 10, y + vh // 2), 0, t)
                x += vw + int(rng.uniform(60, 120))
        cv2.imwrite(os.path.join(out, "%s-%d.png" % (kind, n)), page)


def free_area(ms, page):
    """The frame's free drawing area. make_scan_sheets finds it on a copy reduced by averaging, where a thin rule or
    a line of notes averages away, so views were placed over the notes and corner symbols; spreading the ink over a
    reduced pixel first keeps it."""
    cell = 2 * int(math.ceil(max(page.shape) / 240.0)) + 1
    return ms.free_area(cv2.erode(page, np.ones((cell, cell), np.uint8)))


def free_spot(labels, size, rng, margin, tries=200):
    h, w = labels.shape
    busy = cv2.dilate((labels > 0).astype(np.uint8), np.ones((2 * margin + 1, 2 * margin + 1), np.uint8))
    for _ in range(tries):
        x, y = int(rng.uniform(size, w - size)), int(rng.uniform(size, h - size))
        if not busy[y - size:y + size, x - size:x + size].any():
            return x, y
    return None


def seal(sheet, labels, rng):
    h, w = labels.shape
    r = int(rng.uniform(0.03, 0.045) * min(h, w))
    spot = free_spot(labels, r + 4, rng, int(0.02 * min(h, w)))
    if spot is None:
        return
    colour = np.array([rng.uniform(30, 80), rng.uniform(30, 70), rng.uniform(170, 220)])  # BGR red
    if rng.random() < 0.25:
        colour = colour[::-1].copy()  # blue
    stamp = np.zeros((h, w), np.uint8)
    cv2.circle(stamp, spot, r, 255, max(2, r // 10))
    pts = [(spot[0] + int(0.5 * r * math.cos(math.pi / 2 + k * 4 * math.pi / 5)),
            spot[1] - int(0.5 * r * math.sin(math.pi / 2 + k * 4 * math.pi / 5))) for k in range(5)]
    cv2.fillPoly(stamp, [np.array(pts, np.int32)], 255)
    cv2.putText(stamp, "SEAL", (spot[0] - r // 2, spot[1] + int(0.7 * r)), cv2.FONT_HERSHEY_SIMPLEX, r / 90.0, 255,
                max(1, r // 25))
    a = (stamp / 255.0 * rng.uniform(0.7, 0.95))[..., None]
    sheet[:] = sheet * (1 - a) + a * (sheet * colour / 255.0)


def holes(sheet, labels, rng):
    h, w = labels.shape
    s = min(h, w)
    r = int(rng.uniform(0.008, 0.012) * s)
    side = int(rng.integers(4))
    along = w if side < 2 else h
    depth = int(rng.uniform(0.012, 0.025) * s) + r
    gap = int(0.3 * along)
    shade = rng.uniform(20, 80)
    for k in (-1, 1):
        c = along // 2 + k * gap // 2
        centre = [(c, depth), (c, h - depth), (depth, c), (w - depth, c)][side]
        cv2.circle(sheet, centre, r, (shade, shade, shade), -1, cv2.LINE_AA)


def specks(sheet, labels, rng):
    h, w = labels.shape
    n = int(rng.uniform(0.0005, 0.002) * h * w / 50)
    for _ in range(n):
        x, y = int(rng.uniform(0, w)), int(rng.uniform(0, h))
        r = float(rng.choice([0.6, 1, 1.5, 2, 3]))
        v = rng.uniform(20, 140)
        cv2.circle(sheet, (x, y), max(1, int(r)), (v, v, v), -1, cv2.LINE_AA)


def dust(sheet, rng):
    """Dust on the glass, sharp at the scan's own pixels: one or two pixels each, far darker than any grain."""
    h, w = sheet.shape[:2]
    for _ in range(int(rng.uniform(0.0002, 0.0012) * h * w)):
        x, y = int(rng.integers(0, w - 1)), int(rng.integers(0, h - 1))
        pw, ph = int(rng.choice([1, 1, 2])), int(rng.choice([1, 1, 2]))
        sheet[y:y + ph, x:x + pw] = rng.uniform(40, 150)


def dust_clusters(sheet, rng):
    """Dust as dust(), lying in pairs and small clusters: two to four specks a few pixels apart, which a JPEG's blocks
    ring about into one clump larger than any single speck's."""
    h, w = sheet.shape[:2]
    for _ in range(int(rng.uniform(0.0001, 0.0005) * h * w)):
        x, y = int(rng.integers(8, w - 8)), int(rng.integers(8, h - 8))
        for _ in range(int(rng.integers(2, 5))):
            dx, dy = int(rng.integers(-6, 7)), int(rng.integers(-6, 7))
            pw, ph = int(rng.choice([1, 1, 2])), int(rng.choice([1, 1, 2]))
            sheet[y + dy:y + dy + ph, x + dx:x + dx + pw] = rng.uniform(40, 150)


def lid(sheet, rng):
    h, w = sheet.shape[:2]
    side = int(rng.integers(4))
    depth = int(rng.uniform(0.02, 0.05) * min(h, w))
    ramp = np.linspace(rng.uniform(0.1, 0.35), 1.0, depth)[:, None]
    if side == 0:
        sheet[:depth] *= ramp[..., None]
    elif side == 1:
        sheet[h - depth:] *= ramp[::-1][..., None]
    elif side == 2:
        sheet[:, :depth] *= ramp.T[..., None]
    else:
        sheet[:, w - depth:] *= ramp.T[:, ::-1][..., None]


def fold(sheet, rng):
    h, w = sheet.shape[:2]
    across = rng.random() < 0.5
    n = h if across else w
    c = int(rng.uniform(0.35, 0.65) * n)
    width = rng.uniform(2, 6)
    depth = rng.uniform(12, 20)
    x = np.arange(n) - c
    profile = 1.0 - depth / 255.0 * np.exp(-(x / width) ** 2) + 4 / 255.0 * np.exp(-((x - 2 * width) / width) ** 2)
    if across:
        sheet *= profile[:, None, None]
    else:
        sheet *= profile[None, :, None]


def streak(sheet, rng):
    h, w = sheet.shape[:2]
    x = int(rng.uniform(0.2, 0.8) * w)
    width = int(rng.choice([1, 2, 3]))
    sheet[:, x:x + width] *= rng.uniform(0.7, 0.88)


def smear(sheet, rng):
    """The sheet moved while it was taken: each pixel the mean of a short straight run through it."""
    length = rng.uniform(3, 5)
    angle = rng.uniform(0, math.pi)
    n = int(math.ceil(length)) | 1
    kernel = np.zeros((n, n), np.float32)
    c = n // 2
    for t in np.linspace(-length / 2, length / 2, 4 * n):
        x, y = c + t * math.cos(angle), c + t * math.sin(angle)
        x0, y0 = int(math.floor(x)), int(math.floor(y))
        for dx in (0, 1):
            for dy in (0, 1):
                if 0 <= x0 + dx < n and 0 <= y0 + dy < n:
                    kernel[y0 + dy, x0 + dx] += (1 - abs(x - x0 - dx)) * (1 - abs(y - y0 - dy))
    kernel /= kernel.sum()
    return cv2.filter2D(sheet, -1, kernel, borderType=cv2.BORDER_REPLICATE)


def tint(sheet, rng, chroma):
    base = np.array([255.0 - chroma, 255.0 - chroma * 0.35, 255.0])  # BGR: blue lowest
    sheet *= (base / 255.0)[None, None, :]


def laid_on(sheet, labels, M, desk, rng, fall):
    """The sheet mapped by M onto the desk, its labels with it, the light falling off across the picture by a
    share drawn from `fall`."""
    h, w = sheet.shape[:2]
    H, W = desk.shape[:2]
    page = cv2.warpPerspective(sheet, M, (W, H), flags=cv2.INTER_LINEAR, borderValue=(0, 0, 0))
    cover = cv2.warpPerspective(np.ones((h, w), np.float32), M, (W, H), flags=cv2.INTER_LINEAR)[..., None]
    out = page * cover + desk * (1 - cover)
    lab = cv2.warpPerspective(labels.astype(np.float32), M, (W, H), flags=cv2.INTER_NEAREST).astype(np.int32)
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    ang = rng.uniform(0, 2 * math.pi)
    t = (xx / W - 0.5) * math.cos(ang) + (yy / H - 0.5) * math.sin(ang) + 0.5
    out *= (1.0 - rng.uniform(*fall) * np.clip(t, 0, 1))[..., None]
    return out, lab


def phone(sheet, labels, rng):
    # The camera stands a little off square (keystone, one way), the desk shows as much or as little as the framing
    # leaves, and a side of the page may run past the picture's edge.
    h, w = sheet.shape[:2]
    room = int(0.08 * max(h, w))
    W, H = w + 2 * room, h + 2 * room
    desk = np.zeros((H, W, 3), np.float32)
    desk[:] = np.array([rng.uniform(40, 120), rng.uniform(60, 140), rng.uniform(80, 170)])
    desk += cv2.GaussianBlur(rng.normal(0, 12, (H, W)).astype(np.float32), (0, 0), 3)[..., None]
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    k = rng.uniform(0.003, 0.015) * min(w, h)
    dst = src + room + np.float32(rng.uniform(-k, k, (4, 2)))
    tilt = rng.uniform(0, 0.03) * w
    narrow = [0, 1] if rng.random() < 0.5 else [3, 2]  # the far edge of the page looks shorter
    dst[narrow[0], 0] += tilt
    dst[narrow[1], 0] -= tilt
    out, lab = laid_on(sheet, labels, cv2.getPerspectiveTransform(src, dst), desk, rng, (0.15, 0.35))
    # How much desk each side shows: from a wide strip to none, the page cut by the picture's edge.
    show = [int(rng.uniform(0.002, 0.04) * max(h, w)) if rng.random() < 0.75 else -int(rng.uniform(0, 0.004) * max(h, w))
            for _ in range(4)]
    x0, y0, x1, y1 = room - show[0], room - show[1], room + w + show[2], room + h + show[3]
    x0, y0, x1, y1 = max(0, x0), max(0, y0), min(W, x1), min(H, y1)
    return out[y0:y1, x0:x1], lab[y0:y1, x0:x1]


def paper_pattern(sheet, rng, ruled):
    """Grid or ruled paper under the drawing: light coloured lines at a fixed pitch, the ink printed over them."""
    h, w = sheet.shape[:2]
    mm = max(h, w) / rng.choice([297.0, 420.0, 594.0])  # pixels per millimetre of the page's paper size
    pitch = mm * (rng.uniform(6, 9) if ruled else rng.choice([1.0, 2.0, 5.0, 5.0, 5.0, 6.0]))
    colour = np.array(rng.choice([[235, 200, 150], [180, 220, 170], [190, 190, 190], [230, 215, 160]]), np.float32)
    width = int(rng.choice([1, 1, 2]))
    lines = np.zeros((h, w), np.uint8)
    x0, y0 = rng.uniform(0, pitch), rng.uniform(0, pitch)
    for k in range(int(h / pitch) + 1):
        y = int(round(y0 + k * pitch))
        lines[y:y + width, :] = 255
    if not ruled:
        for k in range(int(w / pitch) + 1):
            x = int(round(x0 + k * pitch))
            lines[:, x:x + width] = 255
    else:  # a margin rule down the left
        x = int(rng.uniform(0.08, 0.12) * w)
        lines[:, x:x + width + 1] = 255
    shade = np.where(lines[..., None] > 0, colour[None, None, :] / 255.0, 1.0).astype(np.float32)
    sheet *= shade


def desk_photo(sheet, labels, rng):
    """The sheet photographed lying on a desk, filling 35-95 % of the picture's width, the desk anything from a
    little darker than the paper to dark, the light falling off a little."""
    h, w = sheet.shape[:2]
    share = rng.uniform(0.35, 0.95)
    W = int(w / share)
    H = int(max(h * 1.02, W * h / w * rng.uniform(0.95, 1.1)))
    paper = float(np.median(sheet[h // 3:2 * h // 3, w // 3:2 * w // 3]))
    tone = paper - rng.uniform(18, 120)
    desk = np.zeros((H, W, 3), np.float32)
    desk[:] = tone + np.float32(rng.uniform(-10, 10, 3))
    desk += cv2.GaussianBlur(rng.normal(0, 6, (H, W)).astype(np.float32), (0, 0), 3)[..., None]
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    ox, oy = rng.uniform(0.02 * W, W - w - 0.02 * W), rng.uniform(0.01 * H, max(0.011 * H, H - h - 0.01 * H))
    k = rng.uniform(0.002, 0.02) * min(w, h)
    dst = src + np.float32([ox, oy]) + np.float32(rng.uniform(-k, k, (4, 2)))
    return laid_on(sheet, labels, cv2.getPerspectiveTransform(src, dst), desk, rng, (0.0, 0.15))


SPOILERS = ["seal", "holes", "specks", "lid", "fold", "streak", "cream", "yellow", "phone"]
# Not drawn for mixed, so that a mixed seed gives the sheets it always gave.
OWN_KINDS = ["smear", "dustpairs", "grid", "ruled", "desk", "upside"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", required=True, help="folder of make_scan_sheets.py with frames/ and views/")
    ap.add_argument("--kind", required=True, choices=SPOILERS + OWN_KINDS + ["dust", "mixed", "none"])
    ap.add_argument("--draw", choices=["large", "close", "corner", "thin"])
    ap.add_argument("--views")
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=24)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--join", type=int, help="ink closer than twice this (pixels of the view page) is one view; 18, "
                    "or 12 for --draw close, whose views stand 30-45 pixels apart")
    ap.add_argument("--plain", action="store_true")
    a = ap.parse_args()
    sys.path.insert(0, a.tools)
    import make_scan_sheets as ms
    if a.join is None:
        a.join = 12 if a.draw == "close" else 18
    rng = np.random.default_rng(a.seed)
    views_dir = a.views or os.path.join(a.tools, "views")
    if a.draw:
        draw_pages(a.draw, views_dir, rng)
    frames = sorted(f for f in os.listdir(os.path.join(a.tools, "frames")) if f.endswith(".png"))
    if a.plain:
        frames.append("none.png")
    views = sorted(f for f in os.listdir(views_dir) if f.endswith(".png"))
    os.makedirs(a.out, exist_ok=True)
    truth = {}
    for i in range(a.count):
        fname, vname = frames[int(rng.integers(len(frames)))], views[int(rng.integers(len(views)))]
        kinds = [a.kind] if a.kind != "mixed" else list(rng.choice(SPOILERS[:-1], 3, replace=False))
        if a.kind == "mixed" and rng.random() < 0.3:
            kinds.append("phone")
        st = dict(frame=fname[:-4], views=vname[:-4], spoil=[str(k) for k in kinds],
                  turn=float(rng.choice([0, rng.uniform(-3, 3)])) if not {"phone", "desk"} & set(kinds) else 0.0,
                  blur=float(rng.choice([0, 0, 0.6, 1.0])), grain=float(rng.choice([0, 3, 6])),
                  long_side=int(rng.choice([1300, 1700, 2300, 2800])), quality=int(rng.choice([45, 60, 75, 90])),
                  fill=float(rng.uniform(0.7, 0.95)))
        if a.kind == "dust":
            # a flatbed's paper is even and noiseless, so nothing hides the JPEG's ringing about the specks
            st.update(grain=0.0, quality=int(rng.integers(40, 61)), tint=float(rng.uniform(10, 28)))
        elif a.kind == "dustpairs":
            # the same, kept at a lower quality still, whose blocks ring wider
            st.update(grain=0.0, quality=int(rng.integers(30, 56)), tint=float(rng.uniform(10, 28)))
        vpage = ms.crop_to_ink(cv2.imread(os.path.join(views_dir, vname), cv2.IMREAD_GRAYSCALE))
        if fname == "none.png":
            page = np.full((2000, 2828) if rng.random() < 0.5 else (2828, 2000), 255, np.uint8)
            area = (0.08 * page.shape[1], 0.08 * page.shape[0], 0.92 * page.shape[1], 0.92 * page.shape[0])
        else:
            page = cv2.imread(os.path.join(a.tools, "frames", fname), cv2.IMREAD_GRAYSCALE)
            area = free_area(ms, page)
        ax0, ay0, ax1, ay1 = area
        pad = 0.04 * min(ax1 - ax0, ay1 - ay0)
        aw, ah = ax1 - ax0 - 2 * pad, ay1 - ay0 - 2 * pad
        k = min(aw / vpage.shape[1], ah / vpage.shape[0]) * st["fill"]
        v = cv2.resize(vpage, (max(1, int(vpage.shape[1] * k)), max(1, int(vpage.shape[0] * k))),
                       interpolation=cv2.INTER_AREA)
        ox = int(ax0 + pad + rng.uniform(0, max(0, aw - v.shape[1])))
        oy = int(ay0 + pad + rng.uniform(0, max(0, ah - v.shape[0])))
        sheet = page.astype(np.float32)
        sheet[oy:oy + v.shape[0], ox:ox + v.shape[1]] *= v.astype(np.float32) / 255.0
        labels = np.zeros(page.shape, np.int32)
        full, nviews = ms.view_labels(vpage, a.join)
        vl = np.zeros(v.shape, np.int32)
        for n in range(1, nviews + 1):
            vl[cv2.resize((full == n).astype(np.float32), (v.shape[1], v.shape[0]), interpolation=cv2.INTER_AREA)
               > 0.02] = n
        labels[oy:oy + v.shape[0], ox:ox + v.shape[1]] = vl
        sheet = np.repeat(sheet[..., None], 3, axis=2)
        for kind in kinds:
            if kind == "seal":
                seal(sheet, labels, rng)
            elif kind == "holes":
                holes(sheet, labels, rng)
            elif kind == "specks":
                specks(sheet, labels, rng)
            elif kind == "cream":
                tint(sheet, rng, rng.uniform(30, 40))
            elif kind == "yellow":
                tint(sheet, rng, rng.uniform(45, 55))
            elif kind == "fold":
                fold(sheet, rng)
            elif kind in ("dust", "dustpairs"):
                tint(sheet, rng, st["tint"])
            elif kind in ("grid", "ruled"):
                paper_pattern(sheet, rng, kind == "ruled")
        if "upside" in kinds:
            sheet, labels = np.ascontiguousarray(sheet[::-1, ::-1]), np.ascontiguousarray(labels[::-1, ::-1])
        h, w = labels.shape
        if st["turn"]:
            M = cv2.getRotationMatrix2D((w / 2, h / 2), -st["turn"], 1.0)
            c, s = abs(M[0, 0]), abs(M[0, 1])
            nw, nh = int(h * s + w * c + 0.5), int(h * c + w * s + 0.5)
            M[0, 2] += nw / 2 - w / 2
            M[1, 2] += nh / 2 - h / 2
            paper = tuple(float(x) for x in np.median(sheet[:20, :20].reshape(-1, 3), axis=0))
            sheet = cv2.warpAffine(sheet, M, (nw, nh), flags=cv2.INTER_LINEAR, borderValue=paper)
            labels = cv2.warpAffine(labels.astype(np.float32), M, (nw, nh), flags=cv2.INTER_NEAREST,
                                    borderValue=0).astype(np.int32)
        for kind in kinds:
            if kind == "lid":
                lid(sheet, rng)
            elif kind == "streak":
                streak(sheet, rng)
        if "phone" in kinds:
            sheet, labels = phone(sheet, labels, rng)
        if "desk" in kinds:
            sheet, labels = desk_photo(sheet, labels, rng)
        h, w = labels.shape
        r = st["long_side"] / max(h, w)
        size = (max(1, int(w * r)), max(1, int(h * r)))
        # the boxes are taken before the sheet is reduced: a view's one-pixel side would fall between the pixels a
        # reduced label image keeps, and its box would lose that side
        boxes = []
        for n in range(1, nviews + 1):
            ys, xs = np.nonzero(labels == n)
            if len(xs):
                boxes.append([int(xs.min() * r), int(ys.min() * r), int(math.ceil((xs.max() + 1) * r)),
                              int(math.ceil((ys.max() + 1) * r))])
        boxes.sort(key=lambda b: (b[1], b[0]))
        sheet = cv2.resize(sheet, size, interpolation=cv2.INTER_AREA)
        if st["blur"]:
            sheet = cv2.GaussianBlur(sheet, (0, 0), st["blur"])
        if "smear" in kinds:
            sheet = smear(sheet, rng)
        if st["grain"]:
            sheet = sheet + rng.normal(0, st["grain"], sheet.shape[:2]).astype(np.float32)[..., None]
        if "dust" in kinds:
            dust(sheet, rng)
        if "dustpairs" in kinds:
            dust_clusters(sheet, rng)
        out = np.clip(sheet, 0, 255).astype(np.uint8)
        name = "%s%d-%03d-%s-%s.jpg" % (a.kind[:2], a.seed, i + 1, st["views"], st["frame"])
        cv2.imwrite(os.path.join(a.out, name), out, [cv2.IMWRITE_JPEG_QUALITY, st["quality"]])
        truth[name] = dict(size=[out.shape[1], out.shape[0]], views=boxes, settings=st)
    json.dump(truth, open(os.path.join(a.out, "truth.json"), "w"), indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
