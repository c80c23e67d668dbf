#!/usr/bin/env python3
"""Reads a built Patcher.exe's resources back and checks each one, and that
its PE header marks it large-address-aware.

Expected: icon group 101 with six images (48, 32 and 16 pixels square, each
in 24-bit and 8-bit colour), the string "Patcher" under id 103, a manifest
asking for level asInvoker without UI access and declaring DPI awareness
and long path awareness, and no version information. Uses wrestool from icoutils.

Usage: check_windows_resources.py EXE...
"""

import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_ICON, RT_STRING, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 6, 14, 16, 24
ICON_GROUP_ID = 101
TITLE_ID = 103
EXPECTED_ICONS = {(48, 24), (48, 8), (32, 24), (32, 8), (16, 24), (16, 8)}
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
WINDOWS_SETTINGS = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
LONG_PATH_SETTINGS = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def listing(exe, rtype):
    out = subprocess.run(["wrestool", "-l", f"--type={rtype}", exe],
                         check=True, capture_output=True, text=True).stdout
    return [line for line in out.splitlines() if line.strip()]


def extract(exe, rtype, name):
    """The resource's bytes; empty when there is no such resource."""
    result = subprocess.run(["wrestool", "-x", "--raw", f"--type={rtype}", f"--name={name}", exe],
                            capture_output=True)
    return result.stdout if result.returncode == 0 else b""


def check_icons(exe):
    group = extract(exe, RT_GROUP_ICON, ICON_GROUP_ID)
    if len(group) < 6:
        return [f"no icon group {ICON_GROUP_ID}"]
    _, kind, count = struct.unpack_from("<HHH", group)
    errors = []
    if kind != 1 or len(group) != 6 + 14 * count:
        return [f"icon group {ICON_GROUP_ID} is malformed"]
    found = set()
    for k in range(count):
        w, h, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * k)
        w, h = w or 256, h or 256
        image = extract(exe, RT_ICON, icon_id)
        if len(image) != size or len(image) < 40:
            errors.append(f"icon {icon_id} is missing or not {size} bytes")
            continue
        # The image itself must be what the group says it is.
        _, iw, ih, _, ibits = struct.unpack_from("<IiiHH", image)
        if (iw, ih, ibits) != (w, 2 * h, bits) or w != h:
            errors.append(f"icon {icon_id}: header says {iw}x{ih // 2}x{ibits}, "
                          f"group says {w}x{h}x{bits}")
        found.add((w, bits))
    if count != len(EXPECTED_ICONS) or found != EXPECTED_ICONS:
        errors.append(f"icon group {ICON_GROUP_ID} holds {sorted(found)}, "
                      f"expected {sorted(EXPECTED_ICONS)}")
    return errors


def check_title(exe):
    block = extract(exe, RT_STRING, TITLE_ID // 16 + 1)
    pos = 0
    for _ in range(TITLE_ID % 16):
        if pos + 2 > len(block):
            return [f"no string table block for id {TITLE_ID}"]
        pos += 2 + 2 * struct.unpack_from("<H", block, pos)[0]
    if pos + 2 > len(block):
        return [f"no string {TITLE_ID}"]
    n = struct.unpack_from("<H", block, pos)[0]
    title = block[pos + 2:pos + 2 + 2 * n].decode("utf-16-le")
    return [] if title == "Patcher" else [f"string {TITLE_ID} is {title!r}, expected 'Patcher'"]


def check_manifest(exe):
    entries = listing(exe, RT_MANIFEST)
    if len(entries) != 1:
        return [f"expected one manifest, found {len(entries)}"]
    root = ET.fromstring(extract(exe, RT_MANIFEST, 1))
    errors = []
    levels = root.findall(f".//{ASM_V3}requestedExecutionLevel")
    if len(levels) != 1 or levels[0].get("level") != "asInvoker" or \
            levels[0].get("uiAccess") != "false":
        errors.append("manifest does not request level asInvoker without UI access")
    dpi = root.findall(f".//{WINDOWS_SETTINGS}dpiAware")
    if len(dpi) != 1 or (dpi[0].text or "").strip().lower() != "true":
        errors.append("manifest does not declare DPI awareness")
    long_paths = root.findall(f".//{LONG_PATH_SETTINGS}longPathAware")
    if len(long_paths) != 1 or (long_paths[0].text or "").strip().lower() != "true":
        errors.append("manifest does not declare long path awareness")
    return errors


IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020
MACHINES = {0x014C: "i386", 0x8664: "x86-64"}


def check_large_address_aware(exe):
    """Without the flag Windows gives a process 2 GiB of address space."""
    with open(exe, "rb") as f:
        image = f.read(4096)
    if len(image) < 0x40 or image[:2] != b"MZ":
        return ["not an MZ executable"]
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if pe + 24 > len(image) or image[pe:pe + 4] != b"PE\0\0":
        return ["no PE header"]
    machine, = struct.unpack_from("<H", image, pe + 4)
    characteristics, = struct.unpack_from("<H", image, pe + 22)
    if machine not in MACHINES:
        return [f"unexpected machine 0x{machine:04x}"]
    if not characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE:
        return [f"{MACHINES[machine]} image is not large-address-aware "
                f"(characteristics 0x{characteristics:04x})"]
    return []


def check(exe):
    errors = check_icons(exe) + check_title(exe) + check_manifest(exe)
    errors += check_large_address_aware(exe)
    if listing(exe, RT_VERSION):
        errors.append("has a version-information resource")
    return errors


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    failed = False
    for exe in sys.argv[1:]:
        errors = check(exe)
        for e in errors:
            print(f"{exe}: {e}")
        print(f"{exe}: resources {'FAILED' if errors else 'ok'}")
        failed = failed or bool(errors)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
