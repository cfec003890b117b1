#!/usr/bin/env bash
# Lays out the seed corpus of the disc harnesses (fuzz_image, fuzz_iso9660):
# small images mastered by xorriso and genisoimage, cut to their first
# sectors, raw images made from them, and damaged copies of both.
# Usage: fuzz/make_disc_corpus.sh MAKE_RAW_IMAGE_PROGRAM
# Needs xorriso, genisoimage and python3. Crashing inputs found later go
# into corpus/<harness>/ by hand, as crash-*.
set -euo pipefail
make_raw=$(realpath "$1")
mkdir -p "$(dirname "$0")/corpus" && cd "$(dirname "$0")/corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A small tree: nested directories, an empty file, a directory whose
# records fill two sectors.
tree=$tmp/tree
mkdir -p "$tree/DATA/SUB" "$tree/MOV" "$tree/MANY"
head -c 5000 /dev/zero | tr '\0' 'a' > "$tree/DATA/A.BIN"
head -c 2048 /dev/zero | tr '\0' 'b' > "$tree/DATA/SUB/B.DAT"
: > "$tree/EMPTY.TXT"
printf 'movie' > "$tree/MOV/OPEN.PSS"
for i in $(seq 10 49); do printf '%s' "$i" > "$tree/MANY/FILE_${i}_NAME.DAT"; done

xorriso -as mkisofs -quiet -J -o "$tmp/xorriso.iso" "$tree" 2>/dev/null
xorriso -as mkisofs -quiet -iso-level 4 -o "$tmp/xorriso-level4.iso" "$tree" 2>/dev/null
genisoimage -quiet -J -o "$tmp/genisoimage.iso" "$tree"
genisoimage -quiet -J -udf -o "$tmp/udf.iso" "$tree"
genisoimage -quiet -iso-level 4 -J -o "$tmp/genisoimage-level4.iso" "$tree"

mkdir -p iso9660 image
python3 - "$tmp" <<'EOF'
import struct, sys

tmp = sys.argv[1]
S = 2048

def both32(v): return struct.pack('<I', v) + struct.pack('>I', v)
def read(name): return bytearray(open(f'{tmp}/{name}', 'rb').read())

def directory_end(image):
    """The sector after the last directory sector of every tree."""
    end, seen = 19, set()
    pending = []
    for d in range(16, 32):
        desc = image[d * S:(d + 1) * S]
        if desc[1:6] != b'CD001' or desc[0] == 255: break
        if desc[0] in (1, 2): pending.append(struct.unpack('<I', desc[158:162])[0])
    while pending:
        extent = pending.pop()
        if extent in seen: continue
        seen.add(extent)
        length = None
        pos = extent * S
        while pos < (extent + 1) * S and image[pos]:
            rec = image[pos:pos + image[pos]]
            if rec[33] == 0 and rec[32] == 1: length = struct.unpack('<I', rec[10:14])[0]
            elif rec[25] & 2 and not (rec[32] == 1 and rec[33] == 1): pending.append(struct.unpack('<I', rec[2:6])[0])
            pos += image[pos]
        end = max(end, extent + (length or S) // S)
        for s in range(extent + 1, extent + (length or S) // S):
            pos = s * S
            while pos < (s + 1) * S and image[pos]:
                rec = image[pos:pos + image[pos]]
                if rec[25] & 2: pending.append(struct.unpack('<I', rec[2:6])[0])
                pos += image[pos]
    return end

def cut(image, sectors=None):
    return image[:min(64, sectors or directory_end(image) + 2) * S]

def records(image, sector):
    """(offset, record) of the records of one directory sector."""
    out, pos = [], 0
    data = image[sector * S:(sector + 1) * S]
    while pos < S and data[pos]:
        out.append((sector * S + pos, data[pos:pos + data[pos]]))
        pos += data[pos]
    return out

def root(image): return struct.unpack('<I', image[16 * S + 158:16 * S + 162])[0]

def named(image, sector, name):
    for at, rec in records(image, sector):
        if rec[33:33 + rec[32]].startswith(name): return at
    raise SystemExit(f'no {name} in sector {sector}')

def write(name, image): open(f'iso9660/{name}', 'wb').write(bytes(image))

for name in ('xorriso', 'xorriso-level4', 'genisoimage', 'udf', 'genisoimage-level4'):
    write(name, cut(read(f'{name}.iso')))

base = cut(read('genisoimage.iso'))
r = root(base)
data_at = named(base, r, b'DATA')
data_dir = struct.unpack('<I', base[data_at + 2:data_at + 6])[0]
sub_at = named(base, data_dir, b'SUB')

def edited(name, *edits):
    image = bytearray(base)
    for at, value in edits: image[at:at + len(value)] = value
    write(name, image)

edited('loop-to-root', (sub_at + 2, both32(r)))
edited('loop-to-self', (sub_at + 2, both32(data_dir)))
edited('zero-length-record', (data_at, b'\0'))
edited('short-record', (data_at, b'\x21'))
edited('odd-record', (data_at, b'\x25'))
edited('record-past-sector', (data_at, b'\xff'))
edited('name-past-record', (data_at + 32, b'\xc8'))
edited('directory-beyond-image', (sub_at + 2, both32(1000)))
edited('directory-at-end', (sub_at + 2, both32(0xFFFFFFF0)), (sub_at + 10, both32(0xFFFFF800)))
edited('extent-halves-differ', (data_at + 6, b'\0\0\0\1'))
edited('no-terminator', (18 * S, b'\x02'))
edited('volume-size-halves-differ', (16 * S + 84, b'\1\2\3\4'))
edited('block-size-512', (16 * S + 128, b'\0\2\2\0'))
edited('root-at-descriptor', (16 * S + 158, both32(16)))
# A second volume right after the first (as on a dual-layer disc): its
# descriptor at the first volume's end + 16.
first = bytearray(base)
first[16 * S + 80:16 * S + 88] = both32(len(base) // S)
write('second-layer', first + base[:17 * S])
EOF

# Raw images of the first sectors of a volume, and damaged raw sectors.
head -c $((4 * 2048)) "$tmp/genisoimage.iso" | tail -c $((2 * 2048)) > "$tmp/two.iso"
"$make_raw" 1 "$tmp/two.iso" image/mode1
"$make_raw" 2 "$tmp/two.iso" image/mode2-form1
"$make_raw" 2 "$tmp/two.iso" image/mode2-form2 1 1
head -c $((6 * 2048)) "$tmp/genisoimage.iso" | tail -c $((6 * 2048)) > "$tmp/six.iso"
"$make_raw" 2 "$tmp/six.iso" image/mode2-six 3 1
head -c 5000 "$tmp/genisoimage.iso" > image/cooked-partial
head -c 4096 "$tmp/genisoimage.iso" > image/cooked
: > image/empty
python3 - <<'EOF'
raw = bytearray(open('image/mode1', 'rb').read())
def write(name, at, value):
    image = bytearray(raw)
    image[at:at + len(value)] = value
    open(f'image/{name}', 'wb').write(bytes(image))
write('bad-sync', 2352 + 5, b'\xfe')
write('bad-address', 2352 + 14, b'\x07')
write('bad-mode', 2352 + 15, b'\x00')
write('mode3', 15, b'\x03')
form1 = bytearray(open('image/mode2-form1', 'rb').read())
form1[2352 + 22] = 0x28
open('image/subheaders-differ', 'wb').write(bytes(form1))
open('image/raw-partial', 'wb').write(bytes(raw) + b'\0' * 100)
EOF

# The UDF harness's seeds: genisoimage -udf images laid out sparsely as
# fuzz_udf reads them (see fuzz_disc_targets.hpp): the sectors from the
# volume descriptor sequences to the partition's end that are not all zero,
# each cut after its last non-zero byte, and the last sector (the end
# anchor). The ISO 9660 descriptors and the padding between the partition
# and the last sector are left out, as are zero-filled files' data. The
# full tree holds a directory whose identifiers fill two blocks, one
# identifier across them; damaged copies of a smaller one go each a way
# the reader must refuse or take around.
udf_full=$tmp/udf-full udf_small=$tmp/udf-small
mkdir -p "$udf_full/DIR" "$udf_full/MANY" "$udf_small/DIR/SUB"
printf hello > "$udf_full/A.TXT"
: > "$udf_full/EMPTY"
head -c 5000 /dev/zero > "$udf_full/DIR/BIG.BIN"
for i in $(seq 10 49); do printf '%s' "$i" > "$udf_full/MANY/FILE_${i}_LONGER_NAME.DAT"; done
printf hello > "$udf_small/A.TXT"
: > "$udf_small/EMPTY"
head -c 5000 /dev/zero > "$udf_small/DIR/BIG.BIN"
printf sub > "$udf_small/DIR/SUB/C.TXT"
genisoimage -quiet -J -udf -no-pad -o "$tmp/udf-joliet.iso" "$udf_full"
genisoimage -quiet -udf -no-pad -o "$tmp/udf-plain.iso" "$udf_full"
genisoimage -quiet -udf -o "$tmp/udf-padded.iso" "$udf_full"
genisoimage -quiet -udf -no-pad -o "$tmp/udf-small.iso" "$udf_small"

mkdir -p udf
python3 - "$tmp" <<'EOF'
import struct, sys

tmp = sys.argv[1]
S = 2048
PARTITION = 257  # where genisoimage starts the partition

def read(name): return bytearray(open(f'{tmp}/{name}', 'rb').read())
def get(b, at, n): return int.from_bytes(b[at:at + n], 'little')
def put(b, at, n, v): b[at:at + n] = v.to_bytes(n, 'little')

def crc(data):
    c = 0
    for x in data:
        c ^= x << 8
        for _ in range(8):
            c = ((c << 1) ^ 0x1021) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
    return c

def seal(b, at, crc_length):
    """The tag at `at`: CRC over crc_length bytes after it, then the checksum."""
    put(b, at + 8, 2, crc(b[at + 16:at + 16 + crc_length]))
    put(b, at + 10, 2, crc_length)
    b[at + 4] = sum(b[at + i] for i in range(16) if i != 4) & 0xFF

def sector(s): return slice(s * S, (s + 1) * S)

def sparse(image, seal_flag=0):
    """The image as the harness's input: flag, size, then the chunks."""
    total = len(image) // S
    end = min(total, get(image, 34 * S + 188, 4) + get(image, 34 * S + 192, 4))
    keep = [s for s in range(32, end) if any(image[sector(s)])]
    if total - 1 not in keep: keep.append(total - 1)
    out = bytes([seal_flag]) + struct.pack('<H', total)
    for s in keep:
        data = bytes(image[sector(s)]).rstrip(b'\0')
        out += struct.pack('<HH', s, len(data)) + data
    return out

def write(name, image, seal_flag=0): open(f'udf/{name}', 'wb').write(sparse(image, seal_flag))

def entries(image):
    """Path -> (block of the entry, offset of the identifier in the image) of the tree."""
    found, pending = {}, [('', get(image, PARTITION * S + 404, 4))]
    while pending:
        path, block = pending.pop()
        entry = (PARTITION + block) * S
        length, data = get(image, entry + 56, 8), get(image, entry + 180, 4)
        at, end = (PARTITION + data) * S, (PARTITION + data) * S + length
        while at < end:
            characteristics, name_length, iu = image[at + 18], image[at + 19], get(image, at + 36, 2)
            child = get(image, at + 24, 4)
            name = bytes(image[at + 39 + iu:at + 38 + iu + name_length]).decode()
            if not characteristics & 0x08:
                found[path + '/' + name] = (child, at)
                if characteristics & 0x02: pending.append((path + '/' + name, child))
            at += (38 + iu + name_length + 3) // 4 * 4
    return found

for name in ('udf-joliet', 'udf-plain', 'udf-padded'):
    write(name, read(f'{name}.iso'))
write('udf-joliet-sealed', read('udf-joliet.iso'), 1)

base = read('udf-small.iso')
tree = entries(base)
last = len(base) // S - 1

def entry_at(path): return (PARTITION + tree[path][0]) * S
def reseal_entry(image, at, extended=False):
    fixed = 216 if extended else 176
    lengths = 208 if extended else 168
    seal(image, at, fixed + get(image, at + lengths, 4) + get(image, at + lengths + 4, 4) - 16)

def edited(name, change, seal_flag=0):
    image = bytearray(base)
    change(image)
    write(name, image, seal_flag)

def bad_anchor(image): image[256 * S + 4] ^= 1
def bad_main_partition(image): image[34 * S + 100] ^= 1
def metadata_map(image):
    for s in (35, 51):
        at = s * S
        put(image, at + 264, 4, 6 + 64)
        put(image, at + 268, 4, 2)
        image[at + 446:at + 448] = bytes([2, 64])
        seal(image, at, 440 + 70 - 16)
def loop(image):
    fid = tree['/DIR/SUB'][1]
    put(image, fid + 24, 4, get(image, (PARTITION + 0) * S + 404, 4))  # SUB names the root
    seal(image, fid, (38 + image[fid + 19] + 3) // 4 * 4 - 16)
def identifier_outside(image):
    fid = tree['/A.TXT'][1]
    put(image, fid + 24, 4, 0xFFFF)
    seal(image, fid, (38 + image[fid + 19] + 3) // 4 * 4 - 16)
def extent_beyond(image):
    at = entry_at('/DIR/BIG.BIN')
    put(image, at + 180, 4, 100000)
    reseal_entry(image, at)
def two_extents(image):
    at = entry_at('/DIR/BIG.BIN')
    block = get(image, at + 180, 4)
    image[at + 176:at + 192] = struct.pack('<IIII', 4096, block, 904, block + 2)
    put(image, at + 172, 4, 16)
    reseal_entry(image, at)
def long_descriptors(image):
    for path in ('/DIR/BIG.BIN', '/DIR'):
        at = entry_at(path)
        length, block = get(image, at + 176, 4), get(image, at + 180, 4)
        image[at + 176:at + 192] = struct.pack('<IIHxxxxxx', length, block, 0)
        put(image, at + 172, 4, 16)
        put(image, at + 34, 2, get(image, at + 34, 2) & ~7 | 1)
        reseal_entry(image, at)
def extended_entry(image):
    at = entry_at('/DIR/BIG.BIN')
    old = bytes(image[at:at + S])
    new = bytearray(S)
    new[0:64] = old[0:64]  # tag, ICB tag, owner, permissions, links, record fields, information length
    new[64:72] = old[56:64]  # object size: the information length
    new[72:80] = old[64:72]  # blocks recorded
    new[80:104] = old[72:96]  # access and modification times
    new[104:116] = old[84:96]  # creation time: the modification time
    new[116:132] = old[96:112]  # attribute time, checkpoint
    new[136:152] = old[112:128]  # extended attribute ICB
    new[168:208] = old[128:168]  # implementation identifier, unique ID
    new[208:216] = old[168:176]  # L_EA, L_AD
    new[216:216 + get(old, 172, 4)] = old[176:176 + get(old, 172, 4)]
    put(new, 0, 2, 266)
    image[at:at + S] = new
    reseal_entry(image, at, True)
def embedded_file(image):
    at = entry_at('/A.TXT')
    image[at + 176:at + 184] = b'hello\0\0\0'
    put(image, at + 172, 4, 5)
    put(image, at + 34, 2, get(image, at + 34, 2) & ~7 | 3)
    reseal_entry(image, at)
def partition_beyond(image):
    for s in (34, 50):
        put(image, s * S + 192, 4, 0x7FFFFFFF)
        seal(image, s * S, 496)
def embedded_directory(image):
    # SUB's identifiers moved into its entry, each tagged with the entry's block.
    at, block = entry_at('/DIR/SUB'), tree['/DIR/SUB'][0]
    length, data = get(image, at + 56, 8), get(image, at + 180, 4)
    fids = bytearray(image[(PARTITION + data) * S:(PARTITION + data) * S + length])
    offset = 0
    while offset < length:
        size = (38 + get(fids, offset + 36, 2) + fids[offset + 19] + 3) // 4 * 4
        put(fids, offset + 12, 4, block)
        seal(fids, offset, size - 16)
        offset += size
    image[at + 176:at + 184] = bytes(8)
    image[at + 176:at + 176 + length] = fids
    put(image, at + 172, 4, length)
    put(image, at + 34, 2, get(image, at + 34, 2) & ~7 | 3)
    reseal_entry(image, at)
def pointer_in_main(image):
    # The main sequence's last descriptor a pointer to another extent.
    at = 37 * S
    image[at:at + S] = bytes(S)
    put(image, at, 2, 3)
    put(image, at + 20, 4, 32768)
    put(image, at + 24, 4, 80)
    put(image, at + 12, 4, 37)
    seal(image, at, 496)
def no_integrity(image):
    for s in (35, 51):
        image[s * S + 432:s * S + 440] = bytes(8)
        seal(image, s * S, get(image, s * S + 10, 2))
def damaged_but_sealed(image): image[(PARTITION + 2) * S + 40] ^= 0xFF  # the root's entry: repaired by the seal flag

edited('udf-small', lambda image: None)
edited('bad-anchor-256', bad_anchor)
edited('bad-main-partition', bad_main_partition)
edited('metadata-partition-map', metadata_map)
edited('loop-to-root', loop)
edited('identifier-outside-partition', identifier_outside)
edited('extent-beyond-image', extent_beyond)
edited('two-extents', two_extents)
edited('long-descriptors', long_descriptors)
edited('extended-entry', extended_entry)
edited('embedded-file', embedded_file)
edited('partition-beyond-image', partition_beyond)
edited('embedded-directory', embedded_directory)
edited('pointer-in-main-sequence', pointer_in_main)
edited('no-integrity-sequence', no_integrity)
edited('damaged-root-sealed', damaged_but_sealed, 1)
EOF
