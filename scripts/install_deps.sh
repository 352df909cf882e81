#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that a part of the work needs, those
# that are missing only. This is the one list of the project's packages;
# the README's "What you need" names the same groups.
#
#   scripts/install_deps.sh GROUP...     install what GROUP... lack
#   scripts/install_deps.sh --list GROUP...   print their packages, one a line
#
# Groups:
#   build    compilers and libraries for every command (cmake, g++, libFLAC)
#   test     the C++ test suite and the readers it checks our outputs with
#   fuzz     the libFuzzer targets (clang and its sanitizer runtimes)
#   package  the Debian package check (scripts/check_package.sh)
#   bench    the benchmarks' peers and plot (bench/)
#   python   the Python module, its build and its tests
#   windows  the Windows cross build and running it under wine
#   fresh    making a fresh Debian root to run the README's commands in
#            (scripts/fresh_root_check.sh)
#   cluster  the Slurm cluster test on one machine (scripts/cluster_check.sh)
#
# Packages are installed with apt-get, as root or through sudo, after one
# `apt-get update`. Where that is not possible (no apt-get, not root and no
# sudo) one line names the packages still missing and the exit status is 1.
set -euo pipefail

usage() {
  echo "usage: scripts/install_deps.sh [--list] GROUP..." >&2
  echo "groups: build test fuzz package bench python windows fresh cluster" >&2
  exit 2
}

# The clang sanitizer runtimes come in a package named after clang's major
# version (libclang-rt-14-dev on Debian 12); older releases carry them in
# libclang-common-N-dev, a dependency of clang itself.
clangRuntime() {
  local ver=""
  if command -v clang >/dev/null 2>&1; then
    ver=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
  fi
  if [ -z "$ver" ] && command -v apt-cache >/dev/null 2>&1; then
    ver=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
  fi
  [ -n "$ver" ] || ver=14
  if command -v apt-cache >/dev/null 2>&1 && ! apt-cache show "libclang-rt-$ver-dev" >/dev/null 2>&1 \
     && apt-cache show "libclang-common-$ver-dev" >/dev/null 2>&1; then
    echo "libclang-common-$ver-dev"
  else
    echo "libclang-rt-$ver-dev"
  fi
}

# Packages of one group.
groupPackages() {
  case $1 in
    build) echo cmake make g++ libflac-dev ;;
    # The peers the suite checks our outputs with: sox, ffmpeg and ffprobe,
    # flac and metaflac, Debian's /usr/bin/python3 with libsndfile's module
    # (soundfile, which needs NumPy) and its wave module.
    test) echo libgtest-dev sox ffmpeg flac python3 python3-numpy python3-soundfile ;;
    fuzz) echo clang "$(clangRuntime)" ;;
    package) echo dpkg-dev file man-db groff-base python3 ;;
    # torch only for bench/python_scale.sh's DataLoader figures (it is
    # large, and no test needs it); distributed comes with the python group.
    bench) echo sox ffmpeg gnuplot-nox python3-torch ;;
    # distributed (Dask's cluster) for the test reading through worker processes.
    python) echo python3-dev python3-pybind11 pybind11-dev python3-numpy python3-soundfile \
                 python3-pytest python3-build python3-venv python3-setuptools python3-distributed ;;
    # GoogleTest is compiled from the sources libgtest-dev ships (there is
    # no MinGW build of it), cmake drives the cross build, groff renders the
    # manual page as text for the zip.
    windows) echo cmake make g++-mingw-w64-x86-64-posix wine libgtest-dev groff-base ;;
    fresh) echo debootstrap ;;
    # Slurm's controller and node daemons and its client commands, munge
    # for their authentication, ip and a bridge for the nodes' network,
    # unshare and nsenter for their namespaces, strace to kill a task at a
    # chosen point, perl for the report merge's name escaping, GNU parallel
    # for the recipe without a scheduler.
    cluster) echo slurm-wlm munge iproute2 util-linux strace perl parallel ;;
    *) echo "install_deps: unknown group '$1'" >&2; usage ;;
  esac
}
# Groups installed without the packages their packages recommend (wine
# recommends a desktop's worth).
withoutRecommends() { [ "$1" = windows ]; }

list=0
if [ "${1:-}" = --list ]; then list=1; shift; fi
[ $# -gt 0 ] || usage

wanted=() lean=()
for g in "$@"; do
  pkgs=$(groupPackages "$g") || exit 2
  for p in $pkgs; do
    case " ${wanted[*]-} " in *" $p "*) ;; *) wanted+=("$p") ;; esac
    if withoutRecommends "$g"; then lean+=("$p"); fi
  done
done

if [ $list -eq 1 ]; then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

installed() {
  [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]
}

missing=()
for p in "${wanted[@]}"; do
  if command -v dpkg-query >/dev/null 2>&1; then
    installed "$p" || missing+=("$p")
  else
    missing+=("$p")
  fi
done
groups="$*"
cannot() {
  echo "install_deps: $1; still missing for $groups: ${missing[*]} (apt-get install ${missing[*]})" >&2
  exit 1
}

# Another apt or dpkg (an unattended upgrade, often, on a machine just
# booted) may hold the package manager's locks: they are waited for, up to
# LOCK_WAIT seconds (10 minutes), with one line saying which lock and who
# holds it. apt-get waits for the dpkg lock itself (DPkg::Lock::Timeout) and
# repeats a line a second meanwhile, which is cut down to the first; it does
# not wait for the lists lock of `apt-get update`, so that is tried again
# every few seconds until the same deadline.
lockWait=${LOCK_WAIT:-600}
lockLine() {  # prints the first "Could not get lock" line of apt's output once, as ours
  awk -v wait="$lockWait" '
    /Could not get lock/ {
      if (!said++) {
        sub(/^(E: |Waiting for cache lock: )/, ""); sub(/\.+$/, "")
        print "install_deps: waiting up to " wait " s for the package manager: " $0 > "/dev/stderr"
        fflush("/dev/stderr")
      }
      next
    }
    { print; fflush() }'
}
aptInstall() { apt install -y -q "$@" 2>&1 | lockLine; }
aptUpdate() {
  local deadline=$((SECONDS + lockWait)) said=0 log
  log=$(mktemp)
  while :; do
    if apt update -q >"$log" 2>&1; then rm -f "$log"; return 0; fi
    if ! grep -q 'Could not get lock' "$log" || [ $SECONDS -ge $deadline ]; then
      cat "$log" >&2; rm -f "$log"; return 1
    fi
    if [ $said -eq 0 ]; then lockLine <"$log" >/dev/null; said=1; fi
    sleep 3
  done
}

if [ ${#missing[@]} -gt 0 ]; then
  command -v apt-get >/dev/null 2>&1 || cannot "cannot install packages: no apt-get on this system"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 || cannot "cannot install packages: not root and no sudo"
    sudo=(sudo)
  fi
  full=() bare=()
  for p in "${missing[@]}"; do
    case " ${lean[*]-} " in *" $p "*) bare+=("$p") ;; *) full+=("$p") ;; esac
  done
  apt() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$lockWait" "$@"; }
  echo "install_deps: installing ${missing[*]}"
  aptUpdate || cannot "apt-get update failed"
  # On a machine whose package lists were empty until now, clang's version
  # could only be guessed before the update.
  for i in "${!full[@]}"; do
    case ${full[$i]} in libclang-rt-*-dev | libclang-common-*-dev) full[$i]=$(clangRuntime) ;; esac
  done
  if [ ${#full[@]} -gt 0 ]; then aptInstall "${full[@]}" || cannot "apt-get install failed"; fi
  if [ ${#bare[@]} -gt 0 ]; then aptInstall --no-install-recommends "${bare[@]}" || cannot "apt-get install failed"; fi
fi

# The presets need CMake 3.25; older releases (Ubuntu 22.04 has 3.22) install
# an older one.
case " ${wanted[*]} " in
  *" cmake "*)
    have=$(cmake --version | sed -n 's/^cmake version \([0-9]*\.[0-9]*\).*/\1/p')
    if [ "$(printf '%s\n3.25\n' "$have" | sort -V | head -n 1)" != 3.25 ]; then
      echo "install_deps: CMake 3.25 or later is needed and this system's is $have (pip install cmake, or Kitware's apt repository, gives a newer one)" >&2
      exit 1
    fi ;;
esac
