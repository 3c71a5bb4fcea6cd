#!/bin/bash
# bench/player-start.sh [RUNS]
# Card start-up: from starting a card whose cover is a 4000 x 3000 JPEG to the cover painted in
# its window, beside feh showing the same picture scaled into a window of the same size (feh
# decodes with imlib2 and scales down). Both run on a private Xvfb without a window manager;
# velmora-bench-first-paint starts each and watches the window's centre for the picture's
# centre colour. Goal: the card is no slower than feh. Also prints the sizes of Card.dat and
# MP.dat. Needs feh and imagemagick (deps/bench.txt).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
B=$here/build/release
RUNS=${1:-9}
for t in feh convert Xvfb; do command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 2; }; done
cmake -S "$here" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELMORA_TESTS=OFF >/dev/null || exit 2
cmake --build "$B" --target velmora-player velmora-bench-first-paint velmora-bench-make-card -j2 >/dev/null || exit 2

W=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$W"' EXIT INT TERM
C=$B/bench-corpus-player
mkdir -p "$C"
if [ ! -f "$C/cover4000.jpg" ]; then
  # A photo-like picture (noise costs the decoder like a photo does) with a plain centre.
  convert -size 1000x750 plasma:fractal -resize 4000x3000! -attenuate 0.4 +noise Gaussian \
    -fill '#2080E0' -draw 'rectangle 1600,1200 2400,1800' -quality 90 "$C/cover4000.jpg" || exit 2
  convert -size 800x600 xc:'#F0E0C0' "$C/back.jpg" || exit 2
fi
"$B/bin/velmora-bench-make-card" "$W/Card Bench.exe" --stub "$B/bin/Card.dat" --module "$B/bin/MP.dat" \
  --cover "$C/cover4000.jpg" --background "$C/back.jpg" --line "Benchmark" || exit 2

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$W/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$W/display" ] && break; sleep 0.05; done
[ -s "$W/display" ] || { echo "Xvfb did not start" >&2; exit 2; }
export DISPLAY=:$(head -n1 "$W/display")
# The card's window for this screen: 85 % of it, in the picture's proportions.
ww=1224 wh=918
probe=$B/bin/velmora-bench-first-paint
card=(env PULSE_SERVER=unix:/nonexistent "$W/Card Bench.exe")
fehcmd=(feh --no-menus -g ${ww}x${wh} --scale-down "$C/cover4000.jpg")

echo "# $(nproc --all) cores, $RUNS rounds, $(date -u +%F); cover $(identify -format '%wx%h, %b' "$C/cover4000.jpg")"
"$probe" 32 128 224 "${card[@]}" >/dev/null; "$probe" 32 128 224 "${fehcmd[@]}" >/dev/null  # warm-up
: > "$W/card"; : > "$W/feh"
for _ in $(seq "$RUNS"); do
  "$probe" 32 128 224 "${card[@]}" >> "$W/card" || { echo "the card's cover never showed" >&2; exit 1; }
  "$probe" 32 128 224 "${fehcmd[@]}" >> "$W/feh" || { echo "feh's picture never showed" >&2; exit 1; }
done
med() { sort -g "$1" | awk '{v[NR]=$1} END {m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; printf "%.1f ms (min %.1f, max %.1f)", m, v[1], v[NR]}'; }
mc=$(sort -g "$W/card" | awk '{v[NR]=$1} END {print (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}')
mf=$(sort -g "$W/feh" | awk '{v[NR]=$1} END {print (NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2}')
echo "card start to first painted cover: $(med "$W/card")"
echo "feh  start to first painted picture: $(med "$W/feh")"
awk -v c="$mc" -v f="$mf" 'BEGIN { r = c / f; printf "ratio card/feh: %.2f  goal <= 1.00: %s\n", r, (r <= 1.0 ? "met" : "NOT met") }'
echo "Card.dat: $(stat -c %s "$B/bin/Card.dat") bytes; MP.dat: $(stat -c %s "$B/bin/MP.dat") bytes"
