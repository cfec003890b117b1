#!/usr/bin/env bash
# Benchmark of lbaunpack and lbarepack on generated disc images.
#
# Usage: tools/benchmark-images.sh [WORK_DIR]   (default /tmp/drovenna-image-benchmark)
#
# Needs about 35 GB free in WORK_DIR and takes 10 to 20 minutes on 2 cores.
# Builds the programs (Release) in WORK_DIR/build, masters two synthetic
# game discs with tools/make_game_disc.py (xorriso):
#   - 20,000 files, 2 GiB: lbaunpack of the .iso and of a raw Mode 1 image
#     made from it, beside GNU tar unpacking the same files from an
#     uncompressed archive and cp copying the image (the floor); 3 rounds;
#   - 20,000 files, about 4 GiB (as much as data offsets below 2^32 allow):
#     lbarepack with 200 files replaced, half of them grown (moved to the
#     end), half shrunk (in place), beside cp --reflink=auto copying the
#     image, in WORK_DIR (on ext4, which cannot clone, both copy); 7 pairs;
#   - the same on an XFS file system made with reflink=1 on a sparse file in
#     WORK_DIR and loop-mounted (both clone the image); 7 pairs. This section
#     needs root and mkfs.xfs (xfsprogs), and is skipped without them. The
#     file system is unmounted and its file removed at exit, also on failure.
#     One more lbarepack run there, untimed, under strace -c -f, gives its
#     system-call counts.
#
# Method. Every comparison is made side by side in one run: each program run
# is interleaved with the run of the command it is compared with (a pair),
# every other round in the reverse order, so that neither side always goes
# first and the disk's state, which changes from minute to minute, weighs on
# both. Before each run its previous output is removed and `sync` is run, so
# that no side starts with the other's dirty pages to write. The page cache
# is kept warm, the same for both sides of a pair: the inputs are read once,
# untimed, before the first round, and every command reads what the others
# read (there is room for all of it in memory). For each pair the ratio
# program wall / reference wall is taken, and the MEDIAN of those ratios is
# what the targets are checked on; each command's line shows the median of
# its wall, user and sys seconds, and its peak memory is the LARGEST of its
# runs. Wall time is measured to the millisecond around /usr/bin/time, which
# gives user, sys and peak memory.
#
# Prints one line per command (median wall, user, sys seconds; peak MB), one
# line per comparison (median ratio, and each pair's), then checks the
# targets and exits 1 when one is missed:
#   lbaunpack .iso  median ratio to tar -xf at most 1
#   lbaunpack raw   median ratio to tar -xf at most 2
#   lbaunpack       peak memory at most 16 MB + 64 bytes per listing line
#   lbarepack       median ratio to cp --reflink=auto at most 1.15
#   lbarepack       peak memory at most 32 MB + 64 bytes per listing line
#   lbarepack       on XFS (clones): median wall at most 0.1 s, and the same
#                   peak memory
# shellcheck disable=SC2016 # the PREPARE steps are single-quoted for eval
set -euo pipefail
export LC_ALL=C.UTF-8  # a '.' in numbers, for bc, sort and printf
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/drovenna-image-benchmark}
work=$(mkdir -p "$work" && cd "$work" && pwd)
build=$work/build

# The XFS section's file system: always unmounted and removed at exit.
xfs_image=$work/xfs.img
xfs_dir=$work/xfs
cleanup() {
    if mountpoint -q "$xfs_dir" 2>/dev/null; then
        umount "$xfs_dir" 2>/dev/null || umount -l "$xfs_dir" || true
    fi
    rm -f "$xfs_image"
    rmdir "$xfs_dir" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cleanup  # what a killed run may have left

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

# warm FILE-OR-FOLDER...: reads them once, untimed, into the page cache.
warm() { find "$@" -type f -exec cat {} + >/dev/null; }

# once NAME PREPARE COMMAND...: one run (PREPARE first, untimed); its wall,
# user and sys seconds are appended to the lists of its name, and its peak
# memory kept when it is the largest of its name so far.
declare -A walls_of users_of syss_of mem_of
once() {
    local name=$1 prepare=$2 start end user sys rss
    shift 2
    eval "$prepare"
    start=$EPOCHREALTIME
    /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" >/dev/null 2>"$work/stderr.txt" || {
        echo "  FAILED: $* (status $?)"; cat "$work/stderr.txt"; exit 1; }
    end=$EPOCHREALTIME
    read -r user sys rss <"$work/time.txt"
    walls_of[$name]+=" $(printf "%.3f" "$(echo "$end - $start" | bc -l)")"
    users_of[$name]+=" $user"
    syss_of[$name]+=" $sys"
    if [ -z "${mem_of[$name]:-}" ] || [ "$rss" -gt "${mem_of[$name]}" ]; then mem_of[$name]=$rss; fi
}

# rounds N STEP...: N rounds of the steps (shell functions, each one `once`),
# in the given order in odd rounds and in the reverse order in even ones.
rounds() {
    local n=$1 round k
    shift
    local steps=("$@")
    for ((round = 1; round <= n; round++)); do
        if ((round % 2)); then
            for ((k = 0; k < ${#steps[@]}; k++)); do "${steps[k]}"; done
        else
            for ((k = ${#steps[@]} - 1; k >= 0; k--)); do "${steps[k]}"; done
        fi
    done
}

median() {  # NUMBER...
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f\n", m }'
}
# shellcheck disable=SC2086
wall() { median ${walls_of[$1]}; }  # NAME: its median wall

# shown NAME...: one line per command, its medians and its largest peak.
shown() {
    local name
    for name in "$@"; do
        # shellcheck disable=SC2086
        printf "  %-26s wall %8.3f  user %6.2f  sys %6.2f  peak %7.1f MB   (%d runs)\n" "$name" \
            "$(median ${walls_of[$name]})" "$(median ${users_of[$name]})" "$(median ${syss_of[$name]})" \
            "$(echo "${mem_of[$name]} / 1024" | bc -l)" "$(wc -w <<<"${walls_of[$name]}")"
    done
}

# compared PROGRAM REFERENCE: one line, the median of the pairs' ratios
# (the i-th run of each is a pair), and each pair's; sets $ratio to it.
ratio=
compared() {
    local -a a b r
    local k
    read -r -a a <<<"${walls_of[$1]}"
    read -r -a b <<<"${walls_of[$2]}"
    for ((k = 0; k < ${#a[@]}; k++)); do
        # A wall below the clock's millisecond counts as one.
        r+=("$(printf "%.3f" "$(echo "${a[k]} / (${b[k]} + (${b[k]} == 0) * 0.001)" | bc -l)")")
    done
    ratio=$(median "${r[@]}")
    printf "  %-44s median ratio %6.3f   (pairs: %s)\n" "$1 / $2" "$ratio" "${r[*]}"
}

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
echo "lbaunpack: $lines files, $(du -k --apparent-size "$small/disc.iso" | cut -f1) KiB image;" \
    "medians of 3 rounds, peak the largest"
unpack_cp() { once "cp image (floor)" 'rm -f "$work/copy.iso"; sync' cp "$small/disc.iso" "$work/copy.iso"; }
unpack_tar() { once "tar -xf" 'rm -rf "$work/out"; mkdir "$work/out"; sync' tar -xf "$work/files.tar" -C "$work/out"; }
unpack_iso() {
    once "lbaunpack .iso" 'rm -rf "$work/out"; sync' \
        "$build/lbaunpack/lbaunpack" "$small/00file" "$small/game.lba" "$small/disc.iso" "$work/out"
}
unpack_raw() {
    once "lbaunpack raw Mode 1" 'rm -rf "$work/out"; sync' \
        "$build/lbaunpack/lbaunpack" "$small/00file" "$small/game.lba" "$work/disc-2g.bin" "$work/out"
}
warm "$small/disc.iso" "$small/00file" "$small/game.lba" "$work/files.tar" "$work/disc-2g.bin"
rounds 3 unpack_cp unpack_tar unpack_iso unpack_raw
rm -rf "$work/out" "$work/copy.iso"
shown "cp image (floor)" "tar -xf" "lbaunpack .iso" "lbaunpack raw Mode 1"
compared "lbaunpack .iso" "tar -xf"
iso_ratio=$ratio
compared "lbaunpack raw Mode 1" "tar -xf"
raw_ratio=$ratio
compared "lbaunpack .iso" "cp image (floor)"
unpack_limit=$((16 * 1024 + lines * 64 / 1024))
check "lbaunpack .iso / tar -xf median ratio $iso_ratio <= 1" "$iso_ratio <= 1"
check "lbaunpack raw / tar -xf median ratio $raw_ratio <= 2" "$raw_ratio <= 2"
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
repack_limit=$((32 * 1024 + lines * 64 / 1024))

# repack_pairs N DISC REPLACED OUT LABEL: N pairs of cp --reflink=auto and
# lbarepack, with the image, table and listing in folder DISC, the files of
# folder REPLACED, writing their new image (and listing) in folder OUT; the
# names of the runs end in LABEL.
repack_pairs() {
    local n=$1
    repack_disc=$2 repack_replaced=$3 repack_out=$4 repack_label=$5
    warm "$repack_disc/disc.iso" "$repack_disc/00file" "$repack_disc/game.lba" "$repack_replaced"
    rounds "$n" repack_cp repack_program
    rm -f "$repack_out/copy.iso" "$repack_out/new.iso" "$repack_out/new.lba"
}
repack_cp() {
    once "cp --reflink=auto$repack_label" 'rm -f "$repack_out/copy.iso"; sync' \
        cp --reflink=auto "$repack_disc/disc.iso" "$repack_out/copy.iso"
}
repack_program() {
    once "lbarepack$repack_label" 'rm -f "$repack_out/new.iso" "$repack_out/new.lba"; sync' \
        "$build/lbarepack/lbarepack" "$repack_disc/00file" "$repack_disc/game.lba" "$repack_disc/disc.iso" \
        "$repack_replaced" "$repack_out/new.iso" "$repack_out/new.lba"
}

# In the work dir's own file system (ext4 here, which cannot clone: both copy).
echo
echo "lbarepack on $(df --output=fstype "$work" | tail -n 1) ($work): $lines lines, 200 files replaced," \
    "$(du -k --apparent-size "$large/disc.iso" | cut -f1) KiB image; medians of 7 pairs, peak the largest"
repack_pairs 7 "$large" "$work/replaced" "$work" ""
shown "cp --reflink=auto" "lbarepack"
compared "lbarepack" "cp --reflink=auto"
check "lbarepack / cp --reflink=auto median ratio $ratio <= 1.15" "$ratio <= 1.15"
check "lbarepack peak ${mem_of[lbarepack]} KB <= $repack_limit KB" "${mem_of[lbarepack]} <= $repack_limit"

# == lbarepack on a file system that clones
echo
echo "lbarepack on a file system that clones (XFS, reflink=1, on a loop device):"
xfs_skipped=
if [ "$(id -u)" -ne 0 ]; then
    xfs_skipped="not running as root (mkfs.xfs on a file and mount -o loop need it)"
elif ! command -v mkfs.xfs >/dev/null; then
    xfs_skipped="no mkfs.xfs (install xfsprogs)"
else
    # Room for the 4 GiB image, two copies of it and the replaced files;
    # sparse, it takes only what is written.
    truncate -s 24G "$xfs_image"
    mkdir -p "$xfs_dir"
    if ! mkfs.xfs -q -f -m reflink=1 "$xfs_image" >"$work/stderr.txt" 2>&1; then
        xfs_skipped="mkfs.xfs failed: $(head -n 1 "$work/stderr.txt")"
    elif ! mount -o loop "$xfs_image" "$xfs_dir" 2>"$work/stderr.txt"; then
        xfs_skipped="mount -o loop failed: $(head -n 1 "$work/stderr.txt")"
    fi
fi
if [ -n "$xfs_skipped" ]; then
    echo "  skipped: $xfs_skipped"
    cleanup
else
    cp "$large/disc.iso" "$large/00file" "$large/game.lba" "$xfs_dir/"
    cp -r "$work/replaced" "$xfs_dir/replaced"
    sync
    echo "  $lines lines, 200 files replaced, in $xfs_dir; medians of 7 pairs, peak the largest"
    repack_pairs 7 "$xfs_dir" "$xfs_dir/replaced" "$xfs_dir" " (XFS)"
    shown "cp --reflink=auto (XFS)" "lbarepack (XFS)"
    compared "lbarepack (XFS)" "cp --reflink=auto (XFS)"
    # One more run, untimed, for its system calls.
    sync
    strace -c -f -o "$work/strace.txt" "$build/lbarepack/lbarepack" "$xfs_dir/00file" "$xfs_dir/game.lba" \
        "$xfs_dir/disc.iso" "$xfs_dir/replaced" "$xfs_dir/new.iso" "$xfs_dir/new.lba" >/dev/null 2>&1 || {
        echo "  FAILED: lbarepack under strace"; cat "$work/strace.txt"; exit 1; }
    rm -f "$xfs_dir/new.iso" "$xfs_dir/new.lba"
    echo "  system calls of one lbarepack run there (strace -c -f; calls, errors):"
    awk '$NF ~ /^(openat|read|pread64|pwrite64|brk|copy_file_range|ioctl|total)$/ && $1 ~ /^[0-9.]+$/ {
             calls[$NF] = $4; errors[$NF] = (NF == 6 ? $5 : 0) }
         END { n = split("openat read pread64 pwrite64 brk copy_file_range ioctl total", names, " ")
               for (k = 1; k <= n; k++)
                   printf "    %-16s %8d %6d\n", names[k], calls[names[k]] + 0, errors[names[k]] + 0 }' \
        "$work/strace.txt"
    xfs_wall=$(wall "lbarepack (XFS)")
    check "lbarepack on XFS median wall $xfs_wall s <= 0.1 s" "$xfs_wall <= 0.1"
    check "lbarepack on XFS peak ${mem_of[lbarepack (XFS)]} KB <= $repack_limit KB" \
        "${mem_of[lbarepack (XFS)]} <= $repack_limit"
    cleanup
fi

echo
if [ $missed -ne 0 ]; then echo "Some targets missed."; exit 1; fi
echo "All targets met."
