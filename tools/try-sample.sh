#!/usr/bin/env bash
# Builds the programs and runs extract on the sample episode II table we ship,
# checks the listing with lbacheck, rebuilds the table from it and checks that
# the new table comes out unchanged; then masters a small disc image of its
# own, unpacks its files and repacks two changed ones, as an .iso and as the
# raw .bin and .cue sheet of a CD; and the same in two commands, with a
# patch and a map, then a second turn of the loop (one more file edited, the
# new image updated in place).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

tools/install-deps.sh native
cmake --preset native >/dev/null
cmake --build --preset native --target extract extractor tablebuild lbacheck lbaunpack lbarepack gen_table \
    make_raw_image

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
"$root/build/native/extract/extract" "$root/examples/episode2.bin" sample.lba
echo "--- sample.lba (one NUL byte follows the last line):"
tr -d '\000' < sample.lba
echo "--- lbacheck on the table and its listing:"
"$root/build/native/lbacheck/lbacheck" "$root/examples/episode2.bin" sample.lba | tail -n +5
"$root/build/native/tablebuild/tablebuild" "$root/examples/episode2.bin" sample.lba rebuilt.bin >/dev/null
echo "--- lbacheck on the rebuilt table:"
"$root/build/native/lbacheck/lbacheck" "$root/examples/episode2.bin" sample.lba rebuilt.bin | tail -n 1
cmp "$root/examples/episode2.bin" rebuilt.bin && echo "--- tablebuild with the unchanged listing gives the same table, byte for byte."

# == Through a disc image: a small game disc of our own, mastered by xorriso,
# its files unpacked, two of them changed and repacked into a new image.
echo
echo "--- a sample disc: 40 generated game files, mastered by xorriso (tools/make_game_disc.py):"
/usr/bin/python3 "$root/tools/make_game_disc.py" --out disc --gen-table "$root/build/native/tools/gen_table" \
    --extract "$root/build/native/extract/extract" --extractor "$root/build/native/extractor/extractor" \
    --tablebuild "$root/build/native/tablebuild/tablebuild" --seed 3 --count 40 --total-bytes 400000 --joliet
echo "--- lbaunpack disc/00file disc/game.lba disc/disc.iso files:"
"$root/build/native/lbaunpack/lbaunpack" disc/00file disc/game.lba disc/disc.iso files | tail -n +5
diff -r disc/expected files && echo "--- every file came out as the disc holds it."
# Two files changed: one grows (it is moved to the end of the image), one
# shrinks (it stays in its sectors). Only the changed files go to lbarepack.
mapfile -t picked < <(cd files && find . -type f -size +8k | sort | head -n 2)
mkdir changed
for name in "${picked[@]}"; do mkdir -p "changed/$(dirname "$name")"; done
head -c 20000 /dev/zero | tr '\0' 'G' | cat "files/${picked[0]}" - >"changed/${picked[0]}"
head -c 3000 "files/${picked[1]}" >"changed/${picked[1]}"
echo "--- lbarepack with ${picked[*]} changed:"
"$root/build/native/lbarepack/lbarepack" disc/00file disc/game.lba disc/disc.iso changed new.iso new.lba | tail -n +5
echo "--- lbaunpack of the new image, with the new table it holds:"
table_sector=$(python3 -c "import json; print(json.load(open('disc/disc.json'))['table']['sector'])")
dd if=new.iso of=new-00file bs=2048 skip="$table_sector" count=$(( ($(stat -c %s disc/00file) + 2047) / 2048 )) 2>/dev/null
truncate -s "$(stat -c %s disc/00file)" new-00file
"$root/build/native/lbaunpack/lbaunpack" new-00file new.lba new.iso again | tail -n 1
cmp "changed/${picked[0]}" "again/${picked[0]}" && cmp "changed/${picked[1]}" "again/${picked[1]}" &&
    echo "--- the new image holds the changed files, and its table points at them."

# == The whole road in two commands: the table found on the disc, its
# listing and the files unpacked into a work folder; one file edited; the
# folder packed back, with a patch that xdelta3 applies and a map of the disc.
echo
echo "--- the short forms: lbaunpack disc/disc.iso work"
"$root/build/native/lbaunpack/lbaunpack" disc/disc.iso work | tail -n +5
cp "changed/${picked[0]}" "work/files/${picked[0]}"
echo "--- lbarepack disc/disc.iso work short.iso --patch short.vcdiff --map short.svg (${picked[0]} edited):"
"$root/build/native/lbarepack/lbarepack" disc/disc.iso work short.iso --patch short.vcdiff --map short.svg | tail -n +5
if command -v xdelta3 >/dev/null; then
    xdelta3 -d -s disc/disc.iso short.vcdiff patched.iso && cmp patched.iso short.iso &&
        echo "--- xdelta3 -d -s disc/disc.iso short.vcdiff gives short.iso, byte for byte."
fi
# The next turn of the loop: one more file edited, the same command again.
# short.iso is the one the last repack of work/ wrote, so it is updated in
# place: only the sectors that differ are written.
printf 'edited in the second turn\n' >>"work/files/${picked[1]}"
echo "--- a second turn: ${picked[1]} edited too; lbarepack disc/disc.iso work short.iso again:"
"$root/build/native/lbarepack/lbarepack" disc/disc.iso work short.iso | tail -n +5 | tee turn2.txt
grep -q '^new image: updated in place' turn2.txt || { echo "--- short.iso was not updated in place"; exit 1; }
"$root/build/native/lbarepack/lbarepack" work/00file work/game.lba disc/disc.iso work/files whole.iso whole.lba \
    >/dev/null
cmp short.iso whole.iso && cmp short.lba whole.lba &&
    echo "--- short.iso and short.lba are those of the long form (written whole) on the same folder, byte for byte."

# == The same disc as a CD dump: a raw Mode 2 .bin of 2352-byte sectors and
# its cue sheet. lbaunpack and lbarepack take the sheet; the new sheet names
# the new .bin beside it, and every sector written carries its error codes.
echo
echo "--- the same disc as a raw Mode 2 CD image with its cue sheet (tools/make_raw_image):"
"$root/build/native/tools/make_raw_image" 2 disc/disc.iso game.bin
printf 'FILE "game.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' >game.cue
cat game.cue
echo "--- lbaunpack disc/00file disc/game.lba game.cue raw-files:"
"$root/build/native/lbaunpack/lbaunpack" disc/00file disc/game.lba game.cue raw-files | tail -n 1
echo "--- lbarepack with the same two files changed, into new-cd.cue:"
"$root/build/native/lbarepack/lbarepack" disc/00file disc/game.lba game.cue changed new-cd.cue new-cd.lba | tail -n 1
echo "--- new-cd.cue:"
cat new-cd.cue
cmp new.lba new-cd.lba && echo "--- the new listing is the one the .iso's repack gave."
