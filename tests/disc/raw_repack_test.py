#!/usr/bin/python3
"""lbaunpack and lbarepack on raw CD images (.bin of 2352-byte sectors, Mode 1
and Mode 2 Form 1) and on their cue sheets, as a user runs them.

What the programs write is judged from outside: every written sector is
checked whole here (sync, address, mode, subheaders, EDC, and the ECC from
the decoding side: every P column and Q diagonal a codeword, by its two
syndromes); the decoded new image is compared with what lbarepack makes from
the decoded old image; bchunk, iso-read and chdman read the new images and
sheets. The discs are made by tools/make_game_disc.py, their raw images by
make_raw_image, the audio tracks here (bytes without sync).
"""

import operator
import os
import random
import re
import shutil
import subprocess
import tempfile
import unittest
import wave

import disc_programs_test as common
from disc_programs_test import SECTOR, WINDOWS, diagnostics, disc, make_raw, read, run, tree, write

RAW = 2352
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"

# == GF(2^8), polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D), alpha = 2 ============

EXP = [0] * 510
LOG = [0] * 256
_x = 1
for _i in range(255):
    EXP[_i] = EXP[_i + 255] = _x
    LOG[_x] = _i
    _x <<= 1
    if _x & 0x100:
        _x ^= 0x11D


def times(c):
    """A byte translation table that multiplies by c."""
    return bytes(0 if b == 0 or c == 0 else EXP[LOG[b] + LOG[c]] for b in range(256))


ALPHA_POWER = [times(EXP[k]) for k in range(45)]  # multiplication by alpha^k
OVER_ALPHA_PLUS_ONE = times(EXP[255 - LOG[3]])    # division by alpha + 1

# The codewords of one sector, as lists of byte vectors: element k of every
# codeword of a kind at once (P: 86 columns, Q: 52 diagonals; both planes).
# P: element k is row k of 43 words (bytes 12 + 86k ...); Q: element k < 43 of
# diagonal n is word (44k + 43n) mod 1118, then words 1118 + n and 1144 + n.
P_LENGTH, Q_LENGTH = 26, 45
Q_ELEMENTS = [operator.itemgetter(*[12 + 2 * ((44 * k + 43 * n) % 1118) + plane
                                    for n in range(26) for plane in (0, 1)]) for k in range(43)]


def p_vectors(s):
    return [bytes(s[12 + 86 * k: 98 + 86 * k]) for k in range(P_LENGTH)]


def q_vectors(s):
    return [bytes(pick(s)) for pick in Q_ELEMENTS] + [bytes(s[2248:2300]), bytes(s[2300:2352])]


def as_number(vector):
    return int.from_bytes(vector, "little")


def syndromes(vectors):
    """The two syndromes of every codeword, as two numbers (their bytes side
    by side): the sum of the bytes, and the sum of c(k) x alpha^(n-1-k)."""
    n = len(vectors)
    s0 = s1 = 0
    for k, vector in enumerate(vectors):
        s0 ^= as_number(vector)
        s1 ^= as_number(vector.translate(ALPHA_POWER[n - 1 - k]))
    return s0, s1


def ecc_covered(raw, mode):
    """The sector as its ECC covers it: Mode 2 Form 1's codes are made over a zero header."""
    s = bytearray(raw)
    if mode == 2:
        s[12:16] = bytes(4)
    return s


def ecc_right(raw, mode):
    s = ecc_covered(raw, mode)
    return syndromes(p_vectors(s)) == (0, 0) and syndromes(q_vectors(s)) == (0, 0)


def parity(data_vectors, length):
    """The two parity vectors that make every codeword's syndromes zero:
    p + q = D0 and alpha p + q = D1, so p = (D0 + D1) / (alpha + 1)."""
    width = len(data_vectors[0])
    d0 = d1 = 0
    for k, vector in enumerate(data_vectors):
        d0 ^= as_number(vector)
        d1 ^= as_number(vector.translate(ALPHA_POWER[length - 1 - k]))
    p = (d0 ^ d1).to_bytes(width, "little").translate(OVER_ALPHA_PLUS_ONE)
    return p, (d0 ^ as_number(p)).to_bytes(width, "little")


# == EDC: CRC, reflected polynomial 0xD8018001, initial 0, no final inversion ======

EDC_TABLE = []
for _i in range(256):
    _c = _i
    for _ in range(8):
        _c = (_c >> 1) ^ (0xD8018001 if _c & 1 else 0)
    EDC_TABLE.append(_c)


def edc(data):
    crc = 0
    for byte in data:
        crc = (crc >> 8) ^ EDC_TABLE[(crc ^ byte) & 0xFF]
    return crc


# == Raw sectors ====================================================================

def bcd(n):
    return (n // 10) << 4 | n % 10


def address(sector):
    at = sector + 150
    return bytes([bcd(at // 4500 % 100), bcd(at // 75 % 60), bcd(at % 75)])


def sector_faults(raw, sector, mode):
    """What is wrong with a raw sector of a data track at its place: [] when whole."""
    faults = []
    if raw[:12] != SYNC:
        faults.append("sync")
    if raw[12:15] != address(sector):
        faults.append("address")
    if raw[15] != mode:
        faults.append("mode")
    if mode == 1:
        if edc(raw[:2064]) != int.from_bytes(raw[2064:2068], "little"):
            faults.append("EDC")
        if raw[2068:2076] != bytes(8):
            faults.append("zero bytes")
    else:
        if raw[16:20] != raw[20:24]:
            faults.append("subheader copies differ")
        if raw[18] & 0x20:
            faults.append("Form 2")
        if edc(raw[16:2072]) != int.from_bytes(raw[2072:2076], "little"):
            faults.append("EDC")
    if not ecc_right(raw, mode):
        faults.append("ECC")
    return faults


def seal(raw, mode):
    """A test-side encoder, for inputs that this script changes: the EDC and
    both parities of the sector, so that its syndromes are zero."""
    s = bytearray(raw)
    if mode == 1:
        s[2064:2068] = edc(s[:2064]).to_bytes(4, "little")
        s[2068:2076] = bytes(8)
    else:
        s[2072:2076] = edc(s[16:2072]).to_bytes(4, "little")
    covered = ecc_covered(s, mode)
    covered[2076:2162], covered[2162:2248] = parity(p_vectors(covered)[:24], P_LENGTH)
    covered[2248:2300], covered[2300:2352] = parity(q_vectors(covered)[:43], Q_LENGTH)
    s[2076:] = covered[2076:]
    return bytes(s)


def sectors_of(data, size=RAW):
    return [data[i:i + size] for i in range(0, len(data), size)]


def decoded(raw, mode):
    """The 2048 data bytes of every sector: the image as a .iso holds it."""
    at = 16 if mode == 1 else 24
    return b"".join(s[at:at + SECTOR] for s in sectors_of(raw))


def vary_subheaders(path, sectors):
    """Gives Mode 2 sectors subheaders of every kind a Form 1 data sector can
    have (file and channel numbers, coding, real-time, trigger, end of
    record, end of file bits), sealed again so that the image stays whole."""
    data = bytearray(read(path))
    bits = [0, 0x01, 0x10, 0x80, 0x81, 0x40, 0x91]
    for s in sectors:
        sub = bytes([1 + s % 3, s % 4, 0x08 | bits[s % len(bits)], (s * 5) % 7])
        raw = bytearray(data[s * RAW:(s + 1) * RAW])
        raw[16:20] = raw[20:24] = sub
        data[s * RAW:(s + 1) * RAW] = seal(raw, 2)
    write(path, bytes(data))


def audio(frames, seed, mode_byte=None):
    """Audio frames: 2352 bytes of samples each, without sync (no frame
    starts with the sync's zero byte). With mode_byte, byte 15 of every frame
    is that value, as a data sector's mode byte would be."""
    rng = random.Random("raw-audio/%d" % seed)
    out = bytearray()
    for _ in range(frames):
        frame = bytearray(rng.randbytes(RAW))
        frame[0] = 0x55
        if mode_byte is not None:
            frame[15] = mode_byte
        out += frame
    return bytes(out)


def write_wave(path, frames, seed):
    """A WAVE file of 44.1 kHz 16-bit stereo samples: 588 a frame."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(44100)
        w.writeframes(audio(frames, seed))


def msf(frames):
    return "%02d:%02d:%02d" % (frames // 4500, frames // 75 % 60, frames % 75)


def write_sheet(path, lines, eol="\n", bom=False):
    write(path, (b"\xef\xbb\xbf" if bom else b"") + (eol.join(lines) + eol).encode("latin-1"))


FILE_LINE = re.compile(rb'^(\s*FILE\s+)("[^"]*"|\S+)(\s+\S+\s*)$')


def file_line(line):
    """A FILE line cut up: what comes before its name, the name, whether
    quoted, what comes after (type, blanks, line end)."""
    m = FILE_LINE.match(line)
    if not m:
        return None
    name = m.group(2)
    quoted = name.startswith(b'"')
    return m.group(1), (name[1:-1] if quoted else name).decode("latin-1"), quoted, m.group(3)


def local_path(name):
    """A name that a Windows program wrote into a sheet, as a path here."""
    if WINDOWS:
        name = re.sub(r"^[A-Za-z]:", "", name).replace("\\", "/")
    return name


# == The discs, their lines and their changes =======================================

def lines_alone(info):
    """Lines with data that no other line points at or into."""
    lines = info["lines"]
    taken = {}
    for l in lines:
        for s in range(l["sector"], l["sector"] + max(1, (l["size"] + SECTOR - 1) // SECTOR)):
            taken[s] = taken.get(s, 0) + 1
    return [l for l in lines if l["size"] > 0 and l["shares"] is None
            and all(taken[s] == 1 for s in range(l["sector"], l["sector"] + (l["size"] + SECTOR - 1) // SECTOR))]


def listing_extents(listing, base):
    """line -> (first sector, size) of a listing's lines."""
    out = {}
    for number, text in enumerate(listing[:-1].split(b"\r\n")[:-1], 1):
        out[number] = (int(text[0:8], 16) // SECTOR + base, int(text[9:17], 16))
    return out


def data_bytes(seed, size):
    return random.Random("raw-files/%s" % seed).randbytes(size)


class RawTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(dir=common._work)
        self.elsewhere = os.path.join(self.work, "elsewhere")  # the working folder of the runs
        os.makedirs(self.elsewhere)

    def path(self, *names):
        return os.path.join(self.work, *names)

    def unpack(self, folder, image, outdir, cwd=None):
        return run("lbaunpack", os.path.join(folder, "00file"), os.path.join(folder, "game.lba"), image, outdir,
                   cwd=cwd or self.elsewhere)

    def repack(self, folder, image, files, new_image, new_listing, cwd=None):
        return run("lbarepack", os.path.join(folder, "00file"), os.path.join(folder, "game.lba"), image, files,
                   new_image, new_listing, cwd=cwd or self.elsewhere)

    def repack_iso(self, folder, files):
        """What lbarepack makes of the decoded image: the new .iso and listing, and its report."""
        out = self.path("from-iso")
        os.makedirs(out, exist_ok=True)
        status, report, err = self.repack(folder, os.path.join(folder, "disc.iso"), files,
                                          os.path.join(out, "new.iso"), os.path.join(out, "new.lba"))
        self.assertEqual(status, 0, report + err)
        return read(os.path.join(out, "new.iso")), read(os.path.join(out, "new.lba")), report

    def changes(self, info, plan):
        """Writes the replacements of `plan` (line -> new size, or "same size")
        under files/; returns the folder and line -> new bytes."""
        files = self.path("files")
        os.makedirs(files, exist_ok=True)
        new = {}
        for line, size in plan:
            data = data_bytes(line["line"], line["size"] if size == "same size" else size)
            write(os.path.join(files, line["file"]), data)
            new[line["line"]] = data
        return files, new

    def assert_sectors(self, old, new, mode, old_iso, new_iso, base, new_listing, report, listing_name):
        """The written sectors of the new data track `new` (raw bytes) against
        the old one: every sector that changed is whole and may change (its
        decoded bytes changed, or it is in the old extent of a file written in
        place); every other sector is the old one byte for byte. Mode 2: the
        subheader of a written file's data sector is the old one with bits
        0x81 set on its last sector and clear on the others; other sectors
        written in place keep theirs whole; appended sectors get file 0,
        channel 0, coding 0 and submode 0x08, 0x89 on a file's last sector."""
        old_sectors, new_sectors = sectors_of(old), sectors_of(new)
        self.assertEqual(len(new) % RAW, 0)
        self.assertGreaterEqual(len(new_sectors), len(old_sectors))
        self.assertEqual(decoded(new, mode), new_iso)
        may_change = {s for s in range(len(old_sectors))
                      if old_iso[s * SECTOR:(s + 1) * SECTOR] != new_iso[s * SECTOR:(s + 1) * SECTOR]}
        placed = {}  # line -> "in place" / "moved", from the report
        for text in report.splitlines():
            m = re.match(re.escape(listing_name) + r":(\d+): .*: (in place|moved) ", text)
            if m:
                placed[int(m.group(1))] = m.group(2)
        extents = listing_extents(new_listing, base)
        last_of_file, data_of_file = set(), set()
        for line, where in placed.items():
            first, size = extents[line]
            count = (size + SECTOR - 1) // SECTOR
            data_of_file |= set(range(first, first + count))
            if count:
                last_of_file.add(first + count - 1)
            if where == "in place":
                old_first, old_size = listing_extents(read(listing_name), base)[line]
                may_change |= set(range(old_first, old_first + (old_size + SECTOR - 1) // SECTOR))
        written = 0
        for s, sector in enumerate(new_sectors):
            appended = s >= len(old_sectors)
            if not appended and sector == old_sectors[s]:
                continue
            written += 1
            if not appended:
                self.assertIn(s, may_change, "sector %d changed" % s)
            self.assertEqual(sector_faults(sector, s, mode), [], "sector %d" % s)
            if mode != 2:
                continue
            last = 0x81 if s in last_of_file else 0
            if appended:
                want = bytes([0, 0, 0x08 | last, 0])
            elif s in data_of_file:
                old_sub = old_sectors[s][16:20]
                want = bytes([old_sub[0], old_sub[1], old_sub[2] & ~0x81 | last, old_sub[3]])
            else:
                want = old_sectors[s][16:20]
            self.assertEqual(sector[16:20], want, "the subheader of sector %d" % s)
        self.assertGreater(written, 0)
        return placed

    def assert_read_by_bchunk(self, data_file, mode, wanted):
        """bchunk cuts the data track out of the raw file; iso-read reads each
        wanted file (ISO 9660 path -> bytes) from what it cut."""
        cut = self.path("bchunk")
        os.makedirs(cut, exist_ok=True)
        sheet = os.path.join(cut, "track.cue")
        write_sheet(sheet, ['FILE "track.bin" BINARY', "  TRACK 01 MODE%d/2352" % mode, "    INDEX 01 00:00:00"])
        done = subprocess.run(["bchunk", data_file, sheet, os.path.join(cut, "data")], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, done.stdout)
        iso = os.path.join(cut, "data01.iso")
        self.assertEqual(os.path.getsize(iso), os.path.getsize(data_file) // RAW * SECTOR)
        for path, data in wanted.items():
            target = os.path.join(cut, "read.bin")
            # genisoimage's names are found as NAME.EXT;1 or in lower case.
            for name in ("/" + path, "/" + path + ";1", "/" + path.lower()):
                if subprocess.run(["iso-read", "-i", iso, "-e", name, "-o", target], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    break
            else:
                self.fail("iso-read finds no %s" % path)
            self.assertEqual(read(target), data, path)

    def assert_chdman_takes(self, sheet, data_file):
        """chdman createcd takes the sheet with every track; extractcd gives back the data file's bytes."""
        chd = self.path("chdman.chd")
        done = subprocess.run(["chdman", "createcd", "-f", "-i", sheet, "-o", chd], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, done.stdout.decode("latin-1"))
        back = self.path("chdman-back")
        os.makedirs(back, exist_ok=True)
        done = subprocess.run(["chdman", "extractcd", "-f", "-i", chd, "-o", os.path.join(back, "x.cue"),
                               "-ob", os.path.join(back, "x.bin")], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, done.stdout.decode("latin-1"))
        data = read(data_file)
        self.assertEqual(read(os.path.join(back, "x.bin"))[:len(data)], data)
        return read(os.path.join(back, "x.cue"))

    def assert_nothing_new(self, folders, before):
        """No file came, went or changed in these folders (before: their trees)."""
        self.assertEqual([tree(f) if os.path.isdir(f) else None for f in folders], before)


# == The checker itself =========================================================

class Codes(RawTest):
    def test_the_checker_takes_whole_sectors_and_finds_any_changed_byte(self):
        folder, info = disc()
        for mode in (1, 2):
            with self.subTest(mode=mode):
                raw = self.path("disc-%d.bin" % mode)
                make_raw(os.path.join(folder, "disc.iso"), raw, mode)
                sector = sectors_of(read(raw))[info["table"]["sector"]]
                self.assertEqual(sector_faults(sector, info["table"]["sector"], mode), [])
                # This script's encoder gives the codes make_raw_image wrote.
                self.assertEqual(seal(sector[:2076] + bytes(276), mode), sector)
                # Any one changed byte the ECC covers leaves a non-zero syndrome.
                covered = range(12 if mode == 1 else 16, RAW)
                missed = [at for at in covered
                          if ecc_right(sector[:at] + bytes([sector[at] ^ 0x01 << at % 8]) + sector[at + 1:], mode)]
                self.assertEqual(missed, [])
                # The faults named, byte by byte.
                named = [(5, "sync"), (14, "address"), (15, "mode"), (100, "EDC"), (200, "ECC"), (2247, "ECC"),
                         (2351, "ECC")]
                named += ([(2065, "EDC"), (2070, "zero bytes")] if mode == 1 else
                          [(2073, "EDC"), (18, "subheader copies differ"), (22, "subheader copies differ")])
                for at, fault in named:
                    changed = sector[:at] + bytes([sector[at] ^ 0x20]) + sector[at + 1:]
                    self.assertIn(fault, sector_faults(changed, info["table"]["sector"], mode), (at, fault))
                # P's two parity bytes in the wrong order: not a codeword.
                swapped = bytearray(sector)
                swapped[2076], swapped[2162] = sector[2162], sector[2076]
                self.assertNotEqual(sector[2076], sector[2162])
                self.assertFalse(ecc_right(bytes(swapped), mode))
                # The address is not covered by Mode 2's codes: a sector sealed
                # at one place is whole at another once its header is rewritten.
                if mode == 2:
                    moved = sector[:12] + address(1000) + sector[15:]
                    self.assertEqual(sector_faults(moved, 1000, 2), [])


# == Cue sheets ====================================================================

class Sheets(RawTest):
    def layout(self, folder, mode):
        """A folder "in dir" beside the working folder with the raw image
        (game.bin), and a decoy game.bin in the working folder: a raw image
        of zeros, which gives other files."""
        raw = self.path("in dir", "game.bin")
        os.makedirs(os.path.dirname(raw))
        make_raw(os.path.join(folder, "disc.iso"), raw, mode)
        zeros = self.path("zeros.iso")
        write(zeros, bytes(os.path.getsize(os.path.join(folder, "disc.iso"))))
        make_raw(zeros, os.path.join(self.elsewhere, "game.bin"), mode)
        shutil.copyfile(zeros, os.path.join(self.elsewhere, "game.iso"))
        shutil.copyfile(os.path.join(folder, "disc.iso"), self.path("in dir", "game.iso"))
        write(self.path("in dir", "track02.bin"), audio(40, 2))
        write(self.path("in dir", "audio", "track 03.bin"), audio(30, 3))
        write_wave(self.path("shared", "track04.wav"), 20, 4)
        return raw

    def test_sheets_that_are_read(self):
        folder, info = disc()
        expected = tree(os.path.join(folder, "expected"))
        passed_over = ['REM GENRE Game', 'CATALOG 0000000000000', 'CDTEXTFILE "disc.cdt"', 'TITLE "A Game"',
                       'PERFORMER "Someone"', 'SONGWRITER "Someone Else"']
        # name, mode, sheet lines, line end, byte order mark, the sheet's name; the
        # sheet is given by its full path and relative to the working folder.
        cases = [
            ("unquoted, LF", 1, ["FILE game.bin BINARY", "TRACK 01 MODE1/2352", "INDEX 01 00:00:00"], "\n", False,
             "game.cue"),
            ("every passed-over keyword, tabs, CRLF, audio in the same file", 2, passed_over + [
                'FILE\t"game.bin"\tBINARY', "\tTRACK\t01\tMODE2/2352", "\t\tINDEX\t01\t00:00:00",
                "  TRACK 02 AUDIO", "    FLAGS DCP PRE", "    ISRC ABCDE1234567", '    TITLE "Track 2"',
                '    PERFORMER "Band"', "    INDEX 00 %s" % msf(info["image_sectors"]),
                "    INDEX 01 %s" % msf(info["image_sectors"] + 150), "    POSTGAP 00:02:00"],
             "\r\n", False, "game.cue"),
            ("audio in files of their own with gaps, an upper-case extension, a byte order mark", 1, [
                'FILE "game.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00",
                "FILE track02.bin BINARY", "  TRACK 02 AUDIO", "    PREGAP 00:02:00", "    INDEX 01 00:00:00",
                'FILE "audio/track 03.bin" MOTOROLA', "  TRACK 03 AUDIO", "    INDEX 00 00:00:00",
                "    INDEX 01 00:00:10", "    INDEX 02 00:00:20", "    POSTGAP 00:01:00",
                'FILE "../shared/track04.wav" WAVE', "  TRACK 04 AUDIO", "    INDEX 01 00:00:00"],
             "\n", True, "GAME.CUE"),
            ("a MODE1/2048 track: the .iso's bytes", 1, [
                'FILE "game.iso" BINARY', "  TRACK 01 MODE1/2048", "    INDEX 01 00:00:00"], "\n", False, "game.cue"),
        ]
        for what, mode, lines, eol, bom, name in cases:
            for relative in (False, True):
                with self.subTest(what, sheet_relative_to_the_working_folder=relative):
                    self.work = tempfile.mkdtemp(dir=common._work)
                    self.elsewhere = self.path("elsewhere")
                    os.makedirs(self.elsewhere)
                    raw = self.layout(folder, mode)
                    if any("TRACK 02" in l for l in lines) and "FILE track02.bin BINARY" not in lines:
                        write(raw, read(raw) + bytes(150 * RAW) + audio(40, 2))  # the audio track's pregap and samples
                    sheet = self.path("in dir", name)
                    write_sheet(sheet, lines, eol, bom)
                    given = os.path.relpath(sheet, self.elsewhere) if relative else sheet
                    out = self.path("out")
                    status, report, err = self.unpack(folder, given, out)
                    self.assertEqual(status, 0, report + err)
                    self.assertEqual(tree(out), expected)

    def test_sheets_that_are_refused_write_nothing(self):
        folder, info = disc()
        head = ['FILE "game.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00"]
        # what, the sheet's lines, the line named (None: the sheet as a whole), what the error says
        cases = [
            ("a keyword in lower case", ['FILE "game.bin" BINARY', "  track 01 MODE1/2352", "    INDEX 01 00:00:00"],
             2, 'unknown keyword "track"'),
            ("a file type in lower case", ['FILE "game.bin" binary'] + head[1:], 1, "binary"),
            ("a track type in lower case", [head[0], "  TRACK 01 mode1/2352", head[2]], 2, "mode1/2352"),
            ("an unknown keyword", head + ["SESSION 02"], 4, "SESSION"),
            ("a second past 59", head[:2] + ["    INDEX 01 00:60:00"], 3, "00:60:00"),
            ("a frame past 74", head + ["  TRACK 02 AUDIO", "    INDEX 01 00:20:75"], 5, "00:20:75"),
            ("a field missing", ['FILE "game.bin"'] + head[1:], 1, "missing"),
            ("a field too many", head[:2] + ["    INDEX 01 00:00:00 00:00:01"], 3, "extra field"),
            ("a quote not closed", ['FILE "game.bin BINARY'] + head[1:], 1, "quote"),
            ("tracks not numbered in order", head + ["  TRACK 03 AUDIO", "    INDEX 01 00:20:00"], 4, "track 03"),
            ("a track without INDEX 01", head + ["  TRACK 02 AUDIO", "    INDEX 00 00:20:00"], 4, "INDEX 01"),
            ("an index not after the last one", head + ["  TRACK 02 AUDIO", "    INDEX 01 00:00:00"], 5, "not after"),
            ("an audio first track", [head[0], "  TRACK 01 AUDIO", head[2]], 2, "the first track"),
            ("a data track that does not start its file",
             [head[0], head[1], "    INDEX 00 00:00:00", "    INDEX 01 00:02:00"], 3, "must start its file"),
            ("a data track in a WAVE file", ['FILE "game.bin" WAVE'] + head[1:], 1, "BINARY"),
            ("a data track after an audio file",
             ['FILE "track02.bin" BINARY', "  TRACK 01 AUDIO", "    INDEX 01 00:00:00"] + head[:1] +
             ["  TRACK 02 MODE1/2352", "    INDEX 01 00:00:00"], 2, "the first track"),
            ("no track", ['FILE "game.bin" BINARY', "REM nothing"], None, "no TRACK"),
        ]
        for what, lines, line, says in cases:
            with self.subTest(what):
                self.work = tempfile.mkdtemp(dir=common._work)
                self.elsewhere = self.path("elsewhere")
                os.makedirs(self.elsewhere)
                sheet_dir = self.path("in dir")
                os.makedirs(sheet_dir)
                make_raw(os.path.join(folder, "disc.iso"), os.path.join(sheet_dir, "game.bin"), 1)
                write(os.path.join(sheet_dir, "track02.bin"), audio(40, 2))
                sheet = os.path.join(sheet_dir, "sheet.cue")
                write_sheet(sheet, lines, "\r\n")
                named = "%s:%d: error: " % (sheet, line) if line else "%s: error: " % sheet
                out = self.path("out")
                status, report, err = self.unpack(folder, sheet, out)
                self.assertEqual(status, 1, report + err)
                self.assertTrue([l for l in diagnostics(report, "error") if l.startswith(named) and says in l],
                                report)
                self.assertFalse(os.path.exists(out))
                files = self.path("files")
                write(os.path.join(files, info["lines"][0]["file"]), b"x")
                before = tree(self.work)
                status, report, err = self.repack(folder, sheet, files, self.path("new.cue"), self.path("new.lba"))
                self.assertEqual(status, 1, report + err)
                self.assertTrue([l for l in diagnostics(report, "error") if l.startswith(named) and says in l],
                                report)
                self.assertIn("refused, nothing written", report)
                self.assertEqual(tree(self.work), before)

    def test_a_data_track_cut_short_by_the_next_track_of_its_file(self):
        # The sheet says track 2 starts before the table's sector: the data
        # track ends there, whatever the file holds after it.
        folder, info = disc()
        self.layout(folder, 1)
        sheet = self.path("in dir", "game.cue")
        write_sheet(sheet, ['FILE "game.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00",
                            "  TRACK 02 AUDIO", "    INDEX 01 %s" % msf(info["table"]["sector"])])
        status, report, _ = self.unpack(folder, sheet, self.path("out"))
        self.assertEqual(status, 1, report)
        self.assertTrue([l for l in diagnostics(report, "error") if "beyond the end of the image" in l], report)
        self.assertFalse(os.path.exists(self.path("out")))

    def test_a_data_file_that_is_not_there(self):
        folder, info = disc()
        self.layout(folder, 1)
        sheet = self.path("in dir", "game.cue")
        write_sheet(sheet, ['FILE "gone.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00"])
        write(os.path.join(self.elsewhere, "gone.bin"), read(os.path.join(self.elsewhere, "game.bin")))
        status, report, err = self.unpack(folder, sheet, self.path("out"))
        self.assertEqual(status, 2, report + err)
        self.assertIn(os.path.join("in dir", "gone.bin"), err)
        self.assertFalse(os.path.exists(self.path("out")))

    def case_sensitive(self):
        # The Windows programs find names in any letter case, also under
        # Wine on a file system that does not.
        if WINDOWS:
            return False
        probe = self.path("probe", "a.bin")
        write(probe, b"x")
        return not os.path.exists(self.path("probe", "A.BIN"))

    def test_a_data_file_named_in_another_letter_case(self):
        # A sheet made on Windows names GAME.BIN beside game.bin: the one
        # name that differs only in letter case is read, with a warning.
        folder, info = disc()
        expected = tree(os.path.join(folder, "expected"))
        self.layout(folder, 1)
        if not self.case_sensitive():
            self.skipTest("this file system finds names in any letter case")
        sheet = self.path("in dir", "sheet.cue")
        write_sheet(sheet, ["REM made on Windows", 'FILE "GAME.BIN" BINARY', "  TRACK 01 MODE1/2352",
                            "    INDEX 01 00:00:00"], "\r\n")
        out = self.path("out")
        status, report, err = self.unpack(folder, sheet, out)
        self.assertEqual(status, 0, report + err)
        self.assertEqual(tree(out), expected)
        self.assertEqual(diagnostics(report, "warning"),
                         ['%s:2: warning: no file is named "GAME.BIN"; "game.bin", which differs from it only in '
                          'letter case, is read' % sheet], report)
        # The file found is an input of the repack: a new sheet whose data
        # file would be written over it is refused.
        files = self.path("files")
        write(os.path.join(files, info["lines"][0]["file"]), b"x")
        before = tree(self.work)
        status, report, err = self.repack(folder, sheet, files, self.path("in dir", "game.cue"),
                                          self.path("new.lba"))
        self.assertEqual(status, 1, report + err)
        self.assertIn("%s: error: this output is the input %s" % (self.path("in dir", "game.bin"),
                                                                   self.path("in dir", "game.bin")), report)
        self.assertEqual(tree(self.work), before)

    def test_a_data_file_named_in_another_letter_case_twice(self):
        folder, info = disc()
        self.layout(folder, 1)
        if not self.case_sensitive():
            self.skipTest("this file system finds names in any letter case")
        shutil.copyfile(self.path("in dir", "game.bin"), self.path("in dir", "Game.bin"))
        sheet = self.path("in dir", "sheet.cue")
        write_sheet(sheet, ['FILE "GAME.BIN" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00"])
        out = self.path("out")
        status, report, err = self.unpack(folder, sheet, out)
        self.assertEqual(status, 1, report + err)
        self.assertEqual(diagnostics(report, "error"),
                         ['%s:1: error: no file is named "GAME.BIN", and 2 in its folder differ from it only in '
                          'letter case: "Game.bin", "game.bin"; name the one meant as it is written' % sheet], report)
        # Nothing was read: the summary names no kind of sectors.
        self.assertIn("Summary: refused, nothing written; 1 error, 0 warnings\n", report)
        self.assertFalse(os.path.exists(out))


# == lbarepack on a raw .bin ======================================================

class RepackBin(RawTest):
    def plan(self, info):
        """Grown (moved) and shrunk (in place) lines inside the container and
        loose in the file systems, one rewritten with as many bytes, one
        emptied."""
        alone = sorted(lines_alone(info), key=lambda l: -l["size"])
        container = [l for l in alone if not l["loose"] and l["size"] > 3 * SECTOR]
        loose = [l for l in alone if l["loose"] and l["size"] > 2 * SECTOR]
        self.assertTrue(len(container) >= 4 and len(loose) >= 2, "the disc lacks the cases")
        return [(container[0], container[0]["size"] - 2 * SECTOR - 5),   # in place, its last sectors zeroed
                (container[1], container[1]["size"] + 3 * SECTOR + 1),   # moved
                (container[2], "same size"),                             # in place
                (container[3], 0),                                       # emptied
                (loose[0], loose[0]["size"] + 5 * SECTOR),               # moved: the records and UDF follow
                (loose[1], loose[1]["size"] // 3)]                       # in place

    def test_the_new_bin_is_what_the_decoded_image_gives(self):
        cases = [("xorriso", False, 1, False), ("xorriso", False, 2, False), ("xorriso", False, 2, True),
                 ("genisoimage", True, 1, False), ("genisoimage", True, 2, True)]
        for tool, udf, mode, vary in cases:
            with self.subTest(tool=tool, udf=udf, mode=mode, varied_subheaders=vary):
                self.work = tempfile.mkdtemp(dir=common._work)
                self.elsewhere = self.path("elsewhere")
                os.makedirs(self.elsewhere)
                self.bin_round_trip(*disc(tool=tool, udf=udf, count=80, seed=11), mode, vary)

    def bin_round_trip(self, folder, info, mode, vary):
        iso = os.path.join(folder, "disc.iso")
        raw = self.path("disc.bin")
        make_raw(iso, raw, mode)
        if vary:
            vary_subheaders(raw, range(info["image_sectors"]))
        plan = self.plan(info)
        files, new_bytes = self.changes(info, plan)
        new_iso, new_iso_listing, iso_report = self.repack_iso(folder, files)
        new_bin, new_lba = self.path("out", "new.bin"), self.path("out", "new.lba")
        os.makedirs(self.path("out"))
        old = read(raw)
        status, report, err = self.repack(folder, raw, files, new_bin, new_lba)
        self.assertEqual(status, 0, report + err)
        self.assertEqual(read(raw), old)
        listing = os.path.join(folder, "game.lba")

        def per_line(text):
            return [l for l in text.splitlines() if l.startswith(listing + ":")]

        self.assertEqual(per_line(report), per_line(iso_report))
        self.assertEqual(len(per_line(report)), len(plan))
        if info["udf"]:
            self.assertTrue(re.search(r"UDF: [1-9]\d* file entries updated", iso_report), iso_report)
            self.assertEqual(re.findall(r"UDF: \d+ file entries updated", report),
                             re.findall(r"UDF: \d+ file entries updated", iso_report))
        self.assertEqual(read(new_lba), new_iso_listing)
        placed = self.assert_sectors(old, read(new_bin), mode, read(iso), new_iso, info["base"], new_iso_listing,
                                     report, listing)
        for line, size in plan:
            self.assertEqual(placed.get(line["line"]), "moved" if size != "same size" and size > line["size"]
                             else "in place", line["path"])
        self.assert_read_by_bchunk(new_bin, mode, {l["file"]: new_bytes[l["line"]] for l, _ in plan if l["loose"]})
        self.assertEqual(os.listdir(self.path("out")), ["new.bin", "new.lba"])

    def test_audio_after_the_data_track_stops_growth_but_not_replacement_in_place(self):
        folder, info = disc()
        alone = [l for l in lines_alone(info) if not l["loose"] and l["size"] > 2 * SECTOR]
        grown, shrunk = alone[0], alone[1]
        # what follows the data track, the track's mode, its frames (a
        # function of the track's bytes)
        cases = [("noise", 1, lambda track: audio(25, 1)), ("digital silence", 2, lambda track: bytes(10 * RAW)),
                 ("frames whose byte 15 is the mode byte", 2, lambda track: audio(3, 2, mode_byte=2)),
                 ("one frame whose byte 15 is the mode byte", 1, lambda track: audio(1, 3, mode_byte=1)),
                 ("a copy of a data sector: sync and mode, another's address", 2,
                  lambda track: track[16 * RAW:17 * RAW])]
        iso = os.path.join(folder, "disc.iso")
        for what, mode, following in cases:
            with self.subTest(what, mode=mode):
                self.work = tempfile.mkdtemp(dir=common._work)
                self.elsewhere = self.path("elsewhere")
                os.makedirs(self.elsewhere)
                raw = self.path("disc.bin")
                make_raw(iso, raw, mode)
                track = read(raw)
                tail = following(track)
                write(raw, track + tail)
                out = self.path("out")
                os.makedirs(out)
                files, _ = self.changes(info, [(grown, grown["size"] + 2 * SECTOR)])
                status, report, err = self.repack(folder, raw, files, os.path.join(out, "new.bin"),
                                                  os.path.join(out, "new.lba"))
                self.assertEqual(status, 1, report + err)
                self.assertTrue([l for l in diagnostics(report, "error")
                                 if l.startswith(raw + ": error: ") and "last sector" in l], report)
                self.assertEqual(os.listdir(out), [])
                shutil.rmtree(files)
                files, _ = self.changes(info, [(shrunk, shrunk["size"] - SECTOR - 1)])
                new_iso, new_listing, iso_report = self.repack_iso(folder, files)
                status, report, err = self.repack(folder, raw, files, os.path.join(out, "new.bin"),
                                                  os.path.join(out, "new.lba"))
                self.assertEqual(status, 0, report + err)
                new = read(os.path.join(out, "new.bin"))
                self.assertEqual(len(new), len(track) + len(tail))
                self.assertEqual(new[len(track):], tail)
                self.assert_sectors(track, new[:len(track)], mode, read(iso), new_iso, info["base"], new_listing,
                                    report, os.path.join(folder, "game.lba"))

    def test_old_sectors_that_are_not_data_sectors_are_never_written(self):
        folder, info = disc()
        alone = [l for l in lines_alone(info) if not l["loose"] and l["size"] > 2 * SECTOR]
        form2, no_sync, two_subheaders, other = alone[:4]
        raw = self.path("disc.bin")
        make_raw(os.path.join(folder, "disc.iso"), raw, 2, [(form2["sector"] + 1, 1)])
        with open(raw, "r+b") as f:
            f.seek((no_sync["sector"] + 1) * RAW + 5)  # one sync byte wrong
            f.write(b"\x00")
            f.seek((two_subheaders["sector"] + 1) * RAW + 22)  # the second subheader's submode
            f.write(b"\x09")
        old = read(raw)
        odd = [old[(l["sector"] + 1) * RAW:(l["sector"] + 2) * RAW] for l in (form2, no_sync, two_subheaders)]
        self.assertTrue(odd[0][18] & 0x20)
        listing = os.path.join(folder, "game.lba")
        for target, says in [(form2, "Form 2"), (no_sync, "sync"), (two_subheaders, "subheaders differ")]:
            for what, size in [("in place", target["size"] - SECTOR), ("moved", target["size"] + SECTOR),
                               ("emptied", 0)]:
                with self.subTest(says, placed=what):
                    shutil.rmtree(self.path("files"), ignore_errors=True)
                    files, _ = self.changes(info, [(target, size)])
                    status, report, err = self.repack(folder, raw, files, self.path("new.bin"), self.path("new.lba"))
                    self.assertEqual(status, 1, report + err)
                    self.assertTrue([l for l in diagnostics(report, "error")
                                     if l.startswith("%s:%d: error: " % (listing, target["line"])) and says in l],
                                    report)
                    self.assertFalse([n for n in os.listdir(self.work) if n.startswith("new")])
        # Another line is replaced; those sectors stay as they were.
        shutil.rmtree(self.path("files"))
        files, _ = self.changes(info, [(other, other["size"] + SECTOR)])
        status, report, err = self.repack(folder, raw, files, self.path("new.bin"), self.path("new.lba"))
        self.assertEqual(status, 0, report + err)
        new = read(self.path("new.bin"))
        self.assertEqual([new[(l["sector"] + 1) * RAW:(l["sector"] + 2) * RAW]
                          for l in (form2, no_sync, two_subheaders)], odd)

    def test_outputs_that_are_refused(self):
        folder, info = disc()
        raw = self.path("in", "disc.bin")
        os.makedirs(os.path.dirname(raw))
        make_raw(os.path.join(folder, "disc.iso"), raw, 1)
        line = lines_alone(info)[0]
        files, _ = self.changes(info, [(line, line["size"] + SECTOR)])
        cases = [("a .cue for a .bin", self.path("out", "new.cue"), "cue sheet"),
                 ("a .CUE for a .bin", self.path("out", "new.CUE"), "cue sheet"),
                 ("the new .bin over the old one", raw, "is the input")]
        for what, new_image, says in cases:
            with self.subTest(what):
                os.makedirs(self.path("out"), exist_ok=True)
                before = [tree(self.path("in")), tree(self.path("out"))]
                status, report, err = self.repack(folder, raw, files, new_image, self.path("out", "new.lba"))
                self.assertEqual(status, 1, report + err)
                self.assertTrue([l for l in diagnostics(report, "error") if says in l], report)
                self.assert_nothing_new([self.path("in"), self.path("out")], before)


# == lbarepack on a cue sheet =====================================================

class RepackSheet(RawTest):
    def grown_and_shrunk(self, info):
        alone = [l for l in lines_alone(info) if l["size"] > 2 * SECTOR]
        loose = [l for l in alone if l["loose"]]
        container = [l for l in alone if not l["loose"]]
        return loose[0], container[0]

    def assert_sheet(self, old_sheet, new_sheet, new_data):
        """The new sheet is the old one, line for line and byte for byte,
        but for its FILE names: the data file's is the new data file's, every
        other one reaches the old sheet's file from the new sheet's folder."""
        old_lines = read(old_sheet).splitlines(keepends=True)
        new_lines = read(new_sheet).splitlines(keepends=True)
        self.assertEqual(len(new_lines), len(old_lines))
        data_line = True
        for old, new in zip(old_lines, new_lines):
            pieces = file_line(old)
            if pieces is None:
                self.assertEqual(new, old)
                continue
            new_pieces = file_line(new)
            self.assertIsNotNone(new_pieces, new)
            before, old_name, old_quoted, after = pieces
            new_before, new_name, new_quoted, new_after = new_pieces
            self.assertEqual((new_before, new_after), (before, after), new)
            if data_line:
                self.assertEqual(new_name, os.path.basename(new_data))
                data_line = False
            else:
                reached = os.path.join(os.path.dirname(new_sheet), local_path(new_name))
                self.assertTrue(os.path.samefile(reached, os.path.join(os.path.dirname(old_sheet), old_name)), new)
            # Quoted as it was, and where the name needs it.
            self.assertEqual(new_quoted, old_quoted or " " in new_name, new)

    def posix_sheet(self, sheet):
        """The sheet as chdman reads it here (a Windows program writes its
        names with backslashes)."""
        if not WINDOWS:
            return sheet
        copy = sheet[:-4] + "-posix.cue"
        write(copy, read(sheet).replace(b"\\", b"/"))
        return copy

    def test_audio_in_files_of_their_own_and_a_new_sheet_elsewhere(self):
        for mode in (1, 2):
            with self.subTest(mode=mode):
                self.work = tempfile.mkdtemp(dir=common._work)
                self.elsewhere = self.path("elsewhere")
                os.makedirs(self.elsewhere)
                self.audio_apart(*disc(count=80, seed=11), mode)

    def audio_apart(self, folder, info, mode):
        old_dir = self.path("old sheet")
        data_file = os.path.join(old_dir, "game.bin")
        os.makedirs(old_dir)
        make_raw(os.path.join(folder, "disc.iso"), data_file, mode)
        write(os.path.join(old_dir, "audio", "track 02.bin"), audio(40, 2))
        write(os.path.join(old_dir, "track03.bin"), audio(30, 3))
        write_wave(self.path("shared", "track04.wav"), 20, 4)
        old_sheet = os.path.join(old_dir, "game.cue")
        write_sheet(old_sheet, [
            "REM COMMENT made by hand", 'CATALOG 0000000000000', 'TITLE "A Game"',
            'FILE "game.bin" BINARY', "  TRACK 01 MODE%d/2352" % mode, "    INDEX 01 00:00:00",
            'FILE "audio/track 02.bin" BINARY', "  TRACK 02 AUDIO", '    TITLE "Two"', "    FLAGS DCP",
            "    PREGAP 00:02:00", "    INDEX 01 00:00:00",
            "FILE\ttrack03.bin\tBINARY", "\tTRACK 03 AUDIO", "\t\tISRC ABCDE1234567", "\t\tINDEX 00 00:00:00",
            "\t\tINDEX 01 00:00:15", "\t\tPOSTGAP 00:01:00",
            'FILE "../shared/track04.wav" WAVE', "  TRACK 04 AUDIO", "    INDEX 01 00:00:00"], "\r\n")
        grown, shrunk = self.grown_and_shrunk(info)
        files, new_bytes = self.changes(info, [(grown, grown["size"] + 4 * SECTOR), (shrunk, SECTOR + 1)])
        new_iso, new_iso_listing, _ = self.repack_iso(folder, files)
        new_sheet = self.path("out", "deep", "new.cue")
        os.makedirs(os.path.dirname(new_sheet))
        inputs = {p: read(p) for p in (old_sheet, data_file)}
        status, report, err = self.repack(folder, old_sheet, files, new_sheet, self.path("out", "new.lba"))
        self.assertEqual(status, 0, report + err)
        self.assertIn(":%d: %s: moved" % (grown["line"], grown["path"]), report)
        self.assertEqual({p: read(p) for p in inputs}, inputs)
        new_data = self.path("out", "deep", "new.bin")
        self.assertEqual(sorted(os.listdir(os.path.dirname(new_sheet))), ["new.bin", "new.cue"])
        self.assert_sheet(old_sheet, new_sheet, new_data)
        self.assert_sectors(inputs[data_file], read(new_data), mode, read(os.path.join(folder, "disc.iso")), new_iso,
                            info["base"], new_iso_listing, report, os.path.join(folder, "game.lba"))
        self.assertEqual(read(self.path("out", "new.lba")), new_iso_listing)
        self.assert_read_by_bchunk(new_data, mode, {l["file"]: new_bytes[l["line"]] for l in (grown,)})
        extracted = self.assert_chdman_takes(self.posix_sheet(new_sheet), new_data)
        self.assertEqual(len(re.findall(rb"TRACK \d\d", extracted)), 4, extracted)
        # lbaunpack reads the new sheet as the new image.
        new_table = self.path("new-00file")
        at = info["table"]["sector"] * SECTOR
        write(new_table, new_iso[at:at + info["table"]["size"]])
        again = self.path("again")
        status, report, _ = run("lbaunpack", new_table, self.path("out", "new.lba"), new_sheet, again,
                                cwd=self.elsewhere)
        self.assertEqual(status, 0, report)
        self.assertEqual(read(os.path.join(again, grown["file"])), new_bytes[grown["line"]])

    def test_sheets_named_from_the_working_folder(self):
        folder, info = disc()
        line = [l for l in lines_alone(info) if l["size"] > SECTOR][0]
        # the working folder, the old sheet and the new one as given
        cases = [("old", "game.cue", "new.cue"), ("old", "game.cue", os.path.join("..", "out", "new.cue")),
                 ("out", os.path.join("..", "old", "game.cue"), "new.cue")]
        for cwd, old_name, new_name in cases:
            with self.subTest(cwd=cwd, old=old_name, new=new_name):
                self.work = tempfile.mkdtemp(dir=common._work)
                old_dir, cwd = self.path("old"), self.path(cwd)
                os.makedirs(old_dir)
                os.makedirs(self.path("out"))
                make_raw(os.path.join(folder, "disc.iso"), os.path.join(old_dir, "game.bin"), 1)
                write(os.path.join(old_dir, "track02.bin"), audio(20, 2))
                write_sheet(os.path.join(old_dir, "game.cue"), [
                    "FILE game.bin BINARY", "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00",
                    "FILE track02.bin BINARY", "  TRACK 02 AUDIO", "    INDEX 01 00:00:00"])
                files, _ = self.changes(info, [(line, line["size"] + 2 * SECTOR)])
                status, report, err = self.repack(folder, old_name, files, new_name, self.path("new.lba"), cwd=cwd)
                self.assertEqual(status, 0, report + err)
                new_sheet = os.path.normpath(os.path.join(cwd, new_name))
                self.assertTrue(os.path.isfile(new_sheet[:-4] + ".bin"))
                self.assert_sheet(os.path.join(old_dir, "game.cue"), new_sheet, new_sheet[:-4] + ".bin")

    def test_a_mode1_2048_track_gives_the_new_iso(self):
        folder, info = disc(tool="genisoimage", udf=True, count=80, seed=11)
        old_dir = self.path("in")
        os.makedirs(old_dir)
        shutil.copyfile(os.path.join(folder, "disc.iso"), os.path.join(old_dir, "game.iso"))
        old_sheet = os.path.join(old_dir, "game.cue")
        write_sheet(old_sheet, ["FILE game.iso BINARY", "  TRACK 01 MODE1/2048", "    INDEX 01 00:00:00"])
        grown, shrunk = self.grown_and_shrunk(info)
        files, _ = self.changes(info, [(grown, grown["size"] + 4 * SECTOR), (shrunk, SECTOR + 1)])
        new_iso, new_iso_listing, iso_report = self.repack_iso(folder, files)
        # The new sheet beside the old one, with a space in its name.
        new_sheet = os.path.join(old_dir, "new disc.cue")
        status, report, err = self.repack(folder, old_sheet, files, new_sheet, self.path("new.lba"))
        self.assertEqual(status, 0, report + err)
        self.assertEqual(re.findall(r"UDF: \d+ file entries updated", report),
                         re.findall(r"UDF: \d+ file entries updated", iso_report))
        self.assertEqual(read(os.path.join(old_dir, "new disc.bin")), new_iso)
        self.assertEqual(read(os.path.join(old_dir, "game.iso")), read(os.path.join(folder, "disc.iso")))
        self.assertEqual(read(self.path("new.lba")), new_iso_listing)
        self.assertEqual(read(new_sheet), b'FILE "new disc.bin" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n')
        self.assertEqual(sorted(os.listdir(old_dir)), ["game.cue", "game.iso", "new disc.bin", "new disc.cue"])
        self.assert_chdman_takes(new_sheet, os.path.join(old_dir, "new disc.bin"))

    def test_audio_in_the_data_file_stops_growth_but_not_replacement_in_place(self):
        folder, info = disc()
        old_dir = self.path("in")
        os.makedirs(old_dir)
        data_file = os.path.join(old_dir, "game.bin")
        make_raw(os.path.join(folder, "disc.iso"), data_file, 1)
        track = read(data_file)
        tail = bytes(150 * RAW) + audio(60, 5)
        write(data_file, track + tail)
        n = info["image_sectors"]
        old_sheet = os.path.join(old_dir, "game.cue")
        write_sheet(old_sheet, ['FILE "game.bin" BINARY', "  TRACK 01 MODE1/2352", "    INDEX 01 00:00:00",
                                "  TRACK 02 AUDIO", "    INDEX 00 %s" % msf(n), "    INDEX 01 %s" % msf(n + 150)],
                    "\r\n")
        grown, shrunk = self.grown_and_shrunk(info)
        out = self.path("out")
        os.makedirs(out)
        files, _ = self.changes(info, [(grown, grown["size"] + SECTOR)])
        status, report, err = self.repack(folder, old_sheet, files, os.path.join(out, "new.cue"),
                                          os.path.join(out, "new.lba"))
        self.assertEqual(status, 1, report + err)
        self.assertTrue([l for l in diagnostics(report, "error")
                         if l.startswith(old_sheet + ": error: ") and "other tracks follow the data track" in l],
                        report)
        self.assertEqual(os.listdir(out), [])
        shutil.rmtree(files)
        files, _ = self.changes(info, [(shrunk, shrunk["size"] // 2), (grown, "same size")])
        new_iso, new_listing, _ = self.repack_iso(folder, files)
        status, report, err = self.repack(folder, old_sheet, files, os.path.join(out, "new.cue"),
                                          os.path.join(out, "new.lba"))
        self.assertEqual(status, 0, report + err)
        new = read(os.path.join(out, "new.bin"))
        self.assertEqual(len(new), len(track) + len(tail))
        self.assertEqual(new[len(track):], tail)
        self.assert_sectors(track, new[:len(track)], 1, read(os.path.join(folder, "disc.iso")), new_iso, info["base"],
                            new_listing, report, os.path.join(folder, "game.lba"))
        self.assertEqual(read(os.path.join(out, "new.cue")), read(old_sheet).replace(b'"game.bin"', b'"new.bin"'))
        self.assert_chdman_takes(os.path.join(out, "new.cue"), os.path.join(out, "new.bin"))

    def test_outputs_that_are_refused(self):
        folder, info = disc()
        old_dir = self.path("in")
        os.makedirs(old_dir)
        make_raw(os.path.join(folder, "disc.iso"), os.path.join(old_dir, "game.bin"), 2)
        write(os.path.join(old_dir, "audio", "track02.bin"), audio(20, 2))
        old_sheet = os.path.join(old_dir, "game.cue")
        write_sheet(old_sheet, ['FILE "game.bin" BINARY', "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00",
                                'FILE "audio/track02.bin" BINARY', "  TRACK 02 AUDIO", "    INDEX 01 00:00:00"])
        line = lines_alone(info)[0]
        files, _ = self.changes(info, [(line, line["size"] + SECTOR)])
        out = self.path("out")
        os.makedirs(out)
        new_lba = os.path.join(out, "new.lba")
        cases = [
            ("a new .bin for a sheet", os.path.join(out, "new.bin"), new_lba, "name the new image's sheet"),
            ("a new image without extension for a sheet", os.path.join(out, "new"), new_lba,
             "name the new image's sheet"),
            ("the new sheet over the old one", old_sheet, new_lba, "is the input"),
            ("a new sheet whose .bin is the old data file", os.path.join(old_dir, "game.CUE"), new_lba,
             "is the input"),
            ("a new sheet whose .bin is an audio file of the sheet", os.path.join(old_dir, "audio", "track02.cue"),
             new_lba, "is the input"),
            ("the new listing over an audio file of the sheet", os.path.join(out, "new.cue"),
             os.path.join(old_dir, "audio", "track02.bin"), "is the input"),
            ("the new listing named as the new sheet's data file", os.path.join(out, "new.cue"),
             os.path.join(out, "new.bin"), "one file"),
        ]
        for what, new_image, new_listing, says in cases:
            with self.subTest(what):
                before = [tree(old_dir), tree(out)]
                status, report, err = self.repack(folder, old_sheet, files, new_image, new_listing)
                self.assertEqual(status, 1, report + err)
                self.assertTrue([l for l in diagnostics(report, "error") if says in l], report)
                self.assertIn("refused, nothing written", report)
                self.assert_nothing_new([old_dir, out], before)


if __name__ == "__main__":
    try:
        unittest.main(verbosity=2)
    finally:
        shutil.rmtree(common._work, ignore_errors=True)
