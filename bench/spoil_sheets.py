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
a strip of desk or none along each side, light falling off), mixed (a few of these at once). --draw KIND first
writes view pages of drawings of its own into --views: large (a large rectangular front and a side view), close
(views 1.2-1.5 % of the shorter side apart, one tucked into the bend of an L-shaped view so that their boxes
overlap), corner (a small view of three pieces near a corner), thin (thin views of two pieces in a row).

Kinds of page, drawn in millimetres of the paper: patent (the drawing's views one to a cell as design-patent drawings
give them, part of each in broken lines, shading lines and stippling, a label "图1", "FIG. 1" or "主视图" under each,
which is no view and lies outside its view's box; plain paper), desk (a phone photo of the sheet on a desk, the page
35-95 % of the picture's width, the desk dark, mid or only 20-30 grey levels below the paper), ruled (a line every
6-10 mm) and grid (5 mm squares) paper, dashdot (dash-dot centre lines across the views, a few millimetres past
them), signature (a signature in coloured ink beside the views, no view), unframed (plain paper turned 1-3 degrees),
upside (the sheet upside down), lone (one large rectangular view alone on plain paper), near (a small view 1.5-2 %
of the page's shorter side from a larger one).

--wide draws every spoiler's parameters from ranges twice as wide (and the turn, blur, grain, size, JPEG quality
and fill of every sheet); without it the sheets are those the same seed always gave. Writes OUT/*.jpg and
OUT/truth.json in the format of judge.py. Same seed, same sheets."""
import argparse, json, math, os, sys

import cv2
import numpy as np

# --wide: every spoiler draws from a range twice as wide (see span), for training beyond the kinds' usual bounds.
WIDE = False


def span(lo, hi, harder=0, floor=None, ceil=None):
    """A spoiler's range; with --wide twice as wide, grown about its middle, or towards the harder side where one
    side is plainly harder (harder > 0: the top), within the physical floor and ceiling."""
    if WIDE:
        d = hi - lo
        lo, hi = (lo - d / 2, hi + d / 2) if harder == 0 else (lo, hi + d) if harder > 0 else (lo - d, hi)
        lo = lo if floor is None else max(lo, floor)
        hi = hi if ceil is None else min(hi, ceil)
    return lo, hi


def menu(usual, wide):
    return wide if WIDE else usual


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
    r = int(rng.uniform(*span(0.03, 0.045, floor=0.01)) * min(h, w))
    spot = free_spot(labels, r + 4, rng, int(0.02 * min(h, w)))
    if spot is None:
        return
    colour = np.array([rng.uniform(*span(30, 80, floor=0)), rng.uniform(*span(30, 70, floor=0)),
                       rng.uniform(*span(170, 220, ceil=255))])  # BGR red
    if rng.random() < 0.25:
        colour = colour[::-1].copy()  # blue
    stamp = np.zeros((h, w), np.uint8)
    cv2.circle(stamp, spot, r, 255, max(2, r // 10))
    pts = [(spot[0] + int(0.5 * r * math.cos(math.pi / 2 + k * 4 * math.pi / 5)),
            spot[1] - int(0.5 * r * math.sin(math.pi / 2 + k * 4 * math.pi / 5))) for k in range(5)]
    cv2.fillPoly(stamp, [np.array(pts, np.int32)], 255)
    cv2.putText(stamp, "SEAL", (spot[0] - r // 2, spot[1] + int(0.7 * r)), cv2.FONT_HERSHEY_SIMPLEX, r / 90.0, 255,
                max(1, r // 25))
    a = (stamp / 255.0 * rng.uniform(*span(0.7, 0.95, ceil=1.0)))[..., None]
    sheet[:] = sheet * (1 - a) + a * (sheet * colour / 255.0)


def holes(sheet, labels, rng):
    h, w = labels.shape
    s = min(h, w)
    r = int(rng.uniform(*span(0.008, 0.012, floor=0.003)) * s)
    side = int(rng.integers(4))
    along = w if side < 2 else h
    depth = int(rng.uniform(*span(0.012, 0.025, floor=0.004)) * s) + r
    gap = int(0.3 * along)
    shade = rng.uniform(*span(20, 80, floor=0))
    for k in (-1, 1):
        c = along // 2 + k * gap // 2
        centre = [(c, depth), (c, h - depth), (depth, c), (w - depth, c)][side]
        cv2.circle(sheet, centre, r, (shade, shade, shade), -1, cv2.LINE_AA)


def specks(sheet, labels, rng):
    h, w = labels.shape
    n = int(rng.uniform(*span(0.0005, 0.002, floor=0)) * h * w / 50)
    for _ in range(n):
        x, y = int(rng.uniform(0, w)), int(rng.uniform(0, h))
        r = float(rng.choice(menu([0.6, 1, 1.5, 2, 3], [0.6, 1, 1.5, 2, 3, 4, 5])))
        v = rng.uniform(*span(20, 140, floor=0))
        cv2.circle(sheet, (x, y), max(1, int(r)), (v, v, v), -1, cv2.LINE_AA)


def dust(sheet, rng):
    """Dust on the glass, sharp at the scan's own pixels: one or two pixels each, far darker than any grain."""
    h, w = sheet.shape[:2]
    for _ in range(int(rng.uniform(*span(0.0002, 0.0012, floor=0)) * h * w)):
        x, y = int(rng.integers(0, w - 1)), int(rng.integers(0, h - 1))
        pw, ph = int(rng.choice(menu([1, 1, 2], [1, 1, 2, 3]))), int(rng.choice(menu([1, 1, 2], [1, 1, 2, 3])))
        sheet[y:y + ph, x:x + pw] = rng.uniform(*span(40, 150, floor=0))


def dust_clusters(sheet, rng):
    """Dust as dust(), lying in pairs and small clusters: two to four specks a few pixels apart, which a JPEG's blocks
    ring about into one clump larger than any single speck's."""
    h, w = sheet.shape[:2]
    reach = menu(6, 12)
    for _ in range(int(rng.uniform(*span(0.0001, 0.0005, floor=0)) * h * w)):
        edge = max(8, reach + 2)
        x, y = int(rng.integers(edge, w - edge)), int(rng.integers(edge, h - edge))
        for _ in range(int(rng.integers(2, menu(5, 8)))):
            dx, dy = int(rng.integers(-reach, reach + 1)), int(rng.integers(-reach, reach + 1))
            pw, ph = int(rng.choice(menu([1, 1, 2], [1, 1, 2, 3]))), int(rng.choice(menu([1, 1, 2], [1, 1, 2, 3])))
            sheet[y + dy:y + dy + ph, x + dx:x + dx + pw] = rng.uniform(*span(40, 150, floor=0))


def lid(sheet, rng):
    h, w = sheet.shape[:2]
    side = int(rng.integers(4))
    depth = int(rng.uniform(*span(0.02, 0.05, harder=1)) * min(h, w))
    ramp = np.linspace(rng.uniform(*span(0.1, 0.35, floor=0.02)), 1.0, depth)[:, None]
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
    c = int(rng.uniform(*span(0.35, 0.65)) * n)
    width = rng.uniform(*span(2, 6, harder=1))
    depth = rng.uniform(*span(12, 20, harder=1))
    if WIDE:
        # a fold is seldom square to the page: up to 6 degrees off
        t = math.radians(rng.uniform(-6, 6))
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        x = (yy - c) * math.cos(t) + (xx - w / 2) * math.sin(t) if across else (xx - c) * math.cos(t) - (yy - h / 2) * math.sin(t)
        sheet *= (1.0 - depth / 255.0 * np.exp(-(x / width) ** 2) + 4 / 255.0 * np.exp(-((x - 2 * width) / width) ** 2))[..., None]
        return
    x = np.arange(n) - c
    profile = 1.0 - depth / 255.0 * np.exp(-(x / width) ** 2) + 4 / 255.0 * np.exp(-((x - 2 * width) / width) ** 2)
    if across:
        sheet *= profile[:, None, None]
    else:
        sheet *= profile[None, :, None]


def streak(sheet, rng):
    h, w = sheet.shape[:2]
    x = int(rng.uniform(*span(0.2, 0.8, floor=0.02, ceil=0.98)) * w)
    width = int(rng.choice(menu([1, 2, 3], [1, 2, 3, 4, 5, 6])))
    sheet[:, x:x + width] *= rng.uniform(*span(0.7, 0.88, harder=-1))


def smear(sheet, rng):
    """The sheet moved while it was taken: each pixel the mean of a short straight run through it."""
    length = rng.uniform(*span(3, 5, harder=1))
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


def phone(sheet, labels, rng):
    # The camera stands a little off square (keystone, one way), the desk shows as much or as little as the framing
    # leaves, and a side of the page may run past the picture's edge.
    h, w = sheet.shape[:2]
    room = int(0.08 * max(h, w))
    W, H = w + 2 * room, h + 2 * room
    desk = np.zeros((H, W, 3), np.float32)
    desk[:] = np.array([rng.uniform(*span(40, 120, floor=0)), rng.uniform(*span(60, 140, floor=0)),
                        rng.uniform(*span(80, 170, ceil=255))])
    desk += cv2.GaussianBlur(rng.normal(0, 12, (H, W)).astype(np.float32), (0, 0), 3)[..., None]
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    k = rng.uniform(*span(0.003, 0.015, floor=0)) * min(w, h)
    dst = src + room + np.float32(rng.uniform(-k, k, (4, 2)))
    tilt = rng.uniform(*span(0, 0.03, harder=1)) * w
    narrow = [0, 1] if rng.random() < 0.5 else [3, 2]  # the far edge of the page looks shorter
    dst[narrow[0], 0] += tilt
    dst[narrow[1], 0] -= tilt
    M = cv2.getPerspectiveTransform(src, dst)
    page = cv2.warpPerspective(sheet, M, (W, H), flags=cv2.INTER_LINEAR, borderValue=(0, 0, 0))
    cover = cv2.warpPerspective(np.ones((h, w), np.float32), M, (W, H), flags=cv2.INTER_LINEAR)[..., None]
    out = page * cover + desk * (1 - cover)
    lab = cv2.warpPerspective(labels.astype(np.float32), M, (W, H), flags=cv2.INTER_NEAREST).astype(np.int32)
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    ang = rng.uniform(0, 2 * math.pi)
    t = (xx / W - 0.5) * math.cos(ang) + (yy / H - 0.5) * math.sin(ang) + 0.5
    out *= (1.0 - rng.uniform(*span(0.15, 0.35, floor=0)) * np.clip(t, 0, 1))[..., None]
    # How much desk each side shows: from a wide strip to none, the page cut by the picture's edge.
    show = [int(rng.uniform(*span(0.002, 0.04, floor=0)) * max(h, w)) if rng.random() < 0.75
            else -int(rng.uniform(*span(0, 0.004, harder=1)) * max(h, w))
            for _ in range(4)]
    x0, y0, x1, y1 = room - show[0], room - show[1], room + w + show[2], room + h + show[3]
    x0, y0, x1, y1 = max(0, x0), max(0, y0), min(W, x1), min(H, y1)
    return out[y0:y1, x0:x1], lab[y0:y1, x0:x1]


# Paper sizes by the frame's name: the new kinds draw in millimetres, and a frame page is 2800 pixels long whatever
# its size.
PAPER_MM = {"A1": 841.0, "A2": 594.0, "A3": 420.0, "a3": 420.0, "A4": 297.0, "none": 297.0}


def pixels_per_mm(fname, page):
    return max(page.shape) / PAPER_MM.get(fname[:2], PAPER_MM.get(fname[:4], 297.0))


def dashed(img, p0, p1, pattern, value, thickness):
    """A line of dashes and gaps (pattern: lengths in pixels, dash first) from p0 to p1."""
    p0, p1 = np.float64(p0), np.float64(p1)
    length = float(np.hypot(*(p1 - p0)))
    if length < 1:
        return
    u = (p1 - p0) / length
    t, k = 0.0, 0
    while t < length:
        step = pattern[k % len(pattern)]
        if k % 2 == 0:
            a, b = p0 + u * t, p0 + u * min(length, t + max(step, 0.5))
            cv2.line(img, (int(round(a[0])), int(round(a[1]))), (int(round(b[0])), int(round(b[1]))), value,
                     thickness, cv2.LINE_AA)
        t += step
        k += 1


def fill_inside(ink):
    """What the view's outlines enclose: not reachable from the crop's border without crossing ink."""
    closed = cv2.morphologyEx(ink, cv2.MORPH_CLOSE, np.ones((3, 3), np.uint8))
    pad = cv2.copyMakeBorder(1 - closed, 1, 1, 1, 1, cv2.BORDER_CONSTANT, value=1)
    mask = np.zeros((pad.shape[0] + 2, pad.shape[1] + 2), np.uint8)
    cv2.floodFill(pad, mask, (0, 0), 2)
    return ((pad[1:-1, 1:-1] == 1) & (closed == 0)).astype(np.uint8)


def patent_marks(crop, ppm, rng, broken):
    """A view as design-patent drawings give it: part drawn in broken lines (what is not claimed), shading lines along
    a side, stippling on a face. crop: the view's own ink (grey, white paper), drawn over in place."""
    h, w = crop.shape
    ink = (crop < 200).astype(np.uint8)
    inside = cv2.erode(fill_inside(ink), np.ones((int(0.8 * ppm) | 1,) * 2, np.uint8))
    line = max(1, int(round(rng.uniform(0.15, 0.3) * ppm)))
    done = []
    if broken:
        dash, gap = rng.uniform(2.5, 5) * ppm, rng.uniform(0.8, 1.8) * ppm
        if rng.random() < 0.5:
            # the view's own lines beyond a cut become broken: rows by x, columns by y, slants by x + y
            cut = rng.uniform(0.35, 0.7)
            yy, xx = np.mgrid[0:h, 0:w]
            part = (xx > cut * w) if rng.random() < 0.5 else (yy > cut * h)
            run = max(3, int(2 * ppm))
            rows = cv2.morphologyEx(ink, cv2.MORPH_OPEN, np.ones((1, run), np.uint8))
            cols = cv2.morphologyEx(ink, cv2.MORPH_OPEN, np.ones((run, 1), np.uint8)) & (1 - rows)
            slant = ink & (1 - rows) & (1 - cols)
            period = dash + gap
            gapped = ((rows > 0) & (xx % period >= dash)) | ((cols > 0) & (yy % period >= dash)) | \
                ((slant > 0) & ((xx + yy) % period >= dash))
            crop[part & gapped] = 255
            done.append("broken own")
        else:
            # an unclaimed part in broken lines, reaching out of one side of the view
            side = int(rng.integers(4))
            reach = rng.uniform(0.15, 0.35)
            big = np.full((h + 2 * int(reach * h) + 4, w + 2 * int(reach * w) + 4), 255, np.uint8)
            oy, ox = (big.shape[0] - h) // 2, (big.shape[1] - w) // 2
            big[oy:oy + h, ox:ox + w] = crop
            x0, y0, x1, y1 = ox + 0.2 * w, oy + 0.2 * h, ox + 0.8 * w, oy + 0.8 * h
            if side == 0:
                x1 = ox + w + reach * w
            elif side == 1:
                x0 = ox - reach * w
            elif side == 2:
                y1 = oy + h + reach * h
            else:
                y0 = oy - reach * h
            for p, q in (((x0, y0), (x1, y0)), ((x1, y0), (x1, y1)), ((x1, y1), (x0, y1)), ((x0, y1), (x0, y0))):
                dashed(big, p, q, [dash, gap], 0, line)
            crop = big
            h, w = crop.shape
            inside = cv2.copyMakeBorder(inside, oy, h - oy - inside.shape[0], ox, w - ox - inside.shape[1],
                                        cv2.BORDER_CONSTANT, value=0)
            done.append("broken part")
    ys, xs = np.nonzero(inside)
    if len(xs) > 0.04 * h * w:
        bx0, bx1, by0, by1 = xs.min(), xs.max(), ys.min(), ys.max()
        if rng.random() < 0.6:
            # shading: lines along one side, closer together towards it
            marks = np.zeros_like(crop)
            vertical = rng.random() < 0.5
            lo, hi = (bx0, bx1) if vertical else (by0, by1)
            step, p = rng.uniform(1.0, 2.5) * ppm, lo + rng.uniform(0.5, 1.5) * ppm
            end = lo + rng.uniform(0.15, 0.4) * (hi - lo)
            while p < end:
                if vertical:
                    cv2.line(marks, (int(p), int(by0)), (int(p), int(by1)), 255, line)
                else:
                    cv2.line(marks, (int(bx0), int(p)), (int(bx1), int(p)), 255, line)
                p += step
                step *= rng.uniform(1.1, 1.35)
            crop[(marks > 0) & (inside > 0)] = 0
            done.append("shading")
        if rng.random() < 0.5:
            # stippling: dots over part of a face
            cx, cy = rng.uniform(bx0, bx1), rng.uniform(by0, by1)
            rad = rng.uniform(0.2, 0.45) * max(bx1 - bx0, by1 - by0)
            r = max(1, int(round(rng.uniform(0.08, 0.18) * ppm)))
            for _ in range(int(math.pi * rad * rad / (rng.uniform(1.2, 2.5) * ppm) ** 2)):
                a, d = rng.uniform(0, 2 * math.pi), rad * math.sqrt(rng.random())
                x, y = int(cx + d * math.cos(a)), int(cy + d * math.sin(a))
                if 0 <= x < w and 0 <= y < h and inside[y, x]:
                    cv2.circle(crop, (x, y), r, 0, -1, cv2.LINE_AA)
            done.append("stipple")
    return crop, done


CJK_FONTS = ["/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
             "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
             "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc"]
FIGURE_NAMES = ["主视图", "后视图", "左视图", "右视图", "俯视图", "仰视图", "立体图"]


def caption(img, text, centre_x, top, height):
    """Writes text centred at centre_x with its top at top, letters about `height` pixels tall."""
    fonts = [f for f in CJK_FONTS if os.path.exists(f)]
    if fonts:
        ft = cv2.freetype.createFreeType2()
        ft.loadFontData(fonts[0], 0)
        (tw, th), _ = ft.getTextSize(text, int(height), -1)
        pad = int(height)
        board = np.full((int(2 * height) + 2 * pad, tw + 2 * pad, 3), 255, np.uint8)  # the font draws in colour only
        ft.putText(board, text, (pad, pad + int(height)), int(height), (0, 0, 0), -1, cv2.LINE_AA, True)
        x0, y0 = int(centre_x - tw / 2) - pad, int(top) - pad
        glyphs = board[..., 0]
        bx0, by0 = max(0, -x0), max(0, -y0)
        x1, y1 = min(img.shape[1], x0 + glyphs.shape[1]), min(img.shape[0], y0 + glyphs.shape[0])
        roi = img[y0 + by0:y1, x0 + bx0:x1]
        np.minimum(roi, glyphs[by0:by0 + roi.shape[0], bx0:bx0 + roi.shape[1]], out=roi)
    else:
        scale = height / 22.0
        (tw, th), _ = cv2.getTextSize(text, cv2.FONT_HERSHEY_SIMPLEX, scale, max(1, int(scale * 2)))
        cv2.putText(img, text, (int(centre_x - tw / 2), int(top + th)), cv2.FONT_HERSHEY_SIMPLEX, scale, 0,
                    max(1, int(scale * 2)), cv2.LINE_AA)


def patent_page(ms, vpage, join, aw, ah, ppm, rng, st):
    """The drawing's views laid out one to a cell with a figure label under each, as design-patent drawings are: each
    view drawn over with broken lines, shading or stippling. Returns the page, its view labels and their count; the
    labels' ink is on the page but in no view."""
    full, n = ms.view_labels(vpage, join)
    crops = []
    for i in range(1, n + 1):
        ys, xs = np.nonzero(full == i)
        y0, y1, x0, x1 = ys.min(), ys.max() + 1, xs.min(), xs.max() + 1
        crops.append(np.where(full[y0:y1, x0:x1] == i, vpage[y0:y1, x0:x1], 255).astype(np.uint8))
    cols = n if n <= 3 else 2 if n == 4 else 3
    rows = int(math.ceil(n / cols))
    text = rng.uniform(3.5, 6) * ppm
    under = rng.uniform(0.6, 1.5) * text
    gap = rng.uniform(8, 16) * ppm
    cw, ch = (aw - (cols - 1) * gap) / cols, (ah - (rows - 1) * gap) / rows - under - 1.4 * text
    # the reach of a broken part beyond the view is kept inside the cell
    s = min(min(cw / c.shape[1], ch / c.shape[0]) for c in crops) * rng.uniform(0.6, 0.9)
    style = int(rng.integers(5))
    page = np.full((int(ah), int(aw)), 255, np.uint8)
    vl = np.zeros(page.shape, np.int32)
    marks = []
    for i, c in enumerate(crops):
        c = cv2.resize(c, (max(1, int(c.shape[1] * s)), max(1, int(c.shape[0] * s))), interpolation=cv2.INTER_AREA)
        c, done = patent_marks(c, ppm, rng, broken=(i == 0 or rng.random() < 0.5))
        marks.append(done)
        if c.shape[1] > cw or c.shape[0] > ch:
            k = min(cw / c.shape[1], ch / c.shape[0])
            c = cv2.resize(c, (max(1, int(c.shape[1] * k)), max(1, int(c.shape[0] * k))), interpolation=cv2.INTER_AREA)
        r, q = divmod(i, cols)
        cx, top = q * (cw + gap) + cw / 2, r * (ch + under + 1.4 * text + gap)
        x0, y0 = int(cx - c.shape[1] / 2), int(top + (ch - c.shape[0]))
        roi = page[y0:y0 + c.shape[0], x0:x0 + c.shape[1]]
        np.minimum(roi, c, out=roi)
        vl[y0:y0 + c.shape[0], x0:x0 + c.shape[1]][c < 200] = i + 1
        label = ["图%d", "图 %d", "FIG. %d", "Fig. %d", None][style]
        caption(page, label % (i + 1) if label else FIGURE_NAMES[i % len(FIGURE_NAMES)], cx, y0 + c.shape[0] + under,
                text)
    st.update(marks=marks, label_mm=round(text / ppm, 2))
    ys, xs = np.nonzero(page < 200)
    y0, y1, x0, x1 = ys.min(), ys.max() + 1, xs.min(), xs.max() + 1
    return page[y0:y1, x0:x1], vl[y0:y1, x0:x1], n


def product_outline(img, x0, y0, x1, y1, t, rng, detail=True):
    """A rectangular product's front: its outline, and panels, knobs, slots or a handle inside."""
    w, h = x1 - x0, y1 - y0
    r = int(rng.uniform(0, 0.06) * min(w, h)) if rng.random() < 0.4 else 0
    if r:
        cv2.rectangle(img, (x0 + r, y0), (x1 - r, y1), 255, -1)
        for p, q in (((x0 + r, y0), (x1 - r, y0)), ((x0 + r, y1), (x1 - r, y1)), ((x0, y0 + r), (x0, y1 - r)),
                     ((x1, y0 + r), (x1, y1 - r))):
            cv2.line(img, p, q, 0, t, cv2.LINE_AA)
        for cx, cy, a in ((x0 + r, y0 + r, 180), (x1 - r, y0 + r, 270), (x1 - r, y1 - r, 0), (x0 + r, y1 - r, 90)):
            cv2.ellipse(img, (cx, cy), (r, r), a, 0, 90, 0, t, cv2.LINE_AA)
    else:
        cv2.rectangle(img, (x0, y0), (x1, y1), 0, t, cv2.LINE_AA)
    if not detail:
        return
    m = int(rng.uniform(0.04, 0.1) * min(w, h))
    split = x0 + int(rng.uniform(0.6, 0.8) * w)
    if rng.random() < 0.7:
        cv2.rectangle(img, (x0 + m, y0 + m), (split - m // 2, y1 - m), 0, t, cv2.LINE_AA)
    if rng.random() < 0.7:
        cv2.line(img, (split, y0), (split, y1), 0, t, cv2.LINE_AA)
    for k in range(int(rng.integers(0, 4))):
        cy = y0 + int((k + 1) * 0.18 * h)
        cv2.circle(img, ((split + x1) // 2, cy), max(3, int(0.03 * min(w, h))), 0, t, cv2.LINE_AA)
    if rng.random() < 0.5:
        for k in range(int(rng.integers(3, 8))):
            sx = x0 + m + k * int(0.03 * w)
            cv2.line(img, (sx, y1 - int(0.6 * m)), (sx, y1 - int(0.25 * m)), 0, t, cv2.LINE_AA)


def lone_page(aw, ah, ppm, rng, st):
    """One large rectangular view alone, as a product's front drawn on its own often is."""
    w, h = int(aw * rng.uniform(0.55, 0.95)), int(ah * rng.uniform(0.5, 0.95))
    t = max(1, int(round(rng.uniform(0.25, 0.6) * ppm)))
    page = np.full((h + 2 * t + 2, w + 2 * t + 2), 255, np.uint8)
    product_outline(page, t + 1, t + 1, t + 1 + w, t + 1 + h, t, rng, detail=rng.random() < 0.8)
    st.update(lone=[w, h])
    return page, (page < 200).astype(np.int32), 1


def near_page(aw, ah, ppm, short_side, rng, st):
    """A large view and a small one beside it, their ink 1.5-2 % of the page's shorter side apart, and now and then a
    third view well clear of both."""
    gap = int(rng.uniform(*span(0.015, 0.02, floor=0.008)) * short_side)
    t = max(1, int(round(rng.uniform(0.2, 0.5) * ppm)))
    bw, bh = int(rng.uniform(0.35, 0.55) * aw), int(rng.uniform(0.4, 0.7) * ah)
    sw, sh = int(rng.uniform(0.04, 0.12) * short_side), int(rng.uniform(0.04, 0.3) * short_side)
    right = rng.random() < 0.6
    if not right:
        sw, sh = sh, sw
    big = (t, t, t + bw, t + bh)
    if right:
        y = t + int(rng.uniform(0, max(1, bh - sh)))
        small = (big[2] + gap + t, y, big[2] + gap + t + sw, y + sh)
    else:
        x = t + int(rng.uniform(0, max(1, bw - sw)))
        small = (x, big[3] + gap + t, x + sw, big[3] + gap + t + sh)
    boxes = [big, small]
    if rng.random() < 0.4:
        far = int(0.08 * short_side)
        x = max(big[2], small[2]) + far
        tw, th = int(0.6 * bw * rng.uniform(0.4, 1)), int(0.6 * bh * rng.uniform(0.4, 1))
        if x + tw + t < aw:
            boxes.append((x, t, x + tw, t + th))
    W, H = max(b[2] for b in boxes) + t + 1, max(b[3] for b in boxes) + t + 1
    page = np.full((H, W), 255, np.uint8)
    vl = np.zeros((H, W), np.int32)
    for n, b in enumerate(boxes):
        layer = np.full((H, W), 255, np.uint8)
        product_outline(layer, *b, t, rng, detail=(n != 1 or rng.random() < 0.5))
        if n == 1 and rng.random() < 0.6:
            cv2.circle(layer, ((b[0] + b[2]) // 2, (b[1] + b[3]) // 2), max(2, min(sw, sh) // 4), 0, t, cv2.LINE_AA)
        vl[layer < 200] = n + 1
        np.minimum(page, layer, out=page)
    st.update(gap_share=round(gap / short_side, 4), views_drawn=len(boxes))
    if page.shape[1] > aw or page.shape[0] > ah:  # too wide for this frame's area: shrink it, the gap with it
        k = min(aw / page.shape[1], ah / page.shape[0])
        size = (int(page.shape[1] * k), int(page.shape[0] * k))
        page = cv2.resize(page, size, interpolation=cv2.INTER_AREA)
        vl = cv2.resize(vl.astype(np.float32), size, interpolation=cv2.INTER_NEAREST).astype(np.int32)
        st.update(gap_share=round(gap * k / short_side, 4))
    return page, vl, len(boxes)


def centre_lines(sheet, labels, nviews, ppm, rng):
    """Dash-dot centre lines across views, reaching a few millimetres beyond each, but never to another view: long
    dashes, and dots small enough to pass for dust."""
    boxes = {}
    for n in range(1, nviews + 1):
        ys, xs = np.nonzero(labels == n)
        if len(xs):
            boxes[n] = (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)
    clear = 3 * ppm
    t = max(1, int(round(rng.uniform(0.15, 0.25) * ppm)))
    pattern = [rng.uniform(8, 20) * ppm, rng.uniform(0.8, 1.5) * ppm, max(1.0, rng.uniform(0.3, 0.8) * ppm),
               rng.uniform(0.8, 1.5) * ppm]
    for n, (x0, y0, x1, y1) in boxes.items():
        if rng.random() < 0.2:
            continue
        others = [b for m, b in boxes.items() if m != n]
        reach = rng.uniform(2, 6) * ppm
        cx, cy = (x0 + x1) / 2 + rng.uniform(-0.1, 0.1) * (x1 - x0), (y0 + y1) / 2 + rng.uniform(-0.1, 0.1) * (y1 - y0)

        def room(lo, hi, along, across, horizontal):
            # how far the line may reach past lo and hi before it comes within `clear` of another view
            a, b = reach, reach
            for o in others:
                oa0, ob0, oa1, ob1 = (o[0], o[1], o[2], o[3]) if horizontal else (o[1], o[0], o[3], o[2])
                if ob0 - clear <= across <= ob1 + clear:
                    if oa1 <= lo:
                        a = min(a, lo - oa1 - clear)
                    if oa0 >= hi:
                        b = min(b, oa0 - hi - clear)
            return max(0, a), max(0, b)

        layer = np.zeros(labels.shape, np.uint8)
        a, b = room(x0, x1, cx, cy, True)
        dashed(layer, (x0 - a, cy), (x1 + b, cy), pattern, 255, t)
        a, b = room(y0, y1, cy, cx, False)
        dashed(layer, (cx, y0 - a), (cx, y1 + b), pattern, 255, t)
        ink = (layer > 60) & ((labels == 0) | (labels == n))
        labels[ink & (labels == 0)] = n
        sheet *= (1 - layer[..., None] / 255.0 * 0.9 * ink[..., None])


def signature(sheet, labels, ppm, rng, st):
    """A signature in coloured ink beside the views: a few looping strokes, no view."""
    w, h = rng.uniform(30, 70) * ppm, rng.uniform(8, 18) * ppm
    spot = free_spot(labels, int(max(w, h) / 2) + 2, rng, int(6 * ppm))
    if spot is None:
        st.update(signature=None)
        return
    layer = np.zeros(labels.shape, np.uint8)
    t = max(1, int(round(rng.uniform(0.25, 0.5) * ppm)))
    x, words = spot[0] - w / 2, int(rng.integers(1, 4))
    for k in range(words):
        ww = w / words * rng.uniform(0.7, 0.95)
        loops = rng.uniform(2, 6)
        s = np.linspace(0, 1, 400)
        xs = x + s * ww + 0.5 * ww / loops * np.sin(2 * math.pi * loops * s + rng.uniform(0, 6))
        ys = spot[1] + 0.5 * h * (0.7 * np.sin(2 * math.pi * loops * s * rng.uniform(0.8, 1.3)) +
                                  0.3 * np.sin(2 * math.pi * rng.uniform(0.3, 1.5) * s)) * np.exp(-2 * s * rng.random())
        cv2.polylines(layer, [np.int32(np.stack([xs, ys], 1))], False, 255, t, cv2.LINE_AA)
        x += w / words
    if rng.random() < 0.5:  # a flourish under it
        cv2.line(layer, (int(spot[0] - w / 2), int(spot[1] + 0.7 * h)),
                 (int(spot[0] + w / 2 * rng.uniform(0.5, 1)), int(spot[1] + 0.6 * h)), 255, t, cv2.LINE_AA)
    ink = [(170, 70, 25), (140, 40, 20), (150, 50, 120), (60, 110, 30), (40, 40, 170), (90, 60, 40)]
    colour = np.float32(ink[int(rng.integers(len(ink)))]) + np.float32(rng.uniform(-20, 20, 3))
    a = (layer / 255.0 * rng.uniform(0.7, 0.95))[..., None]
    sheet[:] = sheet * (1 - a) + a * (sheet * np.clip(colour, 0, 255) / 255.0)
    st.update(signature=[int(spot[0]), int(spot[1]), round(w / ppm), round(h / ppm)])


def paper_pattern(sheet, ppm, rng, grid, st):
    """Ruled (a line every 6-10 mm, a margin rule now and then) or 5 mm grid paper, printed under the drawing."""
    h, w = sheet.shape[:2]
    layer = np.zeros((h, w), np.uint8)
    t = max(1, int(round(rng.uniform(0.1, 0.3) * ppm)))
    step = (5.0 if grid else rng.uniform(6, 10)) * ppm
    start = rng.uniform(0, step) if grid else rng.uniform(10, 30) * ppm
    bold = grid and rng.random() < 0.4
    y, k = start, 0
    while y < h:
        cv2.line(layer, (0, int(y)), (w, int(y)), 255 if not bold or k % 2 == 0 else 150, t, cv2.LINE_AA)
        y, k = y + step, k + 1
    if grid:
        x, k = rng.uniform(0, step), 0
        while x < w:
            cv2.line(layer, (int(x), 0), (int(x), h), 255 if not bold or k % 2 == 0 else 150, t, cv2.LINE_AA)
            x, k = x + step, k + 1
    tones = [(225, 190, 150), (230, 215, 160), (190, 190, 190), (170, 215, 170), (200, 200, 240)]  # BGR
    tone = np.float32(tones[int(rng.integers(len(tones)))])
    depth = rng.uniform(20, 70) / (255 - tone.min() + 1e-3)
    line = 255 - np.clip((255 - tone) * depth, 0, 255)
    a = (layer / 255.0)[..., None]
    sheet[:] = sheet * (1 - a) + a * (sheet * line / 255.0)
    if not grid and rng.random() < 0.5:  # a red margin rule
        x = int(rng.uniform(20, 30) * ppm)
        sheet[:, x:x + t] *= np.float32([0.75, 0.75, 1.0])
    st.update(step_mm=round(step / ppm, 2), line_levels=[round(float(255 - v)) for v in line])


def desk_photo(sheet, labels, nviews, long_side, rng, st):
    """A phone photo of the sheet lying on a desk, the page 35-95 % of the picture's width: a slight turn and keystone,
    the page's shadow on the desk, light falling off; the desk of any tone, down to 20-30 grey levels below the
    paper. Returns the picture and its labels at about the saved size."""
    h, w = labels.shape
    share = rng.uniform(0.35, 0.95)
    # Work at about the saved size: the picture is up to three times the page's width.
    q = min(1.0, 1.15 * long_side * share / max(w, h))
    small = (max(1, int(w * q)), max(1, int(h * q)))
    sheet = cv2.resize(sheet, small, interpolation=cv2.INTER_AREA)
    lab = np.zeros((small[1], small[0]), np.int32)
    for n in range(1, nviews + 1):
        lab[cv2.resize((labels == n).astype(np.float32), small, interpolation=cv2.INTER_AREA) > 0.02] = n
    h, w = lab.shape
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    turn = math.radians(rng.uniform(-4, 4))
    c, s = math.cos(turn), math.sin(turn)
    dst = np.float32([[x * c - y * s, x * s + y * c] for x, y in src - [w / 2, h / 2]])
    tilt = rng.uniform(0, 0.04) * w
    far = [0, 1] if rng.random() < 0.5 else [3, 2]
    dst[far[0], 0] += tilt
    dst[far[1], 0] -= tilt
    dst += np.float32(rng.uniform(-0.006, 0.006, (4, 2)) * min(w, h))
    bw, bh = dst[:, 0].max() - dst[:, 0].min(), dst[:, 1].max() - dst[:, 1].min()
    W = int(bw / share)
    aspect = float(rng.choice([4 / 3, 16 / 9, 1.0])) if h > w else float(rng.choice([3 / 4, 9 / 16, 1.0]))
    H = max(int(W * aspect), int(bh / 0.97) + 2)
    dst += np.float32([rng.uniform(0, max(0, W - bw)), rng.uniform(0, max(0, H - bh))]) - dst.min(0)
    M = cv2.getPerspectiveTransform(src, dst)
    paper = float(np.percentile(sheet[..., 1], 90))
    mode = rng.choice(["dark", "mid", "close"], p=[0.35, 0.3, 0.35])
    if mode == "close":
        level, texture = paper - rng.uniform(20, 30), rng.uniform(1, 4)
    else:
        level = rng.uniform(20, 90) if mode == "dark" else rng.uniform(90, paper - 30)
        texture = rng.uniform(3, 12)
    hue = np.float32(rng.uniform(-1, 1, 3)) * (0 if mode == "close" and rng.random() < 0.5 else rng.uniform(0, 25))
    desk = np.empty((H, W, 3), np.float32)
    desk[:] = np.clip(level + hue - hue.mean(), 0, 255)
    grain = cv2.GaussianBlur(rng.normal(0, 1, (H, W)).astype(np.float32), (0, 0), rng.uniform(1, 5))
    desk += (grain / (grain.std() + 1e-6) * texture)[..., None]
    cover = cv2.warpPerspective(np.ones((h, w), np.float32), M, (W, H), flags=cv2.INTER_LINEAR)
    shadow = rng.uniform(0, 0.3) * cv2.GaussianBlur(np.roll(cover, (int(rng.uniform(2, 12)), int(rng.uniform(-8, 8))),
                                                            (0, 1)), (0, 0), rng.uniform(3, 15))
    desk *= (1 - shadow)[..., None]
    page = cv2.warpPerspective(sheet, M, (W, H), flags=cv2.INTER_LINEAR, borderValue=(0, 0, 0))
    out = page * cover[..., None] + desk * (1 - cover[..., None])
    lab = cv2.warpPerspective(lab.astype(np.float32), M, (W, H), flags=cv2.INTER_NEAREST).astype(np.int32)
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    ang = rng.uniform(0, 2 * math.pi)
    t = (xx / W - 0.5) * math.cos(ang) + (yy / H - 0.5) * math.sin(ang) + 0.5
    fall = rng.uniform(0.05, 0.3)
    out *= (1.0 - fall * np.clip(t, 0, 1))[..., None]
    st.update(page_share=round(float(share), 3), desk=str(mode), desk_level=round(float(level), 1),
              paper_level=round(paper, 1), desk_texture=round(float(texture), 2), photo_turn=round(math.degrees(turn), 2))
    return out, lab


SPOILERS = ["seal", "holes", "specks", "lid", "fold", "streak", "cream", "yellow", "phone"]
# Not drawn for mixed, so that a mixed seed gives the sheets it always gave.
OWN_KINDS = ["smear", "dustpairs"]
# Kinds of page rather than spoilings: see the module's text.
PAGE_KINDS = ["patent", "desk", "ruled", "grid", "dashdot", "signature", "unframed", "upside", "lone", "near"]
# Drawn on plain paper only.
PLAIN_KINDS = ["patent", "lone", "unframed"]


def main():
    global WIDE
    ap = argparse.ArgumentParser()
    ap.add_argument("--tools", required=True, help="folder of make_scan_sheets.py with frames/ and views/")
    ap.add_argument("--kind", required=True, choices=SPOILERS + OWN_KINDS + PAGE_KINDS + ["dust", "mixed", "none"])
    ap.add_argument("--draw", choices=["large", "close", "corner", "thin"])
    ap.add_argument("--views")
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int, default=24)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--join", type=int, help="ink closer than twice this (pixels of the view page) is one view; 18, "
                    "or 12 for --draw close, whose views stand 30-45 pixels apart")
    ap.add_argument("--plain", action="store_true")
    ap.add_argument("--wide", action="store_true", help="every spoiler's ranges twice as wide")
    a = ap.parse_args()
    WIDE = a.wide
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
        if a.kind in PLAIN_KINDS:
            fname = "none.png"
        kinds = [a.kind] if a.kind != "mixed" else list(rng.choice(SPOILERS[:-1], 3, replace=False))
        if a.kind == "mixed" and rng.random() < 0.3:
            kinds.append("phone")
        st = dict(frame=fname[:-4], views=vname[:-4], spoil=[str(k) for k in kinds],
                  turn=float(rng.choice([0, rng.uniform(*span(-3, 3))])) if not {"phone", "desk"} & set(kinds)
                  else 0.0,
                  blur=float(rng.choice(menu([0, 0, 0.6, 1.0], [0, 0, 0.6, 1.0, 1.5, 2.0]))),
                  grain=float(rng.choice(menu([0, 3, 6], [0, 3, 6, 9, 12]))),
                  long_side=int(rng.choice(menu([1300, 1700, 2300, 2800], [900, 1300, 1700, 2300, 2800, 3400, 4000]))),
                  quality=int(rng.choice(menu([45, 60, 75, 90], [30, 45, 60, 75, 90, 95]))),
                  fill=float(rng.uniform(*span(0.7, 0.95, ceil=1.0))))
        if WIDE:
            st.update(wide=True)
        if a.kind == "dust":
            # a flatbed's paper is even and noiseless, so nothing hides the JPEG's ringing about the specks
            st.update(grain=0.0, quality=int(rng.integers(*menu((40, 61), (30, 71)))),
                      tint=float(rng.uniform(*span(10, 28, floor=0))))
        elif a.kind == "dustpairs":
            # the same, kept at a lower quality still, whose blocks ring wider
            st.update(grain=0.0, quality=int(rng.integers(*menu((30, 56), (18, 68)))),
                      tint=float(rng.uniform(*span(10, 28, floor=0))))
        elif a.kind == "desk":
            st.update(long_side=int(rng.choice([2000, 3000, 4000])))  # a phone's picture, the page only part of it
        elif a.kind == "unframed":
            st.update(turn=float(rng.choice([-1, 1]) * rng.uniform(1, 3)))
        vpage = ms.crop_to_ink(cv2.imread(os.path.join(views_dir, vname), cv2.IMREAD_GRAYSCALE))
        if fname == "none.png":
            page = np.full((2000, 2828) if rng.random() < 0.5 else (2828, 2000), 255, np.uint8)
            area = (0.08 * page.shape[1], 0.08 * page.shape[0], 0.92 * page.shape[1], 0.92 * page.shape[0])
        else:
            page = cv2.imread(os.path.join(a.tools, "frames", fname), cv2.IMREAD_GRAYSCALE)
            area = free_area(ms, page)
        ppm = pixels_per_mm(fname, page)
        ax0, ay0, ax1, ay1 = area
        pad = 0.04 * min(ax1 - ax0, ay1 - ay0)
        aw, ah = ax1 - ax0 - 2 * pad, ay1 - ay0 - 2 * pad
        if a.kind in ("patent", "lone", "near"):
            # drawn at the page's own scale, so that gaps and line widths are millimetres
            v, vl, nviews = patent_page(ms, vpage, a.join, aw, ah, ppm, rng, st) if a.kind == "patent" else \
                lone_page(aw, ah, ppm, rng, st) if a.kind == "lone" else \
                near_page(aw, ah, ppm, min(page.shape), rng, st)
        else:
            k = min(aw / vpage.shape[1], ah / vpage.shape[0]) * st["fill"]
            v = cv2.resize(vpage, (max(1, int(vpage.shape[1] * k)), max(1, int(vpage.shape[0] * k))),
                           interpolation=cv2.INTER_AREA)
        ox = int(ax0 + pad + rng.uniform(0, max(0, aw - v.shape[1])))
        oy = int(ay0 + pad + rng.uniform(0, max(0, ah - v.shape[0])))
        sheet = page.astype(np.float32)
        sheet[oy:oy + v.shape[0], ox:ox + v.shape[1]] *= v.astype(np.float32) / 255.0
        labels = np.zeros(page.shape, np.int32)
        if a.kind not in ("patent", "lone", "near"):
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
                tint(sheet, rng, rng.uniform(*span(30, 40)))
            elif kind == "yellow":
                tint(sheet, rng, rng.uniform(*span(45, 55, ceil=120)))
            elif kind == "fold":
                fold(sheet, rng)
            elif kind in ("dust", "dustpairs"):
                tint(sheet, rng, st["tint"])
            elif kind in ("ruled", "grid"):
                paper_pattern(sheet, ppm, rng, kind == "grid", st)
            elif kind == "dashdot":
                centre_lines(sheet, labels, nviews, ppm, rng)
            elif kind == "signature":
                signature(sheet, labels, ppm, rng, st)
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
        if "upside" in kinds:
            sheet, labels = np.ascontiguousarray(sheet[::-1, ::-1]), np.ascontiguousarray(labels[::-1, ::-1])
        for kind in kinds:
            if kind == "lid":
                lid(sheet, rng)
            elif kind == "streak":
                streak(sheet, rng)
        if "phone" in kinds:
            sheet, labels = phone(sheet, labels, rng)
        if "desk" in kinds:
            sheet, labels = desk_photo(sheet, labels, nviews, st["long_side"], rng, st)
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
