"""Destreak on a cluster: the pass over a Dask array through
``map_overlap``, exact at every chunk edge and at the array's own edges,
and ``apply_files`` spreading files over a ``distributed`` cluster, one task
per file.

A local cluster::

    from distributed import Client, LocalCluster
    import destreak.dask
    with LocalCluster(n_workers=4, threads_per_worker=1) as cluster, Client(cluster) as client:
        for outcome in destreak.dask.apply_files(paths, 5, 3, client=client, output_dir="out"):
            print(outcome)

On several hosts, start ``dask scheduler`` on one and ``dask worker
tcp://SCHEDULER:8786`` on each of the others, and pass
``Client("tcp://SCHEDULER:8786")``: the files and the output folder must be
at the same path on every worker (a shared file system).
"""

import os
import uuid

import numpy as np

import destreak as _destreak

__all__ = ["apply", "apply_files", "reach"]

def reach(x, y):
    """The overlap a chunk needs on each side for the pass along (x, y) to
    give there what the whole-array call gives: the samples reach d =
    max(|x|, |y|) // 2 pixels, the pixels within d of an edge are kept, and
    a picture narrower than 2d + 1 is left as it is, so 2d + 1."""
    d = max(abs(x), abs(y)) // 2
    return 2 * d + 1


def _block(block, x, y, threads):
    return _destreak.apply(block, x, y, threads=threads)


def apply(array, x, y, repeat=1, threads=1):
    """The darkest-pixel pass along (x, y), ``repeat`` times, over a 2-D
    (H, W) or 3-D (H, W, C) Dask array: a Dask array of the same shape,
    chunks and type whose values are those of ``destreak.apply`` on the
    whole array. Chunks smaller than the reach are merged as Dask needs;
    the channels are one chunk. ``threads``: the pass's threads within each
    task (Dask runs tasks side by side)."""
    import dask.array as da

    x, y = _destreak._int("x", x), _destreak._int("y", y)
    repeat = _destreak._int("repeat", repeat, 1, 10 ** 6)
    array = da.asarray(array)
    # A chunk's checks and messages (type, shape, channels, the step) when
    # the graph is made, on one pixel of the array's kind.
    _destreak.apply(np.zeros((1,) * min(array.ndim, 2) + array.shape[2:], array.dtype), x, y)
    if array.ndim == 3:
        array = array.rechunk({2: -1})
    overlap = reach(x, y)
    depth = {}
    for axis in (0, 1):
        if overlap >= array.shape[axis]:
            # The whole extent in one chunk: no neighbour to borrow from.
            array = array.rechunk({axis: -1})
            depth[axis] = 0
        else:
            depth[axis] = overlap
    if array.ndim == 3:
        depth[2] = 0
    for _ in range(repeat):
        array = array.map_overlap(_block, depth=depth, boundary="none", trim=True, dtype=array.dtype,
                                  x=x, y=y, threads=_destreak._threads(threads))
    return array


def _apply_one(path, x, y, repeat, star_mask, keep_flux, output_dir, threads):
    """One file on a worker: skipped when its result is there (results are
    only ever put in place whole), else destreak-cli's Apply."""
    outcome = {"file": path}
    try:
        result = _destreak.result_path(path, x, y, output_dir)
        outcome["result"] = result
        if os.path.exists(result):
            outcome["skipped"] = True
            return outcome
        _destreak.apply_file(path, x, y, repeat=repeat, star_mask=star_mask, keep_flux=keep_flux,
                             output_dir=output_dir, threads=threads)
        outcome["skipped"] = False
    except Exception as error:  # reported per file, as destreak-cli does on standard error
        outcome["error"] = f"{type(error).__name__}: {error}"
    return outcome


def apply_files(paths, x, y, client=None, output_dir=None, repeat=1, star_mask=False, keep_flux=False,
                threads=1, retries=1):
    """destreak-cli x y FILE for each of ``paths`` on the cluster of
    ``client`` (the current one when None), one task per file. Each result
    is written atomically (a hidden file renamed into place) beside its
    file or in ``output_dir``, which every worker must see at the same path;
    a file whose result is already there is skipped, so a run that was cut
    short is finished by running it again. A worker lost mid-file has its
    files run again elsewhere (``retries`` more tries for a task that
    raised).

    Returns one dict per path, in order: file, result, and skipped (True when
    the result was already there) or error (the message, when this file
    failed; the others go on).
    """
    if client is None:
        from distributed import get_client
        client = get_client()
    paths = [os.path.abspath(os.fspath(p)) for p in paths]
    # Keys of this call only: a key the scheduler still holds from an
    # earlier call would hand back that call's outcome.
    x, y = _destreak._step_text("x", x), _destreak._step_text("y", y)
    folder = None if output_dir is None else os.path.abspath(os.fspath(output_dir))
    futures = [
        client.submit(_apply_one, path, x, y, repeat, bool(star_mask), bool(keep_flux), folder, threads,
                      key=f"destreak-apply-{os.path.basename(path)}-{uuid.uuid4().hex}", retries=retries)
        for path in paths
    ]
    return client.gather(futures)
