"""Names callers reach by their module: the native module's functions, the
proxies offered by the records' module (bound from above it), and the load
statements and stream protocols of the translation-memory handle module.
The load reads its staging statements from that module at each flush, so a
statement put in its place there is the one the load runs."""

import asyncio
import importlib
import inspect

import pytest

import varno
import varno.parse.write
import varno.parse.write.regen
from varno.db.serialization import serialize_unit


def _native_function(name):
    def check(value):
        native = importlib.import_module("varno._interchange_native")
        assert name in native.__all__
        assert callable(value) and value.__module__ == "varno._interchange_native"

    return check


def _same_as(home, attribute):
    def check(value):
        assert value is getattr(importlib.import_module(home), attribute)

    return check


def _copy_statement(table):
    def check(value):
        assert isinstance(value, str)
        assert value.startswith(f"COPY {table} (") and value.endswith(") FROM STDIN")

    return check


def _protocol(value):
    assert inspect.isclass(value) and getattr(value, "_is_protocol", False)


NAMES = [
    ("varno._interchange_native", "export_base_po", _native_function("export_base_po")),
    ("varno._interchange_native", "export_base_po_interchange", _native_function("export_base_po_interchange")),
    ("varno._interchange_native", "materialize_po", _native_function("materialize_po")),
    ("varno.logic", "_canonical_match_text", _same_as("varno.facade_lookup", "_canonical_match_text")),
    ("varno.logic", "_normalize_text", _same_as("varno.facade_lookup", "_normalize_text")),
    ("varno.data.structure", "ExportProxy", _same_as("varno.parse.write", "ExportProxy")),
    ("varno.data.structure", "RegenProxy", _same_as("varno.parse.write.regen", "RegenProxy")),
    ("varno.db.operations", "_COPY_UNITS", _copy_statement("tmp_varno_units")),
    ("varno.db.operations", "_COPY_TAGS", _copy_statement("tmp_varno_tags")),
    ("varno.db.operations", "_COPY_PARTS", _copy_statement("tmp_varno_parts")),
    ("varno.db.operations", "_COPY_COMMENTS", _copy_statement("tmp_varno_comments")),
    ("varno.db.operations", "_AsyncContext", _protocol),
    ("varno.db.operations", "_UnitCursor", _protocol),
    ("varno.db.operations", "_UnitConnection", _protocol),
]


@pytest.mark.parametrize("module, name, check", NAMES, ids=[f"{m}.{n}" for m, n, _ in NAMES])
def test_the_name_is_reachable_in_its_module(module, name, check):
    check(getattr(importlib.import_module(module), name))
    namespace = {}
    exec(f"from {module} import {name}", namespace)
    assert name in namespace


def test_the_records_module_offers_the_proxies_its_documents_hand_out():
    from varno.data.structure import BaseStructure, ExportProxy, RegenProxy

    document = BaseStructure("en", "de", {})
    assert type(document.export) is ExportProxy and type(document.regen) is RegenProxy
    import varno.data.structure as records

    with pytest.raises(AttributeError, match="has no attribute 'NoSuchProxy'"):
        records.NoSuchProxy  # noqa: B018


# Paired, nested and isolated codes with a note beside a plain unit: the
# first stages rows of every kind.
_XLIFF = """<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">
  <file original="a.txt" source-language="en" target-language="de" datatype="plaintext">
    <body>
      <trans-unit id="coded"><source>Click <g id="1">here <g id="2">now</g></g><x id="3"/></source><target>Klick <g id="1">hier <g id="2">jetzt</g></g><x id="3"/></target><note>a note</note></trans-unit>
      <trans-unit id="plain"><source>Plain</source><target>Schlicht</target></trans-unit>
    </body>
  </file>
</xliff>
"""


def _memory():
    """A handle over pools that are never opened: the flush asks nothing of it."""
    from psycopg_pool import AsyncConnectionPool

    from varno.db.operations import TranslationMemory
    from varno.db.session import WriterReaderPool

    pool = AsyncConnectionPool("postgresql://flush-probe.invalid/none", open=False)
    return TranslationMemory(WriterReaderPool(pool, pool), True)


class _Recording:
    """A connection and its cursor that note each COPY statement opened."""

    def __init__(self):
        self.copies = []
        self.rowcount = 2

    def cursor(self):
        return self

    def copy(self, statement):
        self.copies.append(statement)
        return _Copy()

    async def execute(self, statement, *args):
        return None

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc):
        return None


class _Copy:
    async def write_row(self, row):
        return None

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc):
        return None


def test_a_flush_runs_the_statements_the_handle_module_holds_now(tmp_path, monkeypatch):
    import varno.db.loading as loading
    import varno.db.operations as operations

    source = tmp_path / "in.xlf"
    source.write_text(_XLIFF, encoding="utf-8")
    batch = [serialize_unit(key, unit, "en", "de") for key, unit in varno.parse.file(str(source)).data.items()]
    names = ("_COPY_UNITS", "_COPY_TAGS", "_COPY_PARTS", "_COPY_COMMENTS")
    for round_ in ("first", "second"):
        for name in names:
            monkeypatch.setattr(operations, name, f"{round_} {name}")
        connection = _Recording()
        asyncio.run(loading._flush_batch(_memory(), connection, batch))
        assert connection.copies == [f"{round_} {name}" for name in names]
