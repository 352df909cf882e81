"""The package's face: info, SphereFile (seek, tell, blocks), the kinds of
`file`, the arguments read() takes and the errors it raises."""
import io
import os
import pathlib
import random

import numpy as np
import pytest

import sndlift
from conftest import FIXTURES, READABLE, ids

STEREO_SHORTEN = FIXTURES / 'synthetic/s16-v2-stereo.sph'
BIG_ENDIAN_STORED = FIXTURES / 'made/headers/timit-sa1.sph'
STEREO_STORED = FIXTURES / 'real/lhotse-speech__lhotse/stereo.sph'
MULAW_SHORTEN = FIXTURES / 'synthetic/ulaw-v2-stereo-rank.sph'
SIZE_WARNING = FIXTURES / 'made/headers/test.nis'
SHORT_SHORTEN = FIXTURES / 'made/wsj_like/test.WV1'  # decodes to fewer frames than its header says


def whole(path, dtype='int16'):
    return sndlift.read(path, dtype=dtype, always_2d=True)[0]


@pytest.mark.parametrize('row', READABLE, ids=ids(READABLE))
def test_info_reports_the_header_and_the_true_count(row):
    i = sndlift.info(row['path'])
    header = row['header_fields']
    assert i.samplerate == int(header['sample_rate'])
    assert i.channels == row['channels']
    assert i.frames == len(whole(row['path']))
    assert i.duration == pytest.approx(i.frames / i.samplerate)
    assert i.compressed == (row['kind'] == 'shorten')
    assert i.header_frames == int(header['sample_count'])
    for name, value in header.items():  # every field the manifest lists, typed as the header declares it
        assert str(i.header[name]) == value
    assert isinstance(i.header['sample_rate'], int)
    assert str(row['path']) in repr(i)


def test_info_of_header_oddities():
    assert sndlift.info(SHORT_SHORTEN).frames == 42240 < sndlift.info(SHORT_SHORTEN).header_frames
    assert sndlift.info(SIZE_WARNING).warnings[0].startswith('Warning: file size (51971) contradicts header')
    assert (sndlift.info(BIG_ENDIAN_STORED).endian, sndlift.info(STEREO_STORED).endian) == ('BIG', 'LITTLE')
    mulaw = sndlift.info(MULAW_SHORTEN)
    assert (mulaw.coding, mulaw.subtype, mulaw.sample_width, mulaw.compressed) == ('ulaw', 'ULAW', 1, True)


@pytest.mark.parametrize('row', READABLE, ids=ids(READABLE))
def test_seeks_land_where_a_whole_read_says(row):
    path = row['path']
    full = whole(path)
    n = len(full)
    rnd = random.Random(15)
    # Forward, backward, block boundaries of the synthetic streams (256), the ends.
    targets = [0, 256, 255, 4096, n - 1, n, 3, 1024] + [rnd.randrange(n) for _ in range(40)]
    with sndlift.SphereFile(path) as f:
        for target in targets:
            assert f.seek(target) == f.tell() == min(target, n)
            np.testing.assert_array_equal(f.read(300, dtype='int16', always_2d=True), full[target:target + 300])
            assert f.tell() == min(target + 300, n)
        assert f.seek(n + 1000) == n
        assert f.read(10, dtype='int16').size == 0
        f.seek(100)
        assert f.seek(50, sndlift.SEEK_CUR) == 150
        assert f.seek(-10, sndlift.SEEK_END) == n - 10
        np.testing.assert_array_equal(f.read(dtype='int16', always_2d=True), full[-10:])
        with pytest.raises(ValueError):
            f.seek(-1)


def test_frames_is_counted_without_moving_the_position():
    with sndlift.SphereFile(STEREO_SHORTEN) as f:
        f.seek(1234)
        assert f.frames == len(f) == 16000
        assert f.tell() == 1234


BLOCK_CASES = [  # blocksize, overlap, frames, fill_value
    (1000, 0, -1, None),
    (1000, 250, -1, None),
    (4096, 4000, 20000, None),
    (3000, 0, 7000, 0),
    (777, 100, -1, -5),
    (16000, 0, -1, None),  # the whole file in one block
]


@pytest.mark.parametrize('blocksize, overlap, frames, fill_value', BLOCK_CASES)
def test_blocks_cut_the_data_as_described(blocksize, overlap, frames, fill_value):
    full = whole(STEREO_SHORTEN)
    end = len(full) if frames < 0 else min(frames, len(full))
    expected, at = [], 0
    while True:
        block = full[at:min(at + blocksize, end)]
        if fill_value is not None and len(block) < blocksize:
            block = np.vstack([block, np.full((blocksize - len(block), 2), fill_value, np.int16)])
        expected.append(block)
        at += blocksize - overlap
        if at + overlap >= end:
            break
    got = list(sndlift.blocks(STEREO_SHORTEN, blocksize, overlap, frames=frames, dtype='int16', fill_value=fill_value))
    assert [len(b) for b in got] == [len(b) for b in expected]
    for a, b in zip(got, expected):
        np.testing.assert_array_equal(a, b)

    # The same through SphereFile and an `out` array that every block reuses.
    out = np.empty((blocksize, 2), np.int16)
    with sndlift.SphereFile(STEREO_SHORTEN) as f:
        for a, b in zip(f.blocks(overlap=overlap, frames=frames, fill_value=fill_value, out=out), expected):
            np.testing.assert_array_equal(a, b)
            assert np.shares_memory(a, out)


def test_blocks_of_one_channel_from_a_start():
    full = whole(MULAW_SHORTEN, 'float32')
    got = list(sndlift.blocks(MULAW_SHORTEN, 512, start=1000, stop=3000, dtype='float32', channel=1))
    assert all(b.ndim == 1 for b in got)
    np.testing.assert_array_equal(np.concatenate(got), full[1000:3000, 1])


def test_read_into_out_and_fill_value():
    full = whole(STEREO_STORED, 'float32')
    out = np.full((100, 2), 9, np.float32)
    with sndlift.SphereFile(STEREO_STORED) as f:
        f.seek(len(full) - 40)
        got = f.read(out=out)
        assert len(got) == 40 and np.shares_memory(got, out)
        np.testing.assert_array_equal(got, full[-40:])
        f.seek(len(full) - 40)
        got = f.read(out=out, fill_value=0.5)
        assert got is out
        np.testing.assert_array_equal(out[:40], full[-40:])
        assert (out[40:] == 0.5).all()
    data, _ = sndlift.read(STEREO_STORED, frames=50, start=len(full) - 10, fill_value=0, dtype='int16')
    assert data.shape == (50, 2) and (data[10:] == 0).all()
    mono = np.empty(100, np.int32)
    got, _ = sndlift.read(STEREO_STORED, out=mono, channel=1)
    np.testing.assert_array_equal(got, whole(STEREO_STORED, 'int32')[:100, 1])


class ReadOnly:
    """A stream with nothing but read(): no readinto, no seeking (a socket-like source)."""

    def __init__(self, data):
        self._f = io.BytesIO(data)

    def read(self, n=-1):
        return self._f.read(min(n, 1000))


class Unseekable(io.RawIOBase):
    def __init__(self, data):
        self._f = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        return self._f.readinto(b)


def _sources(path, tmp_path):
    data = path.read_bytes()
    embedded = tmp_path / 'embedded.bin'
    embedded.write_bytes(b'x' * 1000 + data)  # the SPHERE file from byte 1000 to the end
    at_offset = open(embedded, 'rb')
    at_offset.seek(1000)
    fd = os.open(path, os.O_RDONLY)
    return [
        ('str', str(path)),
        ('pathlib', pathlib.Path(path)),
        ('bytes path', os.fsencode(str(path))),
        ('BytesIO', io.BytesIO(data)),
        ('open file', open(path, 'rb')),
        ('unbuffered file', open(path, 'rb', buffering=0)),
        ('file at an offset', at_offset),
        ('descriptor', fd),
        ('read() only', ReadOnly(data)),
        ('unseekable readinto()', Unseekable(data)),
    ]


def _release(source):
    if isinstance(source, int):
        os.close(source)
    elif isinstance(source, io.IOBase):
        assert not source.closed, 'the caller\'s file was closed'
        source.close()


@pytest.mark.parametrize('path', [STEREO_SHORTEN, BIG_ENDIAN_STORED, SIZE_WARNING], ids=lambda p: p.name)
def test_every_kind_of_file_reads_the_same(path, tmp_path):
    full = whole(path, 'float64')
    for kind, source in _sources(path, tmp_path):
        data, _ = sndlift.read(source, start=100, stop=5000, always_2d=True)
        np.testing.assert_array_equal(data, full[100:5000], err_msg=kind)
        _release(source)
    for kind, source in _sources(path, tmp_path):
        i = sndlift.info(source)
        assert (i.frames, i.channels) == (len(full), full.shape[1]), kind
        _release(source)


def test_the_name_of_a_file_object_is_its_name_in_messages(tmp_path):
    bogus = tmp_path / 'bogus.sph'
    bogus.write_bytes(b'RIFF' + bytes(2000))
    with open(bogus, 'rb') as f, pytest.raises(sndlift.Error, match='^%s is not a NIST SPHERE file$' % bogus):
        sndlift.read(f)
    with pytest.raises(sndlift.Error, match='^<BytesIO> is not a NIST SPHERE file$'):
        sndlift.read(io.BytesIO(b'RIFF' + bytes(2000)))


class Failing(io.RawIOBase):
    """Gives `good` bytes, then raises `error`."""

    def __init__(self, data, good, error):
        self._f, self._good, self._error = io.BytesIO(data), good, error

    def readable(self):
        return True

    def readinto(self, b):
        if self._f.tell() >= self._good:
            raise self._error
        n = min(len(b), self._good - self._f.tell())
        return self._f.readinto(memoryview(b)[:n])


@pytest.mark.parametrize('good', [0, 100, 1500, 5000])
def test_an_exception_of_the_file_object_comes_through_as_it_is(good):
    for path in (STEREO_SHORTEN, BIG_ENDIAN_STORED):
        error = OSError('disk on fire')
        with pytest.raises(OSError) as caught:
            sndlift.read(Failing(path.read_bytes(), good, error))
        assert caught.value is error


class Misbehaving(io.RawIOBase):
    """A file object whose readinto() answers `answer(buffer)` once the header is read."""

    def __init__(self, data, answer):
        self._f, self._answer = io.BytesIO(data), answer

    def readable(self):
        return True

    def readinto(self, b):
        if self._f.tell() < 1024:
            return self._f.readinto(memoryview(b)[:1024 - self._f.tell()])
        return self._answer(b)


@pytest.mark.parametrize('answer, error', [
    (lambda b: len(b) + 1, ValueError),  # more than there is room for
    (lambda b: -5, ValueError),
    (lambda b: None, ValueError),  # a non-blocking object without data
    (lambda b: '3', TypeError),
])
def test_a_file_object_that_breaks_its_contract_raises_a_python_error(answer, error):
    with pytest.raises(error):
        sndlift.read(Misbehaving(STEREO_STORED.read_bytes(), answer))


def test_misuse_raises_the_usual_python_errors(tmp_path):
    with pytest.raises(ValueError, match='dtype'):
        sndlift.read(STEREO_STORED, dtype='uint8')
    with pytest.raises(ValueError, match='channel 2'):
        sndlift.read(STEREO_STORED, channel=2)
    with pytest.raises(TypeError):
        sndlift.read(STEREO_STORED, frames=10, stop=20)
    with pytest.raises(TypeError):
        sndlift.read(3.5)
    with open(STEREO_STORED, 'r') as text, pytest.raises(TypeError):
        sndlift.read(text)
    f = sndlift.SphereFile(STEREO_STORED)
    f.close()
    assert f.closed
    for call in (f.read, f.tell, lambda: f.seek(0)):
        with pytest.raises(ValueError, match='closed'):
            call()
    missing = tmp_path / 'missing.sph'
    with pytest.raises(sndlift.Error, match=str(missing)):
        sndlift.read(missing)
    with pytest.raises(sndlift.Error):
        sndlift.info(io.BytesIO(b''))
