#!/usr/bin/env bash
# The engine's tests that run archives on several threads, under
# ThreadSanitizer: a build of only what they need (build/tsan, or $1).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/tsan}
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPEX_TSAN=ON -DVORPEX_GUI=OFF "${launcher[@]}"
cmake --build "$build" -j "$(nproc)" -t test_engine
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$build" -R '^Engine\.TwoArchivesOnTwoThreads$' --output-on-failure
