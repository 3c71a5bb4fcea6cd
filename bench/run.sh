#!/bin/bash
# bench/run.sh [CORPUS] [RUNS]
# Picture benchmarks: builds velmora-bench-pictures with -O2 in build/release, makes the corpus
# with make-corpus.sh (once; about 1-2 minutes; reused while its corpus.md5 checks out), then
# times our work against established tools. Every row of a group runs once per round (one
# warm-up round first), so that drift hits all sides alike. Prints median wall seconds
# (min-max), the median of the per-round ratios to the group's floor, the peak RSS, and at the
# end one summary table with each goal and whether it is met.
#   thumb    40 JPEGs 4000x3000 -> 140x92 in one process   floor: the same 40 decodes at the
#            same DCT scale in one process (bench/jpeg_floor.c)  goal: ratio <= 1.10
#            (vipsthumbnail, one process, and djpeg per file alongside)
#   preview  16000x12000 JPEG -> fitted 800x600 (streaming)  floor: djpeg full-size decode
#                                                               goal: ratio <= 1.10, RSS < 32 MiB
#   encode   4000x3000 BMP -> JPEG quality 90                floor: cjpeg -quality 90
#                                                               goal: ratio <= 1.15
#   formats  4000x3000 TIFF/TGA/BMP/PCX/PSD thumbnails       floor: the faster of vipsthumbnail
#                                                               and convert, per round; goal <= 1.00
# Needs deps/bench.txt installed (libjpeg-turbo-progs, imagemagick, libvips-tools, time).
# Run it on a quiet machine: it waits while the 1-minute load average is above 1.5
# (BENCH_MAX_LOAD). BENCH_GROUPS picks groups (default: "thumb preview encode formats").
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
cmake --build "$B" --target velmora-bench-pictures velmora-bench-jpeg-floor -j2 >/dev/null || exit 2
BIN=$B/bin/velmora-bench-pictures
FLOOR=$B/bin/velmora-bench-jpeg-floor

if [ ! -f "$C/corpus.md5" ] || ! (cd "$C" && md5sum -c --quiet corpus.md5 >/dev/null 2>&1); then
  [ -n "$corpus_script" ] || { echo "make-corpus.sh not found" >&2; exit 2; }
  sh "$corpus_script" "$C" || exit 2
fi

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT INT TERM
O=$W/out; mkdir -p "$O"
export VIPS_CONCURRENCY=1 OMP_NUM_THREADS=1
: > "$W/summary"

PICK=" ${BENCH_GROUPS:-thumb preview encode formats} "
want() { [[ $PICK == *" $1 "* ]]; }

quiet() { # waits up to 10 minutes for the 1-minute load to fall to BENCH_MAX_LOAD (1.5)
  local load tries=0
  while load=$(cut -d' ' -f1 /proc/loadavg); awk -v l="$load" -v m="${BENCH_MAX_LOAD:-1.5}" 'BEGIN{exit !(l > m)}'; do
    if [ $((tries++)) -ge 30 ]; then echo "# load still $load: measuring anyway" >&2; return; fi
    sleep 20
  done
}

echo "# $(nproc --all) cores, $RUNS rounds per group, $(date -u +%F), $(djpeg -version 2>&1 | head -1)"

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

line() { # LABEL SAMPLES RATIOS [NOTE]
  local med min max rmed rmin rmax rss
  read -r med min max < <(stats "$2" 1)
  read -r _ _ rss < <(stats "$2" 2)
  read -r rmed rmin rmax < <(stats "$3" 1)
  [ -n "$rss" ] && [ "$rss" != 0 ] && rss=$(awk -v k="$rss" 'BEGIN{printf "%.1f", k/1024}') || rss=-
  printf '%-46s %8.3f  %7.3f-%-7.3f  %6.2f (%.2f-%.2f)  %8s  %s\n' "$1" \
    "$(awk -v v="$med" 'BEGIN{print v/1e6}')" "$(awk -v v="$min" 'BEGIN{print v/1e6}')" \
    "$(awk -v v="$max" 'BEGIN{print v/1e6}')" "$rmed" "$rmin" "$rmax" "$rss" "${4:-}"
}

# group KEY FLOOR GOAL RSS_GOAL_MIB LABEL CMD [LABEL CMD]...
# The first pair is ours, the rest are the anchors. FLOOR is the index (1 = first anchor) of the
# anchor that is the floor, or "min" for the faster anchor of each round. RSS_GOAL_MIB "-": none.
group() {
  local key=$1 floor=$2 goal=$3 rssgoal=$4 i k n r t fmin fail=""
  shift 4
  local -a labels=() cmds=()
  while [ $# -ge 2 ]; do labels+=("$1"); cmds+=("$2"); shift 2; done
  n=${#cmds[@]}
  for ((k = 0; k < n; k++)); do : > "$W/s$k"; : > "$W/r$k"; done
  : > "$W/floor"
  quiet
  for ((k = 0; k < n; k++)); do run "${cmds[k]}" >/dev/null; done
  for ((i = 1; i <= RUNS; i++)); do
    quiet
    for ((k = 0; k < n; k++)); do
      r=$(run "${cmds[k]}"); echo "$r" >> "$W/s$k"
      set -- $r
      [ "$k" = 0 ] && [ "$3" != 0 ] && fail="FAILED rc=$3 $(head -c 100 "$W/err" | tr '\n' ' ')"
    done
    if [ "$floor" = min ]; then
      fmin=$(for ((k = 1; k < n; k++)); do tail -n 1 "$W/s$k" | cut -d' ' -f1; done | sort -g | head -n 1)
    else
      fmin=$(tail -n 1 "$W/s$floor" | cut -d' ' -f1)
    fi
    echo "$fmin" >> "$W/floor"
    for ((k = 0; k < n; k++)); do
      t=$(tail -n 1 "$W/s$k" | cut -d' ' -f1)
      awk -v x="$t" -v y="$fmin" 'BEGIN{print x/y}' >> "$W/r$k"
    done
  done
  for ((k = 0; k < n; k++)); do
    if [ "$k" = 0 ]; then line "${labels[k]}" "$W/s$k" "$W/r$k" "$fail"
    elif [ "$floor" = "$k" ]; then line "${labels[k]} [floor]" "$W/s$k" "$W/r$k"
    else line "${labels[k]}" "$W/s$k" "$W/r$k"; fi
  done
  [ "$floor" = min ] && line "faster anchor per round [floor]" "$W/floor" <(yes 1 | head -n "$RUNS")
  # Summary: ours, floor, ratio, RSS, goal met.
  local med fmed rmed rmin rmax rss met=yes
  read -r med _ _ < <(stats "$W/s0" 1)
  read -r fmed _ _ < <(stats "$W/floor" 1)
  read -r rmed rmin rmax < <(stats "$W/r0" 1)
  read -r _ _ rss < <(stats "$W/s0" 2)
  awk -v r="$rmed" -v g="$goal" 'BEGIN{exit !(r <= g)}' || met=no
  if [ "$rssgoal" != - ]; then
    awk -v k="$rss" -v g="$rssgoal" 'BEGIN{exit !(k / 1024 < g)}' || met=no
    rssgoal="< $rssgoal MiB"
  else
    rssgoal=""
  fi
  [ -n "$fail" ] && met=FAILED
  printf '%-10s %8.3f %8.3f  %5.2f (%.2f-%.2f)  %7.1f   <= %-5s %-11s %s\n' "$key" \
    "$(awk -v v="$med" 'BEGIN{print v/1e6}')" "$(awk -v v="$fmed" 'BEGIN{print v/1e6}')" \
    "$rmed" "$rmin" "$rmax" "$(awk -v k="$rss" 'BEGIN{print k/1024}')" "$goal" "$rssgoal" "$met" >> "$W/summary"
}

J=$(ls "$C"/photo_*.jpg | tr '\n' ' ')
if want thumb; then
hdr "thumb: $(echo $J | wc -w) JPEGs 4000x3000 -> fit 140x92 (floor: the same decodes in one process)"
group thumb 1 1.10 - \
  "velmora thumbs (1 process)" "$BIN thumbs $J" \
  "libjpeg-turbo 1/8 decode, rows dropped (1 process)" "$FLOOR $J" \
  "vipsthumbnail -s 140x92> (1 process)" "vipsthumbnail -s '140x92>' -o $O/%s.ppm $J" \
  "djpeg -scale 1/8 (a process per file)" "for f in $J; do djpeg -scale 1/8 -outfile /dev/null \$f; done"
fi

H=$C/huge.jpg
if want preview; then
hdr "preview: 16000x12000 JPEG -> fit 800x600 (floor: djpeg full-size decode)"
group preview 1 1.10 32 \
  "velmora preview 800x600 (streaming)" "$BIN preview $H 800x600" \
  "djpeg full-size decode" "djpeg -outfile /dev/null $H" \
  "vipsthumbnail -s 800x600" "vipsthumbnail -s 800x600 -o $O/%s.ppm $H"
fi

if want encode; then
hdr "encode: 4000x3000 BMP -> JPEG quality 90 (floor: cjpeg -quality 90)"
group encode 1 1.15 - \
  "velmora decode BMP + EncodeJpeg q90" "$BIN encode $C/picture.bmp $O/e.jpg" \
  "cjpeg -quality 90" "cjpeg -quality 90 -outfile $O/c.jpg $C/picture.bmp"
fi

want formats && for x in tif tga bmp pcx psd; do
  P=$C/picture.$x
  hdr "$x: 4000x3000 -> fit 140x92 (floor: the faster of vipsthumbnail and convert)"
  if ! "$BIN" thumbs "$P" >/dev/null 2>&1; then
    echo "velmora: no decoder for .$x in this tree yet (skipped)"
    continue
  fi
  group "$x" min 1.00 - \
    "velmora thumbs" "$BIN thumbs $P" \
    "vipsthumbnail -s 140x92>" "vipsthumbnail -s '140x92>' -o $O/%s.ppm $P" \
    "convert -thumbnail 140x92>" "convert -limit thread 1 $P -thumbnail '140x92>' $O/t.ppm"
done

echo
echo "== summary (median wall seconds; ratio = median of per-round ratios to the floor)"
printf '%-10s %8s %8s  %-17s %7s   %-21s %s\n' "group" "ours_s" "floor_s" "ratio (min-max)" "our_MiB" "goal" "met"
cat "$W/summary"
