#!/usr/bin/env bash
# Builds and runs every test: a normal build (installed and packaged too), an ASan+UBSan build,
# the engine's thread test under TSan, and a short run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# Three builds of one tree: a compiler cache keeps the repeat runs short.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Installed as the package lays it out, for the install test.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr "${launcher[@]}"
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"
bash scripts/install_test.sh build/test

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORPEX_SANITIZE=ON "${launcher[@]}"
cmake --build build/asan -j "$jobs"
# Cases labelled "once" (sizes past the formats' limits, see tests/CMakeLists.txt)
# ran above; under the sanitizers they only take time.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE once

# The engine's archives on several threads under ThreadSanitizer (only the
# targets that test needs: under a minute with the compiler cache warm).
bash scripts/tsan.sh build/tsan

CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORPEX_FUZZ=ON "${launcher[@]}"
cmake --build build/fuzz -j "$jobs"
# The seeds replay in the first second; 5 s of new inputs each keeps the step short.
bash scripts/fuzz.sh build/fuzz "${FUZZ_SECONDS:-5}"
