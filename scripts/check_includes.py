#!/usr/bin/env python3
"""Checks every #include line of the C++ sources against the floors of the
tree (docs/architecture.md) and the include order .clang-format gives.

Floors: a room includes only the rooms below it.
    platform < hash < archive < journal, payload < app < tools < testing
journal and payload stand side by side and never include each other; the
programs in tools/ include tools/common and tools/authoring, never each
other. tests/, fuzz/ and bench/ may include any room, and each other's
helpers. Only platform/ includes the operating system's headers.

Order: what clang-format's IncludeBlocks: Regroup and SortIncludes make
of the .clang-format at the root, whose IncludeCategories and
IncludeIsMainRegex this reads: the first block may start with the file's
own header; then the groups (system headers, the libraries we link, the
C++ library, the project's), each sorted and set off by one blank line.
An #if, a comment or code ends a block.

Prints one line per fault (file:line: what is wrong) and exits 1 when
there is any. With paths, checks only those files.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SOURCE_ENDINGS = (".h", ".cc", ".c", ".h.in")

# Each product room and the height it stands at; a room may include the
# rooms of a lower height, and its own.
FLOORS = {
    "platform": 0,
    "hash": 1,
    "archive": 2,
    "journal": 3,
    "payload": 3,
    "app": 4,
    "tools": 5,
    "testing": 6,
}
# Above every floor: they may include any room, and each other.
TEST_ROOMS = {"tests", "fuzz", "bench"}
# The tools' shared libraries; every other folder of tools/ is a program.
TOOL_LIBRARIES = {"common", "authoring"}

# Headers of the operating system (POSIX and Windows): platform/ only.
OS_HEADER = re.compile(
    r"^(windows\.h|winioctl\.h|shlobj\.h|shellapi\.h|io\.h|direct\.h|"
    r"unistd\.h|fcntl\.h|dirent\.h|poll\.h|pthread\.h|signal\.h|spawn\.h|"
    r"dlfcn\.h|termios\.h|pwd\.h|sys/.*|linux/.*)$")

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def room_of(path):
    """The top-level folder a path of the tree (or an include) names."""
    return path.split("/", 1)[0]


def tool_of(path):
    parts = path.split("/")
    return parts[1] if len(parts) > 2 and parts[0] == "tools" else None


def floor_fault(source, target):
    """Why `source` may not include "target", or None when it may."""
    src, dst = room_of(source), room_of(target)
    if src in TEST_ROOMS:
        if dst in FLOORS or dst in TEST_ROOMS:
            return None
        return f'"{target}" names no room of the tree'
    if src not in FLOORS:
        return f"{src}/ is no room of the tree: add it to scripts/check_includes.py and docs/architecture.md"
    if dst in TEST_ROOMS:
        return f'{src}/ includes "{target}": product code never includes {dst}/'
    if dst not in FLOORS:
        return f'"{target}" names no room of the tree'
    if src == dst:
        if src == "tools":
            here, there = tool_of(source), tool_of(target)
            if here in TOOL_LIBRARIES and there not in TOOL_LIBRARIES:
                return f'tools/{here}/ includes "{target}": a library of tools/ never includes a program'
            if here != there and there not in TOOL_LIBRARIES:
                return f'tools/{here}/ includes "{target}": the programs of tools/ never include each other'
        return None
    if FLOORS[dst] > FLOORS[src]:
        return f'{src}/ includes "{target}" from {dst}/, a floor above it'
    if FLOORS[dst] == FLOORS[src]:
        return f'{src}/ includes "{target}": {src}/ and {dst}/ never include each other'
    return None


def yaml_scalar(text):
    """A scalar of .clang-format: plain, or in single quotes."""
    text = text.strip()
    if text.startswith("'") and text.endswith("'"):
        return text[1:-1].replace("''", "'")
    return text


def include_style():
    """The include categories and main-header pattern of .clang-format, as
    clang-format reads them (its IncludeCategories and IncludeIsMainRegex)."""
    categories, main_regex = [], None
    in_categories = False
    with open(os.path.join(ROOT, ".clang-format"), encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if not line.startswith((" ", "-")):
                in_categories = line.startswith("IncludeCategories:")
                if line.startswith("IncludeIsMainRegex:"):
                    main_regex = yaml_scalar(line.split(":", 1)[1])
                continue
            if not in_categories:
                continue
            item = line.strip()
            if item.startswith("-"):
                categories.append({"CaseSensitive": "false"})
                item = item[1:]
            key, value = item.split(":", 1)
            categories[-1][key.strip()] = yaml_scalar(value)
    if not categories or main_regex is None:
        sys.exit("check_includes: .clang-format names no IncludeCategories or IncludeIsMainRegex")
    return [(re.compile(c["Regex"], 0 if c["CaseSensitive"] == "true" else re.IGNORECASE),
             int(c["Priority"]), int(c.get("SortPriority", c["Priority"])))
            for c in categories], main_regex


CATEGORIES, MAIN_REGEX = include_style()


def is_main_header(source, name):
    """Whether "name" is the header of `source`, as clang-format decides it:
    the same stem, followed in the source's name by what IncludeIsMainRegex
    allows."""
    header_stem = os.path.splitext(os.path.basename(name))[0].lower()
    base = os.path.basename(source).lower()
    file_stem, matching_stem = os.path.splitext(base)[0], base.split(".", 1)[0]
    if matching_stem.startswith(header_stem):
        matching = matching_stem
    elif file_stem == header_stem:
        matching = file_stem
    else:
        return False
    return re.search(re.escape(header_stem) + MAIN_REGEX, matching, re.IGNORECASE) is not None


def category_of(include):
    """The group and the sort rank of `include`, brackets or quotes and all."""
    for regex, priority, sort_priority in CATEGORIES:
        if regex.search(include):
            return priority, sort_priority
    return 2**31 - 1, 2**31 - 1


def order_faults(source, lines):
    """The faults in the order of each block of includes."""
    faults = []
    block = []  # (line number, bracket, name, text), blank lines as None
    first_block = True

    def check_block():
        nonlocal first_block
        includes = [item for item in block if item is not None]
        # Trailing blank lines belong to what follows.
        while block and block[-1] is None:
            block.pop()
        if not includes:
            return
        keyed = []
        for number, bracket, name, text in includes:
            include = f"{bracket}{name}{'>' if bracket == '<' else bracket}"
            group, rank = category_of(include)
            if first_block and bracket == '"' and is_main_header(source, name):
                group, rank = 0, 0
            keyed.append(((rank, include), group, text))
        first_block = False
        # Sorted, and an include written twice kept once, as clang-format does.
        wanted = []
        for item in sorted(keyed, key=lambda item: item[0]):
            if not wanted or wanted[-1][0][1] != item[0][1]:
                wanted.append(item)
        # The layout clang-format writes: the groups set off by one blank line.
        expected = []
        for i, (_, group, text) in enumerate(wanted):
            if i and group != wanted[i - 1][1]:
                expected.append(None)
            expected.append(text)
        actual = [None if item is None else item[3] for item in block]
        if actual == expected:
            return
        start = block[0][0]
        for offset, want in enumerate(expected):
            have = actual[offset] if offset < len(actual) else None
            if have == want:
                continue
            if want is None:
                what = "a blank line belongs here, between two groups"
            elif have is None:
                what = f"no blank line here: {want.strip()} comes next"
            else:
                what = f"{want.strip()} belongs here, not {have.strip()}"
            faults.append((start + offset, f"include order: {what}"))
            break

    number = 0
    blank_run = []
    for number, text in enumerate(lines, 1):
        match = INCLUDE.match(text)
        if match:
            if block:
                block.extend(blank_run)
            blank_run = []
            block.append((number, match.group(1), match.group(2), text.rstrip("\n")))
        elif text.strip() == "" and block:
            blank_run.append(None)
        elif block:
            check_block()
            block = []
            blank_run = []
    check_block()
    return faults


def check_file(path):
    """The faults of one file, as (line, message) pairs."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    faults = []
    product = room_of(path) in FLOORS and room_of(path) != "testing"
    for number, text in enumerate(lines, 1):
        match = INCLUDE.match(text)
        if not match:
            continue
        bracket, name = match.groups()
        if bracket == '"':
            fault = floor_fault(path, name)
            if fault:
                faults.append((number, fault))
        elif product and room_of(path) != "platform" and OS_HEADER.match(name):
            faults.append((number, f"<{name}> is the operating system's: only platform/ includes it"))
    faults += order_faults(path, lines)
    return sorted(faults)


def tree_sources():
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "--cached", "--others",
                             "--exclude-standard"],
                            check=True, capture_output=True, text=True).stdout.split()
    return [p for p in listed if p.endswith(SOURCE_ENDINGS)
            and (room_of(p) in FLOORS or room_of(p) in TEST_ROOMS)
            and os.path.exists(os.path.join(ROOT, p))]


def main(argv):
    paths = [os.path.relpath(os.path.abspath(p), ROOT) for p in argv[1:]] or tree_sources()
    count = 0
    for path in sorted(paths):
        for number, message in check_file(path):
            print(f"{path}:{number}: {message}")
            count += 1
    if count:
        print(f"check_includes: {count} faults in {len(paths)} files", file=sys.stderr)
        return 1
    print(f"check_includes: {len(paths)} files keep to the floors and the include order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
