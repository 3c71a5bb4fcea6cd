#!/bin/bash
# bench/windows-player-start.sh [RUNS]
# Windows card start-up under Wine: from starting a card whose cover is a 4000 x 3000 JPEG to
# the cover painted in its window, beside the Linux player ("Card.dat") on the same card content
# natively. Both on a private Xvfb without a window manager, timed by velmora-bench-first-paint
# (the window's centre turns the cover's centre colour). Wine runs in a fresh prefix made once,
# with its server and services already up (a recipient's Windows has its desktop up too), so
# the time is Wine's process start, the player's decode and the first paint. Also prints the
# sizes of both players. BUILD (default build/release) is the tree to build and take them from.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
B=${BUILD:-$here/build/release}
RUNS=${1:-9}
for t in convert Xvfb wine wineboot wineserver; do command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 2; }; done
if [ ! -f "$B/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELMORA_TESTS=OFF >/dev/null || exit 2
fi
cmake --build "$B" --target velmora-player velmora-windows-player velmora-bench-first-paint velmora-bench-make-card \
  >/dev/null || exit 2

W=$(mktemp -d)
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null
  kill "${xvfb:-}" 2>/dev/null
  rm -rf "$W"
}
trap cleanup EXIT INT TERM
C=$B/bench-corpus-player
mkdir -p "$C"
if [ ! -f "$C/cover4000.jpg" ]; then
  # The same photo-like cover as bench/player-start.sh.
  convert -size 1000x750 plasma:fractal -resize 4000x3000! -attenuate 0.4 +noise Gaussian \
    -fill '#2080E0' -draw 'rectangle 1600,1200 2400,1800' -quality 90 "$C/cover4000.jpg" || exit 2
  convert -size 800x600 xc:'#F0E0C0' "$C/back.jpg" || exit 2
fi
: >"$W/no-module"
make_card() {
  "$B/bin/velmora-bench-make-card" "$1" --stub "$2" --module "$3" --cover "$C/cover4000.jpg" \
    --background "$C/back.jpg" --line "Benchmark" || exit 2
}
make_card "$W/Card Bench.exe" "$B/bin/Card.dat" "$B/bin/MP.dat"
mkdir -p "$W/win"
make_card "$W/win/Card Bench.exe" "$B/bin/CardWindows.dat" "$W/no-module"

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$W/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$W/display" ] && break; sleep 0.05; done
[ -s "$W/display" ] || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=:$(head -n1 "$W/display")
export WINEPREFIX=$W/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" PULSE_SERVER=unix:/nonexistent
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 2; }
wineserver -p
wine cmd /c exit >/dev/null 2>&1

probe=$B/bin/velmora-bench-first-paint
linux=("$W/Card Bench.exe")
windows=(wine "$W/win/Card Bench.exe")
echo "# $(nproc --all) cores, load $(cut -d' ' -f1 /proc/loadavg), $RUNS rounds, $(date -u +%F); cover $(identify -format '%wx%h, %b' "$C/cover4000.jpg"); $(wine --version)"
"$probe" 32 128 224 "${linux[@]}" >/dev/null; "$probe" 32 128 224 "${windows[@]}" >/dev/null  # warm-up
: >"$W/linux"; : >"$W/windows"
for _ in $(seq "$RUNS"); do
  "$probe" 32 128 224 "${linux[@]}" >>"$W/linux" || { echo "the Linux card's cover never showed" >&2; exit 1; }
  "$probe" 32 128 224 "${windows[@]}" >>"$W/windows" || { echo "the Windows card's cover never showed" >&2; exit 1; }
done
med() { sort -g "$1" | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%.1f ms (min %.1f, max %.1f)", m, v[1], v[NR]}'; }
echo "Linux card (Card.dat) start to first painted cover:              $(med "$W/linux")"
echo "Windows card (CardWindows.dat, Wine) start to first painted cover: $(med "$W/windows")"
ml=$(sort -g "$W/linux" | awk '{v[NR]=$1} END {print (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}')
mw=$(sort -g "$W/windows" | awk '{v[NR]=$1} END {print (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}')
awk -v l="$ml" -v w="$mw" 'BEGIN { printf "ratio Windows-under-Wine / Linux: %.2f\n", w / l }'
echo "Card.dat: $(stat -c %s "$B/bin/Card.dat") bytes; CardWindows.dat: $(stat -c %s "$B/bin/CardWindows.dat") bytes"
