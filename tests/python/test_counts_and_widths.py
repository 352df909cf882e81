"""What the Reader says and gives where a file is unusual: a Shorten stream
whose length is not its header's (a warning, the command's), an 8-bit pcm
Shorten stream (the samples of the same file stored), 24- and 32-bit
samples marked "10" or "01" (the direction, as libsndfile reads them)."""
import re
import subprocess

import numpy as np
import pytest

import sndlift
from conftest import CI, FIXTURES, sndlift_bin


def with_header(data, old, new):
    """A SPHERE file's bytes with one header text replaced, the header's length kept."""
    head, body = data[:1024], data[1024:]
    assert old in head
    head = head.replace(old, new).rstrip(b' ').ljust(1024, b' ')
    assert len(head) == 1024
    return head + body


def command_lines(work, *options):
    run = subprocess.run([str(sndlift_bin()), *options, 'in.sph'], cwd=work, capture_output=True, check=True)
    return run.stdout.decode().splitlines()


MONO = FIXTURES / 'synthetic/s16-v2-mono.sph'


@pytest.mark.parametrize('count', [4000, 4500, 10, 1])
def test_a_stream_of_another_length_than_its_header_warns_once_read(tmp_path, count):
    data = MONO.read_bytes()
    frames = int(re.search(rb'sample_count -i (\d+)', data).group(1))
    path = tmp_path / 'in.sph'
    path.write_bytes(with_header(data, b'sample_count -i %d' % frames, b'sample_count -i %d' % count))
    line = 'Warning: decoded sample count (%d) contradicts header (%d) in %s' % (frames, count, path)
    want = [] if count == frames else [line]
    right, _ = sndlift.read(MONO, dtype='int16')
    with sndlift.SphereFile(path) as f:
        assert f.warnings == ()
        got = f.read(dtype='int16')
        assert list(f.warnings) == want
        f.seek(0)
        f.read(dtype='int16')  # a second pass reports nothing new
        assert list(f.warnings) == want
    np.testing.assert_array_equal(got, right)
    assert list(sndlift.info(path).warnings) == want
    # The command's line, word for word.
    assert [l for l in command_lines(tmp_path, '-f', 'raw') if l.startswith('Warning')] == \
        [l.replace(str(path), 'in.sph') for l in want]


@pytest.mark.parametrize('fixture, offset', [('s8-v2-mono.sph', 0), ('u8-v2-mono.sph', 0x80)])
def test_an_8_bit_pcm_stream_reads_as_the_same_samples_stored(tmp_path, fixture, offset):
    # The fixtures' streams under a header of 1-byte pcm samples, and the
    # same samples stored (signed), from their expected data.
    stream = with_header((FIXTURES / 'synthetic' / fixture).read_bytes(), b'-s29 linear,', b'-s26 pcm,')
    values = bytes(b ^ offset for b in (FIXTURES / 'expected' / ('synthetic_' + fixture + '.data')).read_bytes())
    stored = with_header(stream[:1024], b'-s26 pcm,embedded-shorten-v2.00', b'-s3 pcm')[:1024] + values
    (tmp_path / 'shorten').mkdir()
    (tmp_path / 'stored').mkdir()
    (tmp_path / 'shorten' / 'in.sph').write_bytes(stream)
    (tmp_path / 'stored' / 'in.sph').write_bytes(stored)
    for dtype in ('int16', 'int32', 'float32', 'float64'):
        a, _ = sndlift.read(tmp_path / 'shorten' / 'in.sph', dtype=dtype)
        b, _ = sndlift.read(tmp_path / 'stored' / 'in.sph', dtype=dtype)
        np.testing.assert_array_equal(a, b, err_msg=dtype)
    signed = np.frombuffer(values, dtype=np.int8)
    np.testing.assert_array_equal(sndlift.read(tmp_path / 'shorten' / 'in.sph', dtype='int16')[0],
                                  signed.astype(np.int16) * 256)
    # The command writes both alike: 8-bit WAV data, one byte a sample raw.
    written = {}
    for options in ([], ['-f', 'raw'], ['-p'], ['-u']):
        outputs = []
        for kind in ('shorten', 'stored'):
            command_lines(tmp_path / kind, *options)
            output = next(p for p in (tmp_path / kind).iterdir() if p.name != 'in.sph')
            outputs.append(output.read_bytes())
            output.unlink()
        assert outputs[0] == outputs[1], options
        written[' '.join(options)] = outputs[0]
    assert written[''][34] == 8 and written[''][44:] == bytes(b ^ 0x80 for b in values)
    assert written['-f raw'] == written[''][44:]


def _soundfile():
    try:
        import soundfile
        return soundfile
    except ImportError:
        if CI:
            pytest.fail('soundfile is missing (required under CI)')
        pytest.skip('soundfile is missing')


@pytest.mark.parametrize('width', [3, 4])
@pytest.mark.parametrize('order', ['10', '01', 'named'])
def test_wide_samples_read_in_the_direction_their_order_gives(tmp_path, width, order):
    values = np.random.default_rng(width).integers(-2 ** (8 * width - 1), 2 ** (8 * width - 1), 500)
    values[:4] = [0, 1, -1, -2 ** (8 * width - 1)]
    big = order == '10' or (order == 'named' and width == 3)
    text = order if order != 'named' else ('210' if width == 3 else '0123')
    raw = values.astype('>i8' if big else '<i8').view(np.uint8).reshape(-1, 8)
    samples = raw[:, 8 - width:] if big else raw[:, :width]
    # The length libsndfile gives the field: the sample's width.
    header = ('NIST_1A\n   1024\nchannel_count -i 1\nsample_rate -i 16000\nsample_n_bytes -i %d\n'
              'sample_coding -s3 pcm\nsample_byte_format -s%d %s\nsample_count -i %d\nend_head\n'
              % (width, width, text, len(values)))
    path = tmp_path / 'in.sph'
    path.write_bytes(header.encode().ljust(1024, b' ') + samples.tobytes())
    got, _ = sndlift.read(path, dtype='int32')
    np.testing.assert_array_equal(got, values.astype(np.int64) << (32 - 8 * width))
    if order != 'named':  # libsndfile takes no order that names every byte
        peer, _ = _soundfile().read(str(path), dtype='int32')
        np.testing.assert_array_equal(got, peer)
