#!/usr/bin/python3
"""Makes a synthetic game disc the way a game's disc is made, for testing the
unpacker and the repacker and for the benchmark.

A game disc holds a table file (the 00file) that gives every game file's
sector and size. A few game files also lie loose in the disc's file system;
most lie only in the table, inside one large container file, each starting on
a sector of its own. The game reads all of them by the table's sectors, never
through the file system. This script builds such a disc:

 1. gen_table --plain-names makes a table whose names are file names on
    Windows and Linux, and the listing of it; its sectors and sizes are mere
    placeholders.
 2. Each listing line gets a size (a mix of small and large files, a few
    empty ones, a couple of lines that share another line's data) and is
    either loose (a file at its listing path) or in the container.
 3. The disc's tree is staged with sparse files of the right sizes: the
    loose files, the container /DATA.BIN and the table /00FILE (its final
    length is known: tablebuild only rewrites location fields).
 4. xorriso -as mkisofs (or genisoimage) masters the image. Then the extents
    of the container, the table and the loose files are read from the image
    (pycdlib), each line's sector follows, the base sector is chosen no
    larger than the smallest one, the listing is rewritten and tablebuild
    writes the final table. The final table and every file's bytes are then
    written into the image in place, where the file system already has them.

Outputs in the folder: disc.iso, 00file (the final table), game.lba (its
listing), expected/ (each line's file at its path with '/' separators: what
an unpacker must write) and disc.json, which tells where everything lies:
"base" (the table's base sector), "table" and "container" (path, first
sector, size in bytes), "image_sectors", and per listing line, in order:
"line" (from 1), "path" (as in the listing), "file" (under expected/),
"position", "sector", "offset", "size", "loose" (true: a file of the disc's
tree at its path; false: in the container, or empty, or shared) and
"shares" (the line whose data this one points at, or null).

For the programs that find the table on the disc by themselves, the table
can lie elsewhere (--table-path /SYSTEM/TABLE.DAT), and decoys can lie
beside it (--decoy KIND:PATH, repeatable; disc.json then lists them under
"decoys": kind, path, sector, size). The kinds:
  other      the table of another disc: another seed's table with three
             times the records, of this disc's layout, whose sectors are
             spread over a disc a quarter larger than this one (most of its
             records line up with this disc, not all)
  demo       the table of a demo disc: another seed's table with a third of
             the records, each naming the data of one of this disc's lines
             (every record lines up, but there are fewer)
  truncated  the first half of the real table's bytes
  random     4096 random bytes
  text       a few lines of text
  copy       the real table's bytes, exactly (at sectors of its own)
  padded-N   the real table followed by zero bytes up to N bytes in all
  link       a hard link to the staged table: the same extent under a
             second name

Everything comes from --seed: the same seed and options give the same table,
listing and files. The image is the same bytes too with xorriso; genisoimage
stamps its volume descriptors with the time of the run.

Memory stays small whatever the size: file bytes are made and written in
chunks, and the staged files are sparse.
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time

import pycdlib

SECTOR = 2048
CHUNK = 4 << 20  # bytes of file data made and written at a time
CONTAINER = "DATA.BIN"
TABLE = "00FILE"
# Every staged file and directory gets this time (2001-01-01), so that the
# image does not depend on when the script ran.
STAGE_TIME = 978307200
# An offset is (sector - base) * 2048 in 8 hexadecimal digits.
OFFSET_LIMIT = 1 << 32


class Fail(Exception):
    pass


def run(command, what, env=None):
    """Runs a program; its output is returned, its failure raised with its messages."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if done.returncode != 0:
        raise Fail(
            f"{what} failed with status {done.returncode}: {' '.join(command)}\n"
            + done.stdout.decode(errors="replace")
            + done.stderr.decode(errors="replace")
        )
    return done.stdout


# == Listings ===============================================================


class Line:
    """One listing line, and what this script makes of it."""

    def __init__(self, offset, size, position, path):
        self.offset = offset
        self.size = size
        self.position = position
        self.path = path  # as in the listing: "\DIR\NAME.EXT"
        self.file = path[1:].replace("\\", "/")  # under expected/ and in the file system
        self.loose = False
        self.shares = None  # index of the line whose data this one points at
        self.container_offset = None  # bytes into the container
        self.sector = None


def parse_listing(data):
    """The lines of a listing: 'OOOOOOOO|SSSSSSSS|PPPPPPPP|path' + CR LF each, then one NUL."""
    if not data.endswith(b"\0"):
        raise Fail("the listing lacks its final NUL")
    lines = []
    for number, text in enumerate(data[:-1].split(b"\r\n")[:-1], 1):
        fields = text.split(b"|", 3)
        if len(fields) != 4 or any(len(f) != 8 for f in fields[:3]):
            raise Fail(f"listing line {number} is not in the listing's form: {text!r}")
        offset, size, position = (int(f, 16) for f in fields[:3])
        lines.append(Line(offset, size, position, fields[3].decode("ascii")))
    if not data[:-1].endswith(b"\r\n") and len(data) > 1:
        raise Fail("the listing's last line does not end with CR LF")
    return lines


def format_listing(lines):
    out = bytearray()
    for line in lines:
        out += f"{line.offset:08X}|{line.size:08X}|{line.position:08X}|{line.path}\r\n".encode("ascii")
    out += b"\0"
    return bytes(out)


def extract_listing(args, table_path, listing_path):
    """The listing the episode's extractor writes for a table."""
    program = args.extract if args.episode == 2 else args.extractor
    run([program, table_path, listing_path], os.path.basename(program))
    with open(listing_path, "rb") as f:
        return f.read()


# == Sizes and places =======================================================


def reserved(file, paths):
    """Whether a file of the tree would take one of these paths, or be a
    folder of one, or have one as a folder."""
    name = file.upper()
    return any(name == p or name.startswith(p + "/") or p.startswith(name + "/") for p in paths)


def plan_files(args, rng, lines):
    """Gives each line its size, and says which lines are empty, which share
    another line's data and which lie loose in the file system."""
    count = len(lines)
    order = list(range(count))
    rng.shuffle(order)
    empty = set(order[: min(args.empty, max(0, count - 1))])
    rest = [i for i in order if i not in empty]
    # A sharer needs a line with data of its own to point at.
    sharers = rest[: min(args.shared, max(0, len(rest) - 1))]
    owners = sorted(set(rest) - set(sharers))

    # Sizes: log-uniform weights over 16 doublings, a few files 64 times
    # larger (movies, sound banks); scaled to the total, at least 1 byte.
    if args.total_bytes < len(owners):
        raise Fail(f"--total-bytes {args.total_bytes} is less than one byte for each of {len(owners)} files")
    weights = [2.0 ** rng.uniform(0, 16) * (64 if rng.random() < 0.02 else 1) for _ in owners]
    scale = (args.total_bytes - len(owners)) / sum(weights) if owners else 0
    sizes = [1 + int(w * scale) for w in weights]
    # Some files fill their last sector exactly.
    for k in range(len(sizes)):
        if sizes[k] >= SECTOR and rng.random() < 0.05:
            sizes[k] -= sizes[k] % SECTOR
    if owners:
        largest = max(range(len(sizes)), key=lambda k: sizes[k])
        sizes[largest] += args.total_bytes - sum(sizes)
        if max(sizes) >= OFFSET_LIMIT:
            raise Fail("a file would be 4 GiB or larger: choose a smaller --total-bytes or more files")
    for i in range(count):
        lines[i].size = 0
    for i, size in zip(owners, sizes):
        lines[i].size = size
    for i in sharers:
        target = owners[rng.randrange(len(owners))]
        lines[i].shares = target
        lines[i].size = lines[target].size

    # Loose files: a share of the lines with data of their own, never all of
    # them (the container holds at least one), and never one named like the
    # container, the table or a decoy, or like a folder of theirs.
    eligible = [i for i in owners if not reserved(lines[i].file, [CONTAINER, args.table_path] + args.decoy_files)]
    loose_count = min(round(args.loose_share * len(eligible)), len(owners) - 1)
    if args.loose_share > 0 and len(owners) >= 2:
        loose_count = max(loose_count, 1)
    for i in rng.sample(eligible, max(0, min(loose_count, len(eligible)))):
        lines[i].loose = True

    # The container: the rest in table order, each on a sector of its own.
    # An empty line points where the next file would start (or at the
    # container's last sector when nothing follows).
    at = 0
    for line in lines:
        if line.shares is None and not line.loose:
            line.container_offset = at
            at += -(-line.size // SECTOR) * SECTOR
    container_size = at
    for line in lines:
        if line.size == 0 and line.container_offset is not None:
            line.container_offset = min(line.container_offset, max(0, container_size - SECTOR))
    return container_size


# == The image ===============================================================


def stage_tree(stage, lines, container_size, table_bytes, table_path=TABLE, decoys=()):
    """The disc's tree with sparse files: the file system sees the sizes,
    the bytes come later, written into the image in place."""
    os.makedirs(stage)
    staged_table = os.path.join(stage, table_path)
    os.makedirs(os.path.dirname(staged_table), exist_ok=True)
    with open(staged_table, "wb") as f:
        f.write(table_bytes)
    for decoy in decoys:
        path = os.path.join(stage, decoy.file)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if decoy.kind == "link":
            os.link(staged_table, path)
            continue
        with open(path, "wb") as f:
            f.write(decoy.staged)
            f.truncate(decoy.size)
    with open(os.path.join(stage, CONTAINER), "wb") as f:
        f.truncate(container_size)
    for line in lines:
        if line.loose:
            path = os.path.join(stage, line.file)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.truncate(line.size)
    for root, dirs, files in os.walk(stage):
        for name in dirs + files:
            os.utime(os.path.join(root, name), (STAGE_TIME, STAGE_TIME))
    os.utime(stage, (STAGE_TIME, STAGE_TIME))


def master(args, stage, image):
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(STAGE_TIME))
    volume = f"DROVENNA_{args.episode}"
    if args.tool == "xorriso":
        command = ["xorriso", "-as", "mkisofs", "-quiet", "-o", image, "-V", volume]
    else:
        command = ["genisoimage", "-quiet", "-o", image, "-V", volume]
    if args.joliet:
        command.append("-J")
    if args.udf:
        command.append("-udf")
    run(command + [stage], args.tool, env)


def iso_extents(iso):
    """Every file of the ISO 9660 tree: "/DIR/NAME.EXT" (no version, no
    trailing dot) -> (first sector, length)."""
    found = {}
    pending = ["/"]
    while pending:
        directory = pending.pop()
        for record in iso.list_children(iso_path=directory):
            if record.is_dot() or record.is_dotdot():
                continue
            name = record.file_identifier().decode("ascii")
            path = directory.rstrip("/") + "/" + name
            if record.is_dir():
                pending.append(path)
            else:
                found[path.split(";")[0].rstrip(".")] = (record.extent_location(), record.get_data_length())
    return found


def check_other_trees(iso, args, extents, names):
    """Joliet and UDF name the same extents as ISO 9660: writing a file's
    bytes in place serves all three."""
    for name in names:
        sector, length = extents["/" + name]
        if args.joliet:
            record = iso.get_record(joliet_path="/" + name)
            if record.extent_location() != sector:
                raise Fail(f"/{name}: Joliet extent {record.extent_location()} differs from ISO 9660's {sector}")
        if args.udf and length > 0:
            entry = iso.get_record(udf_path="/" + name)
            partition = iso.udf_main_descs.partitions[0].part_start_location
            udf_sector = partition + entry.alloc_descs[0].log_block_num
            if udf_sector != sector or entry.get_data_length() != length:
                raise Fail(f"/{name}: UDF extent {udf_sector} differs from ISO 9660's {sector}")


def file_bytes(seed, index, size):
    """The bytes of line `index`'s file, in chunks: the same for a seed and line everywhere."""
    rng = random.Random(f"drovenna-disc/{seed}/{index}")
    left = size
    while left > 0:
        n = min(CHUNK, left)
        yield rng.randbytes(n)
        left -= n


# == Decoys ================================================================

DECOY_KINDS = ("other", "demo", "truncated", "random", "text", "copy", "padded-N", "link")
DECOY_TEXT = (
    b"DROVENNA TEST DISC\r\n\r\n"
    b"This disc was made by make_game_disc.py for testing. Its files are made of\r\n"
    b"random bytes; nothing on it is a game. The table of the disc gives every\r\n"
    b"file's sector and size; this file is not that table.\r\n"
) * 4


class Decoy:
    """A file beside the table that is not the table."""

    def __init__(self, index, kind, path):
        self.index = index
        self.kind = kind
        self.path = path  # "/DIR/NAME.EXT"
        self.file = path[1:]  # under the staged tree
        self.staged = b""  # the bytes staged; zeros follow up to size
        self.size = 0
        self.final = None  # the bytes written at its sector once the table is final
        self.sector = None
        self.rng = None
        self.table = None  # other, demo: their table (base sector 0) and its listing's lines
        self.lines = None


def prepare_decoys(args, work, table0):
    """Makes each decoy's staged bytes and size (the table's final length is
    that of the placeholder)."""
    decoys = []
    for index, (kind, path) in enumerate(args.decoys):
        decoy = Decoy(index, kind, path)
        decoy.rng = random.Random(f"drovenna-decoy/{args.seed}/{index}")
        if kind in ("other", "demo"):
            count = 3 * args.count if kind == "other" else max(1, args.count // 3)
            placeholder = os.path.join(work, f"decoy-{index}")
            listing = os.path.join(work, f"decoy-{index}.lba")
            seed = args.seed + 1000 * (index + 1)
            run([args.gen_table, "--plain-names", str(seed), str(count), str(args.episode), placeholder, listing],
                "gen_table")
            with open(placeholder, "rb") as f:
                decoy.table = os.path.join(work, f"decoy-{index}-based")
                decoy.staged = bytes([0]) + f.read()[1:]
            with open(decoy.table, "wb") as f:
                f.write(decoy.staged)
            with open(listing, "rb") as f:
                decoy.lines = parse_listing(f.read())
        elif kind == "truncated":
            decoy.staged = table0[: len(table0) // 2]
        elif kind == "random":
            decoy.staged = decoy.rng.randbytes(4096)
        elif kind == "text":
            decoy.staged = DECOY_TEXT
        elif kind in ("copy", "link") or kind.startswith("padded-"):
            decoy.staged = table0
        decoy.size = len(decoy.staged)
        if kind.startswith("padded-"):
            decoy.size = int(kind[len("padded-"):])
            if decoy.size < len(table0):
                raise Fail(f"--decoy {kind}:{path}: the table alone has {len(table0)} bytes")
        decoys.append(decoy)
    return decoys


def finish_decoys(args, work, decoys, table, lines, image_sectors):
    """Each decoy's final bytes, now that the real table and the disc are known."""
    for decoy in decoys:
        if decoy.kind == "truncated":
            decoy.final = table[: decoy.size]
        elif decoy.kind in ("copy", "link") or decoy.kind.startswith("padded-"):
            decoy.final = table
        elif decoy.kind in ("other", "demo"):
            with_data = [line for line in lines if line.size > 0]
            placed = []
            for line in decoy.lines:
                if decoy.kind == "other":
                    # Sectors over a disc a quarter larger than this one:
                    # some data lies beyond its end, some on its directories.
                    sector = decoy.rng.randrange(image_sectors * 5 // 4)
                    size = 0 if decoy.rng.random() < 0.05 else decoy.rng.randrange(1, 16 * SECTOR)
                else:
                    owner = with_data[decoy.rng.randrange(len(with_data))]
                    sector, size = owner.sector, owner.size
                placed.append(Line(sector * SECTOR, size, line.position, line.path))
            listing = os.path.join(work, f"decoy-{decoy.index}-final.lba")
            made = os.path.join(work, f"decoy-{decoy.index}-final")
            with open(listing, "wb") as f:
                f.write(format_listing(placed))
            run([args.tablebuild, decoy.table, listing, made], "tablebuild")
            with open(made, "rb") as f:
                decoy.final = f.read()
            if len(decoy.final) != decoy.size:
                raise Fail(f"{decoy.path}: tablebuild wrote {len(decoy.final)} bytes, {decoy.size} are on the disc")


ISO_DIRECTORY = re.compile(r"[A-Z0-9_]{1,8}")
ISO_FILE = re.compile(r"[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?")


def disc_path(text, what):
    """A path of the disc's tree that every mastering tool keeps as it is:
    "/DIR/NAME.EXT", upper case, 8.3 names, at most 7 levels; its form
    under the staged tree is returned ("DIR/NAME.EXT")."""
    names = text.split("/")
    if (len(names) < 2 or names[0] != "" or len(names) > 8 or not ISO_FILE.fullmatch(names[-1])
            or not all(ISO_DIRECTORY.fullmatch(p) for p in names[1:-1])):
        raise ValueError(f"{what} {text!r}: give /DIR/NAME.EXT in upper case, 8.3 names, at most 7 levels")
    return "/".join(names[1:])


# == The whole ===============================================================


def make_disc(args):
    started = time.monotonic()
    phases = []

    def phase(name):
        phases.append((name, time.monotonic()))

    out = args.out
    os.makedirs(out, exist_ok=True)
    for name in ("disc.iso", "00file", "game.lba", "disc.json"):
        if os.path.exists(os.path.join(out, name)):
            os.remove(os.path.join(out, name))
    for name in ("expected", ".stage"):
        shutil.rmtree(os.path.join(out, name), ignore_errors=True)
    work = os.path.join(out, ".stage")
    stage = os.path.join(work, "tree")
    os.makedirs(work)
    image = os.path.join(out, "disc.iso")

    # 1. The table and its listing.
    placeholder = os.path.join(work, "placeholder")
    generated_listing = os.path.join(work, "generated.lba")
    run(
        [args.gen_table, "--plain-names", str(args.seed), str(args.count), str(args.episode), placeholder, generated_listing],
        "gen_table",
    )
    with open(placeholder, "rb") as f:
        table0 = f.read()
    with open(generated_listing, "rb") as f:
        listing0 = f.read()
    if extract_listing(args, placeholder, os.path.join(work, "extracted.lba")) != listing0:
        raise Fail("the extractor's listing of the generated table differs from gen_table's")
    lines = parse_listing(listing0)
    decoys = prepare_decoys(args, work, table0)
    phase("table")

    # 2. Sizes and places.
    rng = random.Random(args.seed)
    container_size = plan_files(args, rng, lines)

    # 3. and 4. Stage and master.
    stage_tree(stage, lines, container_size, table0, args.table_path, decoys)
    master(args, stage, image)
    phase("mastering")

    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        extents = iso_extents(iso)
        for name, length in [(CONTAINER, container_size), (args.table_path, len(table0))] + [
                (decoy.file, decoy.size) for decoy in decoys]:
            if extents.get("/" + name, (None, None))[1] != length:
                raise Fail(f"/{name} is not in the image with {length} bytes")
        loose = [line for line in lines if line.loose]
        for line in loose:
            if extents.get("/" + line.file, (None, None))[1] != line.size:
                raise Fail(f"/{line.file} is not in the image with {line.size} bytes")
        check_other_trees(iso, args, extents, [CONTAINER, args.table_path] + [line.file for line in loose]
                          + [decoy.file for decoy in decoys])
        image_sectors = iso.pvd.space_size
    finally:
        iso.close()
    container_sector = extents["/" + CONTAINER][0]
    table_sector = extents["/" + args.table_path][0]
    for decoy in decoys:
        decoy.sector = extents["/" + decoy.file][0]
    for line in lines:
        if line.loose:
            line.sector = extents["/" + line.file][0]
        elif line.shares is None:
            line.sector = container_sector + line.container_offset // SECTOR
    for line in lines:
        if line.shares is not None:
            line.sector = lines[line.shares].sector
    phase("extents")

    # The base sector: the generated one, unless a line lies below it. The
    # placeholder's sectors may lie anywhere up to 2^21 sectors above its
    # base; a lower base would push their offsets past 8 hexadecimal digits.
    # So tablebuild first sets every sector to the old base, then the new
    # base goes into byte 0.
    base = min([table0[0]] + [line.sector for line in lines])
    zeroed_listing = os.path.join(work, "zeroed.lba")
    zeroed = os.path.join(work, "zeroed")
    with open(zeroed_listing, "wb") as f:
        f.write(format_listing([Line(0, 0, line.position, line.path) for line in lines]))
    run([args.tablebuild, placeholder, zeroed_listing, zeroed], "tablebuild")
    with open(zeroed, "rb") as f:
        table1 = bytes([base]) + f.read()[1:]
    based = os.path.join(work, "based")
    with open(based, "wb") as f:
        f.write(table1)
    relisted = parse_listing(extract_listing(args, based, os.path.join(work, "based.lba")))
    if [(l.position, l.path) for l in relisted] != [(l.position, l.path) for l in lines]:
        raise Fail("the listing changed its lines with the base sector")
    for line in lines:
        line.offset = (line.sector - base) * SECTOR
        if line.offset >= OFFSET_LIMIT:
            raise Fail(f"{line.path}: data offset {line.offset:#x} needs more than 8 hexadecimal digits")
    listing = format_listing(lines)
    lba_path = os.path.join(out, "game.lba")
    table_path = os.path.join(out, "00file")
    with open(lba_path, "wb") as f:
        f.write(listing)
    run([args.tablebuild, based, lba_path, table_path], "tablebuild")
    with open(table_path, "rb") as f:
        table = f.read()
    if len(table) != len(table0):
        raise Fail(f"tablebuild wrote {len(table)} bytes, the placeholder on the disc has {len(table0)}")
    if extract_listing(args, table_path, os.path.join(work, "final.lba")) != listing:
        raise Fail("the extractor's listing of the final table differs from game.lba")
    finish_decoys(args, work, decoys, table, lines, image_sectors)
    phase("table rebuilt")

    # The bytes: the final table and each file, into the image where the
    # file system has them and into expected/.
    expected = os.path.join(out, "expected")
    fd = os.open(image, os.O_WRONLY)
    try:
        os.pwrite(fd, table, table_sector * SECTOR)
        for index, line in enumerate(lines):
            path = os.path.join(expected, line.file)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if line.shares is not None:
                continue  # copied below, once its owner is written
            at = line.sector * SECTOR
            with open(path, "wb") as f:
                for chunk in file_bytes(args.seed, index, line.size):
                    os.pwrite(fd, chunk, at)
                    f.write(chunk)
                    at += len(chunk)
        for line in lines:
            if line.shares is not None:
                shutil.copyfile(os.path.join(expected, lines[line.shares].file), os.path.join(expected, line.file))
        for decoy in decoys:
            if decoy.final is not None:
                os.pwrite(fd, decoy.final, decoy.sector * SECTOR)
    finally:
        os.close(fd)
    phase("file bytes")

    with open(image, "rb") as f:
        f.seek(table_sector * SECTOR)
        if f.read(len(table)) != table:
            raise Fail("the table read back from the image differs from 00file")
        for decoy in decoys:
            f.seek(decoy.sector * SECTOR)
            if f.read(len(decoy.staged)) != (decoy.staged if decoy.final is None else decoy.final):
                raise Fail(f"the decoy {decoy.path} read back from the image differs from what was written")

    description = {
        "seed": args.seed,
        "episode": args.episode,
        "tool": args.tool,
        "joliet": args.joliet,
        "udf": args.udf,
        "image_sectors": image_sectors,
        "base": base,
        "table": {"path": "/" + args.table_path, "sector": table_sector, "size": len(table)},
        "container": {"path": "/" + CONTAINER, "sector": container_sector, "size": container_size},
        "lines": [
            {
                "line": index + 1,
                "path": line.path,
                "file": line.file,
                "position": line.position,
                "sector": line.sector,
                "offset": line.offset,
                "size": line.size,
                "loose": line.loose,
                "shares": None if line.shares is None else line.shares + 1,
            }
            for index, line in enumerate(lines)
        ],
    }
    if decoys:
        description["decoys"] = [
            {"kind": decoy.kind, "path": decoy.path, "sector": decoy.sector, "size": decoy.size} for decoy in decoys
        ]
    with open(os.path.join(out, "disc.json"), "w") as f:
        json.dump(description, f, indent=1)
        f.write("\n")
    if not args.keep_stage:
        shutil.rmtree(work)
    phase("done")

    total = sum(line.size for line in lines if line.shares is None)
    print(
        f"{out}/disc.iso: {image_sectors} sectors, {len(lines)} lines "
        f"({sum(l.loose for l in lines)} loose, {sum(1 for l in lines if l.shares is not None)} shared, "
        f"{sum(1 for l in lines if l.size == 0)} empty), {total} bytes of file data, base sector {base}, "
        f"container at sector {container_sector}, table at sector {table_sector}"
    )
    last = started
    timing = []
    for name, when in phases:
        timing.append(f"{name} {when - last:.1f} s")
        last = when
    print("time: " + ", ".join(timing) + f"; {last - started:.1f} s in all")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="output folder (its earlier outputs are replaced)")
    parser.add_argument("--gen-table", required=True, help="the gen_table program")
    parser.add_argument("--extract", help="the extract program (episode 2)")
    parser.add_argument("--extractor", help="the extractor program (episode 1)")
    parser.add_argument("--tablebuild", required=True, help="the tablebuild program")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=200, help="listing lines (default 200)")
    parser.add_argument("--episode", type=int, choices=(1, 2), default=2, help="2: episode II/III layout, 1: episode I")
    parser.add_argument("--total-bytes", type=int, default=3 << 20, help="file data spread over the files (default 3 MiB)")
    parser.add_argument("--tool", choices=("xorriso", "genisoimage"), default="xorriso", help="mastering tool")
    parser.add_argument("--joliet", action="store_true", help="add a Joliet tree")
    parser.add_argument("--udf", action="store_true", help="add a UDF bridge (genisoimage only)")
    parser.add_argument("--loose-share", type=float, default=1 / 3, help="share of the files that lie loose (default 1/3)")
    parser.add_argument("--shared", type=int, help="lines pointing at another line's data (default 2, fewer below 16 lines)")
    parser.add_argument("--empty", type=int, help="lines of size 0 (default 3, fewer below 24 lines)")
    parser.add_argument("--keep-stage", action="store_true", help="keep the staged tree and work files in OUT/.stage")
    parser.add_argument("--table-path", default="/" + TABLE, help="where the table lies on the disc (default /00FILE)")
    parser.add_argument("--decoy", action="append", default=[], metavar="KIND:PATH",
                        help="a file beside the table that is not the table (repeatable); KIND: "
                        + ", ".join(DECOY_KINDS))
    args = parser.parse_args()
    try:
        args.table_path = disc_path(args.table_path, "--table-path")
        args.decoys = []
        for text in args.decoy:
            kind, _, path = text.partition(":")
            if kind == "padded-N" or kind not in DECOY_KINDS and not re.fullmatch(r"padded-[0-9]+", kind):
                raise ValueError(f"--decoy {text!r}: the kind is one of " + ", ".join(DECOY_KINDS))
            args.decoys.append((kind, "/" + disc_path(path, "--decoy")))
    except ValueError as e:
        parser.error(str(e))
    if reserved(args.table_path, [CONTAINER]):
        parser.error("--table-path: the container is /" + CONTAINER)
    args.decoy_files = [path[1:] for _, path in args.decoys]
    taken = [CONTAINER, args.table_path]
    for file in args.decoy_files:
        if reserved(file, taken):
            parser.error(f"--decoy /{file}: the path is taken by the container, the table or another decoy, "
                         "or one of them is a folder of it")
        taken.append(file)
    if args.shared is None:
        args.shared = min(2, args.count // 8)
    if args.empty is None:
        args.empty = min(3, args.count // 8)
    if args.udf and args.tool != "genisoimage":
        parser.error("--udf needs --tool genisoimage (xorriso writes no UDF)")
    if args.count < 1 or args.seed < 0 or args.total_bytes < 0 or args.shared < 0 or args.empty < 0:
        parser.error("--count must be at least 1; --seed, --total-bytes, --shared and --empty not negative")
    if args.total_bytes + args.count * SECTOR > OFFSET_LIMIT - (64 << 20):
        # Offsets from the base sector must stay below 4 GiB, file system and padding included.
        parser.error("--total-bytes too large: the data must fit in about 4 GiB with its padding")
    if not 0 <= args.loose_share <= 1:
        parser.error("--loose-share must lie between 0 and 1")
    if (args.extract if args.episode == 2 else args.extractor) is None:
        parser.error(f"episode {args.episode} needs {'--extract' if args.episode == 2 else '--extractor'}")
    try:
        make_disc(args)
    except Fail as e:
        print(f"make_game_disc: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
