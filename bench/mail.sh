#!/bin/bash
# bench/mail.sh [ROUNDS]: 100 mails of about 1 MB each to a real SMTP server on loopback
# (aiosmtpd, AUTH LOGIN), our mail run (which also builds each message) against Python's
# smtplib sending the same messages, prebuilt, over one connection. Both run once per round,
# alternating, after a warm-up; prints the medians and the median ratio. Goal: ratio <= 1.00.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
B=$here/build/release
ROUNDS=${1:-5}
cmake -S "$here" -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$B" --target velmora-bench-mail -j2 >/dev/null
work=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$work"' EXIT
head -c 750000 /dev/urandom > "$work/card.exe"   # base64 makes a message of about 1 MB
mkdir "$work/msgs"
"$B/bin/velmora-bench-mail" build "$work/msgs" 100 "$work/card.exe"
echo "message size: $(stat -c %s "$work/msgs/000.eml") bytes"
coproc SERVER { /usr/bin/python3 "$here/tests/mail/smtp_server.py"; }
exec 3>&"${SERVER[1]}"
read -r _ port <&"${SERVER[0]}"
ours=(); theirs=(); ratios=()
for r in $(seq 0 "$ROUNDS"); do
  o=$("$B/bin/velmora-bench-mail" send "$port" 100 "$work/card.exe")
  p=$(/usr/bin/python3 "$here/bench/smtplib_send.py" "$port" "$work/msgs")
  [ "$r" -eq 0 ] && continue   # warm-up
  ours+=("$o"); theirs+=("$p"); ratios+=("$(echo "$o / $p" | bc -l)")
  echo "round $r: velmora $o s, smtplib $p s"
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
echo "median velmora $(median "${ours[@]}") s, smtplib $(median "${theirs[@]}") s, ratio $(printf '%.3f' "$(median "${ratios[@]}")") (goal <= 1.00)"
