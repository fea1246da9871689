#!/usr/bin/env bash
# Builds kavelin and libvorpex.so, then turns the bundled sample JAR into its descriptor.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORPEX_TESTS=OFF >/dev/null
cmake --build build/release
mkdir -p build/sample
cp samples/game.jar build/sample/game.jar
# Without a display kavelin picks the offscreen platform by itself.
build/release/bin/kavelin build/sample/game.jar
echo "descriptor: build/sample/game.jad"
cat build/sample/game.jad
