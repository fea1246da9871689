#!/usr/bin/env bash
# Whole-process ZIP writing of the corpus classes (text, code, binary, random;
# 80 MiB): `vorpex a -6 -T 2` beside our own `-T 1`, `7zz a -tzip -mx5 -mmt2`
# and `zip -6`, in one run. The contenders take turns within each round (the
# first one moves round by round); each keeps its best wall time and its best
# processor time (user + system). Prints the load, MB/s of input, the
# archive's size and how many times faster and how much smaller
# `vorpex a -6 -T 2` was. On a loaded machine that groups processes by
# session (sched_autogroup_enabled), a second thread gains little wall time:
# take the wall ratios from a quiet machine.
# Usage: bench/whole/zip_write_vs_peers.sh BUILD_DIR [RUNS] [CORPUS_DIR]
set -euo pipefail
build=${1:?build dir with bin/vorpex}
runs=${2:-3}
corpus=${3:-${BENCH_DATA:-/tmp/archbench}/corpus}
files="text.bin code.bin binary.bin random.bin"
for f in $files; do
  [ -f "$corpus/$f" ] || { echo "no $corpus/$f: run make_corpus.sh first" >&2; exit 2; }
done
vorpex=$(cd "$build" && pwd)/bin/vorpex
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# shellcheck disable=SC2086
unpacked=$(cd "$corpus" && cat $files | wc -c)

labels=("vorpex a -6 -T 2" "vorpex a -6 -T 1" "7zz a -tzip -mx5 -mmt2" "zip -6")
tools=("$vorpex" "$vorpex" 7zz zip)
n=${#labels[@]}
best=()
cpu=()
for i in $(seq 0 $((n - 1))); do best[i]=; cpu[i]=; done

# One run of contender $1 into $scratch/$1.zip.
run_one() {
  local out=$scratch/$1.zip
  rm -f "$out"
  # shellcheck disable=SC2086
  local t=(/usr/bin/time -f '%e %U %S' -o "$scratch/time")
  case $1 in
    0) (cd "$corpus" && "${t[@]}" "$vorpex" a "$out" -6 -T 2 $files) ;;
    1) (cd "$corpus" && "${t[@]}" "$vorpex" a "$out" -6 -T 1 $files) ;;
    2) (cd "$corpus" && "${t[@]}" 7zz a -tzip -mx5 -mmt2 "$out" $files) ;;
    3) (cd "$corpus" && "${t[@]}" zip -q -X -6 "$out" $files) ;;
  esac >/dev/null 2>&1
}

echo "load before: $(uptime | sed 's/.*load average/load average/')"
echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) processors"
for r in $(seq 0 $((runs - 1))); do
  for j in $(seq 0 $((n - 1))); do
    i=$(((j + r) % n))
    command -v "${tools[i]}" >/dev/null || continue
    run_one "$i" || continue
    read -r t u k <"$scratch/time"
    c=$(echo "$u + $k" | bc -l)
    if [ -z "${best[i]}" ] || [ "$(echo "$t < ${best[i]}" | bc -l)" = 1 ]; then best[i]=$t; fi
    if [ -z "${cpu[i]}" ] || [ "$(echo "$c < ${cpu[i]}" | bc -l)" = 1 ]; then cpu[i]=$c; fi
  done
done
echo "load after:  $(uptime | sed 's/.*load average/load average/')"

ours=${best[0]}
oursize=$(stat -c %s "$scratch/0.zip")
printf '%-26s %8s %8s %8s %12s %10s %10s %9s\n' contender wall MB/s cpu bytes "T2 faster" "T2 cpu" "T2 size"
for i in $(seq 0 $((n - 1))); do
  if [ -z "${best[i]}" ] || [ ! -f "$scratch/$i.zip" ]; then
    echo "${labels[i]}: not installed or failed, skipped"
    continue
  fi
  size=$(stat -c %s "$scratch/$i.zip")
  printf '%-26s %8.2f %8.1f %8.2f %12d %9.2fx %9.2fx %+8.2f%%\n' "${labels[i]}" "${best[i]}" \
    "$(echo "$unpacked / ${best[i]} / 1000000" | bc -l)" "${cpu[i]}" "$size" \
    "$(echo "${best[i]} / $ours" | bc -l)" "$(echo "${cpu[i]} / ${cpu[0]}" | bc -l)" \
    "$(echo "($oursize - $size) * 100 / $size" | bc -l)"
done
# The archive tests clean with our reader (and Info-ZIP's, when present).
"$vorpex" t "$scratch/0.zip" >/dev/null && echo "vorpex t of the -T 2 archive: OK"
if command -v unzip >/dev/null; then unzip -tqq "$scratch/0.zip" && echo "unzip -t of the -T 2 archive: OK"; fi
cmp -s "$scratch/0.zip" "$scratch/1.zip" && echo "-T 2 and -T 1 archives: byte for byte the same"
