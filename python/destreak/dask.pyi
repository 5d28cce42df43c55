from typing import Any, Iterable, List, Optional, TypedDict

import dask.array

from . import Path, StepText

class FileOutcome(TypedDict, total=False):
    file: str
    result: str
    skipped: bool
    error: str

def reach(x: int, y: int) -> int: ...
def apply(array: Any, x: int, y: int, repeat: int = ..., threads: int = ...) -> dask.array.Array: ...
def apply_files(paths: Iterable[Path], x: StepText, y: StepText, client: Optional[Any] = ...,
                output_dir: Optional[Path] = ..., repeat: int = ..., star_mask: bool = ..., keep_flux: bool = ...,
                threads: int = ..., retries: int = ...) -> List[FileOutcome]: ...
