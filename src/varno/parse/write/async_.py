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

from varno.parse.write._twins import AsyncTwin

__all__ = ["csv", "docx", "html", "idml", "json", "json_i18n", "varno", "po", "pptx", "tmx", "xliff", "xlsx"]

# `varno.parse.write` loads this module first, so each twin looks up its
# write function at its first call.
csv = AsyncTwin(__name__, "csv", "varno.parse.write", "csv")
xlsx = AsyncTwin(__name__, "xlsx", "varno.parse.write", "xlsx")
tmx = AsyncTwin(__name__, "tmx", "varno.parse.write", "tmx")
xliff = AsyncTwin(__name__, "xliff", "varno.parse.write", "xliff")
html = AsyncTwin(__name__, "html", "varno.parse.write", "html")
po = AsyncTwin(__name__, "po", "varno.parse.write", "po")
json = AsyncTwin(__name__, "json", "varno.parse.write", "json")
json_i18n = AsyncTwin(__name__, "json_i18n", "varno.parse.write", "json_i18n")
varno = AsyncTwin(__name__, "varno", "varno.parse.write", "varno")
idml = AsyncTwin(__name__, "idml", "varno.parse.write", "idml")
docx = AsyncTwin(__name__, "docx", "varno.parse.write", "docx")
pptx = AsyncTwin(__name__, "pptx", "varno.parse.write", "pptx")
