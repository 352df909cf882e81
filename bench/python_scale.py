"""Reads a corpus of SPHERE files into NumPy arrays in the ways Python code
spreads such work, and prints each way's median time.

    python_scale.py ROUNDS WORKERS FILE...

Each contender reads every FILE with sndlift.read(path, dtype='int16') and
hands the arrays to the calling process, where their checksum (sum and count
of the samples) is compared with the plain loop's:

  loop                      one file after the other
  threads                   a ThreadPoolExecutor of WORKERS threads
  dask N processes          a distributed LocalCluster of WORKERS worker
                            processes of one thread each
  dask 1 process            one worker process of WORKERS threads
  dask in this process      a LocalCluster(processes=False) of WORKERS threads
  dask N processes, counts  WORKERS processes returning only the frame count
                            (the arrays never travel back)
  torch DataLoader N        num_workers=WORKERS worker processes (batch_size=None)
  torch DataLoader 0        num_workers=0: the loop, through the DataLoader
  torch DataLoader, threads num_workers=0 over an iterable dataset that reads
                            with WORKERS threads

Every contender runs in a fresh Python process of its own for each round
(the contenders taking turns, each round starting one further along), so
that none inherits another's threads, clusters or memory. In it, the
contender is set up (a cluster started), makes one pass untimed (the
workers' imports), and the next pass is timed: a cluster's start-up is not
counted, a DataLoader's start of its worker processes is, as each epoch of a
training loop pays it. Contenders whose module is missing (distributed,
torch) are left out, with a line on standard error. Writes TSV rows
(contender, seconds, ratio to the loop) to standard output, after a readable
table on standard error.
"""
import ast
import concurrent.futures
import contextlib
import statistics
import subprocess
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
    return [total, count]


class Corpus:
    """A map-style dataset of the files: item i is file i's samples."""

    def __init__(self, paths):
        self.paths = paths

    def __len__(self):
        return len(self.paths)

    def __getitem__(self, i):
        return read(self.paths[i])


def _threads(stack, paths, workers):
    pool = stack.enter_context(concurrent.futures.ThreadPoolExecutor(workers))
    return lambda: checksum(pool.map(read, paths))


def _dask(n_workers, threads, processes, fn=read):
    def setup(stack, paths, workers):
        import distributed
        cluster = stack.enter_context(distributed.LocalCluster(
            n_workers=n_workers or workers, threads_per_worker=threads or workers, processes=processes,
            dashboard_address=':0', silence_logs=40))
        client = stack.enter_context(distributed.Client(cluster))
        results = lambda: client.gather(client.map(fn, paths, pure=False))
        return (lambda: checksum(results())) if fn is read else results
    return setup


def _loader(num_workers):
    def setup(stack, paths, workers):
        import torch.utils.data
        # batch_size=None hands each item over as it is; the DataLoader turns
        # NumPy arrays into tensors, whose .numpy() shares their memory.
        loader = torch.utils.data.DataLoader(Corpus(paths), batch_size=None,
                                             num_workers=workers if num_workers is None else num_workers)
        return lambda: checksum(t.numpy() for t in loader)
    return setup


def _threaded_loader(stack, paths, workers):
    import torch.utils.data

    class ThreadedCorpus(torch.utils.data.IterableDataset):
        """The files, read in order by a pool of threads in the loading process."""

        def __iter__(self):
            with concurrent.futures.ThreadPoolExecutor(workers) as pool:
                yield from pool.map(read, paths)

    loader = torch.utils.data.DataLoader(ThreadedCorpus(), batch_size=None)
    return lambda: checksum(t.numpy() for t in loader)


# name (N stands for WORKERS): (module needed, setup(stack, paths, workers) -> one pass).
CONTENDERS = {
    'loop': (None, lambda stack, paths, workers: lambda: checksum(map(read, paths))),
    'threads (N)': (None, _threads),
    'dask N processes x 1 thread': ('distributed', _dask(None, 1, True)),
    'dask 1 process x N threads': ('distributed', _dask(1, None, True)),
    'dask in this process, N threads': ('distributed', _dask(1, None, False)),
    'dask N processes, counts only': ('distributed', _dask(None, 1, True, frame_count)),
    'torch DataLoader num_workers=N': ('torch', _loader(None)),
    'torch DataLoader num_workers=0': ('torch', _loader(0)),
    'torch DataLoader, N threads': ('torch', _threaded_loader),
}


def one(name, workers, paths):
    """In a process of its own: one untimed pass, then the timed one."""
    with contextlib.ExitStack() as stack:
        run = CONTENDERS[name][1](stack, paths, workers)
        run()
        t = time.perf_counter()
        result = run()
        seconds = time.perf_counter() - t
    print(repr((seconds, result)))


def main():
    if sys.argv[1] == '--one':
        return one(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    rounds, workers, paths = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    names = []
    for name, (module, _) in CONTENDERS.items():
        try:
            if module:
                __import__(module)
            names.append(name)
        except ImportError:
            print('%s is not installed: no "%s"' % (module, name), file=sys.stderr)
    expected = {'counts': [len(read(p)) for p in paths], 'arrays': checksum(map(read, paths))}
    times = {name: [] for name in names}
    for r in range(rounds):
        for name in names[r % len(names):] + names[:r % len(names)]:
            out = subprocess.run([sys.executable, __file__, '--one', name, str(workers)] + paths,
                                 check=True, stdout=subprocess.PIPE, text=True).stdout
            seconds, result = ast.literal_eval(out.strip().splitlines()[-1])
            assert result == expected['counts' if 'counts' in name else 'arrays'], name
            times[name].append(seconds)
    loop = statistics.median(times['loop'])
    rows = [(name.replace('N', str(workers)), statistics.median(times[name])) for name in names]
    print('%d files, %d rounds' % (len(paths), rounds), file=sys.stderr)
    print('%-36s %9s %8s' % ('contender', 'seconds', 'x loop'), file=sys.stderr)
    for name, seconds in rows:
        print('%-36s %9.3f %8.2f' % (name, seconds, seconds / loop), file=sys.stderr)
    print('contender\tseconds\tratio_to_loop')
    for name, seconds in rows:
        print('%s\t%.4f\t%.3f' % (name, seconds, seconds / loop))


if __name__ == '__main__':
    main()
