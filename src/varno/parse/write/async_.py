"""Asynchronous twins of the write entry points: the same names, parameters
and checks, each returning a coroutine that awaits the asynchronous exporter
of its format.

Each twin is the write function of `varno.parse.write` of the same name,
called on the asynchronous road of the format table: its checks run at the
call, so a wrong argument raises before any coroutine exists; the writer is
imported at the coroutine's first step and runs the export on a worker
thread with a cancellation event; its errors and the cancellation reach the
awaiting caller unchanged.
"""

from __future__ import annotations

from typing import Any

from varno.formats import call_as_twin

__all__ = ["csv", "docx", "html", "idml", "json", "json_i18n", "varno", "po", "pptx", "tmx", "xliff", "xlsx"]

# `varno.parse.write` loads this module first, so each twin looks up its
# write function at its first call.


def csv(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import csv as write

    return call_as_twin(write, arguments, keywords)


def xlsx(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import xlsx as write

    return call_as_twin(write, arguments, keywords)


def tmx(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import tmx as write

    return call_as_twin(write, arguments, keywords)


def xliff(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import xliff as write

    return call_as_twin(write, arguments, keywords)


def html(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import html as write

    return call_as_twin(write, arguments, keywords)


def po(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import po as write

    return call_as_twin(write, arguments, keywords)


def json(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import json as write

    return call_as_twin(write, arguments, keywords)


def json_i18n(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import json_i18n as write

    return call_as_twin(write, arguments, keywords)


def varno(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import varno as write

    return call_as_twin(write, arguments, keywords)


def idml(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import idml as write

    return call_as_twin(write, arguments, keywords)


def docx(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import docx as write

    return call_as_twin(write, arguments, keywords)


def pptx(*arguments: Any, **keywords: Any) -> Any:
    from varno.parse.write import pptx as write

    return call_as_twin(write, arguments, keywords)
