#!/usr/bin/env bash
# portability.sh MAKE_TEST_CARD BIN_DIR SOURCE_DIR SHOTS_DIR
# A card runs on machines that have none of Velmora's dependencies: minimal Debian 11, 12 and
# 13 roots with only libX11, the PulseAudio client library, fontconfig and one font family, and
# in 11 and 13 HarfBuzz and FriBidi (13 also a colour emoji font and a Chinese font). Each runs
# (chroot) a card whose greeting has an Arabic, a Hebrew-and-Latin, an emoji and a Chinese line,
# on a private X server and into the null sink of scripts/with-services' PulseAudio daemon:
# - the dynamic loader inside every root finds every library "Card.dat" needs (Debian 11 has
#   glibc 2.31), and the cover is painted in each;
# - the music plays into the null sink (Debian 11);
# - an Arabic greeting is shaped and right to left where HarfBuzz and FriBidi are (its pixels
#   match HarfBuzz's own rendering, hb-view on the root's font) and still shows, unshaped, where
#   they are not (Debian 12);
# - the emoji are in colour (Debian 13).
# Screenshots of every greeting land in SHOTS_DIR.
#
# The roots are cached by scripts/debian-root (private, checked, refreshed after 30 days) and
# unpacked afresh for every run, so that no run sees another's changes. Exit 77 means skipped
# (outside CI and ./test only).
set -uo pipefail
make_card=$1 bin=$2 src=$3 shots=$4

skip() {
  if [ -n "${CI:-}" ] && [ "${CI}" != false ]; then echo "FAIL: $* (CI must be able to run this)"; exit 1; fi
  # ./test installs every tool this needs; only a run without root may skip it there.
  if [ -n "${VELMORA_REQUIRE_TOOLS:-}" ] && [ "$(id -u)" = 0 ]; then echo "FAIL: $* (./test as root must be able to run this)"; exit 1; fi
  echo "SKIP: $*"; exit 77
}
failed=0
fail() { echo "FAIL: $*"; exit 1; }
problem() { echo "FAIL: $*"; failed=1; }

[ "$(id -u)" = 0 ] || skip "needs root to chroot"
for tool in mmdebstrap unshare chroot Xvfb xwininfo import convert parecord pactl sox hb-view; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -n "${PULSE_SERVER:-}" ] && pactl info >/dev/null 2>&1 || skip "no test PulseAudio daemon (run under scripts/with-services)"
case "$PULSE_SERVER" in unix:/*) pa_socket=${PULSE_SERVER#unix:} ;; *) skip "PULSE_SERVER is not a local socket" ;; esac

work=$(mktemp -d)
card_pid="" xvfb=""
cleanup() {
  [ -n "$card_pid" ] && kill "$card_pid" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots"

# A private X server: no other test's window can cover the card's.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=":$(head -n1 "$work/display")"

# ---- the roots ------------------------------------------------------------------------------
base=libx11-6,libpulse0,fontconfig,fonts-dejavu-core
shaping=libharfbuzz0b,libfribidi0
declare -A packages=([bullseye]=$base,$shaping [bookworm]=$base
                     [trixie]=$base,$shaping,fonts-noto-color-emoji,fonts-wqy-microhei)
suites=(bullseye bookworm trixie)
for suite in "${suites[@]}"; do
  t0=$(date +%s%N)
  tarball=$("$src/scripts/debian-root" "$work" portability-root "$suite" essential "${packages[$suite]}") ||
    fail "cannot make the $suite root"
  mkdir "$work/$suite" && tar -C "$work/$suite" --exclude=./dev -xf "$tarball" && mkdir -p "$work/$suite/dev" ||
    fail "cannot unpack the $suite root"
  echo "$suite root: $tarball ($(( ($(date +%s%N) - t0) / 1000000 )) ms to make or check and unpack)"
  # Only what each root should have: no Qt, no FluidSynth, no decoders; shaping only where asked.
  for lib in libQt6Core.so.6 libfluidsynth.so.3 libjpeg.so.62 libgif.so.7 libmad.so.0; do
    [ -z "$(find "$work/$suite/usr/lib" -name "$lib" -print -quit)" ] || fail "the $suite root unexpectedly has $lib"
  done
  for lib in libharfbuzz.so.0 libfribidi.so.0; do
    have=$(find "$work/$suite/usr/lib" -name "$lib" -print -quit)
    case ",${packages[$suite]}," in
      *,libharfbuzz0b,*) [ -n "$have" ] || fail "the $suite root lacks $lib" ;;
      *) [ -z "$have" ] || fail "the $suite root has $lib, so it cannot show a card without it" ;;
    esac
  done
done

# ---- the cards ------------------------------------------------------------------------------
convert -size 800x600 xc:'#3366CC' "$work/cover.jpg" && convert -size 800x600 xc:'#F0E0C0' "$work/back.jpg" ||
  fail "cannot make the pictures"
arabic="عيد ميلاد سعيد يا صديقي"
scripts_card() {  # scripts_card OUT [--music FILE]
  "$make_card" "$1" --stub "$bin/Card.dat" --module "$bin/MP.dat" --cover "$work/cover.jpg" --background "$work/back.jpg" \
    --face "DejaVu Sans" --size 22 --color 0x202020 --auto 2 "${@:2}" \
    --line "$arabic" --line "שלום Velmora, יום הולדת שמח!" --line "Happy birthday 🎂🎉❤️ 2024" --line "生日快乐，Anna" ||
    fail "cannot build the card"
}
arabic_card() {
  "$make_card" "$1" --stub "$bin/Card.dat" --module "$bin/MP.dat" --cover "$work/cover.jpg" --background "$work/back.jpg" \
    --face "DejaVu Sans" --size 32 --color 0x202020 --auto 1 --line "$arabic" || fail "cannot build the card"
}

# run_card SUITE "Card Title.exe": starts the card in the root, in a mount namespace of its own,
# and waits for its window; sets x y w h. Returns 1 when no window came.
run_card() {
  local suite=$1 name=$2 root=$work/$1 geometry=""
  local card="/tmp/card/$name" title=${name%.exe}
  local pa_dir
  pa_dir=$(dirname "$pa_socket")
  cat >"$work/inside.sh" <<EOF
set -e
mount --make-rprivate /
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mkdir -p "$root/tmp/.X11-unix" "$root$pa_dir"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
mount --bind "$pa_dir" "$root$pa_dir"
chroot "$root" /lib64/ld-linux-x86-64.so.2 --list "$card" >"$work/ldd-$suite.txt" 2>&1 || true
mkdir -p "$root/tmp/run" && chmod 700 "$root/tmp/run"
exec chroot "$root" /usr/bin/env -i DISPLAY="$display" PULSE_SERVER="$PULSE_SERVER" HOME=/tmp \
  XDG_RUNTIME_DIR=/tmp/run PATH=/usr/bin:/bin "$card"
EOF
  unshare --mount --propagation private bash "$work/inside.sh" >"$work/card.log" 2>&1 &
  card_pid=$!
  for _ in $(seq 150); do
    geometry=$(xwininfo -display "$display" -name "$title" 2>/dev/null) && break
    kill -0 "$card_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "not found" "$work/ldd-$suite.txt" && { cat "$work/ldd-$suite.txt"; fail "a library Card.dat needs is missing in the $suite root"; }
  grep -q "libX11.so.6" "$work/ldd-$suite.txt" || { cat "$work/ldd-$suite.txt"; fail "ldd did not run in the $suite root"; }
  if [ -z "$geometry" ]; then
    cat "$work/card.log"
    return 1
  fi
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
  w=$(awk '/Width:/ {print $2}' <<<"$geometry")
  h=$(awk '/Height:/ {print $2}' <<<"$geometry")
}
stop_card() {
  kill "$card_pid" 2>/dev/null
  wait "$card_pid" 2>/dev/null
  card_pid=""
}
pixel() {  # pixel X Y: "r g b" of the screen
  import -display "$display" -window root -crop "1x1+$1+$2" -depth 8 "$work/px.png" 2>/dev/null &&
    convert "$work/px.png" -depth 8 -format '%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]' info:
}
is_cover() { local r g b; read -r r g b <<<"$1"; (( r > 40 && r < 62 && g > 91 && g < 113 && b > 193 && b < 215 )); }
# Waits until the greeting has replaced the cover, then saves the window; 1 when it never shows.
greeting_shot() {
  local out=$1 c
  for _ in $(seq 150); do
    c=$(pixel $((x + w / 2)) $((y + h / 2))) || return 1
    is_cover "$c" || { sleep 0.8; import -display "$display" -window root -crop "${w}x${h}+$x+$y" +repage "$out"; return; }
    sleep 0.1
  done
  return 1
}
# The greeting's text area of a window shot (inside the message box, above the link).
text_area() { convert "$1" -crop "$((w * 8 / 10 - 16))x$((h * 6 / 10))+$((w / 10 + 8))+$((h / 10 + 8))" +repage "$2"; }
# Text pixels of a picture as white on black, cut to their bounding box.
ink() { convert "$1" -colorspace gray -threshold 55% -negate -trim +repage "$2"; }
# Overlap (intersection over union) of two ink pictures, the second scaled onto the first.
overlap() {
  local size
  size=$(identify -format '%wx%h' "$1")
  convert "$2" -resize "$size!" -threshold 50% "$work/b.png"
  convert "$1" -morphology Dilate Square:1 "$work/a1.png"
  convert "$work/b.png" -morphology Dilate Square:1 "$work/b1.png"
  local i u
  i=$(convert "$work/a1.png" "$work/b1.png" -compose multiply -composite -format '%[fx:mean]' info:)
  u=$(convert "$work/a1.png" "$work/b1.png" -compose lighten -composite -format '%[fx:mean]' info:)
  awk -v i="$i" -v u="$u" 'BEGIN { printf "%.2f", (u > 0 ? i / u : 0) }'
}

declare -A arabic_overlap
for suite in "${suites[@]}"; do
  root=$work/$suite
  mkdir -p "$root/tmp/card"
  Suite=${suite^}
  if [ "$suite" = bullseye ]; then
    scripts_card "$root/tmp/card/Card $Suite.exe" --music "$src/assets/Music/Little Celebration.mid"
  else
    scripts_card "$root/tmp/card/Card $Suite.exe"
  fi
  run_card "$suite" "Card $Suite.exe" || { problem "no window titled \"Card $Suite\" appeared in the $suite root"; continue; }
  c=$(pixel $((x + w / 2)) $((y + h / 2)))
  echo "$suite: cover centre rgb(${c// /,}) (expected about rgb(51,102,204))"
  is_cover "$c" || problem "the cover is not on the screen in the $suite root"

  if [ "$suite" = bullseye ]; then
    streams=$(pactl list sink-inputs 2>/dev/null)
    if grep -q "media.name = \"Card $Suite\"" <<<"$streams"; then
      timeout 3 parecord --device=ci_sink.monitor --file-format=wav "$work/music.wav" 2>/dev/null
      rms=$(sox "$work/music.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
      echo "$suite: recorded RMS amplitude ${rms:-none}"
      awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.002) }' || problem "the music is silent in the null sink ($suite)"
    else
      problem "the card opened no PulseAudio stream ($suite)"
    fi
  fi

  shot=$shots/$suite-greeting.png
  if greeting_shot "$shot"; then
    echo "$suite: greeting in $shot"
    text_area "$shot" "$work/text.png"
    inked=$(convert "$work/text.png" -colorspace gray -threshold 55% -negate -format '%[fx:int(mean*w*h)]' info:)
    (( inked > 500 )) || problem "the greeting's text is missing in the $suite root ($inked dark pixels)"
    if [ "$suite" = trixie ]; then
      # Emoji in colour: strongly saturated pixels where everything else is dark grey on pale.
      coloured=$(convert "$work/text.png" -colorspace HSB -channel G -separate +channel -threshold 50% \
                 -format '%[fx:int(mean*w*h)]' info:)
      echo "$suite: $coloured saturated pixels in the greeting"
      (( coloured > 150 )) || problem "the emoji are not in colour in the $suite root"
    fi
  else
    problem "the greeting never showed in the $suite root"
  fi
  stop_card

  if [ "$suite" != trixie ]; then
    arabic_card "$root/tmp/card/Card Arabic.exe"
    run_card "$suite" "Card Arabic.exe" || { problem "no window titled \"Card Arabic\" appeared ($suite)"; continue; }
    if greeting_shot "$shots/$suite-arabic.png"; then
      text_area "$shots/$suite-arabic.png" "$work/text.png"
      ink "$work/text.png" "$work/$suite-ink.png"
      font=$(find "$root/usr/share/fonts" -name DejaVuSans.ttf -print -quit)
      hb-view --font-size=43 --margin=8 --background=FFFFFF --foreground=000000 -O png -o "$work/ref.png" "$font" "$arabic" ||
        fail "hb-view cannot render the reference"
      ink "$work/ref.png" "$work/ref-ink.png"
      arabic_overlap[$suite]=$(overlap "$work/$suite-ink.png" "$work/ref-ink.png")
      echo "$suite: Arabic greeting overlaps HarfBuzz's rendering by ${arabic_overlap[$suite]}"
    else
      problem "the Arabic greeting never showed in the $suite root"
    fi
    stop_card
  fi
done

# Shaped and right to left with the libraries, drawn as before without them.
a=${arabic_overlap[bullseye]:-0} b=${arabic_overlap[bookworm]:-0}
awk -v a="$a" 'BEGIN { exit !(a >= 0.6) }' || problem "the Arabic greeting is not shaped right to left in Debian 11 (overlap $a)"
awk -v a="$a" -v b="$b" 'BEGIN { exit !(b > 0 && b < a - 0.15) }' ||
  problem "without HarfBuzz and FriBidi the Arabic greeting should show, unshaped (overlap $b against $a)"
[ "$failed" = 0 ] || exit 1
echo "PASS: the card shows, plays and writes every script it can in Debian 11, 12 and 13"
