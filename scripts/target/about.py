"""Says which interpreter runs the target suite, read from the running process:
its version, its machine, and the C library mapped into it (or named as the
ELF interpreter of its program), so that the log proves what ran."""
import os
import platform
import struct
import sys


def elf_interpreter(path):
    # PT_INTERP of a 32- or 64-bit little-endian ELF program.
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:4] != b"\x7fELF":
            return None
        wide = head[4] == 2
        if wide:
            phoff, = struct.unpack_from("<Q", head, 32)
            phentsize, phnum = struct.unpack_from("<HH", head, 54)
        else:
            phoff, = struct.unpack_from("<I", head, 28)
            phentsize, phnum = struct.unpack_from("<HH", head, 42)
        for i in range(phnum):
            f.seek(phoff + i * phentsize)
            entry = f.read(phentsize)
            if struct.unpack_from("<I", entry, 0)[0] != 3:  # PT_INTERP
                continue
            if wide:
                offset, = struct.unpack_from("<Q", entry, 8)
                size, = struct.unpack_from("<Q", entry, 32)
            else:
                offset, size = struct.unpack_from("<I", entry, 4)[0], struct.unpack_from("<I", entry, 16)[0]
            f.seek(offset)
            return f.read(size).rstrip(b"\0").decode()
    return None


def libc():
    # musl's C library is its loader (ld-musl-ARCH.so.1; Alpine also names
    # it libc.musl-ARCH.so.1); glibc's is libc.so.6.
    with open("/proc/self/maps") as f:
        mapped = {os.path.basename(line.split()[-1]) for line in f if "/" in line}
    musl = sorted(n for n in mapped if n.startswith(("ld-musl-", "libc.musl-")))
    if musl:
        return "musl", "mapped: " + " ".join(musl)
    glibc = sorted(n for n in mapped if n.startswith(("libc.so.6", "libc-2.")))
    if glibc:
        return "glibc", "mapped: " + " ".join(glibc)
    interp = elf_interpreter("/proc/self/exe") or ""
    if os.path.basename(interp).startswith("ld-musl-"):
        return "musl", "ELF interpreter " + interp
    if os.path.basename(interp).startswith("ld-linux"):
        return "glibc", "ELF interpreter " + interp
    return "unknown", "mapped: " + " ".join(sorted(mapped))


print("sys.version:", sys.version.replace("\n", " "))
print("platform.machine():", platform.machine())
kind, evidence = libc()
print("libc:", kind)
print("libc read from:", evidence)
