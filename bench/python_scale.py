"""Reads a corpus of SPHERE files into NumPy arrays in the ways Python code
spreads such work, and prints each way's median time.

    python_scale.py ROUNDS WORKERS FILE...

Each contender reads every FILE with sndlift.read(path, dtype='int16') and
hands the arrays to the caller (this process), where their checksum is
compared with the plain loop's:

  loop                      one file after the other, in this process
  threads                   a ThreadPoolExecutor of WORKERS threads
  dask processes            a distributed LocalCluster of WORKERS worker
                            processes of one thread each
  dask 1 process            one worker process of WORKERS threads
  dask processes, counts    WORKERS processes returning only the frame count
                            (the arrays never travel back)
  dask in this process      a LocalCluster(processes=False) of WORKERS threads
  torch DataLoader          num_workers=WORKERS worker processes (batch_size=None)
  torch DataLoader 0        num_workers=0: the loop, through the DataLoader
  torch DataLoader, threads num_workers=0 over an iterable dataset that reads
                            with WORKERS threads

Contenders whose module is missing (distributed, torch) are left out, with a
line on standard error. The clusters are started once, before the rounds, so
their start-up is not counted; the DataLoader starts its worker processes on
each pass, as a training loop's epoch does, and that is counted. Writes TSV
rows (contender, seconds, ratio to the loop) to standard output, after a
readable table on standard error.
"""
import concurrent.futures
import statistics
import sys
import time

import numpy as np

import sndlift


def read(path):
    return sndlift.read(path, dtype='int16')[0]


def frame_count(path):
    return len(sndlift.read(path, dtype='int16')[0])


def checksum(arrays):
    """The sum and the count of all samples, the arrays taken one at a time
    as they come (a generator is consumed once)."""
    total = count = 0
    for a in arrays:
        total += int(a.sum(dtype=np.int64))
        count += a.size
    return total, count


class Corpus:
    """A map-style dataset of the files: item i is file i's samples."""

    def __init__(self, paths):
        self.paths = paths

    def __len__(self):
        return len(self.paths)

    def __getitem__(self, i):
        return read(self.paths[i])


def contenders(paths, workers, stack):
    """(name, function, what it must return or None for the loop's checksum)."""
    yield 'loop', lambda: checksum(read(p) for p in paths), None

    pool = stack.enter_context(concurrent.futures.ThreadPoolExecutor(workers))
    yield 'threads (%d)' % workers, lambda: checksum(pool.map(read, paths)), None

    try:
        import distributed
    except ImportError:
        print('distributed is not installed: no Dask contenders', file=sys.stderr)
    else:
        many = stack.enter_context(distributed.LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0"))
        many_client = stack.enter_context(distributed.Client(many))
        one = stack.enter_context(distributed.LocalCluster(
            n_workers=1, threads_per_worker=workers, processes=True, dashboard_address=":0"))
        one_client = stack.enter_context(distributed.Client(one))
        here = stack.enter_context(distributed.LocalCluster(
            n_workers=1, threads_per_worker=workers, processes=False, dashboard_address=':0'))
        here_client = stack.enter_context(distributed.Client(here))

        def dask(client, fn=read):
            return client.gather(client.map(fn, paths, pure=False))

        yield 'dask %d processes x 1 thread' % workers, lambda: checksum(dask(many_client)), None
        yield 'dask 1 process x %d threads' % workers, lambda: checksum(dask(one_client)), None
        yield 'dask in this process, %d threads' % workers, lambda: checksum(dask(here_client)), None
        expected_frames = [len(a) for a in map(read, paths)]
        yield ('dask %d processes, counts only' % workers,
               lambda: ('counts', dask(many_client, frame_count)), ('counts', expected_frames))

    try:
        import torch.utils.data
    except ImportError:
        print('torch is not installed: no DataLoader contenders', file=sys.stderr)
    else:
        for n in (workers, 0):
            loader = torch.utils.data.DataLoader(Corpus(paths), batch_size=None, num_workers=n)
            # batch_size=None hands each item over as it is; the DataLoader
            # turns NumPy arrays into tensors, whose .numpy() shares memory.
            yield ('torch DataLoader num_workers=%d' % n,
                   lambda loader=loader: checksum(t.numpy() for t in loader), None)
        class ThreadedCorpus(torch.utils.data.IterableDataset):
            """The files, read in order by a pool of threads in the loading process."""

            def __iter__(self):
                with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                    yield from pool.map(read, paths)

        loader = torch.utils.data.DataLoader(ThreadedCorpus(), batch_size=None)
        yield ('torch DataLoader, %d threads' % workers,
               lambda: checksum(t.numpy() for t in loader), None)


def main():
    import contextlib

    rounds, workers, paths = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    with contextlib.ExitStack() as stack:
        tools, expected = {}, {}
        for name, fn, result in contenders(paths, workers, stack):
            tools[name], expected[name] = fn, result
        checksums = tools['loop']()
        times = {tool: [] for tool in tools}
        names = list(tools)
        for r in range(rounds):
            # Contenders take turns: each round starts one further along.
            for tool in names[r % len(names):] + names[:r % len(names)]:
                t = time.perf_counter()
                result = tools[tool]()
                times[tool].append(time.perf_counter() - t)
                assert result == (expected[tool] or checksums), (tool, result, checksums)
    loop = statistics.median(times['loop'])
    rows = [(tool, statistics.median(times[tool])) for tool in names]
    print('%d files, %d rounds' % (len(paths), rounds), file=sys.stderr)
    print('%-36s %9s %8s' % ('contender', 'seconds', 'x loop'), file=sys.stderr)
    for tool, seconds in rows:
        print('%-36s %9.3f %8.2f' % (tool, seconds, seconds / loop), file=sys.stderr)
    print('contender\tseconds\tratio_to_loop')
    for tool, seconds in rows:
        print('%s\t%.4f\t%.3f' % (tool, seconds, seconds / loop))


if __name__ == '__main__':
    main()
