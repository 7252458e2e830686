#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The morvane authors
# A newcomer's Debian machine as a root of its own, sharing only this machine's kernel:
#   scripts/fresh-root.sh [--new] [--files DIR] RELEASE [COMMAND...]
# RELEASE: bookworm (Debian 12) or trixie (Debian 13). The root is made once with debootstrap
# (minbase, git and ca-certificates) under ${MORVANE_ROOTS:-$HOME/.cache/morvane/roots}/RELEASE and
# kept, with the packages installed in it, for later runs; --new makes it anew. Every run clones
# this checkout's HEAD afresh into the root's /root/morvane and runs COMMAND there (default: bash)
# as root, with CI passed through. --files copies DIR's files into the root's /root/files first
# (built packages, for a root that installs them).
#
# The root is entered with pivot_root in mount and PID namespaces of its own, not with chroot:
# under chroot the kernel names a file that a process of another mount namespace runs with the
# chroot's prefix, which some tests compare. It gets its own /proc, /sys, a tmpfs /tmp and a
# private /dev on a tmpfs with its own device nodes: the suites run as root and replace files on
# purpose, and none may reach the machine's /dev. Needs root (debootstrap, namespaces, mounts).
set -euo pipefail

fresh=0
if [ "${1:-}" = --new ]; then
  fresh=1
  shift
fi
files=
if [ "${1:-}" = --files ]; then
  files=$(cd "${2:?--files needs a DIR}" && pwd)
  shift 2
fi
release=${1:?usage: scripts/fresh-root.sh [--new] [--files DIR] bookworm|trixie [COMMAND...]}
shift
case "$release" in
  bookworm | trixie) ;;
  *)
    echo "fresh-root: RELEASE is bookworm (Debian 12) or trixie (Debian 13), not '$release'" >&2
    exit 2
    ;;
esac
command=${*:-bash}
checkout=$(cd "$(dirname "$0")/.." && pwd)
dir=${MORVANE_ROOTS:-$HOME/.cache/morvane/roots}/$release
root=$dir/root
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-root: needs root (debootstrap, mount and PID namespaces, pivot_root)" >&2
  exit 1
fi

if [ "$fresh" = 1 ]; then
  rm -rf --one-file-system "$dir"
fi
if [ ! -x "$root/bin/bash" ]; then
  command -v debootstrap >/dev/null || apt-get install -y -q debootstrap >/dev/null
  rm -rf --one-file-system "$dir"
  mkdir -p "$dir"
  echo "fresh-root: making a $release root in $root (debootstrap, about a minute)"
  if ! debootstrap --variant=minbase --include=git,ca-certificates "$release" "$root.new" \
    >"$dir/debootstrap.log" 2>&1; then
    echo "fresh-root: debootstrap failed; its log: $dir/debootstrap.log" >&2
    exit 1
  fi
  cp /etc/resolv.conf "$root.new/etc/" 2>/dev/null || true
  # Renamed into place only when whole: a root cut short is never taken for a finished one.
  mv "$root.new" "$root"
fi

# A clean clone of what is committed, every run: nothing of an earlier run's build is reused.
rm -rf --one-file-system "$root/root/morvane"
git clone -q --no-hardlinks "$checkout" "$root/root/morvane"
git -C "$root/root/morvane" checkout -q "$(git -C "$checkout" rev-parse HEAD)"
rm -rf --one-file-system "$root/root/files"
if [ -n "$files" ]; then
  cp -r "$files" "$root/root/files"
fi

exec unshare --mount --pid --fork bash -c '
  set -e
  R=$1 command=$2 ci=$3
  mount --make-rprivate /
  # A mount point of its own, which pivot_root needs, and which keeps its mounts private.
  mount --bind "$R" "$R"
  mount -t proc proc "$R/proc"
  mount -t sysfs -o ro sys "$R/sys"
  mount -t tmpfs tmpfs "$R/tmp"
  mount -t tmpfs -o mode=755 tmpfs "$R/dev"
  for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
    set -- $node
    mknod -m 666 "$R/dev/$1" c "$2" "$3"
  done
  mkdir -p "$R/dev/pts" "$R/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$R/dev/pts"
  ln -s pts/ptmx "$R/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$R/dev/shm"
  ln -s /proc/self/fd "$R/dev/fd"
  ln -s /proc/self/fd/0 "$R/dev/stdin"
  ln -s /proc/self/fd/1 "$R/dev/stdout"
  ln -s /proc/self/fd/2 "$R/dev/stderr"
  mkdir -p "$R/.oldroot"
  cd "$R"
  pivot_root . .oldroot
  cd /
  umount -l /.oldroot
  rmdir /.oldroot 2>/dev/null || true
  exec /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb ${ci:+CI=$ci} \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /root/morvane && $command"' _ "$root" "$command" "${CI:-}"
