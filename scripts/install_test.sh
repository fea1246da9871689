#!/usr/bin/env bash
# Installs a build into a scratch DESTDIR and runs what was installed: kavelin
# headless on the sample JAR, vorpex on a test archive, and a small C program
# built against the installed header and library, once through pkg-config and
# once through find_package(vorpex). Then makes the Debian package of the
# build and looks into it.
#   bash scripts/install_test.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:?usage: install_test.sh BUILD_DIR}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

dest=$scratch/root
DESTDIR=$dest cmake --install "$build" >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
root=$dest$prefix
lib=$root/$libdir

for f in bin/kavelin bin/vorpex include/vorpex.h "$libdir/libvorpex.so" "$libdir/libvorpex.so.1" \
         "$libdir/pkgconfig/vorpex.pc" "$libdir/cmake/vorpex/vorpexConfig.cmake" \
         share/applications/kavelin.desktop share/metainfo/kavelin.metainfo.xml \
         share/icons/hicolor/scalable/apps/kavelin.svg share/icons/hicolor/48x48/apps/kavelin.png \
         share/man/man1/kavelin.1.gz share/man/man1/vorpex.1.gz; do
  [ -e "$root/$f" ] || fail "$f was not installed"
done

# The files the desktop reads.
desktop-file-validate "$root/share/applications/kavelin.desktop"
# The component id would be reverse-DNS if the project had a domain.
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
  "$root/share/metainfo/kavelin.metainfo.xml" >/dev/null \
  || appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
       "$root/share/metainfo/kavelin.metainfo.xml" >&2 || fail "the metainfo file does not validate"
for page in kavelin vorpex; do
  warnings=$(zcat "$root/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
done

# kavelin finds the installed library through its RUNPATH, with no display.
cp samples/game.jar "$scratch/game.jar"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/bin/kavelin" "$scratch/game.jar" \
  || fail "kavelin ended with status $?"
grep -q "^MIDlet-Jar-Size: $(stat -c %s samples/game.jar)" "$scratch/game.jad" || fail "game.jad is not complete"

fixture=tests/fixtures/corpus/zip/deflate_6.zip
"$root/bin/vorpex" t "$fixture" >"$scratch/t.out" || fail "vorpex t ended with status $?"
[ "$(tail -n 1 "$scratch/t.out")" = "entries tested: 5, failed: 0" ] || fail "vorpex t said: $(cat "$scratch/t.out")"
"$root/bin/vorpex" x "$fixture" -O text.txt >"$scratch/text.txt" || fail "vorpex x -O ended with status $?"
want=$(python3 -c 'import json, os, sys
for line in open(os.path.join(os.path.dirname(sys.argv[1]), "MANIFEST.jsonl")):
    m = json.loads(line)
    if m["archive"] == os.path.basename(sys.argv[1]):
        print(next(e["sha256"] for e in m["entries"] if e["name"] == sys.argv[2]))' "$fixture" text.txt)
[ "$(sha256sum <"$scratch/text.txt" | cut -d' ' -f1)" = "$want" ] || fail "vorpex x -O wrote other data"

# Someone else's program, through pkg-config and through the CMake package.
flags=$(PKG_CONFIG_SYSROOT_DIR=$dest PKG_CONFIG_LIBDIR=$lib/pkgconfig pkg-config --cflags --libs vorpex)
cc -std=c99 -Wall -Wextra -Werror tests/install/use_vorpex.c $flags -o "$scratch/by_pkgconfig"
cmake -S tests/install -B "$scratch/by_cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$scratch/by_cmake" >/dev/null
for prog in "$scratch/by_pkgconfig" "$scratch/by_cmake/use_vorpex"; do
  out=$(LD_LIBRARY_PATH=$lib "$prog" samples/game.jar) || fail "$prog ended with status $?"
  [ "$out" = "1.22 verified" ] || fail "$prog said: $out"
  # Bound to the SONAME, so that a later libvorpex.so.1.x serves it too.
  objdump -p "$prog" | grep -Eq 'NEEDED +libvorpex\.so\.1$' || fail "$prog is not bound to libvorpex.so.1"
done
# libvorpex's jobs run on the engine: it links libvorpex-engine, and finds it beside itself.
objdump -p "$lib/libvorpex.so.1" | grep -Eq 'NEEDED +libvorpex-engine\.so\.1$' \
  || fail "libvorpex.so does not link libvorpex-engine.so.1"

# The engine's C interface: a program that lists, reads and extracts one
# archive of every type, built against the installed .pc with no Qt at all.
for f in include/vorpex_engine.h "$libdir/libvorpex-engine.so" "$libdir/libvorpex-engine.so.1" \
         "$libdir/pkgconfig/vorpex-engine.pc" "$libdir/cmake/vorpex-engine/vorpex-engineConfig.cmake" \
         share/man/man3/vorpex_engine.3.gz; do
  [ -e "$root/$f" ] || fail "$f was not installed"
done
warnings=$(zcat "$root/share/man/man3/vorpex_engine.3.gz" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "vorpex_engine.3: $warnings"
flags=$(PKG_CONFIG_SYSROOT_DIR=$dest PKG_CONFIG_LIBDIR=$lib/pkgconfig pkg-config --cflags --libs vorpex-engine)
[[ $flags != *Qt* ]] || fail "the engine's link line names Qt: $flags"
cc -std=c99 -Wall -Wextra -Werror tests/install/use_engine.c $flags -o "$scratch/engine_by_pkgconfig"
cmake -S tests/install/engine -B "$scratch/engine_by_cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root" >/dev/null
cmake --build "$scratch/engine_by_cmake" >/dev/null
needed=$(LD_LIBRARY_PATH=$lib ldd "$scratch/engine_by_pkgconfig")
[[ $needed != *libQt* ]] || fail "the engine pulls in Qt: $needed"
objdump -p "$scratch/engine_by_pkgconfig" | grep -Eq 'NEEDED +libvorpex-engine\.so\.1$' \
  || fail "the engine consumer is not bound to libvorpex-engine.so.1"
c=tests/fixtures/corpus
for prog in "$scratch/engine_by_pkgconfig" "$scratch/engine_by_cmake/use_engine"; do
  for a in arc/unarc-rs/cpm.arc arj/arj_m0.arj bh/bh_stored_lh5.bh cab/cabextract/case-ascii.cab \
           gzip/data.tar.gz lha/lha_lh5_l1.lzh rar/libarchive/test_read_format_rar5_compressed.rar \
           tar/gnu_default.tar zip/deflate_6.zip zoo/zoo_lzw.zoo ha/ha0999_asc.ha pak/unarc-rs/license_crunched.pak \
           ../zipmeth/bzip2.zip ../zipmeth/lzma.zip ../zipmeth/zstd.zip; do
    rm -rf "$scratch/x"
    out=$(LD_LIBRARY_PATH=$lib "$prog" "$c/$a" "$scratch/x") || fail "$prog $a: $out"
    grep -q '^ok ' <<<"$out" || fail "$prog $a read nothing: $out"
    [ -n "$(find "$scratch/x" -type f)" ] || fail "$prog $a extracted nothing"
  done
  # PAK's own method 10: listed, but its data are refused with a clear message.
  out=$(LD_LIBRARY_PATH=$lib "$prog" "$c/pak/unarc-rs/license_crushed.pak" "$scratch/x") \
    && fail "$prog license_crushed.pak passed: $out"
  grep -q 'Unsupported compression method' <<<"$out" || fail "$prog license_crushed.pak: $out"
done

# The package: dependencies from the shared-library scan.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/deb" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/deb/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
contents=$(dpkg-deb -c "$deb")
[[ $depends == *libqt6widgets6* ]] || fail "the package does not depend on Qt: $depends"
# The ZIP methods' libraries (bzip2, LZMA and XZ, Zstandard).
for d in libbz2-1.0 liblzma5 libzstd1; do
  [[ $depends == *$d* ]] || fail "the package does not depend on $d: $depends"
done
[[ $contents == */libvorpex.so.1.22* ]] || fail "the package holds no libvorpex.so.1.22"
echo "install test: $(wc -l <<<"$contents") entries in $(basename "$deb"), installed programs ran"
