#!/usr/bin/python3
"""End-to-end tests of lbaunpack and lbarepack on disc images mastered by
real tools (xorriso, genisoimage) and read back by independent readers
(pycdlib, xorriso), as a user runs the programs.

The programs under test come from the environment: DROVENNA_LBAUNPACK,
DROVENNA_LBAREPACK, DROVENNA_EXTRACT, DROVENNA_EXTRACTOR, DROVENNA_LBACHECK,
DROVENNA_TABLEBUILD (the Windows .exe files under Wine with
DROVENNA_RUNNER="wine"). The discs are made by tools/make_game_disc.py with
the native programs of DROVENNA_NATIVE_BUILD.
"""

import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import pycdlib

SECTOR = 2048
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
NATIVE = os.environ.get("DROVENNA_NATIVE_BUILD", os.path.join(ROOT, "build", "native"))
RUNNER = os.environ.get("DROVENNA_RUNNER", "").split()
WINDOWS = os.environ.get("DROVENNA_TARGET") == "windows"


def program(name):
    return os.environ.get("DROVENNA_" + name.upper(), os.path.join(NATIVE, name, name))


def run(name, *args, cwd=None, prefix=()):
    for attempt in range(2 if WINDOWS else 1):
        done = subprocess.run(list(prefix) + RUNNER + [program(name)] + [str(a) for a in args],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd)
        # Every run of ours prints its banner first. Under Wine on a loaded
        # machine a program now and then fails to start: status 1, not a
        # byte printed. That run never began, wrote nothing: once more.
        if not (WINDOWS and done.returncode != 0 and not done.stdout and not done.stderr):
            break
    out = done.stdout.decode("latin-1").replace("\r\n", "\n")
    err = done.stderr.decode("latin-1").replace("\r\n", "\n")
    return done.returncode, out, err


# Discs made once per configuration and shared by the tests.
_discs = {}
_work = tempfile.mkdtemp(prefix="drovenna-disc-tests-")


def disc(episode=2, tool="xorriso", joliet=True, udf=False, count=60, seed=7, total=1 << 20):
    key = (episode, tool, joliet, udf, count, seed, total)
    if key not in _discs:
        out = os.path.join(_work, "disc-%d" % len(_discs))
        command = ["/usr/bin/python3", os.path.join(ROOT, "tools", "make_game_disc.py"), "--out", out,
                   "--gen-table", os.path.join(NATIVE, "tools", "gen_table"),
                   "--extract", os.path.join(NATIVE, "extract", "extract"),
                   "--extractor", os.path.join(NATIVE, "extractor", "extractor"),
                   "--tablebuild", os.path.join(NATIVE, "tablebuild", "tablebuild"),
                   "--seed", str(seed), "--count", str(count), "--episode", str(episode),
                   "--total-bytes", str(total), "--tool", tool]
        if joliet:
            command.append("--joliet")
        if udf:
            command.append("--udf")
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(out, "disc.json")) as f:
            _discs[key] = (out, json.load(f))
    return _discs[key]


def written_bytes(pid):
    """The bytes a running process has passed to write calls (the kernel's count), or 0."""
    try:
        with open("/proc/%d/io" % pid) as f:
            return int(dict(line.split(": ") for line in f.read().splitlines())["wchar"])
    except (OSError, KeyError, ValueError):
        return 0


def tree(folder):
    """Every file under the folder: relative path -> bytes."""
    files = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return files


def without_records(files):
    """A work folder's files (tree) less the records that each short repack writes anew."""
    return {p: d for p, d in files.items() if p not in ("file-stamps.txt", "last-repack.txt")}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def directory_sectors(image, joliet):
    """The sectors of every directory of the ISO 9660 tree, and of the Joliet one."""
    iso = pycdlib.PyCdlib()
    iso.open(image)
    sectors = set()
    try:
        for kind in ["iso_path"] + (["joliet_path"] if joliet else []):
            for top, _, _ in iso.walk(**{kind: "/"}):
                record = iso.get_record(**{kind: top})
                first = record.extent_location()
                sectors |= set(range(first, first + (record.data_length + SECTOR - 1) // SECTOR))
    finally:
        iso.close()
    return sectors


def iso_paths_of(info, line):
    """The ways pycdlib names a loose file: its ISO 9660 record, and its Joliet one."""
    paths = [dict(iso_path="/" + line["file"].upper() + ";1")]
    if info["joliet"]:
        paths.append(dict(joliet_path="/" + line["file"]))
    return paths


def iso_path_of(info, line):
    return iso_paths_of(info, line)[-1]


def diagnostics(out, kind):
    return [l for l in out.splitlines() if (": %s: " % kind) in l]


# == Raw images ===================================================================

def make_raw(iso, raw, mode, form2=()):
    args = [os.path.join(NATIVE, "tools", "make_raw_image"), str(mode), iso, raw]
    for first, count in form2:
        args += [str(first), str(count)]
    subprocess.run(args, check=True)


# == Hostile tables ===============================================================

def episode1_table(names, base=0):
    """An episode I table of root files, one sector of data each (sectors 20, 21, ...)."""
    table = bytearray([base])
    for i, name in enumerate(names):
        table.append(len(name) + 1)  # lead: head length = lead byte + name
        table += name
        table += struct.pack("<I", 20 + i)[:3] + struct.pack("<I", 100)
    table.append(0)
    return bytes(table)


class Unpack(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=_work)

    def unpack(self, folder, image=None, table=None, listing=None, outdir=None):
        return run("lbaunpack", table or os.path.join(folder, "00file"), listing or os.path.join(folder, "game.lba"),
                   image or os.path.join(folder, "disc.iso"), outdir or os.path.join(self.work, "out"))

    def test_every_file_comes_out_as_written_on_the_disc(self):
        for episode, tool, joliet in [(2, "xorriso", True), (1, "xorriso", False), (2, "genisoimage", True),
                                      (1, "genisoimage", True)]:
            with self.subTest(episode=episode, tool=tool):
                folder, info = disc(episode=episode, tool=tool, joliet=joliet)
                out = os.path.join(self.work, "out-%d-%s" % (episode, tool))
                status, report, _ = self.unpack(folder, outdir=out)
                self.assertEqual(status, 0, report)
                self.assertEqual(tree(out), tree(os.path.join(folder, "expected")))
                self.assertIn("Summary: 2048-byte sectors; %d of %d files written" % (len(info["lines"]),
                                                                                    len(info["lines"])), report)

    def test_loose_files_match_an_independent_reader(self):
        folder, info = disc()
        out = os.path.join(self.work, "out")
        self.assertEqual(self.unpack(folder, outdir=out)[0], 0)
        iso = pycdlib.PyCdlib()
        iso.open(os.path.join(folder, "disc.iso"))
        try:
            loose = [l for l in info["lines"] if l["loose"]]
            self.assertTrue(loose)
            for line in loose:
                target = os.path.join(self.work, "pycdlib.bin")
                with open(target, "wb") as f:
                    iso.get_file_from_iso_fp(f, **iso_path_of(info, line))
                self.assertEqual(read(target), read(os.path.join(out, line["file"])), line["path"])
        finally:
            iso.close()

    def test_raw_images_of_both_modes(self):
        folder, info = disc()
        expected = tree(os.path.join(folder, "expected"))
        for mode in (1, 2):
            with self.subTest(mode=mode):
                raw = os.path.join(self.work, "disc-%d.bin" % mode)
                make_raw(os.path.join(folder, "disc.iso"), raw, mode)
                out = os.path.join(self.work, "raw-%d" % mode)
                status, report, _ = self.unpack(folder, image=raw, outdir=out)
                self.assertEqual(status, 0, report)
                self.assertEqual(tree(out), expected)
                self.assertIn("raw 2352-byte sectors, Mode %d" % mode, report)

    def test_form2_sectors_are_not_written_and_a_damaged_sector_is_an_error(self):
        folder, info = disc()
        lines = [l for l in info["lines"] if l["size"] > SECTOR and l["shares"] is None]
        form2, damaged = lines[0], lines[1]
        raw = os.path.join(self.work, "disc.bin")
        make_raw(os.path.join(folder, "disc.iso"), raw, 2, [(form2["sector"] + 1, 1)])
        with open(raw, "r+b") as f:  # one sync byte wrong
            f.seek((damaged["sector"] + 1) * 2352 + 5)
            f.write(b"\x00")
        out = os.path.join(self.work, "out")
        status, report, _ = self.unpack(folder, image=raw, outdir=out)
        self.assertEqual(status, 1, report)
        sharers = {l["line"] for l in info["lines"] if l["shares"] in (form2["line"], damaged["line"])}
        warned = [l for l in diagnostics(report, "warning") if "Form 2" in l]
        self.assertTrue(any(l.startswith("%s:%d: " % (os.path.join(folder, "game.lba"), form2["line"]))
                            for l in warned), report)
        errors = diagnostics(report, "error")
        self.assertTrue(any(":%d: error: not written: sector" % damaged["line"] in l for l in errors), report)
        written = tree(out)
        self.assertNotIn(form2["file"], written)
        self.assertNotIn(damaged["file"], written)
        expected = tree(os.path.join(folder, "expected"))
        for line in info["lines"]:
            if line["line"] not in (form2["line"], damaged["line"]) and line["line"] not in sharers:
                self.assertEqual(written.get(line["file"]), expected[line["file"]], line["path"])

    def test_refusals_write_nothing(self):
        folder, info = disc()
        listing = read(os.path.join(folder, "game.lba"))
        cut = os.path.join(self.work, "cut.iso")
        write(cut, read(os.path.join(folder, "disc.iso"))[: (info["table"]["sector"] + 1) * SECTOR])
        last_data = max(l["sector"] + (l["size"] + SECTOR - 1) // SECTOR for l in info["lines"])
        unaligned = os.path.join(self.work, "unaligned.lba")
        write(unaligned, listing[:7] + b"1" + listing[8:])
        full = os.path.join(self.work, "full")
        write(os.path.join(full, "mine.txt"), b"keep me")
        cases = [
            ("a listing that the check refuses", dict(listing=unaligned), 1, "not a multiple of 2048"),
            ("an image cut short", dict(image=cut), None, "beyond the end of the image"),
            ("an output folder that is not empty", dict(outdir=full), 0, "not empty"),
        ]
        for what, args, line, says in cases:
            with self.subTest(what):
                outdir = args.get("outdir", os.path.join(self.work, "never"))
                before = tree(outdir) if os.path.isdir(outdir) else None
                status, report, _ = self.unpack(folder, **dict(args, outdir=outdir))
                self.assertEqual(status, 1, report)
                found = [l for l in diagnostics(report, "error") if says in l]
                self.assertTrue(found, report)
                if line:
                    self.assertIn(":%d: error: " % line, found[0])
                self.assertEqual(tree(outdir) if os.path.isdir(outdir) else None, before)
                self.assertIn("refused, nothing written", report)
        self.assertLess(info["table"]["sector"] + 1, last_data)

    def test_a_hostile_table_writes_nothing_anywhere(self):
        image = os.path.join(self.work, "plain.iso")
        write(image, bytes(64 * SECTOR))
        hostile = [b"..", b".", b"CON", b"nul.txt", b"C:", b"a/../../x", b"a\x01", b"ends.", b"ends ", b"a*b",
                   b"..\\..\\evil", b"\\\\server"]
        for name in hostile:
            with self.subTest(name=name):
                case = tempfile.mkdtemp(dir=self.work)
                table = os.path.join(case, "00file")
                write(table, episode1_table([b"SAFE.BIN", name]))
                listing = os.path.join(case, "game.lba")
                self.assertEqual(run("extractor", table, listing)[0], 0)
                outdir = os.path.join(case, "inner", "out")
                os.makedirs(os.path.dirname(outdir))
                status, report, _ = run("lbaunpack", table, listing, image, outdir)
                self.assertEqual(status, 1, report)
                self.assertTrue([l for l in diagnostics(report, "error") if ":2: error: the path cannot be" in l],
                                report)
                self.assertEqual(sorted(os.listdir(os.path.dirname(outdir))), [])
                self.assertEqual(sorted(os.listdir(case)), ["00file", "game.lba", "inner"])

    def test_one_file_named_twice_or_as_a_folder(self):
        image = os.path.join(self.work, "plain.iso")
        write(image, bytes(64 * SECTOR))
        for what, names, pairs in [("letter case", [b"A.BIN", b"X", b"a.bin"], [(1, 3), (3, 1)]),
                                   ("same bytes", [b"A", b"A"], [(1, 2), (2, 1)])]:
            with self.subTest(what):
                case = tempfile.mkdtemp(dir=self.work)
                table, listing = os.path.join(case, "00file"), os.path.join(case, "game.lba")
                write(table, episode1_table(names))
                run("extractor", table, listing)
                status, report, _ = run("lbaunpack", table, listing, image, os.path.join(case, "out"))
                self.assertEqual(status, 1, report)
                for line, other in pairs:
                    self.assertIn("game.lba:%d: error: this path names the same file as line %d" % (line, other),
                                  report)
                self.assertFalse(os.path.exists(os.path.join(case, "out")))

    def test_a_file_that_is_a_folder_of_another_line(self):
        # Episode I: a directory record "A" holding "B", after a root file "A".
        table = bytearray([0])
        table += bytes([2]) + b"A" + struct.pack("<I", 20)[:3] + struct.pack("<I", 10)
        table += bytes([0x83, 0]) + b"A"
        table += bytes([2]) + b"B" + struct.pack("<I", 21)[:3] + struct.pack("<I", 10)
        table += b"\x00"
        table_path, listing = os.path.join(self.work, "00file"), os.path.join(self.work, "game.lba")
        write(table_path, bytes(table))
        self.assertEqual(run("extractor", table_path, listing)[0], 0)
        self.assertIn(b"\\A\\B", read(listing))
        image = os.path.join(self.work, "plain.iso")
        write(image, bytes(64 * SECTOR))
        status, report, _ = run("lbaunpack", table_path, listing, image, os.path.join(self.work, "out"))
        self.assertEqual(status, 1, report)
        self.assertIn("game.lba:2: error: a folder of this path is the file of line 1", report)
        self.assertIn("game.lba:1: error: this file is a folder in the path of line 2", report)

    @unittest.skipIf(WINDOWS, "file-size limits are a POSIX shell's")
    def test_a_full_disk_removes_the_file_being_written_and_keeps_the_others(self):
        table = bytearray([0])
        for name, sector, size in [(b"A.BIN", 20, 100), (b"BIG.BIN", 21, 1 << 20)]:
            table += bytes([len(name) + 1]) + name + struct.pack("<I", sector)[:3] + struct.pack("<I", size)
        table.append(0)
        table_path, listing = os.path.join(self.work, "00file"), os.path.join(self.work, "game.lba")
        write(table_path, bytes(table))
        self.assertEqual(run("extractor", table_path, listing)[0], 0)
        image = os.path.join(self.work, "plain.iso")
        write(image, bytes(21 * SECTOR) + b"d" * (1 << 20))
        out = os.path.join(self.work, "out")
        # Writes past 512 KiB fail as on a full disk.
        status, report, err = run("lbaunpack", table_path, listing, image, out,
                                  prefix=("bash", "-c", 'ulimit -f 512; trap "" XFSZ; exec "$@"', "lbaunpack"))
        self.assertEqual(status, 2, report + err)
        self.assertIn("Fatal error", err)
        self.assertEqual(os.listdir(out), ["A.BIN"])
        self.assertEqual(read(os.path.join(out, "A.BIN")), bytes(100))

    @unittest.skipIf(WINDOWS, "signals are POSIX's")
    def test_an_interrupted_run_leaves_no_half_file(self):
        # One file of 1 GiB at sector 20 of a sparse image: long enough to be
        # caught writing it.
        table = bytearray([0, len(b"BIG.BIN") + 1]) + b"BIG.BIN" + struct.pack("<I", 20)[:3] + struct.pack("<I", 1 << 30)
        table.append(0)
        table_path, listing = os.path.join(self.work, "00file"), os.path.join(self.work, "game.lba")
        write(table_path, bytes(table))
        self.assertEqual(run("extractor", table_path, listing)[0], 0)
        image = os.path.join(self.work, "big.iso")
        with open(image, "wb") as f:
            f.truncate(20 * SECTOR + (1 << 30))
        out = os.path.join(self.work, "out")
        process = subprocess.Popen(RUNNER + [program("lbaunpack"), table_path, listing, image, out],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 60
        while time.time() < deadline and not os.path.exists(os.path.join(out, "BIG.BIN")):
            time.sleep(0.001)
        process.send_signal(signal.SIGTERM)
        process.wait()
        self.assertNotEqual(process.returncode, 0)
        self.assertEqual(os.listdir(out), [])

    def test_a_partial_last_sector_is_a_warning(self):
        folder, info = disc()
        image = os.path.join(self.work, "odd.iso")
        write(image, read(os.path.join(folder, "disc.iso")) + b"\x00" * 100)
        out = os.path.join(self.work, "out")
        status, report, _ = self.unpack(folder, image=image, outdir=out)
        self.assertEqual(status, 0, report)
        self.assertIn("its last 100 bytes hold no file", report)


class Repack(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=_work)

    def repack(self, folder, files, image=None, new_image=None, new_listing=None, table=None, listing=None,
               prefix=()):
        return run("lbarepack", table or os.path.join(folder, "00file"), listing or os.path.join(folder, "game.lba"),
                   image or os.path.join(folder, "disc.iso"), files,
                   new_image or os.path.join(self.work, "new.iso"), new_listing or os.path.join(self.work, "new.lba"),
                   prefix=prefix)

    def assert_nothing_written(self):
        self.assertEqual([n for n in os.listdir(self.work) if n.startswith("new")], [])

    def new_table(self, info, image):
        data = read(image)
        at = info["table"]["sector"] * SECTOR
        return data[at: at + info["table"]["size"]]

    def test_no_change_gives_the_same_image_and_listing(self):
        folder, info = disc()
        unpacked = os.path.join(self.work, "unpacked")
        self.assertEqual(run("lbaunpack", os.path.join(folder, "00file"), os.path.join(folder, "game.lba"),
                             os.path.join(folder, "disc.iso"), unpacked)[0], 0)
        empty = os.path.join(self.work, "empty")
        os.makedirs(empty)
        for files in (empty, unpacked):
            with self.subTest(files=os.path.basename(files)):
                status, report, err = self.repack(folder, files)
                self.assertEqual(status, 0, report + err)
                self.assertEqual(read(os.path.join(self.work, "new.iso")), read(os.path.join(folder, "disc.iso")))
                self.assertEqual(read(os.path.join(self.work, "new.lba")), read(os.path.join(folder, "game.lba")))
                os.remove(os.path.join(self.work, "new.iso"))
                os.remove(os.path.join(self.work, "new.lba"))
        self.assertIn("%d unchanged" % len(info["lines"]), report)

    def test_placement_and_the_round_trip(self):
        for tool in ("xorriso", "genisoimage"):
            with self.subTest(tool=tool):
                self.work = tempfile.mkdtemp(dir=_work)
                self.placement_and_round_trip(*disc(count=80, seed=11, tool=tool))

    def placement_and_round_trip(self, folder, info):
        lines = info["lines"]
        by_sector = {}
        for l in lines:
            by_sector.setdefault((l["sector"], l["size"]), []).append(l)
        container = [l for l in lines if not l["loose"] and l["shares"] is None and l["size"] > 3 * SECTOR
                     and len(by_sector[(l["sector"], l["size"])]) == 1]
        loose = [l for l in lines if l["loose"] and l["size"] > SECTOR and len(by_sector[(l["sector"], l["size"])]) == 1]
        shared = [g for g in by_sector.values() if len(g) == 2 and g[0]["size"] > 0]
        self.assertTrue(len(container) >= 4 and loose and len(shared) >= 1, "the disc lacks the cases")
        expected = tree(os.path.join(folder, "expected"))
        files = os.path.join(self.work, "files")
        changes = {}  # line -> (new bytes, "in place" / "moved" / "unchanged")

        def replace(line, data, where):
            write(os.path.join(files, line["file"]), data)
            changes[line["line"]] = (data, where)

        smaller, same_sectors, grown, identical = container[:4]
        replace(smaller, b"s" * (smaller["size"] - SECTOR - 1), "in place")
        replace(same_sectors, b"t" * ((same_sectors["size"] + SECTOR - 1) // SECTOR * SECTOR), "in place")
        replace(grown, b"g" * (grown["size"] + 3 * SECTOR + 5), "moved")
        replace(identical, expected[identical["file"]], "unchanged")
        replace(loose[0], b"L" * (loose[0]["size"] + 2 * SECTOR), "moved")
        if len(loose) > 1:
            replace(loose[1], b"l" * (loose[1]["size"] // 2), "in place")
        alone, together = shared[0], shared[1] if len(shared) > 1 else None
        replace(alone[0], b"a" * 100, "moved")
        if together:
            for l in together:
                replace(l, b"T" * 10, "in place")

        status, report, err = self.repack(folder, files)
        self.assertEqual(status, 0, report + err)
        for line, (data, where) in changes.items():
            self.assertTrue([r for r in report.splitlines() if (":%d: " % line) in r and where in r],
                            "line %d not %s:\n%s" % (line, where, report))
        self.assertIn("verified", report)

        new_iso, new_lba = os.path.join(self.work, "new.iso"), os.path.join(self.work, "new.lba")
        new_table = os.path.join(self.work, "new-00file")
        write(new_table, self.new_table(info, new_iso))
        # The listing the new table gives is the new listing; lbacheck passes on it.
        extracted = os.path.join(self.work, "extracted.lba")
        self.assertEqual(run("extract" if info["episode"] == 2 else "extractor", new_table, extracted)[0], 0)
        self.assertEqual(read(extracted), read(new_lba))
        self.assertEqual(run("lbacheck", new_table, new_lba)[0], 0)
        # Unpacking the new image gives the replacements and every other file unchanged.
        again = os.path.join(self.work, "again")
        status, report, _ = run("lbaunpack", new_table, new_lba, new_iso, again)
        self.assertEqual(status, 0, report)
        got = tree(again)
        for line in lines:
            want = changes[line["line"]][0] if line["line"] in changes else expected[line["file"]]
            self.assertEqual(got[line["file"]], want, line["path"])
        # An independent reader sees the new contents and sizes of the loose
        # files, and the new volume size.
        iso = pycdlib.PyCdlib()
        iso.open(new_iso)
        try:
            for line in [l for l in lines if l["loose"] and l["line"] in changes]:
                for tree_path in iso_paths_of(info, line):
                    target = os.path.join(self.work, "read.bin")
                    with open(target, "wb") as f:
                        iso.get_file_from_iso_fp(f, **tree_path)
                    self.assertEqual(read(target), changes[line["line"]][0], line["path"])
            self.assertEqual(iso.pvd.space_size * SECTOR, os.path.getsize(new_iso))
        finally:
            iso.close()
        # Every sector that nothing was written to is unchanged.
        old, new = read(os.path.join(folder, "disc.iso")), read(new_iso)
        self.assertGreater(len(new), len(old))
        written = set(range(info["table"]["sector"], info["table"]["sector"] + info["table"]["size"] // SECTOR + 1))
        written |= set(range(16, 24)) | directory_sectors(os.path.join(folder, "disc.iso"), info["joliet"])
        for line in lines:
            if line["line"] in changes and changes[line["line"]][1] == "in place":
                written |= set(range(line["sector"], line["sector"] + (line["size"] + SECTOR - 1) // SECTOR))
        for s in range(len(old) // SECTOR):
            if s not in written and old[s * SECTOR:(s + 1) * SECTOR] != new[s * SECTOR:(s + 1) * SECTOR]:
                self.fail("sector %d changed" % s)

    def test_an_empty_replacement_of_shared_data_leaves_the_other_line_its_data(self):
        folder, info = disc(count=80, seed=11)
        groups = {}
        for l in info["lines"]:
            groups.setdefault((l["sector"], l["size"]), []).append(l)
        shared = [g for g in groups.values() if len(g) == 2 and g[0]["size"] > 0][0]
        files = os.path.join(self.work, "files")
        write(os.path.join(files, shared[0]["file"]), b"")
        status, report, _ = self.repack(folder, files)
        self.assertEqual(status, 0, report)
        new_table = os.path.join(self.work, "new-00file")
        write(new_table, self.new_table(info, os.path.join(self.work, "new.iso")))
        again = os.path.join(self.work, "again")
        self.assertEqual(run("lbaunpack", new_table, os.path.join(self.work, "new.lba"),
                             os.path.join(self.work, "new.iso"), again)[0], 0)
        expected = tree(os.path.join(folder, "expected"))
        self.assertEqual(read(os.path.join(again, shared[0]["file"])), b"")
        self.assertEqual(read(os.path.join(again, shared[1]["file"])), expected[shared[1]["file"]])

    def test_a_listing_that_changes_the_table_itself_gives_what_tablebuild_makes(self):
        folder, info = disc()
        lines = [l for l in info["lines"] if l["size"] > SECTOR and l["shares"] is None]
        edited, replaced = lines[0], lines[1]
        # The user shortened one line's size by hand; another file is replaced.
        data = read(os.path.join(folder, "game.lba"))
        start = 0
        for _ in range(edited["line"] - 1):
            start = data.index(b"\r\n", start) + 2
        listing = os.path.join(self.work, "edited.lba")
        write(listing, data[:start + 9] + b"%08X" % (edited["size"] - 1) + data[start + 17:])
        files = os.path.join(self.work, "files")
        write(os.path.join(files, replaced["file"]), b"r" * (replaced["size"] + 3 * SECTOR))
        status, report, _ = self.repack(folder, files, listing=listing)
        self.assertEqual(status, 0, report)
        made = os.path.join(self.work, "tablebuild.bin")
        self.assertEqual(run("tablebuild", os.path.join(folder, "00file"), os.path.join(self.work, "new.lba"), made)[0],
                         0)
        self.assertEqual(self.new_table(info, os.path.join(self.work, "new.iso")), read(made))

    def test_refusals_write_nothing(self):
        folder, info = disc()
        table, listing, image = (os.path.join(folder, n) for n in ("00file", "game.lba", "disc.iso"))
        empty = os.path.join(self.work, "empty")
        os.makedirs(empty)
        unknown = os.path.join(self.work, "unknown")
        write(os.path.join(unknown, "NOT", "THERE.BIN"), b"x")
        folder_for_file = os.path.join(self.work, "folder")
        os.makedirs(os.path.join(folder_for_file, info["lines"][0]["file"]))
        other_table = os.path.join(self.work, "other-00file")
        write(other_table, read(table) + b"\x01")  # a byte after the end byte: the check passes
        raw = os.path.join(self.work, "disc.bin")
        make_raw(image, raw, 1)
        unaligned = os.path.join(self.work, "unaligned.lba")
        data = read(listing)
        write(unaligned, data[:7] + b"1" + data[8:])
        twice = os.path.join(self.work, "twice.iso")
        stage = os.path.join(self.work, "stage")
        write(os.path.join(stage, "A.BIN"), read(table))
        write(os.path.join(stage, "B.BIN"), read(table))
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-o", twice, stage], check=True,
                       stderr=subprocess.DEVNULL)
        cut = os.path.join(self.work, "cut.iso")
        write(cut, read(image)[: (info["table"]["sector"] + 1) * SECTOR])
        beyond = [l for l in info["lines"] if l["sector"] > info["table"]["sector"] and l["size"] > 0][0]
        replaced_beyond = os.path.join(self.work, "beyond")
        write(os.path.join(replaced_beyond, beyond["file"]), b"b")
        cases = [
            ("old data beyond the end of the image", dict(files=replaced_beyond, image=cut), "beyond the end"),
            ("a file that names no line", dict(files=unknown), "names no line"),
            ("a folder where a line names a file", dict(files=folder_for_file), "is a folder where"),
            ("a table that is not on the disc", dict(files=empty, table=other_table), "nowhere on this disc"),
            ("a table on the disc twice", dict(files=empty, image=twice), "more than once"),
            ("a new sheet for a raw image given alone", dict(files=empty, image=raw,
                                                             new_image=os.path.join(self.work, "new.cue")),
             "only for an image given by its sheet"),
            ("a listing the check refuses", dict(files=empty, listing=unaligned), "not a multiple of 2048"),
            ("the new image over the image", dict(files=empty, new_image=image), "is the input"),
            ("the new listing over the listing", dict(files=empty, new_listing=listing), "is the input"),
            ("both outputs one file", dict(files=empty, new_listing=os.path.join(self.work, "new.iso")), "one file"),
        ]
        before = {p: read(p) for p in (table, listing, image)}
        for what, args, says in cases:
            with self.subTest(what):
                status, report, err = self.repack(folder, **args)
                self.assertEqual(status, 1, report + err)
                self.assertTrue([l for l in diagnostics(report, "error") if says in l], report)
                self.assertIn("refused, nothing written", report)
                self.assert_nothing_written()
        self.assertEqual({p: read(p) for p in before}, before)

    def test_a_new_sector_beyond_the_table_field(self):
        folder, info = disc()
        big = os.path.join(self.work, "big.iso")
        shutil.copyfile(os.path.join(folder, "disc.iso"), big)
        os.truncate(big, (1 << 24) * SECTOR)  # sparse: 32 GiB that take no room
        line = [l for l in info["lines"] if l["size"] > 0 and l["shares"] is None][0]
        files = os.path.join(self.work, "files")
        write(os.path.join(files, line["file"]), b"x" * (line["size"] + 4 * SECTOR))
        status, report, _ = self.repack(folder, files, image=big)
        self.assertEqual(status, 1, report)
        self.assertIn(":%d: error: the new sector 1000000" % line["line"], report)
        self.assert_nothing_written()

    def test_an_image_shorter_than_its_volume(self):
        # Cut off in the volume's last sectors (which hold no file), whole or
        # in the middle of a sector: moved data still goes after the volume,
        # and the sectors between the image's end and it (a partial last one
        # among them) are zeros; everything else is as the whole image gives.
        folder, info = disc()
        line = [l for l in info["lines"] if l["size"] > 0 and l["shares"] is None][0]
        files = os.path.join(self.work, "files")
        write(os.path.join(files, line["file"]), b"m" * (line["size"] + 3 * SECTOR + 1))
        whole = read(os.path.join(folder, "disc.iso"))
        volume = len(whole) // SECTOR
        data_end = max(l["sector"] + (l["size"] + SECTOR - 1) // SECTOR for l in info["lines"])
        self.assertGreater(volume - data_end, 40, "the disc has no padding to cut")
        # Bytes that are not zeros where the cut falls, so that a sector left
        # as it was shows.
        whole = whole[:(volume - 40) * SECTOR] + b"\xee" * (40 * SECTOR)
        write(os.path.join(self.work, "whole.iso"), whole)
        status, report, err = self.repack(folder, files, image=os.path.join(self.work, "whole.iso"))
        self.assertEqual(status, 0, report + err)
        from_whole = read(os.path.join(self.work, "new.iso"))
        for cut in (volume - 30, volume - 30 + 1000 / SECTOR):
            with self.subTest(cut=cut):
                short = os.path.join(self.work, "short.iso")
                write(short, whole[:int(cut * SECTOR)])
                for name in ("new.iso", "new.lba"):
                    os.remove(os.path.join(self.work, name))
                status, report, err = self.repack(folder, files, image=short)
                self.assertEqual(status, 0, report + err)
                kept = int(cut) * SECTOR
                self.assertEqual(read(os.path.join(self.work, "new.iso")),
                                 from_whole[:kept] + bytes(volume * SECTOR - kept) + from_whole[volume * SECTOR:])

    def test_udf_is_kept_true(self):
        # The readers' side of it is in udf_repack_test.py.
        folder, info = disc(tool="genisoimage", udf=True)
        line = [l for l in info["lines"] if l["size"] > 0 and l["shares"] is None and l["loose"]][0]
        files = os.path.join(self.work, "files")
        write(os.path.join(files, line["file"]), b"u" * (line["size"] + 4 * SECTOR))
        status, report, _ = self.repack(folder, files)
        self.assertEqual(status, 0, report)
        self.assertFalse([l for l in diagnostics(report, "warning") if "UDF" in l], report)
        self.assertIn("UDF: 1 file entries updated", report)

    @unittest.skipIf(WINDOWS, "file-size limits are a POSIX shell's")
    def test_a_full_disk_leaves_nothing(self):
        folder, info = disc()
        line = [l for l in info["lines"] if l["size"] > 0 and l["shares"] is None][0]
        files = os.path.join(self.work, "files")
        write(os.path.join(files, line["file"]), b"f" * (line["size"] + 64 * SECTOR))
        # The image is copied whole, then the write past the limit fails as on a full disk.
        limit_kib = os.path.getsize(os.path.join(folder, "disc.iso")) // 1024 + 16
        status, report, err = self.repack(folder, files, prefix=(
            "bash", "-c", 'ulimit -f %d; trap "" XFSZ; exec "$@"' % limit_kib, "lbarepack"))
        self.assertEqual(status, 2, report + err)
        self.assertIn("Fatal error", err)
        self.assert_nothing_written()

    @unittest.skipIf(WINDOWS, "signals are POSIX's")
    def test_an_interrupted_run_leaves_nothing(self):
        folder, info = disc()
        line = [l for l in info["lines"] if l["size"] > 0 and l["shares"] is None][0]
        files = os.path.join(self.work, "files")
        big = os.path.join(files, line["file"])
        os.makedirs(os.path.dirname(big), exist_ok=True)
        with open(big, "wb") as f:
            f.truncate(1 << 30)  # 1 GiB, sparse: long enough to be caught writing it
        process = subprocess.Popen(RUNNER + [program("lbarepack"), os.path.join(folder, "00file"),
                                             os.path.join(folder, "game.lba"), os.path.join(folder, "disc.iso"),
                                             files, os.path.join(self.work, "new.iso"),
                                             os.path.join(self.work, "new.lba")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Caught writing: the new image under way has no name to wait for
        # (Linux makes it nameless), so its first megabytes written tell.
        deadline = time.time() + 60
        while time.time() < deadline and process.poll() is None and written_bytes(process.pid) < (8 << 20):
            time.sleep(0.001)
        process.send_signal(signal.SIGTERM)
        process.wait()
        self.assertNotEqual(process.returncode, 0)
        self.assert_nothing_written()


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(_work, ignore_errors=True)
