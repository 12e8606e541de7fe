#!/usr/bin/env bash
# The creation run on this machine's real trust layout: the distribution's certificates, its
# configuration and its hooks, as update-ca-certificates finds them, in a private mount
# namespace so that nothing outside it changes. Prints, interleaved round by round, the window's
# creation run (bench_creation_run) as a first run (a new folder) and as a run that replaces the
# pair of an earlier run (the same folder again), one run of update-ca-certificates taking one
# new anchor in, and the key generation of one pair, each with its median and range, and the
# runs' medians as ratios to the tool's. With OTHER_BENCH (a bench_creation_run of another build,
# e.g. copied aside before a change), its two runs are timed in the same rounds, in turn first
# and second.
#
#   sudo bench/trust/real_layout.sh BUILD_DIR [rounds] [OTHER_BENCH]
set -euo pipefail
build=${1:?usage: real_layout.sh BUILD_DIR [rounds] [OTHER_BENCH]}
rounds=${2:-8}
other=${3:-}
build=$(cd "$build" && pwd)
[ -z "$other" ] || other=$(cd "$(dirname "$other")" && pwd)/$(basename "$other")
[ "$(id -u)" -eq 0 ] || { echo "real_layout.sh: needs root (a private mount namespace)" >&2; exit 2; }
[ -x /usr/sbin/update-ca-certificates ] || { echo "real_layout.sh: no update-ca-certificates here" >&2; exit 2; }

exec unshare --mount --propagation private bash -s "$build" "$rounds" "$other" <<'INNER'
set -euo pipefail
build=$1 rounds=$2 other=$3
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

median() { sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%.1f %.1f %.1f\n", m, a[1], a[NR]}'; }
shown() { read -r m lo hi < <(median < "$1"); printf "median %7.1f ms (%.1f-%.1f)" "$m" "$lo" "$hi"; }
benches=("after=$build/bench/creation/bench_creation_run")
[ -z "$other" ] || benches+=("before=$other")
mkdir "$scratch/times"; : > "$scratch/times/tool" ; : > "$scratch/times/keys"
# A pair in each replacing folder before the rounds start: every timed run there replaces one.
for entry in "${benches[@]}"; do
  name=${entry%%=*} bench=${entry#*=}
  : > "$scratch/times/first-$name" ; : > "$scratch/times/replacing-$name"
  PELLIVOR_BENCH_FOLDER=replacing-$name "$bench" --times 1 > /dev/null
done
for ((i = 0; i < rounds; i++)); do
  order=("${benches[@]}")
  if (( i % 2 == 1 && ${#benches[@]} == 2 )); then order=("${benches[1]}" "${benches[0]}"); fi
  for entry in "${order[@]}"; do
    name=${entry%%=*} bench=${entry#*=}
    PELLIVOR_BENCH_FOLDER=first-$name-$i "$bench" --times 1 >> "$scratch/times/first-$name"
    PELLIVOR_BENCH_FOLDER=replacing-$name "$bench" --times 1 >> "$scratch/times/replacing-$name"
  done
  # The tool's own run for one new anchor, on the same folders.
  openssl req -x509 -newkey rsa:1024 -nodes -subj "/CN=bench $i" -keyout /dev/null \
    -out /usr/local/share/ca-certificates/bench-$i.crt -days 1 2>/dev/null
  start=$(date +%s%N); update-ca-certificates > /dev/null 2>&1; end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e6 }' >> "$scratch/times/tool"
  rm -f /usr/local/share/ca-certificates/bench-$i.crt
  update-ca-certificates > /dev/null 2>&1
  # One key generation of the window's user certificate (2048 bits).
  start=$(date +%s%N); openssl genrsa 2048 > /dev/null 2>&1; end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", (e - s) / 1e6 }' >> "$scratch/times/keys"
done
read -r tool _ _ < <(median < "$scratch/times/tool")
echo "$rounds rounds, interleaved"
echo "update-ca-certificates alone:    $(shown "$scratch/times/tool")"
echo "one 2048-bit key generation:     $(shown "$scratch/times/keys")"
for entry in "${benches[@]}"; do
  name=${entry%%=*}
  for kind in first replacing; do
    read -r m _ _ < <(median < "$scratch/times/$kind-$name")
    # Each round's run over the same round's tool run: the spread of the ratio itself.
    paste "$scratch/times/$kind-$name" "$scratch/times/tool" | awk '{ print $1 / $2 }' > "$scratch/times/ratio"
    read -r rmid rlo rhi < <(awk '{ printf "%.1f\n", $1 * 100 }' "$scratch/times/ratio" | median)
    rmid=$(awk -v v="$rmid" 'BEGIN { print v / 100 }') rlo=$(awk -v v="$rlo" 'BEGIN { print v / 100 }')
    rhi=$(awk -v v="$rhi" 'BEGIN { print v / 100 }')
    printf "%-6s %-10s creation run: %s  = %.2fx the tool's median; per round %.2fx (%.2f-%.2f)\n" "$name" "$kind" \
      "$(shown "$scratch/times/$kind-$name")" "$(awk -v a="$m" -v b="$tool" 'BEGIN { print a / b }')" "$rmid" "$rlo" "$rhi"
  done
done
INNER
