#!/usr/bin/env bash
# Short run of every fuzzer of a fuzz build (what CI runs).
#
#   scripts/fuzz.sh [BUILD] [SECONDS]
#       Every fuzzer for SECONDS (default 10), one per core, starting from
#       its kept corpus fuzz/corpus/<name without fuzz_>/ and its seeds
#       fuzz/seeds/<name>/. The corpus is worked on in a scratch copy, so the
#       run writes nothing into the tree; a failing input is printed in hex.
#
# Campaigns that grow the kept corpora: scripts/fuzz_campaign.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/fuzz}
secs=${2:-10}
par=$(nproc)

# Every fuzzer's scratch corpus and log live below one folder, removed however the run ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

# Absolute: some fuzzers change the current directory as they run.
seeds_of() {
  local dir="$PWD/fuzz/seeds/${1#fuzz_}"
  [ -d "$dir" ] && echo "$dir"
  return 0
}

short_one() {
  local f=$1 name work
  name=$(basename "$f")
  work=$scratch/$name
  mkdir -p "$work/corpus"
  [ -d "fuzz/corpus/${name#fuzz_}" ] && cp -R "fuzz/corpus/${name#fuzz_}/." "$work/corpus/"
  # shellcheck disable=SC2046
  if "$f" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
        -artifact_prefix="$work/" "$work/corpus" $(seeds_of "$name") >"$work.log" 2>&1; then
    echo "== $name (${secs}s) ok"
  else
    echo "== $name (${secs}s) FAILED"; tail -n 60 "$work.log"
    for a in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
      [ -f "$a" ] && { echo "input ($a):"; od -An -tx1 "$a" | head -40; }
    done
  fi
}

# One fuzzer per core; each writes its verdict to a file of its own.
mkdir "$scratch/verdicts"
status=0; ran=0; running=0
for f in "$build"/bin/fuzz_*; do
  [ -x "$f" ] || continue
  ( short_one "$f" >"$scratch/verdicts/$(basename "$f")" 2>&1 || true; ) &
  ran=$((ran + 1)); running=$((running + 1))
  if [ "$running" -ge "$par" ]; then wait -n || true; running=$((running - 1)); fi
done
wait
for l in "$scratch"/verdicts/*; do
  [ -f "$l" ] || continue
  cat "$l"; grep -q "FAILED" "$l" && status=1
done
echo "fuzzers run: $ran"
exit $status
