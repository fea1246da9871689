#!/usr/bin/env bash
# Builds kavelin (with libvorpex.so beside it) and writes the bundled sample's
# descriptor, headless when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORPEX_TESTS=OFF >/dev/null
cmake --build build/release --target kavelin
mkdir -p build/sample
rm -f build/sample/game.jad
cp samples/game.jar build/sample/game.jar
# Without a display kavelin picks the offscreen platform by itself; it exits
# with 0 once the descriptor is saved beside the archive.
build/release/bin/kavelin build/sample/game.jar
echo "descriptor: build/sample/game.jad"
cat build/sample/game.jad
