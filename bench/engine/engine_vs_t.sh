#!/usr/bin/env bash
# Every entry of each benchmark archive read into memory through the C
# interface (bench_engine read, whole process) beside `vorpex t` of the same
# file (wall time, and processor time side by side, which a busy machine
# leaves comparable); then two archives on two threads against one after the
# other.
# Usage: bench/engine/engine_vs_t.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?build dir with bin/vorpex and bin/bench_engine}
RUNS=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../whole/lib.sh"
data=${BENCH_DATA:-/tmp/archbench}/corpus
[ -f "$data/classes.zip" ] || { echo "no $data/classes.zip: run make_corpus.sh first" >&2; exit 2; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A tar of the classes, made here so that the run needs nothing else.
tar -C "$data" -cf "$scratch/classes.tar" text.bin code.bin binary.bin random.bin
files=("$data/classes.zip" "$data/many.zip" "$data/mixed.gz" "$scratch/classes.tar")
export LD_LIBRARY_PATH=$build/bin
unpacked() { "$build/bin/vorpex" l "$1" | tail -n 1 | cut -d' ' -f1; }
for f in "${files[@]}"; do
  bytes=$(unpacked "$f")
  echo "== $(basename "$f") ($bytes bytes unpacked)"
  t=$(best "$build/bin/vorpex" t "$f")
  row "vorpex t" "$t" "$bytes"
  e=$(best "$build/bin/bench_engine" read "$f")
  printf '%-34s %8.3f s %9.1f MB/s   %.3fx of vorpex t\n' "interface, into memory" "$e" \
    "$(echo "$bytes / $e / 1000000" | bc -l)" "$(echo "$e / $t" | bc -l)"
  read -r ct ce cr < <(python3 "$here/cpu_side_by_side.py" "$RUNS" -- "$build/bin/vorpex" t "$f" -- \
    "$build/bin/bench_engine" read "$f")
  printf '%-34s %8.3f s / %.3f s  %.3fx of vorpex t\n' "processor time, t / interface" "$ct" "$ce" "$cr"
done
echo "== two archives: classes.zip and mixed.gz"
"$build/bin/bench_engine" pair "$data/classes.zip" "$data/mixed.gz" "$RUNS"
