#!/usr/bin/python3
"""The edit-and-test loop of the Windows programs under Wine: an image
unpacked and repacked twice in folders whose names hold spaces (the second
turn updates the new image in place, to the bytes that the Linux programs'
whole repack makes); and a new image that another program holds open (an
emulator, played by hold_open) refused before anything is written, then
updated once it is let go; and the record of the image's file systems
that the unpack wrote, trusted turn after turn, walked again and written
anew when damaged.

Environment: DROVENNA_NATIVE_BUILD (the Linux build), DROVENNA_WINE,
DROVENNA_HOLD_OPEN, DROVENNA_LBAUNPACK and DROVENNA_LBAREPACK (the .exe files).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "disc"))
import disc_programs_test as common  # noqa: E402  (its discs, made with the native tools)

NATIVE = os.environ.get("DROVENNA_NATIVE_BUILD", os.path.join(ROOT, "build", "native"))
WINE = os.environ.get("DROVENNA_WINE", "wine")


def windows(name, *args, stdin=None):
    command = [WINE, os.environ["DROVENNA_" + name.upper()]] + [str(a) for a in args]
    for attempt in range(3):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
        # Wine failing to start the program: nothing printed at all.
        if not (done.returncode != 0 and not done.stdout and not done.stderr):
            break
    return (done.returncode, done.stdout.decode("utf-8", "replace").replace("\r\n", "\n"),
            done.stderr.decode("utf-8", "replace").replace("\r\n", "\n"))


def native(name, *args):
    done = subprocess.run([os.path.join(NATIVE, name, name)] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    return done.returncode, done.stdout.decode("latin-1"), done.stderr.decode("latin-1")


def way(report):
    return [l for l in report.splitlines() if l.startswith("new image: ")]


class Loop(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=common._work)
        folder, self.info = common.disc(count=40, seed=3)
        self.base = os.path.join(self.work, "my game")
        os.makedirs(self.base)
        self.image = os.path.join(self.base, "disc one.iso")
        shutil.copyfile(os.path.join(folder, "disc.iso"), self.image)
        self.workdir = os.path.join(self.base, "work dir")
        self.new = os.path.join(self.base, "new image.iso")
        status, out, err = windows("lbaunpack", self.image, self.workdir)
        self.assertEqual(status, 0, out + err)
        self.lines = [l for l in self.info["lines"] if l["shares"] is None and l["size"] > 0]

    def edit(self, line, data):
        common.write(os.path.join(self.workdir, "files", line["file"]), data)

    def repack(self):
        return windows("lbarepack", self.image, self.workdir, self.new)

    def assert_whole_bytes(self):
        """The Linux programs' whole repack (the long form) of the same image and folder."""
        whole, whole_lba = os.path.join(self.work, "whole.iso"), os.path.join(self.work, "whole.lba")
        for name in (whole, whole_lba):
            if os.path.exists(name):
                os.remove(name)
        status, out, err = native("lbarepack", os.path.join(self.workdir, "00file"),
                                  os.path.join(self.workdir, "game.lba"), self.image, os.path.join(self.workdir, "files"),
                                  whole, whole_lba)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(common.read(self.new), common.read(whole))
        self.assertEqual(common.read(os.path.join(self.base, "new image.lba")), common.read(whole_lba))

    def test_two_turns_in_folders_with_spaces(self):
        self.edit(self.lines[0], b"first turn" * 700)
        status, out, err = self.repack()
        self.assertEqual(status, 0, out + err)
        self.assertEqual(way(out), ["new image: written whole: no earlier repack of this work folder is recorded"])
        self.assert_whole_bytes()
        self.edit(self.lines[1], b"second turn" * 900)
        status, out, err = self.repack()
        self.assertEqual(status, 0, out + err)
        self.assertTrue(way(out) and way(out)[0].startswith("new image: updated in place: "), out)
        self.assert_whole_bytes()

    def test_a_new_image_held_open_is_refused_before_anything_is_written(self):
        self.edit(self.lines[0], b"first turn" * 700)
        self.assertEqual(self.repack()[0], 0)
        self.edit(self.lines[1], b"second turn" * 900)
        record = os.path.join(self.workdir, "last-repack.txt")
        before = common.read(self.new), common.read(record), os.stat(self.new).st_mtime_ns
        holder = subprocess.Popen([WINE, os.environ["DROVENNA_HOLD_OPEN"], self.new], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held")
            status, out, err = self.repack()
            self.assertEqual(status, 2, out + err)
            self.assertIn("new image.iso: another program has this file open", err)
            self.assertIn("close it", err)
            self.assertEqual((common.read(self.new), common.read(record), os.stat(self.new).st_mtime_ns), before)
        finally:
            holder.stdin.close()
            holder.wait(timeout=120)
        status, out, err = self.repack()
        self.assertEqual(status, 0, out + err)
        self.assertTrue(way(out)[0].startswith("new image: updated in place: "), out)
        self.assert_whole_bytes()

    def test_the_file_systems_record_stands_for_the_trees_until_it_is_damaged(self):
        folder, info = common.disc(count=40, seed=4, tool="genisoimage", udf=True)
        shutil.copyfile(os.path.join(folder, "disc.iso"), self.image)
        shutil.rmtree(self.workdir)
        status, out, err = windows("lbaunpack", self.image, self.workdir)
        self.assertEqual(status, 0, out + err)
        record = os.path.join(self.workdir, "file-systems.txt")
        walked = common.read(record)
        lines = [l for l in info["lines"] if l["shares"] is None and l["size"] > 0 and l["loose"]]
        for turn, line in enumerate(lines[:3]):
            if turn == 2:
                common.write(record, walked[:len(walked) // 2])
            stamp = os.stat(record).st_mtime_ns
            common.write(os.path.join(self.workdir, "files", line["file"]), b"turn %d " % turn * 2000)
            status, out, err = self.repack()
            self.assertEqual(status, 0, out + err)
            self.assert_whole_bytes()
            # Trusted, it is left alone; cut short, it is written anew from a walk.
            self.assertEqual(common.read(record), walked, turn)
            if turn < 2:
                self.assertEqual(os.stat(record).st_mtime_ns, stamp, turn)


if __name__ == "__main__":
    unittest.main(verbosity=2)
