"""Classifier of free-form status words, optionally compiled by numba."""

from __future__ import annotations

import importlib
import os
from collections.abc import Callable
from typing import Protocol, cast

StatusClassifier = Callable[[str], int]

_NUMBA_ENV = "VARNO_ENABLE_NUMBA"
_ENABLING_WORDS = ("1", "on", "true", "yes")


class _NumbaModule(Protocol):
    def njit(self, *, cache: bool = False) -> Callable[[StatusClassifier], StatusClassifier]: ...


def numba_enabled() -> bool:
    """Whether the environment asks for the compiled classifier."""
    return os.environ.get(_NUMBA_ENV, "").lower() in _ENABLING_WORDS


def _status_code_python(value: str) -> int:
    """Code of a status word: 1 approved ... 6 rejected, 0 when unknown.

    The match is exact: no trimming and no case folding.
    """
    if value == "approved" or value == "signed-off" or value == "final":
        return 1
    if value == "reviewed" or value == "review":
        return 2
    if value == "translated" or value == "complete":
        return 3
    if value == "new":
        return 4
    if value == "draft" or value == "notapproved" or value == "not-approved" or value == "unapproved":
        return 5
    if value == "rejected":
        return 6
    return 0


def _compile_status_classifier() -> StatusClassifier | None:
    if not numba_enabled():
        return None
    try:
        numba = cast(_NumbaModule, importlib.import_module("numba"))
    except ImportError:
        return None
    return numba.njit(cache=True)(_status_code_python)


def _choose_classifier() -> StatusClassifier:
    compiled = _compile_status_classifier()
    if compiled is not None and bool(cast(object, compiled)):
        return compiled
    return _status_code_python


STATUS_CODE: StatusClassifier = _choose_classifier()
