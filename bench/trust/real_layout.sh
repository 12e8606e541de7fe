#!/usr/bin/env bash
# The creation run on this machine's real trust layout: the distribution's certificates, its
# configuration and its hooks, as update-ca-certificates finds them, in a private mount
# namespace so that nothing outside it changes. Prints, interleaved round by round, the window's
# creation run (bench_creation_run), one run of update-ca-certificates taking one new anchor in,
# and the key generation of one pair, each with its spread.
#
#   sudo bench/trust/real_layout.sh BUILD_DIR [rounds]
set -euo pipefail
build=${1:?usage: real_layout.sh BUILD_DIR [rounds]}
rounds=${2:-8}
build=$(cd "$build" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "real_layout.sh: needs root (a private mount namespace)" >&2; exit 2; }
[ -x /usr/sbin/update-ca-certificates ] || { echo "real_layout.sh: no update-ca-certificates here" >&2; exit 2; }

exec unshare --mount --propagation private bash -s "$build" "$rounds" <<'INNER'
set -euo pipefail
build=$1 rounds=$2
scratch=$(mktemp -d /tmp/pellivor-real-layout-XXXXXX)
prefix=$scratch/stores/system-trust
# Every mount below the scratch folder goes before it is removed, and the removal never crosses
# into another file system: the distribution's folders are only ever bound read-only.
cleanup() {
  findmnt -rn -o TARGET | grep "^$scratch/" | sort -r | while read -r target; do umount -l "$target"; done
  if findmnt -rn -o TARGET | grep -q "^$scratch/"; then
    echo "real_layout.sh: $scratch still has mounts below it; left in place" >&2
    return
  fi
  rm -rf --one-file-system "$scratch"
}
trap cleanup EXIT
# Private copies of the folders the tool writes, on tmpfs in this namespace; the distribution's
# own certificates and hooks are bound read-only.
cp -a /etc/ssl/certs "$scratch/certs-copy"
mount -t tmpfs -o mode=0755 tmpfs /etc/ssl/certs
cp -a "$scratch/certs-copy/." /etc/ssl/certs/
mount -t tmpfs -o mode=0755 tmpfs /usr/local/share/ca-certificates
for folder in /etc/ssl/certs /usr/local/share/ca-certificates; do
  mkdir -p "$prefix$folder"
  mount --bind "$folder" "$prefix$folder"
done
for folder in /usr/share/ca-certificates /etc/ca-certificates/update.d; do
  [ -d "$folder" ] || continue
  mkdir -p "$prefix$folder"
  mount --bind "$folder" "$prefix$folder"
  mount -o remount,bind,ro "$prefix$folder"
done
cp /etc/ca-certificates.conf "$prefix/etc/ca-certificates.conf"
mkdir -p "$scratch/out"
export PELLIVOR_BENCH_SCRATCH=$scratch QT_QPA_PLATFORM=offscreen

median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "median %7.1f ms (%.1f-%.1f)", m, a[1], a[NR]}'; }
: > "$scratch/window" ; : > "$scratch/tool" ; : > "$scratch/keys"
for ((i = 0; i < rounds; i++)); do
  "$build/bench/creation/bench_creation_run" --times 1 >> "$scratch/window"
  # The tool's own run for one new anchor, on the same folders.
  openssl req -x509 -newkey rsa:1024 -nodes -subj "/CN=bench $i" -keyout /dev/null \
    -out /usr/local/share/ca-certificates/bench-$i.crt -days 1 2>/dev/null
  start=$(date +%s%N); update-ca-certificates > /dev/null 2>&1; end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e6 }' >> "$scratch/tool"
  rm -f /usr/local/share/ca-certificates/bench-$i.crt
  update-ca-certificates > /dev/null 2>&1
  # One key generation of the window's root (1024 bits) and of its user certificate (2048).
  start=$(date +%s%N); openssl genrsa 2048 > /dev/null 2>&1; end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e6 }' >> "$scratch/keys"
done
echo "$rounds rounds, interleaved; the window's runs make the same name again in one folder"
echo "creation run (window):        $(median < "$scratch/window")"
echo "update-ca-certificates alone: $(median < "$scratch/tool")"
echo "one 2048-bit key generation:  $(median < "$scratch/keys")"
INNER
