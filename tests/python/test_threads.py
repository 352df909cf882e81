"""Decoding runs with the GIL released, and readers in different threads do
not disturb each other."""
import os
import subprocess
import sys
import threading

import numpy as np

import sndlift
from conftest import FIXTURES

FILES = [FIXTURES / 'synthetic/s16-v2-stereo-chaos.sph', FIXTURES / 'synthetic/ulaw-v2-stereo-rank.sph',
         FIXTURES / 'real/cmusphinx__pocketsphinx/chan3.sph', FIXTURES / 'synthetic/s16-v2-mono-lpc.sph']


def test_threads_reading_different_files_get_what_each_gets_alone():
    alone = {path: sndlift.read(path, dtype='float32')[0] for path in FILES}
    failures = []
    start = threading.Barrier(len(FILES))

    def work(path, rounds):
        start.wait()
        for i in range(rounds):
            # Whole reads, and seeks with short reads, interleaved with the other threads'.
            data, _ = sndlift.read(path, dtype='float32')
            if not np.array_equal(data, alone[path]):
                failures.append((path.name, 'whole read', i))
            with sndlift.SphereFile(path) as f:
                at = (i * 997) % len(data)
                f.seek(at)
                if not np.array_equal(f.read(500, dtype='float32'), alone[path][at:at + 500]):
                    failures.append((path.name, 'seek', at))

    threads = [threading.Thread(target=work, args=(path, 25)) for path in FILES]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_one_file_shared_by_threads_hands_out_each_frame_once():
    path = FIXTURES / 'synthetic/s16-v2-stereo.sph'
    alone = sndlift.read(path, dtype='int16')[0]
    pieces = []
    with sndlift.SphereFile(path) as f:
        def work():
            while True:
                block = f.read(97, dtype='int16')
                if len(block) == 0:
                    return
                pieces.append(block)
        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    got = np.concatenate(pieces)
    # Each read is whole: the blocks are the file's rows, each exactly once.
    assert len(got) == len(alone)
    assert sorted(map(bytes, got)) == sorted(map(bytes, alone))


# A reader blocked in the engine (here on an empty pipe) must let the thread
# that feeds the pipe run: were the GIL held, the child would hang.
FEEDER = r'''
import os, sys, threading
import numpy as np
import sndlift
path, kind = sys.argv[1], sys.argv[2]
data = open(path, 'rb').read()
r, w = os.pipe()
result = {}
def reader():
    if kind == 'descriptor':
        result['data'] = sndlift.read(r, dtype='int16')[0]
        os.close(r)
    else:
        with os.fdopen(r, 'rb') as f:
            result['data'] = sndlift.read(f, dtype='int16')[0]
t = threading.Thread(target=reader)
t.start()
for at in range(0, len(data), 4096):
    os.write(w, data[at:at + 4096])
os.close(w)
t.join()
assert np.array_equal(result['data'], sndlift.read(path, dtype='int16')[0])
print('fed', len(data))
'''


def test_a_reader_waiting_for_input_does_not_hold_the_gil():
    for name in ('real/cmusphinx__pocketsphinx/chan3.sph', 'made/wsj_like/test.WV1'):
        path = FIXTURES / name  # stored and Shorten, each longer than a pipe's buffer
        for kind in ('descriptor', 'file object'):
            run = subprocess.run([sys.executable, '-c', FEEDER, str(path), kind], capture_output=True, text=True,
                                 timeout=30)
            assert run.returncode == 0, (name, kind, run.stderr)
            assert run.stdout.split() == ['fed', str(path.stat().st_size)]
