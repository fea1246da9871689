#!/usr/bin/env bash
# Whole-process `vorpex t` of ZIP archives of each newer method beside the
# peers that read it, in one run: the 24 MiB of text, code and binaries of
# the shared make_corpus.sh (corpus/lz24), packed with 7zz as Deflate64,
# BZip2, LZMA and AES-256 (Deflate inside), with zip -Z bzip2, and as XZ and
# Zstandard entries around the xz and zstd programs' output. A peer that
# cannot read a method is said so and skipped.
# Peers: Debian's unzip, libarchive-tools (bsdtar) and 7zip (7zz).
# Usage: bench/whole/zip_methods_vs_peers.sh BUILD_DIR [RUNS] [METHOD...]
# (methods among deflate64 bzip2 zip_bzip2 lzma xz zstd aes256; all by default)
set -euo pipefail
build=${1:?build dir with bin/vorpex}
RUNS=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
data=${BENCH_DATA:-/tmp/archbench}
src=$data/corpus/lz24
[ -f "$src/text.bin" ] || { echo "no $src/text.bin: run make_corpus.sh first" >&2; exit 2; }
out=$data/zipm
mkdir -p "$out"
v="$build/bin/vorpex"
bytes=$(cat "$src"/*.bin | wc -c)
pw=benchpw

make_one() {
  local name=$1; shift
  [ -f "$out/$name.zip" ] && return 0
  (cd "$src" && "$@" "$out/$name.zip" text.bin code.bin binary.bin >/dev/null)
}
make_one deflate64 7zz a -tzip -mm=Deflate64
make_one bzip2 7zz a -tzip -mm=BZip2
make_one zip_bzip2 zip -q -Z bzip2
make_one lzma 7zz a -tzip -mm=LZMA
make_one aes256 7zz a -tzip -mem=AES256 -p$pw
# XZ (95) and Zstandard (93): one entry each around the programs' output.
for m in xz zstd; do
  [ -f "$out/$m.zip" ] && continue
  python3 - "$src" "$out/$m.zip" "$m" <<'PY'
import os, struct, subprocess, sys, zlib
src, path, kind = sys.argv[1:]
cmd, method = (["xz", "-c", "-6", "-T1"], 95) if kind == "xz" else (["zstd", "-c", "-q", "-19"], 93)
local, central, n = b"", b"", 0
for name in ["text.bin", "code.bin", "binary.bin"]:
    data = open(os.path.join(src, name), "rb").read()
    packed = subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout
    nb, crc, off = name.encode(), zlib.crc32(data), len(local)
    local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x5A21, crc, len(packed), len(data), len(nb), 0) + nb + packed
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x033F, 63, 0, method, 0, 0x5A21, crc, len(packed),
                           len(data), len(nb), 0, 0, 0, 0, 0o100644 << 16, off) + nb
    n += 1
open(path, "wb").write(local + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central), len(local), 0))
PY
done

# reads CMD...: the peer reads this archive (its check passes).
reads() { "$@" >/dev/null 2>&1; }

methods=("${@:3}")
[ ${#methods[@]} -gt 0 ] || methods=(deflate64 bzip2 zip_bzip2 lzma xz zstd aes256)
for m in "${methods[@]}"; do
  a=$out/$m.zip
  p=(); u=(); b=(); s=()
  if [ "$m" = aes256 ]; then p=(-p "$pw"); u=(-P "$pw"); b=(--passphrase "$pw"); s=(-p"$pw"); fi
  echo "== $m.zip ($(stat -c %s "$a") bytes, $bytes unpacked)"
  reads "$v" t "$a" "${p[@]}" || { echo "vorpex t fails on $a" >&2; exit 1; }
  ours=$(best "$v" t "$a" "${p[@]}")
  row "vorpex t" "$ours" "$bytes"
  if have unzip; then
    if reads unzip -tqq "${u[@]}" "$a"; then row "unzip -t" "$(best unzip -tqq "${u[@]}" "$a")" "$bytes" "$ours"
    else echo "unzip -t: does not read it"; fi
  fi
  if have bsdtar; then
    if reads bsdtar -xOf "$a" "${b[@]}"; then row "bsdtar -xOf > /dev/null" "$(best bsdtar -xOf "$a" "${b[@]}")" "$bytes" "$ours"
    else echo "bsdtar: does not read it"; fi
  fi
  if have 7zz; then
    if reads 7zz t "${s[@]}" "$a"; then row "7zz t" "$(best 7zz t "${s[@]}" "$a")" "$bytes" "$ours"
    else echo "7zz t: does not read it"; fi
  fi
  echo "peak memory of vorpex t: $(peak_kib "$v" t "$a" "${p[@]}") KiB"
done
