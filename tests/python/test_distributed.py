"""Reading through a Dask (distributed) cluster whose workers are processes of
their own: the arrays that come back to the client are the ones sndlift.read
gives in process, and the package's exceptions come back whole, naming the
file.

The cluster is started once for the module and closed whatever happens; an
alarm turns a cluster that stops answering into a failure instead of a hang.
"""
import errno
import logging
import os
import signal
import time

import numpy as np
import pytest

import sndlift
from conftest import DAMAGED, READABLE, REFUSED, missing

try:
    import distributed
except ImportError:
    distributed = None

# Dask's tornado loop on Debian 12 warns of its own deprecated call.
pytestmark = pytest.mark.filterwarnings('ignore:make_current is deprecated:DeprecationWarning')

# Whole module, start-up and tear-down included: a few seconds normally.
BOUND_SECONDS = 120
WAIT_SECONDS = 60

# How every readable fixture is read, on the workers and here.
READS = [dict(dtype='int16'), dict(dtype='float32', always_2d=True), dict(dtype='float64', start=100, stop=2100)]


def _read_here(path, kwargs):
    """Run on a worker: the process it ran in, and what sndlift.read gave."""
    return os.getpid(), sndlift.read(path, **kwargs)


def _outcome_here(path):
    """Run on a worker: the exception reading `path` raised (it is returned,
    pickled back, so the client sees the worker's own object)."""
    try:
        sndlift.read(path)
    except sndlift.Error as e:
        return e
    return None


class _Timeout(Exception):
    pass


def _alarm(signum, frame):
    raise _Timeout('the cluster did not answer within %d s' % BOUND_SECONDS)


@pytest.fixture(scope='module')
def client():
    if distributed is None:
        missing('distributed (Dask)')
    previous = signal.signal(signal.SIGALRM, _alarm)
    signal.alarm(BOUND_SECONDS)
    pids = []
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                      dashboard_address=':0', silence_logs=logging.ERROR) as cluster, \
                distributed.Client(cluster, timeout=WAIT_SECONDS) as c:
            c.wait_for_workers(2, timeout=WAIT_SECONDS)
            pids = sorted(c.run(os.getpid).values())
            assert len(set(pids)) == 2 and os.getpid() not in pids
            yield c, pids
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)
    # The workers' processes are gone with the cluster, not left running.
    deadline = time.monotonic() + 10
    alive = pids
    while alive and time.monotonic() < deadline:
        alive = [p for p in alive if os.path.exists('/proc/%d' % p) and not _zombie(p)]
        time.sleep(0.1)
    assert alive == []


def _zombie(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            return f.read().rsplit(')', 1)[1].split()[0] == 'Z'
    except OSError:
        return True


def _results(c, fn, *iterables):
    futures = c.map(fn, *iterables, pure=False)
    distributed.wait(futures, timeout=WAIT_SECONDS)
    return c.gather(futures)


def test_workers_in_other_processes_read_what_this_process_reads(client):
    c, pids = client
    jobs = [(str(row['path']), kwargs) for row in READABLE for kwargs in READS]
    got = _results(c, _read_here, [path for path, _ in jobs], [kwargs for _, kwargs in jobs])
    assert {pid for pid, _ in got} <= set(pids)
    for (path, kwargs), (_, (data, rate)) in zip(jobs, got):
        want, want_rate = sndlift.read(path, **kwargs)
        assert type(data) is np.ndarray and data.dtype == want.dtype, (path, kwargs)
        assert data.shape == want.shape and np.array_equal(data, want), (path, kwargs)
        assert type(rate) is int and rate == want_rate, (path, kwargs)


def test_a_workers_errors_reach_the_client_whole(client, tmp_path):
    c, _ = client
    missing = str(tmp_path / 'gone.sph')
    bad = [str(r['path']) for r in DAMAGED + REFUSED]
    got = _results(c, _outcome_here, bad + [missing])
    for path, e in zip(bad, got[:-1]):
        assert type(e) is sndlift.Error, (path, e)
        assert e.filename == path and str(e).startswith(path), (path, str(e))
        assert str(e) == str(_outcome_here(path))
    e = got[-1]
    assert type(e) is sndlift.FileNotFoundError and isinstance(e, sndlift.Error)
    assert (e.errno, e.filename) == (errno.ENOENT, missing)

    # Raised in the task rather than returned: the client's result() raises
    # the same class, with the file named.
    future = c.submit(sndlift.read, bad[0], pure=False)
    with pytest.raises(sndlift.Error) as caught:
        future.result(timeout=WAIT_SECONDS)
    assert type(caught.value) is sndlift.Error and caught.value.filename == bad[0]
