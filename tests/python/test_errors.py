"""Failures as Python code meets them: the operating system's as the OSError
subclasses Python's own I/O raises (with errno, strerror and filename),
every other one as sndlift.Error; all of them sndlift.Error, every message
naming the file, `.filename` the file as given (None where it has no name),
also through threads and through a worker process's pickling."""
import concurrent.futures
import errno
import io
import os
import pathlib
import pickle

import pytest

import sndlift
from conftest import DAMAGED, FIXTURES, ids

GOOD = FIXTURES / 'synthetic/s16-v2-mono.sph'


def raised(open_file, file):
    with pytest.raises(sndlift.Error) as caught:
        open_file(file)
    return caught.value


OPENERS = {
    'read': sndlift.read,
    'info': sndlift.info,
    'SphereFile': lambda f: sndlift.SphereFile(f).close(),
}


def check_os_error(e, builtin, code, filename):
    assert isinstance(e, builtin) and isinstance(e, sndlift.Error)
    assert type(e).__name__ == builtin.__name__ and type(e).__module__ == 'sndlift'
    assert (e.errno, e.strerror, e.filename) == (code, os.strerror(code), filename)


@pytest.mark.parametrize('opener', OPENERS, ids=list(OPENERS))
def test_the_operating_systems_failures_are_its_oserror_subclasses(tmp_path, opener):
    open_file = OPENERS[opener]
    missing = tmp_path / 'nosuch.sph'
    cases = [
        (str(missing), FileNotFoundError, errno.ENOENT, str(missing)),
        (missing, FileNotFoundError, errno.ENOENT, str(missing)),  # os.PathLike: its path, as open() gives it
        (os.fsencode(missing), FileNotFoundError, errno.ENOENT, os.fsencode(missing)),
        (str(tmp_path), IsADirectoryError, errno.EISDIR, str(tmp_path)),
        (str(GOOD) + '/x.sph', NotADirectoryError, errno.ENOTDIR, str(GOOD) + '/x.sph'),
    ]
    for file, builtin, code, filename in cases:
        e = raised(open_file, file)
        check_os_error(e, builtin, code, filename)
        # Python's own text for it, naming the file, as open() words it.
        assert str(e) == str(OSError(code, os.strerror(code), filename))


def test_a_file_without_read_permission_is_a_permission_error(tmp_path):
    if os.geteuid() == 0:
        pytest.skip('root reads any file')
    path = tmp_path / 'locked.sph'
    path.write_bytes(GOOD.read_bytes())
    path.chmod(0)
    check_os_error(raised(sndlift.read, str(path)), PermissionError, errno.EACCES, str(path))


def test_a_descriptor_that_cannot_be_read_is_an_oserror_naming_it(tmp_path):
    # A directory opens for reading, but read() fails with EISDIR.
    fd = os.open(tmp_path, os.O_RDONLY)
    try:
        e = raised(sndlift.read, fd)
    finally:
        os.close(fd)
    assert isinstance(e, IsADirectoryError) and isinstance(e, sndlift.Error)
    assert (e.errno, e.filename) == (errno.EISDIR, None)
    assert str(e) == '[Errno %d] %s: Unable to read input file <fd %d>' % (errno.EISDIR, os.strerror(errno.EISDIR), fd)


def test_other_failures_are_sndlift_errors_naming_the_file(tmp_path):
    text = tmp_path / 'notes.txt'
    text.write_bytes(b'not audio at all\n' * 100)
    named = open(text, 'rb')
    cases = [
        (str(text), str(text), '%s is not a NIST SPHERE file' % text),
        (named, str(text), '%s is not a NIST SPHERE file' % text),  # a file object's name
        (io.BytesIO(text.read_bytes()), None, '<BytesIO> is not a NIST SPHERE file'),
    ]
    try:
        for file, filename, message in cases:
            e = raised(sndlift.read, file)
            assert not isinstance(e, OSError)
            assert isinstance(e, RuntimeError)
            assert (str(e), e.filename) == (message, filename)
    finally:
        named.close()


@pytest.mark.parametrize('row', DAMAGED, ids=ids(DAMAGED))
def test_a_damaged_stream_names_the_file_however_it_is_given(row):
    line = str(raised(sndlift.read, row['path']))
    reason = line[len(str(row['path'])) + 2:]
    assert line == '%s: %s' % (row['path'], reason) and reason
    data = row['path'].read_bytes()
    with open(row['path'], 'rb') as f:
        cases = [(row['path'], str(row['path'])), (str(row['path']), str(row['path'])),
                 (f, str(row['path'])), (io.BytesIO(data), None)]
        for file, filename in cases:
            e = raised(sndlift.read, file)
            shown = filename if filename is not None else '<BytesIO>'
            assert (str(e), e.filename) == ('%s: %s' % (shown, reason), filename)
            assert not isinstance(e, OSError)


def _outcome(path):
    """What reading `path` gives: its frame count, or the exception."""
    try:
        return len(sndlift.read(path)[0])
    except sndlift.Error as e:
        return e


def test_errors_keep_their_type_and_file_through_threads_and_processes(tmp_path):
    missing = str(tmp_path / 'gone.sph')
    damaged = str(DAMAGED[0]['path'])
    files = [str(GOOD), missing, damaged, str(GOOD)]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(_outcome, files * 4))
    # A worker process hands its exceptions back pickled, as a DataLoader's
    # workers and a process pool do.
    with concurrent.futures.ProcessPoolExecutor(1) as pool:
        pooled = list(pool.map(_outcome, files))
    for results in (threaded, pooled):
        for path, got in zip(files * 4, results):
            if path == missing:
                check_os_error(got, FileNotFoundError, errno.ENOENT, missing)
            elif path == damaged:
                assert type(got) is sndlift.Error and got.filename == damaged
                assert str(got).startswith(damaged + ': ')
            else:
                assert got == sndlift.info(path).frames
    copy = pickle.loads(pickle.dumps(threaded[1]))
    assert type(copy) is type(threaded[1]) and (copy.errno, copy.filename) == (errno.ENOENT, missing)


def test_the_classes_are_made_once_and_caught_by_either_name(tmp_path):
    first = raised(sndlift.read, str(tmp_path / 'a.sph'))
    second = raised(sndlift.info, pathlib.Path(tmp_path / 'b.sph'))
    assert type(first) is type(second) is sndlift.FileNotFoundError
    assert issubclass(sndlift.OSError, OSError) and issubclass(sndlift.OSError, sndlift.Error)
    assert sndlift.Error.filename is None  # the class's default, for errors made by hand
    try:
        sndlift.read(str(tmp_path / 'c.sph'))
    except FileNotFoundError as e:
        assert e.filename == str(tmp_path / 'c.sph')
