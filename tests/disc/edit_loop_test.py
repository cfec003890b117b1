#!/usr/bin/python3
"""The edit-and-test loop, end to end: `lbaunpack image workdir` once, then
turn after turn a few files under workdir/files edited and `lbarepack image
workdir newimage` run again, which updates newimage in place. After every
turn the new image and listing must be byte for byte what a whole repack of
the same image and folder writes; here that reference is the long form
(seven operands) into a folder of its own, which keeps no record of the
loop and so cannot disturb it.

The edits are random (random.Random of a seed printed on failure; set
DROVENNA_LOOP_SEED to replay one): grown, shrunk, the same size with other
bytes, restored to the disc's bytes, touched without a change, edited twice,
a moved file grown again, written in place or through a new file renamed
over the old one. Then runs killed during an update, and everything that
must not pass for the last output: the image changed behind the record, edits
that keep a file's size and time, damaged records. The new images are read
back by pycdlib (and 7-Zip for the UDF bridge); a half-updated one must be
refused by isoinfo and pycdlib.
"""

import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import zlib

import pycdlib

import disc_programs_test as common
from disc_programs_test import RUNNER, SECTOR, iso_paths_of, make_raw, program, read, run, tree, write
from raw_repack_test import RAW, decoded
from short_forms_test import game_disc, listing_records
from udf_repack_test import seven_zip_type

SEVEN_ZIP = shutil.which("7zz")
XDELTA3 = shutil.which("xdelta3")
ISOINFO = shutil.which("isoinfo")

HOW = re.compile(r"^new image: (?:updated in place: (\d+) sectors? written|written whole: (.+))$")
SHEET = b'FILE "disc.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n'
MAX_SIZE = 96 << 10  # the edits keep the files small: the discs stay small

# The discs of the loop: about 80 files each.
UDF = dict(tool="genisoimage", udf=True, count=80, seed=21)
PLAIN = dict(count=80, seed=22)
EPISODE_1 = dict(episode=1, joliet=False, count=80, seed=23)
# A disc whose own trees hold thousands of files in a few hundred folders
# (about 3,600 and 280), behind a UDF bridge: the work folder's record of
# the trees stands for them turn after turn.
BIG_TREE = dict(tool="genisoimage", udf=True, count=6000, seed=24, loose_share=0.6)


def loop_seed(default):
    return int(os.environ.get("DROVENNA_LOOP_SEED", default))


# == The loop's images ============================================================

def image_of_kind(folder, kind, work):
    """The disc as an image of this kind ("iso", or "cue": a raw Mode 2 .bin
    and its sheet): (image, the new image's name)."""
    iso = os.path.join(folder, "disc.iso")
    if kind == "iso":
        return iso, "new.iso"
    make_raw(iso, os.path.join(work, "disc.bin"), 2)
    write(os.path.join(work, "disc.cue"), SHEET)
    return os.path.join(work, "disc.cue"), "new.cue"


def data_file(new_image):
    """The file that holds the sectors: the .bin beside a cue sheet."""
    return new_image[:-4] + ".bin" if new_image.endswith(".cue") else new_image


def sector_size(new_image):
    return RAW if new_image.endswith(".cue") else SECTOR


def differing_sectors(old, new, size):
    """The sectors (of `size` bytes) that differ, over the length both have."""
    return [i for i in range(min(len(old), len(new)) // size)
            if old[i * size:(i + 1) * size] != new[i * size:(i + 1) * size]]


def how_made(report):
    """("in place", sectors written) or ("whole", why), from the report's
    line, which must stand just before the summary."""
    lines = report.splitlines()
    found = [(i, HOW.match(l)) for i, l in enumerate(lines) if HOW.match(l)]
    if len(found) != 1 or found[0][0] + 1 >= len(lines) or not lines[found[0][0] + 1].startswith("Summary: "):
        return None
    match = found[0][1]
    return ("in place", int(match[1])) if match[1] is not None else ("whole", match[2])


def iso_refuses(path):
    """isoinfo and pycdlib both refuse the image (no primary volume descriptor)."""
    refused = []
    if ISOINFO:
        done = subprocess.run([ISOINFO, "-d", "-i", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        refused.append(done.returncode != 0 or b"NOT in ISO 9660 format" in done.stdout)
    iso = pycdlib.PyCdlib()
    try:
        iso.open(path)
        iso.close()
        refused.append(False)
    except pycdlib.pycdlibexception.PyCdlibException:
        refused.append(True)
    return all(refused)


# == Edits ========================================================================

def put(path, data, rng, how):
    """Writes a file in place, or as an editor may: a new file renamed over it."""
    if rng.random() < 0.25:
        scratch = path + ".edit~"
        write(scratch, data)
        os.replace(scratch, path)
        how.append("renamed over")
    else:
        write(path, data)


def changed_bytes(rng, data):
    """The same size, a few bytes other."""
    out = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        at = rng.randrange(len(out))
        out[at] ^= rng.randint(1, 255)
    return bytes(out)


def one_change(rng, kind, old):
    """The bytes of a grow, shrink or same-size edit of these bytes."""
    if kind == "shrink" and old:
        size = rng.randint(0, len(old) - 1)
        return old[:size] if rng.random() < 0.5 else rng.randbytes(size)
    if kind == "same" and old:
        return changed_bytes(rng, old)
    room = max(1, MAX_SIZE - len(old))
    extra = rng.randint(1, min(room, 3 * SECTOR + 100))
    return old + rng.randbytes(extra) if rng.random() < 0.5 else rng.randbytes(len(old) + extra)


EDITS = ("grow", "shrink", "same", "restore", "touch", "twice", "grow moved")


def edit_files(rng, files, originals, count, kinds=EDITS):
    """Applies `count` random edits to the files under `files`; returns what
    was done, one text each, for the failure messages."""
    names = sorted(originals)
    done = []
    for _ in range(count):
        kind = rng.choice(kinds)
        name = rng.choice(names)
        if kind == "grow moved":
            # A file that no longer fits its first sectors has moved.
            moved = [n for n in names if common_sectors(os.path.getsize(os.path.join(files, n)))
                     > common_sectors(len(originals[n]))]
            if moved:
                name = rng.choice(moved)
            kind = "grow"
        path = os.path.join(files, name)
        old = read(path)
        how = []
        if kind == "restore":
            put(path, originals[name], rng, how)
        elif kind == "touch":
            os.utime(path)
        elif kind == "twice":
            first, second = rng.choice(("grow", "shrink", "same")), rng.choice(("grow", "shrink", "same"))
            put(path, one_change(rng, first, old), rng, how)
            put(path, one_change(rng, second, read(path)), rng, how)
            kind = "twice (%s, %s)" % (first, second)
        else:
            put(path, one_change(rng, kind, old), rng, how)
        done.append("%s %s: %d -> %d bytes%s" % (kind, name, len(old), os.path.getsize(path),
                                                 " (" + ", ".join(how) + ")" if how else ""))
    return done


def common_sectors(size):
    return (size + SECTOR - 1) // SECTOR


# == The tests ====================================================================

class LoopTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=common._work)

    def path(self, *names):
        return os.path.join(self.work, *names)

    def start(self, config, kind="iso"):
        """The disc unpacked into work/: (info, image, new image, originals)."""
        folder, info = game_disc(**config)
        image, new_name = image_of_kind(folder, kind, self.work)
        status, report, err = run("lbaunpack", image, self.path("work"))
        self.assertEqual(status, 0, report + err)
        os.makedirs(self.path("out"))
        return info, image, self.path("out", new_name), tree(os.path.join(folder, "expected"))

    def files(self):
        return self.path("work", "files")

    def repack(self, image, new_image, *options):
        status, report, err = run("lbarepack", *options, image, self.path("work"), new_image)
        self.assertEqual(status, 0, report + err)
        how = how_made(report)
        self.assertIsNotNone(how, report)
        return how, report

    def reference(self, image, new_image):
        """The whole repack of the image and the folder by the long form,
        into ref/ under the new image's name: it keeps no record."""
        ref = self.path("ref")
        shutil.rmtree(ref, ignore_errors=True)
        os.makedirs(ref)
        work = self.path("work")
        status, report, err = run("lbarepack", os.path.join(work, "00file"), os.path.join(work, "game.lba"), image,
                                  os.path.join(work, "files"), os.path.join(ref, os.path.basename(new_image)),
                                  os.path.join(ref, "new.lba"))
        self.assertEqual(status, 0, report + err)
        self.assertIsNone(how_made(report), report)  # the long form says nothing of the loop
        return ref

    def assert_as_whole(self, image, new_image, context=""):
        """The new image (and its .bin) and listing are the whole repack's
        bytes, and nothing else is beside them (not even from a killed run)."""
        ref = self.reference(image, new_image)
        out = os.path.dirname(new_image)
        names = os.listdir(out)
        self.assertEqual(sorted(names), sorted(os.listdir(ref)), context)
        for name in sorted(os.listdir(ref)):
            mine, theirs = read(os.path.join(out, name)), read(os.path.join(ref, name))
            if mine != theirs:
                size = RAW if name.endswith(".bin") else SECTOR
                self.fail("%s differs from the whole repack's: %d against %d bytes, sectors %s%s" % (
                    name, len(mine), len(theirs), differing_sectors(mine, theirs, size)[:20], context))

    def assert_read_back(self, info, new_image, udf):
        """pycdlib (every tree) and 7-Zip (UDF) read each loose file's bytes
        as the work folder holds them; the container's files lie where the
        new listing says."""
        files = self.files()
        iso_path = new_image
        if new_image.endswith(".cue"):
            iso_path = self.path("decoded.iso")
            write(iso_path, decoded(read(data_file(new_image)), 2))
        data = read(iso_path)
        records = listing_records(read(new_image[:-4] + ".lba"))
        self.assertEqual(len(records), len(info["lines"]))
        for line, (offset, size) in zip(info["lines"], records):
            at = (info["base"] + offset // SECTOR) * SECTOR
            self.assertEqual(data[at:at + size], read(os.path.join(files, line["file"])), line["file"])
        loose = [l for l in info["lines"] if l["loose"]]
        self.assertTrue(loose)
        iso = pycdlib.PyCdlib()
        iso.open(iso_path)
        try:
            for line in loose:
                wanted = read(os.path.join(files, line["file"]))
                for where in iso_paths_of(info, line) + ([dict(udf_path="/" + line["file"])] if udf else []):
                    target = self.path("pycdlib.bin")
                    with open(target, "wb") as f:
                        iso.get_file_from_iso_fp(f, **where)
                    self.assertEqual(read(target), wanted, where)
        finally:
            iso.close()
        if udf and SEVEN_ZIP:
            self.assertEqual(seven_zip_type(new_image), "Udf")
            out = self.path("7z")
            shutil.rmtree(out, ignore_errors=True)
            done = subprocess.run([SEVEN_ZIP, "x", "-y", "-o" + out, new_image], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
            self.assertEqual(done.returncode, 0, done.stdout)
            for line in loose:
                self.assertEqual(read(os.path.join(out, line["file"])), read(os.path.join(files, line["file"])))


class Sequences(LoopTest):
    """Short sequences of edits, each a case the random turns meet by chance:
    every turn after the first is an update in place that gives the whole
    repack's bytes."""

    def test_each_sequence_gives_the_whole_repack(self):
        folder, info = game_disc(**PLAIN)
        lines = info["lines"]
        shared = {l["shares"] for l in lines if l["shares"] is not None}
        alone = [l for l in lines if l["shares"] is None and l["line"] - 1 not in shared]
        big = [l for l in alone if not l["loose"] and l["size"] > 4 * SECTOR][0]
        loose = [l for l in alone if l["loose"] and l["size"] > SECTOR][0]
        sharing = [l for l in lines if l["shares"] is not None and l["size"] > 0][0]
        empty = [l for l in lines if l["size"] == 0][0]
        small = lambda d: d[:SECTOR + 7]  # fewer sectors, in place
        grown = lambda d: d + b"+" * (2 * SECTOR)  # more sectors: moved
        same = lambda d: d[::-1]
        keep = lambda d: d  # the same bytes written again
        back = "back"  # the disc's bytes
        untouched = "untouched"  # not written at all
        # The sectors a file shrunk in place gave up are zeros in a whole
        # repack; when the file is left untouched the next turn, the update
        # must keep them so and not give them the old image's bytes back
        # ("then a turn without edits", "a loose file shrunk, then grown":
        # the first updates did).
        for what, line, turns in [
            ("shrunk in place, then a turn without edits", big, [small, untouched]),
            ("shrunk in place, then its bytes written again", big, [small, keep]),
            ("shrunk in place, then grown past its sectors", big, [small, grown]),
            ("shrunk in place, then restored", big, [small, back]),
            ("shrunk in place, then the same size again", big, [small, same]),
            ("grown, then restored", big, [grown, untouched, back]),
            ("grown, grown again, then shrunk within its first sectors", big, [grown, grown, small]),
            ("a loose file grown, then restored", loose, [grown, keep, back]),
            ("a loose file shrunk, then grown", loose, [small, untouched, grown]),
            ("a line sharing another's data edited alone, then restored", sharing, [same, back]),
            ("an empty file given bytes, then emptied", empty, [lambda d: b"e" * 3000, lambda d: b""]),
        ]:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                info, image, new_image, originals = self.start(PLAIN)
                path = os.path.join(self.files(), line["file"])
                for turn, edit in enumerate(turns):
                    if edit == back:
                        write(path, originals[line["file"]])
                    elif edit != untouched:
                        write(path, edit(read(path)))
                    (how, detail), report = self.repack(image, new_image)
                    self.assertEqual(how, "in place" if turn else "whole", report)
                    self.assert_as_whole(image, new_image, "\n%s, turn %d" % (what, turn))


    def test_a_line_sharing_a_loose_file_edited_alone(self):
        # The edited line moves; the loose file that shares its old data is
        # untouched, so the file systems' records of that data must keep
        # pointing at it (they were once pointed at the other line's edit).
        # A record cannot tell which line of a shared extent it names: a
        # warning says that the records keep the old data.
        info, image, new_image, originals = self.start(UDF)
        lines = info["lines"]
        sharing = [l for l in lines if l["shares"] is not None and lines[l["shares"] - 1]["loose"]][0]
        path = os.path.join(self.files(), sharing["file"])
        write(path, read(path)[:sharing["size"] // 2])
        (how, _), report = self.repack(image, new_image)
        self.assertEqual(how, "whole")
        self.assertIn(":%d: warning: other lines share this line's old data" % sharing["line"], report)
        self.assert_as_whole(image, new_image)
        self.assert_read_back(info, new_image, True)


    def test_a_loose_file_edited_alone_while_a_line_shares_its_data(self):
        # The other way round: the records name the loose file by its path,
        # so they follow its edit, and the line that shares the old data
        # keeps it; no warning.
        info, image, new_image, originals = self.start(UDF)
        lines = info["lines"]
        sharing = [l for l in lines if l["shares"] is not None and lines[l["shares"] - 1]["loose"]][0]
        loose = lines[sharing["shares"] - 1]
        path = os.path.join(self.files(), loose["file"])
        write(path, read(path)[:loose["size"] // 2] + b"grown" * 3000)
        (how, _), report = self.repack(image, new_image)
        self.assertNotIn("warning: other lines share", report)
        self.assert_as_whole(image, new_image)
        self.assert_read_back(info, new_image, True)


class RandomTurns(LoopTest):
    """At least 20 turns of 1-4 random edits each.

    (The first updates wrote the old image's bytes into the sectors a file
    shrunk in place had given up, once it was left untouched: nearly every
    seed met that within 20 turns. Sequences holds the case.)"""

    def turns(self, config, kind, seed, count=22):
        info, image, new_image, originals = self.start(config, kind)
        rng = random.Random(seed)
        print("%s, seed %d" % (kind, seed))
        log = []
        previous = None
        for turn in range(count):
            edits = edit_files(rng, self.files(), originals, rng.randint(1, 4))
            log.append("turn %d: %s" % (turn, "; ".join(edits)))
            context = "\nseed %d (DROVENNA_LOOP_SEED), %s turn %d, the edits so far:\n%s" % (
                seed, kind, turn, "\n".join(log))
            (how, detail), report = self.repack(image, new_image)
            if turn == 0:
                self.assertEqual((how, detail), ("whole", "no earlier repack of this work folder is recorded"),
                                 context)
            else:
                self.assertEqual(how, "in place", report + context)
            record = {n: read(self.path("work", n)) for n in ("last-repack.txt", "file-stamps.txt")}
            self.assert_as_whole(image, new_image, context)
            # The reference wrote elsewhere and left the loop's records alone.
            self.assertEqual({n: read(self.path("work", n)) for n in record}, record, context)
            now = read(data_file(new_image))
            if previous is not None:
                # Every sector that differs was written (the count may hold more).
                changed = differing_sectors(previous, now, sector_size(new_image))
                self.assertGreaterEqual(detail, len(changed), report + context)
                self.assertLessEqual(detail, len(now) // sector_size(new_image), report + context)
            previous = now
            if turn % 5 == 4 or turn == count - 1:
                with self.subTest(turn=turn, seed=seed):
                    self.assert_read_back(info, new_image, config.get("udf", False))

    def test_an_iso_with_a_udf_bridge(self):
        self.turns(UDF, "iso", loop_seed(random.randrange(1 << 30)))

    def test_an_iso_without_udf(self):
        self.turns(PLAIN, "iso", loop_seed(random.randrange(1 << 30)))

    def test_a_raw_image_and_its_cue_sheet(self):
        self.turns(EPISODE_1, "cue", loop_seed(random.randrange(1 << 30)))

    def test_a_disc_whose_trees_hold_thousands_of_files(self):
        self.turns(BIG_TREE, "iso", loop_seed(random.randrange(1 << 30)), count=8)


class Killed(LoopTest):
    """Runs killed while they update the image: the half-updated image reads
    as no disc, and the next run writes it whole again."""

    TRIALS = 12

    def kill_during(self, command, record_path, new_image, delay, trial):
        """Starts the run and kills it `delay` seconds after: its start (one
        trial in three), the record's mark that the update began, or the
        moment the image's volume descriptor reads as zeros (the update's
        writes under way)."""
        running = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if trial % 3 == 1:
            while running.poll() is None and b"\nstatus updating\n" not in read(record_path):
                pass
        elif trial % 3 == 2:
            with open(new_image, "rb") as f:
                while running.poll() is None and os.pread(f.fileno(), 8, 16 * SECTOR) != bytes(8):
                    pass
        time.sleep(delay)
        running.send_signal(signal.SIGKILL)
        running.wait()

    def test_runs_killed_at_random_points_of_an_update(self):
        seed = loop_seed(random.randrange(1 << 30))
        rng = random.Random(seed)
        info, image, new_image, originals = self.start(PLAIN)
        # A file of 24 MiB rewritten each time: the update takes long enough to be hit.
        big = [l for l in info["lines"] if not l["loose"] and l["shares"] is None and l["size"] > SECTOR][0]
        big_path = os.path.join(self.files(), big["file"])
        contents = [rng.randbytes(24 << 20), rng.randbytes(24 << 20)]
        write(big_path, contents[0])
        self.assertEqual(self.repack(image, new_image)[0][0], "whole")
        # A run timed, and its update (from the record's mark to the end).
        write(big_path, contents[1])
        record_path = self.path("work", "last-repack.txt")
        command = RUNNER + [program("lbarepack"), image, self.path("work"), new_image]
        began = time.monotonic()
        running = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        marked = None
        while running.poll() is None and marked is None:
            if b"\nstatus updating\n" in read(record_path):
                marked = time.monotonic()
        self.assertEqual(how_made(running.communicate()[0].decode("latin-1"))[0], "in place")
        took = time.monotonic() - began
        update = took - (marked - began) if marked else took
        others = {n: d for n, d in originals.items() if n != big["file"]}
        caught = 0
        for trial in range(self.TRIALS):
            write(big_path, changed_bytes(rng, contents[trial % 2]))
            # The random turns try every kind of edit; here the kills are
            # looked at, beside edits of the kinds the update gets right
            # (a file shrunk in place is not yet one of them: see
            # RandomTurns).
            edits = edit_files(rng, self.files(), others, 2, kinds=("grow", "same", "restore", "touch"))
            ref = self.reference(image, new_image)
            wanted = read(os.path.join(ref, "new.iso"))
            before = read(new_image)
            delay = rng.uniform(0, (took * 1.2, update, 0.005)[trial % 3])
            context = "\nseed %d, trial %d, killed %.4f s after %s (a run takes %.4f s, its update %.4f s), " \
                      "edits: %s" % (seed, trial, delay, ("the start", "the update's mark", "the zeroed descriptor")
                                     [trial % 3], took, update, edits)
            self.kill_during(command, record_path, new_image, delay, trial)
            record = read(record_path) if os.path.exists(record_path) else b""
            unfinished = b"\nstatus updating\n" in record
            now = read(new_image)
            if now not in (before, wanted):
                # Half written: no reader takes it for a disc, and the record says so.
                caught += 1
                self.assertTrue(unfinished, context)
                self.assertTrue(iso_refuses(new_image), context)
            elif iso_refuses(new_image):
                self.assertTrue(unfinished, context)
            (how, detail), report = self.repack(image, new_image)
            if unfinished:
                self.assertEqual((how, detail), ("whole", "the last update of it did not finish"), report + context)
            else:
                self.assertEqual(how, "in place", report + context)
            # Nothing of the killed run's outputs under way stays.
            self.assert_as_whole(image, new_image, context)
        print("killed runs: %d of %d left a half-updated image (seed %d; a run takes %.4f s, its update %.4f s)" % (
            caught, self.TRIALS, seed, took, update))
        self.assertGreater(caught, 0, "no kill landed inside an update (seed %d)" % seed)


def killed_after(command, delay):
    """Runs the command and kills it (SIGKILL: nothing of it runs after)
    `delay` seconds after its start."""
    running = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(delay)
    running.send_signal(signal.SIGKILL)
    running.wait()


def timed(command):
    began = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return time.monotonic() - began, done


@unittest.skipIf(common.WINDOWS, "SIGKILL is POSIX's (tests/windows kills a program under Wine)")
class KilledAnywhere(LoopTest):
    """Runs killed at moments spread over their whole length leave nothing
    under way: an output is there whole, as an uninterrupted run writes it,
    or not at all."""

    TRIALS = 10

    def test_a_whole_repack_with_its_patch_and_map_killed_anywhere(self):
        seed = loop_seed(random.randrange(1 << 30))
        rng = random.Random(seed)
        info, image, _, _ = self.start(PLAIN)
        # A big file, so that the run lasts long enough to be hit anywhere.
        big = [l for l in info["lines"] if not l["loose"] and l["shares"] is None and l["size"] > SECTOR][0]
        write(os.path.join(self.files(), big["file"]), rng.randbytes(24 << 20))
        work = self.path("work")

        def command(out):
            return RUNNER + [program("lbarepack"), "--patch", os.path.join(out, "new.xdelta"), "--map",
                             os.path.join(out, "new.svg"), os.path.join(work, "00file"),
                             os.path.join(work, "game.lba"), image, self.files(), os.path.join(out, "new.iso"),
                             os.path.join(out, "new.lba")]

        os.makedirs(self.path("ref"))
        took, done = timed(command(self.path("ref")))
        self.assertEqual(done.returncode, 0, done.stdout)
        wanted = tree(self.path("ref"))
        out = self.path("killed")
        for trial in range(self.TRIALS):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            delay = rng.uniform(0, took * 1.1)
            killed_after(command(out), delay)
            left = tree(out)
            context = "seed %d, trial %d, killed %.4f s after the start (a run takes %.4f s)" % (
                seed, trial, delay, took)
            self.assertLessEqual(set(left), set(wanted), context)
            for name, data in left.items():
                if name.endswith((".svg", ".txt")):  # they name the outputs' folder
                    data = data.replace(out.encode(), self.path("ref").encode())
                self.assertEqual(data, wanted[name], name + ": " + context)

    def test_a_short_unpack_killed_anywhere_is_never_taken_for_finished_and_is_replaced(self):
        seed = loop_seed(random.randrange(1 << 30))
        rng = random.Random(seed)
        folder, _ = game_disc(**PLAIN)
        image = os.path.join(folder, "disc.iso")
        unpack = RUNNER + [program("lbaunpack"), image]
        took, done = timed(unpack + [self.path("clean")])
        self.assertEqual(done.returncode, 0, done.stdout)
        clean = common.without_records(tree(self.path("clean")))
        workdir = self.path("work-killed")
        for trial in range(self.TRIALS):
            shutil.rmtree(workdir, ignore_errors=True)
            delay = rng.uniform(0, took * 1.1)
            killed_after(unpack + [workdir], delay)
            context = "seed %d, trial %d, killed %.4f s after the start (a run takes %.4f s)" % (
                seed, trial, delay, took)
            source = os.path.join(workdir, "source.txt")
            finished = os.path.exists(source) and b"unfinished" not in read(source)
            if finished:
                # Killed on its way out: finished means whole.
                self.assertEqual(common.without_records(tree(workdir)), clean, context)
                continue
            if os.path.isdir(workdir) and os.listdir(workdir):
                # Packed, its cut files would pass for edits: refused.
                status, report, err = run("lbarepack", image, workdir, self.path("never.iso"))
                self.assertEqual(status, 1, report + err + context)
                self.assertIn("did not finish", report + err, context)
                self.assertFalse(os.path.exists(self.path("never.iso")), context)
            # The next unpack of the image takes the folder as its own, and
            # makes it whole.
            left = sorted(os.listdir(workdir)) if os.path.isdir(workdir) else []
            status, report, err = run("lbaunpack", image, workdir)
            self.assertEqual(status, 0, report + err + context + ", left %s" % left)
            self.assertEqual(common.without_records(tree(workdir)), clean, context)


class BehindTheRecord(LoopTest):
    def first_turns(self, config=PLAIN):
        """Unpacked, one file grown, repacked twice: the loop is running."""
        info, image, new_image, originals = self.start(config)
        alone = [l for l in info["lines"] if l["shares"] is None and l["size"] > SECTOR]
        write(os.path.join(self.files(), alone[0]["file"]), b"g" * (alone[0]["size"] + 3 * SECTOR))
        self.assertEqual(self.repack(image, new_image)[0][0], "whole")
        write(os.path.join(self.files(), alone[1]["file"]), b"h" * alone[1]["size"])
        self.assertEqual(self.repack(image, new_image)[0][0], "in place")
        return info, image, new_image, originals, alone

    def test_an_image_changed_by_someone_else_is_written_whole(self):
        # (A missing new image once ended the run with status 2, its full
        # path asked of a file that was not there.)
        for what in ("a byte changed, its times set back", "another file renamed over it, its times set back",
                     "missing", "grown by a sector"):
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                info, image, new_image, originals, alone = self.first_turns()
                write(os.path.join(self.files(), alone[2]["file"]), b"i" * (alone[2]["size"] + 1))
                stat = os.stat(new_image)
                if what == "missing":
                    os.remove(new_image)
                elif what == "grown by a sector":
                    with open(new_image, "ab") as f:
                        f.write(bytes(SECTOR))
                else:
                    data = bytearray(read(new_image))
                    if what.startswith("a byte"):
                        data[3 * SECTOR + 5] ^= 0x5A  # the system area: no file's sector
                        with open(new_image, "r+b") as f:
                            f.write(data)
                    else:
                        # Another image of the same size in its place (what an
                        # older copy put back over it would be).
                        data[3 * SECTOR: 4 * SECTOR] = b"o" * SECTOR
                        write(self.path("other.iso"), bytes(data))
                        os.replace(self.path("other.iso"), new_image)
                    os.utime(new_image, ns=(stat.st_atime_ns, stat.st_mtime_ns))
                    self.assertEqual(os.stat(new_image).st_size, stat.st_size)
                (how, detail), report = self.repack(image, new_image)
                self.assertEqual(how, "whole", report)
                self.assertIn(detail, ("it changed since the last repack", "there is no new image of that name yet"),
                              report)
                self.assert_as_whole(image, new_image)
                # And the loop goes on from there.
                write(os.path.join(self.files(), alone[3]["file"]), b"j" * 5)
                self.assertEqual(self.repack(image, new_image)[0][0], "in place")
                self.assert_as_whole(image, new_image)

    def test_another_image_or_the_image_changed_is_written_whole(self):
        info, image, new_image, originals, alone = self.first_turns()
        other = self.path("other.iso")
        data = bytearray(read(image))
        data[2 * SECTOR: 2 * SECTOR + 4] = b"else"  # the system area, copied as it is
        write(other, bytes(data))
        (how, detail), report = self.repack(other, new_image)
        self.assertEqual(how, "whole", report)
        self.assertTrue(detail.startswith("the last repack read another image"), report)
        self.assert_as_whole(other, new_image)
        # The same image's path, its bytes changed since the last run.
        data[2 * SECTOR: 2 * SECTOR + 4] = b"more"
        with open(other, "r+b") as f:
            f.write(data)
        (how, detail), report = self.repack(other, new_image)
        self.assertEqual(how, "whole", report)
        self.assert_as_whole(other, new_image)

    def test_a_new_image_of_another_name_between_turns(self):
        # The loop follows the last new image only: back to the first name,
        # that image is older than the record and is written whole.
        info, image, new_image, originals, alone = self.first_turns()
        other = self.path("out", "other.iso")
        write(os.path.join(self.files(), alone[2]["file"]), b"a" * (alone[2]["size"] + 2 * SECTOR))
        (how, detail), report = self.repack(image, other)
        self.assertEqual((how, detail), ("whole", "there is no new image of that name yet"), report)
        write(os.path.join(self.files(), alone[3]["file"]), b"b" * 9)
        (how, detail), report = self.repack(image, new_image)
        self.assertEqual((how, detail), ("whole", "the last repack made another new image"), report)
        os.remove(other)
        os.remove(other[:-4] + ".lba")
        self.assert_as_whole(image, new_image)
        write(os.path.join(self.files(), alone[3]["file"]), b"c" * 9)
        self.assertEqual(self.repack(image, new_image)[0][0], "in place")
        self.assert_as_whole(image, new_image)

    def test_edits_that_keep_the_size_and_the_time_are_seen(self):
        # The racy case: a file's new bytes of the same size with the time it
        # had (set back, or in the same tick of a coarse clock), the last
        # repack's record taken in that tick. Through a write in place (only
        # the change time tells) and through a file renamed over it (another
        # file id). And a file never edited since the unpack, changed so.
        info, image, new_image, originals, alone = self.first_turns()
        for what, line, rename in [("edited just before the last repack, written in place", alone[1], False),
                                   ("edited just before the last repack, renamed over", alone[1], True),
                                   ("as unpacked, written in place", alone[4], False),
                                   ("as unpacked, renamed over", alone[5], True)]:
            with self.subTest(what):
                path = os.path.join(self.files(), line["file"])
                stat = os.stat(path)
                data = changed_bytes(random.Random(line["line"]), read(path))
                if rename:
                    write(path + ".new", data)
                    os.utime(path + ".new", ns=(stat.st_atime_ns, stat.st_mtime_ns))
                    os.replace(path + ".new", path)
                else:
                    write(path, data)
                    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))
                self.assertEqual(self.repack(image, new_image)[0][0], "in place")
                self.assert_as_whole(image, new_image, what)
        # Two edits of the same size, each given the time of a clock that
        # counts whole seconds (FAT's is coarser still): the second edit and
        # the repack between them fall in one tick.
        path = os.path.join(self.files(), alone[6]["file"])
        for byte in (b"x", b"y", b"z"):
            write(path, byte * alone[6]["size"])
            second = int(time.time()) * 1000000000
            os.utime(path, ns=(second, second))
            self.assertEqual(self.repack(image, new_image)[0][0], "in place")
            self.assert_as_whole(image, new_image, "the same tick")

    def test_files_restored_with_their_unpack_time_give_the_disc_bytes(self):
        info, image, new_image, originals, alone = self.first_turns()
        for what, line, edit in [("grown, then restored", alone[2], lambda d: d + b"more" * SECTOR),
                                 ("the same size, then restored", alone[3], lambda d: d[::-1]),
                                 ("shrunk, then restored", alone[4], lambda d: d[:5])]:
            with self.subTest(what):
                path = os.path.join(self.files(), line["file"])
                unpacked = os.stat(path)
                write(path, edit(originals[line["file"]]))
                self.assertEqual(self.repack(image, new_image)[0][0], "in place")
                self.assert_as_whole(image, new_image, what)
                write(path, originals[line["file"]])
                os.utime(path, ns=(unpacked.st_atime_ns, unpacked.st_mtime_ns))
                self.assertEqual(self.repack(image, new_image)[0][0], "in place")
                self.assert_as_whole(image, new_image, what)
        # Everything restored: the disc's own bytes again.
        for line in alone[:2]:
            write(os.path.join(self.files(), line["file"]), originals[line["file"]])
        self.assertEqual(self.repack(image, new_image)[0][0], "in place")
        self.assert_as_whole(image, new_image)
        self.assertEqual(read(new_image), read(image))

    def test_damaged_or_missing_records_give_a_whole_repack(self):
        for what, name, damage in [
            ("the repack's record cut short", "last-repack.txt", lambda d: d[:len(d) // 2]),
            ("the repack's record garbage", "last-repack.txt", lambda d: random.Random(3).randbytes(len(d))),
            ("the repack's record empty", "last-repack.txt", lambda d: b""),
            ("the repack's record missing", "last-repack.txt", None),
        ]:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                info, image, new_image, originals, alone = self.first_turns()
                record = self.path("work", name)
                if damage is None:
                    os.remove(record)
                else:
                    write(record, damage(read(record)))
                write(os.path.join(self.files(), alone[2]["file"]), b"k" * (alone[2]["size"] + SECTOR))
                (how, detail), report = self.repack(image, new_image)
                self.assertEqual(how, "whole", report)
                self.assert_as_whole(image, new_image, what)
                self.assertEqual(self.repack(image, new_image)[0][0], "in place")

    def test_a_file_systems_record_that_does_not_vouch_for_the_image_is_walked_again(self):
        # The record the unpack wrote is the one a walk of the image writes;
        # a run that trusts none walks the trees and writes it again, and a
        # run that trusts it leaves it alone.
        plain = tempfile.mkdtemp(dir=common._work)
        status, report, err = run("lbaunpack", os.path.join(game_disc(**PLAIN)[0], "disc.iso"),
                                  os.path.join(plain, "work"))
        self.assertEqual(status, 0, report + err)
        foreign = read(os.path.join(plain, "work", "file-systems.txt"))

        def checked_again(text):
            body = text[:text.rindex(b"check ")]
            return body + b"check %08x\nend\n" % zlib.crc32(body)

        def other_stamp(text):
            image_line = text.split(b"\n")[1].split(b" ")
            image_line[2] = str(int(image_line[2]) + 1).encode()
            return checked_again(text.replace(text.split(b"\n")[1], b" ".join(image_line), 1))

        def moved_entry(text):
            entry = re.search(rb"\nf (\d+) ", text)
            return text.replace(entry[0], b"\nf %d " % (int(entry[1]) + 1), 1)

        for what, damage in [
            ("a UDF entry's sector changed", moved_entry),
            ("cut short", lambda d: d[:len(d) // 2]),
            ("garbage", lambda d: random.Random(5).randbytes(len(d))),
            ("another disc's record", lambda d: foreign),
            ("the image's stamp other, the check made again", other_stamp),
            ("missing", None),
        ]:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                info, image, new_image, originals, alone = self.first_turns(UDF)
                record = self.path("work", "file-systems.txt")
                walked = read(record)
                if damage is None:
                    os.remove(record)
                else:
                    write(record, damage(walked))
                write(os.path.join(self.files(), alone[2]["file"]), b"k" * (alone[2]["size"] + SECTOR))
                self.assertEqual(self.repack(image, new_image)[0][0], "in place")
                self.assert_as_whole(image, new_image, what)
                self.assertEqual(read(record), walked, what)
                # Trusted now: the next turn leaves it as it is.
                before = os.stat(record).st_mtime_ns
                write(os.path.join(self.files(), alone[3]["file"]), b"m" * (alone[3]["size"] + 2 * SECTOR))
                self.assertEqual(self.repack(image, new_image)[0][0], "in place")
                self.assert_as_whole(image, new_image, what)
                self.assertEqual(os.stat(record).st_mtime_ns, before, what)

    def test_damaged_or_missing_file_stamps_still_give_the_right_bytes(self):
        for what, damage in [("cut short", lambda d: d[:len(d) // 2]),
                             ("garbage", lambda d: random.Random(4).randbytes(len(d))),
                             ("missing", None)]:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                info, image, new_image, originals, alone = self.first_turns()
                stamps = self.path("work", "file-stamps.txt")
                if damage is None:
                    os.remove(stamps)
                else:
                    write(stamps, damage(read(stamps)))
                # Edits the stamps cannot have seen, the same size and time.
                for line in alone[2:5]:
                    path = os.path.join(self.files(), line["file"])
                    stat = os.stat(path)
                    write(path, changed_bytes(random.Random(line["line"]), read(path)))
                    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns))
                self.repack(image, new_image)
                self.assert_as_whole(image, new_image, what)
                # The run wrote the stamps anew.
                self.assertTrue(os.path.exists(stamps))
                self.assertEqual(self.repack(image, new_image)[0][0], "in place")
                self.assert_as_whole(image, new_image, what)

    def test_whole_forces_a_whole_repack_and_the_loop_goes_on(self):
        info, image, new_image, originals, alone = self.first_turns()
        write(os.path.join(self.files(), alone[2]["file"]), b"w" * (alone[2]["size"] + 2 * SECTOR))
        for where in ("first", "last"):
            status, report, err = (run("lbarepack", "--whole", image, self.path("work"), new_image) if where == "first"
                                   else run("lbarepack", image, self.path("work"), new_image, "--whole"))
            self.assertEqual(status, 0, report + err)
            self.assertEqual(how_made(report), ("whole", "--whole was given"), report)
            self.assert_as_whole(image, new_image, where)
        write(os.path.join(self.files(), alone[3]["file"]), b"v" * 7)
        self.assertEqual(self.repack(image, new_image)[0][0], "in place")
        self.assert_as_whole(image, new_image)


@unittest.skipUnless(XDELTA3, "xdelta3 is not installed")
class PatchInTheLoop(LoopTest):
    def test_the_patch_of_an_updated_image_is_from_the_disc(self):
        seed = loop_seed(random.randrange(1 << 30))
        rng = random.Random(seed)
        info, image, new_image, originals = self.start(UDF)
        for turn in range(3):
            edits = edit_files(rng, self.files(), originals, 3)
            self.assertEqual(self.repack(image, new_image)[0][0], "in place" if turn else "whole")
        edits = edit_files(rng, self.files(), originals, 3)
        patch = self.path("p.xd")
        (how, detail), report = self.repack(image, new_image, "--patch", patch)
        context = "seed %d, edits %s" % (seed, edits)
        self.assertEqual(how, "in place", report + context)
        self.assert_as_whole(image, new_image, context)
        applied = self.path("applied.iso")
        subprocess.run([XDELTA3, "-d", "-s", image, patch, applied], check=True)
        self.assertEqual(read(applied), read(new_image), context)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(common._work, ignore_errors=True)
