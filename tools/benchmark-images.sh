#!/usr/bin/env bash
# Benchmark of lbaunpack and lbarepack on generated disc images.
#
# Usage: tools/benchmark-images.sh [WORK_DIR]   (default /tmp/drovenna-image-benchmark)
#
# Needs about 30 GB free in WORK_DIR and takes 10 to 20 minutes on 2 cores.
# Builds the programs (Release) in WORK_DIR/build, masters two synthetic
# game discs with tools/make_game_disc.py (xorriso):
#   - 20,000 files, 2 GiB: lbaunpack of the .iso and of a raw Mode 1 image
#     made from it, beside GNU tar unpacking the same files from an
#     uncompressed archive and cp copying the image (the floor);
#   - 20,000 files, about 4 GiB (as much as data offsets below 2^32 allow): lbarepack with 200 files replaced, half of them
#     grown (moved to the end), half shrunk (in place), beside
#     cp --reflink=auto copying the image.
# Each run is the best wall time of three (five for lbarepack), interleaved
# with the runs it is compared with, the page cache warm for all (every
# command reads what the others read); peak memory is the largest of the runs. Prints one line per run: wall,
# user, sys seconds and peak memory (MB), then checks the targets and exits 1
# when one is missed:
#   lbaunpack .iso  at most the time of tar -xf
#   lbaunpack raw   at most 2 times the time of tar -xf
#   lbaunpack       peak memory at most 16 MB + 64 bytes per listing line
#   lbarepack       at most 1.15 times the time of cp --reflink=auto
#   lbarepack       peak memory at most 32 MB + 64 bytes per listing line
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/drovenna-image-benchmark}
build=$work/build
mkdir -p "$work"

"$repo/tools/install-deps.sh" native benchmark

echo "Building (Release) in $build ..."
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDROVENNA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target extract extractor tablebuild lbaunpack lbarepack gen_table make_raw_image >/dev/null

make_disc() {  # folder total-bytes
    if [ -f "$1/disc.json" ]; then return; fi
    echo "Mastering $1 ($2 bytes of files) ..."
    /usr/bin/python3 "$repo/tools/make_game_disc.py" --out "$1" --gen-table "$build/tools/gen_table" \
        --extract "$build/extract/extract" --extractor "$build/extractor/extractor" \
        --tablebuild "$build/tablebuild/tablebuild" --seed 1 --count 20000 --total-bytes "$2" --joliet \
        --loose-share 0.05 >/dev/null
}

# once NAME PREPARE COMMAND...: one run (PREPARE first), kept when it is the
# best of its name so far.
# Runs that are compared are interleaved (cp, program, cp, program, ...), so
# that the disk's state, which changes from minute to minute, weighs on both.
declare -A wall_of mem_of line_of
once() {
    local name=$1 prepare=$2
    shift 2
    eval "$prepare"
    /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
        echo "  FAILED: $* (status $?)"; cat "$work/stderr.txt"; exit 1; }
    read -r wall user sys rss <"$work/time.txt"
    if [ -z "${wall_of[$name]:-}" ] || (($(echo "$wall < ${wall_of[$name]}" | bc -l))); then
        wall_of[$name]=$wall
        line_of[$name]=$(printf "%-24s wall %7.2f  user %6.2f  sys %6.2f  peak %7.1f MB" "$name" "$wall" "$user" \
            "$sys" "$(echo "$rss / 1024" | bc -l)")
    fi
    if [ -z "${mem_of[$name]:-}" ] || [ "$rss" -gt "${mem_of[$name]}" ]; then mem_of[$name]=$rss; fi
}
shown() { for name in "$@"; do echo "${line_of[$name]}"; done; }

missed=0
check() {  # text condition
    if (($(echo "$2" | bc -l))); then echo "  met: $1"; else echo "  MISSED: $1"; missed=1; fi
}

# == lbaunpack
small=$work/disc-2g
make_disc "$small" $((2 << 30))
lines=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['lines']))" "$small/disc.json")
[ -f "$work/files.tar" ] || tar -cf "$work/files.tar" -C "$small/expected" .
[ -f "$work/disc-2g.bin" ] || "$build/tools/make_raw_image" 1 "$small/disc.iso" "$work/disc-2g.bin"
echo
echo "lbaunpack: $lines files, $(du -k --apparent-size "$small/disc.iso" | cut -f1) KiB image"
for _ in 1 2 3; do
    once "cp image (floor)" 'rm -f "$work/copy.iso"; sync' cp "$small/disc.iso" "$work/copy.iso"
    rm -f "$work/copy.iso"
    once "tar -xf" 'rm -rf "$work/out"; mkdir "$work/out"; sync' tar -xf "$work/files.tar" -C "$work/out"
    once "lbaunpack .iso" 'rm -rf "$work/out"; sync' \
        "$build/lbaunpack/lbaunpack" "$small/00file" "$small/game.lba" "$small/disc.iso" "$work/out"
    once "lbaunpack raw Mode 1" 'rm -rf "$work/out"; sync' \
        "$build/lbaunpack/lbaunpack" "$small/00file" "$small/game.lba" "$work/disc-2g.bin" "$work/out"
done
shown "cp image (floor)" "tar -xf" "lbaunpack .iso" "lbaunpack raw Mode 1"
rm -rf "$work/out"
unpack_limit=$((16 * 1024 + lines * 64 / 1024))
check "lbaunpack .iso ${wall_of[lbaunpack .iso]} s <= tar ${wall_of[tar -xf]} s" "${wall_of[lbaunpack .iso]} <= ${wall_of[tar -xf]}"
check "lbaunpack raw ${wall_of[lbaunpack raw Mode 1]} s <= 2 x tar" "${wall_of[lbaunpack raw Mode 1]} <= 2 * ${wall_of[tar -xf]}"
check "lbaunpack peak ${mem_of[lbaunpack .iso]} KB <= $unpack_limit KB" "${mem_of[lbaunpack .iso]} <= $unpack_limit"
check "lbaunpack raw peak ${mem_of[lbaunpack raw Mode 1]} KB <= $unpack_limit KB" "${mem_of[lbaunpack raw Mode 1]} <= $unpack_limit"

# == lbarepack
large=$work/disc-4g
make_disc "$large" 4150000000  # as near 4 GiB as offsets below 2^32 allow
lines=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['lines']))" "$large/disc.json")
rm -rf "$work/replaced"
# 200 files of the container with data: the even ones grow by 3 sectors (moved), the odd ones shrink (in place).
python3 - "$large" "$work/replaced" <<'EOF'
import json, os, sys
folder, out = sys.argv[1], sys.argv[2]
info = json.load(open(os.path.join(folder, "disc.json")))
owners = [l for l in info["lines"] if l["size"] > 4096 and l["shares"] is None and not l["loose"]]
step = max(1, len(owners) // 200)
for k, line in enumerate(owners[::step][:200]):
    size = line["size"] + 3 * 2048 if k % 2 == 0 else line["size"] // 2
    path = os.path.join(out, line["file"])
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(bytes([k % 251]) * size)
EOF
echo
echo "lbarepack: $lines lines, 200 files replaced, $(du -k --apparent-size "$large/disc.iso" | cut -f1) KiB image"
for _ in 1 2 3 4 5; do
    once "cp --reflink=auto" 'rm -f "$work/copy.iso"; sync' cp --reflink=auto "$large/disc.iso" "$work/copy.iso"
    rm -f "$work/copy.iso"
    once "lbarepack" 'rm -f "$work/new.iso" "$work/new.lba"; sync' \
        "$build/lbarepack/lbarepack" "$large/00file" "$large/game.lba" "$large/disc.iso" "$work/replaced" \
        "$work/new.iso" "$work/new.lba"
done
shown "cp --reflink=auto" "lbarepack"
rm -f "$work/new.iso" "$work/new.lba"
repack_limit=$((32 * 1024 + lines * 64 / 1024))
check "lbarepack ${wall_of[lbarepack]} s <= 1.15 x cp ${wall_of[cp --reflink=auto]} s" \
    "${wall_of[lbarepack]} <= 1.15 * ${wall_of[cp --reflink=auto]}"
check "lbarepack peak ${mem_of[lbarepack]} KB <= $repack_limit KB" "${mem_of[lbarepack]} <= $repack_limit"

echo
if [ $missed -ne 0 ]; then echo "Some targets missed."; exit 1; fi
echo "All targets met."
