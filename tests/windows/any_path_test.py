#!/usr/bin/python3
"""The Windows programs under Wine against the Linux ones on the same bytes,
in folders named beyond the ANSI code page (Japanese, Greek, an emoji) and
in a folder whose path is past 300 characters: the same statuses, the same
messages (line ends and path separators aside), the same files. Then
response files in the code page and in UTF-8 with a byte-order mark.

Environment: DROVENNA_NATIVE_BUILD (the Linux build), DROVENNA_WINE,
DROVENNA_LAUNCHER and DROVENNA_<PROGRAM> (the .exe files).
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
LAUNCHER = os.environ.get("DROVENNA_LAUNCHER", "")
PROGRAMS = ["extract", "tablebuild", "lbacheck", "lbaunpack", "lbarepack"]

LONG = "/".join(["x" * 90, "y" * 90, "z" * 90, "翻訳 long"])
FOLDERS = ["翻訳", "Ωmega", "🎮 game", LONG]


def run(windows, name, args, cwd):
    if windows:
        command = [WINE, LAUNCHER, os.environ["DROVENNA_" + name.upper()]] + args
    else:
        command = [os.path.join(NATIVE, name, name)] + args
    for attempt in range(3):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd, timeout=600)
        # Wine failing to start the program: nothing printed at all.
        if not (windows and done.returncode != 0 and not done.stdout and not done.stderr):
            break
    # Line ends, path separators and the drive of a full path are the system's own.
    out = done.stdout.replace(b"\r\n", b"\n").replace(b"\\", b"/").replace(b"Z:/", b"/")
    err = done.stderr.replace(b"\r\n", b"\n").replace(b"\\", b"/").replace(b"Z:/", b"/")
    return done.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def tree(folder):
    files = {}
    for top, dirs, names in os.walk(folder):
        for name in dirs:
            files[os.path.relpath(os.path.join(top, name), folder) + "/"] = None
        for name in names:
            with open(os.path.join(top, name), "rb") as f:
                files[os.path.relpath(os.path.join(top, name), folder)] = f.read()
    return files


def same_source_records(files, root):
    """A work folder's source.txt names the image by its full path: the
    system's own separators and drive, under each system's own root. Its
    file-stamps.txt, last-repack.txt and file-systems.txt hold times and
    file identities, each system's own: they are compared by their presence."""
    for name, data in files.items():
        if data is not None and os.path.basename(name) == "source.txt":
            data = data.replace(b"\\", b"/")
            data = data[2:] if data.startswith(b"Z:") else data
            files[name] = data.replace(root.encode(), b"{root}")
        if data is not None and os.path.basename(name) in ("file-stamps.txt", "last-repack.txt", "file-systems.txt"):
            files[name] = b"(a record)"
    return files


class AnyPath(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="drovenna-any-path-")
        self.roots = {False: os.path.join(self.work, "linux"), True: os.path.join(self.work, "windows")}

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def lay_out(self, files):
        for root in self.roots.values():
            for name, source in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                shutil.copyfile(source, os.path.join(root, name))

    def same_run(self, name, *args, status=0):
        """The program on both systems, with the same arguments from the same folder."""
        results = {}
        for windows, root in self.roots.items():
            results[windows] = run(windows, name, [a.replace("{root}", root) for a in args], root)
        linux, windows = results[False], results[True]
        self.assertEqual(linux[0], status, linux)
        self.assertEqual(windows, (linux[0], linux[1].replace(self.roots[False], self.roots[True]),
                                   linux[2].replace(self.roots[False], self.roots[True])), " ".join(args))
        self.assertEqual(same_source_records(tree(self.roots[True]), self.roots[True]),
                         same_source_records(tree(self.roots[False]), self.roots[False]), " ".join(args))
        return linux

    def test_every_program_in_folders_of_any_name_and_length(self):
        folder, _ = common.disc()
        for f in FOLDERS:
            with self.subTest(f[-20:]):
                self.lay_out({f + "/00file": os.path.join(ROOT, "examples", "episode2.bin"),
                              f + "/game.iso": os.path.join(folder, "disc.iso")})
                self.same_run("extract", f + "/00file", f + "/game.lba")
                self.same_run("tablebuild", f + "/00file", f + "/game.lba", f + "/00file.new")
                self.same_run("lbacheck", f + "/00file", f + "/game.lba")
                # A missing file is named as typed.
                self.same_run("extract", f + "/missing", f + "/out.lba", status=2)
                self.same_run("lbaunpack", f + "/game.iso", f + "/work")
                self.same_run("lbaunpack", f + "/work/00file", f + "/work/game.lba", f + "/game.iso",
                              "{root}/" + f + "/files again")
                self.same_run("lbarepack", f + "/game.iso", f + "/work", f + "/new.iso")
                # Dropped onto the programs: the folder beside the image, then
                # the new image beside the folder.
                self.same_run("lbaunpack", f + "/game.iso")
                self.same_run("lbarepack", f + "/game")
                self.assertTrue(os.path.isfile(os.path.join(self.roots[True], f, "game-new.iso")))
        self.assertGreater(len(os.path.join(self.roots[True], LONG, "work", "files")), 300)

    def test_response_files_in_the_code_page_and_in_utf8_with_its_mark(self):
        table = os.path.join(ROOT, "examples", "episode2.bin")
        self.lay_out({"café/00file": table, "翻訳/00file": table})
        for root in self.roots.values():
            with open(os.path.join(root, "cp1252.rsp"), "wb") as rsp:
                rsp.write('"café/00file" café/out.lba\r\n'.encode("cp1252"))
            with open(os.path.join(root, "utf8.rsp"), "wb") as rsp:
                rsp.write(b"\xef\xbb\xbf" + '"翻訳/00file"\r\n翻訳/out.lba\r\n'.encode("utf-8"))
        for rsp, typed in [("cp1252.rsp", ["café/00file", "café/out.lba"]),
                           ("utf8.rsp", ["翻訳/00file", "翻訳/out.lba"])]:
            with self.subTest(rsp):
                windows = run(True, "extract", ["@" + rsp], self.roots[True])
                linux = run(False, "extract", typed, self.roots[False])
                self.assertEqual(windows, linux)
                self.assertEqual(tree(self.roots[True]), tree(self.roots[False]))


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(common._work, ignore_errors=True)
