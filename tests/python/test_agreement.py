"""sndlift.read agrees with the `sndlift` command, with libsndfile (through
soundfile) and with Python's `wave` reading the command's WAV files, on every
fixture, channel, range and dtype."""
import struct
import wave

import numpy as np
import pytest

import sndlift
from conftest import DAMAGED, READABLE, REFUSED, STORED, SHORTEN, ids, int16_frames, missing, sphere_file

# A Shorten stream's skip bytes: the command copies them to its output ahead
# of the samples; a reader delivers samples only.
SKIP_BYTES = {'synthetic/s16-v2-skip.sph': 7}


def command_int16(command, row, channel=None):
    data, _ = command.raw16(row['file'], channel)
    width = row['channels'] if channel is None else 1
    return int16_frames(data[SKIP_BYTES.get(row['file'], 0):], width)


# Every dtype from the 16-bit values of an 8- or 16-bit source, as soundfile
# scales them.
SCALINGS = {
    'int16': lambda v: v,
    'int32': lambda v: v.astype(np.int32) << 16,
    'float32': lambda v: v.astype(np.float32) / np.float32(32768),
    'float64': lambda v: v / 32768.0,
}


@pytest.mark.parametrize('row', READABLE, ids=ids(READABLE))
def test_every_channel_and_dtype_equal_the_command(command, row):
    channels = row['channels']
    for channel in [None] + list(range(channels)):
        want = command_int16(command, row, channel)
        for dtype, scale in SCALINGS.items():
            data, rate = sndlift.read(row['path'], dtype=dtype, channel=channel)
            assert rate == int(row['header_fields']['sample_rate'])
            assert data.dtype == np.dtype(dtype)
            if channel is not None or channels == 1:
                assert data.shape == (len(want),), (channel, dtype)
                data = data.reshape(-1, 1)
            np.testing.assert_array_equal(data, scale(want), err_msg='channel %s, %s' % (channel, dtype))
        if channel is not None or channels == 1:
            assert sndlift.read(row['path'], channel=channel, always_2d=True)[0].shape == (len(want), 1)


def _ranges(n):
    """(start, stop, frames) cases and the slice of the whole each must give."""
    return [
        (0, None, -1, slice(0, n)),
        (n // 3, None, -1, slice(n // 3, n)),
        (n // 3, 2 * n // 3, -1, slice(n // 3, 2 * n // 3)),
        (77, None, 1000, slice(77, 1077)),
        (-100, None, -1, slice(n - 100, n)),
        (10, -10, -1, slice(10, n - 10)),
        (-300, -200, -1, slice(n - 300, n - 200)),
        (n - 1, n + 50, -1, slice(n - 1, n)),
        (n, None, -1, slice(n, n)),
        (n + 10, None, 5, slice(n, n)),
        (500, 300, -1, slice(500, 500)),
        (256, 512, -1, slice(256, 512)),  # block boundaries of the synthetic streams
        (255, 257, -1, slice(255, 257)),
    ]


@pytest.mark.parametrize('row', READABLE, ids=ids(READABLE))
def test_ranges_are_slices_of_the_commands_output(command, row):
    want = command_int16(command, row)
    for start, stop, frames, expect in _ranges(len(want)):
        data, _ = sndlift.read(row['path'], frames=frames, start=start, stop=stop, dtype='int16', always_2d=True)
        np.testing.assert_array_equal(data, want[expect], err_msg='start %d stop %s frames %d' % (start, stop, frames))
    if row['channels'] > 1:
        last = row['channels'] - 1
        data, _ = sndlift.read(row['path'], start=100, stop=-100, dtype='int16', channel=last)
        np.testing.assert_array_equal(data, want[100:-100, last])


@pytest.mark.parametrize('row', READABLE, ids=ids(READABLE))
def test_ranges_and_channels_equal_sndlift_cats(cat_command, row):
    n = sndlift.info(row['path']).frames
    rate = int(row['header_fields']['sample_rate'])
    cases = [('-s', '%d:%d' % (n // 3, 2 * n // 3), n // 3, 2 * n // 3),
             ('-s', ':%d' % (n // 2), 0, n // 2),
             ('-s', '%d:' % (n - 257), n - 257, n),
             ('-s', '%d:%d' % (n + 5, n + 10), n, n),
             ('-t', '0.125:0.25', round(0.125 * rate), round(0.25 * rate))]
    for channel in [None] + list(range(row['channels'])):
        pick = [] if channel is None else ['-c', str(channel + 1)]
        for option, span, start, stop in cases:
            want = int16_frames(cat_command(row['file'], *pick, option, span),
                                row['channels'] if channel is None else 1)
            got, _ = sndlift.read(row['path'], start=start, stop=stop, dtype='int16', channel=channel,
                                  always_2d=True)
            np.testing.assert_array_equal(got, want, err_msg='%s %s %s' % (' '.join(pick), option, span))


@pytest.mark.parametrize('row', REFUSED + DAMAGED, ids=ids(REFUSED + DAMAGED))
def test_a_file_the_command_fails_on_raises_its_line_naming_the_file(command, row, monkeypatch):
    _, lines = command.raw16(row['file'])
    work = command.copy(row['file'])
    monkeypatch.chdir(work)
    with pytest.raises(sndlift.Error) as caught:
        sndlift.read('in.sph')
    # The command's line, named where the command does not name the file
    # (a damaged stream's decoder line).
    assert str(caught.value) == (lines[-1] if 'in.sph' in lines[-1] else 'in.sph: ' + lines[-1])
    assert caught.value.filename == 'in.sph'
    assert isinstance(caught.value, RuntimeError)


@pytest.mark.parametrize('row', DAMAGED, ids=ids(DAMAGED))
def test_a_damaged_stream_delivers_what_the_command_wrote_before_the_failure(command, row):
    want = command_int16(command, row)
    got = []
    with sndlift.SphereFile(row['path']) as f, pytest.raises(sndlift.Error):
        while True:
            frame = f.read(1, dtype='int16', always_2d=True)
            got.append(frame)
            assert len(frame) == 1, 'the data ended without the failure'
    np.testing.assert_array_equal(np.concatenate(got), want)


@pytest.mark.parametrize('row', READABLE, ids=ids(READABLE))
def test_warnings_are_the_commands_lines(command, row, monkeypatch):
    _, lines = command.raw16(row['file'])
    monkeypatch.chdir(command.copy(row['file']))
    warnings = [line for line in lines if line.startswith('Warning:')]
    with sndlift.SphereFile('in.sph') as f:
        # The header's at once; a Shorten stream's count once it has been read.
        assert list(f.warnings) == [w for w in warnings if not w.startswith('Warning: decoded sample count')]
        f.read()
        assert list(f.warnings) == warnings


@pytest.fixture(scope='module')
def soundfile():
    try:
        import soundfile
    except ImportError:
        missing('python3-soundfile')
    return soundfile


# Stored files both libsndfile and this reader accept.
SOUNDFILE_ROWS = [r for r in STORED if r in READABLE]


@pytest.mark.parametrize('row', SOUNDFILE_ROWS, ids=ids(SOUNDFILE_ROWS))
def test_stored_files_read_as_soundfile_reads_them(soundfile, row):
    peer = soundfile.info(str(row['path']))
    ours = sndlift.info(row['path'])
    assert (ours.samplerate, ours.channels, ours.frames) == (peer.samplerate, peer.channels, peer.frames)
    assert (ours.format, ours.subtype, ours.endian) == (peer.format, peer.subtype, peer.endian)
    n = peer.frames
    for dtype in SCALINGS:
        for start, stop in [(0, None), (n // 4, n // 2), (-1000, None)]:
            want, _ = soundfile.read(str(row['path']), start=start, stop=stop, dtype=dtype, always_2d=True)
            got, _ = sndlift.read(row['path'], start=start, stop=stop, dtype=dtype, always_2d=True)
            np.testing.assert_array_equal(got, want, err_msg='%s [%s:%s]' % (dtype, start, stop))
            for channel in range(peer.channels):
                got, _ = sndlift.read(row['path'], start=start, stop=stop, dtype=dtype, channel=channel)
                np.testing.assert_array_equal(got, want[:, channel])
        # The default shape: (frames,) for one channel.
        assert sndlift.read(row['path'], dtype=dtype)[0].shape == soundfile.read(str(row['path']), dtype=dtype)[0].shape


@pytest.mark.parametrize('width, order, channels', [(1, '1', 1), (1, '1', 3), (2, '01', 3), (2, '10', 2)])
def test_generated_stored_files_read_as_soundfile_reads_them(soundfile, tmp_path, width, order, channels):
    path = tmp_path / 'gen.sph'
    sphere_file(path, width, order, channels, 3000)
    for dtype in SCALINGS:
        want, _ = soundfile.read(str(path), dtype=dtype, always_2d=True)
        np.testing.assert_array_equal(sndlift.read(path, dtype=dtype, always_2d=True)[0], want, err_msg=dtype)
        for channel in range(channels):
            np.testing.assert_array_equal(sndlift.read(path, dtype=dtype, channel=channel)[0], want[:, channel])


def _left_justified(data, width, order, channels):
    """Stored linear samples as int32 values left-justified, computed byte by byte."""
    b = np.frombuffer(data, np.uint8).reshape(-1, width).astype(np.uint32)
    significance = [int(c) for c in order]  # byte i of a sample has weight 256 ** significance[i]
    value = sum(b[:, i] << (8 * significance[i]) for i in range(width)) << (32 - 8 * width)
    return value.astype(np.uint32).view(np.int32).reshape(-1, channels)


# 24- and 32-bit linear samples (libsndfile reads neither in SPHERE files):
# every dtype against values worked out from the bytes, int16 also against
# the command's -p output.
@pytest.mark.parametrize('width, order', [(3, '012'), (3, '210'), (4, '0123'), (4, '3210')])
def test_wide_linear_samples_scale_as_soundfile_scales_them(command, tmp_path, width, order):
    channels = 2
    path = tmp_path / 'gen.sph'
    data = sphere_file(path, width, order, channels, 2000, seed=width)
    v = _left_justified(data, width, order, channels)
    expected = {'int32': v, 'int16': (v >> 16).astype(np.int16),
                'float32': (v / 2.0 ** 31).astype(np.float32), 'float64': v / 2.0 ** 31}
    for dtype, want in expected.items():
        np.testing.assert_array_equal(sndlift.read(path, dtype=dtype, always_2d=True)[0], want, err_msg=dtype)
    cli = int16_frames(command.convert(path, '-p', '-f', 'raw')[0], channels)
    np.testing.assert_array_equal(cli, expected['int16'])


# The format tag of the command's WAV file for each coding.
WAV_FORMATS = {'pcm': 1, 'alaw': 6, 'ulaw': 7}


@pytest.mark.parametrize('row', READABLE, ids=ids(READABLE))
def test_the_coding_is_the_one_the_commands_wav_file_declares(command, row):
    data, _ = command.convert(row['file'])
    assert data[12:16] == b'fmt '
    assert WAV_FORMATS[sndlift.info(row['path']).coding] == struct.unpack_from('<H', data, 20)[0]


# Shorten and mu-law files against the command's WAV files read by `wave`
# (which knows PCM only: mu-law is asked for as 16-bit). A stream with skip
# bytes is left to the raw comparison: `wave` reads whole frames only, and
# the skip bytes shift the samples off them.
WAVE_ROWS = [r for r in READABLE if (r in SHORTEN or 'ulaw' in r['header']) and r['file'] not in SKIP_BYTES]


@pytest.mark.parametrize('row', WAVE_ROWS, ids=ids(WAVE_ROWS))
def test_shorten_and_mulaw_equal_the_commands_wav_read_by_wave(command, row):
    options = [] if sndlift.info(row['path']).coding == 'pcm' else ['-p']
    with wave.open(str(command.wav(row['file'], *options)), 'rb') as w:
        channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
        raw = w.readframes(w.getnframes())
    if width == 1:  # unsigned 8-bit WAV samples
        want = ((np.frombuffer(raw, dtype=np.uint8).astype(np.int16) - 128) << 8).reshape(-1, channels)
    else:
        want = np.frombuffer(raw, dtype='<i2').reshape(-1, channels)
    data, samplerate = sndlift.read(row['path'], dtype='int16', always_2d=True)
    assert samplerate == rate
    np.testing.assert_array_equal(data, want)
