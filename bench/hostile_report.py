#!/usr/bin/env python3
"""Makes one file of each hostile class and times tessaro-batch on it.

    bench/hostile_report.py BUILD_DIR [WORK_DIR]

Prints a table: class, file, conversion, exit status, first line of the message, wall time and
peak resident memory (from /usr/bin/time). Needs cjpeg (libjpeg-turbo-progs).
"""
import os
import struct
import subprocess
import sys
import tempfile


LIMIT = int(os.environ.get("HOSTILE_LIMIT", "30"))


def bmp(width, height, bits, compression=0, data=b"", file_size=None, offset=None,
        masks=(), header_size=40, image_size=0, used_colors=0, palette=None):
    table = palette if palette is not None else (b"\0" * (4 << bits) if bits <= 8 else b"")
    extra = b"".join(struct.pack("<I", m) for m in masks)
    start = 14 + 40 + len(extra) + len(table)
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression,
                       image_size, 0, 0, used_colors, 0)
    body = info + extra + table + data
    head = b"BM" + struct.pack("<IHHI", 0, 0, 0, start if offset is None else offset)
    out = head + body
    if file_size is not None:
        out = out[:file_size].ljust(file_size, b"\0")
    return out


def cjpeg(width, height, args=(), gray=False):
    kind, channels = (b"P5", 1) if gray else (b"P6", 3)
    ppm = kind + b"\n%d %d\n255\n" % (width, height)
    ppm += bytes((x * 7 + y * 3) % 256 for y in range(height) for x in range(width * channels))
    return subprocess.run(["cjpeg", *args], input=ppm, stdout=subprocess.PIPE, check=True).stdout


def segments(jpeg):
    """Splits a JPEG file into (marker, bytes) pieces; entropy data stays with its SOS."""
    pieces, i = [], 2
    while i < len(jpeg):
        marker = jpeg[i + 1]
        if marker == 0xD9:
            pieces.append((marker, jpeg[i:i + 2]))
            break
        length = struct.unpack(">H", jpeg[i + 2:i + 4])[0]
        end = i + 2 + length
        if marker == 0xDA:
            while not (jpeg[end] == 0xFF and jpeg[end + 1] not in (0, *range(0xD0, 0xD8))):
                end += 1
        pieces.append((marker, jpeg[i:end]))
        i = end
    return pieces


def with_frame_size(jpeg, width, height):
    out = bytearray(jpeg)
    at = next(i for i in range(len(out) - 1) if out[i] == 0xFF and out[i + 1] in (0xC0, 0xC2))
    out[at + 5:at + 9] = struct.pack(">HH", height, width)
    return bytes(out)


def many_scans(jpeg, copies):
    """Repeats the first AC scan of a progressive file `copies` times."""
    pieces = segments(jpeg)
    scans = [i for i, (m, _) in enumerate(pieces) if m == 0xDA]
    first_ac = next(i for i in scans if pieces[i][1][4 + 1 + 2 * pieces[i][1][4]] > 0)
    repeated = pieces[:first_ac] + [pieces[first_ac]] * copies + pieces[first_ac + 1:]
    return b"\xFF\xD8" + b"".join(p for _, p in repeated)


def rle(ops):
    return bytes(ops)


def cases():
    small = cjpeg(64, 48)
    gray = cjpeg(64, 48, gray=True)
    photo_bmp = bmp(300, 200, 24, data=bytes((i * 13) % 256 for i in range(900 * 200)))
    prog_gray = cjpeg(800, 800, ["-progressive"], gray=True)
    pieces = segments(small)
    sof = next(p for m, p in pieces if m == 0xC0)
    sos_first = b"\xFF\xD8" + b"".join(p for m, p in pieces if m not in (0xC0, 0xD9)) + sof + b"\xFF\xD9"
    two_frames = b"\xFF\xD8" + b"".join(p + (sof if m == 0xC0 else b"") for m, p in pieces)
    yield "bomb", "8 bit 65536 x 65536, 64 bytes", "a.bmp", bmp(65536, 65536, 8, file_size=64, offset=54), ["jpeg", "pcx"]
    yield "bomb", "16 bit 65536 x 32768, 64 bytes", "a.bmp", bmp(65536, 32768, 16, file_size=64), ["jpeg", "pcx"]
    yield "bomb", "1 bit 2147483647 x 1, 126 bytes", "a.bmp", bmp(2147483647, 1, 1, file_size=126), ["jpeg", "pcx"]
    yield "bomb", "8 bit 1 x 1073741824, 1142 bytes", "a.bmp", bmp(1, 1073741824, 8, file_size=1142), ["jpeg", "pcx"]
    yield "bomb", "RLE8 65536 x 65536, 1142 bytes", "a.bmp", bmp(65536, 65536, 8, 1, file_size=1142), ["jpeg", "pcx"]
    yield "bomb", "gray JPEG patched to 65500 x 65500", "a.jpg", with_frame_size(gray, 65500, 65500), ["bmp", "pcx"]
    yield "cut", "24 bit BMP cut at half", "a.bmp", photo_bmp[: len(photo_bmp) // 2], ["jpeg", "pcx"]
    yield "cut", "BMP cut inside the info header", "a.bmp", photo_bmp[:30], ["jpeg"]
    yield "cut", "BMP cut inside the colour table", "a.bmp", bmp(16, 16, 8, data=b"\1" * 256)[:300], ["jpeg"]
    yield "cut", "JPEG cut at half", "a.jpg", small[: len(small) // 2], ["bmp", "pcx"]
    yield "odd masks", "16 bit, all masks zero", "a.bmp", bmp(40, 30, 16, 3, b"\xAB" * 2400, masks=(0, 0, 0)), ["jpeg"]
    yield "odd masks", "32 bit, overlapping full masks", "a.bmp", bmp(40, 30, 32, 3, b"\xAB" * 4800, masks=(0xFFFFFFFF,) * 3), ["jpeg"]
    yield "odd masks", "16 bit, masks above bit 15", "a.bmp", bmp(40, 30, 16, 3, b"\xAB" * 2400, masks=(0xFFFF0000, 0x00FF0000, 0x1)), ["pcx"]
    yield "RLE past the edge", "RLE8 run of 255 in a 4-pixel row", "a.bmp", bmp(4, 4, 8, 1, rle([255, 7, 0, 0] * 8 + [0, 1])), ["jpeg"]
    yield "RLE past the edge", "RLE8 delta far beyond the picture", "a.bmp", bmp(4, 4, 8, 1, rle([0, 2, 255, 255, 3, 1, 0, 1])), ["jpeg"]
    yield "RLE past the edge", "RLE4 absolute run past the end of the data", "a.bmp", bmp(8, 8, 4, 2, rle([0, 200, 0x12])), ["pcx"]
    yield "RLE past the edge", "RLE8 padded with 600 MB of zeros (sparse)", "a.bmp", (bmp(4, 4, 8, 1), 600_000_000), ["jpeg"]
    yield "huge offsets", "pixel offset 0xFFFFFFFF", "a.bmp", bmp(40, 30, 24, data=b"\x55" * 3600, offset=0xFFFFFFFF), ["jpeg"]
    yield "huge offsets", "header size 0xFFFFFFF0", "a.bmp", bmp(40, 30, 24, data=b"\x55" * 3600, header_size=0xFFFFFFF0), ["jpeg"]
    yield "huge offsets", "image size 0xFFFFFFFF, colour count 0xFFFFFFFF", "a.bmp", bmp(40, 30, 8, data=b"\x05" * 1200, image_size=0xFFFFFFFF, used_colors=0xFFFFFFFF), ["pcx"]
    yield "huge offsets", "4 GiB sparse file named .jpg", "a.jpg", (b"", 4 << 30), ["bmp"]
    yield "markers out of order", "scan before the frame header", "a.jpg", sos_first, ["bmp"]
    yield "markers out of order", "two frame headers", "a.jpg", two_frames, ["bmp"]
    yield "many scans", "progressive gray 800 x 800, first AC scan 2000 times", "a.jpg", many_scans(prog_gray, 2000), ["bmp", "pcx"]
    yield "many scans", "progressive gray 800 x 800, first AC scan 20000 times", "a.jpg", many_scans(prog_gray, 20000), ["bmp"]


def main():
    build = sys.argv[1]
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="tessaro-hostile-")
    exe = os.path.join(build, "cli", "tessaro-batch")
    source, target = os.path.join(work, "quelle"), os.path.join(work, "ziel")
    os.makedirs(source, exist_ok=True)
    os.makedirs(target, exist_ok=True)
    print("| class | file | to | exit | message | time | peak memory |")
    print("|---|---|---|---|---|---|---|")
    for klass, what, name, content, targets in cases():
        path = os.path.join(source, name)
        with open(path, "wb") as out:
            if isinstance(content, tuple):
                out.write(content[0])
                out.truncate(content[1])
            else:
                out.write(content)
        for to in targets:
            args = [exe, "--to", to] + (["--from", "jpeg"] if name.endswith(".jpg") and to == "pcx" else [])
            # A run that takes longer than the limit is stopped and shown as such.
            run = subprocess.run(["timeout", str(LIMIT), "/usr/bin/time", "-f", "TIME %e s %M KB",
                                  *args, source, target, name], stderr=subprocess.PIPE)
            lines = run.stderr.decode("utf-8", "replace").strip().splitlines()
            timing = next((l for l in lines if l.startswith("TIME ")), "TIME ? ?")[5:]
            message = " ".join(l for l in lines if not l.startswith("TIME ") and
                               not l.startswith("Command exited"))
            seconds, _, peak = timing.partition(" s ")
            if run.returncode == 124:
                message, seconds, peak = f"stopped after {LIMIT} s", f"> {LIMIT}", "?"
            print(f"| {klass} | {what} | {to} | {run.returncode} | {message or '-'} | {seconds} s | {peak} |")
            for leftover in os.listdir(target):
                os.remove(os.path.join(target, leftover))
        os.remove(path)


if __name__ == "__main__":
    main()
