#!/usr/bin/python3
"""Checks tools/make_game_disc.py: tiny discs of both episodes, mastered by
both tools, read back by a reader that is not the one that made them.

For each case the maker's promises are checked against the image as an
independent reader sees it (isoinfo for the extents; isoinfo -x for images
xorriso made, xorriso -osirrox for images genisoimage made):
 - the table file on the disc is 00file, and the extractor's listing of it
   is game.lba; lbacheck finds nothing wrong with the pair;
 - every line's bytes, at its sector in the loose file or the container
   that holds it, are its file under expected/; expected/ holds exactly the
   listing's files;
 - loose lines are files of the disc's tree at their listing path, the others
   are not; base <= every sector; data of different files never overlaps;
   there are loose, container, shared and empty lines;
 - disc.json says what the listing and the image say;
 - the same seed gives the same outputs again.

Usage: disc_maker_test.py --gen-table P --extract P --extractor P --tablebuild P --lbacheck P
"""

import argparse
import filecmp
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKER = os.path.join(HERE, "..", "tools", "make_game_disc.py")
SECTOR = 2048

# (episode, tool, extra options)
CASES = [
    (2, "xorriso", ["--joliet"]),
    (1, "xorriso", []),
    (2, "genisoimage", ["--joliet", "--udf"]),
    (1, "genisoimage", []),
]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")


def must_run(command):
    status, output = run(command)
    check(status == 0, f"{' '.join(command)} failed with status {status}:\n{output}")
    return output


def read(path):
    with open(path, "rb") as f:
        return f.read()


COUNT = 30


def make(args, out, episode, tool, extra, seed=7, count=COUNT, total_bytes=400000):
    return must_run(
        [sys.executable, MAKER, "--out", out, "--seed", str(seed), "--count", str(count), "--episode", str(episode),
         "--total-bytes", str(total_bytes), "--tool", tool, "--gen-table", args.gen_table, "--extract", args.extract,
         "--extractor", args.extractor, "--tablebuild", args.tablebuild] + extra
    )


def isoinfo_files(image, joliet=False):
    """isoinfo -l: every file of the tree, "/DIR/NAME.EXT" -> (extent, length, name as isoinfo gives it)."""
    listing = must_run(["isoinfo", "-l", "-i", image] + (["-J"] if joliet else []))
    entry = re.compile(r"^\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\w+\s+\d+\s+\d+\s+\[\s*(\d+)\s+(\d+)\]\s+(.+?)\s*$")
    files, directory = {}, "/"
    for text in listing.splitlines():
        if text.startswith("Directory listing of "):
            directory = text[len("Directory listing of "):]
            continue
        m = entry.match(text)
        if not m or int(m.group(3)) & 2:
            continue
        name = m.group(4)
        clean = name.split(";")[0].rstrip(".")
        files[directory + clean] = (int(m.group(2)), int(m.group(1)), directory + name)
    return files


def extract_all(image, tool, files, into):
    """The files' bytes as the reader that did not make the image reads them: path -> local file."""
    if tool == "genisoimage":
        must_run(["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", into])
        return {path: os.path.join(into, path[1:]) for path in files}
    os.makedirs(into)
    local = {}
    for n, (path, (_, _, iso_name)) in enumerate(sorted(files.items())):
        target = os.path.join(into, str(n))
        with open(target, "wb") as f:
            subprocess.run(["isoinfo", "-i", image, "-x", iso_name], stdout=f, check=True)
        local[path] = target
    return local


def parse_listing(data):
    check(data.endswith(b"\0"), "game.lba lacks its final NUL")
    lines = []
    for text in data[:-1].split(b"\r\n")[:-1]:
        offset, size, position, path = text.split(b"|", 3)
        lines.append((int(offset, 16), int(size, 16), int(position, 16), path.decode()))
    return lines


def check_disc(args, out, episode, tool, extra, scratch, count=COUNT):
    image = os.path.join(out, "disc.iso")
    disc = json.load(open(os.path.join(out, "disc.json")))
    listing = read(os.path.join(out, "game.lba"))
    lines = parse_listing(listing)
    base = disc["base"]
    check(len(lines) == count and len(disc["lines"]) == count, f"not {count} lines")

    # The table and its listing.
    extractor = args.extract if episode == 2 else args.extractor
    must_run([extractor, os.path.join(out, "00file"), os.path.join(scratch, "relisted")])
    check(read(os.path.join(scratch, "relisted")) == listing, "the extractor's listing of 00file is not game.lba")
    status, report = run([args.lbacheck, os.path.join(out, "00file"), os.path.join(out, "game.lba")])
    check(status == 0, f"lbacheck finds fault with 00file and game.lba:\n{report}")

    # The image as isoinfo and the other tool see it.
    files = isoinfo_files(image)
    local = extract_all(image, tool, files, os.path.join(scratch, "tree"))
    check(read(local["/00FILE"]) == read(os.path.join(out, "00file")), "the disc's /00FILE is not 00file")
    check(files["/00FILE"][0] == disc["table"]["sector"], "disc.json's table sector is not the image's")
    check(files["/DATA.BIN"][:2] == (disc["container"]["sector"], disc["container"]["size"]),
          "disc.json's container is not the image's")
    if "--joliet" in extra:
        joliet = isoinfo_files(image, joliet=True)
        check({p: v[:2] for p, v in joliet.items()} == {p: v[:2] for p, v in files.items()},
              "the Joliet tree names other extents than the ISO 9660 tree")
    if "--udf" in extra:
        descriptors = read(image)[16 * SECTOR:32 * SECTOR]
        check(b"NSR02" in descriptors or b"NSR03" in descriptors, "no UDF volume recognition sequence")

    # Every line's bytes where the image has them.
    expected = os.path.join(out, "expected")
    written = sorted(os.path.relpath(os.path.join(root, name), expected)
                     for root, _, names in os.walk(expected) for name in names)
    check(written == sorted(path[1:].replace("\\", "/") for _, _, _, path in lines),
          "expected/ does not hold exactly the listing's files")
    extents = []
    for (offset, size, position, path), entry in zip(lines, disc["lines"]):
        name = path[1:].replace("\\", "/")
        want = read(os.path.join(expected, name))
        sector = offset // SECTOR + base
        check(offset % SECTOR == 0, f"{path}: data offset {offset:#x} is not on a sector")
        check(len(want) == size, f"{path}: expected/ has {len(want)} bytes, the listing {size}")
        check((entry["path"], entry["position"], entry["sector"], entry["size"]) == (path, position, sector, size),
              f"{path}: disc.json says {entry}, the listing sector {sector}, size {size}")
        check(sector >= base, f"{path}: sector {sector} below the base {base}")
        check(entry["loose"] == ("/" + name in files), f"{path}: loose is {entry['loose']}, the disc's tree disagrees")
        if entry["loose"]:
            check(files["/" + name][:2] == (sector, size), f"{path}: the loose file is not at sector {sector}")
        if size == 0:
            continue
        if entry["shares"] is None:
            extents.append((sector, -(-size // SECTOR), path))
        holders = [(p, e) for p, (e, length, _) in files.items()
                   if e <= sector and (sector - e) * SECTOR + size <= length]
        check(len(holders) == 1, f"{path}: sector {sector} and {size} bytes lie in {len(holders)} files of the disc")
        holder, start = holders[0]
        with open(local[holder], "rb") as f:
            f.seek((sector - start) * SECTOR)
            check(f.read(size) == want, f"{path}: the bytes at sector {sector} (in {holder}) are not expected/{name}")
    extents.sort()
    for (a, length, path_a), (b, _, path_b) in zip(extents, extents[1:]):
        check(a + length <= b, f"{path_a} and {path_b} overlap")

    kinds = [(e["loose"], e["shares"] is not None, e["size"] == 0) for e in disc["lines"]]
    check(any(k[0] for k in kinds), "no loose line")
    check(any(not any(k) for k in kinds), "no line in the container")
    check(any(k[1] for k in kinds), "no shared line")
    check(any(k[2] for k in kinds), "no empty line")


def same_outputs(a, b, with_image):
    names = ["00file", "game.lba", "disc.json"] + (["disc.iso"] if with_image else [])
    for name in names:
        check(filecmp.cmp(os.path.join(a, name), os.path.join(b, name), shallow=False), f"{name} differs")
    compare = filecmp.dircmp(os.path.join(a, "expected"), os.path.join(b, "expected"))
    pending = [compare]
    while pending:
        d = pending.pop()
        check(not d.left_only and not d.right_only, "expected/ holds other files")
        _, mismatch, errors = filecmp.cmpfiles(d.left, d.right, d.common_files, shallow=False)
        check(not mismatch and not errors, f"expected/ files differ: {mismatch + errors}")
        pending.extend(d.subdirs.values())


def main():
    parser = argparse.ArgumentParser()
    for option in ("--gen-table", "--extract", "--extractor", "--tablebuild", "--lbacheck"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="drovenna-disc-") as scratch:
        for episode, tool, extra in CASES:
            name = f"episode {episode}, {tool} {' '.join(extra)}".rstrip()
            work = os.path.join(scratch, f"{episode}-{tool}")
            os.makedirs(work)
            out = os.path.join(work, "out")
            try:
                make(args, out, episode, tool, extra)
                check_disc(args, out, episode, tool, extra, work)
                # Again with the same seed: the same outputs (the image too
                # with xorriso; genisoimage stamps it with the time).
                make(args, os.path.join(work, "again"), episode, tool, extra)
                same_outputs(out, os.path.join(work, "again"), tool == "xorriso")
                make(args, os.path.join(work, "other"), episode, tool, extra, seed=8)
                check(read(os.path.join(work, "other", "game.lba")) != read(os.path.join(out, "game.lba")),
                      "another seed gives the same listing")
                print(f"ok: {name}")
                passed += 1
            except Failure as e:
                print(f"FAILED: {name}: {e}")
                failed += 1
            # xorriso restores files without write permission.
            for root, dirs, _ in os.walk(work):
                for d in dirs:
                    os.chmod(os.path.join(root, d), 0o755)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
