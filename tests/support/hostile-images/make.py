#!/usr/bin/env python3
"""Writes the hostile pictures beside this script: each a few bytes to 64 KB, declaring
16384 x 16384 or 65500 x 65500 pixels. Bytes are put together by hand; the JPEG 2000 ones
start from a 16 x 16 codestream ImageMagick writes, whose size fields are then changed."""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BIG, HUGE = 16384, 65500


def write(name, data, most=64 * 1024 + 1024):
    assert len(data) <= most, (name, len(data))
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# --- PNG -------------------------------------------------------------------------------------
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, colour, idat, interlace=0, extra=b""):
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def zeros_deflated(limit):
    """A whole zlib stream of zero bytes, as long as fits in `limit` bytes."""
    n = limit * 1030
    while len(zlib.compress(bytes(n), 9)) > limit:
        n = n * 19 // 20
    return zlib.compress(bytes(n), 9)


# --- JPEG ------------------------------------------------------------------------------------
def segment(marker, body):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body


def jpeg(width, height, comps=1, sof=0xC0, scans=None, entropy=1000, sampling=0x11):
    """Huffman tables of one code each ('0' for DC difference 0, '0' for end of block): every
    entropy byte of zeros codes four whole blocks, and the file is otherwise well formed."""
    out = b"\xff\xd8" + segment(0xDB, b"\x00" + bytes([1] * 64))
    comp = b"".join(bytes([i + 1, sampling if i == 0 else 0x11, 0]) for i in range(comps))
    out += segment(sof, bytes([8]) + struct.pack(">HH", height, width) + bytes([comps]) + comp)
    if sof in (0xC0, 0xC1, 0xC2):
        out += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
        out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    for ss, se in scans or [(0, 63)]:
        sel = b"".join(bytes([i + 1, 0x00]) for i in range(comps))
        out += segment(0xDA, bytes([comps]) + sel + bytes([ss, se, 0]))
        out += bytes(entropy)
    return out + b"\xff\xd9"


# --- TIFF ------------------------------------------------------------------------------------
def tiff(width, height, entries, data_at, data):
    """Little-endian TIFF: the IFD at 8, `entries` (tag, type, values), then data at data_at."""
    entries = sorted(entries)
    ifd_len = 2 + 12 * len(entries) + 4
    extra_at = 8 + ifd_len
    ifd, extra = b"", b""
    for tag, kind, values in entries:
        packed = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values)
        if len(packed) <= 4:
            ifd += struct.pack("<HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
        else:
            ifd += struct.pack("<HHII", tag, kind, len(values), extra_at + len(extra))
            extra += packed
    head = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", len(entries)) + ifd + b"\0\0\0\0" + extra
    assert len(head) <= data_at, (len(head), data_at)
    return head.ljust(data_at, b"\0") + data


def tiff_image(width, height, compression, strips, spp=3, bps=8, photometric=2):
    data_at = 64 + 8 * len(strips) + 64
    offsets, at = [], data_at
    for s in strips:
        offsets.append(at)
        at += len(s)
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bps] * spp), (259, 3, [compression]),
               (262, 3, [photometric]), (273, 4, offsets), (277, 3, [spp]), (278, 4, [height]),
               (279, 4, [len(s) for s in strips])]
    return tiff(width, height, entries, data_at, b"".join(strips))


# --- GIF -------------------------------------------------------------------------------------
def lzw(pixels, min_size=8):
    """GIF LZW codes for the pixels, packed least significant bit first."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    size, table, codes = min_size + 1, {}, [(min_size + 1, clear)]
    nxt, w = end + 1, b""
    for p in pixels:
        wc = w + bytes([p])
        if len(wc) == 1 or wc in table:
            w = wc
            continue
        codes.append((size, table[w] if len(w) > 1 else w[0]))
        if nxt < 4096:
            table[wc] = nxt
            nxt += 1
            if nxt > (1 << size) and size < 12:
                size += 1
        else:
            codes.append((size, clear))
            table, nxt, size = {}, end + 1, min_size + 1
        w = bytes([p])
    if w:
        codes.append((size, table[w] if len(w) > 1 else w[0]))
    codes.append((size, end))
    return pack(codes, False)


def sub_blocks(data):
    return b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255)) + b"\0"


def gif(screen, frame, codes):
    head = b"GIF89a" + struct.pack("<HH", *screen) + b"\x80\x00\x00" + bytes(6)  # two-colour table
    image = b"\x2c" + struct.pack("<HHHH", 0, 0, *frame) + b"\x00" + b"\x08" + sub_blocks(codes)
    return head + image + b"\x3b"


def zero_run_codes(limit_bits, end, early):
    """The LZW codes of a long run of zero pixels: after each clear, the literal 0 and then
    every new code in turn, each one pixel longer than the one before. (width, code) pairs,
    as many as fit in limit_bits."""
    first = end + 1
    size = end.bit_length()  # the first codes are one bit wider than a pixel
    out, used = [], 0
    while True:
        out.append((size, end - 1))  # clear, at the width reached
        used += size
        size, nxt, code = end.bit_length(), first, 0
        while nxt < 4093:
            if used + size + 12 > limit_bits:
                out.append((size, code))
                out.append((size, end))
                return out
            out.append((size, code))
            used += size
            code = nxt
            nxt += 1
            if nxt + (1 if early else 0) > (1 << size) and size < 12:
                size += 1


def pack(codes, msb_first):
    out, acc, bits = bytearray(), 0, 0
    for size, code in codes:
        if msb_first:
            acc = (acc << size) | code
            bits += size
            while bits >= 8:
                out.append((acc >> (bits - 8)) & 0xFF)
                bits -= 8
        else:
            acc |= code << bits
            bits += size
            while bits >= 8:
                out.append(acc & 0xFF)
                acc >>= 8
                bits -= 8
    if bits:
        out.append(((acc << (8 - bits)) if msb_first else acc) & 0xFF)
    return bytes(out)


def lzw_of_zeros(limit):
    """GIF LZW (least significant bit first) of zero pixels, about `limit` bytes of codes."""
    return pack(zero_run_codes(limit * 8, 257, False), False)


def tiff_lzw_zeros(limit):
    """TIFF LZW (most significant bit first, codes widen one early) of zero bytes."""
    return pack(zero_run_codes(limit * 8, 257, True), True)


# --- BMP -------------------------------------------------------------------------------------
def bmp(width, height, bpp, compression, pixels, palette=b""):
    off = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, compression, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", off + len(pixels), 0, 0, off) + info + palette + pixels


# --- JPEG 2000 -------------------------------------------------------------------------------
def j2k_declaring(kind, width, height):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "small." + kind)
        subprocess.run(["convert", "-size", "16x16", "gradient:red-blue", path], check=True)
        data = bytearray(open(path, "rb").read())
    siz = data.index(b"\xff\x4f\xff\x51") + 2
    struct.pack_into(">IIII", data, siz + 6, width, height, 0, 0)      # image size and offset
    struct.pack_into(">IIII", data, siz + 22, width, height, 0, 0)     # one tile
    if kind == "jp2":
        ihdr = data.index(b"ihdr") + 4
        struct.pack_into(">II", data, ihdr, height, width)
    return bytes(data)


# --- data that lies about how much it holds --------------------------------------------------
def tiff_shared_strips(width, height, compression, strip, rows, spp=3, bps=8, photometric=2, planar=1):
    """Every strip (per plane when planar) points at the same bytes: a few KB standing for
    the strips' sum."""
    per_plane = (height + rows - 1) // rows
    count = per_plane * (spp if planar == 2 else 1)
    kind = 3 if count * 2 < 60000 else 4
    data_at = 8 + 2 + 12 * 11 + 4 + 2 * spp + 2 * 4 * count + 16
    entries = [(256, 4, [width]), (257, 4, [height]), (258, 3, [bps] * spp), (259, 3, [compression]),
               (262, 3, [photometric]), (273, kind if data_at < 65536 else 4, [data_at] * count),
               (277, 3, [spp]), (278, 4, [rows]), (279, kind if len(strip) < 65536 else 4, [len(strip)] * count),
               (284, 3, [planar])]
    return tiff(width, height, entries, data_at, strip)


def bigtiff_small():
    """A whole 16 x 16 BigTIFF, as ImageMagick writes one."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "small.tif")
        subprocess.run(["convert", "-size", "16x16", "gradient:red-blue", "-compress", "Zip", "TIFF64:" + path],
                       check=True)
        return open(path, "rb").read()


def j2k(width, height, padding=0, cblk=0, levels=5):
    """A bare codestream of one grey component and one tile whose packets are all empty, with
    2^(cblk+2)-pixel square code blocks and `padding` bytes of comments in its main header:
    the decoder sets up every code block of the tile before it finds them empty."""
    seg = lambda marker, body: struct.pack(">HH", marker, len(body) + 2) + body
    siz = seg(0xFF51, struct.pack(">HIIIIIIIIH", 0, width, height, 0, 0, width, height, 0, 0, 1) + b"\x07\x01\x01")
    cod = seg(0xFF52, bytes([0, 0]) + struct.pack(">H", 1) + bytes([0, levels, cblk, cblk, 0, 1]))
    qcd = seg(0xFF5C, bytes([0x40]) + bytes([0x48] * (1 + 3 * levels)))
    comments = b""
    while padding > 0:
        text = bytes([0x20]) * min(padding, 65000)
        comments += seg(0xFF64, struct.pack(">H", 1) + text)
        padding -= len(text)
    packets = bytes(levels + 1)  # one empty packet a resolution
    sot = struct.pack(">HHHIBB", 0xFF90, 10, 0, 12 + 2 + len(packets), 0, 1)
    return b"\xff\x4f" + siz + cod + qcd + comments + sot + b"\xff\x93" + packets + b"\xff\xd9"


def jpeg_of_fill(width, height, size):
    """A grey baseline frame whose scan is all fill bytes (0xFF) up to the end marker."""
    head = jpeg(width, height, entropy=0)[:-2]
    return head + b"\xff" * (size - len(head) - 2) + b"\xff\xd9"


def gif_whole(width, height):
    """A complete GIF of zero pixels, every pixel of its one frame coded: after each clear the
    literal 0, then each new code in turn, one pixel longer than the one before."""
    codes, pixels, want, size = [], 0, width * height, 9
    while pixels < want:
        codes.append((size, 256))  # the clear, at the width reached
        size = 9
        codes.append((size, 0))
        pixels, nxt, length = pixels + 1, 258, 1
        while nxt < 4093 and pixels + length + 1 <= want:
            codes.append((size, nxt))
            length += 1
            pixels += length
            nxt += 1
            if nxt + 1 > (1 << size) and size < 12:
                size += 1
    codes.append((size, 257))
    return gif((width, height), (width, height), pack(codes, False))


def png16(width, height):
    """A complete 16-bit RGB PNG of zeros: data enough for its size, decoding to 8 bytes a pixel."""
    row = bytes(1 + width * 6)
    z = zlib.compressobj(9)
    out = b"".join(z.compress(row) for _ in range(height)) + z.flush()
    return png(width, height, 16, 2, out)


def webp_vp8l(width, height):
    vp8l = bytes([0x2F]) + struct.pack("<I", (width - 1) | ((height - 1) << 14))
    body = b"WEBP" + b"VP8L" + struct.pack("<I", len(vp8l) + 20) + vp8l + bytes(20)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    write("png-rgba-16384.png", png(BIG, BIG, 8, 6, zlib.compress(bytes(1000))))
    write("png-rgb-16384-64k.png", png(BIG, BIG, 8, 2, zeros_deflated(64 * 1024 - 200)))
    write("png-palette-16384.png", png(BIG, BIG, 8, 3, zlib.compress(bytes(4000)), extra=chunk(b"PLTE", bytes(6))))
    write("png-interlaced-16384.png", png(BIG, BIG, 8, 2, zlib.compress(bytes(4000)), interlace=1))
    write("png-gray1-65500.png", png(HUGE, HUGE, 1, 0, zlib.compress(bytes(100))))

    write("jpeg-baseline-16384.jpg", jpeg(BIG, BIG))
    write("jpeg-ycc-16384-64k.jpg", jpeg(BIG, BIG, comps=3, sampling=0x22, entropy=64000))
    write("jpeg-progressive-16384.jpg", jpeg(BIG, BIG, sof=0xC2, scans=[(0, 0), (1, 63)], entropy=500))
    write("jpeg-arithmetic-16384.jpg", jpeg(BIG, BIG, sof=0xC9, entropy=64))
    write("jpeg-baseline-65500.jpg", jpeg(HUGE, HUGE))

    write("tiff-cut-16384.tif", cut_tiff())
    write("tiff-deflate-16384.tif", tiff_image(BIG, BIG, 8, [zeros_deflated(64 * 1024 - 400)]))
    write("tiff-packbits-16384.tif", tiff_image(BIG, BIG, 32773, [b"\x81\x00" * 30000]))
    write("tiff-lzw-16384.tif", tiff_image(BIG, BIG, 5, [tiff_lzw_zeros(60000)]))
    g4 = b"\xff" * (BIG // 8) + b"\x00\x10\x01"  # one V0 a row: a blank page, then the end of the block
    write("tiff-fax-16384.tif", tiff_image(BIG, BIG, 4, [g4], spp=1, bps=1, photometric=0))
    write("tiff-65500.tif", tiff_image(HUGE, HUGE, 8, [zlib.compress(bytes(1000))]))

    write("gif-16384.gif", gif((BIG, BIG), (BIG, BIG), lzw(bytes(3000))))
    write("gif-16384-64k.gif", gif((BIG, BIG), (BIG, BIG), lzw_of_zeros(64 * 1024 - 1000)))
    write("gif-screen-16384-frame-1.gif", gif((BIG, BIG), (1, 1), lzw(bytes(1))))
    write("gif-65500.gif", gif((HUGE, HUGE), (HUGE, HUGE), lzw(bytes(1000))))

    write("bmp-rle8-16384.bmp", bmp(BIG, BIG, 8, 1, b"\x00\x01", palette=bytes(1024)))
    write("bmp-24-16384-64k.bmp", bmp(BIG, BIG, 24, 0, bytes(64 * 1024 - 100))[:64 * 1024])
    write("bmp-65500.bmp", bmp(HUGE, HUGE, 24, 0, bytes(100)))

    write("jp2-16384.jp2", j2k_declaring("jp2", BIG, BIG))
    write("j2k-16384.j2k", j2k_declaring("j2k", BIG, BIG))
    write("j2k-65500.j2k", j2k_declaring("j2k", HUGE, HUGE))

    # Kinds that only a general image loader would take: a WebP, a TGA and an SVG.
    vp8l = bytes([0x2F]) + struct.pack("<I", (BIG - 1 - 1) | ((BIG - 1 - 1) << 14))
    body = b"WEBP" + b"VP8L" + struct.pack("<I", len(vp8l) + 20) + vp8l + bytes(20)
    write("webp-16382.webp", b"RIFF" + struct.pack("<I", len(body)) + body)
    write("tga-16384.tga", struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, BIG, BIG, 32, 8) + bytes(100))
    write("tiff-overlap-16384.tif", tiff_shared_strips(BIG, BIG, 8, zlib.compress(bytes(BIG * 64 * 3), 9), 64))
    write("tiff-overlap-planar-16384.tif",
          tiff_shared_strips(BIG, BIG, 8, zlib.compress(bytes(BIG * 256), 9), 256, planar=2))
    write("tiff-overlap-none-16384.tif", tiff_shared_strips(BIG, BIG, 1, bytes(BIG // 8 * 8), 8, spp=1, bps=1,
                                                            photometric=0))
    write("bigtiff.tif", bigtiff_small())
    write("j2k-comments-8000.j2k", j2k(8000, 8000, padding=64 * 1024))
    write("j2k-cblk4-8000.j2k", j2k(8000, 8000))
    write("j2k-cblk4-2400.j2k", j2k(2400, 2400))
    # These stand for what they declare with all the data it takes: over a megabyte before
    # git packs them (to a few KB), as the fill bytes or zeros they are.
    write("jpeg-fill-16384.jpg", jpeg_of_fill(BIG, BIG, (1 << 20) + (64 << 10)), most=1 << 21)
    write("gif-whole-16384.gif", gif_whole(BIG, BIG), most=1 << 21)
    write("png16-rgb-16384x8192.png", png16(BIG, BIG // 2), most=1 << 21)
    write("svg-65500.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="65500" height="65500">'
                           b'<rect width="65500" height="65500" fill="red"/></svg>\n')


def cut_tiff():
    """Uncompressed RGB strips of 16 rows, the file cut at 65 KB: the size declared by the
    strips' byte counts is there, the bytes are not."""
    strips = BIG // 16
    strip = BIG * 16 * 3
    data_at = 8 + 2 + 12 * 9 + 4 + 6 + 8 * strips
    offsets = [data_at + i * strip for i in range(strips)]
    entries = [(256, 4, [BIG]), (257, 4, [BIG]), (258, 3, [8, 8, 8]), (259, 3, [1]), (262, 3, [2]),
               (273, 4, offsets), (277, 3, [3]), (278, 4, [16]), (279, 4, [strip] * strips)]
    whole = tiff(BIG, BIG, entries, data_at, bytes(65 * 1024))
    return whole[:65 * 1024]


if __name__ == "__main__":
    sys.exit(main())
