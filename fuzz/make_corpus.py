#!/usr/bin/env python3
"""Writes the seed inputs that come from our own programs into fuzz/corpus/.

    fuzz/make_corpus.py VLPACK

VLPACK is the package builder of a native build (build/linux/bin/vlpack). It
makes a small carrier file; the carrier (as package_fuzz reads it whole), its
package (the ZIP our writer made) and its manifest become seeds of
package_fuzz, zip_fuzz and records_fuzz. The other seeds are written by hand
beside them, in the forms our programs write and read.
"""
import json
import os
import subprocess
import sys
import tempfile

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

    import zipfile, io
    manifest = zipfile.ZipFile(io.BytesIO(package)).read("vl-manifest.json")
    put("records_fuzz", "install-record.json", manifest)


if __name__ == "__main__":
    main(sys.argv[1])
