#!/usr/bin/env bash
# Lays out the seed corpus of the search and patch harnesses (fuzz_search,
# fuzz_patch_check) from the disc and table seeds already in corpus/:
#  - search: the small images of corpus/iso9660 with a generated table
#    written over one of their files (the file's length made the table's),
#    tables whose records point at the image's other files (found by the
#    search), a raw copy of three of them, and a few damaged images as they
#    are;
#  - patch_check: patches as lbarepack writes them (windows of ADD, RUN and
#    COPY instructions of the default code table, copies from the old image
#    at their own place) for small new images, and damaged copies of them.
# Usage: fuzz/make_road_corpus.sh MAKE_RAW_IMAGE_PROGRAM GEN_TABLE_PROGRAM TABLEBUILD_PROGRAM
# Needs python3. Run fuzz/make_corpus.sh and fuzz/make_disc_corpus.sh
# first. Crashing inputs found later go into corpus/<harness>/ by hand, as
# crash-*.
set -euo pipefail
make_raw=$(realpath "$1")
gen=$(realpath "$2")
tablebuild=$(realpath "$3")
cd "$(dirname "$0")/corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p search patch_check

python3 - "$gen" "$tablebuild" "$tmp" <<'PY'
import struct, subprocess, sys, zlib

gen, tablebuild, tmp = sys.argv[1:4]

S = 2048

def both32(v): return struct.pack('<I', v) + struct.pack('>I', v)

def files_of(image):
    """(record position, extent, length) of the files of the primary tree's root and its subfolders."""
    pvd = 16 * S
    root = image[pvd + 156:pvd + 190]
    pending, seen, found = [(struct.unpack('<I', root[2:6])[0], struct.unpack('<I', root[10:14])[0])], set(), []
    while pending:
        extent, length = pending.pop(0)
        if extent in seen or (extent + 1) * S > len(image): continue
        seen.add(extent)
        pos, end = extent * S, min(len(image), extent * S + length)
        while pos < end:
            size = image[pos]
            if size == 0:
                pos = (pos // S + 1) * S
                continue
            rec = image[pos:pos + size]
            first, n = struct.unpack('<I', rec[2:6])[0], struct.unpack('<I', rec[10:14])[0]
            if rec[32] == 1 and rec[33] in (0, 1):
                pass
            elif rec[25] & 2:
                pending.append((first, n))
            else:
                found.append((pos, first, n))
            pos += size
    return found

def with_table(image, table, pick):
    image = bytearray(image)
    files = [f for f in files_of(image) if 17 < f[1] and f[1] * S < len(image)]
    if not files: return None
    pos, first, _ = files[pick % len(files)]
    need = first * S + len(table)
    if need > len(image): image += bytes(-(-need // S) * S - len(image))
    image[first * S:first * S + len(table)] = table
    image[pos + 10:pos + 18] = both32(len(table))
    return image

def read(path): return open(path, 'rb').read()

bases = ['xorriso', 'genisoimage', 'genisoimage-level4', 'xorriso-level4', 'udf', 'second-layer']
tables = ['extract_walk/gen-5', 'extractor_walk/gen-7', 'extract_walk/gen-11', 'extractor_walk/gen-2']
for i, base in enumerate(bases):
    for j, table in enumerate(tables[:2] if i % 2 else tables[2:]):
        name = f'search/{base}-{table.split("/")[0].split("_")[0]}{j}'
        image = with_table(read(f'iso9660/{base}'), read(table), i + j)
        if image: open(name, 'wb').write(image)
# A table of base sector 0 whose lines point at the image's other files,
# each at its sector with its length: the search finds it.
def with_found_table(image, seed):
    files = [f for f in files_of(image) if 17 < f[1] and f[1] * S < len(image)]
    if len(files) < 2: return None
    subprocess.run([gen, str(seed), str(min(len(files) - 1, 6)), '2', f'{tmp}/t', f'{tmp}/l'], check=True)
    table = bytearray(read(f'{tmp}/t'))
    table[0] = 0
    open(f'{tmp}/t0', 'wb').write(table)
    lines = [l for l in read(f'{tmp}/l').split(b'\r\n') if l and l != b'\x00']
    for i, line in enumerate(lines):
        fields = line.split(b'|')
        _, first, length = files[1 + i % (len(files) - 1)]
        fields[0], fields[1] = b'%08X' % (first * S), b'%08X' % length
        lines[i] = b'|'.join(fields)
    open(f'{tmp}/l0', 'wb').write(b'\r\n'.join(lines) + b'\r\n\x00')
    subprocess.run([tablebuild, f'{tmp}/t0', f'{tmp}/l0', f'{tmp}/t1'], check=True, stdout=subprocess.DEVNULL)
    return with_table(image, read(f'{tmp}/t1'), 0)

for seed, base in enumerate(['genisoimage', 'genisoimage-level4', 'second-layer', 'udf'], 3):
    image = with_found_table(read(f'iso9660/{base}'), seed)
    if image: open(f'search/found-{base}', 'wb').write(image)
for damaged in ['loop-to-root', 'record-past-sector', 'directory-beyond-image', 'zero-length-record']:
    open(f'search/{damaged}', 'wb').write(read(f'iso9660/{damaged}'))

# Patches: the old image's size (4 bytes), the new image's size (2 bytes),
# the new image, then the patch.
def integer(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))

def window(target, instructions, source=None):
    """instructions: ('add', bytes) | ('run', byte, n) | ('copy', mode, size, address bytes)."""
    data, codes, addresses = b'', b'', b''
    for ins in instructions:
        if ins[0] == 'add':
            data += ins[1]
            codes += bytes([1]) + integer(len(ins[1])) if len(ins[1]) > 17 else bytes([len(ins[1]) + 1])
        elif ins[0] == 'run':
            data += bytes([ins[1]])
            codes += bytes([0]) + integer(ins[2])
        else:
            _, mode, size, address = ins
            codes += bytes([19 + mode * 16]) + integer(size)
            addresses += address
    indicator = 0x04 | (0x01 if source else 0)
    head = integer(source[1]) + integer(source[0]) if source else b''
    body = integer(len(target)) + bytes([0]) + integer(len(data)) + integer(len(codes)) + integer(len(addresses))
    body += struct.pack('>I', zlib.adler32(target)) + data + codes + addresses
    return bytes([indicator]) + head + integer(len(body)) + body

def seed(name, old_size, new_image, windows):
    patch = bytes([0xD6, 0xC3, 0xC4, 0, 0]) + b''.join(windows)
    open(f'patch_check/{name}', 'wb').write(struct.pack('<IH', old_size, len(new_image)) + new_image + patch)
    return patch

new = bytes((i * 7 + 3) % 251 for i in range(600))
seed('add', 600, new, [window(new, [('add', new)])])
seed('run', 600, bytes(300), [window(bytes(300), [('run', 0, 300)])])
seed('copy-old', 600, new, [window(new, [('copy', 0, 600, integer(0))], (0, 600))])
mixed = [('copy', 0, 100, integer(0)), ('add', new[100:110]), ('copy', 0, 200, integer(110)), ('run', new[310], 1),
         ('add', new[311:600])]
seed('mixed', 600, new, [window(new, mixed, (0, 600))])
seed('two-windows', 900, new, [window(new[:256], [('copy', 0, 256, integer(0))], (0, 256)),
                               window(new[256:], [('add', new[256:])])])
rep = b'abcd' * 20
seed('copy-own', 0, rep, [window(rep, [('add', rep[:4]), ('copy', 0, 76, integer(0))])])
seed('copy-here', 0, rep, [window(rep, [('add', rep[:4]), ('copy', 1, 76, integer(4))])])
seed('copy-near', 0, rep, [window(rep, [('add', rep[:4]), ('copy', 0, 4, integer(0)), ('copy', 2, 72, integer(0))])])
seed('copy-same', 0, rep, [window(rep, [('add', rep[:4]), ('copy', 0, 4, integer(0)), ('copy', 6, 72, bytes([0]))])])
good = seed('short-image', 600, new[:500], [window(new, [('add', new)])])
seed('bad-header', 600, new, [b'\x00' + window(new, [('add', new)])[1:]])
seed('bad-indicator', 600, new, [b'\x03' + window(new, [('add', new)])[1:]])
seed('source-outside', 100, new, [window(new, [('copy', 0, 600, integer(0))], (0, 600))])
seed('copy-elsewhere', 600, new, [window(new, [('copy', 0, 500, integer(100)), ('add', new[500:])], (0, 600))])
cut = bytes([0xD6, 0xC3, 0xC4, 0, 0]) + window(new, [('add', new)])
open('patch_check/cut', 'wb').write(struct.pack('<IH', 600, 600) + new + cut[:300])
PY

# A raw copy of two images with a table.
for image in genisoimage-extract0 genisoimage-level4-extractor1 found-genisoimage; do
    [ -f "search/$image" ] && "$make_raw" 1 "search/$image" "search/raw-$image" >/dev/null
done
ls search patch_check | wc -l
