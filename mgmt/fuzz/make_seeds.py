#!/usr/bin/env python3
"""Writes the seed corpora of the management fuzz targets:
corpus/local (local_dispatch_fuzz), corpus/remote (remote_msg_fuzz) and
corpus/package (package_reader_fuzz), next to this script."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def text(s, n):
    return s.encode().ljust(n, b"\0")[:n]


def package(dirs, files):
    """dirs: texts of entries 0..; files: (dir index, name, contents)."""
    head = b"updf" + b"upda" + b"\0" * 32 + struct.pack("<i", len(dirs))
    head += b"".join(text(d, 32) for d in dirs) + b"\0" * 32 * (20 - len(dirs))
    head += struct.pack("<i", len(files))
    offset, table, body = 23216, b"", b""
    for index, name, contents in files:
        table += struct.pack("<i", index) + text(name, 32) + struct.pack("<II", offset, len(contents))
        offset += len(contents)
        body += contents
    head += table + b"\0" * 44 * (512 - len(files))
    assert len(head) == 23216
    return head + body


def local(type_, payload=b"", want_reply=1, data=b""):
    hdr = struct.pack("<iiiiiii", 0, 1, 140 + len(payload), type_, want_reply, 0, 0) + data.ljust(112, b"\0")
    return hdr + payload


def remote(type_, payload=b"", cls=32):
    return struct.pack("<iiiiii", 0, cls, 88 + len(payload), type_, 0, 0) + b"\0" * 64 + payload


def segment(kind, name, state, data):
    return remote(48, struct.pack("<i", kind) + text(name, 64) + struct.pack("<ii", state, len(data)) + data)


def framed(msgs):
    """remote_msg_fuzz input: per message a 16-bit length and a flag byte (1: fix the length word)."""
    return b"".join(struct.pack("<HB", len(m), 1) + m for m in msgs)


def write(kind, name, data):
    d = os.path.join(HERE, "corpus", kind)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main():
    static = (text("192.168.1.50", 16) + text("255.255.255.0", 16) + text("192.168.1.1", 16) +
              text("192.168.1.1", 16) + text("8.8.4.4", 16) + text("00:84:0a:0b:0c:0d", 20) +
              struct.pack("<4i", 80, 8009, 8010, 554))
    dhcp = struct.pack("<4i", 80, 8009, 8010, 554) + text("192.168.1.1", 32) + text("00:84:0a:0b:0c:0d", 20)
    users = text("admin", 32) + text("pw", 32) + struct.pack("<i", 0) + (text("", 64) + struct.pack("<i", 3)) * 9
    cams = (text("192.168.1.20", 16) + struct.pack("<i", 80) + text("admin", 32) + text("alpha", 32) +
            struct.pack("<i", 1)) + b"\0" * 88 * 109 + struct.pack("<i", 1)
    # The first byte of an input steers the type in the target; 0 keeps the header's own.
    seeds = {
        "static": (0, local(8, static)), "dhcp": (0, local(9, dhcp)), "users": (0, local(19, users)),
        "default": (0, local(21)), "upgrade": (0, local(26, data=b"p.aps")), "mac": (0, local(44, text("00:84:01:02:03:04", 20))),
        "netcfg": (0, local(47)), "found": (0, local(77)), "saved": (0, local(78)),
        "set_saved": (0, local(79, cams)), "search": (0, local(80)), "client": (0, local(100, data=b"webpage")),
        "short_static": (0, local(8, static[:100])), "class2": (0, local(47)[:4] + struct.pack("<i", 2) + local(47)[8:]),
    }
    for name, (selector, msg) in seeds.items():
        write("local", name, bytes([selector]) + msg)

    pkg = package(["update", "web", "web\\img"], [(1, "index.html", b"<html>"), (2, "a.png", b"PNG")])
    write("package", "sound", pkg)
    write("package", "six_dirs", package(["update", "html", "logo", "a", "b", "c"], [(3, "x", b"x")]))
    write("package", "traversing", package(["update", "..\\etc"], [(1, "passwd", b"x"), (0, "../y", b"y")]))
    write("package", "past_end", pkg[:-2])

    write("remote", "restart", framed([remote(29)]))
    write("remote", "default", framed([remote(28)]))
    write("remote", "upload", framed([segment(0, "p.aps", 0, pkg[:10000]), segment(0, "p.aps", 1, pkg[10000:20000]),
                                      segment(0, "p.aps", 2, pkg[20000:])]))
    write("remote", "bad_name", framed([segment(1, "../x.apc", 0, b"data"), segment(1, "x.apc", 1, b"d")]))


if __name__ == "__main__":
    main()
