#!/usr/bin/env bash
# Builds the Debian package with CPack, installs it into a scratch root with
# dpkg, runs the installed sndlift and sndlift-cat on a shipped sample and
# checks their output byte for byte, checks the manual page, then removes the package again.
# Then the README's Install section, run as it stands into a scratch prefix.
# The machine's own dpkg database and /usr are never touched.
# Exit status 0 when every check passed, 1 otherwise.
#
#   scripts/check_package.sh            # builds in build/release
#
# The package is built, and the source tree installed, by the command lines
# of the README's Install section themselves (read from README.md), so that
# what the README tells a user to type is what is checked here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install_deps.sh" build package

failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
die() { echo "FAILED: $*"; exit 1; }

# The lines of the Nth ```sh block of the README's "## Install" section.
readmeBlock() {
  awk -v want="$1" '
    /^## / { inside = ($0 == "## Install") }
    inside && /^```sh$/ { n++; if (n == want) { on = 1; next } }
    on && /^```$/ { exit }
    on { print }' "$root/README.md"
}
# Runs one README line in the source tree, showing it first.
runLine() {
  echo "+ $1"
  bash -c "$1" >"$scratch/line.log" 2>&1 || { cat "$scratch/line.log"; die "README line failed: $1"; }
}
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

for tool in cmake cpack dpkg dpkg-deb cmp dd; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is not installed"
done
# The manual page checks use groff, man and python3 (scripts/install_deps.sh
# package installs them). A check whose tool is missing is skipped with a
# line naming it, except under CI=true, where that is a failure.
have() {
  command -v "$1" >/dev/null 2>&1 && return 0
  if [ "${CI:-}" = true ]; then fail "$1 not found (required under CI=true): $2"; else echo "skipped ($1 not found): $2"; fi
  return 1
}

# 1. Build and package: the README's lines up to cpack (those with sudo
# install into the machine itself, which is what the scratch root below
# stands for). The README names the package file they make.
mapfile -t debLines < <(readmeBlock 2)
deb=$(printf '%s\n' "${debLines[@]}" | sed -n 's/^(cd .*cpack -G DEB) *# makes \([^ ]*\.deb\)$/\1/p')
[ -n "$deb" ] || die "the README's Debian package block names no .deb made by cpack"
rm -f "$deb"
for line in "${debLines[@]}"; do
  case $line in sudo\ *) ;; *) runLine "$line" ;; esac
done
[ -f "$deb" ] || die "the README's lines made no $deb"
pass "package built by the README's lines: $deb"

[ "$(dpkg-deb -f "$deb" Package)" = sndlift ] && pass "package name sndlift" || fail "package name is not sndlift"
contents="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/sndlift ./usr/share/man/man1/sndlift.1 ./usr/bin/sndlift-cat ./usr/share/man/man1/sndlift-cat.1; do
  grep -q " $f\$" <<<"$contents" && pass "package holds $f" || fail "package lacks $f"
done

instroot="$scratch/root"

# 2. Install into a scratch root with its own, empty dpkg database. The
# libraries the binary links against are the host's, so dependencies are
# not looked for in the scratch database.
mkdir -p "$instroot/var/lib/dpkg/info" "$instroot/var/lib/dpkg/updates"
touch "$instroot/var/lib/dpkg/status"
dpkgr=(dpkg --root="$instroot" --force-depends --force-not-root --force-script-chrootless)
if "${dpkgr[@]}" -i "$deb" >"$scratch/dpkg-install.log" 2>&1; then
  pass "dpkg installed the package into a scratch root"
else
  cat "$scratch/dpkg-install.log"
  die "dpkg could not install the package"
fi
"${dpkgr[@]}" -s sndlift 2>/dev/null | grep -q '^Status: install ok installed' \
  && pass "dpkg lists sndlift as installed" || fail "dpkg does not list sndlift as installed"

bin="$instroot/usr/bin/sndlift"
man="$instroot/usr/share/man/man1/sndlift.1"
[ -x "$bin" ] && pass "installed binary is executable" || die "no executable $bin"

# 3. Run the installed binary on a sample: two channels, 16-bit, most
# significant byte first. The WAV data must be the SPHERE data with every
# byte pair exchanged, after a 44-byte header for 2 channels at 16 bits.
work="$scratch/work"
mkdir -p "$work"
cp "$root/samples/stereo16_10.sph" "$work/in.sph"
if (cd "$work" && "$bin" -v in.sph >stdout.txt 2>stderr.txt); then
  pass "installed sndlift ran with exit status 0"
else
  fail "installed sndlift failed (status $?)"
fi
[ "$(cat "$work/stdout.txt")" = "converting in.sph to in.wav ... done" ] \
  && pass "verbose line" || fail "unexpected output: $(cat "$work/stdout.txt")"
[ ! -s "$work/stderr.txt" ] && pass "nothing on standard error" || fail "standard error: $(cat "$work/stderr.txt")"

if [ -f "$work/in.wav" ]; then
  hdrlen="$(sed -n 2p "$work/in.sph" | tr -d ' ')"
  tail -c +"$((hdrlen + 1))" "$work/in.sph" | dd conv=swab status=none >"$work/expected.pcm"
  tail -c +45 "$work/in.wav" >"$work/actual.pcm"
  cmp -s "$work/expected.pcm" "$work/actual.pcm" \
    && pass "sample data equals the input's, byte pairs exchanged ($(stat -c %s "$work/actual.pcm") bytes)" \
    || fail "sample data differs from the input's"
  # RIFF, WAVE, format tag 1, 2 channels, 16 bits, data size = bytes written.
  fields="$(od -An -tu4 -j40 -N4 "$work/in.wav" | tr -d ' ')"
  [ "$(head -c 4 "$work/in.wav")" = RIFF ] && [ "$(dd if="$work/in.wav" bs=1 skip=8 count=4 status=none)" = WAVE ] \
    && pass "RIFF/WAVE header" || fail "no RIFF/WAVE header"
  [ "$(od -An -tu2 -j20 -N4 "$work/in.wav" | tr -s ' ')" = " 1 2" ] && pass "PCM, 2 channels" || fail "format or channel count wrong"
  [ "$(od -An -tu2 -j34 -N2 "$work/in.wav" | tr -d ' ')" = 16 ] && pass "16 bits per sample" || fail "bits per sample wrong"
  [ "$fields" = "$(stat -c %s "$work/actual.pcm")" ] && pass "data size field matches" || fail "data size field $fields"
else
  fail "no output in.wav"
fi

# The usage text and the long options, on standard output; the usage
# alone (21 lines, standard error, status 1) for a run without arguments.
set +e
"$bin" --help >"$work/help.out" 2>"$work/help.err"
status=$?
"$bin" >"$work/usage.out" 2>"$work/usage.err"
usagestatus=$?
set -e
[ "$status" -eq 0 ] && [ "$(head -n 1 "$work/help.out")" = "Usage:" ] && grep -q -- '--output-dir' "$work/help.out" \
  && [ ! -s "$work/help.err" ] \
  && pass "sndlift --help prints the usage and the long options on standard output, status 0" \
  || fail "sndlift --help: status $status"
[ "$usagestatus" -eq 1 ] && [ "$(head -n 1 "$work/usage.err")" = "Usage:" ] && [ "$(wc -l <"$work/usage.err")" -eq 21 ] \
  && pass "sndlift without arguments prints the 21-line usage text, status 1" || fail "sndlift without arguments: status $usagestatus"

# 3b. The installed sndlift-cat on the same sample: its WAV output is the
# file sndlift wrote, its raw output from a pipe the swapped samples.
catbin="$instroot/usr/bin/sndlift-cat"
catman="$instroot/usr/share/man/man1/sndlift-cat.1"
if [ -x "$catbin" ]; then
  pass "installed sndlift-cat is executable"
  if (cd "$work" && "$catbin" in.sph >cat.wav 2>cat.err) && [ ! -s "$work/cat.err" ] && cmp -s "$work/cat.wav" "$work/in.wav"; then
    pass "sndlift-cat writes the WAV file sndlift writes, nothing on standard error"
  else
    fail "sndlift-cat's WAV output differs from sndlift's ($(cat "$work/cat.err"))"
  fi
  if [ "$(printf '\001\000' | od -An -tu2 | tr -d ' ')" = 1 ]; then
    (cd "$work" && cat in.sph | "$catbin" -f raw - >cat.raw) && cmp -s "$work/cat.raw" "$work/expected.pcm" \
      && pass "sndlift-cat -f raw reads a pipe and writes the samples in the host's order" \
      || fail "sndlift-cat -f raw from a pipe gave other samples"
  fi
  set +e
  "$catbin" --help >"$work/cathelp.out" 2>"$work/cathelp.err"; helpstatus=$?
  "$catbin" -z in.sph >/dev/null 2>"$work/catusage.err"; usagestatus=$?
  set -e
  [ "$helpstatus" -eq 0 ] && head -n 1 "$work/cathelp.out" | grep -q '^Usage: sndlift-cat' && [ ! -s "$work/cathelp.err" ] \
    && pass "sndlift-cat --help prints the usage on standard output, status 0" || fail "sndlift-cat --help: status $helpstatus"
  [ "$usagestatus" -eq 2 ] && [ "$(wc -l <"$work/catusage.err")" -eq 1 ] \
    && pass "sndlift-cat: a usage error is one line, status 2" || fail "sndlift-cat -z: status $usagestatus"
else
  fail "no executable $catbin"
fi

# 4. The manual pages are in place and render.
for page_name in sndlift sndlift-cat; do
  page_file="$instroot/usr/share/man/man1/$page_name.1"
  if [ -f "$page_file" ]; then
    pass "manual page installed at usr/share/man/man1/$page_name.1"
    if have groff "manual page $page_name.1 formats without warnings"; then
      warnings="$(groff -man -ww -z "$page_file" 2>&1)"
      [ -z "$warnings" ] && pass "manual page $page_name.1 formats without warnings" || fail "groff warnings: $warnings"
    fi
    if have man "man -l renders $page_name.1; man finds the installed page"; then
      page="$(MANWIDTH=80 man -l "$page_file" 2>/dev/null | col -b 2>/dev/null || true)"
      grep -q '^NAME' <<<"$page" && grep -q 'EXIT STATUS' <<<"$page" \
        && pass "man -l renders $page_name.1" || fail "man -l did not render $page_name.1"
      MANPATH="$instroot/usr/share/man" man -w "$page_name" 2>/dev/null | grep -q "/$page_name.1" \
        && pass "man finds $page_name.1 in the installed tree" || fail "man does not find the installed $page_name.1"
    fi
  else
    fail "manual page $page_name.1 missing"
  fi
done

# Every message a program prints (each format string given to printf, printOut,
# fprintf, fatal, formatLine or failStream in its sources) must be listed on its
# installed manual page, its %-conversions standing for any word:
# src/cat/ is sndlift-cat's, the rest of src/ sndlift's.
for checked in "sndlift:$man" "sndlift-cat:$catman"; do
checked_name="${checked%%:*}"; checked_page="${checked#*:}"
if [ -f "$checked_page" ] && have python3 "the manual page lists every message of $checked_name" &&
   have man "the manual page lists every message of $checked_name"; then
  if undocumented="$(python3 - "$root" "$checked_page" "$checked_name" <<'PYEOF'
import re, sys, subprocess, pathlib
root = pathlib.Path(sys.argv[1]); page = sys.argv[2]; program = sys.argv[3]
text = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                      env={"MANWIDTH": "3000", "MANROFFOPT": "-rHY=0", "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}).stdout
text = re.sub(r".\x08", "", text)
text = re.sub(r"[ \t]+", " ", text).replace("\u2010", "-").replace("\u2019", "'").replace("\u2212", "-")
lit = re.compile(r'"((?:[^"\\]|\\.)*)"')
missing = []
sources = [p for p in sorted(root.glob("src/**/*.cpp"))
           if (p.relative_to(root).parts[:2] == ("src", "cat")) == (program == "sndlift-cat")]
for src in sources:
    for no, line in enumerate(src.read_text().splitlines(), 1):
        if not re.search(r"\b(printf|printOut|fprintf|fatal|formatLine|failStream)\s*\(", line):
            continue
        for m in lit.finditer(line):
            fmt = m.group(1).replace("\\n", "").strip()
            if not fmt or fmt in ("%s", "stderr"):
                continue
            parts = re.split(r"%[-0-9.]*(?:ll|l|z)?[a-z]", fmt)
            pat = r"\S+".join(re.escape(p) for p in parts)
            pat = pat.replace(r"\ ", " ")
            if not re.search(pat, text):
                missing.append(f"{src.relative_to(root)}:{no}: {fmt}")
print("\n".join(missing))
sys.exit(1 if missing else 0)
PYEOF
)"; then
    pass "the manual page lists every message of $checked_name"
  else
    fail "messages missing from the manual page of $checked_name:"$'\n'"$undocumented"
  fi
fi
done

# 5. Remove the package; nothing of it may stay.
if "${dpkgr[@]}" -r sndlift >"$scratch/dpkg-remove.log" 2>&1; then
  pass "dpkg removed the package"
else
  cat "$scratch/dpkg-remove.log"
  fail "dpkg could not remove the package"
fi
[ ! -e "$bin" ] && [ ! -e "$man" ] && [ ! -e "$catbin" ] && [ ! -e "$catman" ] \
  && pass "binaries and manual pages are gone" || fail "files left after removal"

# 6. The README's Install section as it stands, into a scratch prefix: its
# `--prefix /usr/local` names the scratch directory instead, and `sudo` is
# left out. It must install the two commands and their manual pages, and
# nothing else.
prefix="$scratch/prefix"
mapfile -t installLines < <(readmeBlock 1)
printf '%s\n' "${installLines[@]}" | grep -q '^sudo cmake --install .* --prefix /usr/local$' \
  || die "the README's Install block has no 'sudo cmake --install ... --prefix /usr/local' line"
for line in "${installLines[@]}"; do
  line=${line#sudo }
  runLine "${line/ --prefix \/usr\/local/ --prefix $prefix}"
done
installed="$(cd "$prefix" && find . -type f | LC_ALL=C sort | tr '\n' ' ')"
[ "$installed" = "./bin/sndlift ./bin/sndlift-cat ./share/man/man1/sndlift-cat.1 ./share/man/man1/sndlift.1 " ] \
  && pass "the README's Install section installs both commands and both manual pages: $installed" \
  || fail "the README's Install section installed: $installed"
for page_name in sndlift sndlift-cat; do
  cmp -s "$prefix/share/man/man1/$page_name.1" "$root/man/$page_name.1" \
    && pass "installed $page_name.1 is man/$page_name.1" || fail "installed $page_name.1 differs from man/$page_name.1"
done
if [ -x "$prefix/bin/sndlift" ] && [ -x "$prefix/bin/sndlift-cat" ]; then
  mkdir "$scratch/prefix-work" && cp "$root/samples/stereo16_10.sph" "$scratch/prefix-work/in.sph"
  (cd "$scratch/prefix-work" && "$prefix/bin/sndlift" in.sph && "$prefix/bin/sndlift-cat" in.sph >cat.wav) \
    && cmp -s "$scratch/prefix-work/in.wav" "$work/in.wav" && cmp -s "$scratch/prefix-work/cat.wav" "$work/in.wav" \
    && pass "the installed sndlift and sndlift-cat write the packaged sndlift's WAV file" \
    || fail "the commands installed from the source tree write another WAV file than the package's"
else
  fail "the README's Install section installed no executable sndlift and sndlift-cat"
fi

if [ "$failures" -ne 0 ]; then
  echo "package check: $failures check(s) failed"
  exit 1
fi
echo "package check: all checks passed"
