"""The package logger for modules that seldom log: the logging module is
imported when one of them first logs, not when it is imported, so that a
read or a write that logs nothing never loads it."""

from __future__ import annotations

from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import logging


def package_logger() -> logging.Logger:
    """The package logger (`varno.core.logger.logger`), set up at first use."""
    from varno.core.logger import logger

    return logger
