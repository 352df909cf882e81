"""A SPHERE file cut short inside its header raises sndlift.Error with the
line both commands print, from a path and from a file object; a short file
that states no header length is no SPHERE file. Error texts stay one line
whatever the file's name holds."""
import io
import pathlib

import pytest

import sndlift
from conftest import ROOT

SAMPLE = (ROOT / 'samples' / 'speech16_01.sph').read_bytes()


@pytest.mark.parametrize('cut', [300, 1024, 50, 16, 1027])
def test_a_header_cut_short_raises_the_failed_read_line(tmp_path, cut):
    path = tmp_path / 'cut.sph'
    path.write_bytes(SAMPLE[:cut])
    for call in (lambda: sndlift.read(str(path)), lambda: sndlift.info(str(path)),
                 lambda: sndlift.SphereFile(str(path))):
        with pytest.raises(sndlift.Error, match='^Failed to read 1024 byte sphere header in .*cut.sph$'):
            call()
    with pytest.raises(sndlift.Error, match='^Failed to read 1024 byte sphere header in '):
        sndlift.read(io.BytesIO(SAMPLE[:cut]))


@pytest.mark.parametrize('data', [b'NIST_1A', b'NIST_1A\n', SAMPLE[:15]], ids=['magic', 'first-line', 'length-cut'])
def test_a_short_file_stating_no_header_length_is_no_sphere_file(tmp_path, data):
    path = tmp_path / 'short.sph'
    path.write_bytes(data)
    with pytest.raises(sndlift.Error, match='is not a NIST SPHERE file$'):
        sndlift.read(str(path))


def test_error_texts_show_control_characters_of_the_name_escaped(tmp_path):
    path = tmp_path / 'two\nlines\x1b.sph'
    path.write_bytes(SAMPLE[:300])
    with pytest.raises(sndlift.Error) as caught:
        sndlift.read(str(path))
    text = str(caught.value)
    assert '\n' not in text and '\x1b' not in text
    assert text.endswith('two\\nlines\\x1b.sph')
