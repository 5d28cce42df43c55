from os import PathLike
from typing import Any, Dict, Literal, Optional, Tuple, TypedDict, Union, overload

import numpy as np
import numpy.typing as npt

Samples = npt.NDArray[Union[np.uint8, np.uint16, np.int16, np.int32, np.float32, np.float64]]
StepText = Union[int, str]
Path = Union[str, PathLike[str]]

class TrailError(ValueError): ...

class Estimate(TypedDict):
    x: int
    y: int
    stars: int
    medianElongation: float
    angleDeg: float
    lengthPx: float
    momentLengthPx: float
    coherence: float
    fwhmPx: float
    eccentricity: float
    roundness: float

class FieldEstimate(Estimate):
    field: str
    fieldReason: str
    map: Dict[str, Any]

class Report(TypedDict):
    elongationBefore: Optional[float]
    elongationAfter: Optional[float]
    starsBefore: int
    starsAfter: int
    matched: int
    medianRatio: Optional[float]
    fwhmBeforePx: Optional[float]
    fwhmAfterPx: Optional[float]
    eccentricityBefore: Optional[float]
    eccentricityAfter: Optional[float]
    roundnessBefore: Optional[float]
    roundnessAfter: Optional[float]

def apply(array: npt.ArrayLike, x: int, y: int, repeat: int = ..., star_mask: bool = ..., keep_flux: bool = ...,
          threads: int = ..., cfa: Optional[Literal["RGGB", "BGGR", "GRBG", "GBRG"]] = ...) -> Samples: ...
@overload
def estimate(array: npt.ArrayLike, field: Literal[False] = ...) -> Estimate: ...
@overload
def estimate(array: npt.ArrayLike, field: Literal[True]) -> FieldEstimate: ...
def apply_map(array: npt.ArrayLike, map: Dict[str, Any], repeat: int = ..., star_mask: bool = ...,
              keep_flux: bool = ..., threads: int = ...) -> Samples: ...
def auto(array: npt.ArrayLike, threads: int = ...) -> Tuple[int, int, Samples, Estimate]: ...
def report(before: npt.ArrayLike, after: npt.ArrayLike) -> Report: ...
def result_path(path: Path, x: StepText, y: StepText, output_dir: Optional[Path] = ...) -> str: ...
def apply_file(path: Path, x: StepText, y: StepText, repeat: int = ..., star_mask: bool = ..., keep_flux: bool = ...,
               output_dir: Optional[Path] = ..., threads: int = ...) -> str: ...
