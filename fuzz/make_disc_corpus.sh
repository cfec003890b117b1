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
