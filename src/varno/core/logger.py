"""The package logger."""

from __future__ import annotations

import logging
import sys

_LINE_FORMAT = "%(asctime)s - %(name)s - %(levelname)s - %(message)s"
_DATE_FORMAT = "%Y-%m-%dT%H:%M:%SZ"


def setup_logger(name: str = "varno") -> logging.Logger:
    """Return the named logger, writing to stdout unless logging is set up.

    An application that configured logging (on this logger or an ancestor)
    keeps full control: nothing is added or changed then. The logger is set
    up when the package first logs, which may be long after the application
    set this logger's level: a level it set is kept.
    """
    if not isinstance(name, str):
        raise TypeError(f"logger name must be str, not {type(name).__name__}")
    log = logging.getLogger(name)
    if log.hasHandlers():
        return log
    handler = logging.StreamHandler(sys.stdout)
    handler.setFormatter(logging.Formatter(_LINE_FORMAT, datefmt=_DATE_FORMAT))
    log.addHandler(handler)
    if log.level == logging.NOTSET:
        log.setLevel(logging.INFO)
    log.propagate = False
    return log


logger = setup_logger()
