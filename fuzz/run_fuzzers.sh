#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan), replays the
# committed crash reproducers, builds seed corpora from the project's samples
# and the test fixtures (tests/fixtures/), and runs every target for SECONDS
# seconds, FUZZ_JOBS of them at once (default: the number of processors).
# Fails on any crash, sanitizer report, leak, timeout or excessive
# allocation.
#
#   fuzz/run_fuzzers.sh [SECONDS]      (default 60)
#
# Corpora grow in fuzz/corpus/<target>/ (not committed); findings are written
# to fuzz/corpus/artifacts/. SNDLIFT_FUZZ_BUILD overrides the build directory.
set -euo pipefail
seconds=${1:-60}
jobs=${FUZZ_JOBS:-$(nproc)}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${SNDLIFT_FUZZ_BUILD:-$root/build-fuzz}
corpus=$here/corpus
fixtures=$root/tests/fixtures
targets=(sphere_header_fuzz convert_fuzz reader_seek_fuzz)

"$root/scripts/install_deps.sh" build fuzz
cxx=${CXX_FUZZ:-}
if [ -z "$cxx" ]; then
  for c in clang++ clang++-14; do command -v "$c" >/dev/null 2>&1 && { cxx=$c; break; }; done
fi
[ -n "$cxx" ] || { echo "run_fuzzers: clang++ is required" >&2; exit 1; }

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/sndlift-fuzz-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
export SNDLIFT_FUZZ_DIR=$work/cwd
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The SPHERE files the seeds are made of: the samples, the fixtures, and a
# few small files of the forms other writers use (linear PCM of 1, 3 and 4
# bytes in several byte orders, numbers with a string type, A-law of a
# 2-byte sample_n_bytes, lines ending in CR LF).
sphereFile() {  # NAME EOL FIELD... ; the data is 600 bytes of a ramp
  local name=$1 eol=$2 h; shift 2
  h="NIST_1A${eol}   1024${eol}"
  for f in "$@"; do h+="$f$eol"; done
  h+="end_head$eol"
  { printf '%s' "$h"; head -c $((1024 - ${#h})) /dev/zero | tr '\0' ' ';
    awk 'BEGIN { for (i = 0; i < 600; i++) printf "%c", (i * 37) % 256 }'; } > "$work/forms/$name"
}
mkdir -p "$work/forms"
common=("channel_count -i 2" "sample_count -i 100" "sample_rate -i 8000")
sphereFile pcm8.sph $'\n' "${common[@]}" "sample_n_bytes -i 1" "sample_coding -s3 pcm"
sphereFile pcm24.sph $'\n' "${common[@]}" "sample_n_bytes -i 3" "sample_byte_format -s3 210" "sample_coding -s3 pcm"
sphereFile pcm32.sph $'\n' "channel_count -i 1" "sample_count -i 150" "sample_rate -i 8000" "sample_n_bytes -i 4" \
  "sample_byte_format -s4 1032"
sphereFile strings.sph $'\n' "channel_count -s1 2" "sample_count -s3 150" "sample_rate -s4 8000" "sample_n_bytes -s1 2" \
  "sample_byte_format -s2 10"
sphereFile alaw2.sph $'\n' "${common[@]}" "sample_n_bytes -i 2" "sample_coding -s4 alaw"
sphereFile crlf.sph $'\r\n' "${common[@]}" "sample_n_bytes -i 3" "sample_byte_format -s3 012"
sources=("$work"/forms/*.sph)
for f in "$root"/samples/*.sph; do [ -f "$f" ] && sources+=("$f"); done
if [ -d "$fixtures" ]; then
  while IFS= read -r f; do sources+=("$f"); done < <(
    find "$fixtures/real" "$fixtures/made" "$fixtures/synthetic" -type f 2>/dev/null | LC_ALL=C sort)
fi

# For a Shorten-compressed SPHERE file: prints the form byte of convert_fuzz
# (bit 0: two channels; bits 1-2: 16-bit "01", 16-bit "10", mu-law, 8-bit
# linear; bit 3: stream version 2) and the header length. Fails for any
# other file.
streamForm() {
  local f=$1 hdrlen head magic ver chans coding order form
  hdrlen=$(head -c 1024 "$f" | sed -n 2p | tr -dc 0-9)
  [ -n "$hdrlen" ] && [ "${#hdrlen}" -le 9 ] && [ "$hdrlen" -ge 16 ] || return 1
  magic=$(dd if="$f" bs=1 skip="$hdrlen" count=4 2>/dev/null | od -An -c | tr -d " \n")
  [ "$magic" = ajkg ] || return 1
  ver=$(dd if="$f" bs=1 skip=$((hdrlen + 4)) count=1 2>/dev/null | od -An -tu1 | tr -dc 0-9)
  head=$(head -c "$hdrlen" "$f" | tr -d '\000')
  chans=$(printf '%s\n' "$head" | awk '$1 == "channel_count" { print $3 }' | tail -n 1)
  coding=$(printf '%s\n' "$head" | awk '$1 == "sample_coding" { print $3 }' | tail -n 1)
  order=$(printf '%s\n' "$head" | awk '$1 == "sample_byte_format" { print $3 }' | tail -n 1)
  case $coding in
    ulaw*) form=4 ;;
    pcm*) if [ "$order" = 10 ]; then form=2; else form=0; fi ;;
    *) form=6 ;;
  esac
  [ "$chans" = 2 ] && form=$((form | 1))
  [ "$ver" = 2 ] && form=$((form | 8))
  printf '%02x %s' "$form" "$hdrlen"
}

mkdir -p "$corpus/artifacts"
for t in "${targets[@]}"; do
  seeds=$corpus/seed-$t
  rm -rf "$seeds"
  mkdir -p "$seeds" "$corpus/$t"
  i=0
  for f in "${sources[@]}"; do
    i=$((i + 1))
    if [ "$t" = convert_fuzz ]; then
      # One copy per option that changes the work: none, -c 1, -c 2, -u, -p, raw.
      # 24 and 2a: through a FIFO, as from a pipe (no size; the header's count stands).
      for opt in 00 01 02 03 06 09 24 2a; do
        { printf "\\x$opt"; cat "$f"; } > "$seeds/$i-$opt"
      done
      # A Shorten file also as its bare stream body, under the target's own
      # header of the same form (see convert_fuzz.cpp).
      if info=$(streamForm "$f"); then
        form=${info% *} hdrlen=${info#* }
        for opt in 00 01 02 03 06 09; do
          { printf "\\x$(printf %02x $((0x80 | 0x$opt)))\\x$form"; tail -c +$((hdrlen + 6)) "$f"; } > "$seeds/$i-s$opt"
        done
        # The same stream under a sample count beyond 32 bits (an RF64 header), from a file and a FIFO.
        for opt in 00 24; do
          { printf "\\x$(printf %02x $((0x80 | 0x$opt)))\\x$(printf %02x $((0x$form | 0x10)))";
            tail -c +$((hdrlen + 6)) "$f"; } > "$seeds/$i-r$opt"
        done
      fi
    elif [ "$t" = reader_seek_fuzz ]; then
      # One copy per way of reading (see reader_seek_fuzz.cpp): 16-bit,
      # float, as stored, through a pipe, in small pieces; four seed bytes of
      # the operations follow.
      op=$(printf %02x $((i % 256)))
      for mode in 00 02 04 08 18; do
        { printf "\\x$mode\\x5a\\x17\\xc3\\x$op"; cat "$f"; } > "$seeds/$i-$mode"
      done
      if info=$(streamForm "$f"); then
        form=${info% *} hdrlen=${info#* }
        for mode in 00 04 08; do
          { printf "\\x$(printf %02x $((0x80 | 0x$mode)))\\x5a\\x17\\xc3\\x$op\\x$form"; tail -c +$((hdrlen + 6)) "$f"; } \
            > "$seeds/$i-s$mode"
        done
      fi
    else
      cp "$f" "$seeds/$i"
    fi
  done
  if [ -d "$here/regressions/$t" ]; then
    cp "$here/regressions/$t"/* "$seeds/" 2>/dev/null || true
  fi
done

# One target: its committed reproducers, then SECONDS of fuzzing. Its
# report goes to $work/$t.report, its outcome to $work/$t.status.
fuzzTarget() {
  local t=$1 bin=$build/$1
  {
    # Every committed reproducer must now pass.
    if compgen -G "$here/regressions/$t/*" >/dev/null; then
      echo "== $t: replaying regressions"
      "$bin" -close_fd_mask=1 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
        "$here/regressions/$t"/* >"$work/$t-replay.log" 2>&1 || {
          cat "$work/$t-replay.log"; echo "run_fuzzers: $t fails a regression input"; echo 1 >"$work/$t.status"; return; }
    fi
    echo "== $t: fuzzing for $seconds s"
    if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
          -max_len=65536 -close_fd_mask=1 -print_final_stats=1 -dict="$here/sphere.dict" \
          -artifact_prefix="$corpus/artifacts/$t-" "$corpus/$t" "$corpus/seed-$t" \
          >"$work/$t.log" 2>&1; then
      tail -n 60 "$work/$t.log"
      echo "run_fuzzers: $t found a problem; see $corpus/artifacts/"
      echo 1 >"$work/$t.status"
      return
    fi
    grep -E '^(stat::|Done|#[0-9]+ +DONE)' "$work/$t.log" | tail -n 12 || true
    echo "corpus $t: $(find "$corpus/$t" -type f | wc -l) files"
    echo 0 >"$work/$t.status"
  } >"$work/$t.report" 2>&1
}

# The targets run side by side, as many at once as there are processors
# (each fuzzer is one process on one processor), each for its full time.
running=0
for t in "${targets[@]}"; do
  if [ $running -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
  echo "== $t: started (${seconds} s)"
  fuzzTarget "$t" &
  running=$((running + 1))
done
wait
status=0
for t in "${targets[@]}"; do
  cat "$work/$t.report"
  [ "$(cat "$work/$t.status" 2>/dev/null)" = 0 ] || { echo "run_fuzzers: $t failed" >&2; status=1; }
done
exit $status
