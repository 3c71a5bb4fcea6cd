# A private X server for the tests that show real windows (sourced by with-services). It picks
# a free display number itself and says which in VELMORA_TEST_DISPLAY; DISPLAY is left alone,
# so that nothing else draws on it by accident.
if command -v Xvfb >/dev/null 2>&1; then
  XVFB_DIR=$(mktemp -d)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$XVFB_DIR/display" >"$XVFB_DIR/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$XVFB_DIR/display" ] && break; sleep 0.05; done
  if [ -s "$XVFB_DIR/display" ]; then
    pids+=("$xvfb_pid")
    export VELMORA_TEST_DISPLAY=":$(head -n1 "$XVFB_DIR/display")"
  else
    kill "$xvfb_pid" 2>/dev/null
    echo "with-services: Xvfb did not start; see $XVFB_DIR/xvfb.log" >&2
  fi
fi
