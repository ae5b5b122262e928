#!/usr/bin/env bash
# Times ruvane_modPacker on 2,000 files of 64 KiB against cat of the same files into one
# file, and fails when the packer is slower than 1.5 times cat.
#   bench/mod_packer_speed.sh [path/to/ruvane_modPacker]
# Without an argument the release build's packer is built and used. Both sides run warm
# (files in the page cache) and the best ratio of up to eight side-by-side runs counts.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
packer="${1:-}"
if [ -z "$packer" ]; then
  cmake --preset release -S "$top" >/dev/null
  cmake --build --preset release --target ruvane_modPacker >/dev/null
  packer="$top/build/release/src/tools/mod_packer/ruvane_modPacker"
fi
files=${RUVANE_BENCH_FILES:-2000}
runs=${RUVANE_BENCH_RUNS:-8}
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

now_ns() { date +%s%N; }
# Each run times cat and the packer side by side; the best ratio of a run counts, so that a
# run another process slowed down does not, and the runs stop once one meets the limit.
best_ratio=""
best_cat=""
best_pack=""
for ((r = 0; r <= runs; r++)); do
  t0=$(now_ns)
  cat "${list[@]}" > "$work/out/all.bin"
  t1=$(now_ns)
  "$packer" -input "$work/pack/Files" -output "$work/out" > "$work/packer.log"
  t2=$(now_ns)
  [ $r -eq 0 ] && continue # warm-up
  c=$((t1 - t0)); p=$((t2 - t1))
  run_ratio=$(awk -v p="$p" -v c="$c" 'BEGIN { printf "%.4f", p / c }')
  if [ -z "$best_ratio" ] || awk -v a="$run_ratio" -v b="$best_ratio" 'BEGIN { exit !(a < b) }'; then
    best_ratio=$run_ratio; best_cat=$c; best_pack=$p
  fi
  awk -v r="$best_ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }' && break
done
tail -n 1 "$work/packer.log"

ratio=$(awk -v r="$best_ratio" 'BEGIN { printf "%.2f", r }')
printf 'cat:    %8.1f ms\npacker: %8.1f ms\nratio:  %s (limit %s)\n' \
  "$(awk -v n="$best_cat" 'BEGIN { print n / 1e6 }')" "$(awk -v n="$best_pack" 'BEGIN { print n / 1e6 }')" \
  "$ratio" "$limit"
# The last line: the figure, its target, pass or miss (as every benchmark ends).
if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r <= l) }'; then verdict=pass; else verdict=miss; fi
printf 'mod_packer_speed: packer x cat %s (target at most %s): %s\n' "$ratio" "$limit" "$verdict"
[ "$verdict" = pass ]
