#!/usr/bin/env bash
# Builds the Debian package with CPack, installs it into a scratch root with
# dpkg, runs the installed sndlift on a shipped sample and checks its output
# byte for byte, checks the manual page, then removes the package again.
# The machine's own dpkg database and /usr are never touched.
# Exit status 0 when every check passed, 1 otherwise.
#
#   scripts/check_package.sh            # builds in build/package
#   BUILD_DIR=/tmp/b scripts/check_package.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build/package}"

failures=0
pass() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
die() { echo "FAILED: $*"; exit 1; }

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

# 1. Build and package.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSNDLIFT_TESTS=OFF >/dev/null
cmake --build "$build" --target sndlift -j2 >/dev/null
rm -f "$build"/sndlift_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/sndlift_*.deb)
[ -f "${debs[0]}" ] || die "cpack made no sndlift_*.deb in $build"
deb="${debs[0]}"
pass "package built: $(basename "$deb")"

[ "$(dpkg-deb -f "$deb" Package)" = sndlift ] && pass "package name sndlift" || fail "package name is not sndlift"
contents="$(dpkg-deb -c "$deb")"
for f in ./usr/bin/sndlift ./usr/share/man/man1/sndlift.1; do
  grep -q " $f\$" <<<"$contents" && pass "package holds $f" || fail "package lacks $f"
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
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

# The usage text: a word beginning with two dashes ends the options.
set +e
"$bin" --help >"$work/help.out" 2>"$work/help.err"
status=$?
set -e
[ "$status" -eq 1 ] && [ "$(head -n 1 "$work/help.err")" = "Usage:" ] && [ "$(wc -l <"$work/help.err")" -eq 21 ] \
  && pass "sndlift --help prints the 21-line usage text, status 1" || fail "sndlift --help: status $status"

# 4. The manual page is in place and renders.
if [ -f "$man" ]; then
  pass "manual page installed at usr/share/man/man1/sndlift.1"
  if have groff "manual page formats without warnings"; then
    warnings="$(groff -man -ww -z "$man" 2>&1)"
    [ -z "$warnings" ] && pass "manual page formats without warnings" || fail "groff warnings: $warnings"
  fi
  if have man "man -l renders the page; man finds the installed page"; then
    page="$(MANWIDTH=80 man -l "$man" 2>/dev/null | col -b 2>/dev/null || true)"
    grep -q '^NAME' <<<"$page" && grep -q 'EXIT STATUS' <<<"$page" \
      && pass "man -l renders the page" || fail "man -l did not render the page"
    MANPATH="$instroot/usr/share/man" man -w sndlift 2>/dev/null | grep -q "sndlift.1" \
      && pass "man finds the page in the installed tree" || fail "man does not find the installed page"
  fi
else
  fail "manual page missing"
fi

# Every message the program prints (each format string given to printf,
# fprintf, fatal, formatLine or failStream in src/) must be listed on the installed
# manual page, its %-conversions standing for any word.
if [ -f "$man" ] && have python3 "the manual page lists every message in src/" &&
   have man "the manual page lists every message in src/"; then
  if undocumented="$(python3 - "$root" "$man" <<'PYEOF'
import re, sys, subprocess, pathlib
root = pathlib.Path(sys.argv[1]); page = sys.argv[2]
text = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                      env={"MANWIDTH": "3000", "MANROFFOPT": "-rHY=0", "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}).stdout
text = re.sub(r".\x08", "", text)
text = re.sub(r"[ \t]+", " ", text).replace("\u2010", "-").replace("\u2019", "'").replace("\u2212", "-")
lit = re.compile(r'"((?:[^"\\]|\\.)*)"')
missing = []
for src in sorted(root.glob("src/**/*.cpp")):
    for no, line in enumerate(src.read_text().splitlines(), 1):
        if not re.search(r"\b(printf|fprintf|fatal|formatLine|failStream)\s*\(", line):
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
    pass "the manual page lists every message in src/"
  else
    fail "messages missing from the manual page:"$'\n'"$undocumented"
  fi
fi

# 5. Remove the package; nothing of it may stay.
if "${dpkgr[@]}" -r sndlift >"$scratch/dpkg-remove.log" 2>&1; then
  pass "dpkg removed the package"
else
  cat "$scratch/dpkg-remove.log"
  fail "dpkg could not remove the package"
fi
[ ! -e "$bin" ] && [ ! -e "$man" ] && pass "binary and manual page are gone" || fail "files left after removal"

if [ "$failures" -ne 0 ]; then
  echo "package check: $failures check(s) failed"
  exit 1
fi
echo "package check: all checks passed"
