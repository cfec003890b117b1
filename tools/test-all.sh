#!/usr/bin/env bash
# Builds and runs every test: the native suite, then the Windows programs
# under Wine, then the sanitizer suite and a short run of each fuzzer.
#
#   tools/test-all.sh         every stage (what CI runs, through .ci/run)
#   tools/test-all.sh quick   the native build and suite alone, for everyday work
#
# Each stage prints its wall time when it ends, and the last line sums them.
# A failing test stops the script with its output shown, and a non-zero
# status.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-all}
case $mode in
  all|quick) ;;
  *) echo "usage: tools/test-all.sh [quick]" >&2; exit 2 ;;
esac

# The suites' tests are mostly short processes that wait on files, on the
# programs they start or on Wine's server: twice as many at once as there
# are cores keeps the cores busy. The tests that share something (Wine's
# prefix and server) say so to CTest themselves.
cores=$(nproc 2>/dev/null || echo 2)
jobs=$((cores * 2))

# stage NAME COMMAND...: runs the command, then prints and keeps its wall time.
stage_times=()
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  local took=$((SECONDS - start))
  stage_times+=("$name $((took / 60)) min $((took % 60)) s")
  echo "== $name: done in $((took / 60)) min $((took % 60)) s"
}
script_start=$SECONDS
summary() {
  local took=$((SECONDS - script_start)) joined
  joined=$(printf '%s, ' "${stage_times[@]}")
  echo "== test-all ($mode): $((took / 60)) min $((took % 60)) s in all (${joined%, })"
}

native_build() {
  tools/install-deps.sh native
  echo "== native build"
  cmake --preset native >/dev/null
  cmake --build --preset native
}

native_tests() {
  echo "== native tests"
  ctest --preset native --parallel "$jobs"
}

# == Windows
# The Windows programs (MinGW-w64, static), their unit and command-line tests
# under Wine, the native end-to-end driver built above run against the .exe
# files, and the release archive. Wine's prefix is made once per build tree,
# and one Wine server serves the whole suite (cmake/windows-tests.cmake).
windows() {
  tools/install-deps.sh windows
  echo "== windows build and tests (under Wine)"
  if [ ! -x build/native/tests/e2e_tests ]; then
    echo "test-all: build/native/tests/e2e_tests is missing; the Windows e2e run needs it" >&2
    exit 1
  fi
  cmake --preset windows >/dev/null
  cmake --build --preset windows
  ctest --preset windows --parallel "$jobs"
  cmake --build --preset windows --target package
  check_release_zip
}

# The release zip: one folder named after the archive, holding the six
# programs, README.md and README.txt (with CR LF line ends), and nothing else.
check_release_zip() {
  local zip_name
  zip_name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' build/windows/CPackConfig.cmake)
  python3 - "build/windows/$zip_name.zip" "$zip_name" <<'EOF'
import sys, zipfile
archive, folder = sys.argv[1], sys.argv[2]
names = sorted(n for n in zipfile.ZipFile(archive).namelist() if not n.endswith("/"))
want = sorted(f"{folder}/{n}" for n in
              ["extract.exe", "extractor.exe", "tablebuild.exe", "lbacheck.exe", "lbaunpack.exe",
               "lbarepack.exe", "README.md", "README.txt"])
if names != want:
    sys.exit(f"test-all: {archive} holds {names}, not {want}")
readme = zipfile.ZipFile(archive).read(f"{folder}/README.txt")
if readme.count(b"\n") == 0 or readme.count(b"\n") != readme.count(b"\r\n"):
    sys.exit(f"test-all: {folder}/README.txt must end every line with CR LF")
print(f"{archive}: {len(names)} files in {folder}/")
EOF
}

# == Sanitizers
# The whole test suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer. A sanitizer report, crash or leak fails it.
sanitizers() {
  tools/install-deps.sh sanitize
  echo "== sanitizer build and tests"
  cmake --preset sanitize >/dev/null
  cmake --build --preset sanitize
  ctest --preset sanitize --parallel "$jobs"
}

# == Fuzz smoke
# Each libFuzzer harness for 30 seconds on its seed corpus, one per core at
# a time (each fuzzer is one process on one core). A crash, leak, hang or
# sanitizer report fails the script; the fuzzer's log and the input it
# found stay in the directory it names.
fuzz_harnesses=(extract_walk extractor_walk rebuild check image iso9660 udf names cue search patch_check records)

fuzz() {
  echo "== fuzz smoke (30 s per harness, $cores at a time)"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  fuzz_work=$(mktemp -d)
  local harness running=0 found=0
  for harness in "${fuzz_harnesses[@]}"; do
    if [ "$running" -ge "$cores" ]; then
      wait -n || true  # a defect is marked by its harness (below), not told by its status
      running=$((running - 1))
    fi
    fuzz_one "$harness" &
    running=$((running + 1))
  done
  wait
  for harness in "${fuzz_harnesses[@]}"; do
    if [ -e "$fuzz_work/$harness.failed" ] || [ ! -s "$fuzz_work/$harness.log" ]; then
      found=1
      tail -n 60 "$fuzz_work/$harness.log"
      echo "test-all: fuzz_$harness found a defect; its log and input are in $fuzz_work" >&2
    else
      echo "fuzz_$harness: $(grep -E '^stat::number_of_executed_units' "$fuzz_work/$harness.log" | awk '{print $2}') runs, $(grep -oE 'cov: [0-9]+' "$fuzz_work/$harness.log" | tail -n 1)"
    fi
  done
  if [ "$found" -ne 0 ]; then exit 1; fi
  rm -rf "$fuzz_work"
}

# fuzz_one HARNESS: its run, in the background; HARNESS.failed marks a defect.
fuzz_one() {
  local harness=$1 max_len
  mkdir -p "$fuzz_work/$harness"
  # Tables and listings are small; a raw image needs 2352 bytes a sector,
  # an ISO 9660 volume 17 sectors before its first directory (64 in all);
  # a UDF image is laid out sparsely by its chunks (its seeds: 6-22 KB);
  # the search's images hold a table in a file (its seeds: up to 100 KB).
  case $harness in
    image) max_len=16384 ;;
    iso9660) max_len=131072 ;;
    search) max_len=131072 ;;
    udf) max_len=65536 ;;
    *) max_len=4096 ;;
  esac
  if ! build/fuzz/fuzz/fuzz_$harness "$fuzz_work/$harness" fuzz/corpus/$harness -max_total_time=30 -timeout=10 \
      -rss_limit_mb=2048 -max_len=$max_len -print_final_stats=1 -artifact_prefix="$fuzz_work/$harness-" \
      >"$fuzz_work/$harness.log" 2>&1; then
    touch "$fuzz_work/$harness.failed"
  fi
}

stage "native build" native_build
stage "native tests" native_tests
if [ "$mode" = all ]; then
  stage "windows" windows
  stage "sanitizers" sanitizers
  stage "fuzz" fuzz
fi
summary
