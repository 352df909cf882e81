"""Mutated and hostile files never end the interpreter: every read either
returns or raises sndlift.Error. The cases run in a child interpreter, so
that a crash is a failed test rather than a lost test run."""
import faulthandler
import io
import os
import random
import re
import subprocess
import sys
import tempfile
from pathlib import Path

import sndlift

HERE = Path(__file__).resolve().parent
FIXTURES = HERE.parent / 'fixtures'

# Header lines swapped in for the ones a file has, to reach the reader's
# limits: counts of zero, negative, beyond 32 bits, widths it does not know.
HOSTILE_LINES = [
    ('channel_count', ['-i 0', '-i -3', '-i 65536', '-i 2147483647', '-i 99999999999999', '-s1 x']),
    ('sample_count', ['-i 0', '-i -1', '-i 9223372036854775807', '-i 4294967296']),
    ('sample_n_bytes', ['-i 0', '-i 3', '-i 4', '-i 5', '-i 9', '-i -2', '-s1 2']),
    ('sample_rate', ['-i 0', '-i -8000', '-r 0.5', '-i 999999999999']),
    ('sample_byte_format', ['-s2 10', '-s4 3210', '-s1 x', '-s0 ']),
    ('sample_coding', ['-s3 pcm', '-s4 ulaw', '-s4 alaw', '-s26 ulaw,embedded-shorten-v2.00',
                       '-s25 pcm,embedded-shorten-v2.00', '-s7 unknown']),
]


def header_length(data):
    m = re.match(rb'NIST_1A\n *(\d+)\n', data)
    return int(m.group(1)) if m else 1024


def mutants(data, rnd):
    """Yields (description, bytes) cases made from one valid file."""
    head = min(header_length(data), len(data))
    for _ in range(40):
        b = bytearray(data)
        for _ in range(rnd.randint(1, 4)):
            b[rnd.randrange(head)] = rnd.randrange(256)
        yield 'header bytes changed', bytes(b)
    for _ in range(30):
        b = bytearray(data)
        if len(b) > head:
            for _ in range(rnd.randint(1, 8)):
                b[rnd.randrange(head, len(b))] ^= 1 << rnd.randrange(8)
        yield 'data bits flipped', bytes(b)
    for cut in sorted({rnd.randrange(len(data)) for _ in range(16)} | {0, 7, head - 1, head, head + 1}):
        yield 'cut at %d' % cut, data[:cut]
    text = data[:head]
    for name, values in HOSTILE_LINES:
        for value in values:
            line = ('%s %s' % (name, value)).encode()
            pattern = re.compile(rb'(?m)^' + name.encode() + rb' [^\n]*$')
            mutated = pattern.sub(line.replace(b'\\', b'\\\\'), text) if pattern.search(text) else \
                text.replace(b'end_head', line + b'\nend_head', 1)
            if len(mutated) <= head:
                mutated = mutated.ljust(head, b' ')
                yield 'header line %s' % line.decode(), mutated + data[head:]
    for length in [b'   0', b'  -1', b'  12', b'1e9', b'99999999999', b'   x']:
        yield 'header length %s' % length.decode(), re.sub(rb'^(NIST_1A\n) *\d+', rb'\g<1>' + length, data, count=1)


def exercise(path, data, rnd):
    """Every way of reading; raises anything but sndlift.Error."""
    for source in (path, io.BytesIO(data)):
        try:
            with sndlift.SphereFile(source) as f:
                f.read(rnd.randint(0, 5000), dtype=rnd.choice(['int16', 'int32', 'float32', 'float64']))
                f.seek(rnd.randrange(20000))
                f.read(300, channel=f.channels - 1)
                for _ in f.blocks(777, overlap=100, frames=3000, dtype='int16'):
                    pass
                f.seek(rnd.randrange(5000))
                f.read(dtype='int16')
                _ = f.frames
        except sndlift.Error as e:
            assert '\n' not in str(e) and str(e), repr(str(e))
    try:
        sndlift.read(path, start=-50, dtype='float32')
    except sndlift.Error:
        pass
    try:
        sndlift.info(path)
    except sndlift.Error:
        pass


def child(seed):
    faulthandler.enable()
    rnd = random.Random(seed)
    cases = 0
    with tempfile.TemporaryDirectory() as tmp:
        target = os.path.join(tmp, 'case.sph')
        for original in sorted(FIXTURES.glob('*/**/*')):
            if not original.is_file() or original.suffix in ('.TXT', '.PHN', '.WRD', '.md', '.tsv') or \
                    original.parent.name == 'expected':
                continue
            for what, data in mutants(original.read_bytes(), rnd):
                with open(target, 'wb') as f:
                    f.write(data)
                try:
                    exercise(target, data, rnd)
                except BaseException:
                    print('FAILED on %s: %s' % (original.relative_to(FIXTURES), what), flush=True)
                    raise
                cases += 1
    print('cases', cases)


def test_mutated_files_raise_sndlift_error_or_read():
    run = subprocess.run([sys.executable, __file__, '15'], capture_output=True, text=True, timeout=600,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-5000:]
    assert int(run.stdout.split()[-1]) > 3000


if __name__ == '__main__':
    child(int(sys.argv[1]))


INTERRUPTED = r'''
import signal
import sys
import sndlift
# Ctrl-C as an interactive Python takes it, also where the suite was started
# with SIGINT ignored (a background job of a script), which the child inherits.
signal.signal(signal.SIGINT, signal.default_int_handler)
sys.stdout.write('reading\n')
sys.stdout.flush()
try:
    data, rate = sndlift.read(sys.argv[1], dtype='int16')
except KeyboardInterrupt:
    sys.stdout.write('interrupted\n')
    sys.exit(3)
sys.stdout.write('finished %d\n' % len(data))
'''


def test_ctrl_c_ends_a_long_read_of_a_path_with_keyboard_interrupt():
    # The samples come through a FIFO without end (the header claims 2^31
    # frames), so the read finishes only if Ctrl-C is not seen while the
    # engine decodes with the GIL released.
    import signal
    import time
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, 'endless.sph')
        os.mkfifo(fifo)
        child = subprocess.Popen([sys.executable, '-c', INTERRUPTED, fifo], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        try:
            assert child.stdout.readline() == 'reading\n'
            header = (b'NIST_1A\n   1024\nchannel_count -i 1\nsample_count -i 2147483647\nsample_rate -i 16000\n'
                      b'sample_n_bytes -i 2\nsample_byte_format -s2 01\nsample_coding -s3 pcm\nend_head\n')
            with open(fifo, 'wb') as feed:
                feed.write(header.ljust(1024, b' '))
                block = bytes(1 << 16)
                sent, interrupted_at = 0, None
                while child.poll() is None:
                    try:
                        feed.write(block)
                    except BrokenPipeError:
                        break
                    sent += len(block)
                    if interrupted_at is None and sent >= 8 << 20:  # well inside the read
                        child.send_signal(signal.SIGINT)
                        interrupted_at = time.monotonic()
                    assert interrupted_at is None or time.monotonic() - interrupted_at < 20, 'Ctrl-C not seen'
        except BrokenPipeError:
            pass
        finally:
            # A child that has stopped reading may still be on its way out.
            try:
                out, err = child.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                child.kill()
                out, err = child.communicate()
        assert child.returncode == 3, (child.returncode, out, err)
        assert out == 'interrupted\n'
