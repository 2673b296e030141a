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
    import varno.parse.write as writes

    return call_as_twin(writes.csv, arguments, keywords)


def xlsx(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.xlsx, arguments, keywords)


def tmx(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.tmx, arguments, keywords)


def xliff(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.xliff, arguments, keywords)


def html(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.html, arguments, keywords)


def po(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.po, arguments, keywords)


def json(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.json, arguments, keywords)


def json_i18n(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.json_i18n, arguments, keywords)


def varno(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.varno, arguments, keywords)


def idml(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.idml, arguments, keywords)


def docx(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.docx, arguments, keywords)


def pptx(*arguments: Any, **keywords: Any) -> Any:
    import varno.parse.write as writes

    return call_as_twin(writes.pptx, arguments, keywords)
