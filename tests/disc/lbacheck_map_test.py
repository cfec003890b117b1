#!/usr/bin/python3
"""lbacheck --map FILE.svg: the disc map as a user meets it. The option may
stand anywhere among the arguments and leaves the check's report and status
as they are, with one line more that names the map; the map is XML that
Python's parser reads and rsvg-convert (librsvg2-bin) renders, names every
line of a small disc in a <title>, and stays under 10 MB for 20,000 lines.
An output that names an input is refused, and a map that cannot be written
leaves nothing behind.
"""

import os
import re
import resource
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import disc_programs_test as common
from disc_programs_test import disc, read, run, write

SVG = "{http://www.w3.org/2000/svg}"
MAP_LINE = re.compile(r"map: (.*) \((\d+) runs, (\d+) KiB\)\n")


def gen_table(folder, seed, count, episode=2):
    """A generated table and its listing: (table, listing)."""
    table, listing = os.path.join(folder, "t%d.bin" % seed), os.path.join(folder, "t%d.lba" % seed)
    subprocess.run([os.path.join(common.NATIVE, "tools", "gen_table"), str(seed), str(count), str(episode), table,
                    listing], check=True)
    return table, listing


def titles(svg):
    return [t.text or "" for t in ElementTree.parse(svg).getroot().iter(SVG + "title")]


def line_title(line):
    """How a map's title names a line of disc.json."""
    return "line %d: %s, %d byte%s" % (line["line"], line["path"], line["size"], "" if line["size"] == 1 else "s")


def files_in(folder):
    return sorted(os.listdir(folder))


def cpu_seconds(*args):
    """The processor time of one run of the program (children's rusage)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = run(*args)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), done


class LbacheckMap(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=common._work)

    def small_disc(self):
        """A copy of a small synthetic disc's table and listing in the test's own folder, and what
        the disc is made of."""
        source, info = disc()
        for name in ("00file", "game.lba"):
            shutil.copy(os.path.join(source, name), os.path.join(self.work, name))
        return os.path.join(self.work, "00file"), os.path.join(self.work, "game.lba"), info

    def assert_renders(self, svg):
        png = svg + ".png"
        done = subprocess.run(["rsvg-convert", "-o", png, svg], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(read(png)[:8], b"\x89PNG\r\n\x1a\n")
        os.remove(png)

    def test_the_option_anywhere_leaves_the_report_as_it_is_with_one_line_more(self):
        table, listing, _ = self.small_disc()
        # A listing with an error and a table whose lines overlap (warnings).
        broken = os.path.join(self.work, "broken.lba")
        data = bytearray(read(listing))
        data[9:17] = b"ZZZZZZZZ"  # the first line's size field: tablebuild cannot read it
        write(broken, bytes(data))
        gen = gen_table(self.work, 3, 300)
        svg = os.path.join(self.work, "m.svg")
        response = os.path.join(self.work, "args.txt")
        write(response, ("--map " + svg + "\n").encode())
        for inputs in ([table, listing], list(gen), [table, broken]):
            plain = run("lbacheck", *inputs)
            self.assertIn(plain[0], (0, 1))
            for where in ("before", "between", "after", "response file"):
                with self.subTest(inputs=os.path.basename(inputs[1]), where=where):
                    args = {"before": ["--map", svg] + inputs,
                            "between": inputs[:1] + ["--map", svg] + inputs[1:],
                            "after": inputs + ["--map", svg],
                            "response file": inputs[:1] + ["@" + response] + inputs[1:]}[where]
                    status, out, err = run("lbacheck", *args)
                    self.assertEqual((status, err), plain[::2])
                    self.assertTrue(out.startswith(plain[1]), out)
                    extra = MAP_LINE.fullmatch(out[len(plain[1]):])
                    self.assertTrue(extra, out[len(plain[1]):])
                    self.assertEqual(extra.group(1), svg)
                    self.assertEqual(int(extra.group(2)), len(titles(svg)))
                    self.assertEqual(int(extra.group(3)), (os.path.getsize(svg) + 1023) // 1024)
                    os.remove(svg)
        self.assertEqual(files_in(self.work), sorted(["00file", "game.lba", "broken.lba", "args.txt",
                                                      "t3.bin", "t3.lba"]))

    def test_option_mistakes_print_the_usage_with_status_2_and_write_nothing(self):
        table, listing, _ = self.small_disc()
        usage = run("lbacheck", table)
        self.assertEqual(usage[0], 2)
        self.assertIn("Syntax : ", usage[1])
        cases = [
            # After "--" every argument is an operand: four of them.
            ([table, listing, "--", "--map", "m.svg"], ""),
            (["--", table, listing, "--map", "m.svg"], ""),
            (["--mapp", "m.svg", table, listing], "Error: unknown option --mapp\n"),
            ([table, listing, "--map"], "Error: the option --map needs a file name after it\n"),
            (["--map", "a.svg", table, listing, "--map", "b.svg"], "Error: the option --map is given twice\n"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                status, out, err = run("lbacheck", *args, cwd=self.work)
                self.assertEqual((status, out, err), (2, usage[1], said))
                self.assertEqual(files_in(self.work), ["00file", "game.lba"])

    def test_the_map_names_every_line_and_renders(self):
        table, listing, info = self.small_disc()
        svg = os.path.join(self.work, "disc map.svg")
        status, out, err = run("lbacheck", table, listing, "--map", svg)
        self.assertEqual((status, err), (0, ""), out)
        self.assertLess(info["image_sectors"] * common.SECTOR, 8 << 20)
        named = "\n".join(titles(svg))
        for line in info["lines"]:
            self.assertIn(line_title(line), named)
        # A line of its own sectors has a title of its own, that tells them as the checker does.
        alone = [l for l in info["lines"] if l["size"] > common.SECTOR and
                 [m["sector"] for m in info["lines"]].count(l["sector"]) == 1][0]
        last = alone["sector"] + (alone["size"] + common.SECTOR - 1) // common.SECTOR - 1
        self.assertIn(line_title(alone) + "\nsectors %06X-%06X" % (alone["sector"], last), named)
        self.assertIn("%d files" % len(info["lines"]), read(svg).decode("ascii"))
        self.assert_renders(svg)

    def test_twenty_thousand_lines_stay_under_10_mb_and_take_little_time(self):
        table, listing = gen_table(self.work, 5, 20000)
        svg = os.path.join(self.work, "big.svg")
        without, plain = cpu_seconds("lbacheck", table, listing)
        with_map, mapped = cpu_seconds("lbacheck", table, listing, "--map", svg)
        self.assertEqual(mapped[0], plain[0])
        self.assertTrue(mapped[1].startswith(plain[1]))
        self.assertLess(os.path.getsize(svg), 10 << 20)
        self.assertGreater(len(titles(svg)), 1000)
        # The target is 0.2 s; processor time, not the wall clock, so that a
        # busy machine does not fail the test, with room for a slow one.
        self.assertLess(with_map - without, 1.0)
        self.assert_renders(svg)

    def test_a_map_naming_an_input_is_refused_and_nothing_is_written(self):
        table, listing, _ = self.small_disc()
        new_table = os.path.join(self.work, "new00file")
        shutil.copy(table, new_table)
        link = os.path.join(self.work, "link.svg")
        os.symlink(listing, link)
        before = {name: read(os.path.join(self.work, name)) for name in files_in(self.work)}
        for svg, what in [(table, "table file"), (listing, "listing"), (new_table, "new table"),
                          (link, "listing")]:
            with self.subTest(svg=os.path.basename(svg)):
                status, out, err = run("lbacheck", table, listing, new_table, "--map", svg)
                self.assertEqual(status, 2)
                self.assertNotIn("Summary", out)
                self.assertIn("Fatal error: exception Failure(\"%s: is the %s " % (svg, what), err)
                self.assertIn("refusing to overwrite it with the map", err)
                self.assertEqual({name: read(os.path.join(self.work, name)) for name in files_in(self.work)}, before)

    def test_a_map_that_cannot_be_written_is_status_2_and_leaves_nothing(self):
        table, listing, _ = self.small_disc()
        os.mkdir(os.path.join(self.work, "a-folder"))
        for svg in (os.path.join(self.work, "missing", "m.svg"), os.path.join(self.work, "a-folder")):
            with self.subTest(svg=svg):
                status, out, err = run("lbacheck", table, listing, "--map", svg)
                self.assertEqual(status, 2)
                self.assertIn("Summary: ", out)  # the check's report comes first
                self.assertNotIn("map: ", out)
                self.assertTrue(err.startswith("Fatal error: exception Sys_error(\"%s: " % svg), err)
                self.assertEqual(files_in(self.work), ["00file", "a-folder", "game.lba"])
                self.assertEqual(files_in(os.path.join(self.work, "a-folder")), [])


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(common._work, ignore_errors=True)
