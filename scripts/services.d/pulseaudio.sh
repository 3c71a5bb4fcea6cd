# A private PulseAudio daemon with a null sink for the sound tests (sourced by with-services).
# Its monitor "ci_sink.monitor" becomes the default source. norewinds=1 keeps recording from the
# monitor at real-time pace.
if command -v pulseaudio >/dev/null 2>&1; then
  PA_DIR=$(mktemp -d)
  export PULSE_RUNTIME_PATH=$PA_DIR PULSE_SERVER=unix:$PA_DIR/native
  if pulseaudio -D -n --exit-idle-time=-1 --use-pid-file=yes --log-target=file:$PA_DIR/pa.log \
       -L "module-native-protocol-unix socket=$PA_DIR/native auth-anonymous=1" \
       -L "module-null-sink sink_name=ci_sink norewinds=1" >/dev/null 2>&1; then
    for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
    [ -f "$PA_DIR/pid" ] && pids+=("$(cat "$PA_DIR/pid")")
    export VELMORA_PULSE_READY=1
  else
    echo "with-services: PulseAudio did not start; see $PA_DIR/pa.log" >&2
  fi
fi
