"""One namespace over every asynchronous entry point of the package: each
name is the module of that family's coroutines and asynchronous streams."""

from __future__ import annotations

from varno.async_ import database
from varno.export import async_ as export
from varno.parse import async_ as parse
from varno.parse.write import async_ as write
from varno.quick_parse import async_ as convert
from varno.stream import async_ as stream

__all__ = ["convert", "database", "export", "parse", "stream", "write"]
