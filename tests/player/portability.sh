#!/usr/bin/env bash
# portability.sh MAKE_TEST_CARD BIN_DIR SOURCE_DIR
# A card runs on a machine that has none of Velmora's dependencies: a minimal Debian root with
# only libX11, the PulseAudio client library, fontconfig and one font family. The card runs
# there (chroot) against the test X server and PulseAudio daemon of scripts/with-services; it
# must show its cover and play its music into the null sink, and the dynamic loader inside the
# root must find every library "Card.dat" needs.
#
# The root is cached as a tarball in a private folder (root-owned, mode 0700) under
# ${VELMORA_CACHE_DIR:-~/.cache/velmora}, checked against its recorded SHA-256 before every use,
# refreshed after 30 days, and unpacked afresh for every run, so that no run sees another's
# changes. Exit 77 means skipped (outside CI only).
set -uo pipefail
make_card=$1 bin=$2 src=$3
suite=bookworm
packages=libx11-6,libpulse0,fontconfig,fonts-dejavu-core

skip() {
  if [ -n "${CI:-}" ] && [ "${CI}" != false ]; then echo "FAIL: $* (CI must be able to run this)"; exit 1; fi
  # ./test installs every tool this needs; only a run without root may skip it there.
  if [ -n "${VELMORA_REQUIRE_TOOLS:-}" ] && [ "$(id -u)" = 0 ]; then echo "FAIL: $* (./test as root must be able to run this)"; exit 1; fi
  echo "SKIP: $*"; exit 77
}
fail() { echo "FAIL: $*"; exit 1; }

[ "$(id -u)" = 0 ] || skip "needs root to chroot"
for tool in mmdebstrap unshare chroot xwininfo import convert parecord pactl sox; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
[ -n "${VELMORA_TEST_DISPLAY:-}" ] || skip "no test X server (run under scripts/with-services)"
[ -n "${PULSE_SERVER:-}" ] && pactl info >/dev/null 2>&1 || skip "no test PulseAudio daemon (run under scripts/with-services)"
case "$PULSE_SERVER" in unix:/*) pa_socket=${PULSE_SERVER#unix:} ;; *) skip "PULSE_SERVER is not a local socket" ;; esac

# ---- the minimal root, cached ---------------------------------------------------------------
cache=${VELMORA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}
key=$(printf '%s %s essential' "$suite" "$packages" | sha256sum | cut -c1-16)
tarball=$cache/minimal-root-$suite-$key.tar
private_cache() {
  mkdir -p "$cache" 2>/dev/null && chmod 700 "$cache" 2>/dev/null || return 1
  [ "$(stat -c %u "$cache")" = 0 ] && [ ! -L "$cache" ] && [ "$(( 0$(stat -c %a "$cache") & 077 ))" = 0 ]
}
work=$(mktemp -d)
cleanup() { [ -n "${card_pid:-}" ] && kill "$card_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

if private_cache; then
  if [ -f "$tarball" ] && [ -f "$tarball.sha256" ] && [ -n "$(find "$tarball" -mtime -30)" ] &&
     (cd "$cache" && sha256sum --quiet -c "$tarball.sha256" >/dev/null 2>&1); then
    echo "minimal root: cached $tarball"
  else
    echo "minimal root: building with mmdebstrap ($suite, $packages)"
    tmp=$(mktemp "$cache/.root-XXXXXX.tar")
    if ! mmdebstrap --quiet --variant=essential --include="$packages" "$suite" "$tmp" >"$work/mmdebstrap.log" 2>&1; then
      rm -f "$tmp"; cat "$work/mmdebstrap.log"; fail "mmdebstrap could not build the root"
    fi
    mv -f "$tmp" "$tarball"
    (cd "$cache" && sha256sum "$(basename "$tarball")" >"$tarball.sha256")
  fi
else
  echo "minimal root: the cache folder $cache is not private; building without caching"
  tarball=$work/root.tar
  mmdebstrap --quiet --variant=essential --include="$packages" "$suite" "$tarball" >"$work/mmdebstrap.log" 2>&1 ||
    { cat "$work/mmdebstrap.log"; fail "mmdebstrap could not build the root"; }
fi
root=$work/root
mkdir "$root" && tar -C "$root" -xf "$tarball" || fail "cannot unpack the root"

# Only what the issue allows is there: no Qt, no FluidSynth, no decoders.
for lib in libQt6Core.so.6 libfluidsynth.so.3 libjpeg.so.62 libgif.so.7 libmad.so.0; do
  [ -z "$(find "$root/usr/lib" -name "$lib" -print -quit)" ] || fail "the minimal root unexpectedly has $lib"
done

# ---- a card with a known cover colour and a tune --------------------------------------------
convert -size 640x480 xc:'#3366CC' "$work/cover.jpg" && convert -size 640x480 xc:'#F0E0C0' "$work/back.jpg" ||
  fail "cannot make the pictures"
mkdir -p "$root/tmp/card"
card="/tmp/card/Card Portable.exe"
"$make_card" "$root$card" --stub "$bin/Card.dat" --module "$bin/MP.dat" --cover "$work/cover.jpg" \
  --background "$work/back.jpg" --music "$src/assets/Music/Little Celebration.mid" --line "Hello from a bare machine" ||
  fail "cannot build the card"

# ---- run it inside the root, in a mount namespace of its own --------------------------------
x_socket_dir=/tmp/.X11-unix
pa_dir=$(dirname "$pa_socket")
cat >"$work/inside.sh" <<EOF
set -e
mount --make-rprivate /
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mkdir -p "$root$x_socket_dir" "$root$pa_dir"
[ -d "$x_socket_dir" ] && mount --bind "$x_socket_dir" "$root$x_socket_dir"
mount --bind "$pa_dir" "$root$pa_dir"
echo "== ldd Card.dat in the root"
chroot "$root" /lib64/ld-linux-x86-64.so.2 --list "$card" | tee "$work/ldd.txt"
mkdir -p "$root/tmp/run" && chmod 700 "$root/tmp/run"
exec chroot "$root" /usr/bin/env -i DISPLAY="$VELMORA_TEST_DISPLAY" PULSE_SERVER="$PULSE_SERVER" HOME=/tmp \
  XDG_RUNTIME_DIR=/tmp/run PATH=/usr/bin:/bin "$card"
EOF
unshare --mount --propagation private bash "$work/inside.sh" >"$work/card.log" 2>&1 &
card_pid=$!

# The window: found by its title, the card's file name without extension.
geometry=""
for _ in $(seq 150); do
  geometry=$(xwininfo -display "$VELMORA_TEST_DISPLAY" -name "Card Portable" 2>/dev/null) && break
  kill -0 "$card_pid" 2>/dev/null || break
  sleep 0.1
done
cat "$work/card.log"
grep -q "not found" "$work/ldd.txt" && fail "a library Card.dat needs is missing in the minimal root"
grep -q "libX11.so.6" "$work/ldd.txt" || fail "ldd did not run in the root"
[ -n "$geometry" ] || fail "no window titled \"Card Portable\" appeared"
x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$geometry")
y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$geometry")
w=$(awk '/Width:/ {print $2}' <<<"$geometry")
h=$(awk '/Height:/ {print $2}' <<<"$geometry")
sleep 0.5
import -display "$VELMORA_TEST_DISPLAY" -window root -crop "1x1+$((x + w / 2))+$((y + h / 2))" -depth 8 "$work/centre.png" ||
  fail "cannot take a screenshot"
read -r r g b < <(convert "$work/centre.png" -depth 8 -format '%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]' info:)
echo "cover centre: rgb($r,$g,$b) (expected about rgb(51,102,204))"
(( r > 40 && r < 62 && g > 91 && g < 113 && b > 193 && b < 215 )) || fail "the cover is not on the screen"

# The music: the card's stream is on the sink, and what the sink plays is not silence.
streams=$(pactl list sink-inputs 2>/dev/null)
grep -q 'media.name = "Card Portable"' <<<"$streams" || fail "the card opened no PulseAudio stream"
timeout 3 parecord --device=ci_sink.monitor --file-format=wav "$work/music.wav" 2>/dev/null
rms=$(sox "$work/music.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
echo "recorded RMS amplitude: ${rms:-none}"
awk -v r="${rms:-0}" 'BEGIN { exit !(r > 0.002) }' || fail "the music is silent in the null sink"

kill "$card_pid" 2>/dev/null
wait "$card_pid" 2>/dev/null
card_pid=""
echo "PASS: the card shows its cover and plays its music in a minimal Debian root"
