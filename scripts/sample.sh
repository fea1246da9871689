#!/usr/bin/env bash
# Builds kavelin and runs it on the bundled sample JAR, headless when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORPEX_TESTS=OFF >/dev/null
cmake --build build/release --target kavelin
mkdir -p build/sample
rm -f build/sample/game.jad
cp samples/game.jar build/sample/game.jar
# Without a display kavelin picks the offscreen platform by itself; it exits
# with 0 when the archive was opened.
build/release/bin/kavelin build/sample/game.jar
if [ -f build/sample/game.jad ]; then
  echo "descriptor: build/sample/game.jad"
  cat build/sample/game.jad
else
  echo "kavelin listed build/sample/game.jar (no descriptor is written yet)"
fi
