#!/bin/bash
# bench/run.sh [CORPUS] [RUNS]
# Picture benchmarks: builds velmora-bench-pictures with -O2 in build/release, makes the corpus
# with make-corpus.sh (once; about 1-2 minutes), then times our work against established tools,
# each pair alternating (A B A B ..., one warm-up) so that drift hits both sides alike.
# Prints median wall seconds (min-max), the median of the per-pair ratios to the floor, and the
# peak RSS of our side.
#   thumb    40 JPEGs 4000x3000 -> 140x92 in one process   floor: djpeg -scale 1/8 per file
#            (vipsthumbnail, one process, alongside)            goal: ratio <= 1.10
#   preview  16000x12000 JPEG -> fitted 800x600 (streaming)  floor: djpeg full-size decode
#                                                               goal: ratio <= 1.10, RSS < 32 MiB
#   encode   4000x3000 BMP -> JPEG quality 90                floor: cjpeg -quality 90
#                                                               goal: ratio <= 1.15
#   formats  4000x3000 TIFF/TGA/BMP/PCX/PSD thumbnails       floor: vipsthumbnail; convert alongside
# Needs deps/bench.txt installed (libjpeg-turbo-progs, imagemagick, libvips-tools, time).
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
B=$here/build/release
C=${1:-$B/bench-corpus}
RUNS=${2:-5}

corpus_script=""
for d in "$here/../shared/bench" "$here/shared/bench" /work/shared/bench; do
  [ -f "$d/make-corpus.sh" ] && { corpus_script=$d/make-corpus.sh; break; }
done
for t in djpeg cjpeg vipsthumbnail convert /usr/bin/time cmake; do
  command -v "$t" >/dev/null || { echo "missing: $t (install deps/bench.txt)" >&2; exit 2; }
done

cmake -S "$here" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELMORA_TESTS=OFF >/dev/null || exit 2
cmake --build "$B" --target velmora-bench-pictures -j2 >/dev/null || exit 2
BIN=$B/bin/velmora-bench-pictures

if [ ! -f "$C/corpus.md5" ]; then
  [ -n "$corpus_script" ] || { echo "make-corpus.sh not found" >&2; exit 2; }
  sh "$corpus_script" "$C" || exit 2
fi

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT INT TERM
O=$W/out; mkdir -p "$O"
export VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1

echo "# $(nproc) cores, $RUNS paired runs per row, $(date -u +%F), $(djpeg -version 2>&1 | head -1)"

# run CMD -> "wall_us rss_kb rc"
run() {
  local t0 t1 rc
  t0=${EPOCHREALTIME/[.,]/}
  /usr/bin/time -f %M -o "$W/rss" sh -c "$1" >/dev/null 2>"$W/err"; rc=$?
  t1=${EPOCHREALTIME/[.,]/}
  echo "$(( t1 - t0 )) $(tail -n 1 "$W/rss") $rc"
}

# median min max of a column
stats() {
  awk -v c="$2" '{print $c}' "$1" | sort -g | awk '
    {v[NR]=$1} END {m = (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; print m, v[1], v[NR]}'
}

hdr() {
  echo
  echo "== $1"
  printf '%-46s %8s  %-15s  %6s %-13s %8s\n' "command" "median_s" "min-max" "ratio" "(min-max)" "peak_MiB"
}

# pair LABEL CMD FLOOR_CMD FLOOR_LABEL: prints the command's row; the floor's row is printed by floor_row
pair() {
  local label=$1 a=$2 b=$3 i ra rb fail=""
  : > "$W/a"; : > "$W/b"; : > "$W/ratio"
  run "$a" >/dev/null; run "$b" >/dev/null
  for ((i = 1; i <= RUNS; i++)); do
    ra=$(run "$a"); rb=$(run "$b")
    echo "$ra" >> "$W/a"; echo "$rb" >> "$W/b"
    set -- $ra; [ "$3" = 0 ] || fail="FAILED rc=$3 $(head -c 100 "$W/err" | tr '\n' ' ')"
    awk -v x="${ra%% *}" -v y="${rb%% *}" 'BEGIN{print x/y}' >> "$W/ratio"
  done
  line "$label" "$W/a" "$W/ratio" "$fail"
  cp "$W/b" "$W/last_floor"
}

line() { # LABEL SAMPLES [RATIOS] [NOTE]
  local med min max rmed rmin rmax rss
  read -r med min max < <(stats "$2" 1)
  read -r rss _ _ < <(stats "$2" 2)
  if [ -n "${3:-}" ]; then read -r rmed rmin rmax < <(stats "$3" 1); else rmed=1; rmin=1; rmax=1; fi
  printf '%-46s %8.3f  %7.3f-%-7.3f  %6.2f (%.2f-%.2f)  %8.1f  %s\n' "$1" \
    "$(awk -v v="$med" 'BEGIN{print v/1e6}')" "$(awk -v v="$min" 'BEGIN{print v/1e6}')" \
    "$(awk -v v="$max" 'BEGIN{print v/1e6}')" "$rmed" "$rmin" "$rmax" \
    "$(awk -v k="$rss" 'BEGIN{print k/1024}')" "${4:-}"
}

J=$(ls "$C"/photo_*.jpg | tr '\n' ' ')
hdr "thumb: $(echo $J | wc -w) JPEGs 4000x3000 -> fit 140x92 (floor: djpeg -scale 1/8 per file)"
FLOOR="for f in $J; do djpeg -scale 1/8 -outfile /dev/null \$f; done"
pair "velmora thumbs (1 process)" "$BIN thumbs $J" "$FLOOR"
pair "vipsthumbnail -s 140x92> (1 process)" "vipsthumbnail -s '140x92>' -o $O/%s.ppm $J" "$FLOOR"
line "djpeg -scale 1/8 (loop) [floor]" "$W/last_floor"

H=$C/huge.jpg
hdr "preview: 16000x12000 JPEG -> fit 800x600 (floor: djpeg full-size decode)"
pair "velmora preview 800x600 (streaming)" "$BIN preview $H 800x600" "djpeg -outfile /dev/null $H"
pair "vipsthumbnail -s 800x600" "vipsthumbnail -s 800x600 -o $O/%s.ppm $H" "djpeg -outfile /dev/null $H"
line "djpeg full-size decode [floor]" "$W/last_floor"

hdr "encode: 4000x3000 BMP -> JPEG quality 90 (floor: cjpeg -quality 90)"
pair "velmora decode BMP + EncodeJpeg q90" "$BIN encode $C/picture.bmp $O/e.jpg" \
  "cjpeg -quality 90 -outfile $O/c.jpg $C/picture.bmp"
line "cjpeg -quality 90 [floor]" "$W/last_floor"

for x in tif tga bmp pcx psd; do
  P=$C/picture.$x
  hdr "$x: 4000x3000 -> fit 140x92 (floor: vipsthumbnail)"
  if ! "$BIN" thumbs "$P" >/dev/null 2>&1; then
    echo "velmora: no decoder for .$x in this tree yet (skipped)"
    continue
  fi
  FLOOR="vipsthumbnail -s '140x92>' -o $O/%s.ppm $P"
  pair "velmora thumbs" "$BIN thumbs $P" "$FLOOR"
  pair "convert -thumbnail" "convert -limit thread 1 $P -thumbnail '140x92>' $O/t.ppm" "$FLOOR"
  line "vipsthumbnail [floor]" "$W/last_floor"
done
