#!/usr/bin/env python3
"""Compares the samples of uncompressed 16-bit TIFFs, for the Windows build's tests,
which cannot run a program of the Linux build to read them.

    tiff_samples.py info TIFF                  width height samples bits
    tiff_samples.py compare A B [FRACTION]     how many samples differ; exit status 1
                                               when more than FRACTION of them do
                                               (default 0: every sample the same)
"""
import struct
import sys
from array import array


def read(path):
    data = open(path, "rb").read()
    order = {b"II": "<", b"MM": ">"}.get(data[:2])
    if order is None or struct.unpack(order + "H", data[2:4])[0] != 42:
        raise SystemExit(f"{path}: not a TIFF")
    (ifd,) = struct.unpack(order + "I", data[4:8])
    (count,) = struct.unpack(order + "H", data[ifd:ifd + 2])
    sizes = {3: ("H", 2), 4: ("I", 4)}
    tags = {}
    for i in range(count):
        tag, kind, n, value = struct.unpack(order + "HHII", data[ifd + 2 + 12 * i:ifd + 14 + 12 * i])
        if kind not in sizes:
            continue
        code, size = sizes[kind]
        raw = data[ifd + 10 + 12 * i:ifd + 14 + 12 * i] if n * size <= 4 else data[value:value + n * size]
        tags[tag] = list(struct.unpack(order + code * n, raw[:n * size]))
    width, height = tags[256][0], tags[257][0]
    bits = tags.get(258, [1])[0]
    samples = tags.get(277, [1])[0]
    if tags.get(259, [1])[0] != 1 or bits != 16 or tags.get(284, [1])[0] != 1:
        raise SystemExit(f"{path}: not an uncompressed contiguous 16-bit TIFF")
    pixels = bytearray()
    for offset, length in zip(tags[273], tags[279]):
        pixels += data[offset:offset + length]
    values = array("H")
    values.frombytes(bytes(pixels[:width * height * samples * 2]))
    if (order == "<") != (sys.byteorder == "little"):
        values.byteswap()
    return width, height, samples, bits, values


def main(argv):
    if len(argv) == 3 and argv[1] == "info":
        width, height, samples, bits, _ = read(argv[2])
        print(width, height, samples, bits)
        return 0
    if len(argv) in (4, 5) and argv[1] == "compare":
        a, b = read(argv[2]), read(argv[3])
        fraction = float(argv[4]) if len(argv) == 5 else 0.0
        if a[:4] != b[:4]:
            print(f"size {a[:4]} against {b[:4]}")
            return 1
        differ = sum(1 for x, y in zip(a[4], b[4]) if x != y)
        print(f"{differ} of {len(a[4])} samples differ")
        return 0 if differ <= fraction * len(a[4]) else 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
