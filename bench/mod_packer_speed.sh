#!/usr/bin/env bash
# Times ruvane_modPacker on 2,000 files of 64 KiB against cat of the same files into one
# file, and fails when the packer is slower than 1.5 times cat.
#   bench/mod_packer_speed.sh [path/to/ruvane_modPacker]
# Without an argument the release build's packer is built and used. Both sides run warm
# (files in the page cache), in turn, and the fastest of up to sixteen runs of each counts.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
packer="${1:-}"
if [ -z "$packer" ]; then
  cmake --preset release -S "$top" >/dev/null
  cmake --build --preset release --target ruvane_modPacker >/dev/null
  packer="$top/build/release/src/tools/mod_packer/ruvane_modPacker"
fi
files=${RUVANE_BENCH_FILES:-2000}
runs=${RUVANE_BENCH_RUNS:-16}
limit=1.50

work="$(mktemp -d "${TMPDIR:-/tmp}/ruvane-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pack/Files" "$work/out"

# 2,000 files of 64 KiB of random bytes in 20 folders, each folder's written by one split
# (a process a file would cost more than the measurement itself on a busy machine).
per=$(((files + 19) / 20))
for ((d = 0; d < 20; d++)); do
  mkdir -p "$work/pack/Files/Folder$d"
  n=$((files - d * per)); [ $n -gt $per ] && n=$per
  [ $n -gt 0 ] || continue
  head -c $((n * 65536)) /dev/urandom |
    (cd "$work/pack/Files/Folder$d" && split -a 4 -d -b 65536 --additional-suffix=.bin - "part_${d}_")
done
list=("$work"/pack/Files/Folder*/*.bin)

# The clock of the shell itself, read without a process (microseconds): a date process per
# reading cost a fork and an exec inside every measured interval, milliseconds on a busy machine.
# Each run times cat and the packer side by side, in turn first; the fastest run of each side
# counts (both do the same work every time), so that a run another process slowed down does
# not (the best ratio of a run counted a run where cat alone was slowed), and the runs stop
# once the fastest of each meet the limit.
best_cat=""
best_pack=""
time_cat() {
  local t0=${EPOCHREALTIME//[!0-9]/}
  cat "${list[@]}" > "$work/out/all.bin"
  local t1=${EPOCHREALTIME//[!0-9]/}
  c=$(((t1 - t0) * 1000))
}
time_pack() {
  local t0=${EPOCHREALTIME//[!0-9]/}
  "$packer" -input "$work/pack/Files" -output "$work/out" > "$work/packer.log"
  local t1=${EPOCHREALTIME//[!0-9]/}
  p=$(((t1 - t0) * 1000))
}
for ((r = 0; r <= runs; r++)); do
  if [ $((r % 2)) -eq 0 ]; then time_cat; time_pack; else time_pack; time_cat; fi
  [ $r -eq 0 ] && continue # warm-up
  if [ -z "$best_cat" ] || [ "$c" -lt "$best_cat" ]; then best_cat=$c; fi
  if [ -z "$best_pack" ] || [ "$p" -lt "$best_pack" ]; then best_pack=$p; fi
  best_ratio=$(awk -v p="$best_pack" -v c="$best_cat" 'BEGIN { printf "%.4f", p / c }')
  awk -v r="$best_ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }' && break
done
tail -n 1 "$work/packer.log"

ratio=$(awk -v r="$best_ratio" 'BEGIN { printf "%.2f", r }')
printf 'cat:    %8.1f ms\npacker: %8.1f ms\nratio:  %s (limit %s)\n' \
  "$(awk -v n="$best_cat" 'BEGIN { print n / 1e6 }')" "$(awk -v n="$best_pack" 'BEGIN { print n / 1e6 }')" \
  "$ratio" "$limit"
# The last line: the figure, its target, pass or miss (as every benchmark ends).
# A smoke run (RUVANE_BENCH_SMOKE=1, the test build's) only shows that the benchmark runs.
if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }'; then verdict=pass; else verdict=miss; fi
case "${RUVANE_BENCH_SMOKE:-0}" in 0|"") ;; *) verdict="ran (smoke run, not judged)" ;; esac
printf 'mod_packer_speed: packer x cat %s (target at most %s): %s\n' "$ratio" "$limit" "$verdict"
[ "$verdict" != miss ]
