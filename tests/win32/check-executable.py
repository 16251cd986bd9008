#!/usr/bin/python3
"""Checks a built Quiverly.exe without running it: PE kind and machine, GUI
subsystem, hardening flags, imports (system DLLs only), the version record
field by field, the icon images and the manifest.

Usage: check-executable.py i386|x86-64 VERSION Quiverly.exe [ICON_FOLDER]
(i386 expects PE32, x86-64 expects PE32+ with high-entropy ASLR; VERSION is
the project's, four numbers such as 1.2.3.4). With ICON_FOLDER, the Linux
icons in it (quiverly-SIZE.png) must be the exe's icon images: the 16 and 32
pixel ones pixel for pixel, the larger ones those scaled by a whole factor.
"""

import struct
import subprocess
import sys
from pathlib import Path

import pefile

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "msvcrt.dll", "winmm.dll",
               "advapi32.dll"}

EXPECTED_STRINGS = {
    "ProductVersion": "beta",
    "FileDescription": "Quiverly",
    "InternalName": "Quiverly",
    "ProductName": "Quiverly",
    "OriginalFilename": "Quiverly.exe",
    "LegalTrademarks": "",
}

failures = 0


def check(passed, what):
    global failures
    print(("ok   " if passed else "FAIL ") + what)
    if not passed:
        failures += 1


def resources(pe, type_id):
    """(name id, data) of every resource of one type."""
    found = []
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return found
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if type_entry.id != type_id:
            continue
        for name_entry in type_entry.directory.entries:
            for language_entry in name_entry.directory.entries:
                data = language_entry.data.struct
                found.append((name_entry.id, pe.get_data(data.OffsetToData, data.Size)))
    return found


def icon_pixels(image):
    """The RGBA rows of a 4-bit icon image (a DIB with its AND mask); a
    transparent pixel is (0, 0, 0, 0)."""
    _, width, height2, _, bits = struct.unpack_from("<IiiHH", image)
    height = height2 // 2
    palette = [struct.unpack_from("<BBBB", image, 40 + 4 * i)[2::-1] for i in range(16)]
    xor_stride = ((width * bits + 31) // 32) * 4
    and_stride = ((width + 31) // 32) * 4
    xor_start = 40 + 4 * 16
    and_start = xor_start + xor_stride * height
    rows = []
    for y in range(height):
        stored = height - 1 - y  # bottom-up
        row = []
        for x in range(width):
            byte = image[xor_start + stored * xor_stride + x // 2]
            index = byte >> 4 if x % 2 == 0 else byte & 0x0F
            transparent = image[and_start + stored * and_stride + x // 8] & (0x80 >> (x % 8))
            row.append((0, 0, 0, 0) if transparent else (*palette[index], 255))
        rows.append(row)
    return rows


def png_pixels(path):
    """The RGBA rows of a PNG, read by ImageMagick; a transparent pixel is
    (0, 0, 0, 0) whatever colour it stores."""
    size = int(subprocess.run(["identify", "-format", "%w", str(path)], check=True, capture_output=True).stdout)
    data = subprocess.run(["convert", str(path), "-depth", "8", "rgba:-"], check=True, capture_output=True).stdout
    pixels = [tuple(data[i:i + 4]) if data[i + 3] else (0, 0, 0, 0) for i in range(0, len(data), 4)]
    return [pixels[y * size:(y + 1) * size] for y in range(len(pixels) // size)]


def scaled(rows, factor):
    return [[p for p in row for _ in range(factor)] for row in rows for _ in range(factor)]


def check_linux_icons(images, folder):
    """images: {size: RGBA rows} of the exe's icon."""
    for size in (16, 32, 48, 64, 128, 256):
        source = 16 if size == 48 else min(size, 32)
        path = Path(folder) / f"quiverly-{size}.png"
        if not path.exists() or source not in images:
            check(False, f"{path.name} and the exe's {source}x{source} image exist")
            continue
        same = png_pixels(path) == scaled(images[source], size // source)
        what = "the exe's image" if size == source else f"the exe's {source}x{source} image scaled {size // source} times"
        check(same, f"{path.name} is {what}")


def main(expected_machine, version, path, icon_folder=None):
    pe = pefile.PE(path)
    is64 = expected_machine == "x86-64"
    machine = "IMAGE_FILE_MACHINE_AMD64" if is64 else "IMAGE_FILE_MACHINE_I386"
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE[machine], f"machine {expected_machine}")
    check(pe.OPTIONAL_HEADER.Magic == (0x20B if is64 else 0x10B), "PE32+" if is64 else "PE32")
    check(pe.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"], "GUI subsystem")

    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    check(flags & 0x0040, "DYNAMIC_BASE (ASLR)")
    check(flags & 0x0100, "NX_COMPAT (DEP)")
    if is64:
        check(flags & 0x0020, "HIGH_ENTROPY_VA")
    check(pe.FILE_HEADER.Characteristics & 0x0001 == 0, "relocations kept for ASLR")

    imported = sorted(entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT)
    check(set(imported) <= SYSTEM_DLLS, "imports only system DLLs: " + ", ".join(imported))
    check({"user32.dll", "comctl32.dll"} <= set(imported), "imports user32 and comctl32")

    major, minor, patch, build = (int(part) for part in version.split("."))
    numbers = ((major << 16) | minor, (patch << 16) | build)
    fixed = pe.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == numbers, f"file version {version}")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == numbers, f"product version {version}")
    check(fixed.FileFlags & fixed.FileFlagsMask == 0, "no file flags")
    check(fixed.FileOS == 0x00000004, "operating system VOS__WINDOWS32")
    check(fixed.FileType == 0x1, "file type VFT_APP")

    tables = []
    translations = []
    for info_list in pe.FileInfo:
        for info in info_list:
            if info.Key == b"StringFileInfo":
                tables.extend(info.StringTable)
            elif info.Key == b"VarFileInfo":
                translations.extend(var.entry.get("Translation") or var.entry.get(b"Translation") for var in info.Var)
    check([t.LangID.decode().upper() for t in tables] == ["041D04E4"], "one string table, 041D04E4")
    strings = {k.decode(): v.decode() for k, v in tables[0].entries.items()} if tables else {}
    for key, value in {**EXPECTED_STRINGS, "FileVersion": version}.items():
        check(strings.get(key) == value, f'{key} = "{strings.get(key)}"')
    check([t.decode() if isinstance(t, bytes) else t for t in translations] == ["0x041d 0x04e4"], f"translation 0x041D, 1252: {translations}")

    icon_images = dict(resources(pe, pefile.RESOURCE_TYPE["RT_ICON"]))
    groups = resources(pe, pefile.RESOURCE_TYPE["RT_GROUP_ICON"])
    check(len(groups) == 1, "one icon group")
    sizes = []
    images = {}
    for _, group in groups:
        _, kind, count = struct.unpack_from("<HHH", group)
        check(kind == 1, "icon group holds icons")
        for index in range(count):
            width, height, colours, _, _, bits, _, image_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
            header = icon_images.get(image_id, b"")
            bmp_width, bmp_height, _, bmp_bits = struct.unpack_from("<iiHH", header, 4) if header else (0, 0, 0, 0)
            check(colours == 16 and bits == 4 and bmp_bits == 4 and bmp_width == width and bmp_height == 2 * height,
                  f"icon {width}x{height}: 16 colours, 4 bits per pixel")
            sizes.append((width, height))
            if header and width == height:
                images[width] = icon_pixels(header)
    check(sorted(sizes) == [(16, 16), (32, 32)], f"icon sizes {sorted(sizes)}")
    if icon_folder is not None:
        check_linux_icons(images, icon_folder)

    manifests = resources(pe, pefile.RESOURCE_TYPE["RT_MANIFEST"])
    manifest = manifests[0][1].decode() if manifests else ""
    check([m[0] for m in manifests] == [1], "one process manifest")
    for needle in (f'name="Quiverly" version="{version}"',
                   'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"', 'level="asInvoker"',
                   "PerMonitorV2", "true/pm", "supportedOS"):
        check(needle in " ".join(manifest.split()), f"manifest: {needle}")

    print(f"{'PASS' if failures == 0 else 'FAIL'}: {path}: {failures} failed check(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    if (len(sys.argv) not in (4, 5) or sys.argv[1] not in ("i386", "x86-64")
            or not all(part.isdigit() for part in sys.argv[2].split(".")) or sys.argv[2].count(".") != 3):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
