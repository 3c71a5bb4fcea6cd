#!/usr/bin/env bash
# bench/ui-gaps.sh [ROUNDS]: the largest gap between the ticks of a 5 ms timer on the
# user-interface thread (default 5 rounds, one process each, medians reported):
#   - start-up with no sound server, its socket missing, and one that accepts and never answers
#     (the window is made from the event loop after the splash's first paint, as the program
#     does; "until first frame" holds making the main window and its first paint, "after" the
#     3 s that follow, where the sound server is looked for, the devices are set up and the
#     first folders are listed);
#   - the music step listing a folder of 10,000 MIDI files.
# Each case runs twice: with no desktop named (no icon theme, as in CI) and with
# XDG_CURRENT_DESKTOP=GNOME (a desktop that names an icon theme).
# Builds an optimised copy in build/release and runs under a private Xvfb. Goal: the worst gap
# after the first frame, and while listing, at most 33 ms; the making of the window and its first
# frame at most 150 ms. Every figure is printed as the median, then each round's value.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
build=$here/build/release
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON >/dev/null
nice cmake --build "$build" --target velmora-bench-ui-gaps velmora_assets -j2 >/dev/null
bin=$build/bin/velmora-bench-ui-gaps

work=$(mktemp -d)
display=:$((120 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
sleep 1
export DISPLAY=$display

mkdir -p "$work/music"
for i in $(seq -w 1 10000); do : > "$work/music/tune$i.mid"; done

median() { sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; ++i) if ($i == k) print $(i + 1) }'; }

run() {  # LABEL ARGS... -> every figure the program prints: median (each round)
  local label=$1; shift
  : > "$work/out"
  for _ in $(seq "$rounds"); do "$bin" "$@" 2>/dev/null | tail -n 1 >> "$work/out"; done
  printf '%s\n' "$label"
  for k in $(head -n 1 "$work/out" | awk '{ for (i = 1; i < NF; i += 2) print $i }'); do
    printf '    %-32s %8s   (%s)\n' "$k" "$(field "$k" < "$work/out" | median)" "$(field "$k" < "$work/out" | tr '\n' ' ' | sed 's/ $//')"
  done
  cat "$work/out" > "$work/last"
}

echo "# medians of $rounds rounds, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%F)"
for desktop in "" GNOME; do
  export XDG_CURRENT_DESKTOP=$desktop
  echo "## XDG_CURRENT_DESKTOP=${desktop:-(none: no icon theme)}"
  run "start-up, no server (socket missing)" startup missing
  run "start-up, server that never answers" startup silent
  run "music list, 10,000 files" musiclist "$work/music"
done
