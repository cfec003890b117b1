#!/usr/bin/env bash
# Benchmark of lbaunpack and lbarepack on generated disc images.
#
# Usage: [SECTIONS="NAME..."] tools/benchmark-images.sh [WORK_DIR]   (default /tmp/drovenna-image-benchmark)
#
# Needs about 40 GB free in WORK_DIR and takes 30 to 45 minutes on 2 cores
# (about 25 when WORK_DIR already holds the discs). SECTIONS runs only the
# named sections (separated by spaces or commas; all of them by default):
# unpack, repack, raw, xfs, patch, map, short, loop, tree; for example
# `SECTIONS=loop tools/benchmark-images.sh` masters the 4 GiB disc (unless
# WORK_DIR holds it) and runs the edit-and-test loop alone (about 10 minutes).
# Builds the programs (Release) in WORK_DIR/build, masters three synthetic
# game discs with tools/make_game_disc.py (xorriso), unless WORK_DIR already
# holds them:
#   - 20,000 files, 2 GiB: lbaunpack of the .iso and of a raw Mode 1 image
#     made from it, beside GNU tar unpacking the same files from an
#     uncompressed archive and cp copying the image (the floor); 3 rounds;
#   - 20,000 files, about 4 GiB (as much as data offsets below 2^32 allow):
#     lbarepack with 200 files replaced, half of them grown (moved to the
#     end), half shrunk (in place), beside cp --reflink=auto copying the
#     image, in WORK_DIR (on ext4, which cannot clone, both copy); 31 pairs;
#   - the same on an XFS file system made with reflink=1 on a sparse file in
#     WORK_DIR and loop-mounted (both clone the image); 7 pairs. This section
#     needs root and mkfs.xfs (xfsprogs), and is skipped without them. The
#     file system is unmounted and its file removed at exit, also on failure.
#     One more lbarepack run there, untimed, under strace -c -f, gives its
#     system-call counts;
#   - lbarepack on a raw Mode 1 image made from the 4 GiB disc (kept in
#     WORK_DIR/disc-4g.bin), the same 200 files replaced, beside
#     cp --reflink=auto copying it; 31 pairs;
#   - --patch: lbarepack of the 4 GiB disc without and with --patch (15 pairs,
#     the difference of each pair's walls); then once each, xdelta3 -e with
#     its default settings making its own patch of the same two images, and
#     xdelta3 -d applying ours to the old image (the result compared with the
#     new image); and sha1sum and md5sum side by side over both images (5
#     runs), the floor of the hashes that --patch gives;
#   - --map: lbarepack of the 4 GiB disc, and lbacheck of its table and
#     listing, without and with --map (15 and 7 pairs); the maps' sizes;
#   - the short forms, on a disc of 20,000 files, 2 GiB, all of them loose in
#     the file system: lbaunpack image workdir, and the search for the table
#     alone (lbaunpack image WORK_DIR/no-such-folder/x finds it, then fails to
#     make the folder, status 2) (5 rounds); then, 10 files of the unpacked
#     folder edited (a few bytes appended), lbarepack image workdir newimage
#     beside cp --reflink=auto copying the image (15 pairs);
#   - the edit-and-test loop, on the 4 GiB disc: lbaunpack image workdir
#     once, then 10 files edited before each short repack (the even ones
#     grown by 2 to 4 KiB, the odd ones 32 bytes changed in the same size).
#     The first short repack after the unpack (written whole) beside
#     cp --reflink=auto copying the image (31 pairs; before each run both
#     sides' outputs and workdir/last-repack.txt are removed and the
#     unpack's workdir/file-stamps.txt put back), and 3 more first runs
#     under iocount; then 21 turns of an edit and lbarepack image workdir
#     newimage, each updating the new image in place, and 5 more under
#     iocount; then the long form, which writes whole, compared with the
#     updated image and listing (cmp). iocount (../shared/iocount.c beside
#     the repository, or the file IOCOUNT_C names; built with cc into
#     WORK_DIR) gives a run's rchar and wchar (/proc/PID/io: bytes through
#     read and write calls, all threads; the kernel's copy counts in both);
#     the runs under it are not timed (its fork takes a few milliseconds
#     here). Without it rchar and wchar are not measured;
#   - the same loop (section tree) on a disc whose own tree holds thousands
#     of its files: 20,000 files, 938 MiB, 8,688 of them loose in the
#     ISO 9660, Joliet and UDF trees (1,207 folders, as the generator's
#     paths give them), mastered by genisoimage -udf -J (kept in
#     WORK_DIR/disc-tree); 15 pairs of the first short repack and the copy.
#
# Method. Every comparison is made side by side in one run: each program run
# is interleaved with the run of the command it is compared with (a pair),
# every other round in the reverse order, so that neither side always goes
# first and the disk's state, which changes from minute to minute, weighs on
# both. Before each run its previous output is removed and `sync` is run, so
# that no side starts with the other's dirty pages to write; where both sides
# write a whole image, both sides' outputs are removed, so that every run
# starts with the same files on the disk. A copy of 4 GiB on the virtual
# machines we measure on takes from 0.8 to 3.6 seconds, the same command from
# one run to the next (cp against cp gives pair ratios from 0.35 to 3.8):
# those comparisons take 15 pairs, and the two whose target is a ratio to
# the copy itself (.iso and raw) 31, so that their median is the typical
# pair's. The page cache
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
# line per comparison (median ratio, and each pair's; for an option, the
# median of the differences, and each pair's, and the difference of the
# peaks), then checks the targets and exits 1 when one is missed:
#   lbaunpack .iso  median ratio to tar -xf at most 1
#   lbaunpack raw   median ratio to tar -xf at most 2
#   lbaunpack       peak memory at most 16 MB + 64 bytes per listing line
#   lbarepack       median ratio to cp --reflink=auto at most 1.15
#   lbarepack       peak memory at most 32 MB + 64 bytes per listing line
#   lbarepack       on XFS (clones): median wall at most 0.1 s, and the same
#                   peak memory
#   lbarepack raw   median ratio to cp --reflink=auto at most 1.15
#   --patch         adds at most 16 MB of peak memory; the patch at most 1%
#                   larger than xdelta3's; xdelta3 -d of it gives the new
#                   image; its median ratio to sha1sum and md5sum side by
#                   side over both images, run in the same rounds, at most
#                   1.2 (the patch names both
#                   images by their hashes, which read every byte of both:
#                   the time it adds is shown, no longer held to 1 s)
#   --map           adds at most 0.2 s (median), to lbarepack and to
#                   lbacheck; each map under 10 MB
#   lbaunpack image workdir: the search alone (median wall) under 5% of it
#                   (median wall)
#   lbarepack image workdir newimage: median ratio to cp --reflink=auto at
#                   most 2
#   the loop        the first short repack: median ratio to cp --reflink=auto
#                   at most 1.1, written whole each time, rchar at most the
#                   image's size + the 10 edited files' bytes + 16 MiB (the
#                   largest of its runs); a later turn: median wall at most
#                   0.2 s, updated in place each turn, rchar and wchar each at
#                   most 2 x its 10 files' bytes + 16 MiB in every turn
#                   counted; both:
#                   lbarepack's peak memory target; the updated image and
#                   listing are the whole repack's, byte for byte
#   the tree loop   the same targets but the ratio to the copy (shown only)
# shellcheck disable=SC2016 # the PREPARE steps are single-quoted for eval
set -euo pipefail
export LC_ALL=C.UTF-8  # a '.' in numbers, for bc, sort and printf
repo=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/drovenna-image-benchmark}
work=$(mkdir -p "$work" && cd "$work" && pwd)
build=$work/build

# The sections to run: SECTIONS, names separated by spaces or commas (all of
# them by default).
all_sections="unpack repack raw xfs patch map short loop tree"
sections=" ${SECTIONS:-$all_sections} "
sections=${sections//,/ }
for name in $sections; do
    if [[ " $all_sections " != *" $name "* ]]; then
        echo "benchmark-images: no section $name (the sections: $all_sections)" >&2
        exit 2
    fi
done
want() {  # NAME...: whether one of these sections runs
    local name
    for name in "$@"; do
        if [[ $sections == *" $name "* ]]; then return 0; fi
    done
    return 1
}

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
cmake --build "$build" --target extract extractor tablebuild lbacheck lbaunpack lbarepack gen_table make_raw_image >/dev/null

make_disc() {  # folder total-bytes [loose-share, default 0.05] [more options of make_game_disc.py...]
    if [ -f "$1/disc.json" ]; then return; fi
    echo "Mastering $1 ($2 bytes of files, loose share ${3:-0.05}${4:+, ${*:4}}) ..."
    /usr/bin/python3 "$repo/tools/make_game_disc.py" --out "$1" --gen-table "$build/tools/gen_table" \
        --extract "$build/extract/extract" --extractor "$build/extractor/extractor" \
        --tablebuild "$build/tablebuild/tablebuild" --seed 1 --count 20000 --total-bytes "$2" --joliet \
        --loose-share "${3:-0.05}" "${@:4}" >/dev/null
}

# warm FILE-OR-FOLDER...: reads them once, untimed, into the page cache.
warm() { find "$@" -type f -exec cat {} + >/dev/null; }

# once NAME PREPARE COMMAND...: one run (PREPARE first, untimed); its wall,
# user and sys seconds are appended to the lists of its name, and its peak
# memory kept when it is the largest of its name so far.
declare -A walls_of users_of syss_of mem_of
# The run must exit with status $expected_status (default 0); its standard
# output goes to $stdout_to (default /dev/null). Both may be set for one call:
# `expected_status=2 once ...`.
once() {
    local name=$1 prepare=$2 start end user sys rss status=0
    shift 2
    eval "$prepare"
    start=$EPOCHREALTIME
    /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@" >"${stdout_to:-/dev/null}" 2>"$work/stderr.txt" ||
        status=$?
    end=$EPOCHREALTIME
    if [ "$status" -ne "${expected_status:-0}" ]; then
        echo "  FAILED: $* (status $status, not ${expected_status:-0})"; cat "$work/stderr.txt"; exit 1
    fi
    # Its last line: before it, time says when the command exited with a status other than 0.
    read -r user sys rss < <(tail -n 1 "$work/time.txt")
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
        printf "  %-30s wall %8.3f  user %6.2f  sys %6.2f  peak %7.1f MB   (%d runs)\n" "$name" \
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
    printf "  %-50s median ratio %6.3f   (pairs: %s)\n" "$1 / $2" "$ratio" "${r[*]}"
}

# added WITH WITHOUT: one line, the median of the pairs' differences of wall
# (WITH's i-th run minus WITHOUT's), and each pair's, then the difference of
# their peaks; sets $added (seconds) and $added_mem (KB) to them.
added='' added_mem=''
added() {
    local -a a b d
    local k
    read -r -a a <<<"${walls_of[$1]}"
    read -r -a b <<<"${walls_of[$2]}"
    for ((k = 0; k < ${#a[@]}; k++)); do d+=("$(printf "%.3f" "$(echo "${a[k]} - ${b[k]}" | bc -l)")"); done
    added=$(median "${d[@]}")
    added_mem=$((${mem_of[$1]} - ${mem_of[$2]}))
    printf "  %-50s median added wall %6.3f s   (pairs: %s)\n" "$1 - $2" "$added" "${d[*]}"
    printf "  %-50s peak difference %7.1f MB\n" "" "$(echo "$added_mem / 1024" | bc -l)"
}

size_of() { stat -c %s "$1"; }  # FILE: its size in bytes

missed=0
check() {  # text condition
    if (($(echo "$2" | bc -l))); then echo "  met: $1"; else echo "  MISSED: $1"; missed=1; fi
}

# == lbaunpack
if want unpack; then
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
fi

# == lbarepack
large=$work/disc-4g
if want repack raw patch map xfs loop; then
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
fi

# repack_pairs N DISC REPLACED OUT LABEL: N pairs of cp --reflink=auto and
# lbarepack, with the image, table and listing in folder DISC, the files of
# folder REPLACED, writing their new image (and listing) in folder OUT; the
# names of the runs end in LABEL. Each run removes both sides' outputs first.
repack_pairs() {
    local n=$1
    repack_disc=$2 repack_replaced=$3 repack_out=$4 repack_label=$5
    repack_prepare='rm -f "$repack_out/copy.iso" "$repack_out/new.iso" "$repack_out/new.lba"; sync'
    warm "$repack_disc/disc.iso" "$repack_disc/00file" "$repack_disc/game.lba" "$repack_replaced"
    rounds "$n" repack_cp repack_program
    rm -f "$repack_out/copy.iso" "$repack_out/new.iso" "$repack_out/new.lba"
}
repack_cp() {
    once "cp --reflink=auto$repack_label" "$repack_prepare" \
        cp --reflink=auto "$repack_disc/disc.iso" "$repack_out/copy.iso"
}
repack_program() {
    once "lbarepack$repack_label" "$repack_prepare" \
        "$build/lbarepack/lbarepack" "$repack_disc/00file" "$repack_disc/game.lba" "$repack_disc/disc.iso" \
        "$repack_replaced" "$repack_out/new.iso" "$repack_out/new.lba"
}

if want repack; then
    # In the work dir's own file system (ext4 here, which cannot clone: both copy).
    echo
    echo "lbarepack on $(df --output=fstype "$work" | tail -n 1) ($work): $lines lines, 200 files replaced," \
        "$(du -k --apparent-size "$large/disc.iso" | cut -f1) KiB image; medians of 31 pairs, peak the largest"
    repack_pairs 31 "$large" "$work/replaced" "$work" ""
    shown "cp --reflink=auto" "lbarepack"
    compared "lbarepack" "cp --reflink=auto"
    check "lbarepack / cp --reflink=auto median ratio $ratio <= 1.15" "$ratio <= 1.15"
    check "lbarepack peak ${mem_of[lbarepack]} KB <= $repack_limit KB" "${mem_of[lbarepack]} <= $repack_limit"
fi

# == lbarepack on a raw Mode 1 image of the 4 GiB disc
if want raw; then
    raw_image=$work/disc-4g.bin
    if [ ! -f "$raw_image" ]; then
        echo "Making $raw_image ..."
        "$build/tools/make_raw_image" 1 "$large/disc.iso" "$raw_image.part"
        mv "$raw_image.part" "$raw_image"
    fi
    echo
    echo "lbarepack on a raw Mode 1 image: $lines lines, 200 files replaced," \
        "$(du -k --apparent-size "$raw_image" | cut -f1) KiB image; medians of 31 pairs, peak the largest"
    # Each run removes both sides' outputs first: two raw copies would take 10 GB.
    raw_prepare='rm -f "$work/copy.bin" "$work/new.bin" "$work/new.lba"; sync'
    raw_cp() { once "cp --reflink=auto (raw)" "$raw_prepare" cp --reflink=auto "$raw_image" "$work/copy.bin"; }
    raw_program() {
        once "lbarepack raw Mode 1" "$raw_prepare" "$build/lbarepack/lbarepack" "$large/00file" "$large/game.lba" \
            "$raw_image" "$work/replaced" "$work/new.bin" "$work/new.lba"
    }
    warm "$raw_image" "$large/00file" "$large/game.lba" "$work/replaced"
    rounds 31 raw_cp raw_program
    eval "$raw_prepare"
    shown "cp --reflink=auto (raw)" "lbarepack raw Mode 1"
    compared "lbarepack raw Mode 1" "cp --reflink=auto (raw)"
    check "lbarepack raw / cp --reflink=auto median ratio $ratio <= 1.15" "$ratio <= 1.15"
fi

# repack_with NAME OPTION...: one lbarepack run on the 4 GiB disc with the
# 200 replaced files, writing WORK_DIR/new.iso and new.lba, with the options.
repack_with() {
    local name=$1
    shift
    once "$name" 'rm -f "$work/new.iso" "$work/new.lba" "$work/new.vcdiff" "$work/new.svg"; sync' \
        "$build/lbarepack/lbarepack" "$large/00file" "$large/game.lba" "$large/disc.iso" "$work/replaced" \
        "$work/new.iso" "$work/new.lba" "$@"
}

# == lbarepack --patch
if want patch; then
    echo
    echo "lbarepack --patch: the 4 GiB image, 200 files replaced, without and with --patch;" \
        "medians of 15 pairs, peak the largest"
    patch_without() { repack_with "lbarepack (beside --patch)"; }
    patch_with() { repack_with "lbarepack --patch" --patch "$work/new.vcdiff"; }
    # The floor of the figures the patch names: sha1sum and md5sum side by
    # side over both images (the old one and the new one the last run made),
    # in the same rounds as the runs, so that each pair sees the same machine.
    hashes_both() {
        [ -f "$work/new.iso" ] || repack_with "lbarepack (untimed, for the hashes)"
        once "sha1sum + md5sum side by side" : bash -c \
            'sha1sum "$1" "$2" >/dev/null & p=$!; md5sum "$1" "$2" >/dev/null && wait $p' - "$large/disc.iso" "$work/new.iso"
    }
    warm "$large/disc.iso" "$large/00file" "$large/game.lba" "$work/replaced"
    rounds 15 patch_without patch_with hashes_both
    # The new image and its patch: those of the last run (an odd round ends with --patch).
    [ -f "$work/new.vcdiff" ] || repack_with "lbarepack --patch (untimed)" --patch "$work/new.vcdiff"
    # xdelta3 once each way: its own patch of the same two images, with its default
    # settings, and our patch applied by it to the old image.
    once "xdelta3 -e (defaults)" 'rm -f "$work/ref.vcdiff"; sync' \
        xdelta3 -e -s "$large/disc.iso" "$work/new.iso" "$work/ref.vcdiff"
    once "xdelta3 -d (our patch)" 'rm -f "$work/out.iso"; sync' \
        xdelta3 -d -s "$large/disc.iso" "$work/new.vcdiff" "$work/out.iso"
    applies=0
    cmp -s "$work/new.iso" "$work/out.iso" && applies=1
    our_patch=$(size_of "$work/new.vcdiff")
    ref_patch=$(size_of "$work/ref.vcdiff")
    rm -f "$work/new.iso" "$work/new.lba" "$work/new.vcdiff" "$work/ref.vcdiff" "$work/out.iso"
    shown "lbarepack (beside --patch)" "lbarepack --patch" "xdelta3 -e (defaults)" "xdelta3 -d (our patch)" \
        "sha1sum + md5sum side by side"
    added "lbarepack --patch" "lbarepack (beside --patch)"
    compared "lbarepack --patch" "sha1sum + md5sum side by side"
    hash_ratio=$ratio
    patch_ratio=$(printf "%.4f" "$(echo "$our_patch / $ref_patch" | bc -l)")
    echo "  patch sizes: lbarepack --patch $our_patch bytes, xdelta3 -e $ref_patch bytes (ratio $patch_ratio);" \
        "xdelta3 -d of ours $( ((applies)) && echo "gives the new image (cmp)" || echo "DIFFERS from the new image")"
    check "lbarepack --patch adds peak $added_mem KB <= 16384 KB" "$added_mem <= 16384"
    check "lbarepack --patch patch $our_patch bytes <= 1.01 x xdelta3's $ref_patch bytes" "$our_patch <= 1.01 * $ref_patch"
    check "lbarepack --patch / sha1sum + md5sum side by side over both images median ratio $hash_ratio <= 1.2" \
        "$hash_ratio <= 1.2"
    check "xdelta3 -d -s disc.iso new.vcdiff gives new.iso" "$applies == 1"
fi

# == --map (lbarepack and lbacheck)
if want map; then
    echo
    echo "--map: lbarepack (the 4 GiB image, 200 files replaced) and lbacheck 00file game.lba ($lines lines)," \
        "without and with --map; medians of 15 pairs (lbacheck 7), peak the largest"
    map_without() { repack_with "lbarepack (beside --map)"; }
    map_with() { repack_with "lbarepack --map" --map "$work/new.svg"; }
    check_without() {
        once "lbacheck (beside --map)" 'rm -f "$work/check.svg"; sync' \
            "$build/lbacheck/lbacheck" "$large/00file" "$large/game.lba"
    }
    check_with() {
        once "lbacheck --map" 'rm -f "$work/check.svg"; sync' \
            "$build/lbacheck/lbacheck" "$large/00file" "$large/game.lba" --map "$work/check.svg"
    }
    warm "$large/disc.iso" "$large/00file" "$large/game.lba" "$work/replaced"
    rounds 15 map_without map_with
    rounds 7 check_without check_with
    # The maps of the last runs (an odd round ends with --map).
    [ -f "$work/new.svg" ] || repack_with "lbarepack --map (untimed)" --map "$work/new.svg"
    [ -f "$work/check.svg" ] || check_with
    repack_svg=$(size_of "$work/new.svg")
    check_svg=$(size_of "$work/check.svg")
    rm -f "$work/new.iso" "$work/new.lba" "$work/new.svg" "$work/check.svg"
    shown "lbarepack (beside --map)" "lbarepack --map" "lbacheck (beside --map)" "lbacheck --map"
    added "lbarepack --map" "lbarepack (beside --map)"
    repack_map_added=$added
    added "lbacheck --map" "lbacheck (beside --map)"
    check_map_added=$added
    echo "  map sizes: lbarepack's $repack_svg bytes, lbacheck's $check_svg bytes"
    check "lbarepack --map adds median $repack_map_added s <= 0.2 s" "$repack_map_added <= 0.2"
    check "lbacheck --map adds median $check_map_added s <= 0.2 s" "$check_map_added <= 0.2"
    check "lbarepack's map $repack_svg bytes < 10 MB" "$repack_svg < 10 * 1024 * 1024"
    check "lbacheck's map $check_svg bytes < 10 MB" "$check_svg < 10 * 1024 * 1024"
fi

# == lbarepack on a file system that clones
if want xfs; then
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
fi

# == The short forms, on a 2 GiB disc whose file system holds every file
if want short; then
    loose=$work/disc-2g-loose
    make_disc "$loose" $((2 << 30)) 1.0
    loose_lines=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['lines']))" "$loose/disc.json")
    short=$work/short-work
    echo
    echo "The short forms: $loose_lines files, all loose in the file system," \
        "$(du -k --apparent-size "$loose/disc.iso" | cut -f1) KiB image; medians of 5 rounds, peak the largest"
    # The search alone: lbaunpack finds the table, then cannot make its folder (status 2).
    short_search() {
        stdout_to=$work/stdout.txt expected_status=2 once "lbaunpack image (search)" \
            'rm -rf "$work/no-such-folder"; sync' "$build/lbaunpack/lbaunpack" "$loose/disc.iso" "$work/no-such-folder/x"
    }
    short_unpack() {
        once "lbaunpack image workdir" 'rm -rf "$short"; sync' "$build/lbaunpack/lbaunpack" "$loose/disc.iso" "$short"
    }
    warm "$loose/disc.iso"
    rounds 5 short_search short_unpack
    # The folder of the last lbaunpack image workdir run stays, for the repack below.
    shown "lbaunpack image (search)" "lbaunpack image workdir"
    echo "  the search found: $(grep -m 1 '^The table on the disc' "$work/stdout.txt" || echo "(nothing)")"
    search_share=$(printf "%.3f" "$(echo "$(wall "lbaunpack image (search)") / $(wall "lbaunpack image workdir")" | bc -l)")
    printf "  %-50s share %6.3f\n" "search / lbaunpack image workdir (median walls)" "$search_share"
    check "finding the table: $search_share of the short unpack's time < 0.05" "$search_share < 0.05"

    # 10 files of the folder edited: a few bytes appended to each.
    python3 - "$loose/disc.json" "$short/files" <<'PYTHON'
import json, os, sys
lines = json.load(open(sys.argv[1]))["lines"]
shared = {line["shares"] for line in lines if line["shares"] is not None}
owners = [l for l in lines if l["size"] > 0 and l["shares"] is None and l["line"] not in shared]
for line in owners[:: len(owners) // 10][:10]:
    with open(os.path.join(sys.argv[2], line["file"]), "ab") as f:
        f.write(b"edited\n")
PYTHON
    echo
    echo "  lbarepack image workdir newimage, 10 files edited (a few bytes appended), beside cp --reflink=auto;" \
        "medians of 15 pairs, peak the largest"
    short_prepare='rm -f "$work/copy.iso" "$work/new.iso" "$work/new.lba"; sync'
    short_cp() { once "cp --reflink=auto (2 GiB)" "$short_prepare" cp --reflink=auto "$loose/disc.iso" "$work/copy.iso"; }
    short_repack() {
        stdout_to=$work/stdout.txt once "lbarepack image workdir new" "$short_prepare" \
            "$build/lbarepack/lbarepack" "$loose/disc.iso" "$short" "$work/new.iso"
    }
    warm "$loose/disc.iso" "$short"
    rounds 15 short_cp short_repack
    eval "$short_prepare"
    rm -rf "$short" "$work/no-such-folder"
    shown "cp --reflink=auto (2 GiB)" "lbarepack image workdir new"
    echo "  its report: $(grep -m 1 '^Summary' "$work/stdout.txt" || echo "(no summary)")"
    compared "lbarepack image workdir new" "cp --reflink=auto (2 GiB)"
    check "lbarepack image workdir new / cp --reflink=auto median ratio $ratio <= 2" "$ratio <= 2"
fi

# == The edit-and-test loop: one short unpack, then the short repack after
# each edit, the first one whole, the later ones updating the new image in
# place. The same measures on two discs (the sections loop and tree).

# rchar and wchar of a run: the kernel's counts (/proc/PID/io, all threads)
# of the bytes passed through read and write calls, which iocount reads when
# the run ends.
counted=()
if want loop tree; then
    iocount_source=${IOCOUNT_C:-$repo/../shared/iocount.c}
    if [ -f "$iocount_source" ]; then
        cc -O2 -o "$work/iocount" "$iocount_source"
        counted=("$work/iocount" "$work/io.txt")
    else
        echo "  no $iocount_source (IOCOUNT_C names it): rchar and wchar not measured"
    fi
fi
io_of() { awk -v name="$1" '$1 == name { print $2 }' "$work/io.txt"; }  # rchar or wchar of the last run
mib() { printf "%.1f" "$(echo "$1 / 1048576" | bc -l)"; }                # BYTES in MiB

# edit_loop DISC PAIRS RATIO SUFFIX: the loop on the disc in folder DISC;
# PAIRS pairs of the first short repack and cp --reflink=auto; RATIO 1 checks
# their median ratio (at most 1.1); the runs' names end in SUFFIX.
edit_loop() {
    local disc=$1 loop_pairs=$2 check_ratio=$3 sfx=$4 disc_lines
    local loop=$work/loop-work
    disc_lines=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['lines']))" "$disc/disc.json")
    local limit=$((32 * 1024 + disc_lines * 64 / 1024))
    echo
    echo "The edit-and-test loop${sfx}: lbaunpack image workdir once ($disc_lines files," \
        "$(du -k --apparent-size "$disc/disc.iso" | cut -f1) KiB image), then lbarepack image workdir newimage" \
        "after each edit of 10 files (5 grown by a few KiB, 5 changed in the same size)"

    once "lbaunpack image workdir$sfx" 'rm -rf "$loop"; sync' "$build/lbaunpack/lbaunpack" "$disc/disc.iso" "$loop"
    if [ ! -f "$loop/file-stamps.txt" ]; then echo "  FAILED: lbaunpack wrote no $loop/file-stamps.txt"; exit 1; fi
    # The unpack's stamps, put back before each first repack, so that each
    # is the first after the unpack (a repack rewrites them).
    cp "$loop/file-stamps.txt" "$work/loop-stamps.txt"
    # The 10 files: owners of their data, of 4 KiB to 8 MiB, evenly spread over the listing.
    python3 - "$disc/disc.json" >"$work/loop-files.txt" <<'PYTHON'
import json, sys
lines = json.load(open(sys.argv[1]))["lines"]
shared = {line["shares"] for line in lines if line["shares"] is not None}
owners = [l for l in lines if 4096 < l["size"] <= 8 << 20 and l["shares"] is None and l["line"] not in shared]
for line in owners[:: len(owners) // 10][:10]:
    print(line["file"])
PYTHON
    # loop_edit TURN: the turn's edit of the 10 files (the even ones grown by
    # 2 to 4 KiB, the odd ones 32 bytes in their middle changed); sets
    # $edited_bytes to their bytes after it.
    loop_edit() {
        edited_bytes=$(python3 - "$loop/files" "$work/loop-files.txt" "$1" <<'PYTHON'
import os, sys
folder, names, turn = sys.argv[1], sys.argv[2], int(sys.argv[3])
total = 0
for k, name in enumerate(open(names).read().splitlines()):
    path = os.path.join(folder, name)
    if k % 2 == 0:
        with open(path, "ab") as f:
            f.write(bytes([turn % 251 + 1]) * (2048 + 1024 * (turn % 3)))
    else:
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 2)
            f.write(b"edit of turn %012d, file %02d\n" % (turn, k))
    total += os.path.getsize(path)
print(total)
PYTHON
        )
    }
    loop_edit 0
    local first_edited_bytes=$edited_bytes image_bytes
    image_bytes=$(size_of "$disc/disc.iso")

    # (a) The first short repack after the unpack (written whole), beside
    # cp --reflink=auto of the image: each run removes both sides' outputs
    # and the record of the last repack, and puts back the unpack's stamps.
    loop_fresh='rm -f "$work/loop-copy.iso" "$work/loop-new.iso" "$work/loop-new.lba" "$loop/last-repack.txt"
        cp "$work/loop-stamps.txt" "$loop/file-stamps.txt"; sync'
    first_rchar='' first_wchar='' first_whole=0
    loop_cp() {
        once "cp --reflink=auto$sfx" "$loop_fresh" cp --reflink=auto "$disc/disc.iso" "$work/loop-copy.iso"
    }
    # loop_first [NAME-SUFFIX IOCOUNT...]: one first short repack, timed
    # alone, or (untimed) under iocount.
    loop_first() {
        stdout_to=$work/stdout.txt once "lbarepack, first short repack$sfx${1:-}" "$loop_fresh" "${@:2}" \
            "$build/lbarepack/lbarepack" "$disc/disc.iso" "$loop" "$work/loop-new.iso"
        if grep -q '^new image: written whole: ' "$work/stdout.txt"; then first_whole=$((first_whole + 1)); fi
        first_report=$(grep -m 1 '^new image: ' "$work/stdout.txt" || echo "(no line 'new image:')")
    }
    warm "$disc/disc.iso" "$loop/00file" "$loop/game.lba" "$work/loop-stamps.txt"
    rounds "$loop_pairs" loop_cp loop_first
    local first_runs=$loop_pairs
    # Then 3 more under iocount, whose counts are the largest of theirs: the
    # fork of iocount, a few milliseconds on the virtual machines we measure
    # on, stays out of the timed runs.
    if ((${#counted[@]})); then
        for ((k = 0; k < 3; k++)); do
            loop_first " (iocount)" "${counted[@]}"
            first_rchar+=" $(io_of rchar)" first_wchar+=" $(io_of wchar)" first_runs=$((first_runs + 1))
        done
    fi
    # The last run (an odd number of rounds ends with the repack) leaves its
    # new image and record, for the turns.
    rm -f "$work/loop-copy.iso"

    # (b) The turns after it: an edit, then the short repack, which updates
    # the new image in place.
    # 21 turns timed, then 5 under iocount (untimed).
    local loop_turns=21 io_turns=0 turn
    if ((${#counted[@]})); then io_turns=5; fi
    local turn_rchar='' turn_wchar='' turn_sectors='' turn_in_place=0 turn_other='' io_over=0 io_worst=''
    local rchar wchar io_limit high report
    for ((turn = 1; turn <= loop_turns + io_turns; turn++)); do
        loop_edit "$turn"
        if ((turn <= loop_turns)); then
            stdout_to=$work/stdout.txt once "lbarepack, a later turn$sfx" 'sync' \
                "$build/lbarepack/lbarepack" "$disc/disc.iso" "$loop" "$work/loop-new.iso"
        else
            stdout_to=$work/stdout.txt once "lbarepack, a later turn$sfx (iocount)" 'sync' "${counted[@]}" \
                "$build/lbarepack/lbarepack" "$disc/disc.iso" "$loop" "$work/loop-new.iso"
        fi
        report=$(grep -m 1 '^new image: ' "$work/stdout.txt" || echo "(no line 'new image:')")
        if [[ $report =~ ^new\ image:\ updated\ in\ place:\ ([0-9]+)\ sectors\ written ]]; then
            turn_in_place=$((turn_in_place + 1))
            turn_sectors+=" ${BASH_REMATCH[1]}"
        else
            turn_other=${turn_other:-"turn $turn: $report"}
        fi
        if ((turn > loop_turns)); then
            rchar=$(io_of rchar) wchar=$(io_of wchar) io_limit=$((2 * edited_bytes + (16 << 20)))
            turn_rchar+=" $(mib "$rchar")" turn_wchar+=" $(mib "$wchar")"
            if ((rchar > io_limit || wchar > io_limit)); then io_over=$((io_over + 1)); fi
            # The turn nearest its limit.
            high=$((rchar > wchar ? rchar : wchar))
            if [ -z "$io_worst" ] || ((high * 1000 / io_limit > ${io_worst%% *})); then
                io_worst="$((high * 1000 / io_limit)) turn $turn: $high of $io_limit bytes"
            fi
        fi
    done

    # The image updated turn after turn is what a whole repack of the same
    # image and folder gives (the long form, which always writes whole).
    once "lbarepack, long form (whole)$sfx" 'rm -f "$work/loop-whole.iso" "$work/loop-whole.lba"; sync' \
        "$build/lbarepack/lbarepack" "$loop/00file" "$loop/game.lba" "$disc/disc.iso" "$loop/files" \
        "$work/loop-whole.iso" "$work/loop-whole.lba"
    local loop_same=0
    cmp -s "$work/loop-new.iso" "$work/loop-whole.iso" && cmp -s "$work/loop-new.lba" "$work/loop-whole.lba" &&
        loop_same=1
    rm -rf "$loop" "$work/loop-new.iso" "$work/loop-new.lba" "$work/loop-whole.iso" "$work/loop-whole.lba"

    echo "  medians of $loop_pairs pairs (first short repack) and of $loop_turns turns, peak the largest;" \
        "rchar and wchar of $((first_runs - loop_pairs)) more first runs and $io_turns more turns under iocount"
    shown "lbaunpack image workdir$sfx" "cp --reflink=auto$sfx" "lbarepack, first short repack$sfx" \
        "lbarepack, a later turn$sfx" "lbarepack, long form (whole)$sfx"
    echo "  the first short repack's report: $first_report"
    compared "lbarepack, first short repack$sfx" "cp --reflink=auto$sfx"
    local first_ratio=$ratio turn_wall
    echo "  the turns' reports: $turn_in_place of $((loop_turns + io_turns)) updated in place${turn_other:+ (first other: $turn_other)};" \
        "sectors written:$turn_sectors"
    turn_wall=$(wall "lbarepack, a later turn$sfx")
    echo "  a later turn: median wall $turn_wall s"
    if ((check_ratio)); then
        check "first short repack / cp --reflink=auto median ratio $first_ratio <= 1.1" "$first_ratio <= 1.1"
    fi
    check "first short repack written whole in $first_whole of $first_runs runs" "$first_whole == $first_runs"
    if ((${#counted[@]})); then
        # shellcheck disable=SC2086
        first_rchar=$(printf '%s\n' $first_rchar | sort -n | tail -n 1)
        # shellcheck disable=SC2086
        first_wchar=$(printf '%s\n' $first_wchar | sort -n | tail -n 1)
        local first_limit=$((image_bytes + first_edited_bytes + (16 << 20)))
        echo "  first short repack, the largest of its runs under iocount: rchar $first_rchar, wchar $first_wchar bytes" \
            "(the image $image_bytes, the 10 edited files $first_edited_bytes bytes)"
        echo "  the turns under iocount, rchar (MiB):$turn_rchar"
        echo "  the turns under iocount, wchar (MiB):$turn_wchar"
        check "first short repack rchar $first_rchar <= image + edited files + 16 MiB = $first_limit bytes" \
            "$first_rchar <= $first_limit"
        check "a later turn's rchar and wchar <= 2 x its 10 files' bytes + 16 MiB in $((io_turns - io_over)) of $io_turns turns (nearest: ${io_worst#* })" \
            "$io_over == 0"
    fi
    check "a later turn: median wall $turn_wall s <= 0.2 s" "$turn_wall <= 0.2"
    check "a later turn: updated in place in $turn_in_place of $((loop_turns + io_turns)) turns" \
        "$turn_in_place == $loop_turns + $io_turns"
    check "first short repack peak ${mem_of[lbarepack, first short repack$sfx]} KB <= $limit KB" \
        "${mem_of[lbarepack, first short repack$sfx]} <= $limit"
    check "a later turn peak ${mem_of[lbarepack, a later turn$sfx]} KB <= $limit KB" \
        "${mem_of[lbarepack, a later turn$sfx]} <= $limit"
    check "the updated image and listing are the whole repack's, byte for byte (cmp)" "$loop_same == 1"
}

# The 4 GiB disc, whose own tree holds few of its files.
if want loop; then edit_loop "$large" 31 1 ""; fi

# A disc whose own tree holds thousands of files and folders, behind a UDF
# bridge: 20,000 game files, 938 MiB, 8,688 of them loose in 1,207 folders
# (genisoimage -udf -J). Every turn that moves or resizes a loose file
# updates its records in the three trees.
if want tree; then
    make_disc "$work/disc-tree" 926000000 0.4345 --tool genisoimage --udf
    edit_loop "$work/disc-tree" 15 0 " (tree)"
fi

echo
if [ $missed -ne 0 ]; then echo "Some targets missed."; exit 1; fi
echo "All targets met."
