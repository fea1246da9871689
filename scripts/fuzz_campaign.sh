#!/usr/bin/env bash
# A fuzzing campaign that grows the kept corpora.
#
#   scripts/fuzz_campaign.sh [--build DIR] [--max-len N] TARGET... SECONDS
#   scripts/fuzz_campaign.sh --table
#
# TARGET is a fuzzer's name with or without fuzz_ (tar, fuzz_tar), or all.
# Each target runs for SECONDS, one after the other, starting from its kept
# corpus fuzz/corpus/<name>/ and its seeds fuzz/seeds/<name>/. Then
# libFuzzer's -merge=1 keeps what adds coverage beyond the seeds:
# fuzz/corpus/<name>/ becomes that minimal set (files named by their hash;
# the seeds, already in the tree, are not copied), so the next campaign and
# CI's short run (scripts/fuzz.sh) start where this one ended.
#
# Printed per target: executions and coverage (libFuzzer's final stats),
# findings (kept in build/fuzz-campaign/<name>/, never in the tree) and the
# corpus size. Totals over all campaigns (CPU seconds, executions, findings)
# are kept in fuzz/campaign.tsv; --table prints them.
# --max-len caps the inputs the fuzzer makes, so that the kept files stay small:
# by default 4096 bytes, more for the targets whose seeds need it (tar's
# sparse files, RAR volume sets). Longer seeds are cut to it while fuzzing;
# the merge reads them whole.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz; maxLen=""; table=0; args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift ;;
    --max-len) maxLen=$2; shift ;;
    --table) table=1 ;;
    *) args+=("$1") ;;
  esac
  shift
done
totals=fuzz/campaign.tsv

max_len_of() {
  if [ -n "$maxLen" ]; then echo "$maxLen"; return; fi
  case "$1" in
    walk_rar) echo 20480 ;;
    tar|walk_tar) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

print_table() {
  printf '%-22s %8s %14s %9s %9s %8s %9s\n' target cpu-s executions coverage findings files bytes
  [ -f "$totals" ] && grep -v '^#' "$totals" | sort | while IFS=$'\t' read -r t cpu ex cov nf; do
    local dir=fuzz/corpus/$t files=0 bytes=0
    if [ -d "$dir" ]; then
      files=$(find "$dir" -type f | wc -l)
      bytes=$(find "$dir" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
    fi
    printf '%-22s %8s %14s %9s %9s %8s %9s\n' "$t" "$cpu" "$ex" "$cov" "$nf" "$files" "$bytes"
  done
  return 0
}
if [ "$table" = 1 ]; then print_table; exit 0; fi

if [ ${#args[@]} -lt 2 ]; then
  sed -n '4,5p' "$0" | sed 's/^# *//' >&2
  exit 2
fi
secs=${args[-1]}
unset 'args[-1]'
case "$secs" in ''|*[!0-9]*) echo "SECONDS must be a whole number: $secs" >&2; exit 2 ;; esac

names=()
for t in "${args[@]}"; do
  if [ "$t" = all ]; then
    for f in "$build"/bin/fuzz_*; do [ -x "$f" ] && names+=("$(basename "${f#"$build"/bin/fuzz_}")"); done
  else
    names+=("${t#fuzz_}")
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM

# Adds one campaign's numbers to the totals of a target.
add_totals() {
  local t=$1 cpu=$2 ex=$3 cov=$4 nf=$5 line old
  # Campaigns over different targets may run side by side (one a core).
  exec 9>>"$build/campaign.lock"
  flock 9
  [ -f "$totals" ] || printf '# target\tcpu-seconds\texecutions\tcoverage\tfindings\n' >"$totals"
  old=$(awk -F'\t' -v t="$t" '$1 == t' "$totals")
  if [ -n "$old" ]; then
    IFS=$'\t' read -r _ ocpu oex _ onf <<<"$old"
    cpu=$((cpu + ocpu)); ex=$((ex + oex)); nf=$((nf + onf))
  fi
  line=$(printf '%s\t%s\t%s\t%s\t%s' "$t" "$cpu" "$ex" "$cov" "$nf")
  { grep -v "^$t	" "$totals" || true; echo "$line"; } >"$scratch/totals"
  { grep '^#' "$scratch/totals"; grep -v '^#' "$scratch/totals" | sort; } >"$totals"
  flock -u 9
}

status=0
for name in "${names[@]}"; do
  f=$build/bin/fuzz_$name
  if [ ! -x "$f" ]; then echo "== $name: no fuzzer $f" >&2; status=2; continue; fi
  corpus=fuzz/corpus/$name
  seeds=$PWD/fuzz/seeds/$name
  findings=$PWD/build/fuzz-campaign/$name
  work=$scratch/$name
  mkdir -p "$work/run" "$work/merged" "$findings" "$corpus"
  cp -R "$corpus/." "$work/run/"
  seedDirs=()
  [ -d "$seeds" ] && seedDirs=("$seeds")
  before=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)

  echo "== $name: ${secs}s from $(find "$corpus" -type f | wc -l) corpus files"
  set +e
  # The fuzzer's own CPU time (user + system), not the wall clock.
  { TIMEFORMAT='%U %S'; time "$f" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$findings/" -max_len="$(max_len_of "$name")" \
      "$work/run" "${seedDirs[@]}" >"$work/log" 2>&1; } 2>"$work/cpu"
  rc=$?
  set -e
  cpu=$(awk '{ printf "%d", $1 + $2 + 0.5 }' "$work/cpu")
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | awk '{ print $2 }' | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$work/log" | awk '{ print $2 }' | tail -n1)
  # A slow unit is no finding: under load the wall clock says little.
  found=$(( $(find "$findings" -type f ! -name 'slow-unit-*' | wc -l) - before ))
  if [ "$rc" != 0 ]; then
    tail -n 30 "$work/log"
    echo "== $name: the fuzzer ended with status $rc; findings in $findings/"
    status=1
  fi

  # The seeds first, so that only what adds to them is kept.
  [ -d "$seeds" ] && cp -R "$seeds/." "$work/merged/"
  if ! "$f" -merge=1 -rss_limit_mb=2048 -timeout=10 \
        "$work/merged" "$work/run" >"$work/merge.log" 2>&1; then
    tail -n 20 "$work/merge.log"
    echo "== $name: the merge failed; $corpus left as it was"
    status=1
    continue
  fi
  rm -rf "$corpus"; mkdir -p "$corpus"
  for m in "$work"/merged/*; do
    [ -f "$m" ] || continue
    [ -e "$seeds/$(basename "$m")" ] || cp "$m" "$corpus/"
  done
  add_totals "$name" "$cpu" "${execs:-0}" "${cov:-0}" "$found"
  echo "== $name: $cpu CPU-s, ${execs:-0} executions, coverage ${cov:-0}, $found findings," \
    "corpus $(find "$corpus" -type f | wc -l) files," \
    "$(find "$corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }') bytes"
  rm -rf "$work"
done
echo
print_table
exit $status
