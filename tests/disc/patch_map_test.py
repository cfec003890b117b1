#!/usr/bin/python3
"""lbarepack --patch FILE and --map FILE.svg, end to end, as a user runs them.

The patch is judged by xdelta3's decoder: `xdelta3 -d -s old patch out`
gives the new image byte for byte (the data file, .bin, for raw images and
cue sheets), on images of both mastering tools, with a
UDF bridge, raw tracks of both modes, cue sheets and the short form, grown
or written in place only; applied to another image it fails on its
checksums; and it takes little more room than the bytes the run changed.
The map is judged by Python's XML parser and rsvg-convert (librsvg2-bin):
it names every line of the new listing, shows a moved file at its new
sectors and its old ones hatched, and outlines what was written in place.
Both are outputs like the new image: one that names an input or another
output is refused, and a failure (a full disk under the patch) leaves none
of the outputs behind.

The programs come from the environment as for disc_programs_test.py;
xdelta3 and rsvg-convert are native tools, so the script runs the same
under Wine. DROVENNA_BIG_DISC may name a folder of tools/make_game_disc.py
with a large disc (the benchmark's disc-4g): its map is then checked too
(a copy of the whole image, so only when asked for).
"""

import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zlib

import disc_programs_test as common
from disc_programs_test import (ROOT, NATIVE, SECTOR, WINDOWS, diagnostics, disc, make_raw, read, run, tree,
                                without_records, write)
from raw_repack_test import lines_alone, write_sheet

RAW = 2352
SVG = "{http://www.w3.org/2000/svg}"
PATCH_LINE = re.compile(r"^patch: (.*) \((\d+\.\d) MiB; applies to the old image of (\d+) bytes\)$", re.M)
FIGURES = r"(.*), (\d+) bytes, CRC-32 ([0-9a-f]{8}), MD5 ([0-9a-f]{32}), SHA-1 ([0-9a-f]{40})"
BASE_LINE = re.compile(r"^  base:   %s$" % FIGURES, re.M)
RESULT_LINE = re.compile(r"^  result: %s$" % FIGURES, re.M)
NOTES_LINE = re.compile(r"^  notes for players: (.*)$", re.M)
NOTES_FIGURES = re.compile(r"^  (.*)\n    size:   (\d+) bytes\n    CRC-32: ([0-9a-f]{8})\n    MD5:    ([0-9a-f]{32})\n"
                           r"    SHA-1:  ([0-9a-f]{40})\n", re.M)
MAP_LINE = re.compile(r"^map: (.*) \((\d+) runs, (\d+) KiB\)$", re.M)
PLACED = re.compile(r":(\d+): [^\n]*: (moved from sector ([0-9A-F]{6}) to ([0-9A-F]{6})|in place at sector "
                    r"([0-9A-F]{6})|unchanged) ", re.M)


def random_bytes(seed, size):
    return random.Random("patch-map/%s" % seed).randbytes(size)


def sectors_of(size):
    return (size + SECTOR - 1) // SECTOR


def xdelta3(source, patch, out):
    """xdelta3's decoder: (status, what it said)."""
    if os.path.exists(out):
        os.remove(out)
    done = subprocess.run(["xdelta3", "-d", "-s", source, patch, out], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("latin-1")


def changed_bytes(old, new, unit):
    """The bytes that the run changed, counted from outside: every sector
    (of `unit` bytes) that differs between the old image and the new one,
    whole, and every byte after the old image's end. The new image is the
    old one but for those: any other byte of it is a copy of the old
    image's byte at its place, which a patch gives with one instruction.
    The program writes more than this (whole sectors of the table and the
    directories, most of them unchanged), but a patch needs no more."""
    common_end = min(len(old), len(new)) // unit * unit
    differing = sum(1 for at in range(0, common_end, unit) if old[at:at + unit] != new[at:at + unit])
    return differing * unit + max(0, len(new) - len(old))


def figures(name, data):
    """An image's figures as the report and the notes give them, from Python's own hashes."""
    return (name, str(len(data)), "%08x" % zlib.crc32(data), hashlib.md5(data).hexdigest(),
            hashlib.sha1(data).hexdigest())


def listing_lines(listing, base):
    """line -> (first sector, size, path) of a listing's lines."""
    out = {}
    for number, text in enumerate(listing.rstrip(b"\0").split(b"\r\n")[:-1], 1):
        fields = text.split(b"|", 3)
        out[number] = (int(fields[0], 16) // SECTOR + base, int(fields[1], 16), fields[3].decode("latin-1"))
    return out


def placements(report):
    """line -> ("moved", old sector, new sector) / ("in place", sector) / ("unchanged",), from the report."""
    out = {}
    for m in PLACED.finditer(report):
        if m.group(3):
            out[int(m.group(1))] = ("moved", int(m.group(3), 16), int(m.group(4), 16))
        elif m.group(5):
            out[int(m.group(1))] = ("in place", int(m.group(5), 16))
        else:
            out[int(m.group(1))] = ("unchanged",)
    return out


def sector_text(first, size):
    count = sectors_of(size)
    if count == 1:
        return "sector %06X (1 sector)" % first
    return "sectors %06X-%06X (%d sectors)" % (first, first + count - 1, count)


def line_title(number, path, size):
    """How a map's title names a listing line."""
    return "line %d: %s, %d byte%s" % (number, path, size, "" if size == 1 else "s")


def svg_elements(svg):
    """(the parsed root, every element that carries a title with its title's text)."""
    root = ElementTree.parse(svg).getroot()
    titled = []
    for element in root.iter():
        title = element.find(SVG + "title")
        if title is not None:
            titled.append((element, title.text or ""))
    return root, titled


def outlines(root):
    """The outlines drawn over the cells, d -> attributes: the group of paths without fill."""
    found = {}
    for group in root.iter(SVG + "g"):
        if group.get("fill") == "none" and group.get("stroke") == "#000":
            for path in group.iter(SVG + "path"):
                found[path.get("d")] = path.attrib
    return found


class PatchMapTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=common._work)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.work, *names)

    def replacements(self, plan, folder_name="files"):
        """The replacement files of `plan` ([(line, new size)]): random bytes,
        which no patch can give by a run or a copy. Returns the folder."""
        files = self.path(folder_name)
        os.makedirs(files, exist_ok=True)
        for line, size in plan:
            write(os.path.join(files, line["file"]), random_bytes(line["line"], size))
        return files

    def repack(self, folder, files, image, new_image, *options, new_listing=None, prefix=()):
        return run("lbarepack", os.path.join(folder, "00file"), os.path.join(folder, "game.lba"), image, files,
                   new_image, new_listing or self.path("new.lba"), *options, prefix=prefix)

    def clear(self, folder):
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))

    def assert_renders(self, svg):
        png = svg + ".png"
        done = subprocess.run(["rsvg-convert", "-o", png, svg], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(read(png)[:8], b"\x89PNG\r\n\x1a\n")
        os.remove(png)

    def assert_figures(self, report, patch, old_data, new_data, sheet):
        """The report and the notes beside the patch name both data files by
        their size, CRC-32, MD5 and SHA-1 (as zlib and hashlib take them), and
        the notes give the command that applies the patch."""
        old, new = read(old_data), read(new_data)
        base_line, result_line = BASE_LINE.search(report), RESULT_LINE.search(report)
        self.assertTrue(base_line and result_line, report)
        self.assertEqual(base_line.groups(), figures(old_data, old))
        self.assertEqual(result_line.groups(), figures(new_data, new))
        notes_line = NOTES_LINE.search(report)
        self.assertTrue(notes_line, report)
        self.assertEqual(notes_line.group(1), patch + ".txt")
        notes = read(patch + ".txt").decode("ascii")
        names = [os.path.basename(p) for p in (old_data, patch, new_data)]
        self.assertEqual([m.groups() for m in NOTES_FIGURES.finditer(notes)],
                         [figures(names[0], old), figures(names[2], new)], notes)
        self.assertIn("\n  xdelta3 -d -s %s %s %s\n" % tuple('"%s"' % n if " " in n else n for n in names), notes)
        self.assertIn("If applying it fails with a checksum error, your image is another dump", notes)
        self.assertEqual("cue sheet" in notes, sheet, notes)

    def assert_patch(self, report, patch, old_data, new_data, unit, flip_sector, sheet=False):
        """The patch gives the new data file from the old one and from no
        other, and it and its notes name both by their figures."""
        said = PATCH_LINE.search(report)
        self.assertTrue(said, report)
        self.assertEqual(said.group(1), patch)
        self.assertEqual(int(said.group(3)), os.path.getsize(old_data))
        self.assertAlmostEqual(float(said.group(2)), os.path.getsize(patch) / (1 << 20), delta=0.051)
        self.assert_figures(report, patch, old_data, new_data, sheet)
        out = self.path("xdelta3.out")
        status, said = xdelta3(old_data, patch, out)
        self.assertEqual(status, 0, said)
        self.assertEqual(read(out), read(new_data))
        os.remove(out)
        # The patch takes at most the changed bytes, 1% more for its
        # instructions and 64 KiB for its headers and windows.
        old, new = read(old_data), read(new_data)
        changed = changed_bytes(old, new, unit)
        self.assertLessEqual(os.path.getsize(patch), changed + changed // 100 + (64 << 10),
                             "%d bytes changed" % changed)
        # One byte of a sector the run left alone differs: the patch copies
        # it, and the window's checksum no longer holds.
        start, end = flip_sector * unit, (flip_sector + 1) * unit
        self.assertEqual(old[start:end], new[start:end])
        at = start + (16 if unit == RAW else 0) + 5
        other = self.path("other" + os.path.splitext(old_data)[1])
        write(other, old[:at] + bytes([old[at] ^ 0xFF]) + old[at + 1:])
        status, said = xdelta3(other, patch, out)
        self.assertNotEqual(status, 0, said)
        self.assertIn("checksum", said)
        for name in (other, out):
            if os.path.exists(name):
                os.remove(name)
        return changed


class Patch(PatchMapTest):
    def plan(self, info, kind):
        """[(line, new size)] of lines whose data no other line touches:
        grown ones (moved to the end) and shrunk ones (in place)."""
        alone = sorted(lines_alone(info), key=lambda l: -l["size"])
        container = [l for l in alone if not l["loose"] and l["size"] > 3 * SECTOR]
        loose = [l for l in alone if l["loose"] and l["size"] > 2 * SECTOR]
        self.assertTrue(len(container) >= 3 and loose, "the disc lacks the cases")
        if kind == "grown":
            return [(container[0], container[0]["size"] + 3 * SECTOR + 5),
                    (container[1], container[1]["size"] // 2),
                    (loose[0], loose[0]["size"] + 2 * SECTOR)]
        if kind == "in place":
            return [(container[0], container[0]["size"] - SECTOR - 1),
                    (container[1], sectors_of(container[1]["size"]) * SECTOR),
                    (loose[0], loose[0]["size"] // 3)]
        if kind == "past one window":  # the new image spans two of the patch's 8 MiB windows
            return [(container[0], (9 << 20) + 7)]
        return []

    def test_xdelta3_rebuilds_the_new_image_from_the_old_one_and_from_no_other(self):
        cases = [
            # (what, disc, image kind: iso / raw mode / cue mode, plan)
            ("xorriso, grown", dict(), "iso", "grown"),
            ("genisoimage, grown", dict(tool="genisoimage"), "iso", "grown"),
            ("xorriso, in place only", dict(), "iso", "in place"),
            ("genisoimage with UDF, grown", dict(tool="genisoimage", udf=True), "iso", "grown"),
            ("episode I, genisoimage, grown", dict(episode=1, tool="genisoimage"), "iso", "grown"),
            ("nothing changed", dict(), "iso", "none"),
            ("grown past one window", dict(), "iso", "past one window"),
            ("raw Mode 1, grown", dict(), "raw 1", "grown"),
            ("raw Mode 2, genisoimage with UDF, in place only", dict(tool="genisoimage", udf=True), "raw 2",
             "in place"),
            ("cue sheet, Mode 2, grown", dict(), "cue 2", "grown"),
            ("cue sheet, Mode 1, in place only", dict(tool="genisoimage"), "cue 1", "in place"),
        ]
        for what, config, kind, plan_kind in cases:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                folder, info = disc(count=80, seed=11, **config)
                plan = self.plan(info, plan_kind)
                files = self.replacements(plan)
                iso = os.path.join(folder, "disc.iso")
                os.makedirs(self.path("old"))
                os.makedirs(self.path("out"))
                if kind == "iso":
                    image = old_data = iso
                    new_image = new_data = self.path("out", "new.iso")
                    unit = SECTOR
                elif kind.startswith("raw"):
                    image = old_data = self.path("old", "disc.bin")
                    make_raw(iso, image, int(kind[-1]))
                    new_image = new_data = self.path("out", "new.bin")
                    unit = RAW
                else:
                    old_data = self.path("old", "game.bin")
                    make_raw(iso, old_data, int(kind[-1]))
                    image = self.path("old", "game.cue")
                    write_sheet(image, ['FILE "game.bin" BINARY', "  TRACK 01 MODE%s/2352" % kind[-1],
                                        "    INDEX 01 00:00:00"], "\r\n")
                    new_image, new_data = self.path("out", "new.cue"), self.path("out", "new.bin")
                    unit = RAW
                inputs = tree(self.path("old"))
                patch = self.path("out", "new.vcdiff")
                status, report, err = self.repack(folder, files, image, new_image, "--patch", patch,
                                                  new_listing=self.path("out", "new.lba"))
                self.assertEqual((status, err), (0, ""), report)
                self.assertEqual(tree(self.path("old")), inputs)
                self.assertEqual(sorted(os.listdir(self.path("out"))),
                                 sorted({os.path.basename(p)
                                         for p in (new_image, new_data, patch, patch + ".txt", "new.lba")}))
                placed = placements(report)
                self.assertEqual(len(placed), len(plan), report)
                grows = any(p[0] == "moved" for p in placed.values())
                self.assertEqual(grows, plan_kind in ("grown", "past one window"), report)
                self.assertEqual(os.path.getsize(new_data) > os.path.getsize(old_data), grows)
                untouched = [l for l in lines_alone(info) if l["line"] not in placed][0]
                changed = self.assert_patch(report, patch, old_data, new_data, unit, untouched["sector"],
                                            sheet=kind.startswith("cue"))
                if plan_kind == "none":
                    self.assertEqual((read(new_data), changed), (read(old_data), 0))
                    self.assertLess(os.path.getsize(patch), 1024)
                if plan_kind == "past one window":
                    self.assertGreater(os.path.getsize(patch), 9 << 20)  # random bytes do not compress

    def test_the_short_form_on_an_iso_and_on_a_raw_image(self):
        for what, config, mode in [("xorriso .iso", dict(), None),
                                   ("genisoimage raw Mode 2", dict(tool="genisoimage"), 2)]:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                folder, info = disc(count=80, seed=11, **config)
                image = os.path.join(folder, "disc.iso")
                if mode:
                    image = self.path("disc.bin")
                    make_raw(os.path.join(folder, "disc.iso"), image, mode)
                workdir = self.path("work dir")
                status, report, err = run("lbaunpack", image, workdir)
                self.assertEqual(status, 0, report + err)
                for line, size in self.plan(info, "grown"):
                    write(os.path.join(workdir, "files", line["file"]), random_bytes(line["line"], size))
                before = tree(workdir)
                new_image = self.path("new" + os.path.splitext(image)[1])
                patch = self.path("new.vcdiff")
                status, report, err = run("lbarepack", "--patch", patch, image, workdir, new_image)
                self.assertEqual(status, 0, report + err)
                self.assertEqual(without_records(tree(workdir)), without_records(before))
                self.assertTrue(os.path.isfile(self.path("new.lba")))
                untouched = [l for l in lines_alone(info) if l["line"] not in placements(report)][0]
                self.assert_patch(report, patch, image, new_image, RAW if mode else SECTOR, untouched["sector"])

    def test_the_short_form_keeps_the_base_figures_while_the_image_stamp_holds(self):
        folder, info = disc(count=80, seed=11)
        image = self.path("disc.iso")
        shutil.copyfile(os.path.join(folder, "disc.iso"), image)
        workdir = self.path("work")
        self.assertEqual(run("lbaunpack", image, workdir)[0], 0)
        for line, size in self.plan(info, "grown"):
            write(os.path.join(workdir, "files", line["file"]), random_bytes(line["line"], size))
        patch = self.path("new.vcdiff")

        def base_figures():
            status, report, err = run("lbarepack", "--patch", patch, image, workdir, self.path("new.iso"))
            self.assertEqual((status, err), (0, ""), report)
            said = BASE_LINE.search(report)
            self.assertTrue(said, report)
            return said.groups()

        real = base_figures()
        self.assertEqual(real, figures(image, read(image)))
        record = os.path.join(workdir, "last-repack.txt")
        text = read(record).decode("utf-8")
        self.assertIn("\nbase %s %s %s %s\n" % real[1:], text)
        # The record's figures are taken while the image's stamp holds, not
        # hashed again: a SHA-1 changed in the record is the one named.
        kept = "5" * 40
        write(record, text.replace(real[4], kept).encode("utf-8"))
        self.assertEqual(base_figures(), real[:4] + (kept,))
        self.assertIn("    SHA-1:  %s\n" % kept, read(patch + ".txt").decode("ascii"))
        # A turn without --patch keeps them for the next.
        self.assertEqual(run("lbarepack", image, workdir, self.path("new.iso"))[0], 0)
        self.assertIn(kept, read(record).decode("utf-8"))
        # The image's stamp changed (its bytes may have): hashed again.
        stat = os.stat(image)
        os.utime(image, ns=(stat.st_atime_ns, stat.st_mtime_ns + 2 * 10 ** 9))
        self.assertEqual(base_figures(), real)

    def test_the_option_before_between_and_after_the_operands_and_in_a_response_file(self):
        folder, info = disc(count=80, seed=11)
        files = self.replacements(self.plan(info, "grown"))
        image = os.path.join(folder, "disc.iso")
        operands = [os.path.join(folder, "00file"), os.path.join(folder, "game.lba"), image, files,
                    self.path("new.iso"), self.path("new.lba")]
        patch = self.path("new.vcdiff")
        response = self.path("args.txt")
        write(response, ('--patch "%s"\n' % patch).encode())
        by_place = {
            "before": ["--patch", patch] + operands,
            "between": operands[:3] + ["--patch", patch] + operands[3:],
            "after": operands + ["--patch", patch],
            "before --": ["--patch", patch, "--"] + operands,
            "response file": operands[:1] + ["@" + response] + operands[1:],
        }
        first = None
        for where, args in by_place.items():
            with self.subTest(where):
                status, report, err = run("lbarepack", *args)
                self.assertEqual((status, err), (0, ""), report)
                outputs = {name: read(self.path(name))
                           for name in ("new.iso", "new.lba", "new.vcdiff", "new.vcdiff.txt")}
                if first is None:
                    first = (report, outputs)
                    untouched = [l for l in lines_alone(info) if l["line"] not in placements(report)][0]
                    self.assert_patch(report, patch, image, self.path("new.iso"), SECTOR, untouched["sector"])
                self.assertEqual((report, outputs), first)
                for name in outputs:
                    os.remove(self.path(name))
        self.assertEqual(sorted(os.listdir(self.work)), ["args.txt", "files"])
        # After "--" the option is an operand: eight of them, or five with the short form.
        usage = run("lbarepack")
        self.assertEqual(usage[0], 2)
        workdir = self.path("workdir")
        self.assertEqual(run("lbaunpack", image, workdir)[0], 0)
        before = tree(self.work)
        for args in (operands + ["--", "--patch", patch], ["--"] + operands + ["--patch", patch],
                     [image, workdir, self.path("new.iso"), "--", "--patch", patch]):
            with self.subTest(args=args):
                status, report, err = run("lbarepack", *args)
                self.assertEqual((status, report, err), (2, usage[1], ""))
                self.assertEqual(tree(self.work), before)


class Refusals(PatchMapTest):
    def test_a_patch_or_map_naming_an_input_or_another_output_is_refused(self):
        folder, info = disc(count=80, seed=11)
        table, listing, iso = (os.path.join(folder, n) for n in ("00file", "game.lba", "disc.iso"))
        plan = [(l, l["size"] + 2 * SECTOR) for l in lines_alone(info)[:1]]
        files = self.replacements(plan)
        sheet_dir = self.path("sheet")
        os.makedirs(sheet_dir)
        make_raw(iso, os.path.join(sheet_dir, "game.bin"), 1)
        sheet = os.path.join(sheet_dir, "game.cue")
        write_sheet(sheet, ['FILE "game.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00"])
        workdir = self.path("workdir")
        self.assertEqual(run("lbaunpack", iso, workdir)[0], 0)
        out = self.path("out")
        os.makedirs(out)
        new_iso, new_lba = os.path.join(out, "new.iso"), os.path.join(out, "new.lba")
        new_cue, new_bin = os.path.join(out, "new.cue"), os.path.join(out, "new.bin")
        long_form = [table, listing, iso, files, new_iso, new_lba]
        with_sheet = [table, listing, sheet, files, new_cue, new_lba]
        short_form = [iso, workdir, new_iso]
        m = os.path.join(out, "m.svg")
        # The patch's notes (its name and ".txt") are guarded as the patch is.
        named_txt = self.path("disc.txt")
        shutil.copyfile(iso, named_txt)
        cases = [
            # (what, arguments, the error's words)
            ("the patch over the old image", long_form + ["--patch", iso], "is the input"),
            ("the patch over the table", long_form + ["--patch", table], "is the input"),
            ("the map over the listing", long_form + ["--map", listing], "is the input"),
            ("the patch over the new image", long_form + ["--patch", new_iso], "one file"),
            ("the map over the new image", long_form + ["--map", new_iso], "one file"),
            ("the patch over the new listing", long_form + ["--patch", new_lba], "one file"),
            ("the patch and the map one file", long_form + ["--patch", m, "--map", m], "one file"),
            ("the patch's notes over the old image", [table, listing, named_txt, files, new_iso, new_lba, "--patch",
                                                      self.path("disc")], "is the input"),
            ("the patch's notes over the new listing", [table, listing, iso, files, new_iso,
                                                        os.path.join(out, "p.txt"), "--patch",
                                                        os.path.join(out, "p")], "one file"),
            ("the patch's notes over the map", long_form + ["--patch", m[:-4], "--map", m[:-4] + ".txt"],
             "one file"),
            ("the patch among the replacement files", long_form + ["--patch", os.path.join(files, "p.vcdiff")],
             "folder of replacement files"),
            ("the map as the folder of replacement files", long_form + ["--map", files], files),
            ("the patch over the sheet's data file", with_sheet + ["--patch", os.path.join(sheet_dir, "game.bin")],
             "is the input"),
            ("the patch over the sheet", with_sheet + ["--patch", sheet], "is the input"),
            ("the map over the new data file", with_sheet + ["--map", new_bin], "one file"),
            ("short form: the patch over the work folder's listing",
             short_form + ["--patch", os.path.join(workdir, "game.lba")], "is the input"),
            ("short form: the map over the new listing beside the new image",
             short_form + ["--map", os.path.join(out, "new.lba")], "one file"),
        ]
        before = tree(self.work)
        for what, args, says in cases:
            with self.subTest(what):
                try:
                    status, report, err = run("lbarepack", *args)
                    self.assertEqual(status, 1, report + err)
                    self.assertTrue([l for l in diagnostics(report, "error") if says in l], report)
                    self.assertIn("refused, nothing written", report)
                    self.assertEqual(os.listdir(out), [])
                    self.assertEqual(tree(self.work), before)
                finally:  # a case that fails leaves the next ones a clean start
                    self.clear(out)

    def test_a_patch_or_map_that_cannot_be_written_leaves_no_output(self):
        folder, info = disc(count=80, seed=11)
        files = self.replacements([(l, l["size"] + 2 * SECTOR) for l in lines_alone(info)[:1]])
        os.makedirs(self.path("a folder"))
        write(self.path("a folder", "mine.txt"), b"keep me")
        out = self.path("out")
        os.makedirs(out)
        cases = [
            ("the patch in a folder that is not there", ["--patch", self.path("missing", "p.vcdiff")]),
            ("the map in a folder that is not there", ["--map", self.path("missing", "m.svg")]),
            ("the patch named as a folder", ["--patch", self.path("a folder")]),
            ("the map named as a folder", ["--map", self.path("a folder"), "--patch", os.path.join(out, "p")]),
        ]
        before = tree(self.work)
        for what, options in cases:
            with self.subTest(what):
                try:
                    status, report, err = self.repack(folder, files, os.path.join(folder, "disc.iso"),
                                                      os.path.join(out, "new.iso"), *options,
                                                      new_listing=os.path.join(out, "new.lba"))
                    self.assertIn(status, (1, 2), report + err)
                    if status == 2:
                        self.assertIn("Fatal error", err)
                    self.assertEqual(os.listdir(out), [], report + err)
                    self.assertEqual(tree(self.work), before)
                    self.assertFalse(os.path.exists(self.path("missing")))
                finally:
                    self.clear(out)

    @unittest.skipIf(WINDOWS, "file-size limits are a POSIX shell's")
    def test_a_full_disk_under_the_image_leaves_no_patch_and_no_map(self):
        folder, info = disc(count=80, seed=11)
        line = lines_alone(info)[0]
        files = self.replacements([(line, line["size"] + 64 * SECTOR)])
        out = self.path("out")
        os.makedirs(out)
        iso = os.path.join(folder, "disc.iso")
        # The image is copied whole, then the write past the limit fails as on a full disk.
        limit_kib = os.path.getsize(iso) // 1024 + 16
        status, report, err = self.repack(folder, files, iso, os.path.join(out, "new.iso"), "--patch",
                                          os.path.join(out, "p.vcdiff"), "--map", os.path.join(out, "m.svg"),
                                          new_listing=os.path.join(out, "new.lba"),
                                          prefix=("bash", "-c", 'ulimit -f %d; trap "" XFSZ; exec "$@"' % limit_kib,
                                                  "lbarepack"))
        self.assertEqual(status, 2, report + err)
        self.assertIn("Fatal error", err)
        self.assertEqual(os.listdir(out), [])

    @unittest.skipIf(WINDOWS, "a file system of its own needs a Linux mount namespace")
    def test_a_full_disk_under_the_patch_leaves_no_patch_and_no_new_image(self):
        # The patch goes to a file system of 64 KiB (a tmpfs in a mount
        # namespace of this run's own), the image and the listing to this
        # one: the image fits and is verified, the patch of 512 KiB of new
        # bytes does not.
        small = self.path("small")
        os.makedirs(small)
        probe = subprocess.run(["unshare", "-rm", "sh", "-c", 'mount -t tmpfs -o size=64k drovenna "$0"', small],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            self.skipTest("no mount namespace for a small file system (unshare -rm)")
        folder, info = disc(count=80, seed=11)
        line = lines_alone(info)[0]
        files = self.replacements([(line, 512 << 10)])
        out = self.path("out")
        os.makedirs(out)
        left = self.path("left.txt")  # what the small file system holds after the run
        script = ('mount -t tmpfs -o size=64k drovenna "$0" || exit 77; "$@"; status=$?; '
                  'ls -A "$0" > "%s"; exit $status' % left)
        status, report, err = self.repack(folder, files, os.path.join(folder, "disc.iso"),
                                          os.path.join(out, "new.iso"), "--patch", os.path.join(small, "p.vcdiff"),
                                          "--map", os.path.join(out, "m.svg"),
                                          new_listing=os.path.join(out, "new.lba"),
                                          prefix=("unshare", "-rm", "sh", "-c", script, small))
        self.assertEqual(status, 2, report + err)
        self.assertIn("Fatal error", err)
        self.assertEqual(read(left), b"")
        self.assertEqual(os.listdir(out), [])


class Map(PatchMapTest):
    def test_the_map_shows_every_line_where_the_repack_left_it(self):
        for tool in ("xorriso", "genisoimage"):
            with self.subTest(tool=tool):
                self.work = tempfile.mkdtemp(dir=common._work)
                self.map_of_a_repack(*disc(count=80, seed=11, tool=tool))

    def map_of_a_repack(self, folder, info):
        alone = sorted(lines_alone(info), key=lambda l: -l["size"])
        container = [l for l in alone if not l["loose"] and l["size"] > 3 * SECTOR]
        loose = [l for l in alone if l["loose"] and l["size"] > 2 * SECTOR]
        self.assertTrue(len(container) >= 3 and len(loose) >= 2, "the disc lacks the cases")
        expected = tree(os.path.join(folder, "expected"))
        plan = [(container[0], container[0]["size"] + 3 * SECTOR), (loose[0], loose[0]["size"] + SECTOR),
                (container[1], container[1]["size"] // 2), (loose[-1], loose[-1]["size"] - 1)]
        files = self.replacements(plan)
        unchanged = container[2]
        write(os.path.join(files, unchanged["file"]), expected[unchanged["file"]])
        svg = self.path("disc map.svg")
        status, report, err = self.repack(folder, files, os.path.join(folder, "disc.iso"), self.path("new.iso"),
                                          "--map", svg)
        self.assertEqual((status, err), (0, ""), report)
        self.assertLess(os.path.getsize(self.path("new.iso")), 8 << 20)
        said = MAP_LINE.search(report)
        self.assertTrue(said, report)
        self.assertEqual(said.group(1), svg)
        self.assertEqual(int(said.group(3)), (os.path.getsize(svg) + 1023) // 1024)
        root, titled = svg_elements(svg)
        self.assertEqual(int(said.group(2)), len(titled))
        self.assert_renders(svg)
        named = "\n".join(t for _, t in titled)
        by_title = {t: e for e, t in titled}

        # Every line of the new listing, with its new size; a line whose
        # data is its own with its sectors.
        new_lines = listing_lines(read(self.path("new.lba")), info["base"])
        self.assertEqual(len(new_lines), len(info["lines"]))
        own = {l["line"] for l in alone}
        for number, (first, size, path) in new_lines.items():
            self.assertIn(line_title(number, path, size), named)
        placed = placements(report)
        self.assertEqual(sorted(placed), sorted([l["line"] for l, _ in plan] + [unchanged["line"]]))
        self.assertEqual(placed[unchanged["line"]], ("unchanged",))
        moved = [n for n, p in placed.items() if p[0] == "moved"]
        in_place = [n for n, p in placed.items() if p[0] == "in place"]
        self.assertEqual((len(moved), len(in_place)), (2, 2), report)
        outline = outlines(root)
        for number in own:
            first, size, path = new_lines[number]
            note = {"moved": ", moved here", "in place": ", written in place"}.get(placed.get(number, ("",))[0], "")
            title = line_title(number, path, size) + note + "\n" + sector_text(first, size)
            self.assertIn(title, by_title, number)
            element = by_title[title]
            self.assertNotEqual(element.get("fill"), "url(#old)")
            # What the repack wrote is outlined: dashed where it moved to.
            if number in moved or number in in_place:
                self.assertIn(element.get("d"), outline, title)
                drawn = outline[element.get("d")]
                self.assertEqual(drawn.get("stroke-width"), "2", title)
                self.assertEqual("stroke-dasharray" in drawn, number in moved, title)
        # A moved line at its new sectors (the new listing's) and at its old
        # ones, hatched.
        self.assertTrue(root.find(SVG + "defs/" + SVG + "pattern[@id='old']") is not None)
        old_lines = {l["line"]: l for l in info["lines"]}
        for number in moved:
            _, old_sector, new_sector = placed[number]
            line = old_lines[number]
            self.assertEqual((old_sector, new_sector), (line["sector"], new_lines[number][0]))
            self.assertGreaterEqual(new_sector, info["image_sectors"])
            title = "old place of line %d: %s\n%s" % (number, line["path"], sector_text(line["sector"], line["size"]))
            old_place = [e for e, t in titled if t.startswith(title)]
            self.assertEqual(len(old_place), 1, title)
            self.assertEqual(old_place[0].get("fill"), "url(#old)")
        self.assertEqual(len([t for _, t in titled if t.startswith("old place of line ")]), len(moved))
        text = "".join(root.itertext())
        self.assertIn("%d files" % len(info["lines"]), text)
        self.assertIn("2 moved \u00b7 2 written in place", text)

    def test_twenty_thousand_lines_give_a_map_under_10_mb_and_a_patch_of_many_windows(self):
        out = os.path.join(common._work, "twenty-thousand")
        command = ["/usr/bin/python3", os.path.join(ROOT, "tools", "make_game_disc.py"), "--out", out,
                   "--gen-table", os.path.join(NATIVE, "tools", "gen_table"),
                   "--extract", os.path.join(NATIVE, "extract", "extract"),
                   "--extractor", os.path.join(NATIVE, "extractor", "extractor"),
                   "--tablebuild", os.path.join(NATIVE, "tablebuild", "tablebuild"),
                   "--seed", "5", "--count", "20000", "--total-bytes", "4000000", "--loose-share", "0.02"]
        self.addCleanup(shutil.rmtree, out, True)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(out, "disc.json")) as f:
            info = json.load(f)
        # Every tenth line grown: 2,000 moved files and their old places.
        plan = [(l, l["size"] + SECTOR) for l in lines_alone(info)[::10]]
        self.assertGreater(len(plan), 1500)
        files = self.replacements(plan)
        svg, patch = self.path("big.svg"), self.path("big.vcdiff")
        image = os.path.join(out, "disc.iso")
        status, report, err = self.repack(out, files, image, self.path("new.iso"), "--map", svg, "--patch", patch)
        self.assertEqual((status, err), (0, ""), report)
        self.assertGreater(os.path.getsize(image), 4 * (8 << 20))  # windows of the old image's copies
        self.assertLess(os.path.getsize(svg), 10 << 20)
        root, titled = svg_elements(svg)
        self.assertGreater(len(titled), 1000)
        self.assert_renders(svg)
        untouched = [l for l in lines_alone(info)[1::10] if l["line"] not in placements(report)][0]
        self.assert_patch(report, patch, image, self.path("new.iso"), SECTOR, untouched["sector"])

    @unittest.skipUnless(os.environ.get("DROVENNA_BIG_DISC"), "DROVENNA_BIG_DISC names no large disc")
    def test_the_map_of_a_large_disc_stays_under_10_mb(self):
        folder = os.environ["DROVENNA_BIG_DISC"]
        empty = self.path("empty")
        os.makedirs(empty)
        svg = self.path("large.svg")
        status, report, err = self.repack(folder, empty, os.path.join(folder, "disc.iso"), self.path("new.iso"),
                                          "--map", svg)
        self.assertEqual((status, err), (0, ""), report)
        self.assertLess(os.path.getsize(svg), 10 << 20)
        self.assertGreater(len(svg_elements(svg)[1]), 1000)
        self.assert_renders(svg)


class Both(PatchMapTest):
    def test_patch_and_map_in_one_run_of_the_short_form(self):
        folder, info = disc(count=80, seed=11, tool="genisoimage", udf=True)
        image = os.path.join(folder, "disc.iso")
        workdir = self.path("workdir")
        self.assertEqual(run("lbaunpack", image, workdir)[0], 0)
        alone = sorted(lines_alone(info), key=lambda l: -l["size"])
        grown, shrunk = [l for l in alone if l["loose"]][0], [l for l in alone if not l["loose"]][0]
        for line, size in [(grown, grown["size"] + 2 * SECTOR), (shrunk, shrunk["size"] // 2)]:
            write(os.path.join(workdir, "files", line["file"]), random_bytes(line["line"], size))
        out = self.path("out")
        os.makedirs(out)
        new_iso, patch, svg = (os.path.join(out, n) for n in ("new.iso", "new.vcdiff", "new.svg"))
        status, report, err = run("lbarepack", "--map", svg, image, workdir, new_iso, "--patch", patch)
        self.assertEqual((status, err), (0, ""), report)
        self.assertEqual(sorted(os.listdir(out)), ["new.iso", "new.lba", "new.svg", "new.vcdiff", "new.vcdiff.txt"])
        # Both named in the report, before the summary.
        said_patch, said_map = PATCH_LINE.search(report), MAP_LINE.search(report)
        self.assertTrue(said_patch and said_map, report)
        self.assertLess(said_map.end(), report.index("Summary: "))
        untouched = [l for l in alone if l["line"] not in (grown["line"], shrunk["line"])][0]
        self.assert_patch(report, patch, image, new_iso, SECTOR, untouched["sector"])
        placed = placements(report)
        self.assertEqual(placed[grown["line"]][0], "moved")
        self.assertEqual(placed[shrunk["line"]][0], "in place")
        _, titled = svg_elements(svg)
        named = "\n".join(t for _, t in titled)
        new_lines = listing_lines(read(os.path.join(out, "new.lba")), info["base"])
        for number, (_, size, path) in new_lines.items():
            self.assertIn(line_title(number, path, size), named)
        self.assertIn(line_title(grown["line"], grown["path"], grown["size"] + 2 * SECTOR) + ", moved here", named)
        self.assertIn("old place of line %d: %s\n" % (grown["line"], grown["path"]), named)
        self.assert_renders(svg)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(common._work, ignore_errors=True)
