#!/usr/bin/env bash
# Whole-process test and extraction of a ZIP of many entries on two threads:
# `vorpex t -T 2` against our own `-T 1`, `bsdtar -xOf` and `7zz t -mmt2`, then
# `vorpex x -T 2` against `-T 1`. The contenders take turns round by round and
# the best round of each counts, in one run.
# Usage: bench/whole/zip_threads_vs_peers.sh BUILD_DIR [RUNS]
# The archive: the four corpus classes of $BENCH_DATA/corpus (made by the shared
# make_corpus.sh) cut in 256 KiB pieces, 320 entries zipped with `zip -6`, made
# once under $SCRATCH (default /tmp/zipthreads).
set -euo pipefail
build=${1:?build dir with bin/vorpex}
runs=${2:-5}
data=${BENCH_DATA:-/tmp/archbench}/corpus
scratch=${SCRATCH:-/tmp/zipthreads}
vorpex=$build/bin/vorpex
zip=$scratch/pieces.zip

if [ ! -f "$zip" ]; then
  for c in text code binary random; do
    [ -f "$data/$c.bin" ] || { echo "no $data/$c.bin: run make_corpus.sh first" >&2; exit 2; }
  done
  rm -rf "$scratch/pieces"
  mkdir -p "$scratch/pieces"
  for c in text code binary random; do split -b 262144 -d -a 3 "$data/$c.bin" "$scratch/pieces/$c."; done
  (cd "$scratch/pieces" && zip -q -6 -r "$zip" .)
  rm -rf "$scratch/pieces"
fi
unpacked=$(unzip -Zt "$zip" | awk '{print $3}')
entries=$(unzip -Zt "$zip" | awk '{print $1}')
out=$scratch/out

# Wall seconds of one run of "$@", output discarded.
wall() {
  local s e
  s=$(date +%s.%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}

labels=("vorpex t -T 1" "vorpex t -T 2")
cmds=("$vorpex t $zip -T 1" "$vorpex t $zip -T 2")
if command -v bsdtar >/dev/null; then labels+=("bsdtar -xOf"); cmds+=("bsdtar -xOf $zip"); else echo "bsdtar not installed, skipped"; fi
if command -v 7zz >/dev/null; then labels+=("7zz t -mmt2"); cmds+=("7zz t -mmt2 $zip"); else echo "7zz not installed, skipped"; fi
labels+=("vorpex x -T 1" "vorpex x -T 2")
cmds+=("$vorpex x $zip -o -d $out -T 1" "$vorpex x $zip -o -d $out -T 2")

declare -a best
for _ in $(seq "$runs"); do
  for i in "${!cmds[@]}"; do
    rm -rf "$out"
    # shellcheck disable=SC2086 # the command lines are split on purpose
    t=$(wall ${cmds[$i]})
    if [ -z "${best[$i]:-}" ] || [ "$(echo "$t < ${best[$i]}" | bc -l)" = 1 ]; then best[$i]=$t; fi
  done
done
rm -rf "$out"

echo "$entries entries, $unpacked bytes unpacked; best of $runs rounds; load: $(cut -d' ' -f1-3 /proc/loadavg)"
for i in "${!cmds[@]}"; do
  # Ratios against our -T 2 (t) or -T 1 (x): how many times longer the contender took.
  case ${labels[$i]} in
    "vorpex t -T 2") note="-T 1 / -T 2: $(echo "${best[0]} / ${best[$i]}" | bc -l | cut -c1-4)x" ;;
    "vorpex x -T 2") note="-T 1 / -T 2: $(echo "${best[$i-1]} / ${best[$i]}" | bc -l | cut -c1-4)x" ;;
    "vorpex t -T 1"|"vorpex x -T 1") note="" ;;
    *) note="/ vorpex t -T 2: $(echo "${best[$i]} / ${best[1]}" | bc -l | cut -c1-4)x" ;;
  esac
  printf '%-16s %8.3f s %9.1f MB/s   %s\n' "${labels[$i]}" "${best[$i]}" \
    "$(echo "$unpacked / ${best[$i]} / 1000000" | bc -l)" "$note"
done
