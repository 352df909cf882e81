"""Read NIST SPHERE audio files, stored or Shorten-compressed, into NumPy.

The face follows the `soundfile` package, so that code moves over by changing
the import::

    import sndlift
    data, samplerate = sndlift.read('sw02001.sph', dtype='int16', channel=0)

    info = sndlift.info('sw02001.sph')
    info.frames, info.duration, info.coding, info.compressed, info.header

    with sndlift.SphereFile('sw02001.sph') as f:
        f.seek(8000)
        for block in f.blocks(1024, overlap=256):
            ...

A `file` is a path (str, bytes or os.PathLike), an open file descriptor
(int; it stays the caller's), or a binary file object (``io.BytesIO``, an
open file, anything with ``readinto()`` or ``read()``; seeking is used when
it is ``seekable()``, and its position when it is handed over is taken as
the first byte of the SPHERE file).

Samples come as soundfile gives them: 'float64' and 'float32' in [-1, 1)
(the linear value divided by full scale; mu-law and A-law through their
16-bit linear values), 'int16' (8-bit linear scaled by 256, wider samples
reduced to their top 16 bits), 'int32' left-justified (a 16-bit value v is
v << 16).

Bad input raises `sndlift.Error` (a RuntimeError) whose message is the one
line the `sndlift` command prints for it, naming the file ("x.sph: premature
EOF on compressed stream" for a damaged Shorten stream); its `filename` is
the file as given (a path, or a file object's name; None for a descriptor
or a file object without a name). A file that the operating system cannot
open or read raises the OSError subclass Python's own I/O raises
(FileNotFoundError, PermissionError, IsADirectoryError, ...), with errno,
strerror and filename, in a class that is a `sndlift.Error` as well
(`sndlift.FileNotFoundError` and so on). Decoding runs with the GIL
released: threads reading different files run in parallel.
"""

import io as _io
import os as _os
import stat as _stat

import numpy as _np

from ._sndlift import Error, _OS_ERRORS, _Reader

Error.__module__ = __name__  # shown as sndlift.Error in tracebacks
# sndlift.FileNotFoundError, sndlift.PermissionError, ..., sndlift.OSError:
# importable by these names, so that their instances can be pickled (to a
# DataLoader's or a process pool's parent).
for _cls in _OS_ERRORS:
    globals()[_cls.__name__] = _cls
del _cls

__all__ = ['read', 'info', 'blocks', 'SphereFile', 'SphereInfo', 'Error', 'SEEK_SET', 'SEEK_CUR', 'SEEK_END']
__version__ = '1.0.0'

SEEK_SET = _os.SEEK_SET
SEEK_CUR = _os.SEEK_CUR
SEEK_END = _os.SEEK_END

_DTYPES = ('float64', 'float32', 'int32', 'int16')

# soundfile's names of the sample encodings.
_SUBTYPES = {('ulaw', 1): 'ULAW', ('alaw', 1): 'ALAW',
             ('pcm', 1): 'PCM_S8', ('pcm', 2): 'PCM_16', ('pcm', 3): 'PCM_24', ('pcm', 4): 'PCM_32'}


def _dtype_name(dtype):
    try:
        name = _np.dtype(dtype).name
    except TypeError:
        name = None
    if name not in _DTYPES:
        raise ValueError("dtype must be one of %s, not %r" % (', '.join(repr(d) for d in _DTYPES), dtype))
    return name


def _open(file):
    """Opens `file` (path, descriptor or binary file object) as an engine reader."""
    if isinstance(file, (str, bytes)) or hasattr(file, '__fspath__'):
        filename = _os.fspath(file)
        path = _os.fsencode(filename)
        try:
            regular = _stat.S_ISREG(_os.stat(path).st_mode)
        except _os.error:  # the built-in OSError (the name OSError is sndlift's class here)
            regular = False  # the engine reports why it cannot open it
        return _Reader.from_path(path, regular, filename)
    if isinstance(file, int) and not isinstance(file, bool):
        try:
            _os.lseek(file, 0, _os.SEEK_CUR)
            seekable = True
        except _os.error:
            seekable = False
        return _Reader.from_fd(file, ('<fd %d>' % file).encode(), seekable)
    if isinstance(file, _io.TextIOBase):
        raise TypeError('file must be opened in binary mode')
    if hasattr(file, 'readinto') or hasattr(file, 'read'):
        filename = getattr(file, 'name', None)
        if isinstance(filename, (str, bytes)) or hasattr(filename, '__fspath__'):
            filename = _os.fspath(filename)
            name = _os.fsencode(filename)
        else:
            filename = None
            name = ('<%s>' % type(file).__name__).encode()
        return _Reader.from_file(file, name, filename)
    raise TypeError('file must be a path, a file descriptor or a binary file object, not %s'
                    % type(file).__name__)


def _header_value(kind, text):
    """A header value in the type its line declares (-i integer, -r real, -sN text)."""
    try:
        if kind == '-i':
            return int(text)
        if kind == '-r':
            return float(text)
    except ValueError:
        pass
    return text


class SphereInfo:
    """What a SPHERE file's header says, with the true frame count.

    Attributes: name, samplerate, channels, frames (the true count; Shorten
    data is decoded to count it), duration (seconds), coding ('pcm', 'ulaw'
    or 'alaw'), sample_width (bytes per stored sample), byte_order (as the
    header writes it: '01', '10', ...; '' when absent), compressed (True for
    Shorten data), header_frames (the header's sample_count), header (every
    header field, name -> value, integers and reals converted), warnings
    (one line each: the header's, and for a Shorten stream whose decoded
    count differs from header_frames, "Warning: decoded sample count (N)
    contradicts header (M) in NAME"), and soundfile's format ('NIST'),
    subtype ('PCM_16', 'ULAW', ...) and endian ('LITTLE', 'BIG' or 'FILE').
    """

    def __init__(self, reader, frames=None):
        self.name = reader.name
        self.samplerate = reader.samplerate
        self.channels = reader.channels
        self.coding = reader.coding
        self.sample_width = reader.sample_bytes
        self.byte_order = reader.byte_order
        self.compressed = reader.shorten
        self.header_frames = reader.header_frames
        self.header = {name: _header_value(kind, value) for name, kind, value in reader.fields}
        self._warnings = reader.warnings
        self.format = 'NIST'
        self.subtype = _SUBTYPES.get((self.coding, self.sample_width), 'PCM_%d' % (8 * self.sample_width))
        if self.sample_width == 1 or not self.byte_order:
            self.endian = 'FILE'
        elif self.byte_order.startswith('0'):
            self.endian = 'LITTLE'
        else:
            self.endian = 'BIG'
        if frames is not None:
            self.frames = frames

    @property
    def warnings(self):
        """The file's warnings, one line each (see the class)."""
        return self._warnings

    @property
    def duration(self):
        """Length in seconds: frames / samplerate."""
        return self.frames / self.samplerate if self.samplerate else 0.0

    def __repr__(self):
        return ('%s\nsamplerate: %d Hz\nchannels: %d\nframes: %d\nduration: %.3f s\ncoding: %s%s\n'
                'format: NIST\nsubtype: %s' % (self.name, self.samplerate, self.channels, self.frames,
                                                self.duration, self.coding,
                                                ' (Shorten)' if self.compressed else '', self.subtype))


def info(file):
    """Returns a `SphereInfo` of `file`: its header's facts and its true frame count.

    For Shorten data the count comes from decoding the whole stream (the
    header's sample_count is `header_frames`).
    """
    with SphereFile(file) as f:
        return SphereInfo(f._reader, f.frames)


class SphereFile(SphereInfo):
    """An open SPHERE file, read frame by frame.

    ``SphereFile(file)`` opens `file` (a path, descriptor or binary file
    object) and reads its header; it has the attributes of `SphereInfo`
    (`frames` and `duration` are computed on first use: for Shorten data by
    decoding once, keeping the position). Use it as a context manager, or
    call `close()`.
    """

    def __init__(self, file):
        self._reader = _open(file)
        self._frames = None
        SphereInfo.__init__(self, self._reader)

    @property
    def warnings(self):
        """The file's warnings so far: the header's, and the decoded count's once
        a Shorten stream has been read (or counted) to its end."""
        return self._reader.warnings

    @property
    def frames(self):
        """The true number of frames (Shorten data is decoded once to count them)."""
        if self._frames is None:
            self._frames = self._reader.frame_count()
        return self._frames

    def __len__(self):
        return self.frames

    @property
    def closed(self):
        """True once the file has been closed."""
        return self._reader.closed

    def close(self):
        """Releases the file (a file object handed over is not closed)."""
        self._reader.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return 'SphereFile(%r, samplerate=%d, channels=%d, coding=%r, compressed=%r)' % (
            self.name, self.samplerate, self.channels, self.coding, self.compressed)

    def tell(self):
        """Index of the next frame read() delivers."""
        return self._reader.tell()

    def seek(self, frames, whence=SEEK_SET):
        """Moves to a frame and returns the new position.

        `whence` is SEEK_SET (from the start), SEEK_CUR (from the current
        position) or SEEK_END (from the end; for Shorten data this counts the
        frames first). Positions past the end are clipped to the end; a
        position before the start is a ValueError. Stored data is sought
        directly; Shorten data by decoding forward from the nearest point
        already passed.
        """
        if whence == SEEK_SET:
            target = frames
        elif whence == SEEK_CUR:
            target = self.tell() + frames
        elif whence == SEEK_END:
            target = self.frames + frames
        else:
            raise ValueError('whence must be SEEK_SET, SEEK_CUR or SEEK_END')
        if target < 0:
            raise ValueError('cannot seek to frame %d, before the start' % target)
        return self._reader.seek(target)

    def _channel(self, channel):
        if channel is None:
            return -1
        if isinstance(channel, bool) or not isinstance(channel, (int, _np.integer)):
            raise TypeError('channel must be an int, not %s' % type(channel).__name__)
        if not 0 <= channel < self.channels:
            raise ValueError('channel %d out of range for a file of %d channel(s)' % (channel, self.channels))
        return int(channel)

    def read(self, frames=-1, dtype='float64', always_2d=False, fill_value=None, out=None, channel=None):
        """Reads frames from the current position and returns them as an array.

        `frames`: how many (all that are left when negative); fewer come at
        the end of the data unless `fill_value` is given, which pads the
        array to `frames` rows. `dtype`: 'float64', 'float32', 'int32' or
        'int16'. The array has shape (frames, channels), or (frames,) when
        one channel is read and `always_2d` is false. `channel` (0-based)
        reads that channel only. `out`: an existing C-contiguous array to
        read into (its dtype decides the format; `dtype` is ignored); the
        result is `out`, or the part of it that was filled when `fill_value`
        is None.
        """
        pick = self._channel(channel)
        width = self.channels if pick < 0 else 1
        if out is None:
            array = self._reader.read(int(frames), _dtype_name(dtype), pick)
            if fill_value is not None and frames > len(array):
                padded = _np.empty((frames, width), dtype=array.dtype)
                padded[:len(array)] = array
                padded[len(array):] = fill_value
                array = padded
            if width == 1 and not always_2d:
                array = array.reshape(len(array))
            return array
        if not isinstance(out, _np.ndarray) or not out.flags.c_contiguous:
            raise ValueError('out must be a C-contiguous NumPy array')
        _dtype_name(out.dtype)
        target = out.reshape(len(out), 1) if out.ndim == 1 and width == 1 else out
        got = self._reader.read_into(target, int(frames), pick)
        if got < len(out):
            if fill_value is None:
                return out[:got]
            out[got:] = fill_value
        return out

    def blocks(self, blocksize=None, overlap=0, frames=-1, dtype='float64', always_2d=False,
               fill_value=None, out=None, channel=None):
        """Yields successive blocks of `blocksize` frames from the current position.

        Each block after the first repeats the last `overlap` frames of the
        one before. `frames` limits the number of frames read (negative: to
        the end). The last block is shorter unless `fill_value` pads it.
        With `out` (instead of `blocksize`), every block is read into that
        array and `out` itself (or its filled part) is yielded. The other
        arguments are those of `read`.
        """
        if out is None:
            if blocksize is None:
                raise TypeError('one of {blocksize, out} must be given')
            width = self.channels if self._channel(channel) < 0 else 1
            shape = (blocksize, width) if width > 1 or always_2d else (blocksize,)
            out = _np.empty(shape, dtype=_dtype_name(dtype))
            copy_out = True
        else:
            if blocksize is not None:
                raise TypeError('only one of {blocksize, out} may be given')
            blocksize = len(out)
            copy_out = False
        if blocksize <= 0:
            raise ValueError('blocksize must be positive')
        if not 0 <= overlap < blocksize:
            raise ValueError('overlap must be at least 0 and less than blocksize')

        left = frames
        kept = 0  # frames at the start of `out` repeated from the block before
        while left != 0:
            want = blocksize - kept if left < 0 else min(blocksize - kept, left)
            got = len(self.read(want, out=out[kept:kept + want], channel=channel))
            if got == 0:
                return
            filled = kept + got
            block = out
            if filled < blocksize:
                if fill_value is None:
                    block = out[:filled]
                else:
                    out[filled:] = fill_value
            yield block.copy() if copy_out else block
            if got < want:
                return
            if left > 0:
                left -= got
            if overlap:
                out[:overlap] = out[blocksize - overlap:]
            kept = overlap


def _prepare_read(f, start, stop, frames):
    """Seeks to `start` and returns how many frames to read (-1: to the end), as soundfile does."""
    if frames >= 0 and stop is not None:
        raise TypeError('only one of {frames, stop} may be used')
    if start < 0 or (stop is not None and stop < 0):
        start, stop, _ = slice(start, stop).indices(f.frames)
    if stop is not None:
        stop = max(stop, start)
        frames = stop - start
    if start:
        f.seek(start)
    return frames


def read(file, frames=-1, start=0, stop=None, dtype='float64', always_2d=False, fill_value=None, out=None,
         channel=None):
    """Reads a SPHERE file and returns ``(data, samplerate)``.

    `data` has shape (frames, channels), or (frames,) for one channel unless
    `always_2d`. `start` and `stop` are frame indices (negative: from the
    end, which for Shorten data means decoding once to count the frames);
    `frames` (instead of `stop`) is the number of frames from `start`; by
    default everything from `start` on. `dtype`: 'float64', 'float32',
    'int32' or 'int16', scaled as soundfile scales them. `channel` (0-based)
    reads one channel only. `fill_value` and `out` are those of
    `SphereFile.read`.
    """
    with SphereFile(file) as f:
        frames = _prepare_read(f, start, stop, frames)
        data = f.read(frames, dtype, always_2d, fill_value, out, channel)
        return data, f.samplerate


def blocks(file, blocksize=None, overlap=0, frames=-1, start=0, stop=None, dtype='float64', always_2d=False,
           fill_value=None, out=None, channel=None):
    """Yields blocks of a SPHERE file: `read`'s range arguments with `SphereFile.blocks`' block arguments."""
    with SphereFile(file) as f:
        frames = _prepare_read(f, start, stop, frames)
        yield from f.blocks(blocksize, overlap, frames, dtype, always_2d, fill_value, out, channel)
