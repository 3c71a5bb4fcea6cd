#!/bin/bash
# bench/browser.sh [CORPUS] [ROUNDS]
# The thumbnail browser as a user meets it, on the photo-like 4000x3000 JPEGs of the picture
# corpus (make-corpus.sh, shared with bench/run.sh; made once, 1-2 minutes):
#   respond  500 JPEGs (links to the 40 photos) thumbnailed while the view scrolls end to end
#            and back: gaps between ticks of a 5 ms timer on the UI thread
#                                           goal: median <= 16 ms, worst <= 33 ms
#   first    from the folder's choice to the 12th visible thumbnail painted, against one
#            process decoding the same 12 files with libjpeg at 1/8     goal: ratio <= 1.15
#   large    10,000 JPEGs (links): first visible thumbnails painted      goal: <= 1 s
# Builds velmora-bench-browser with -O2 in build/release and runs it on the offscreen platform.
# Run it on a quiet machine: it waits while the 1-minute load average is above 1.5.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
B=$here/build/release
C=${1:-$B/bench-corpus}
ROUNDS=${2:-5}

corpus_script=""
for d in "$here/../shared/bench" "$here/shared/bench" /work/shared/bench; do
  [ -f "$d/make-corpus.sh" ] && { corpus_script=$d/make-corpus.sh; break; }
done

cmake -S "$here" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$B" --target velmora-bench-browser >/dev/null
BIN=$B/bin/velmora-bench-browser

if [ ! -f "$C/corpus.md5" ] || ! (cd "$C" && md5sum -c --quiet corpus.md5 >/dev/null 2>&1); then
  [ -n "$corpus_script" ] || { echo "make-corpus.sh not found" >&2; exit 2; }
  sh "$corpus_script" "$C"
fi

# The folders are hard links into the corpus, so they live on its file system.
W=$B/bench-browser-folders
rm -rf "$W"
trap 'rm -rf "$W"' EXIT INT TERM
mkdir -p "$W/500" "$W/12" "$W/10000"
photos=("$C"/photo_*.jpg)
for i in $(seq 0 499); do ln "${photos[$((i % ${#photos[@]}))]}" "$W/500/$(printf 'p%03d.jpg' "$i")"; done
for i in $(seq 0 11); do ln "${photos[$i]}" "$W/12/$(printf 'p%02d.jpg' "$i")"; done
for i in $(seq 0 9999); do ln "${photos[$((i % ${#photos[@]}))]}" "$W/10000/$(printf 'p%05d.jpg' "$i")"; done

quiet() {
  local load tries=0
  while load=$(cut -d' ' -f1 /proc/loadavg); awk -v l="$load" 'BEGIN{exit !(l > 1.5)}'; do
    if [ $((tries++)) -ge 30 ]; then echo "# load still $load: measuring anyway" >&2; return; fi
    sleep 20
  done
}

export QT_QPA_PLATFORM=offscreen
echo "# $(nproc --all) cores, $ROUNDS rounds, $(date -u +%F), load $(cut -d' ' -f1-3 /proc/loadavg)"
quiet; "$BIN" first "$W/12" "$ROUNDS"
quiet; "$BIN" large "$W/10000" "$ROUNDS"
quiet; "$BIN" respond "$W/500" "$(( ROUNDS < 3 ? ROUNDS : 3 ))"
