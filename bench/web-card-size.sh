#!/bin/bash
# bench/web-card-size.sh: the size of a web card with a 4000 x 3000 cover and background, a
# 90-second tune and a 30-second voice greeting, and how long writing it takes (-O2 build).
# The pictures are ImageMagick plasma fractals saved at JPEG quality 92; the voice is espeak-ng
# speech encoded as the recorder's standard preset (22,050 Hz mono, 32 kbit/s) and its quality
# preset (44,100 Hz stereo, 128 kbit/s). The first card of a batch prepares the pictures and
# renders the tune; the further cards reuse them.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
B=$here/build/release
for t in convert espeak-ng sox lame cmake; do
  command -v "$t" >/dev/null || { echo "missing: $t (install deps)" >&2; exit 2; }
done
cmake -S "$here" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$B" --target velmora-bench-web-card -j2 >/dev/null

W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT INT TERM
convert -seed 3 -size 4000x3000 plasma:fractal -quality 92 "$W/cover.jpg"
convert -seed 8 -size 4000x3000 plasma:orange-purple -quality 92 "$W/background.jpg"

# A 90-second tune: a melody and a bass line at 120 beats a minute, 180 beats.
python3 - "$W/tune.mid" <<'PY'
import struct, sys
ppq, events = 480, []
melody = [60, 62, 64, 67, 69, 67, 64, 62, 60, 64, 67, 72]
for beat in range(180):
    events += [(beat * ppq, bytes([0x90, melody[beat % 12], 96])), (beat * ppq + 420, bytes([0x80, melody[beat % 12], 0]))]
    if beat % 4 == 0:
        key = 36 + (beat // 4 % 4) * 5
        events += [(beat * ppq, bytes([0x91, key, 80])), (beat * ppq + 4 * ppq - 40, bytes([0x81, key, 0]))]
events.sort(key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80))
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)
body, now = bytearray(b"\x00\xff\x51\x03\x07\xa1\x20\x00\xc1\x21"), 0
for tick, data in events:
    body += vlq(tick - now) + data
    now = tick
body += vlq(180 * ppq - now) + b"\xff\x2f\x00"
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq) + b"MTrk" + struct.pack(">I", len(body)) + body)
PY

# 30 seconds of speech.
text="Dear Anna, happy birthday from all of us. We hope this year brings you joy, good friends and many happy surprises."
for i in 1 2 3 4; do espeak-ng -w "$W/s$i.wav" "$text" ; done
sox -V1 "$W/s1.wav" "$W/s2.wav" "$W/s3.wav" "$W/s4.wav" -r 22050 -c 1 "$W/speech.wav" pad 0 30 trim 0 30
lame --quiet -m m -b 32 "$W/speech.wav" "$W/voice.mp3"
sox -V1 "$W/speech.wav" -r 44100 -c 2 "$W/speech44.wav"
lame --quiet -b 128 "$W/speech44.wav" "$W/voice-quality.mp3"

"$B/bin/velmora-bench-web-card" "$W/cover.jpg" "$W/background.jpg" "$W/tune.mid" "$W/voice.mp3" "$W/Card Anna.html"
"$B/bin/velmora-bench-web-card" "$W/cover.jpg" "$W/background.jpg" "$W/tune.mid" "$W/voice-quality.mp3" \
  "$W/Card Anna (quality voice).html" 1
