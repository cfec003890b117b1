#!/usr/bin/python3
"""lbarepack on DVD images with a UDF bridge (genisoimage -udf): after the
repack, three independent readers see the new files through UDF as through
ISO 9660: 7-Zip (which reads UDF first, as Windows does), udfinfo
(udftools) and pycdlib.

7-Zip falls back to ISO 9660 without a word when it cannot read the UDF
(a bad anchor, sequence or identifier): every extraction here first checks
that `7zz l` says "Type = Udf".
"""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import pycdlib

import disc_programs_test as common
from disc_programs_test import SECTOR, diagnostics, disc, read, run, tree, write


def seven_zip_type(image):
    done = subprocess.run(["7zz", "l", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    for line in done.stdout.decode("latin-1").splitlines():
        if line.startswith("Type = "):
            return line[len("Type = "):]
    return None


def seven_zip_files(image, folder):
    """Every file 7-Zip extracts from the image, and what it said."""
    done = subprocess.run(["7zz", "x", "-y", "-o" + folder, image], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    return tree(folder), done.returncode, done.stdout.decode("latin-1")


def udfinfo(image):
    done = subprocess.run(["udfinfo", image], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, done.stderr.decode("latin-1")


def file_views(image):
    """pycdlib's view of every file: UDF path -> (sector, size, entry sector),
    and the ISO 9660 tree's path -> (sector, size)."""
    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        start = iso.udf_main_descs.partitions[0].part_start_location
        udf, iso_files = {}, {}
        for top, _, names in iso.walk(udf_path="/"):
            for name in names:
                path = top.rstrip("/") + "/" + name
                entry = iso.get_record(udf_path=path)
                sector = start + entry.alloc_descs[0].log_block_num if entry.alloc_descs else None
                udf[path] = (sector, entry.get_data_length(), entry.extent_location())
        for top, _, names in iso.walk(iso_path="/"):
            for name in names:
                path = top.rstrip("/") + "/" + name
                record = iso.get_record(iso_path=path)
                iso_files[path.split(";")[0].rstrip(".")] = (record.extent_location(), record.data_length)
        return udf, iso_files
    finally:
        iso.close()


def udf_bytes(image, path, target):
    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        with open(target, "wb") as f:
            iso.get_file_from_iso_fp(f, udf_path=path)
    finally:
        iso.close()
    return read(target)


def udf_crc(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def seal(descriptor, crc_length):
    struct.pack_into("<HH", descriptor, 8, udf_crc(descriptor[16:16 + crc_length]), crc_length)
    descriptor[4] = (sum(descriptor[0:4]) + sum(descriptor[5:16])) & 0xFF


def extended_entries(image, entry_sectors):
    """Turns the file entries at these sectors into extended file entries:
    the same fields, the extended layout (object size, creation time and
    stream directory added)."""
    with open(image, "r+b") as f:
        for sector in entry_sectors:
            f.seek(sector * SECTOR)
            old = f.read(SECTOR)
            l_ea, l_ad = struct.unpack_from("<II", old, 168)
            new = bytearray(SECTOR)
            new[0:56] = old[0:56]
            struct.pack_into("<H", new, 0, 266)
            new[56:64] = old[56:64]      # information length
            new[64:72] = old[56:64]      # object size: no named streams
            new[72:80] = old[64:72]      # logical blocks recorded
            new[80:92] = old[72:84]      # access time
            new[92:104] = old[84:96]     # modification time
            new[104:116] = old[84:96]    # creation time
            new[116:128] = old[96:108]   # attribute time
            new[128:132] = old[108:112]  # checkpoint
            new[136:152] = old[112:128]  # extended attribute ICB
            new[168:200] = old[128:160]  # implementation identifier
            new[200:208] = old[160:168]  # unique ID
            new[208:216] = old[168:176]  # L_EA, L_AD
            new[216:216 + l_ea + l_ad] = old[176:176 + l_ea + l_ad]
            seal(new, 216 + l_ea + l_ad - 16)
            f.seek(sector * SECTOR)
            f.write(new)


class UdfRepack(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=common._work)

    def repack(self, folder, files, image=None):
        return run("lbarepack", os.path.join(folder, "00file"), os.path.join(folder, "game.lba"),
                   image or os.path.join(folder, "disc.iso"), files, os.path.join(self.work, "new.iso"),
                   os.path.join(self.work, "new.lba"))

    def assert_udf_true(self, image, want):
        """7-Zip reads the image as UDF and extracts `want` (tree path ->
        bytes) for every file of the tree; udfinfo is silent; the UDF and
        ISO 9660 trees give every file the same extent and size."""
        self.assertEqual(seven_zip_type(image), "Udf")
        extracted, status, said = seven_zip_files(image, tempfile.mkdtemp(dir=self.work))
        self.assertIn(status, (0, 1), said)
        self.assertNotIn("Headers Error", said)
        for path, data in want.items():
            self.assertEqual(extracted.get(path), data, path)
        status, warnings = udfinfo(image)
        self.assertEqual((status, warnings), (0, ""))
        udf, iso_files = file_views(image)
        for path, (sector, size, _) in udf.items():
            iso_sector, iso_size = iso_files[path.upper()]
            self.assertEqual(size, iso_size, path)
            if size > 0:
                self.assertEqual(sector, iso_sector, path)
        return extracted

    def test_moved_in_place_and_unchanged_files_read_the_same_through_udf(self):
        for joliet in (True, False):
            with self.subTest(joliet=joliet):
                self.work = tempfile.mkdtemp(dir=common._work)
                self.moved_in_place_and_unchanged(*disc(tool="genisoimage", udf=True, joliet=joliet, count=80,
                                                        seed=11))

    def moved_in_place_and_unchanged(self, folder, info):
        lines = info["lines"]
        old_image = os.path.join(folder, "disc.iso")
        groups = {}
        for l in lines:
            groups.setdefault((l["sector"], l["size"]), []).append(l)
        alone = [l for l in lines if l["size"] > 2 * SECTOR and len(groups[(l["sector"], l["size"])]) == 1]
        loose = [l for l in alone if l["loose"]]
        container = [l for l in alone if not l["loose"]]
        self.assertTrue(len(loose) >= 3 and len(container) >= 2, "the disc lacks the cases")
        expected = tree(os.path.join(folder, "expected"))
        files = os.path.join(self.work, "files")
        new_bytes = {}
        plan = [(loose[0], b"G" * (loose[0]["size"] + 5 * SECTOR + 3)),   # grows: moved
                (loose[1], b"s" * (loose[1]["size"] - SECTOR - 7)),       # shrinks: in place
                (loose[2], b"k" * loose[2]["size"]),                      # same size, new bytes
                (container[0], b"C" * (container[0]["size"] + 9 * SECTOR)),
                (container[1], b"c" * (container[1]["size"] // 2))]
        for line, data in plan:
            write(os.path.join(files, line["file"]), data)
            new_bytes[line["file"]] = data
        old_views = file_views(old_image)[0]
        status, report, err = self.repack(folder, files)
        self.assertEqual(status, 0, report + err)
        self.assertFalse([l for l in diagnostics(report, "warning") if "UDF" in l], report)
        # Entries updated: the grown and the shrunk loose files (the one of
        # the same size keeps its entry's bytes).
        self.assertIn("UDF: 2 file entries updated", report)
        new_image = os.path.join(self.work, "new.iso")
        want = {l["file"]: new_bytes.get(l["file"], expected[l["file"]]) for l in lines if l["loose"]}
        self.assert_udf_true(new_image, want)
        for line, data in plan[:3]:
            self.assertEqual(udf_bytes(new_image, "/" + line["file"], os.path.join(self.work, "read")), data)
        # Every sector that no change concerns is unchanged.
        old, new = read(old_image), read(new_image)
        allowed = set(range(16, 24)) | {34, 50, 64}
        allowed |= set(range(info["table"]["sector"], info["table"]["sector"] + info["table"]["size"] // SECTOR + 1))
        allowed |= common.directory_sectors(old_image, info["joliet"])
        allowed |= {old_views["/" + l["file"]][2] for l, _ in plan if l["loose"]}
        allowed.add(len(new) // SECTOR - 1 - 256)
        for line, data in plan:
            allowed |= set(range(line["sector"], line["sector"] + (line["size"] + SECTOR - 1) // SECTOR))
        changed = [s for s in range(len(old) // SECTOR)
                   if old[s * SECTOR:(s + 1) * SECTOR] != new[s * SECTOR:(s + 1) * SECTOR] and s not in allowed]
        self.assertEqual(changed, [])

    def test_only_container_data_moved(self):
        folder, info = disc(tool="genisoimage", udf=True, count=80, seed=11)
        line = [l for l in info["lines"] if not l["loose"] and l["size"] > 0 and l["shares"] is None][0]
        files = os.path.join(self.work, "files")
        write(os.path.join(files, line["file"]), b"x" * (line["size"] + 3 * SECTOR))
        status, report, err = self.repack(folder, files)
        self.assertEqual(status, 0, report + err)
        self.assertIn("UDF: 0 file entries updated", report)
        expected = tree(os.path.join(folder, "expected"))
        self.assert_udf_true(os.path.join(self.work, "new.iso"),
                             {l["file"]: expected[l["file"]] for l in info["lines"] if l["loose"]})

    def test_extended_file_entries(self):
        source, info = disc(tool="genisoimage", udf=True, count=80, seed=11)
        folder = os.path.join(self.work, "disc")
        shutil.copytree(source, folder)
        image = os.path.join(folder, "disc.iso")
        udf, _ = file_views(image)
        extended_entries(image, [entry for _, _, entry in udf.values()])
        self.assertEqual(seven_zip_type(image), "Udf")
        loose = [l for l in info["lines"] if l["loose"] and l["size"] > 2 * SECTOR]
        files = os.path.join(self.work, "files")
        write(os.path.join(files, loose[0]["file"]), b"E" * (loose[0]["size"] + 2 * SECTOR))
        write(os.path.join(files, loose[1]["file"]), b"e" * 100)
        status, report, err = self.repack(folder, files, image=image)
        self.assertEqual(status, 0, report + err)
        self.assertIn("UDF: 2 file entries updated", report)
        new_image = os.path.join(self.work, "new.iso")
        self.assertEqual(seven_zip_type(new_image), "Udf")
        extracted, status, said = seven_zip_files(new_image, os.path.join(self.work, "x"))
        self.assertEqual(extracted[loose[0]["file"]], b"E" * (loose[0]["size"] + 2 * SECTOR), said)
        self.assertEqual(extracted[loose[1]["file"]], b"e" * 100, said)
        self.assertEqual(udfinfo(new_image), (0, ""))
        with open(new_image, "rb") as f:
            f.seek(udf["/" + loose[0]["file"]][2] * SECTOR)
            entry = f.read(SECTOR)
        info_length, object_size = struct.unpack_from("<QQ", entry, 56)
        self.assertEqual((struct.unpack_from("<H", entry, 0)[0], info_length, object_size),
                         (266, loose[0]["size"] + 2 * SECTOR, loose[0]["size"] + 2 * SECTOR))

    @unittest.skipIf(common.WINDOWS, "a 1 GiB copy under Wine adds minutes and tests nothing of Windows")
    def test_a_file_over_one_gib_gets_several_extents(self):
        folder, info = disc(tool="genisoimage", udf=True, count=80, seed=11)
        line = [l for l in info["lines"] if l["loose"] and l["size"] > SECTOR][0]
        files = os.path.join(self.work, "files")
        big = os.path.join(files, line["file"])
        size = (1 << 30) - 2048 + 5000
        write(big, b"")
        with open(big, "r+b") as f:
            f.truncate(size)  # sparse: cheap to make
            f.seek(size - 5)
            f.write(b"!tail")
        status, report, err = self.repack(folder, files)
        self.assertEqual(status, 0, report + err)
        new_image = os.path.join(self.work, "new.iso")
        self.assertEqual(seven_zip_type(new_image), "Udf")
        self.assertEqual(udfinfo(new_image), (0, ""))
        iso = pycdlib.PyCdlib()
        iso.open(new_image)
        try:
            entry = iso.get_record(udf_path="/" + line["file"])
            self.assertEqual([a.extent_length for a in entry.alloc_descs], [(1 << 30) - 2048, 5000])
            self.assertEqual(entry.get_data_length(), size)
        finally:
            iso.close()
        out = os.path.join(self.work, "x")
        done = subprocess.run(["7zz", "x", "-y", "-o" + out, new_image, line["file"]], stdout=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0)
        with open(os.path.join(out, line["file"]), "rb") as f:
            self.assertEqual(os.path.getsize(os.path.join(out, line["file"])), size)
            f.seek(size - 5)
            self.assertEqual(f.read(), b"!tail")

    def test_a_udf_that_cannot_be_read_keeps_the_warning_and_the_iso_update(self):
        source, info = disc(tool="genisoimage", udf=True, count=80, seed=11)
        line = [l for l in info["lines"] if l["loose"] and l["size"] > SECTOR][0]
        files = os.path.join(self.work, "files")
        write(os.path.join(files, line["file"]), b"h" * (line["size"] + 4 * SECTOR))
        entry_sector = file_views(os.path.join(source, "disc.iso"))[0]["/" + line["file"]][2]
        # Each damage: the sector, the byte, and what the warning or the report names.
        cases = [("the anchor's checksum", 256, 4, "anchor"),
                 ("the main partition descriptor's CRC", 34, 200, "UDF"),
                 ("the file set descriptor's tag location", 257, 12, "UDF"),
                 ("the file's entry's CRC", entry_sector, 60, "UDF")]
        for what, sector, offset, named in cases:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                folder = os.path.join(self.work, "disc")
                shutil.copytree(source, folder)
                image = os.path.join(folder, "disc.iso")
                with open(image, "r+b") as f:
                    f.seek(sector * SECTOR + offset)
                    byte = f.read(1)[0]
                    f.seek(sector * SECTOR + offset)
                    f.write(bytes([byte ^ 0x5A]))
                before = read(image)
                status, report, err = self.repack(folder, files, image=image)
                self.assertEqual(status, 0, report + err)
                self.assertEqual(read(image), before)
                self.assertTrue([l for l in diagnostics(report, "warning") if named in l], report)
                # The ISO 9660 tree is updated all the same (xorriso reads it alone).
                listed = subprocess.run(["xorriso", "-indev", os.path.join(self.work, "new.iso"), "-find", "/",
                                         "-name", os.path.basename(line["file"]), "-exec", "lsdl"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode("latin-1")
                self.assertIn(" %d " % (line["size"] + 4 * SECTOR), listed)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(common._work, ignore_errors=True)
