#!/bin/bash
# bench/cards.sh [ROUNDS]
# Batch card building: velmora-tool build --contacts, the same build code as the window's batch,
# makes 100 cards from 4000x3000 pictures, a MIDI tune and a one-minute voice greeting; the floor
# is cat writing the same bytes (a finished card copied to 100 files from one shell). Cards, like
# cat's copies, are left to the page cache (each is written beside its target and renamed over
# it, never forced to disk one by one); a second floor that flushes each copy (sync -d) is shown
# for reference. Our side also checks what it makes with the card player's own code: its check
# over the pictures, tune and voice before the first card (both pictures decoded once), then
# every card as written, read back (the first whole, each later one from its text block) and
# loaded by the player's reader. Each round runs every row once, in a fresh order each round,
# after a warm-up round; prints median wall seconds (min-max) and the medians of the per-round
# ratios to both.
#   jpeg    JPEG cover and background (kept as they are)           goal: ratio to cat <= 1.2
#   bmp     BMP cover (converted to JPEG once for the whole batch)  reported
# Builds velmora-tool and the player with -O2 in build/release; makes its inputs in
# build/release/bench-cards (about 30 s, once). Needs imagemagick, sox and lame.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
B=$here/build/release
C=$B/bench-cards
RUNS=${1:-5}
N=100
for t in convert sox lame cmake; do
  command -v "$t" >/dev/null || { echo "missing: $t" >&2; exit 2; }
done

cmake -S "$here" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELMORA_TESTS=OFF >/dev/null || exit 2
cmake --build "$B" --target velmora-tool velmora-player -j2 >/dev/null || exit 2
TOOL=$B/bin/velmora-tool

if [ ! -f "$C/done" ]; then
  mkdir -p "$C"
  convert -size 4000x3000 xc:gray50 -seed 9 -attenuate 0.5 +noise Gaussian -colorspace Gray "$C/grain.miff"
  for p in cover:7 back:8; do
    name=${p%%:*} seed=${p##*:}
    convert -seed "$seed" -size 4000x3000 plasma:fractal "$C/grain.miff" -compose Overlay -composite \
            -strip -sampling-factor 2x2 -quality 90 "$C/$name.jpg"
  done
  convert "$C/cover.jpg" -strip BMP3:"$C/cover.bmp"
  rm -f "$C/grain.miff"
  sox -n -r 44100 -c 1 "$C/voice.wav" synth 60 pinknoise vol 0.3
  lame --quiet -b 128 "$C/voice.wav" "$C/voice.mp3" && rm -f "$C/voice.wav"
  cp "$here/assets/Music/Friendship Waltz.mid" "$C/tune.mid"
  {
    printf '[Common]\nNumber=%d\n' $N
    for i in $(seq 0 $((N - 1))); do
      printf '[Contact%d]\nUse=1\nName=Friend %03d\nNickName=F%d\nEmail=friend%d@example.org\n' "$i" "$i" "$i" "$i"
    done
  } > "$C/Contact.ini"
  touch "$C/done"
fi

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT INT TERM
mkdir -p "$W/out"

build() { # COVER: a batch of N cards into $W/out
  "$TOOL" build --stub "$B/bin/Card.dat" --module "$B/bin/MP.dat" --cover "$1" --background "$C/back.jpg" \
    --music "$C/tune.mid" --include-music --voice "$C/voice.mp3" --include-voice \
    --greeting 'Dear %Name%, have a wonderful day! Love from all of us, to %Nick name% at %Email%.' \
    --face "DejaVu Sans" --font-size 14 --font-color 0x800000 --link https://velmora.example.org/ --link-to-url \
    --manual-show --auto-show-time 6 --blend-level 230 --greeting-scrolling --greeting-speed 6 \
    --contacts "$C/Contact.ini" --output-folder "$W/out/" >/dev/null
}
copy() { # the same bytes written by cat
  for i in $(seq 1 $N); do cat "$W/ref.exe" > "$W/out/Card $i.exe"; done
}
copysync() { # and each copy flushed to disk, for reference
  for i in $(seq 1 $N); do cat "$W/ref.exe" > "$W/out/Card $i.exe"; sync -d "$W/out/Card $i.exe"; done
}
# Deleting the last row's files leaves the disk work of freeing them; the pause lets it end
# before the next row is timed.
clean() { rm -rf "$W/out"; mkdir -p "$W/out"; sync; sleep 2; }
wall() { local t0 t1; t0=$(date +%s%N); "$@"; t1=$(date +%s%N); echo $(( (t1 - t0) / 1000 )); }

build "$C/cover.jpg" || { echo "build failed" >&2; exit 1; }
cp "$W/out/Card Friend 000.exe" "$W/ref.exe"
card=$(stat -c %s "$W/ref.exe")
echo "# $(nproc --all) cores, $RUNS rounds, $N cards of $((card / 1024)) KiB ($((card * N / 1048576)) MiB in all), $(date -u +%F)"

declare -A T R S
for round in $(seq 0 "$RUNS"); do
  # A fresh order each round, so that no row always follows the same one.
  for row in $(printf '%s\n' jpeg bmp cat cat+sync | shuf --random-source=<(yes "$round")); do
    clean
    case $row in
      jpeg) us=$(wall build "$C/cover.jpg") ;;
      bmp) us=$(wall build "$C/cover.bmp") ;;
      cat) us=$(wall copy) ;;
      cat+sync) us=$(wall copysync) ;;
    esac
    [ "$round" -gt 0 ] && T[$row]="${T[$row]:-} $us"
  done
  if [ "$round" -gt 0 ]; then
    set -- ${T[cat]}; c=${!#}
    set -- ${T[cat+sync]}; cs=${!#}
    for row in jpeg bmp; do
      set -- ${T[$row]}
      R[$row]="${R[$row]:-} $(awk -v a="${!#}" -v b="$c" 'BEGIN{printf "%.3f", a/b}')"
      S[$row]="${S[$row]:-} $(awk -v a="${!#}" -v b="$cs" 'BEGIN{printf "%.3f", a/b}')"
    done
  fi
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END{m=(NR%2)?v[(NR+1)/2]:(v[NR/2]+v[NR/2+1])/2; print m}'; }
range() { tr ' ' '\n' | grep -v '^$' | sort -g | awk 'NR==1{lo=$1} {hi=$1} END{printf "%.2f-%.2f", lo/1e6, hi/1e6}'; }
echo "# load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %10s %14s %10s %14s %s\n' row median_s range_s "x cat" "x cat+sync" "goal (x cat, like for like)"
for row in jpeg bmp cat cat+sync; do
  m=$(echo "${T[$row]}" | median)
  r1=-; r2=-; goal=
  case $row in jpeg|bmp) r1=$(echo "${R[$row]}" | median); r2=$(echo "${S[$row]}" | median) ;; esac
  [ "$row" = jpeg ] && goal=$(awk -v r="$r1" 'BEGIN{print (r <= 1.2) ? "<= 1.2 met" : "<= 1.2 NOT met"}')
  printf '%-9s %10.3f %14s %10s %14s %s\n' "$row" "$(awk -v m="$m" 'BEGIN{print m/1e6}')" "$(echo "${T[$row]}" | range)" "$r1" "$r2" "$goal"
done
