#!/usr/bin/env bash
# player_files.sh BIN_DIR BUILT_AGAINST
# "Card.dat" and "MP.dat" as shipped: the highest glibc symbol version each needs (objdump) is
# that of glibc 2.17, so that a card starts on every glibc desktop of the last decade; each is
# under 3 MB; neither needs Qt, nor PulseAudio, HarfBuzz or FriBidi at start (they are loaded at
# run time, so a card without them is silent or unshaped, never refused). BUILT_AGAINST says
# what the build used: "host" where the older system root could not be had, which only a run
# outside ./test and CI may skip.
set -uo pipefail
bin=$1 built=$2
fail() { echo "FAIL: $*"; exit 1; }
if [ "$built" = host ]; then
  msg="the player was built against this machine's C library (the older system root could not be made)"
  if [ -n "${CI:-}" ] && [ "$CI" != false ] || [ -n "${VELMORA_REQUIRE_TOOLS:-}" ]; then fail "$msg"; fi
  echo "SKIP: $msg"; exit 77
fi
command -v objdump >/dev/null || fail "objdump is not installed"
floor=2.17
for f in Card.dat MP.dat; do
  file=$bin/$f
  [ -f "$file" ] || fail "$file is missing"
  highest=$(objdump -T "$file" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -n1)
  size=$(stat -c %s "$file")
  echo "$f: $size bytes, highest glibc symbol version $highest"
  [ -n "$highest" ] || fail "objdump found no glibc symbol versions in $f"
  [ "$(printf '%s\n%s\n' "$highest" "$floor" | sort -V | tail -n1)" = "$floor" ] ||
    fail "$f needs glibc $highest (at most $floor): $(objdump -T "$file" | grep "GLIBC_$highest" | awk '{print $NF}' | sort -u | tr '\n' ' ')"
  [ "$size" -lt $((3 * 1024 * 1024)) ] || fail "$f is $size bytes (at most 3 MB)"
  needed=$(objdump -p "$file" | awk '/NEEDED/ {print $2}')
  for lib in $needed; do
    case "$lib" in
      libQt*|libpulse*|libharfbuzz*|libfribidi*|libstdc++*|libgcc_s*|libjpeg*|libgif*|libmad*)
        fail "$f needs $lib at start" ;;
    esac
  done
done
echo "PASS: Card.dat and MP.dat start from glibc $floor on"
