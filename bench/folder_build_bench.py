#!/usr/bin/env python3
"""Time and peak memory of `patch-builder build --from --to` on the whole-run
benchmark's installation of about 1 GiB.

With --compare, the patch's payload is then set beside `gzip -9` of the
same replacement data (the edited entries and motion regions, which are
what the records hold) and `xdelta3 -9` of the same change of the five
archive files.

The modified folder is a copy of the installation with 300 entries changed
(100 compressed, 40 motion regions, 160 plain), made by a manifest patch
built from extracted and edited entries and run on the copy. Each build is
measured with GNU time; the patch is then checked against the original.

With --whole-entries, every changed entry (or motion region) gets wholly
new text-like content instead of three flipped bytes.

With --changes N, N entries spread evenly over the archive change instead
of the 300 above (motion entries in their region), for the build's memory
with many changes.

  folder_build_bench.py BUILD_DIR [--data DIR] [--runs N] [--compare] [--whole-entries]
                        [--changes N]

BUILD_DIR holds patch-builder, archive-tool, patcher and
bench/whole_run_bench (configure with -DPATCHER_BUILD_BENCHMARKS=ON).
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys


def run(args, **kw):
    return subprocess.run(args, check=True, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--data", default="/tmp/folder-build-bench")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--compare", action="store_true")
    ap.add_argument("--whole-entries", action="store_true")
    ap.add_argument("--changes", type=int, default=0)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    tool = lambda name: os.path.join(build, name)
    data = os.path.abspath(a.data)
    original = os.path.join(data, "installation")
    modified = os.path.join(data, "modified")
    if not os.path.exists(os.path.join(data, "installation-2.complete")):
        # Generates the installation; one run of the patch is a side effect.
        run([tool("bench/whole_run_bench"), "--data", data, "--runs", "1", tool("patcher")],
            stdout=subprocess.DEVNULL)

    rows = []
    for part in range(4):
        out = run([tool("archive-tool"), "list", original, "--part", str(part)],
                  capture_output=True, text=True).stdout
        rows += [l.split() for l in out.splitlines() if l.split() and l.split()[0].isdigit()]
    # Part starts are never expanded; leave them alone.
    rows = [r for r in rows if r[1] != "0" and int(r[4]) > 0]
    compressed = [r for r in rows if r[5] == "yes"]
    motion, plain = [], []
    for r in rows:
        if r[5] == "yes":
            continue
        with open(os.path.join(original, "LINKDATA%s.BIN" % r[0]), "rb") as f:
            f.seek(int(r[2]))
            n, a0, a1 = struct.unpack("<III", f.read(12))
        is_motion = n in (3, 4) and a0 == 0x3C00 and a1 == 0x4800 and int(r[4]) >= 12 + 0x8400
        (motion if is_motion else plain).append(r)
    picks = ([(r, "data") for r in compressed[:: max(1, len(compressed) // 100)][:100]] +
             [(r, "motion") for r in motion[:40]] +
             [(r, "data") for r in plain[:: max(1, len(plain) // 160)][:160]])

    if a.changes:
        kinds = {id(r): "motion" for r in motion}
        picks = [(r, kinds.get(id(r), "data")) for r in rows[:: max(1, len(rows) // a.changes)]]
        picks = picks[:a.changes]
    edits = os.path.join(data, "edits")
    shutil.rmtree(edits, ignore_errors=True)
    os.makedirs(edits)
    lines = []
    for k, (r, kind) in enumerate(picks):
        name = os.path.join(edits, "e%d.bin" % k)
        run([tool("archive-tool"), "extract", original, r[0], r[1], name] +
            (["--motion"] if kind == "motion" else []), stdout=subprocess.DEVNULL)
        with open(name, "r+b") as f:
            b = bytearray(f.read())
            if a.whole_entries:
                b = text_like(k, len(b))
            else:
                for i in (0, len(b) // 2, len(b) - 1):
                    b[i] ^= 0x5A
            f.seek(0)
            f.write(b)
        lines.append("%s %s %s %s" % (r[0], r[1], kind, name))
    manifest = os.path.join(data, "manifest.txt")
    with open(manifest, "w") as f:
        f.write("\n".join(lines) + "\n")
    maker = os.path.join(data, "MakeModified")
    run([tool("patch-builder"), "build", "--patcher", tool("patcher"), "--edition", "1",
         "--manifest", manifest, "--output", maker], stdout=subprocess.DEVNULL)
    shutil.rmtree(modified, ignore_errors=True)
    shutil.copytree(original, modified)
    run([maker, modified], input=b"\n", stdout=subprocess.DEVNULL)
    if os.path.exists(os.path.join(modified, "LINKDATA.undo")):
        os.remove(os.path.join(modified, "LINKDATA.undo"))
    print("%d entries changed (%d motion regions), %d bytes of replacement data" %
          (len(picks), sum(k == "motion" for _, k in picks),
           sum(os.path.getsize(os.path.join(edits, "e%d.bin" % k)) for k in range(len(picks)))))

    patch = os.path.join(data, "FolderPatch")
    for i in range(a.runs):
        t = subprocess.run(["/usr/bin/time", "-f", "wall %e s, user %U s, sys %S s, peak %M KiB",
                            tool("patch-builder"), "build", "--patcher", tool("patcher"),
                            "--from", original, "--to", modified, "--output", patch],
                           capture_output=True, text=True)
        if t.returncode != 0:
            sys.exit(t.stderr)
        print("build %d: %s" % (i, t.stderr.strip().splitlines()[-1]))
    check = run([tool("patch-builder"), "check", patch, original], capture_output=True,
                text=True).stdout
    print(check.strip().splitlines()[-3])
    if a.compare:
        compare(data, patch, tool("patcher"), [os.path.join(edits, "e%d.bin" % k)
                                                for k in range(len(picks))], original, modified)


def text_like(seed, length):
    """Deterministic text that compresses about as game text data does."""
    words = [b"model ", b"texture ", b"bone ", b"frame ", b"0.125 ", b"-3.5 ", b"vertex ",
             b"uv ", b"weight ", b"\n"]
    x = seed * 2654435761 + 12345
    out = bytearray()
    while len(out) < length:
        x = (x * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        out += words[(x >> 33) % 10]
        if (x >> 40) % 5 == 0:
            out += b"%d " % ((x >> 20) % 100000)
    return out[:length]


def compare(data, patch, patcher, edits, original, modified):
    payload = os.path.getsize(patch) - os.path.getsize(patcher)
    joined = os.path.join(data, "replacement-data.bin")
    with open(joined, "wb") as out:
        for name in edits:
            with open(name, "rb") as f:
                shutil.copyfileobj(f, out)
    gz = len(run(["gzip", "-9", "-c", joined], capture_output=True).stdout)
    delta = 0
    for name in ["LINKDATA%d.BIN" % p for p in range(4)] + ["LINKDATA.idx"]:
        out = os.path.join(data, name + ".vcdiff")
        run(["xdelta3", "-e", "-9", "-f", "-s", os.path.join(original, name),
             os.path.join(modified, name), out])
        delta += os.path.getsize(out)
        os.remove(out)
    print("payload %d bytes; replacement data %d bytes, gzip -9 %d bytes (payload %.3fx); "
          "xdelta3 -9 %d bytes" % (payload, os.path.getsize(joined), gz, payload / gz, delta))
    os.remove(joined)


if __name__ == "__main__":
    main()
