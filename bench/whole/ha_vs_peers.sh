#!/usr/bin/env bash
# Whole-process test of HA archives: `vorpex t` beside the HA archiver's own
# `ha t` on lz24a1.ha (ASC) and lz24a2.ha (HSC), round by round in one run,
# best of RUNS, with the peak memory of each; vorpex's peak memory on a small
# archive too, to show that it does not grow with the data.
# Usage: bench/whole/ha_vs_peers.sh BUILD_DIR [HA] [RUNS]
# HA is the archiver built from its public source in a scratch directory
# outside the project (default /tmp/ha-build/ha). The two archives are made
# in $BENCH_DATA/arch from $BENCH_DATA/corpus/lz24 with `ha a1q` and `ha a2q`
# when missing (make_corpus.sh makes lz24).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build dir with bin/vorpex}
ha=${2:-/tmp/ha-build/ha}
RUNS=${3:-5}
. "$here/lib.sh"
vorpex=$build/bin/vorpex
data=${BENCH_DATA:-/tmp/archbench}
lz=$data/corpus/lz24
arch=$data/arch
[ -x "$ha" ] || { echo "no HA archiver at $ha" >&2; exit 2; }
[ -d "$lz" ] || { echo "no $lz: run make_corpus.sh first" >&2; exit 2; }
mkdir -p "$arch"
for m in 1 2; do
  [ -f "$arch/lz24a$m.ha" ] || (cd "$lz" && "$ha" "a${m}q" "$arch/lz24a$m.ha" text.bin code.bin binary.bin)
done
bytes=$(cat "$lz"/text.bin "$lz"/code.bin "$lz"/binary.bin | wc -c)

for m in 1 2; do
  f=$arch/lz24a$m.ha
  name=$([ $m = 1 ] && echo ASC || echo HSC)
  "$vorpex" t "$f" >/dev/null || { echo "vorpex t failed on $f" >&2; exit 1; }
  ours=999999 peer=999999
  for _ in $(seq "$RUNS"); do
    t=$(RUNS=1 best "$vorpex" t "$f"); ours=$(echo "if ($t < $ours) $t else $ours" | bc -l)
    t=$(RUNS=1 best "$ha" tq "$f"); peer=$(echo "if ($t < $peer) $t else $peer" | bc -l)
  done
  echo "lz24a$m.ha ($name, $(($(wc -c < "$f") / 1024)) KiB of $((bytes / 1024)) KiB)"
  row "  vorpex t ($(peak_kib "$vorpex" t "$f") KiB peak)" "$ours" "$bytes"
  row "  ha t ($(peak_kib "$ha" tq "$f") KiB peak)" "$peer" "$bytes" "$ours"
done
small=$here/../../tests/fixtures/corpus/ha/ha0999_mixed.ha
[ -f "$small" ] && echo "vorpex t of ha0999_mixed.ha (1.7 MiB of data): $(peak_kib "$vorpex" t "$small") KiB peak"
