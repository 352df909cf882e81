#!/usr/bin/env bash
# The README's two commands on a fresh machine: a minimal Debian 12
# (bookworm) root made with `debootstrap --variant=minbase`, with git added
# and nothing else, the repository cloned into it, then scripts/demo.sh and
# scripts/test.sh run inside it as root with chroot, as a new user would
# run them on a new machine. Reports the outcome of each, the suite's
# counts and the time taken; exit status 0 when both passed.
#
#   scripts/fresh_root_check.sh [DIR [REPOSITORY]]
#
# DIR: the scratch directory (default build/fresh-root), emptied first.
# REPOSITORY: what is cloned (default the repository this script is in;
# its HEAD is what runs, so commit first).
# Environment: MIRROR (default http://deb.debian.org/debian), CI (default
# true: a test whose tool is missing fails instead of being skipped, which
# is what shows a package missing from a group), JOBS (compile jobs inside;
# default nproc).
#
# Needs root (debootstrap, mount, chroot) and debootstrap, which
# `scripts/install_deps.sh fresh` installs. The host's apt settings
# (/etc/apt/apt.conf.d: proxies, a mirror's quirks) and its resolv.conf are
# copied into the root, as a new machine of the same site would have them.
# /proc, /sys, /dev, /dev/pts and /dev/shm are mounted inside while the
# commands run, and unmounted at the end whatever happens; processes left
# running inside the root are ended first.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="$(realpath -m "${1:-$here/build/fresh-root}")"
repo="${2:-$here}"
mirror="${MIRROR:-http://deb.debian.org/debian}"
ci="${CI-true}"

[ "$(id -u)" -eq 0 ] || { echo "fresh_root_check: must run as root (debootstrap, mount, chroot)" >&2; exit 2; }
"$here/scripts/install_deps.sh" fresh
rev="$(git -C "$repo" rev-parse --short HEAD)"

target="$dir/root"
mounted=()
teardown() {
  local pid m i
  # Whatever the commands left running inside (a server, a stray test).
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$target" ] && kill -KILL "$pid" 2>/dev/null || true
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    m=${mounted[$i]}
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || echo "fresh_root_check: could not unmount $m" >&2
  done
  mounted=()
  if grep -q " $target[/ ]" /proc/mounts; then
    echo "fresh_root_check: still mounted under $target:" >&2
    grep " $target[/ ]" /proc/mounts >&2
  fi
}
trap teardown EXIT
trap 'exit 130' INT TERM

# A mount left by an interrupted earlier run would keep rm from emptying the
# directory (and rm would reach into the host's /dev through it).
if grep -q " $target[/ ]" /proc/mounts; then
  echo "fresh_root_check: $target still has mounts from an earlier run; unmount them first:" >&2
  grep " $target[/ ]" /proc/mounts >&2
  exit 1
fi
rm -rf "$dir"
mkdir -p "$dir"
start=$SECONDS

echo "== debootstrap --variant=minbase --include=git bookworm ($mirror)"
debootstrap --variant=minbase --include=git bookworm "$target" "$mirror" >"$dir/debootstrap.log" 2>&1 \
  || { tail -n 30 "$dir/debootstrap.log"; echo "fresh_root_check: debootstrap failed" >&2; exit 1; }
cp -a /etc/apt/apt.conf.d/. "$target/etc/apt/apt.conf.d/"
cp -L /etc/resolv.conf "$target/etc/resolv.conf"
echo "root made in $((SECONDS - start)) s: $(chroot "$target" dpkg-query -W -f '.\n' | wc -l) packages"

echo "== clone of $repo at $rev"
git clone -q "$repo" "$target/root/sndlift"
git -C "$target/root/sndlift" checkout -q --detach "$rev"

mountInside() {  # TYPE-OR-bind SOURCE PATH
  mkdir -p "$target$3"
  if [ "$1" = bind ]; then mount --bind "$2" "$target$3"; else mount -t "$1" "$2" "$target$3"; fi
  mounted+=("$target$3")
}
mountInside proc proc /proc
mountInside sysfs sysfs /sys
mountInside bind /dev /dev
mountInside bind /dev/pts /dev/pts
mountInside bind /dev/shm /dev/shm

# A login's environment, nothing of this host's.
inside() {
  chroot "$target" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin CI="$ci" JOBS="${JOBS:-$(nproc)}" \
    /bin/bash -c "cd /root/sndlift && $1"
}
status=0
results=()
for cmd in scripts/demo.sh scripts/test.sh; do
  echo "== $cmd (CI=$ci)"
  t0=$SECONDS
  # In the background, so that a signal to this script is taken at once
  # (the teardown then ends what runs inside).
  inside "$cmd" >"$dir/$(basename "$cmd" .sh).log" 2>&1 &
  if wait $!; then r=passed; else r="FAILED (status $?)"; status=1; fi
  results+=("$cmd: $r in $((SECONDS - t0)) s")
  echo "${results[-1]}"
done

echo "== summary (root of $rev, $(date -u +%F))"
printf '%s\n' "${results[@]}"
echo "demo: $(grep -c '^converting .* done$' "$dir/demo.log" || true) samples converted"
grep -E 'tests passed|tests failed out of' "$dir/test.log" || echo "no ctest summary: see $dir/test.log"
grep -E '^ *[0-9]+ - .*\((Failed|Timeout|Not Run|Subprocess aborted)' "$dir/test.log" || true
skipped=$(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Skipped.*$/\1/p' "$dir/test.log" | LC_ALL=C sort)
echo "skipped: $(printf '%s' "$skipped" | grep -c . || true)" ${skipped:+"($(echo $skipped))"}
echo "total: $((SECONDS - start)) s; logs in $dir/{debootstrap,demo,test}.log"
exit $status
