#!/usr/bin/env python3
"""PKWARE DCL streams through the independent implementation in libstorm (Debian's libstorm9).

  storm_dcl.py implode MODE DICT_BYTES IN OUT [MODE DICT_BYTES IN OUT ...]
      MODE 0 binary, 1 ASCII; DICT_BYTES 1024, 2048 or 4096
  storm_dcl.py explode IN OUT [IN OUT ...]
"""
import ctypes
import sys

lib = ctypes.CDLL("libstorm.so.9")
READ = ctypes.CFUNCTYPE(ctypes.c_uint, ctypes.POINTER(ctypes.c_char), ctypes.POINTER(ctypes.c_uint), ctypes.c_void_p)
WRITE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_char), ctypes.POINTER(ctypes.c_uint), ctypes.c_void_p)


def run(func, data, *extra):
    pos = [0]
    out = bytearray()

    def read(buf, size, _):
        n = min(size[0], len(data) - pos[0])
        ctypes.memmove(buf, data[pos[0]:pos[0] + n], n)
        pos[0] += n
        return n

    def write(buf, size, _):
        out.extend(ctypes.string_at(buf, size[0]))

    work = ctypes.create_string_buffer(1 << 17)
    r, w = READ(read), WRITE(write)
    code = func(r, w, work, None, *extra)
    if code != 0:
        sys.exit(f"libstorm failed with {code}")
    return bytes(out)


def main():
    if sys.argv[1] == "implode":
        args = sys.argv[2:]
        for i in range(0, len(args) - 3, 4):
            mode, dict_bytes = ctypes.c_uint(int(args[i])), ctypes.c_uint(int(args[i + 1]))
            out = run(lib.implode, open(args[i + 2], "rb").read(), ctypes.byref(mode), ctypes.byref(dict_bytes))
            open(args[i + 3], "wb").write(out)
        return
    pairs = sys.argv[2:]
    for src, dst in zip(pairs[::2], pairs[1::2]):
        open(dst, "wb").write(run(lib.explode, open(src, "rb").read()))


main()
