"""Times sndlift.read beside its peers, in alternating rounds, and prints medians.

    python_bench.py ROUNDS SHORTEN_SPH STORED_SPH... -- PEER_CMD...

For the Shorten file: sndlift.read(path, dtype='int16') in this process
against the command PEER_CMD (run with the file appended, its output to
/dev/null). For each stored file: sndlift.read against soundfile.read of the
same file, in 'int16' and 'float64'. Every contender's result is checked
against the others'. Writes TSV rows (case, tool, seconds, ratio) to
standard output, after a readable table on standard error.
"""
import statistics
import subprocess
import sys
import time

import numpy as np

import sndlift


def timed(fn):
    t = time.perf_counter()
    result = fn()
    return time.perf_counter() - t, result


def run_command(cmd):
    with open('/dev/null', 'wb') as null:
        subprocess.run(cmd, stdout=null, check=True)


def main():
    rounds = int(sys.argv[1])
    split = sys.argv.index('--')
    shorten, stored, peer = sys.argv[2], sys.argv[3:split], sys.argv[split + 1:]
    cases = []  # (case, {tool: callable})
    cases.append(('shorten int16', {
        'sndlift.read': lambda: sndlift.read(shorten, dtype='int16')[0],
        ' '.join(peer).rsplit('/', 1)[-1]: lambda: run_command(peer + [shorten]),
    }))
    try:
        import soundfile
    except ImportError:
        soundfile = None
    for path in stored:
        for dtype in ('int16', 'float64'):
            tools = {'sndlift.read': lambda p=path, d=dtype: sndlift.read(p, dtype=d)[0]}
            if soundfile:
                tools['soundfile.read'] = lambda p=path, d=dtype: soundfile.read(p, dtype=d)[0]
            cases.append(('%s %s' % (path.rsplit('/', 1)[-1], dtype), tools))

    rows = []
    for case, tools in cases:
        times = {tool: [] for tool in tools}
        for _ in range(rounds):
            results = []
            for tool, fn in tools.items():
                seconds, result = timed(fn)
                times[tool].append(seconds)
                if result is not None:
                    results.append(result)
                del result
            for other in results[1:]:
                assert np.array_equal(results[0], other), case
            del results
        ours = statistics.median(times['sndlift.read'])
        for tool in tools:
            median = statistics.median(times[tool])
            rows.append((case, tool, median, median / ours))
    print('%-28s %-18s %9s %10s' % ('case', 'tool', 'seconds', 'x sndlift'), file=sys.stderr)
    for case, tool, seconds, ratio in rows:
        print('%-28s %-18s %9.3f %10.2f' % (case, tool, seconds, ratio), file=sys.stderr)
    print('case\ttool\tseconds\tratio_to_sndlift')
    for case, tool, seconds, ratio in rows:
        print('%s\t%s\t%.4f\t%.3f' % (case, tool, seconds, ratio))


if __name__ == '__main__':
    main()
