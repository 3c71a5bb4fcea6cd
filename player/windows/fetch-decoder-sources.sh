#!/usr/bin/env bash
# fetch-decoder-sources.sh DEST
# Debian ships libjpeg-turbo and giflib for Linux only; the Windows player links Debian's own
# sources of both, built with the cross compiler. This fetches those source packages from the
# Debian registry the machine already uses (its own apt sources, turned into deb-src entries in
# a private apt folder, so the machine's apt configuration is left as it is), lets apt check
# them against the signed index, unpacks them with dpkg-source, and keeps them in a private
# cache folder, so that the download happens once per machine. Prints the two source folders.
set -euo pipefail
dest=$1
packages=(libjpeg-turbo giflib)
cache=${VELMORA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}/windows-decoders
mkdir -p "$cache" && chmod 700 "$cache"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")

have_all() {
  for p in "${packages[@]}"; do
    [ -f "$cache/$p.dir" ] && [ -d "$cache/$(cat "$cache/$p.dir")" ] || return 1
  done
}

if ! have_all; then
  exec 9>"$cache/.lock"
  flock 9
fi
if ! have_all; then
  apt=$(mktemp -d "$cache/.apt-XXXXXX")
  trap 'rm -rf "$apt"' EXIT
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/download"
  # The machine's Debian entries as source entries: deb822 stanzas signed by Debian's archive
  # key, and one-line entries for this release's suites.
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v RS= -v ORS='\n\n' '/debian-archive-keyring/ && /Types:[^\n]*deb/ {
        sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done
  } >"$apt/sources.sources"
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      awk -v c="$codename" '$1 == "deb" {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
        if ($(i + 1) ~ ("^" c "(-|$)")) { $1 = "deb-src"; print }
      }' "$f"
    done
  } >"$apt/sources.list"
  [ -s "$apt/sources.sources" ] && cp "$apt/sources.sources" "$apt/parts/debian.sources"
  opts=(-q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts"
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Dir::Cache::pkgcache=""
        -o Dir::Cache::srcpkgcache="" -o APT::Sandbox::User="$(id -un)")
  apt-get "${opts[@]}" update >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; exit 1; }
  (cd "$apt/download" && apt-get "${opts[@]}" source --download-only "${packages[@]}") >"$apt/source.log" 2>&1 ||
    { cat "$apt/source.log" >&2; exit 1; }
  for p in "${packages[@]}"; do
    dsc=$(ls "$apt/download/${p}_"*.dsc | head -n1)
    dir=$(basename "$dsc" .dsc | sed 's/_\([0-9]*:\)\{0,1\}\([^-]*\).*/-\2/')
    rm -rf "${cache:?}/$dir"
    dpkg-source -x "$dsc" "$cache/$dir" >"$apt/unpack.log" 2>&1 || { cat "$apt/unpack.log" >&2; exit 1; }
    echo "$dir" >"$cache/$p.dir"
  done
fi
mkdir -p "$dest"
for p in "${packages[@]}"; do
  echo "$cache/$(cat "$cache/$p.dir")"
done >"$dest/decoder-sources.txt"
cat "$dest/decoder-sources.txt"
