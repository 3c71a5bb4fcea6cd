#!/usr/bin/env bash
# bench/recorder-cpu.sh [RUNS] [SECONDS]: CPU time (user + sys) of the voice recorder recording
# SECONDS (default 10) of speech at the quality preset (44,100 Hz stereo, 128 kbit/s MP3), beside
# `parecord | lame -q 9 -b 128` doing the same work (the recorder sets LAME's quality to 9, as
# `-q 9` does); medians of RUNS (default 5) runs each. Builds an
# optimised copy in build/release and runs with a private PulseAudio server (scripts/with-services)
# whose null sink plays speech throughout. Goal: the recorder uses no more CPU than the pipeline.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
seconds=${2:-10}
if [ -z "${VELMORA_PULSE_READY:-}" ]; then exec "$here/scripts/with-services" "$0" "$@"; fi

[ -f "$here/bench/CMakeLists.txt" ] || { echo "bench/CMakeLists.txt must include bench/sound.cmake" >&2; exit 2; }
build=$here/build/release
# Configured as bench/run.sh configures it, so that the two share one release tree.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON >/dev/null
nice cmake --build "$build" --target recorder_cpu -j2 >/dev/null
work=$(mktemp -d)
trap 'kill $speaker 2>/dev/null; rm -rf "$work"' EXIT

# Speech into the null sink for the whole benchmark, so that both encoders get a real signal.
espeak-ng -w "$work/speech.wav" "Happy birthday to you, dear friend. We wish you a wonderful day, full of joy and good company."
( while :; do paplay "$work/speech.wav" 2>/dev/null; done ) &
speaker=$!

cpu() {  # prints user+sys seconds of the command and its children
  /usr/bin/time -f "%U %S" -o "$work/t" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f\n", $1 + $2 }' "$work/t"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

ours=() pipe=()
for i in $(seq "$runs"); do
  rm -f "$work"/*.mp3
  ours+=("$(cpu "$build/bin/recorder_cpu" "$seconds" "$work/")")
  pipe+=("$(cpu sh -c "timeout -s INT $seconds parecord --raw --format=s16le --rate=44100 --channels=2 | lame --quiet -r -s 44.1 --bitwidth 16 -q 9 -b 128 - '$work/pipe.mp3'")")
done
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_pipe=$(printf '%s\n' "${pipe[@]}" | median)
echo "recorder_cpu (${seconds} s, 44.1 kHz stereo 128 kbit/s): ${ours[*]} -> median ${m_ours} s"
echo "parecord | lame -q 9 -b 128:                  ${pipe[*]} -> median ${m_pipe} s"
awk -v a="$m_ours" -v b="$m_pipe" 'BEGIN { printf "ratio recorder / pipeline: %.2f (goal <= 1.00)\n", (b > 0) ? a / b : 0 }'
