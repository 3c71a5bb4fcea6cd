#!/usr/bin/env python3
"""Draws the sample cover and background pictures shipped in Image/Cover/ and Image/Greeting/.

Run it from anywhere: it writes into assets/Image/ beside this script's folder. Only the standard
library is used for the drawing; JPEG files are compressed with cjpeg (libjpeg-turbo-progs), and
the animated GIF is written here, LZW and all. Every picture is drawn at twice its size and
averaged down, so that edges come out smooth.
"""
import math
import os
import random
import struct
import subprocess
import tempfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "Image")


class Canvas:
    """RGB samples at twice the final size; shapes are blended in with an alpha."""

    def __init__(self, width, height, scale=2):
        self.w, self.h, self.s = width * scale, height * scale, scale
        self.px = bytearray(self.w * self.h * 3)

    def gradient(self, stops):
        """Vertical gradient through (position 0..1, (r, g, b)) stops."""
        for y in range(self.h):
            t = y / (self.h - 1)
            for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
                if p0 <= t <= p1:
                    f = (t - p0) / (p1 - p0) if p1 > p0 else 0
                    c = bytes(int(a + (b - a) * f) for a, b in zip(c0, c1))
                    break
            self.px[y * self.w * 3:(y + 1) * self.w * 3] = c * self.w

    def blend(self, x, y, colour, alpha):
        if alpha <= 0 or not (0 <= x < self.w and 0 <= y < self.h):
            return
        i = (y * self.w + x) * 3
        if alpha >= 1:
            self.px[i:i + 3] = bytes(colour)
            return
        for k in range(3):
            self.px[i + k] = int(self.px[i + k] * (1 - alpha) + colour[k] * alpha)

    def shape(self, box, inside, colour, alpha=1.0):
        """inside(x, y) in final-picture units gives 0..1 coverage; box = (x0, y0, x1, y1)."""
        s = self.s
        x0, y0, x1, y1 = (int(v * s) for v in box)
        for y in range(max(y0, 0), min(y1 + 1, self.h)):
            fy = (y + 0.5) / s
            for x in range(max(x0, 0), min(x1 + 1, self.w)):
                c = inside((x + 0.5) / s, fy)
                if c > 0:
                    self.blend(x, y, colour, c * alpha)

    def circle(self, cx, cy, r, colour, alpha=1.0):
        self.shape((cx - r, cy - r, cx + r, cy + r),
                   lambda x, y: 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else 0.0, colour, alpha)

    def glow(self, cx, cy, r, colour, strength=0.6):
        def inside(x, y):
            d = math.hypot(x - cx, y - cy) / r
            return max(0.0, 1 - d) ** 2
        self.shape((cx - r, cy - r, cx + r, cy + r), inside, colour, strength)

    def ellipse(self, cx, cy, rx, ry, colour, alpha=1.0):
        self.shape((cx - rx, cy - ry, cx + rx, cy + ry),
                   lambda x, y: 1.0 if ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1 else 0.0, colour, alpha)

    def heart(self, cx, cy, size, colour, alpha=1.0):
        def inside(x, y):
            u, v = (x - cx) / size, -(y - cy) / size
            return 1.0 if (u * u + v * v - 1) ** 3 - u * u * v ** 3 <= 0 else 0.0
        self.shape((cx - 1.3 * size, cy - 1.3 * size, cx + 1.3 * size, cy + 1.3 * size), inside, colour, alpha)

    def polygon(self, points, colour, alpha=1.0):
        xs, ys = [p[0] for p in points], [p[1] for p in points]

        def inside(x, y):
            hit = False
            j = len(points) - 1
            for i in range(len(points)):
                (xi, yi), (xj, yj) = points[i], points[j]
                if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                    hit = not hit
                j = i
            return 1.0 if hit else 0.0
        self.shape((min(xs), min(ys), max(xs), max(ys)), inside, colour, alpha)

    def star(self, cx, cy, r, colour, points=5, turn=0.0, alpha=1.0):
        pts = []
        for k in range(points * 2):
            a = turn + math.pi * k / points - math.pi / 2
            rr = r if k % 2 == 0 else r * 0.45
            pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
        self.polygon(pts, colour, alpha)

    def line(self, x0, y0, x1, y1, width, colour, alpha=1.0):
        dx, dy = x1 - x0, y1 - y0
        length2 = dx * dx + dy * dy or 1

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
            return 1.0 if math.hypot(x - x0 - t * dx, y - y0 - t * dy) <= width / 2 else 0.0
        pad = width
        self.shape((min(x0, x1) - pad, min(y0, y1) - pad, max(x0, x1) + pad, max(y0, y1) + pad), inside, colour, alpha)

    def hills(self, base, amplitude, waves, phase, colour):
        """A filled band of hills from a wavy top edge down to the bottom."""
        def inside(x, y):
            top = base + amplitude * math.sin(x / self.w * self.s * waves * 2 * math.pi + phase)
            return 1.0 if y >= top else 0.0
        self.shape((0, base - amplitude, self.w / self.s, self.h / self.s), inside, colour)

    def rgb(self):
        """The final picture: each 2x2 block averaged."""
        s, w, h = self.s, self.w // self.s, self.h // self.s
        out = bytearray(w * h * 3)
        for y in range(h):
            for x in range(w):
                for k in range(3):
                    t = 0
                    for dy in range(s):
                        row = ((y * s + dy) * self.w + x * s) * 3 + k
                        for dx in range(s):
                            t += self.px[row + dx * 3]
                    out[(y * w + x) * 3 + k] = t // (s * s)
        return w, h, bytes(out)


def save_jpeg(canvas, path, quality=86):
    w, h, data = canvas.rgb()
    with tempfile.NamedTemporaryFile(suffix=".ppm", delete=False) as f:
        f.write(b"P6 %d %d 255\n" % (w, h) + data)
        ppm = f.name
    try:
        subprocess.run(["cjpeg", "-quality", str(quality), "-optimize", "-outfile", path, ppm], check=True)
    finally:
        os.unlink(ppm)
    print(f"{os.path.relpath(path, HERE)}: {w}x{h}, {os.path.getsize(path)} bytes")


# ---- covers -------------------------------------------------------------------------------

def balloons():
    c = Canvas(400, 300)
    c.gradient([(0, (120, 190, 245)), (1, (220, 240, 255))])
    rnd = random.Random(3)
    for _ in range(40):
        c.circle(rnd.uniform(0, 400), rnd.uniform(0, 300), rnd.uniform(1.5, 3.5),
                 rnd.choice([(255, 220, 90), (255, 140, 180), (140, 230, 160), (255, 255, 255)]), 0.8)
    for cx, cy, col in [(110, 110, (235, 60, 80)), (200, 80, (250, 190, 40)), (290, 120, (70, 150, 235)),
                        (160, 150, (150, 90, 210)), (250, 170, (60, 190, 120))]:
        c.line(cx, cy + 42, cx + 8, cy + 150, 1.6, (90, 90, 110))
        c.ellipse(cx, cy, 34, 42, col)
        c.ellipse(cx - 11, cy - 16, 8, 12, (255, 255, 255), 0.45)
        c.polygon([(cx - 5, cy + 46), (cx + 5, cy + 46), (cx, cy + 40)], col)
    return c


def sunset():
    c = Canvas(400, 300)
    c.gradient([(0, (60, 40, 110)), (0.45, (240, 120, 90)), (0.7, (255, 200, 120)), (1, (255, 220, 160))])
    c.glow(260, 170, 120, (255, 240, 200), 0.7)
    c.circle(260, 170, 34, (255, 235, 170))
    c.hills(190, 14, 1.3, 0.5, (120, 70, 110))
    c.hills(215, 12, 2.1, 2.0, (80, 50, 90))
    c.hills(245, 9, 3.0, 1.0, (45, 30, 60))
    for x, y in [(90, 80), (110, 70), (125, 85)]:
        c.line(x - 8, y - 3, x, y, 1.8, (40, 30, 60))
        c.line(x, y, x + 8, y - 3, 1.8, (40, 30, 60))
    return c


def flowers():
    c = Canvas(400, 300)
    c.gradient([(0, (200, 235, 255)), (0.6, (230, 250, 230)), (1, (150, 205, 120))])
    c.hills(220, 8, 1.5, 0.0, (110, 180, 90))
    rnd = random.Random(7)
    for _ in range(9):
        x, y = rnd.uniform(30, 370), rnd.uniform(130, 260)
        col = rnd.choice([(240, 90, 120), (250, 200, 60), (180, 120, 230), (255, 150, 80), (250, 250, 250)])
        c.line(x, y, x + rnd.uniform(-6, 6), 300, 3, (70, 140, 60))
        c.ellipse(x + 10, y + 40, 10, 4, (90, 160, 70))
        for k in range(6):
            a = k * math.pi / 3
            c.circle(x + 13 * math.cos(a), y + 13 * math.sin(a), 9, col)
        c.circle(x, y, 7, (250, 210, 70))
    c.circle(340, 50, 22, (255, 245, 180))
    return c


def starry():
    c = Canvas(400, 300)
    c.gradient([(0, (10, 15, 50)), (1, (40, 50, 110))])
    rnd = random.Random(11)
    for _ in range(120):
        c.circle(rnd.uniform(0, 400), rnd.uniform(0, 240), rnd.uniform(0.4, 1.2), (255, 255, 230), rnd.uniform(0.4, 1))
    for x, y, r in [(80, 60, 9), (150, 110, 6), (320, 90, 8), (230, 40, 5)]:
        c.glow(x, y, r * 3, (255, 240, 180), 0.5)
        c.star(x, y, r, (255, 240, 170))
    c.glow(300, 200, 70, (230, 230, 255), 0.35)
    c.circle(300, 200, 30, (245, 245, 225))
    c.circle(314, 192, 27, (40, 50, 110))
    c.hills(262, 6, 2.2, 1.0, (15, 20, 40))
    return c


# ---- greeting backgrounds -----------------------------------------------------------------

def ribbons():
    c = Canvas(560, 420)
    c.gradient([(0, (255, 240, 245)), (1, (240, 230, 255))])
    for k, col in enumerate([(250, 190, 210), (200, 190, 250), (190, 230, 240)]):
        def inside(x, y, k=k):
            mid = 120 + k * 100 + 30 * math.sin(x / 70 + k)
            return 1.0 if abs(y - mid) < 18 else 0.0
        c.shape((0, 60 + k * 100, 560, 190 + k * 100), inside, col, 0.7)
    return c


def snow():
    c = Canvas(560, 420)
    c.gradient([(0, (150, 185, 225)), (1, (235, 245, 255))])
    c.hills(330, 16, 1.2, 0.3, (250, 252, 255))
    rnd = random.Random(5)
    for _ in range(26):
        x, y, r = rnd.uniform(0, 560), rnd.uniform(0, 330), rnd.uniform(4, 10)
        for k in range(3):
            a = k * math.pi / 3
            c.line(x - r * math.cos(a), y - r * math.sin(a), x + r * math.cos(a), y + r * math.sin(a), 1.4,
                   (255, 255, 255), 0.9)
    for _ in range(140):
        c.circle(rnd.uniform(0, 560), rnd.uniform(0, 420), rnd.uniform(0.8, 2.2), (255, 255, 255), 0.85)
    return c


def hearts():
    c = Canvas(560, 420)
    c.gradient([(0, (255, 228, 232)), (1, (255, 205, 215))])
    for row in range(6):
        for col in range(8):
            x = 35 + col * 70 + (35 if row % 2 else 0)
            y = 40 + row * 70
            c.heart(x, y, 14, (240, 120, 150) if (row + col) % 3 else (250, 160, 180), 0.55)
    return c


def ocean():
    c = Canvas(560, 420)
    c.gradient([(0, (170, 215, 245)), (0.45, (225, 240, 250)), (0.46, (60, 140, 190)), (1, (20, 80, 130))])
    c.glow(420, 150, 90, (255, 250, 220), 0.5)
    for k in range(7):
        y = 210 + k * 30

        def inside(x, yy, y=y, k=k):
            return 1.0 if abs(yy - (y + 5 * math.sin(x / 25 + k))) < 1.6 else 0.0
        c.shape((0, y - 8, 560, y + 8), inside, (220, 240, 250), 0.45)
    return c


# ---- the animated cover ------------------------------------------------------------------

def make_palette(frames):
    """Up to 256 colours for all frames: colours are grouped by their top four bits per channel,
    each group stands for the average of its members, and the rarest groups join their nearest
    kept neighbour when there are more than 256."""
    sums = {}
    for rgb in frames:
        for i in range(0, len(rgb), 3):
            key = (rgb[i] >> 4, rgb[i + 1] >> 4, rgb[i + 2] >> 4)
            t = sums.setdefault(key, [0, 0, 0, 0])
            t[0] += rgb[i]
            t[1] += rgb[i + 1]
            t[2] += rgb[i + 2]
            t[3] += 1
    keys = sorted(sums, key=lambda k: -sums[k][3])
    kept = keys[:256]
    colours = [tuple(sums[k][c] // sums[k][3] for c in range(3)) for k in kept]
    index = {k: i for i, k in enumerate(kept)}
    for k in keys[256:]:
        index[k] = min(range(len(kept)), key=lambda i: sum((a - b) ** 2 for a, b in zip(kept[i], k)))
    return colours, index


def lzw(indices, min_size=8):
    clear, end = 1 << min_size, (1 << min_size) + 1
    out, acc, nbits = bytearray(), 0, 0

    def emit(code, size):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += size
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    def fresh():
        return {bytes([i]): i for i in range(clear)}, end + 1, min_size + 1

    table, next_code, size = fresh()
    emit(clear, size)
    w = b""
    for k in indices:
        wk = w + bytes([k])
        if wk in table:
            w = wk
            continue
        emit(table[w], size)
        table[wk] = next_code
        next_code += 1
        if next_code > (1 << size) and size < 12:
            size += 1
        if next_code >= 4096:
            emit(clear, size)
            table, next_code, size = fresh()
        w = bytes([k])
    emit(table[w], size)
    emit(end, size)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def twinkle_gif(path, width=160, height=120, frames=8):
    rnd = random.Random(2)
    stars = [(rnd.uniform(5, width - 5), rnd.uniform(5, height - 30), rnd.uniform(2, 4), rnd.uniform(0, 6.3))
             for _ in range(9)]
    pictures = []
    for f in range(frames):
        c = Canvas(width, height)
        c.gradient([(0, (25, 30, 90)), (1, (90, 50, 130))])
        t = f / frames * 2 * math.pi
        for x, y, r, ph in stars:
            c.star(x, y, r * (1.0 + 0.5 * math.sin(t + ph)), (255, 240, 150), turn=t / 5)
        beat = 1.0 + 0.18 * max(0.0, math.sin(2 * t))
        c.heart(width / 2, height / 2 + 4, 24 * beat, (235, 50, 90))
        c.hills(height - 14, 3, 1.5, 0.2, (30, 20, 60))
        pictures.append(c.rgb()[2])
    colours, index = make_palette(pictures)
    pal = bytearray()
    for i in range(256):
        pal += bytes(colours[i] if i < len(colours) else (0, 0, 0))
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + pal)
    data += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    for rgb in pictures:
        indices = bytes(index[(rgb[i] >> 4, rgb[i + 1] >> 4, rgb[i + 2] >> 4)] for i in range(0, len(rgb), 3))
        data += b"\x21\xF9\x04" + struct.pack("<BHBB", 1 << 2, 12, 0, 0)  # keep, 120 ms
        data += b"\x2C" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        data += b"\x08"
        stream = lzw(indices)
        for i in range(0, len(stream), 255):
            chunk = stream[i:i + 255]
            data += bytes([len(chunk)]) + chunk
        data += b"\x00"
    data += b"\x3B"
    with open(path, "wb") as f:
        f.write(data)
    print(f"{os.path.relpath(path, HERE)}: {width}x{height}, {frames} frames, {len(data)} bytes")


def main():
    cover = os.path.join(HERE, "Cover")
    greeting = os.path.join(HERE, "Greeting")
    os.makedirs(cover, exist_ok=True)
    os.makedirs(greeting, exist_ok=True)
    for name, draw in [("Birthday Balloons", balloons), ("Sunset Hills", sunset), ("Spring Flowers", flowers),
                       ("Starry Night", starry)]:
        save_jpeg(draw(), os.path.join(cover, name + ".jpg"))
    twinkle_gif(os.path.join(cover, "Twinkling Heart.gif"))
    for name, draw in [("Soft Ribbons", ribbons), ("Winter Snow", snow), ("Little Hearts", hearts),
                       ("Quiet Sea", ocean)]:
        save_jpeg(draw(), os.path.join(greeting, name + ".jpg"), quality=84)


if __name__ == "__main__":
    main()
