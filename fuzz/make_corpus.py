#!/usr/bin/env python3
"""Writes the seed inputs that come from our own programs into fuzz/corpus/.

    fuzz/make_corpus.py VLPACK

VLPACK is the package builder of a native build (build/linux/bin/vlpack). It
makes a small carrier file; the carrier (as package_fuzz reads it whole), its
package (the ZIP our writer made) and its manifest become seeds of
package_fuzz, zip_fuzz and records_fuzz; Python's zipfile, which writes the
ZIP fixtures of our tests, adds two small archives (folder, stored and Deflate
entries, a UTF-8 name; forced ZIP64 records). The other seeds are written by
hand beside them, in the forms our programs write and read; regression-*
files are inputs that once found a fault.
"""
import io
import json
import os
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def main(vlpack):
    with tempfile.TemporaryDirectory() as work:
        payload = os.path.join(work, "payload")
        os.makedirs(os.path.join(payload, "tools"))
        files = {"Clipwell.exe": b"MZ program\n", "tools/readme.txt": b"yt-dlp and ffmpeg go here\n"}
        for name, data in files.items():
            with open(os.path.join(payload, name), "wb") as f:
                f.write(data)
        stub = os.path.join(work, "setup.exe")
        with open(stub, "wb") as f:
            f.write(b"MZ setup stub\n")
        uninstaller = os.path.join(work, "Uninstall.exe")
        with open(uninstaller, "wb") as f:
            f.write(b"MZ uninstaller\n")
        out = os.path.join(work, "carrier.exe")
        subprocess.run([vlpack, "--stub", stub, "--payload", payload, "--uninstaller", uninstaller,
                        "--name", "Velantra Clipwell", "--version", "1.0.1", "--publisher", "Velantra",
                        "--company", "Velantra", "--main-exe", "Clipwell.exe",
                        "--default-dir", "%LOCALAPPDATA%\\Programs\\Velantra Clipwell", "--out", out], check=True)
        carrier = open(out, "rb").read()

    footer_len = int.from_bytes(carrier[-20:-12], "little")
    footer = json.loads(carrier[-20 - footer_len:-20])
    end = len(carrier) - 20 - footer_len
    package = carrier[end - footer["package_size"]:end]
    put("package_fuzz", "vlpack-carrier", b"\x01" + carrier)
    put("package_fuzz", "vlpack-package", b"\x00" + package)
    put("zip_fuzz", "vlpack-package.zip", package)

    manifest = zipfile.ZipFile(io.BytesIO(package)).read("vl-manifest.json")
    put("records_fuzz", "install-record.json", manifest)

    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        z.writestr(zipfile.ZipInfo("bin/"), b"")
        z.writestr("bin/tool.txt", b"line\n" * 40, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("İndir/şarkı.txt", b"stored", compress_type=zipfile.ZIP_STORED)
    put("zip_fuzz", "python.zip", b.getvalue())
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        with z.open("big.bin", "w", force_zip64=True) as e:
            e.write(b"0123456789" * 10)
    put("zip_fuzz", "zip64.zip", b.getvalue())


if __name__ == "__main__":
    main(sys.argv[1])
