#!/usr/bin/python3
"""The short forms of the image programs, end to end: `lbaunpack image
workdir` finds the game's table among the disc's files and writes
workdir/00file, workdir/game.lba and workdir/files/; `lbarepack image
workdir newimage` packs workdir/files back and writes the new listing beside
newimage.

The discs come from tools/make_game_disc.py, with the table under other
names and folders and decoys beside it (--table-path, --decoy); some are
then damaged here (directory loops, records that leave the image, a table
that one tree does not name). What the programs find is judged from outside:
the scores are counted here from pycdlib's view of the disc and the listings
that extract and extractor write of the candidates' bytes.
"""

import json
import os
import random
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import pycdlib

import disc_programs_test as common
from disc_programs_test import (NATIVE, ROOT, RUNNER, SECTOR, WINDOWS, diagnostics, make_raw, program, read, run,
                                tree, without_records, write)

MAX_CANDIDATE = 64 << 20
LONG_FORM = "give the table and its listing: lbaunpack 00file lbaname image outdir"
LAYOUT = {2: "episode II/III", 1: "episode I"}

FOUND = re.compile(r"^The table on the disc: (?P<path>.+) \(sector (?P<sector>[0-9A-F]{6})\), (?P<size>\d+) bytes, "
                   r"(?P<layout>episode II/III|episode I) layout: (?P<lined>\d+) of (?P<records>\d+) records line up "
                   r"with the disc$", re.M)
RUNNER_UP = re.compile(r"^The best other candidate: (?P<path>.+) \(sector (?P<sector>[0-9A-F]{6})\), "
                       r"(?P<layout>episode II/III|episode I) layout: (?P<lined>\d+) of (?P<records>\d+) records line "
                       r"up with the disc$", re.M)
NO_OTHER = re.compile(r"^No other of the (\d+) files looked at reads as a table$", re.M)
SEVERAL = re.compile(r": error: (\d+) files read equally well as the game's table \((\d+) of (\d+) records line up "
                     r"with the disc\): (.+); the sectors the game reads cannot be told; " + re.escape(LONG_FORM) + "$",
                     re.M)
NONE = re.compile(r": error: no file of the disc reads as a game table: (\d+) files of at most 64 MiB were read with "
                  r"the walks of extract and extractor, and none has a file record that lines up with the disc; "
                  + re.escape(LONG_FORM) + "$", re.M)

# The discs. The table under other names and folders, both layouts, both
# mastering tools, decoys of every kind.
FOLDER_AND_DECOYS = dict(table_path="/SYSTEM/TABLE.DAT",
                         decoys=("other:/OTHER/00FILE", "truncated:/00FILE", "random:/RANDOM.BIN", "text:/README.TXT"))
EPISODE_1_DEEP = dict(episode=1, tool="genisoimage", table_path="/A/B/C/LBA.TBL",
                      decoys=("demo:/DEMO/00FILE", "other:/OTHER/00FILE", "truncated:/A/B/00FILE.BAK"))
EPISODE_1_NO_JOLIET = dict(episode=1, joliet=False, decoys=("other:/OTHER.TBL", "text:/00FILE.TXT"))
UDF_LINK_HUGE = dict(tool="genisoimage", udf=True, table_path="/GAME/00FILE",
                     decoys=("link:/LINK/00FILE", "padded-%d:/BIG/PAD.BIN" % (MAX_CANDIDATE + 1), "random:/RANDOM.BIN"))
PLAIN = dict()
LARGE_TABLE = dict(count=16000)


_discs = {}


def game_disc(episode=2, tool="xorriso", joliet=True, udf=False, table_path=None, decoys=(), seed=7, count=60,
              loose_share=None):
    """A disc of tools/make_game_disc.py: its folder and disc.json."""
    key = (episode, tool, joliet, udf, table_path, tuple(decoys), seed, count, loose_share)
    if key not in _discs:
        out = os.path.join(common._work, "short-disc-%d" % len(_discs))
        command = ["/usr/bin/python3", os.path.join(ROOT, "tools", "make_game_disc.py"), "--out", out,
                   "--gen-table", os.path.join(NATIVE, "tools", "gen_table"),
                   "--extract", os.path.join(NATIVE, "extract", "extract"),
                   "--extractor", os.path.join(NATIVE, "extractor", "extractor"),
                   "--tablebuild", os.path.join(NATIVE, "tablebuild", "tablebuild"),
                   "--seed", str(seed), "--count", str(count), "--episode", str(episode),
                   "--total-bytes", str(1 << 20), "--tool", tool]
        if joliet:
            command.append("--joliet")
        if udf:
            command.append("--udf")
        if table_path:
            command += ["--table-path", table_path]
        for decoy in decoys:
            command += ["--decoy", decoy]
        if loose_share is not None:
            command += ["--loose-share", str(loose_share)]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(out, "disc.json")) as f:
            _discs[key] = (out, json.load(f))
    return _discs[key]


def decoy(info, kind):
    return [d for d in info.get("decoys", []) if d["kind"] == kind][0]


def sectors_of(size):
    return (size + SECTOR - 1) // SECTOR


def run_bounded(name, *args, timeout=300):
    """A run that must end by itself: a hang is a failure, not a stuck suite."""
    done = subprocess.run(RUNNER + [program(name)] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)
    return (done.returncode, done.stdout.decode("latin-1").replace("\r\n", "\n"),
            done.stderr.decode("latin-1").replace("\r\n", "\n"))


# == The disc seen from outside ===================================================

def disc_files(image):
    """(first sector, length) of every non-empty file of the ISO 9660 tree,
    by pycdlib. make_game_disc checks that Joliet and UDF name the same."""
    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        files = set()
        for top, _, names in iso.walk(iso_path="/"):
            for name in names:
                record = iso.get_record(iso_path=top.rstrip("/") + "/" + name)
                if record.data_length > 0:
                    files.add((record.extent_location(), record.data_length))
        return files
    finally:
        iso.close()


def listing_records(listing):
    """(data offset, size) of every line of a listing."""
    records = []
    for text in listing.rstrip(b"\0").split(b"\r\n")[:-1]:
        fields = text.split(b"|", 3)
        records.append((int(fields[0], 16), int(fields[1], 16)))
    return records


def walk(table, episode, scratch):
    """The listing that extract (episode 2) or extractor (1) writes of these bytes; None when it refuses them."""
    path = os.path.join(tempfile.mkdtemp(dir=scratch), "candidate")
    write(path, table)
    name = "extract" if episode == 2 else "extractor"
    done = subprocess.run([os.path.join(NATIVE, name, name), path, path + ".lba"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    return read(path + ".lba") if done.returncode == 0 else None


def score(table, episode, image, scratch):
    """(records that line up, non-empty records) of a table on this disc:
    a record lines up when its data lies inside the image and is a file of
    the disc, or lies inside one."""
    files = disc_files(image)
    image_sectors = os.path.getsize(image) // SECTOR
    lined = records = 0
    for offset, size in listing_records(walk(table, episode, scratch)):
        if size == 0:
            continue
        records += 1
        first = offset // SECTOR + table[0]
        end = first + sectors_of(size)
        if end <= image_sectors and any((first, size) == (f, n) or f <= first and end <= f + sectors_of(n)
                                        for f, n in files):
            lined += 1
    return lined, records


def candidates(image):
    return len([f for f in disc_files(image) if f[1] <= MAX_CANDIDATE])


def per_file_lines(report):
    """lbarepack's line for each replaced file, from the listing's name on."""
    return [l[l.index("game.lba:"):] for l in report.splitlines() if "game.lba:" in l]


def place(path, sector):
    return "%s (sector %06X)" % (path, sector)


# == ISO 9660 directory records, read and patched here ============================

def directory_records(data):
    """The root extent of every tree (primary, then supplementary), and
    every record of them, read from the bytes without trust: (tree, byte
    offset of the record, extent, length, is a directory, name bytes). Each
    directory is read once."""
    found, roots = [], []
    sector = 16
    tree_number = 0
    while (sector + 1) * SECTOR <= len(data) and data[sector * SECTOR + 1: sector * SECTOR + 6] == b"CD001":
        descriptor = sector * SECTOR
        kind = data[descriptor]
        sector += 1
        if kind == 255:
            break
        if kind not in (1, 2):
            continue
        root = descriptor + 156
        roots.append(struct.unpack_from("<I", data, root + 2)[0])
        pending = [(roots[-1], struct.unpack_from("<I", data, root + 10)[0])]
        seen = set()
        while pending:
            extent, length = pending.pop()
            if extent in seen or (extent + sectors_of(length)) * SECTOR > len(data):
                continue
            seen.add(extent)
            for s in range(extent, extent + sectors_of(length)):
                at = s * SECTOR
                while at < (s + 1) * SECTOR and data[at] > 0:
                    size, name_length = data[at], data[at + 32]
                    name = data[at + 33: at + 33 + name_length]
                    first, = struct.unpack_from("<I", data, at + 2)
                    length_, = struct.unpack_from("<I", data, at + 10)
                    is_dir = bool(data[at + 25] & 2)
                    if name not in (b"\0", b"\1"):
                        found.append((tree_number, at, first, length_, is_dir, name))
                        if is_dir:
                            pending.append((first, length_))
                    at += size
        tree_number += 1
    return roots, found


def patch_record(data, at, extent, length):
    """Sets a record's extent and data length, both byte orders."""
    data[at + 2: at + 10] = struct.pack("<I", extent) + struct.pack(">I", extent)
    data[at + 10: at + 18] = struct.pack("<I", length) + struct.pack(">I", length)


def name_is(name, text):
    """An ISO 9660 name ("NAME.EXT;1") or a Joliet one (UCS-2) is this text."""
    return name.split(b";")[0].rstrip(b".") == text.encode() or name == text.encode("utf-16-be")


# == The tests ====================================================================

class ShortTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=common._work)

    def path(self, *names):
        return os.path.join(self.work, *names)

    def unpack(self, image, workdir, cwd=None):
        return run("lbaunpack", image, workdir, cwd=cwd)

    def repack(self, image, workdir, new_image, cwd=None):
        return run("lbarepack", image, workdir, new_image, cwd=cwd)

    def assert_unpacked(self, folder, workdir, report):
        """The work folder holds the disc's table, its listing and every game file."""
        self.assertEqual(sorted(os.listdir(workdir)), ["00file", "file-stamps.txt", "file-systems.txt", "files", "game.lba", "source.txt"])
        self.assertEqual(read(os.path.join(workdir, "00file")), read(os.path.join(folder, "00file")))
        self.assertEqual(read(os.path.join(workdir, "game.lba")), read(os.path.join(folder, "game.lba")))
        self.assertEqual(tree(os.path.join(workdir, "files")), tree(os.path.join(folder, "expected")))
        self.assertRegex(report, r"Summary: .*; (\d+) of \1 files written")

    def assert_found(self, report, info, path=None):
        found = FOUND.search(report)
        self.assertTrue(found, report)
        records = len([l for l in info["lines"] if l["size"] > 0])
        self.assertEqual(found["path"], path or info["table"]["path"], report)
        self.assertEqual(int(found["sector"], 16), info["table"]["sector"], report)
        self.assertEqual((int(found["size"]), found["layout"]), (info["table"]["size"], LAYOUT[info["episode"]]))
        self.assertEqual((int(found["lined"]), int(found["records"])), (records, records), report)

    def assert_no_work_folder(self, workdir, existed):
        if existed:
            self.assertEqual(os.listdir(workdir), [])
        else:
            self.assertFalse(os.path.exists(workdir))


class Finding(ShortTest):
    def test_the_table_is_found_under_any_name_beside_decoys(self):
        # The table of another disc scores more records that line up than
        # the real one, but a smaller share; the demo disc's table has every
        # record lining up, but fewer.
        for i, (name, config, runner_up) in enumerate([
            ("xorriso, a folder, a decoy at /00FILE", FOLDER_AND_DECOYS, "other"),
            ("genisoimage, episode I, deep", EPISODE_1_DEEP, "demo"),
            ("xorriso, episode I, no Joliet", EPISODE_1_NO_JOLIET, "other"),
            ("UDF, a hard link, a file over 64 MiB", UDF_LINK_HUGE, None),
        ]):
            with self.subTest(name):
                folder, info = game_disc(**config)
                image = os.path.join(folder, "disc.iso")
                workdir = self.path("work-%d" % i)
                status, report, err = self.unpack(image, workdir)
                self.assertEqual(status, 0, report + err)
                if config is UDF_LINK_HUGE:  # one extent, two names: either names it
                    self.assertIn(FOUND.search(report)["path"], (info["table"]["path"], decoy(info, "link")["path"]))
                    self.assert_found(report, info, path=FOUND.search(report)["path"])
                else:
                    self.assert_found(report, info)
                self.assert_unpacked(folder, workdir, report)
                other = RUNNER_UP.search(report)
                if runner_up is None:
                    self.assertIsNone(other, report)
                    self.assertEqual(int(NO_OTHER.search(report)[1]), candidates(image), report)
                    continue
                self.assertTrue(other, report)
                d = decoy(info, runner_up)
                self.assertEqual((other["path"], int(other["sector"], 16)), (d["path"], d["sector"]))
                self.assertEqual(other["layout"], LAYOUT[info["episode"]])
                data = read(image)[d["sector"] * SECTOR: d["sector"] * SECTOR + d["size"]]
                lined, records = score(data, info["episode"], image, self.work)
                self.assertEqual((int(other["lined"]), int(other["records"])), (lined, records), report)
                self.assertTrue(0 < lined <= records)
                if runner_up == "other":
                    self.assertGreater(lined, int(FOUND.search(report)["lined"]))

    def test_a_tie_between_the_walks_takes_the_episode_2_layout(self):
        # Root files only, each name led by "P": the episode I walk reads
        # "PA.BIN", the episode II/III walk reads the merge byte P (copy
        # count 0: a whole name) and "A.BIN", at the same location fields.
        names = [b"PA.BIN", b"PB.BIN", b"PC.BIN"]

        def table(data_sector):
            t = bytearray([0])
            for i, name in enumerate(names):
                t += bytes([len(name) + 1]) + name
                t += struct.pack("<I", data_sector + i)[:3] + struct.pack("<I", 700 * (i + 1))
            return bytes(t + b"\0")

        stage = self.path("stage")
        write(os.path.join(stage, "TABLE.BIN"), table(0))
        container = random.Random(5).randbytes(4 * SECTOR)
        write(os.path.join(stage, "DATA.BIN"), container)
        image = self.path("tie.iso")
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-o", image, stage], check=True,
                       stderr=subprocess.DEVNULL)
        files = {}
        iso = pycdlib.PyCdlib()
        iso.open(image)
        for name in ("TABLE.BIN", "DATA.BIN"):
            files[name] = iso.get_record(iso_path="/%s;1" % name).extent_location()
        iso.close()
        real = table(files["DATA.BIN"])
        data = bytearray(read(image))
        data[files["TABLE.BIN"] * SECTOR: files["TABLE.BIN"] * SECTOR + len(real)] = real
        write(image, bytes(data))
        two, one = walk(real, 2, self.work), walk(real, 1, self.work)
        self.assertEqual(listing_records(two), listing_records(one))  # the same records, so the same score
        self.assertNotEqual(two, one)

        workdir = self.path("work")
        status, report, err = self.unpack(image, workdir)
        self.assertEqual(status, 0, report + err)
        self.assertEqual(FOUND.search(report)["layout"], "episode II/III", report)
        self.assertEqual(FOUND.search(report)["lined"], "3", report)
        self.assertEqual(read(os.path.join(workdir, "game.lba")), two)
        self.assertEqual(tree(os.path.join(workdir, "files")),
                         {"A.BIN": container[:700], "B.BIN": container[SECTOR: SECTOR + 1400],
                          "C.BIN": container[2 * SECTOR: 2 * SECTOR + 2100]})

    def test_a_table_that_only_one_tree_names_is_found_there(self):
        # Every ISO 9660 record of the table's extent is sent to sector 0
        # (zeros: no table): only Joliet, or only UDF, still names it.
        for what, config, trees, path in [
            ("Joliet", FOLDER_AND_DECOYS, {0}, "/SYSTEM/TABLE.DAT"),
            ("UDF", UDF_LINK_HUGE, {0, 1}, None),
        ]:
            with self.subTest(what):
                folder, info = game_disc(**config)
                data = bytearray(read(os.path.join(folder, "disc.iso")))
                hidden = 0
                for tree_number, at, extent, length, is_dir, _ in directory_records(data)[1]:
                    if tree_number in trees and extent == info["table"]["sector"]:
                        patch_record(data, at, 0, length)
                        hidden += 1
                self.assertEqual(hidden, len(trees) * (2 if config is UDF_LINK_HUGE else 1))
                image = self.path(what + ".iso")
                write(image, bytes(data))
                workdir = self.path(what)
                status, report, err = self.unpack(image, workdir)
                self.assertEqual(status, 0, report + err)
                found = FOUND.search(report)
                self.assertTrue(found, report)
                if path is None:
                    self.assertRegex(found["path"], r"^\(UDF entry at sector \d+\)$")
                self.assert_found(report, info, path=path or found["path"])
                self.assert_unpacked(folder, workdir, report)


class Refusals(ShortTest):
    def test_several_best_candidates_are_named_and_refused(self):
        # Copies at other sectors, whether their bytes differ (zeros after
        # the end byte) or not; a copy of exactly 64 MiB is still a candidate.
        for i, (what, config, existed) in enumerate([
            ("a copy", dict(decoys=("copy:/BACKUP/00FILE",)), False),
            ("a copy and a longer copy, episode I", dict(episode=1, tool="genisoimage", decoys=(
                "copy:/BACKUP/00FILE", "padded-4096:/BACKUP/00FILE.OLD")), True),
            ("a copy of 64 MiB", dict(decoys=("padded-%d:/BIG/PAD.BIN" % MAX_CANDIDATE,)), False),
        ]):
            with self.subTest(what):
                folder, info = game_disc(**config)
                workdir = self.path("work-%d" % i)
                if existed:
                    os.makedirs(workdir)
                status, report, err = self.unpack(os.path.join(folder, "disc.iso"), workdir)
                self.assertEqual(status, 1, report + err)
                several = SEVERAL.search(report)
                self.assertTrue(several, report)
                wanted = {place(info["table"]["path"], info["table"]["sector"])}
                wanted |= {place(d["path"], d["sector"]) for d in info["decoys"]}
                records = len([l for l in info["lines"] if l["size"] > 0])
                self.assertEqual(int(several[1]), len(wanted))
                self.assertEqual((int(several[2]), int(several[3])), (records, records))
                self.assertEqual(set(several[4].split(", ")), wanted)
                self.assertIn("refused, nothing written", report)
                self.assertIsNone(FOUND.search(report))
                self.assert_no_work_folder(workdir, existed)

    def test_a_disc_without_a_table_is_refused(self):
        # The table's sectors zeroed: what is left are decoys that decode
        # partly (a truncated table), random bytes, text and game files.
        folder, info = game_disc(decoys=("truncated:/00FILE.OLD", "random:/RANDOM.BIN", "text:/README.TXT"))
        data = bytearray(read(os.path.join(folder, "disc.iso")))
        at = info["table"]["sector"] * SECTOR
        data[at: at + info["table"]["size"]] = bytes(info["table"]["size"])
        image = self.path("no-table.iso")
        write(image, bytes(data))
        for existed in (False, True):
            with self.subTest(existed=existed):
                workdir = self.path("work-%s" % existed)
                if existed:
                    os.makedirs(workdir)
                status, report, err = self.unpack(image, workdir)
                self.assertEqual(status, 1, report + err)
                none = NONE.search(report)
                self.assertTrue(none, report)
                self.assertEqual(int(none[1]), candidates(image))
                self.assertIn("refused, nothing written", report)
                self.assert_no_work_folder(workdir, existed)

    def test_the_work_folder_must_be_new_or_empty_and_a_refusal_leaves_it_so(self):
        folder, info = game_disc(**FOLDER_AND_DECOYS)
        image = os.path.join(folder, "disc.iso")
        # Cut after the table: it is still found, but data lies beyond the end.
        cut = self.path("cut.iso")
        write(cut, read(image)[: (info["table"]["sector"] + 1) * SECTOR])
        # A raw dump cut short the same way: files of its tree run past its end.
        raw = self.path("disc.bin")
        make_raw(image, raw, 1)
        cut_raw = self.path("cut.bin")
        write(cut_raw, read(raw)[: (info["table"]["sector"] + 1) * 2352])
        os.remove(raw)
        full = self.path("full")
        write(os.path.join(full, "mine.txt"), b"keep me")
        taken = self.path("taken")
        write(taken, b"a file")
        for what, image_, workdir, existed, says in [
            ("a folder that is not empty", image, full, None, "the work folder is not empty"),
            ("a file", image, taken, None, "the work folder's name is taken by something else"),
            ("refused after the table was found, the folder made by the run", cut, self.path("made"), False,
             "beyond the end of the image"),
            ("refused after the table was found, an empty folder", cut, self.path("empty"), True,
             "beyond the end of the image"),
            ("a raw image, refused after the table was found", cut_raw, self.path("raw"), False,
             "beyond the end of the image"),
        ]:
            with self.subTest(what):
                if existed:
                    os.makedirs(workdir)
                before = tree(full), read(taken)
                status, report, err = self.unpack(image_, workdir)
                self.assertEqual(status, 1, report + err)
                self.assertTrue([l for l in diagnostics(report, "error") if says in l], report)
                self.assertIn("refused, nothing written", report)
                self.assertEqual((tree(full), read(taken)), before)
                if existed is not None:
                    self.assertTrue(FOUND.search(report), report)
                    self.assert_no_work_folder(workdir, existed)
        self.assertEqual(sorted(os.listdir(self.work)), ["cut.bin", "cut.iso", "empty", "full", "taken"])

    @unittest.skipIf(WINDOWS, "a file size limit is a POSIX resource limit")
    def test_a_run_that_fails_on_a_system_error_leaves_none_of_its_own_records(self):
        # A limit on the size of the files a process writes (the signal it
        # sends ignored, so that the write fails with EFBIG): the table,
        # listing and source record are written, then a game file larger
        # than the limit fails the run.
        folder, info = game_disc(**PLAIN)
        image = os.path.join(folder, "disc.iso")
        limit = info["table"]["size"] + 4096

        def limited():
            import resource
            import signal
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        for what, existed in [("the folder made by the run", False), ("an empty folder", True)]:
            with self.subTest(what):
                workdir = self.path("failed-" + str(existed))
                if existed:
                    os.makedirs(workdir)
                done = subprocess.run(RUNNER + [program("lbaunpack"), image, workdir], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, preexec_fn=limited)
                report = done.stdout.decode("latin-1") + done.stderr.decode("latin-1")
                self.assertEqual(done.returncode, 2, report)
                self.assertIn("File too large", report)
                self.assertTrue(FOUND.search(report), report)
                # Nothing of the run's own stays: the game files written
                # before the failure go too, and the folder when the run made it.
                if existed:
                    self.assertEqual(os.listdir(workdir), [])
                else:
                    self.assertFalse(os.path.exists(workdir))


class Unfinished(ShortTest):
    """A work folder whose unpack did not finish (its source record says
    so): refused by lbarepack in every form, replaced by lbaunpack of the
    same image, left alone by anything else."""

    def unfinished(self, folder, image, name, keep=("00file", "game.lba", "files")):
        """A finished unpack made unfinished, as a kill leaves it: what
        `keep` names stays, with one game file cut short."""
        workdir = self.path(name)
        status, report, err = self.unpack(image, workdir)
        self.assertEqual(status, 0, report + err)
        for entry in os.listdir(workdir):
            if entry not in keep and entry != "source.txt":
                target = os.path.join(workdir, entry)
                shutil.rmtree(target) if os.path.isdir(target) else os.remove(target)
        source = os.path.join(workdir, "source.txt")
        write(source, b"unfinished\n" + read(source))
        if "files" in keep:
            cut = sorted(tree(os.path.join(workdir, "files")))[0]
            write(os.path.join(workdir, "files", cut), b"cut")
        return workdir

    def test_an_unfinished_unpack_is_refused_and_replaced(self):
        folder, info = game_disc(**PLAIN)
        image = os.path.join(folder, "disc.iso")
        other = self.path("other.iso")
        shutil.copyfile(image, other)
        for what, keep in [("killed after the source record", ()),
                           ("killed after the listing", ("00file", "game.lba")),
                           ("killed among the game files", ("00file", "game.lba", "files")),
                           ("killed after the stamps, before the record", ("00file", "game.lba", "files", "file-stamps.txt")),
                           ("killed after the file systems' record",
                            ("00file", "game.lba", "files", "file-stamps.txt", "file-systems.txt"))]:
            with self.subTest(what):
                workdir = self.unfinished(folder, image, what.replace(" ", "-"), keep)
                before = tree(workdir)
                # Refused by the short form and by a drop of the folder, before anything is read.
                for command in ([image, workdir, self.path("never.iso")], [workdir]):
                    status, report, err = run("lbarepack", *command)
                    self.assertEqual(status, 2 if len(command) == 1 else 1, report + err)
                    self.assertIn("did not finish", report + err)
                    self.assertEqual(tree(workdir), before)
                self.assertFalse([n for n in os.listdir(self.work) if n.startswith("never")])
                self.assertFalse([n for n in os.listdir(os.path.dirname(workdir)) if n.endswith("-new.iso")])
                # Another image does not take it.
                status, report, err = self.unpack(other, workdir)
                self.assertEqual(status, 1, report + err)
                self.assertEqual(tree(workdir), before)
                # The same image replaces it.
                status, report, err = self.unpack(image, workdir)
                self.assertEqual(status, 0, report + err)
                self.assert_unpacked(folder, workdir, report)
                self.assertNotIn(b"unfinished", read(os.path.join(workdir, "source.txt")))

    def test_an_unfinished_unpack_holding_what_the_unpack_never_makes_is_left_alone(self):
        folder, info = game_disc(**PLAIN)
        image = os.path.join(folder, "disc.iso")
        workdir = self.unfinished(folder, image, "foreign")
        write(os.path.join(workdir, "notes.txt"), b"mine")
        before = tree(workdir)
        status, report, err = self.unpack(image, workdir)
        self.assertEqual(status, 1, report + err)
        self.assertIn("the work folder is not empty", report)
        self.assertEqual(tree(workdir), before)

    def test_a_dropped_image_takes_back_its_unfinished_folder(self):
        folder, info = game_disc(**PLAIN)
        image = self.path("game.iso")
        shutil.copyfile(os.path.join(folder, "disc.iso"), image)
        self.unfinished(folder, image, "game")
        status, report, err = run("lbaunpack", image)
        self.assertEqual(status, 0, report + err)
        self.assert_unpacked(folder, self.path("game"), report)
        self.assertFalse(os.path.exists(self.path("game (2)")))


class Hostile(ShortTest):
    def test_directory_loops_and_records_that_leave_the_image(self):
        # In both trees: the folder /OTHER made the root itself (a loop),
        # /RANDOM.BIN sent far beyond the end of the image, /README.TXT
        # given a length of 2 GiB. Every read is bounded: the runs end, the
        # table is found, the loop is told.
        folder, info = game_disc(**FOLDER_AND_DECOYS)
        data = bytearray(read(os.path.join(folder, "disc.iso")))
        roots, records = directory_records(data)
        self.assertEqual(len(roots), 2)
        patched = []
        for tree_number, at, extent, length, is_dir, name in records:
            if at // SECTOR != roots[tree_number]:
                continue
            if name_is(name, "OTHER"):
                patch_record(data, at, roots[tree_number], SECTOR)
            elif name_is(name, "RANDOM.BIN"):
                patch_record(data, at, 0x7FFFFF00, length)
            elif name_is(name, "README.TXT"):
                patch_record(data, at, extent, 0x7FFFFFFF)
            else:
                continue
            patched.append(name)
        self.assertEqual(len(patched), 6)
        image = self.path("hostile.iso")
        write(image, bytes(data))
        raw = self.path("hostile.bin")
        make_raw(image, raw, 1)
        for what, damaged in [("iso", image), ("raw", raw)]:
            with self.subTest(what):
                workdir = self.path("work-" + what)
                status, report, err = run_bounded("lbaunpack", damaged, workdir)
                self.assertEqual(status, 0, report + err)
                self.assert_found(report, info)
                self.assert_unpacked(folder, workdir, report)
                self.assertTrue([l for l in diagnostics(report, "warning") if "a loop" in l], report)
                # The short repack takes the trees from the record the
                # unpack wrote: it warns of them as the long form, which
                # walks them, does, and writes the same image.
                out = self.path("out-" + what)
                os.makedirs(out)
                new_image = os.path.join(out, "new.iso" if what == "iso" else "new.bin")
                short = run_bounded("lbarepack", damaged, workdir, new_image)
                long = run_bounded("lbarepack", os.path.join(workdir, "00file"), os.path.join(workdir, "game.lba"),
                                   damaged, os.path.join(workdir, "files"), os.path.join(out, "long"),
                                   os.path.join(out, "long.lba"))
                self.assertEqual((short[0], long[0]), (0, 0), short[1] + short[2] + long[1] + long[2])
                warned = [l for l in diagnostics(short[1] + short[2], "warning") if "hostile" in l]
                self.assertTrue([l for l in warned if "a loop" in l], short[1])
                self.assertEqual(warned, [l for l in diagnostics(long[1] + long[2], "warning") if "hostile" in l])
                self.assertEqual(read(new_image), read(os.path.join(out, "long")))
        # Nothing else beside them, such as a raw image's scratch file.
        self.assertFalse(set(os.listdir(self.work)) - {"hostile.bin", "hostile.iso", "work-iso", "work-raw", "out-iso",
                                                       "out-raw"})


    def test_damaged_raw_sectors_just_before_the_table(self):
        # A raw image whose decoys just before the table (read with the
        # table's first sectors in one read) hold sectors that are not whole
        # data sectors: what is whole is read, and the table and the best
        # other candidate are found as on the sound image.
        folder, info = game_disc(**FOLDER_AND_DECOYS)
        table = info["table"]["sector"]
        damaged_sectors = [decoy(info, "random")["sector"], decoy(info, "text")["sector"]]
        for sector in damaged_sectors:
            self.assertTrue(table - 30 < sector < table, (sector, table))
        sound = self.path("sound.bin")
        make_raw(os.path.join(folder, "disc.iso"), sound, 1)
        data = bytearray(read(sound))
        for sector in damaged_sectors:
            data[sector * 2352:sector * 2352 + 12] = bytes(12)  # no sync: not a data sector
        image = self.path("damaged.bin")
        write(image, bytes(data))
        reports = []
        for n, what in enumerate((sound, image)):
            # The damaged sectors are no game file's: the runs unpack every one.
            status, report, err = run_bounded("lbaunpack", what, self.path("work-%d" % n))
            self.assertEqual(status, 0, report + err)
            self.assert_found(report, info)
            self.assertTrue(RUNNER_UP.search(report), report)
            reports.append((FOUND.search(report)[0], RUNNER_UP.search(report)[0]))
        self.assertEqual(reports[0], reports[1])


class RoundTrip(ShortTest):
    def images(self, folder, kind):
        """The disc as the image of this kind: (image, the name of a new image of its kind)."""
        iso = os.path.join(folder, "disc.iso")
        if kind == "iso":
            return iso, "new.iso"
        raw = self.path("disc.bin")
        make_raw(iso, raw, 2 if kind == "cue" else 1)
        if kind == "bin":
            return raw, "new.bin"
        sheet = self.path("disc.cue")
        write(sheet, b'FILE "disc.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n')
        return sheet, "new.cue"

    def assert_same_image(self, kind, old, new):
        if kind == "cue":
            self.assertEqual(read(new).replace(b"new.bin", b"disc.bin"), read(old))
            old, new = old[:-4] + ".bin", new[:-4] + ".bin"
        self.assertEqual(read(new), read(old))

    def test_no_edits_give_the_image_and_the_listing_back_byte_for_byte(self):
        for what, config, kind in [
            ("xorriso, a folder and decoys", FOLDER_AND_DECOYS, "iso"),
            ("genisoimage, episode I", EPISODE_1_DEEP, "iso"),
            ("UDF, a hard link, a file over 64 MiB", UDF_LINK_HUGE, "iso"),
            ("raw Mode 1", PLAIN, "bin"),
            ("cue sheet, Mode 2, episode I", EPISODE_1_NO_JOLIET, "cue"),
            # The search decodes a raw image's candidates a part at a time:
            # a table longer than the first part is read to its end.
            ("raw Mode 1, a table of more than 256 KiB", LARGE_TABLE, "bin"),
        ]:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                folder, info = game_disc(**config)
                if config is LARGE_TABLE:
                    self.assertGreater(os.path.getsize(os.path.join(folder, "00file")), 256 << 10)
                image, new_name = self.images(folder, kind)
                workdir, out = self.path("work"), self.path("out")
                os.makedirs(out)
                status, report, err = self.unpack(image, workdir)
                self.assertEqual(status, 0, report + err)
                self.assert_unpacked(folder, workdir, report)
                if kind != "iso":
                    self.assertIn("raw 2352-byte sectors", report)
                before = tree(workdir)
                status, report, err = self.repack(image, workdir, os.path.join(out, new_name))
                self.assertEqual(status, 0, report + err)
                count = len(info["lines"])
                self.assertIn("%d files replaced: 0 in place, 0 moved, %d unchanged" % (count, count), report)
                self.assertEqual(per_file_lines(report), [])
                self.assert_same_image(kind, image, os.path.join(out, new_name))
                self.assertEqual(read(os.path.join(out, "new.lba")), read(os.path.join(folder, "game.lba")))
                self.assertEqual(sorted(os.listdir(out)), sorted({new_name, "new.lba", "new.bin"} if kind == "cue"
                                                                 else {new_name, "new.lba"}))
                # The repack changes nothing in the work folder but its records.
                self.assertEqual(without_records(tree(workdir)), without_records(before))
                self.assertIn("last-repack.txt", os.listdir(workdir))
                # No scratch file is left beside the work folder.
                self.assertEqual(sorted(n for n in os.listdir(self.work) if n not in ("disc.bin", "disc.cue")),
                                 ["out", "work"])

    def edit(self, info, files):
        """Changes a few game files: one shrunk within its sectors (in
        place), one grown (moved), a loose one grown (moved), one given its
        own bytes (unchanged). Returns the edited files: file -> bytes."""
        lines = info["lines"]
        extents = {}
        for l in lines:
            extents.setdefault((l["sector"], l["size"]), []).append(l)
        alone = [l for l in lines if l["shares"] is None and len(extents[(l["sector"], l["size"])]) == 1]
        container = [l for l in alone if not l["loose"] and l["size"] > 3 * SECTOR]
        loose = [l for l in alone if l["loose"] and l["size"] > SECTOR]
        self.assertTrue(len(container) >= 3 and loose, "the disc lacks the cases")
        edited = {}
        for line, data in [(container[0], b"s" * (container[0]["size"] - SECTOR - 1)),
                           (container[1], b"g" * (container[1]["size"] + 3 * SECTOR + 5)),
                           (loose[0], b"L" * (loose[0]["size"] + 2 * SECTOR)),
                           (container[2], read(os.path.join(files, container[2]["file"])))]:
            write(os.path.join(files, line["file"]), data)
            edited[line["file"]] = data
        return edited

    def test_edits_give_what_the_long_form_gives(self):
        for what, config, kind in [
            ("xorriso, a folder and decoys", FOLDER_AND_DECOYS, "iso"),
            ("UDF, a hard link, a file over 64 MiB", UDF_LINK_HUGE, "iso"),
            ("cue sheet, Mode 2, episode I", EPISODE_1_NO_JOLIET, "cue"),
            # The search decodes a raw image's candidates a part at a time:
            # a table longer than the first part is read to its end.
            ("raw Mode 1, a table of more than 256 KiB", LARGE_TABLE, "bin"),
        ]:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                folder, info = game_disc(**config)
                image, new_name = self.images(folder, kind)
                workdir, short, long_ = self.path("work"), self.path("short"), self.path("long")
                os.makedirs(short)
                os.makedirs(long_)
                self.assertEqual(self.unpack(image, workdir)[0], 0)
                edited = self.edit(info, os.path.join(workdir, "files"))
                status, report, err = self.repack(image, workdir, os.path.join(short, new_name))
                self.assertEqual(status, 0, report + err)
                long_status, long_report, long_err = run(
                    "lbarepack", os.path.join(workdir, "00file"), os.path.join(workdir, "game.lba"), image,
                    os.path.join(workdir, "files"), os.path.join(long_, new_name), os.path.join(long_, "new.lba"))
                self.assertEqual(long_status, 0, long_report + long_err)
                self.assertEqual(sorted(os.listdir(short)), sorted(os.listdir(long_)))
                for name in os.listdir(long_):
                    self.assertEqual(read(os.path.join(short, name)), read(os.path.join(long_, name)), name)
                # The same lines, less the files that did not change; the same
                # summary. (The work folder's listing is named with the
                # system's separator by the short form, with '/' here.)
                per_file = per_file_lines(long_report)
                self.assertEqual(len(per_file), len(info["lines"]))
                self.assertEqual(per_file_lines(report), [l for l in per_file if ": unchanged (" not in l])
                self.assertEqual(len(per_file_lines(report)), 3, report)
                summary = [l for l in report.splitlines() if l.startswith("Summary: ")]
                self.assertEqual(summary, [l for l in long_report.splitlines() if l.startswith("Summary: ")])
                self.assertIn("1 in place, 2 moved", summary[0])
                # The short unpack of the new image finds the new table and gives the edits back.
                again = self.path("again")
                status, report, err = self.unpack(os.path.join(short, new_name), again)
                self.assertEqual(status, 0, report + err)
                self.assertEqual(read(os.path.join(again, "game.lba")), read(os.path.join(short, "new.lba")))
                self.assertEqual(tree(os.path.join(again, "files")), dict(tree(os.path.join(folder, "expected")),
                                                                          **edited))

    def test_the_new_listing_is_named_after_the_new_image(self):
        folder, info = game_disc(**PLAIN)
        image = os.path.join(folder, "disc.iso")
        workdir = self.path("work")
        self.assertEqual(self.unpack(image, workdir)[0], 0)
        raw = self.path("disc.bin")
        make_raw(image, raw, 1)
        for i, (old, new_image, new_listing, others) in enumerate([
            (image, "new.iso", "new.lba", []),
            (image, "new.v2.iso", "new.v2.lba", []),
            (image, "new", "new.lba", []),
            (image, "NEW.ISO", "NEW.lba", []),
            (image, os.path.join("out.d", "new"), os.path.join("out.d", "new.lba"), []),
            (raw, "new.bin", "new.lba", []),
        ]):
            with self.subTest(new_image):
                out = self.path("names-%d" % i)
                os.makedirs(os.path.join(out, "out.d"))
                status, report, err = self.repack(old, workdir, os.path.join(out, new_image))
                self.assertEqual(status, 0, report + err)
                self.assertEqual(read(os.path.join(out, new_listing)), read(os.path.join(folder, "game.lba")))
                written = [os.path.relpath(os.path.join(top, n), out) for top, _, names in os.walk(out) for n in names]
                self.assertEqual(sorted(written), sorted([new_image, new_listing]))

    def test_outputs_that_are_refused_write_nothing(self):
        folder, info = game_disc(**PLAIN)
        image = self.path("disc.iso")
        shutil.copyfile(os.path.join(folder, "disc.iso"), image)
        workdir = self.path("work")
        self.assertEqual(self.unpack(image, workdir)[0], 0)
        before = tree(self.work)
        for what, new_image, names, says in [
            ("a new image named .lba", "new.lba", "new.lba", "ends in .lba"),
            ("in capitals", "NEW.LBA", "NEW.LBA", "ends in .lba"),
            ("the new listing over the work folder's listing", os.path.join("work", "game.iso"),
             os.path.join("work", "game.lba"), "this output is the input"),
            ("the new image over the work folder's table", os.path.join("work", "00file"),
             os.path.join("work", "00file"), "this output is the input"),
            ("the new image over the image", "disc.iso", "disc.iso", "this output is the input"),
        ]:
            with self.subTest(what):
                status, report, err = self.repack(image, workdir, self.path(new_image))
                self.assertEqual(status, 1, report + err)
                self.assertTrue([l for l in diagnostics(report, "error")
                                 if l.startswith(self.path(names) + ": error: ") and says in l], report)
                self.assertIn("refused, nothing written", report)
                self.assertEqual(tree(self.work), before)


class Spaces(ShortTest):
    # Runs under Wine too: the Windows programs take the paths as cmd.exe
    # gives them.
    def test_both_short_forms_with_a_path_holding_spaces(self):
        folder, info = game_disc(**FOLDER_AND_DECOYS)
        base = self.path("my discs", "game one")
        image = os.path.join(base, "game disc.iso")
        os.makedirs(base)
        shutil.copyfile(os.path.join(folder, "disc.iso"), image)
        # Relative names, from the folder that holds them.
        status, report, err = self.unpack("game disc.iso", "work folder", cwd=base)
        self.assertEqual(status, 0, report + err)
        workdir = os.path.join(base, "work folder")
        self.assert_found(report, info)
        self.assert_unpacked(folder, workdir, report)
        line = [l for l in info["lines"] if l["shares"] is None and not l["loose"] and l["size"] > SECTOR][0]
        write(os.path.join(workdir, "files", line["file"]), b"n" * (line["size"] + 2 * SECTOR))
        status, report, err = self.repack("game disc.iso", "work folder", "new disc.iso", cwd=base)
        self.assertEqual(status, 0, report + err)
        self.assertIn("moved", report)
        # Absolute names: the long form writes the same image and listing.
        long_ = self.path("my discs", "long form")
        os.makedirs(long_)
        status, report, err = run("lbarepack", os.path.join(workdir, "00file"), os.path.join(workdir, "game.lba"),
                                  image, os.path.join(workdir, "files"), os.path.join(long_, "new disc.iso"),
                                  os.path.join(long_, "new disc.lba"))
        self.assertEqual(status, 0, report + err)
        for name in ("new disc.iso", "new disc.lba"):
            self.assertEqual(read(os.path.join(base, name)), read(os.path.join(long_, name)), name)
        again = self.path("my discs", "again here")
        status, report, err = self.unpack(os.path.join(base, "new disc.iso"), again)
        self.assertEqual(status, 0, report + err)
        self.assertEqual(read(os.path.join(again, "files", line["file"])), b"n" * (line["size"] + 2 * SECTOR))


class Drops(ShortTest):
    """One path given, as a file manager gives it when an image or a folder
    is dropped onto a program: the folder and the new image are named beside
    what was dropped."""

    def names(self):
        # Spaces always; on Linux also names outside any Windows code page.
        return ["game one"] if WINDOWS else ["game one", "\u7ffb\u8a33 \u03a9mega \U0001f3ae"]

    def drop(self, name, path, cwd=None):
        return run(name, path, cwd=cwd)

    def test_an_image_dropped_then_its_folder_give_what_the_short_forms_give(self):
        folder, info = game_disc(**FOLDER_AND_DECOYS)
        line = [l for l in info["lines"] if l["shares"] is None and not l["loose"] and l["size"] > SECTOR][0]
        grown = b"n" * (line["size"] + 2 * SECTOR)
        for name in self.names():
            with self.subTest(name):
                base = self.path(name)
                os.makedirs(base)
                image = os.path.join(base, name + ".iso")
                shutil.copyfile(os.path.join(folder, "disc.iso"), image)
                status, report, err = self.drop("lbaunpack", image)
                self.assertEqual(status, 0, report + err)
                workdir = os.path.join(base, name)
                self.assert_unpacked(folder, workdir, report)
                self.assertEqual(read(os.path.join(workdir, "source.txt")).rstrip(b"\r\n").replace(b"\\", b"/")
                                 .endswith((name + "/" + name + ".iso").encode()), True)
                write(os.path.join(workdir, "files", line["file"]), grown)
                status, report, err = self.drop("lbarepack", workdir)
                self.assertEqual(status, 0, report + err)
                self.assertIn("moved", report)
                self.assertEqual(sorted(os.listdir(base)),
                                 sorted([name, name + ".iso", name + "-new.iso", name + "-new.lba"]))
                # The console's short form writes the same bytes.
                status, report, err = self.repack(image, workdir, self.path(name + " console.iso"))
                self.assertEqual(status, 0, report + err)
                self.assertEqual(read(os.path.join(base, name + "-new.iso")), read(self.path(name + " console.iso")))
                self.assertEqual(read(os.path.join(base, name + "-new.lba")), read(self.path(name + " console.lba")))

    def test_the_folder_name_taken_gives_the_next_free_one(self):
        folder, info = game_disc(**PLAIN)
        for what, taken, expected in [
            ("nothing there", [], "game"),
            ("an empty folder is used", [("game", None)], "game"),
            ("a file of that name", [("game", b"x")], "game (2)"),
            ("a folder with a file in it, and the next one too", [("game/a", b"a"), ("game (2)/b", b"b")],
             "game (3)"),
        ]:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                image = self.path("game.iso")
                shutil.copyfile(os.path.join(folder, "disc.iso"), image)
                for path, data in taken:
                    if data is None:
                        os.makedirs(self.path(path))
                    else:
                        write(self.path(path), data)
                before = {p: d for p, d in tree(self.work).items() if p != "game.iso"}
                status, report, err = self.drop("lbaunpack", "game.iso", cwd=self.work)
                self.assertEqual(status, 0, report + err)
                self.assert_unpacked(folder, self.path(expected), report)
                for path, data in before.items():
                    self.assertEqual(read(self.path(path)), data, path)

    def test_a_cue_sheet_dropped_gives_a_cue_sheet_and_its_bin(self):
        folder, info = game_disc(**EPISODE_1_NO_JOLIET)
        make_raw(os.path.join(folder, "disc.iso"), self.path("game.bin"), 2)
        write(self.path("game.cue"), b'FILE "game.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n')
        status, report, err = self.drop("lbaunpack", self.path("game.cue"))
        self.assertEqual(status, 0, report + err)
        status, report, err = self.drop("lbarepack", self.path("game"))
        self.assertEqual(status, 0, report + err)
        self.assertEqual(read(self.path("game-new.bin")), read(self.path("game.bin")))
        self.assertEqual(read(self.path("game-new.cue")), read(self.path("game.cue")).replace(b"game.bin", b"game-new.bin"))
        self.assertEqual(read(self.path("game-new.lba")), read(os.path.join(folder, "game.lba")))

    def test_an_image_moved_with_its_folder_is_found_beside_it(self):
        folder, info = game_disc(**PLAIN)
        os.makedirs(self.path("before"))
        shutil.copyfile(os.path.join(folder, "disc.iso"), self.path("before", "game.iso"))
        self.assertEqual(self.drop("lbaunpack", self.path("before", "game.iso"))[0], 0)
        os.rename(self.path("before"), self.path("after"))
        status, report, err = self.drop("lbarepack", self.path("after", "game"))
        self.assertEqual(status, 0, report + err)
        self.assertEqual(read(self.path("after", "game-new.iso")), read(self.path("after", "game.iso")))

    def test_what_is_not_an_image_or_a_work_folder_is_refused(self):
        folder, info = game_disc(**PLAIN)
        image = self.path("game.iso")
        shutil.copyfile(os.path.join(folder, "disc.iso"), image)
        os.makedirs(self.path("plain folder", "files"))
        before = tree(self.work)
        for what, name, path, says in [
            ("a folder dropped onto lbaunpack", "lbaunpack", self.path("plain folder"), "is a folder, not a disc image"),
            ("a folder lbaunpack did not make", "lbarepack", self.path("plain folder"),
             "is not a folder that lbaunpack made"),
            ("an image dropped onto lbarepack", "lbarepack", image, "is not a folder"),
            ("a missing folder", "lbarepack", self.path("missing"), "does not exist"),
        ]:
            with self.subTest(what):
                status, report, err = self.drop(name, path)
                self.assertEqual(status, 2, report + err)
                self.assertIn("Error: " + path + " " + says, err)
                self.assertIn("Syntax : ", report)
                self.assertEqual(tree(self.work), before)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(common._work, ignore_errors=True)
