#!/usr/bin/env bash
# Whole-process test of a ZIP64 archive over 4 GiB: `vorpex t` beside
# `unzip -t`, `bsdtar -xOf` (to /dev/null) and `7zz t`, best of N runs each,
# in one run, with our peak memory. The archive is made once by `vorpex a -0`
# from a sparse 5 GiB file (a few bytes of data past 4 GiB) and kept in
# SCRATCH (default /tmp/zip64bench; it takes 5 GiB of disk).
# Usage: bench/whole/zip64_vs_peers.sh BUILD_DIR [RUNS]
set -euo pipefail
build=$(cd "${1:?build dir with bin/vorpex}" && pwd)
runs=${2:-3}
scratch=${SCRATCH:-/tmp/zip64bench}
mkdir -p "$scratch"
zip="$scratch/five.zip"
if [ ! -f "$zip" ]; then
  rm -f "$scratch/five.bin"
  truncate -s 5G "$scratch/five.bin"
  printf 'past four GiB' | dd of="$scratch/five.bin" bs=1 seek=4294967300 conv=notrunc status=none
  (cd "$scratch" && "$build/bin/vorpex" a "$zip" -0 five.bin >/dev/null)
  rm -f "$scratch/five.bin"
fi
unpacked=$((5 * 1024 * 1024 * 1024))

RUNS=$runs
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

echo "$(basename "$zip"): $unpacked bytes unpacked (one stored entry)"
ours=$(best "$build/bin/vorpex" t "$zip")
row "vorpex t" "$ours" "$unpacked"
echo "vorpex t peak memory: $(peak_kib "$build/bin/vorpex" t "$zip") KiB"
for peer in "unzip -t" "bsdtar -xOf" "7zz t"; do
  have "${peer%% *}" || continue
  row "$peer" "$(best $peer "$zip")" "$unpacked" "$ours"
done
