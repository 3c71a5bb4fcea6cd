#!/bin/bash
# install_test.sh BUILD_DIR SOURCE_DIR
# Installs the build into a temporary prefix and runs the installed program headless: it starts
# from the link in bin/, finds its player files and folders beside its resolved path, ends
# cleanly when asked, and keeps its side files beside itself where it may write and in the
# user's data folder where it may not.
set -u
build=$1
src=$2
T=$(mktemp -d)
trap 'chmod -R u+w "$T"; rm -rf "$T"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
P=$T/prefix
A=$P/lib/velmora
SIDE="Contact.ini MailBody.dat Literal.dat Attchmentlist.dat"

cmake --install "$build" --prefix "$P" >"$T/install.log" 2>&1 || { cat "$T/install.log"; fail "cmake --install"; }

# The layout: one folder with the program and its files, links in bin/, desktop entry and icon.
[ -L "$P/bin/velmora" ] && [ "$(readlink -f "$P/bin/velmora")" = "$(readlink -f "$A/velmora")" ] ||
  fail "bin/velmora does not lead to lib/velmora/velmora"
for f in velmora velmora-tool Card.dat; do [ -x "$A/$f" ] || fail "$A/$f is missing or not executable"; done
[ -s "$A/MP.dat" ] || fail "MP.dat is missing"
[ -s "$A/CardWindows.dat" ] && [ "$(head -c2 "$A/CardWindows.dat")" = MZ ] || fail "CardWindows.dat is missing"
for d in Image/Cover Image/Greeting Music; do [ -d "$A/$d" ] || fail "$A/$d is missing"; done
ls "$A/Music/"*.mid >/dev/null 2>&1 || fail "no tunes in Music/"
for f in velmora velmora-tool; do
  readelf -d "$A/$f" | grep -E 'R(UN)?PATH' | grep -q "$build" && fail "$f still looks for libraries in the build tree"
done
D=$P/share/applications/velmora.desktop
[ -f "$D" ] || fail "no desktop entry"
grep -qx "Exec=$P/bin/velmora" "$D" || fail "the desktop entry does not start the installed program: $(grep '^Exec' "$D")"
grep -qx "Icon=velmora" "$D" || fail "the desktop entry names no icon"
[ -s "$P/share/icons/hicolor/scalable/apps/velmora.svg" ] || fail "no icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$D" || fail "the desktop entry is not valid"
fi
# The metafile helper is found beside the installed tool, called through its link.
out=$("$P/bin/velmora-tool" decode "$src/tests/pictures/data/shapes.wmf" "$T/shapes.ppm" 2>&1)
[ "$out" = "120 60 24" ] || fail "metafile decode through the installed tool: $out"

# run LABEL: starts the installed program with a home, data and temporary folder of its own,
# asks it to end as a session manager would, and checks that it ended well.
run() {
  local home=$T/$1/home data=$T/$1/data tmp=$T/$1/tmp pid rc i
  mkdir -p "$home" "$data" "$tmp"
  chmod 700 "$tmp"
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$data" TMPDIR="$tmp" XDG_RUNTIME_DIR="$tmp" \
    QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 ${PULSE_SERVER:+PULSE_SERVER=$PULSE_SERVER} \
    "$P/bin/velmora" >"$T/$1/log" 2>&1 &
  pid=$!
  # Its temporary folder appears once start-up is under way; an end request counts from then on.
  for i in $(seq 600); do
    [ -d "$tmp/velmora-$(id -u)" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null || { cat "$T/$1/log"; fail "$1: the program ended by itself"; }
  [ -d "$tmp/velmora-$(id -u)" ] || fail "$1: no temporary folder after 60 s"
  sleep 2  # let the window come up and its workers start, as a user's session would
  kill -0 "$pid" 2>/dev/null || { cat "$T/$1/log"; fail "$1: the program ended by itself"; }
  kill -TERM "$pid"
  for i in $(seq 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    fail "$1: still running 60 s after it was asked to end"
  fi
  wait "$pid"
  rc=$?
  [ "$rc" = 0 ] || { cat "$T/$1/log"; fail "$1: exit status $rc"; }
}

# A prefix the user may write to: the side files stay beside the program.
run writable
for f in $SIDE; do
  [ -f "$A/$f" ] || fail "writable prefix: $f was not saved beside the program"
  [ -e "$T/writable/data/Velmora/$f" ] && fail "writable prefix: $f went to the data folder"
done

# A read-only prefix, as under /usr: the side files live in the data folder, read and written
# there (the contact saved before survives the run), and the prefix stays untouched.
for f in $SIDE; do rm -f "$A/$f"; done
chmod -R a-w "$P"
mkdir -p "$T/readonly/data/Velmora"
printf '[Common]\r\nNumber=1\r\n[Contact0]\r\nUse=1\r\nName=Ann\r\nNickName=\r\nEmail=ann@example.com\r\n' \
  >"$T/readonly/data/Velmora/Contact.ini"
run readonly
for f in $SIDE; do
  [ -f "$T/readonly/data/Velmora/$f" ] || fail "read-only prefix: $f was not saved in the data folder"
  [ -e "$A/$f" ] && fail "read-only prefix: $f was written into the prefix"
done
grep -q "^Name=Ann" "$T/readonly/data/Velmora/Contact.ini" || fail "read-only prefix: the saved contact was not loaded back"
echo "installed under $P and ran from it"
