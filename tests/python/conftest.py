"""Shared pieces of the Python package's tests: the fixtures' manifest and the
`sndlift` and `sndlift-cat` commands as the references the package must
agree with.

The commands are found through $SNDLIFT_BIN and $SNDLIFT_CAT_BIN, else in
build/release. Peers that are missing (the commands, soundfile) skip their
tests locally and fail them under CI=true.
"""
import csv
import functools
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parents[2]
FIXTURES = ROOT / 'tests' / 'fixtures'
CI = os.environ.get('CI') == 'true'


def _manifest():
    with open(FIXTURES / 'MANIFEST.tsv', newline='') as f:
        rows = list(csv.DictReader(f, delimiter='\t'))
    for row in rows:
        row['path'] = FIXTURES / row['file']
        row['header_fields'] = dict(kv.split('=', 1) for kv in row['header'].split())
        row['channels'] = int(row['header_fields'].get('channel_count', 1))
    return rows


MANIFEST = _manifest()
SHORTEN = [r for r in MANIFEST if r['kind'] == 'shorten']
STORED = [r for r in MANIFEST if r['kind'] == 'stored']
# Files whose data can be read to the end.
READABLE = [r for r in MANIFEST if r['reader'] != 'unusable' and r['decoder_result'] != '1']
# Files the reader refuses, and Shorten streams that break down part-way.
REFUSED = [r for r in MANIFEST if r['reader'] == 'unusable']
DAMAGED = [r for r in MANIFEST if r['decoder_result'] == '1']


def ids(rows):
    return [r['file'] for r in rows]


def missing(what):
    """Skips the test for lack of `what`, or fails it under CI."""
    if CI:
        pytest.fail('%s is missing (required under CI)' % what)
    pytest.skip('%s is missing' % what)


def sndlift_bin():
    path = Path(os.environ.get('SNDLIFT_BIN', ROOT / 'build' / 'release' / 'sndlift')).resolve()
    if not path.is_file():
        missing('the sndlift command (%s)' % path)
    return path


class Command:
    """Runs `sndlift` on a copy of a fixture in a scratch directory."""

    def __init__(self, binary, scratch):
        self.binary = binary
        self.scratch = scratch

    def copy(self, fixture):
        """A new scratch directory holding `fixture` (a fixture's name, or any path) as in.sph."""
        work = Path(tempfile.mkdtemp(dir=self.scratch))
        shutil.copyfile(FIXTURES / fixture, work / 'in.sph')
        return work

    @functools.lru_cache(maxsize=None)
    def convert(self, fixture, *options):
        """(output bytes or None, stdout lines) of `sndlift OPTIONS in.sph` on `fixture`."""
        work = self.copy(fixture)
        run = subprocess.run([str(self.binary), *options, 'in.sph'], cwd=work, capture_output=True, check=True)
        outputs = [p for p in work.iterdir() if p.name != 'in.sph']
        assert len(outputs) <= 1, outputs
        data = outputs[0].read_bytes() if outputs else None
        return data, run.stdout.decode().splitlines()

    def raw16(self, fixture, channel=None):
        """The samples the command writes as 16-bit raw (-p -f raw), channel `channel` (0-based) or all,
        with its stdout lines."""
        options = ['-p', '-f', 'raw'] + ([] if channel is None else ['-c', str(channel + 1)])
        data, lines = self.convert(fixture, *options)
        return data, lines

    def wav(self, fixture, *options):
        """The WAV file the command writes, as a path in the scratch directory."""
        data, _ = self.convert(fixture, *options)
        path = Path(tempfile.mkdtemp(dir=self.scratch)) / 'out.wav'
        path.write_bytes(data)
        return path


@pytest.fixture(scope='session')
def command(tmp_path_factory):
    return Command(sndlift_bin(), tmp_path_factory.mktemp('cli'))


@pytest.fixture(scope='session')
def cat_command():
    """Runs `sndlift-cat -f raw -p OPTIONS FILE` and returns its standard output."""
    path = Path(os.environ.get('SNDLIFT_CAT_BIN', ROOT / 'build' / 'release' / 'sndlift-cat')).resolve()
    if not path.is_file():
        missing('the sndlift-cat command (%s)' % path)

    def run(fixture, *options):
        return subprocess.run([str(path), '-f', 'raw', '-p', *options, str(FIXTURES / fixture)],
                              capture_output=True, check=True).stdout
    return run


def int16_frames(data, channels):
    """Bytes of host-order 16-bit samples as an (n, channels) array (a partial last frame dropped)."""
    usable = len(data) // (2 * channels) * 2 * channels
    return np.frombuffer(data[:usable], dtype=np.int16).reshape(-1, channels)


def sphere_file(path, width, order, channels, frames, coding='pcm', seed=0):
    """Writes a stored SPHERE file of random samples; returns the sample bytes."""
    lines = ['NIST_1A', '   1024', 'channel_count -i %d' % channels, 'sample_count -i %d' % frames,
             'sample_rate -i 16000', 'sample_n_bytes -i %d' % width]
    if order:
        lines.append('sample_byte_format -s%d %s' % (len(order), order))
    lines += ['sample_coding -s%d %s' % (len(coding), coding), 'end_head']
    data = np.random.default_rng(seed).bytes(width * channels * frames)
    Path(path).write_bytes(('\n'.join(lines) + '\n').encode().ljust(1024, b' ') + data)
    return data
