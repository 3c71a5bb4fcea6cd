#!/usr/bin/env python3
"""Makes the picture fixtures of tests/pictures once; the files are committed.

Lossless fixtures all show the same 37 x 23 pattern of 16 colours (pattern.ppm), so a test can
compare every decoded pixel. Some variants come from ImageMagick (convert), the rest are written
here byte by byte where a writer offers no control (RLE4, top-down rows, bit fields, icons, GIF
colour tables).
"""
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 37, 23
COLOURS = [(r, g, b) for r, g, b in [
    (0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255),
    (255, 0, 255), (128, 0, 0), (0, 128, 0), (0, 0, 128), (128, 128, 0), (0, 128, 128), (128, 0, 128),
    (192, 192, 192), (64, 32, 16)]]


def index_at(x, y):
    return (x // 3 + y // 2 * 5 + (x * y) % 3) % 16


def pattern_rgb():
    return [[COLOURS[index_at(x, y)] for x in range(W)] for y in range(H)]


def path(name):
    return os.path.join(HERE, name)


def write(name, data):
    with open(path(name), 'wb') as f:
        f.write(data)


def convert(*args):
    subprocess.run(['convert', *args], check=True)


def bmp(bits, rows_bgr=None, indexes=None, palette=None, top_down=False, compression=0, masks=None,
        pixel_data=None, width=W, height=H):
    """A BITMAPINFOHEADER bitmap with the given stored rows (top row first in the lists)."""
    if pixel_data is None:
        stride = (width * bits + 31) // 32 * 4
        order = range(height) if top_down else range(height - 1, -1, -1)
        out = bytearray()
        for y in order:
            row = bytearray()
            if bits <= 8:
                acc, n = 0, 0
                for x in range(width):
                    acc = acc << bits | indexes[y][x]
                    n += bits
                    if n == 8:
                        row.append(acc)
                        acc, n = 0, 0
                if n:
                    row.append(acc << (8 - n))
            elif bits == 24:
                for (r, g, b) in rows_bgr[y]:
                    row += bytes((b, g, r))
            elif bits == 16:
                for (r, g, b) in rows_bgr[y]:
                    v = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)  # 5-6-5
                    row += struct.pack('<H', v)
            elif bits == 32:
                for (r, g, b) in rows_bgr[y]:
                    row += bytes((b, g, r, 0))
            row += b'\0' * (stride - len(row))
            out += row
        pixel_data = bytes(out)
    pal = b''.join(bytes((b, g, r, 0)) for (r, g, b) in (palette or []))
    extra = b''.join(struct.pack('<I', m) for m in masks) if masks else b''
    info = struct.pack('<IiiHHIIiiII', 40, width, -height if top_down else height, 1, bits, compression,
                       len(pixel_data), 2835, 2835, len(palette or []), 0)
    offset = 14 + len(info) + len(extra) + len(pal)
    head = struct.pack('<2sIHHI', b'BM', offset + len(pixel_data), 0, 0, offset)
    return head + info + extra + pal + pixel_data


def rle4(indexes):
    """RLE4 with runs of two alternating colours, literal groups and an end-of-line per row."""
    out = bytearray()
    for y in range(H - 1, -1, -1):
        row = indexes[y]
        x = 0
        while x < W:
            if x + 4 <= W and row[x] == row[x + 2] and row[x + 1] == row[x + 3]:
                n = 2
                while x + n < W and n < 255 and row[x + n] == row[x + n % 2]:
                    n += 1
                out += bytes((n, row[x] << 4 | row[x + 1]))
                x += n
            else:
                n = min(W - x, 6)
                if n < 3:
                    out += bytes((1, row[x] << 4))
                    x += 1
                    continue
                nib = row[x:x + n] + [0]
                data = bytes(nib[i] << 4 | nib[i + 1] for i in range(0, n, 2))
                out += bytes((0, n)) + data + (b'\0' if len(data) % 2 else b'')
                x += n
        out += b'\0\0'
    out += b'\0\1'
    return bytes(out)


def gif_lzw_uncompressed(indexes, min_code):
    """LZW data that only ever sends literals, with a clear code before the table grows."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    size = min_code + 1
    codes = [clear]
    run = 0
    for i in indexes:
        if run == (1 << min_code) - 3:
            codes.append(clear)
            run = 0
        codes.append(i)
        run += 1
    codes.append(end)
    acc = n = 0
    data = bytearray()
    for c in codes:
        acc |= c << n
        n += size
        while n >= 8:
            data.append(acc & 255)
            acc >>= 8
            n -= 8
    if n:
        data.append(acc)
    blocks = bytearray((min_code,))
    for k in range(0, len(data), 255):
        chunk = data[k:k + 255]
        blocks += bytes((len(chunk),)) + chunk
    blocks += b'\0'
    return bytes(blocks)


def tiff_rgb(rgb, rows_per_strip):
    """An uncompressed RGB TIFF with its directory first, so that a cut file keeps it."""
    strips = [rgb[y:y + rows_per_strip] for y in range(0, H, rows_per_strip)]
    datas = [b''.join(bytes(c) for row in s for c in row) for s in strips]
    n = len(datas)
    entries = 10
    ifd_size = 2 + entries * 12 + 4
    extra = 8 + ifd_size                   # BitsPerSample values, then the two strip arrays
    offsets_at = extra + 6
    counts_at = offsets_at + 4 * n
    data_at = counts_at + 4 * n
    offsets, pos = [], data_at
    for d in datas:
        offsets.append(pos)
        pos += len(d)
    tags = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, 3, extra), (259, 3, 1, 1), (262, 3, 1, 2),
            (273, 4, n, offsets_at), (277, 3, 1, 3), (278, 4, 1, rows_per_strip), (279, 4, n, counts_at),
            (284, 3, 1, 1)]
    out = bytearray(b'II*\0' + struct.pack('<I', 8) + struct.pack('<H', entries))
    for (tag, typ, count, value) in tags:
        packed = struct.pack('<H', value) + b'\0\0' if typ == 3 and count == 1 else struct.pack('<I', value)
        out += struct.pack('<HHI', tag, typ, count) + packed
    out += struct.pack('<I', 0)
    out += struct.pack('<HHH', 8, 8, 8)
    out += b''.join(struct.pack('<I', o) for o in offsets)
    out += b''.join(struct.pack('<I', len(d)) for d in datas)
    out += b''.join(datas)
    return bytes(out)


def wmf():
    """A placeable metafile, 120 x 60 units at 96 units per inch: a red rectangle with a blue
    border on the left half, a green ellipse on the right, white elsewhere."""
    def rec(function, *params):
        return struct.pack('<IH', 3 + len(params), function) + b''.join(struct.pack('<H', v & 0xFFFF) for v in params)

    def colour(r, g, b):
        return [r | g << 8, b]

    records = b''.join([
        rec(0x020B, 0, 0),                                   # SetWindowOrg
        rec(0x020C, 60, 120),                                # SetWindowExt
        rec(0x02FC, 0, *colour(255, 0, 0), 0),               # CreateBrushIndirect: solid red
        rec(0x02FA, 0, 1, 0, *colour(0, 0, 255)),            # CreatePenIndirect: blue
        rec(0x012D, 0), rec(0x012D, 1),                      # SelectObject brush, pen
        rec(0x041B, 50, 50, 10, 10),                         # Rectangle (bottom, right, top, left)
        rec(0x02FC, 0, *colour(0, 160, 0), 0),               # green brush
        rec(0x012D, 2),
        rec(0x0418, 55, 115, 5, 65),                         # Ellipse
        struct.pack('<IH', 3, 0),                            # end
    ])
    header = struct.pack('<HHHIHIH', 1, 9, 0x0300, (18 + len(records)) // 2, 3, 8, 0)
    words = struct.unpack('<10H', struct.pack('<IHhhhhHI', 0x9AC6CDD7, 0, 0, 0, 120, 60, 96, 0))
    check = 0
    for w in words:
        check ^= w
    placeable = struct.pack('<IHhhhhHIH', 0x9AC6CDD7, 0, 0, 0, 120, 60, 96, 0, check)
    return placeable + header + records


def colour_table(colours, entries):
    t = b''.join(bytes(c) for c in colours)
    return t + b'\0' * (3 * entries - len(t))


def animated_gif():
    """Three 20 x 10 frames: a 16-colour global table, 256-colour local tables, transparency and
    disposal; the second frame covers only part of the screen."""
    w, h = 20, 10
    out = bytearray(b'GIF89a' + struct.pack('<HHBBB', w, h, 0x80 | 0x03, 1, 0))  # 16 colours, bg index 1
    out += colour_table(COLOURS, 16)
    out += b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'
    frames = [
        (0, 0, w, h, [(x + y) % 16 for y in range(h) for x in range(w)], None, 10, 1, None),
        (5, 2, 6, 4, [3 if (x + y) % 2 else 200 for y in range(4) for x in range(6)], 256, 20, 2, 200),
        (0, 0, w, h, [4] * (w * h), 256, 30, 1, None),
    ]
    for (left, top, fw, fh, idx, local, delay, disposal, transparent) in frames:
        packed = disposal << 2 | (1 if transparent is not None else 0)
        out += b'\x21\xf9\x04' + struct.pack('<BHB', packed, delay, transparent or 0) + b'\0'
        flags = 0x80 | 0x07 if local else 0
        out += b'\x2c' + struct.pack('<HHHHB', left, top, fw, fh, flags)
        if local:
            out += colour_table(COLOURS + [(i, 255 - i, i // 2) for i in range(16, 256)], 256)
        out += gif_lzw_uncompressed(idx, 8 if local else 4)
    out += b'\x3b'
    return bytes(out)


def icon16():
    """A 16 x 16, 16-colour icon whose left half is masked out (transparent)."""
    w = h = 16
    idx = [[(x + y) % 16 for x in range(w)] for y in range(h)]
    stride = (w * 4 + 31) // 32 * 4
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytes(idx[y][x] << 4 | idx[y][x + 1] for x in range(0, w, 2))
        xor += row + b'\0' * (stride - len(row))
    mstride = (w + 31) // 32 * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        bits = 0
        for x in range(w):
            bits = bits << 1 | (1 if x < w // 2 else 0)
        mask += struct.pack('>H', bits) + b'\0' * (mstride - 2)
    # The masked pixels of an icon are black in the colour rows.
    xor = bytearray(xor)
    for y in range(h):
        for x in range(w // 2):
            off = y * stride + x // 2
            xor[off] &= 0x0F if x % 2 == 0 else 0xF0
    pal = b''.join(bytes((b, g, r, 0)) for (r, g, b) in COLOURS)
    info = struct.pack('<IiiHHIIiiII', 40, w, 2 * h, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = info + pal + bytes(xor) + bytes(mask)
    head = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', w, h, 16, 0, 1, 4, len(image), 22)
    return head + image, idx


def main():
    rgb = pattern_rgb()
    idx = [[index_at(x, y) for x in range(W)] for y in range(H)]
    write('pattern.ppm', b'P6\n%d %d\n255\n' % (W, H) + b''.join(bytes(c) for row in rgb for c in row))

    # Bitmaps.
    convert(path('pattern.ppm'), '-type', 'TrueColor', 'BMP3:' + path('bmp24.bmp'))
    convert(path('pattern.ppm'), '-type', 'Palette', '-colors', '256', '-compress', 'RLE', 'BMP3:' + path('rle8.bmp'))
    write('bmp4.bmp', bmp(4, indexes=idx, palette=COLOURS))
    write('bmp8_topdown.dib', bmp(8, indexes=idx, palette=COLOURS, top_down=True))
    write('bmp24_topdown.bmp', bmp(24, rows_bgr=rgb, top_down=True))
    write('bmp32.bmp', bmp(32, rows_bgr=rgb))
    write('bmp16_565.bmp', bmp(16, rows_bgr=rgb, compression=3, masks=[0xF800, 0x07E0, 0x001F]))
    write('rle4.rle', bmp(4, palette=COLOURS, compression=2, pixel_data=rle4(idx)))
    two = [[i % 2 for i in row] for row in idx]
    write('bmp1.bmp', bmp(1, indexes=two, palette=COLOURS[:2]))
    whole = open(path('bmp24.bmp'), 'rb').read()
    write('truncated.bmp', whole[:len(whole) * 2 // 3])
    bad = bytearray(open(path('bmp4.bmp'), 'rb').read())
    struct.pack_into('<I', bad, 14 + 32, 4)  # only 4 colours, but indexes go to 15
    write('badindex.bmp', bytes(bad))

    # Icon and GIFs.
    ico, _ = icon16()
    write('icon16.ico', ico)
    convert(path('pattern.ppm'), '-resize', '100x80!', '-colors', '200', path('gif100.gif'))
    write('anim.gif', animated_gif())

    write('shapes.wmf', wmf())
    emf = bytearray(108)
    struct.pack_into('<II', emf, 0, 1, 108)
    emf[40:44] = b' EMF'
    write('blank.emf', bytes(emf))

    # TIFF variants.
    convert(path('pattern.ppm'), '-compress', 'None', path('plain.tif'))
    write('strips.tif', tiff_rgb(rgb, 4))
    convert(path('pattern.ppm'), '-compress', 'LZW', '-define', 'tiff:tile-geometry=16x16', path('tiled.tiff'))
    convert(path('pattern.ppm'), '-colorspace', 'Gray', '-compress', 'LZW', path('grey.tif'))
    whole = tiff_rgb(rgb, 4)
    write('truncated.tif', whole[:len(whole) * 2 // 3])

    # JPEGs.
    convert('-size', '3000x2000', 'gradient:#d04010-#1040d0', '-quality', '60', '-sampling-factor', '2x2',
            path('photo.jpg'))
    convert('-size', '120x80', 'gradient:white-black', '-colorspace', 'Gray', '-quality', '80', path('grey.jpg'))
    convert('-seed', '5', '-size', '64x48', 'plasma:fractal', '-colorspace', 'CMYK', '-quality', '90',
            path('cmyk.jpg'))
    convert('-seed', '4', '-size', '257x131', 'plasma:fractal', '-quality', '85', '-interlace', 'Plane',
            path('progressive.jpeg'))
    convert('-seed', '4', '-size', '257x131', 'plasma:fractal', '-quality', '85', path('stream.jpg'))
    whole = open(path('stream.jpg'), 'rb').read()
    write('truncated.jpg', whole[:len(whole) // 2])


if __name__ == '__main__':
    main()
