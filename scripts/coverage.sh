#!/usr/bin/env bash
# Line coverage of library/ under the tests and the fuzz corpora, with
# clang-14's source-based coverage. Not part of CI: it builds a tree of its
# own and runs every test, so run it niced on a shared machine.
#
#   nice -n 19 bash scripts/coverage.sh [BUILD [TARGET...]]   (default build/coverage, everything)
#
# Builds the test programs and the fuzz targets (no Qt parts) with
# -fprofile-instr-generate -fcoverage-mapping, runs each test program once,
# replays every fuzz target's kept corpus and seeds (fuzz/corpus/<name>,
# fuzz/seeds/<name>) once, merges the profiles and prints two tables: lines
# covered per folder of library/ (per format for the readers), and the 20
# least-covered functions of library/readers, library/zip and library/detect.
# TARGETs build and run only those programs (a quick look at one format).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/coverage}
targets=("${@:2}")
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# -O1: the counters do not depend on the optimisation, the build time does.
# No compiler cache: its relative paths would end up in the coverage mapping.
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER= \
  -DVORPEX_COVERAGE=ON -DVORPEX_GUI=OFF >/dev/null
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build" -j "$jobs" -t "${targets[@]}"
else
  cmake --build "$build" -j "$jobs"
fi

prof=$PWD/$build/profiles
rm -rf "$prof"; mkdir -p "$prof"
# The programs run in a scratch folder: what they leave there goes with it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each test program once with all its cases (ctest's one process a case
# would only add start-ups); %4m: a program merges its runs into four files
# of its own as it goes, the programs the tests start included.
export VORPEX_FIXTURES=$PWD/tests/fixtures
failed=0
for t in "$build"/bin/test_*; do
  [ -x "$t" ] || continue
  ( cd "$work" && LLVM_PROFILE_FILE="$prof/test-%4m.profraw" "$OLDPWD/$t" --gtest_brief=1 ) \
    >"$prof/$(basename "$t").log" 2>&1 || { failed=$((failed + 1)); echo "coverage: $(basename "$t") failed" >&2; }
done
echo "test programs failed: $failed"

# Replay only (-runs=0): every kept input once, nothing new.
for f in "$build"/bin/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f"); dirs=()
  for d in "$PWD/fuzz/corpus/${name#fuzz_}" "$PWD/fuzz/seeds/${name#fuzz_}"; do [ -d "$d" ] && dirs+=("$d"); done
  [ ${#dirs[@]} -gt 0 ] || continue
  LLVM_PROFILE_FILE="$prof/fuzz-%4m.profraw" "$f" -runs=0 -rss_limit_mb=2048 -timeout=30 \
    -artifact_prefix="$work/" "${dirs[@]}" \
    >"$prof/$name.log" 2>&1 || echo "coverage: $name ended with status $?, see $prof/$name.log" >&2
done

llvm-profdata-14 merge -sparse "$prof"/*.profraw -o "$prof/all.profdata"
objects=()
for f in "$build"/bin/*; do
  [ -f "$f" ] && [ -x "$f" ] && file -b "$f" | grep -q ELF && objects+=(-object "$f")
done
objects=("${objects[@]:1}")   # the first is llvm-cov's positional binary
cov=(llvm-cov-14)

"${cov[@]}" export -summary-only -instr-profile="$prof/all.profdata" "${objects[@]}" "$PWD/library" \
  >"$prof/summary.json"
mapfile -t sources < <(find "$PWD/library/readers" "$PWD/library/zip" "$PWD/library/detect" -name '*.cpp' | sort)
"${cov[@]}" report -show-functions -Xdemangler=c++filt -instr-profile="$prof/all.profdata" "${objects[@]}" \
  "${sources[@]}" >"$prof/functions.txt"

python3 - "$prof/summary.json" "$prof/functions.txt" "$PWD/" <<'EOF'
import collections, json, os, re, sys
summary, functions, root = sys.argv[1:4]

def group(path):
    path = os.path.normpath(path)
    parts = (path[len(root):] if path.startswith(root) else path).split('/')
    if parts[:2] == ['library', 'readers']:
        if parts[2] == 'rar':
            return 'library/readers: rar'
        m = re.match(r'un(\w+)\.', parts[2])
        return 'library/readers: ' + (m.group(1) if m else 'codecs, reader run')
    return '/'.join(parts[:2]) if len(parts) > 2 else 'library (front)'

rows = collections.defaultdict(lambda: [0, 0])
for f in json.load(open(summary))['data'][0]['files']:
    if not os.path.normpath(f['filename']).startswith(root + 'library/'):
        continue
    l = f['summary']['lines']
    r = rows[group(f['filename'])]
    r[0] += l['covered']; r[1] += l['count']
tot = [sum(r[0] for r in rows.values()), sum(r[1] for r in rows.values())]
print('| part of library/ | lines | covered | % |')
print('|---|---:|---:|---:|')
for k in sorted(rows):
    c, n = rows[k]
    print(f'| {k} | {n} | {c} | {100.0 * c / n:.1f} |')
print(f'| **all** | {tot[1]} | {tot[0]} | {100.0 * tot[0] / tot[1]:.1f} |')

# llvm-cov's function table: a name, then (count, missed, cover) for the
# regions, the lines and, where shown, the branches.
fn = []
file = None
for line in open(functions):
    if line.startswith('File '):
        file = os.path.normpath(line.split("'")[1])[len(root):]
        continue
    m = re.match(r'^(.*?\S)\s+((?:\d+\s+\d+\s+(?:[\d.]+%|-)\s*){2,})$', line)
    if not m or file is None or m.group(1) == 'TOTAL':
        continue
    triples = re.findall(r'(\d+)\s+(\d+)\s+(?:[\d.]+%|-)', m.group(2))
    lines, missed = int(triples[1][0]), int(triples[1][1])
    if lines:
        fn.append(((lines - missed) / lines, -lines, m.group(1), file, lines, missed))
fn = sorted(f for f in fn if f[4] >= 5)[:20]
print()
print('| function | file | lines | not run | covered % |')
print('|---|---|---:|---:|---:|')
for cover, _, name, file, lines, missed in fn:
    print(f'| `{name[:100]}` | {file} | {lines} | {missed} | {100.0 * cover:.1f} |')
EOF
