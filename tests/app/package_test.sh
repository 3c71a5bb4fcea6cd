#!/usr/bin/env bash
# package_test.sh SOURCE_DIR BUILD_DIR
# The Debian package as a user gets it. It is built from a release build of the source in
# BUILD_DIR (kept between runs, so that ninja and the shared ccache make a rebuild cheap) and
# checked with lintian (no error), appstreamcli and desktop-file-validate. Then apt installs it
# into a clean Debian 12 root, fetching the dependencies itself (Depends only, so that they are
# shown to be enough), and there, as an ordinary user with a fresh home: velmora-tool builds a
# card and reads it back, the program starts headless, keeps running and, asked to end, writes its
# side files to the user's data folder, never into its read-only program folder; contacts that
# velmora-tool imports there are loaded by the next start and saved back.
#
# The root (mmdebstrap --variant=apt, with its package lists) is cached as a tarball in a private
# folder (root-owned, mode 0700) under ${VELMORA_CACHE_DIR:-~/.cache/velmora}, checked against its
# recorded SHA-256 before every use, refreshed after 30 days, and unpacked afresh for every run;
# the packages apt fetched are kept beside it, so that a second run needs no network. Exit 77
# means skipped (outside CI and ./test only).
set -uo pipefail
src=$1 build=$2
suite=bookworm
sources=("deb http://deb.debian.org/debian $suite main"
         "deb http://deb.debian.org/debian $suite-updates main"
         "deb http://deb.debian.org/debian-security $suite-security main")

skip() {
  if [ -n "${CI:-}" ] && [ "${CI}" != false ]; then echo "FAIL: $* (CI must be able to run this)"; exit 1; fi
  # ./test installs every tool this needs; only a run without root may skip it there.
  if [ -n "${VELMORA_REQUIRE_TOOLS:-}" ] && [ "$(id -u)" = 0 ]; then echo "FAIL: $* (./test as root must be able to run this)"; exit 1; fi
  echo "SKIP: $*"; exit 77
}
fail() { echo "FAIL: $*"; exit 1; }
phase_start=$(date +%s)
phase() { local now; now=$(date +%s); echo "-- $1: $((now - phase_start)) s"; phase_start=$now; }

[ "$(id -u)" = 0 ] || skip "needs root to chroot"
for tool in cmake ninja dpkg-deb dpkg-shlibdeps file lintian appstreamcli desktop-file-validate mmdebstrap unshare chroot flock; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

work=$(mktemp -d)
cleanup() { rm -rf "$work"; }
trap cleanup EXIT

# ---- the package ----------------------------------------------------------------------------
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF \
  -DVELMORA_FUZZ=OFF -DVELMORA_SANITIZE=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "cmake could not configure the release build"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/velmora_${version}_amd64.deb
rm -f "$deb"
cmake --build "$build" --target package >"$work/build.log" 2>&1 || { tail -60 "$work/build.log"; fail "the package did not build"; }
[ -s "$deb" ] || fail "no $deb"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
phase "release build and package"

# ---- what the package holds, and its metadata ------------------------------------------------
x=$work/extracted
dpkg-deb -x "$deb" "$x" || fail "dpkg-deb cannot unpack the package"
A=usr/lib/velmora
for f in velmora velmora-tool Card.dat; do [ -x "$x/$A/$f" ] || fail "$A/$f is missing or not executable"; done
for f in MP.dat VelmoraHelp.html; do [ -s "$x/$A/$f" ] || fail "$A/$f is missing"; done
[ -f "$build/bin/CardWindows.dat" ] && { [ -s "$x/$A/CardWindows.dat" ] || fail "CardWindows.dat was built but is not in the package"; }
ls "$x/$A/Image/Cover/"* "$x/$A/Image/Greeting/"* "$x/$A/Music/"*.mid >/dev/null 2>&1 || fail "the pictures or tunes are missing"
for f in velmora velmora-tool; do
  [ "$(readlink "$x/usr/bin/$f")" = "../lib/velmora/$f" ] || fail "usr/bin/$f does not lead to $A/$f"
done
for f in usr/share/applications/velmora.desktop usr/share/icons/hicolor/scalable/apps/velmora.svg \
         usr/share/man/man1/velmora-tool.1.gz usr/share/doc/velmora/copyright usr/share/doc/velmora/changelog.gz; do
  [ -s "$x/$f" ] || fail "$f is missing"
done
grep -qx "Exec=/usr/bin/velmora" "$x/usr/share/applications/velmora.desktop" || fail "the desktop entry does not start /usr/bin/velmora"
metainfo=$(ls "$x"/usr/share/metainfo/*.metainfo.xml 2>/dev/null)
[ -n "$metainfo" ] || fail "no AppStream metadata"
for tag in summary description screenshot content_rating project_license launchable; do
  grep -q "<$tag" "$metainfo" || fail "the AppStream metadata has no <$tag>"
done
appstreamcli validate --no-net "$metainfo" || fail "the AppStream metadata is not valid"
desktop-file-validate "$x/usr/share/applications/velmora.desktop" || fail "the desktop entry is not valid"
zcat "$x/usr/share/man/man1/velmora-tool.1.gz" | grep -Eq 'import\\?-contacts' || fail "the manual page lacks import-contacts"
echo "== lintian"
lintian --fail-on error "$deb" 2>&1 | grep -v "running with root privileges" | tee "$work/lintian.txt"
[ "${PIPESTATUS[0]}" = 0 ] || fail "lintian reports an error"
phase "contents, metadata and lintian"

# ---- the clean root, cached -----------------------------------------------------------------
cache=${VELMORA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}
key=$(printf '%s\n' "$suite apt lists" "${sources[@]}" | sha256sum | cut -c1-16)
tarball=$cache/package-root-$suite-$key.tar
archives=$cache/package-apt-archives-$suite
private_cache() {
  mkdir -p "$cache" 2>/dev/null && chmod 700 "$cache" 2>/dev/null || return 1
  [ "$(stat -c %u "$cache")" = 0 ] && [ ! -L "$cache" ] && [ "$(( 0$(stat -c %a "$cache") & 077 ))" = 0 ]
}
make_root() {
  mmdebstrap --quiet --variant=apt --skip=cleanup/apt/lists "$suite" "$1" "${sources[@]}" >"$work/mmdebstrap.log" 2>&1 ||
    { rm -f "$1"; cat "$work/mmdebstrap.log"; fail "mmdebstrap could not build the root"; }
}
if private_cache; then
  exec 8>"$cache/.package-root-$key.lock"
  flock -w 900 8 || fail "the root's cache stayed locked for 15 minutes"
  if [ -f "$tarball" ] && [ -f "$tarball.sha256" ] && [ -n "$(find "$tarball" -mtime -30)" ] &&
     (cd "$cache" && sha256sum --quiet -c "$tarball.sha256" >/dev/null 2>&1); then
    echo "Debian root: cached $tarball"
  else
    echo "Debian root: building with mmdebstrap (--variant=apt $suite)"
    tmp=$(mktemp "$cache/.root-XXXXXX.tar")
    make_root "$tmp"
    mv -f "$tmp" "$tarball"
    (cd "$cache" && sha256sum "$(basename "$tarball")" >"$tarball.sha256")
  fi
  flock -u 8
  mkdir -p "$archives/partial"
  apt_lock=$cache/.package-apt-archives.lock
else
  echo "Debian root: the cache folder $cache is not private; building without caching"
  tarball=$work/root.tar
  make_root "$tarball"
  archives=$work/archives
  mkdir -p "$archives/partial"
  apt_lock=$work/apt.lock
fi
root=$work/root
mkdir "$root" && tar -C "$root" -xf "$tarball" || fail "cannot unpack the root"
[ -z "$(find "$root/usr/lib" -name 'libQt6Core.so*' -print -quit)" ] || fail "the clean root already has Qt"
cp "$deb" "$root/tmp/velmora.deb" && chmod 644 "$root/tmp/velmora.deb"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
phase "Debian root"

# ---- inside the root, in a mount namespace of its own ---------------------------------------
cat >"$work/inside.sh" <<EOF
set -u
root="$root"
A=/usr/lib/velmora
D=/home/tester/.local/share/Velmora
SIDE="Velmora.ini Contact.ini MailBody.dat Literal.dat Attchmentlist.dat"
fail() { echo "FAIL: \$*"; exit 1; }
now() { date +%s; }
mount --make-rprivate /
mount -t proc proc "\$root/proc"
mount --rbind /dev "\$root/dev"
mount --bind "$archives" "\$root/var/cache/apt/archives"

echo "== apt installs the package and fetches its dependencies"
t=\$(now)
exec 9>"$apt_lock"
flock -w 900 9 || fail "the package cache stayed locked for 15 minutes"
# The root is thrown away after the run: dpkg need not sync every file it unpacks.
install() {
  chroot "\$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    apt-get -q -y -o Acquire::Retries=3 -o Dpkg::Options::=--force-unsafe-io install --no-install-recommends \
    /tmp/velmora.deb >"$work/apt.log" 2>&1
}
# Lists from the day the root was made may name versions the archive has replaced since.
install || { chroot "\$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin apt-get -q update >/dev/null 2>&1 && install; } ||
  { tail -40 "$work/apt.log"; fail "apt could not install the package"; }
flock -u 9
grep -E "newly installed" "$work/apt.log"
echo "apt took \$((\$(now) - t)) s"
chroot "\$root" dpkg-query -W -f='\${Package} \${Version} \${Status}\n' velmora | grep -q "install ok installed" || fail "velmora is not installed"
missing=\$(chroot "\$root" ldd \$A/velmora \$A/velmora-tool \$A/Card.dat | grep "not found")
[ -z "\$missing" ] || fail "libraries the package does not bring: \$missing"

# An ordinary user with a fresh home: the program folder is read-only for them.
echo "tester:x:1000:1000:Tester:/home/tester:/bin/sh" >>"\$root/etc/passwd"
echo "tester:x:1000:" >>"\$root/etc/group"
mkdir -p "\$root/home/tester" "\$root/tmp/run-1000"
chown 1000:1000 "\$root/home/tester" "\$root/tmp/run-1000"
chmod 700 "\$root/tmp/run-1000"
tester=(chroot --userspec=1000:1000 "\$root" /usr/bin/env -i HOME=/home/tester PATH=/usr/bin:/bin LANG=C.UTF-8
        XDG_RUNTIME_DIR=/tmp/run-1000 QT_QPA_PLATFORM=offscreen)
as_tester() { "\${tester[@]}" "\$@"; }
touch "\$root/tmp/before-runs"

echo "== velmora-tool builds a card and reads it back"
cover=\$A/\$(cd "\$root\$A" && ls Image/Cover/*.jpg | head -1)
back=\$A/\$(cd "\$root\$A" && ls Image/Greeting/*.jpg | head -1)
tune=\$A/\$(cd "\$root\$A" && ls Music/*.mid | head -1)
card="/home/tester/Card Anna.exe"
as_tester velmora-tool build --stub \$A/Card.dat --module \$A/MP.dat --cover "\$cover" --background "\$back" \
  --music "\$tune" --include-music --greeting "Happy birthday, %Name%!" --name Anna --nick Ann --email anna@example.com \
  --face "DejaVu Sans" --font-size 24 --font-color 0x800000 --link https://velmora.example.org/ --auto-show-time 5 \
  --blend-level 200 --greeting-speed 3 --out "\$card" || fail "velmora-tool could not build a card"
info=\$(as_tester velmora-tool card-info "\$card") || fail "velmora-tool could not read the card back"
echo "\$info" | grep -q "\"stub_size\": \$(stat -c %s "\$root\$A/Card.dat")," || fail "the card is not built on the installed player: \$info"
echo "\$info" | grep -q "Happy birthday, Anna!" || fail "the card lacks its greeting: \$info"
echo "\$info" | tr -d '\n ' | grep -q '"music":{"present":true' || fail "the card lacks its tune: \$info"
[ -x "\$root\$card" ] || fail "the card cannot be run"

# run LABEL: starts the program, checks that it keeps running, asks it to end as a session
# manager would, and checks that it ended well.
run() {
  local pid i rc
  rm -rf "\$root/tmp/velmora-1000"
  # exec: the process to signal is the program itself (chroot and env exec it in turn).
  (exec "\${tester[@]}" velmora >"$work/\$1.log" 2>&1) &
  pid=\$!
  # Its private temporary folder appears once start-up is under way.
  for i in \$(seq 600); do
    [ -d "\$root/tmp/velmora-1000" ] && break
    kill -0 \$pid 2>/dev/null || break
    sleep 0.1
  done
  [ -d "\$root/tmp/velmora-1000" ] || { cat "$work/\$1.log"; kill -KILL \$pid 2>/dev/null; fail "\$1: no sign of start-up after 60 s"; }
  sleep 3
  kill -0 \$pid 2>/dev/null || { cat "$work/\$1.log"; fail "\$1: the program ended by itself"; }
  kill -TERM \$pid
  for i in \$(seq 600); do kill -0 \$pid 2>/dev/null || break; sleep 0.1; done
  if kill -0 \$pid 2>/dev/null; then kill -KILL \$pid; fail "\$1: still running 60 s after it was asked to end"; fi
  wait \$pid
  rc=\$?
  [ "\$rc" = 0 ] || { cat "$work/\$1.log"; fail "\$1: exit status \$rc"; }
}

echo "== the program starts headless with a fresh home"
run first
for f in \$SIDE; do [ -f "\$root\$D/\$f" ] || fail "\$f was not saved in the data folder"; done
[ "\$(stat -c %a "\$root\$D")" = 700 ] || fail "the data folder is open to others: \$(stat -c %a "\$root\$D")"
written=\$(find "\$root\$A" -newer "\$root/tmp/before-runs")
[ -z "\$written" ] || fail "the program folder was written to: \$written"
ls -ln "\$root\$D"

echo "== velmora-tool imports contacts, and the next start keeps them"
printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Berg\r\nEMAIL:anna@example.com\r\nEND:VCARD\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Costa;Bruno\r\nEMAIL;INTERNET:bruno@example.com\r\nEND:VCARD\r\n' \
  >"\$root/home/tester/friends.vcf"
out=\$(as_tester velmora-tool import-contacts /home/tester/friends.vcf \$D/Contact.ini) || fail "import-contacts failed: \$out"
echo "\$out"
[ "\$out" = "2 contacts were imported from friends.vcf." ] || fail "import-contacts said: \$out"
run second
grep -q "^Name=Bruno Costa" "\$root\$D/Contact.ini" || fail "the imported contacts did not survive a start: \$(cat "\$root\$D/Contact.ini")"
grep -q "^Number=2" "\$root\$D/Contact.ini" || fail "the contact file lost rows: \$(cat "\$root\$D/Contact.ini")"
echo "installed with apt into a clean $suite root and ran there"
EOF
unshare --mount --propagation private bash "$work/inside.sh" >"$work/inside.log" 2>&1
rc=$?
cat "$work/inside.log"
[ "$rc" = 0 ] || fail "the installed package did not work (see above)"
phase "install and run in the root"
echo "PASS: the package builds, passes lintian, installs with apt into a clean $suite root and runs there"
