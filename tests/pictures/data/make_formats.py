#!/usr/bin/env python3
"""Builds the fixtures of tests/pictures/test_formats_*.cpp.

Three small source pictures are drawn from formulas the tests repeat (colour, grey, mono, each
7 x 5); ImageMagick's convert writes them as Targa, PCX, Photoshop and portable maps, and the
formats it cannot write (or variants it does not write) are built byte by byte below.
Run it from this folder; the outputs are committed beside it.
"""
import struct
import subprocess

W, H = 7, 5


def colour(x, y):
    return (30 * x + 10, 40 * y + 20, 200 - 25 * x - 5 * y)


def grey(x, y):
    return (x + 7 * y) * 7


def mono_black(x, y):
    return (2 * x + y) % 3 == 0


def palette16(i):
    return (i * 16 + 8, 255 - i * 16, (i * 37) & 255)


def index16(x, y):
    return (x + 3 * y) % 16


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def write(name, data):
    with open(name, "wb") as f:
        f.write(data)


# --- sources -----------------------------------------------------------------------------
write("formats_colour.ppm", b"P6\n%d %d\n255\n" % (W, H) +
      bytes(c for y in range(H) for x in range(W) for c in colour(x, y)))
write("formats_grey.pgm", b"P5\n%d %d\n255\n" % (W, H) + bytes(grey(x, y) for y in range(H) for x in range(W)))
mono_rows = b""
for y in range(H):
    bits = 0
    for x in range(8):
        bits = (bits << 1) | (1 if x < W and mono_black(x, y) else 0)
    mono_rows += bytes([bits])
write("formats_mono.pbm", b"P4\n%d %d\n" % (W, H) + mono_rows)

# --- ImageMagick -------------------------------------------------------------------------
# convert keeps Targa rows in the order it holds them and only marks the orientation, so the
# picture is flipped first to get the usual bottom-up file.
convert("formats_colour.ppm", "-flip", "-orient", "bottom-left", "-compress", "none", "formats_colour.tga")
convert("formats_colour.ppm", "-flip", "-orient", "bottom-left", "-compress", "RLE", "formats_colour_rle.tga")
convert("formats_colour.ppm", "-flip", "-orient", "bottom-left", "-compress", "none", "-type", "Palette", "formats_mapped.tga")
convert("formats_colour.ppm", "-flip", "-orient", "bottom-left", "-alpha", "on", "-compress", "none", "formats_colour32.tga")
convert("formats_grey.pgm", "-flip", "-orient", "bottom-left", "-compress", "RLE", "formats_grey_rle.tga")
convert("formats_colour.ppm", "formats_colour.pcx")
convert("formats_colour.ppm", "-type", "Palette", "formats_mapped.pcx")
convert("formats_colour.ppm", "-compress", "RLE", "formats_colour_rle.psd")
convert("formats_colour.ppm", "-compress", "none", "formats_colour_raw.psd")
convert("formats_colour.ppm", "-depth", "16", "-compress", "RLE", "formats_colour16.psd")
convert("formats_colour.ppm", "-colorspace", "CMYK", "-compress", "RLE", "formats_cmyk.psd")
convert("formats_colour.ppm", "-type", "Palette", "formats_mapped.psd")
convert("formats_grey.pgm", "-compress", "RLE", "formats_grey.psd")
convert("formats_mono.pbm", "-compress", "RLE", "formats_mono.psd")
convert("formats_colour.ppm", "-compress", "none", "formats_colour_ascii.ppm")
convert("formats_grey.pgm", "-compress", "none", "formats_grey_ascii.pgm")
convert("formats_mono.pbm", "-compress", "none", "formats_mono_ascii.pbm")
convert("formats_colour.ppm", "-depth", "16", "formats_colour16.ppm")

# --- by hand -----------------------------------------------------------------------------
def tga_header(image_type, map_type, map_first, map_length, map_bits, depth, descriptor):
    return struct.pack("<BBBHHBHHHHBB", 0, map_type, image_type, map_first, map_length, map_bits, 0, 0, W, H, depth,
                       descriptor)


def to555(r, g, b):
    return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)


# 16-bit true colour, stored from the top.
body = b"".join(struct.pack("<H", to555(*colour(x, y))) for y in range(H) for x in range(W))
write("formats_bgr15_topdown.tga", tga_header(2, 0, 0, 0, 0, 16, 0x20) + body)

# Grey, stored from the top and from right to left.
body = bytes(grey(x, y) for y in range(H) for x in reversed(range(W)))
write("formats_grey_rtl.tga", tga_header(3, 0, 0, 0, 0, 8, 0x30) + body)

# Colour-mapped RLE with a map that starts at index 100 and 16-bit map entries; one run crosses
# from each row into the next (the pattern index16 repeats along the anti-diagonal).
indexes = [100 + index16(x, y) for y in reversed(range(H)) for x in range(W)]  # bottom row first
packets = b""
i = 0
while i < len(indexes):
    n = 1
    while i + n < len(indexes) and n < 128 and indexes[i + n] == indexes[i]:
        n += 1
    if n > 1:
        packets += bytes([0x80 | (n - 1), indexes[i]])
        i += n
        continue
    # A raw packet of up to 3 pixels, running over row ends.
    n = min(3, len(indexes) - i)
    packets += bytes([n - 1]) + bytes(indexes[i:i + n])
    i += n
cmap = b"".join(struct.pack("<H", to555(*palette16(k))) for k in range(16))
write("formats_mapped_rle.tga", tga_header(9, 1, 100, 16, 16, 8, 0) + cmap + packets)


# PCX of 16 colours, planar (1 bit x 4 planes) and packed (4 bits x 1 plane), raw runs only.
def pcx_header(bits, planes, bytes_per_line):
    pal = b"".join(bytes(palette16(k)) for k in range(16))
    h = struct.pack("<BBBBHHHHHH", 0x0A, 5, 1, bits, 0, 0, W - 1, H - 1, 72, 72) + pal
    h += struct.pack("<BBHH", 0, planes, bytes_per_line, 1)
    return h + bytes(128 - len(h))


def pcx_rle(data):
    out = b""
    i = 0
    while i < len(data):
        n = 1
        while i + n < len(data) and n < 63 and data[i + n] == data[i]:
            n += 1
        if n > 1 or data[i] >= 0xC0:
            out += bytes([0xC0 | n, data[i]])
        else:
            out += bytes([data[i]])
        i += n
    return out


planar = b""
for y in range(H):
    for p in range(4):
        bits = 0
        for x in range(8):
            bits = (bits << 1) | ((index16(x, y) >> p) & 1 if x < W else 0)
        planar += bytes([bits, 0])  # lines are padded to an even length
write("formats_planar16.pcx", pcx_header(1, 4, 2) + pcx_rle(planar))

packed = b""
for y in range(H):
    nib = [index16(x, y) for x in range(W)] + [0]
    packed += bytes((nib[k] << 4) | nib[k + 1] for k in range(0, 8, 2))
write("formats_packed16.pcx", pcx_header(4, 1, 4) + pcx_rle(packed))

# Monochrome, one bit a pixel (convert writes these as 24 bits).
write("formats_mono.pcx", pcx_header(1, 1, 2) + pcx_rle(b"".join(bytes([0xFF ^ r, 0]) for r in mono_rows)))


# Wavefront RLA: RGB plus a matte, scan lines from the bottom, runs and literals mixed.
def rla_rle(data):
    out = b""
    i = 0
    while i < len(data):
        n = 1
        while i + n < len(data) and n < 128 and data[i + n] == data[i]:
            n += 1
        if n > 1:
            out += bytes([n - 1, data[i]])
            i += n
            continue
        j = i
        while j < len(data) and j - i < 128 and (j + 1 >= len(data) or data[j + 1] != data[j]):
            j += 1
        out += bytes([256 - (j - i)]) + data[i:j]
        i = j
    return out


def rla(channels, mattes, pixel):
    head = bytearray(740)
    struct.pack_into(">hhhh", head, 0, 0, W - 1, 0, H - 1)
    struct.pack_into(">hhhh", head, 8, 0, W - 1, 0, H - 1)
    struct.pack_into(">hhhhh", head, 18, 0, channels, mattes, 0, -2)
    head[580:583] = b"rgb"
    struct.pack_into(">hhh", head, 658, 8, 0, 8)
    lines = []
    for y in reversed(range(H)):
        line = b""
        for c in range(channels + mattes):
            plane = bytes(pixel(x, y)[c] if c < channels else 255 for x in range(W))
            enc = rla_rle(plane)
            line += struct.pack(">H", len(enc)) + enc
        lines.append(line)
    at = 740 + 4 * H
    table = b""
    for line in lines:
        table += struct.pack(">I", at)
        at += len(line)
    return bytes(head) + table + b"".join(lines)


def flat_green(x, y):
    r, g, b = colour(x, y)
    return (r, 77, b)  # a whole row of one green value gives the encoder runs


write("formats_colour.rla", rla(3, 1, flat_green))
write("formats_grey.rpf", rla(1, 0, lambda x, y: (grey(x, y),)))


# Autodesk Animator cel: palette of six-bit primaries, one byte a pixel.
def pal6(i):
    return (i & 63, (i * 5) & 63, 63 - (i & 63))


cel = struct.pack("<HHHHHBBI", 0x9119, W, H, 0, 0, 8, 0, W * H) + bytes(16)
cel += b"".join(bytes(pal6(i)) for i in range(256))
cel += bytes(grey(x, y) for y in range(H) for x in range(W))
write("formats_cel.cel", cel)


# Dr. Halo: one picture with a palette file beside it, one without.
def cut(index):
    out = struct.pack("<HHH", W, H, 0)
    for y in range(H):
        row = [index(x, y) for x in range(W)]
        enc = bytes([0x80 | 3, row[0]])  # a run over the first three pixels only where they agree
        if row[0] == row[1] == row[2]:
            rest = row[3:]
        else:
            enc = b""
            rest = row
        enc += bytes([len(rest)]) + bytes(rest) + b"\0"
        out += struct.pack("<H", len(enc)) + enc
    return out


def palpal(i):
    return ((i * 3) & 63, (i * 7) & 63, (i * 11) & 63)


write("formats_palette.cut", cut(lambda x, y: grey(x, y) if y != 2 else 60))
pal = bytearray(b"AH" + struct.pack("<HHBBHHHHHH", 0x0A, 0, ord("P"), 0, 0, 0, 255, 63, 63, 63) + b"Dr. Halo".ljust(20, b"\0"))
for i in range(256):
    if len(pal) % 512 > 512 - 6:
        pal += bytes(512 - len(pal) % 512)
    pal += struct.pack("<HHH", *palpal(i))
write("formats_palette.pal", bytes(pal))
write("formats_ramp.cut", cut(index16))
