#!/usr/bin/python3
"""Packs the Windows zip with cpack and checks it as a user unpacks it: the
exe, README.txt and LICENSE.txt at the top and nothing else, the texts with
Windows line ends, and the exe as check-executable.py checks a build's.

Usage: check-zip.py BUILD_DIR ZIP_NAME i386|x86-64 VERSION
"""

import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path


def main(build_dir, zip_name, machine, version):
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        subprocess.run([shutil.which("cpack"), "--config", str(Path(build_dir) / "CPackConfig.cmake"),
                        "-B", str(scratch)], check=True, stdout=subprocess.DEVNULL)
        archive = scratch / zip_name
        if not archive.exists():
            print(f"FAIL no {zip_name}; cpack made: {sorted(p.name for p in scratch.iterdir())}")
            return 1
        with zipfile.ZipFile(archive) as opened:
            names = sorted(opened.namelist())
            opened.extractall(scratch / "unpacked")
        print(f"{zip_name}: {', '.join(names)}")
        if names != ["LICENSE.txt", "Quiverly.exe", "README.txt"]:
            failures.append(f"contents {names}")
        for text, first_line in (("README.txt", f"Quiverly {version}"), ("LICENSE.txt", "MIT License")):
            data = (scratch / "unpacked" / text).read_bytes() if text in names else b""
            if not data.startswith(first_line.encode() + b"\r\n") or data.count(b"\n") != data.count(b"\r\n"):
                failures.append(f"{text} does not begin with {first_line!r} or has other than Windows line ends")
        licence = (scratch / "unpacked" / "LICENSE.txt").read_bytes() if "LICENSE.txt" in names else b""
        if b"Copyright (c) 2026 the Quiverly developers" not in licence:
            failures.append("LICENSE.txt without the copyright line")
        checker = Path(__file__).with_name("check-executable.py")
        exe = scratch / "unpacked" / "Quiverly.exe"
        if subprocess.run([sys.executable, str(checker), machine, version, str(exe)]).returncode != 0:
            failures.append("the exe in the zip fails its checks")
    for failure in failures:
        print("FAIL " + failure)
    print(f"{'PASS' if not failures else 'FAIL'}: {zip_name}")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
