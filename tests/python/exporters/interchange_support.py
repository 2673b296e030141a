"""What the XLIFF and TMX exporter tests share: a written file read back
whole by the package's own reader, and a streamed export cancelled while its
units are still coming."""

import asyncio
import os
import threading

import pytest
from lxml import etree

from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.data.tag_types import TieData


def doc(units: dict, target_locale="de", **fields) -> BaseStructure:
    return BaseStructure(source_locale="en", target_locale=target_locale, data=units, **fields)


def tie(code_id, tie_type, order, pair_id=None, name=None, text=None, **attributes):
    """A code's record at position 0, its attributes as keywords."""
    return TieData(
        id=code_id,
        type=tie_type,
        attributes=attributes,
        attribute_data="",
        position=0,
        order=order,
        pair_id=pair_id,
        original_name=name,
        original_text=text,
    )


def exported_tree(path, export, document, **options):
    """The parsed file `export` writes of `document` at `path`, and the path."""
    export(document, path, **options)
    return etree.parse(str(path)), path


def read_whole(extractor) -> BaseStructure:
    """The document `extractor` reads, with its header."""
    items = list(extractor._extract())
    return BaseStructure(
        source_locale=extractor.source_locale,
        target_locale=extractor.target_locale,
        data=dict(items),
        target_locales=tuple(extractor.target_locales),
        extensions=dict(extractor.extensions),
    )


def assert_cancelled_export_keeps_the_old_file(export_async, path):
    """Cancel `export_async(document, path)` once its endless document has
    handed out a unit: the old target stays, and no temporary file is left
    beside it."""
    path.write_text("old")
    started = threading.Event()

    def units():
        for index in range(10**9):
            started.set()
            yield "u" + str(index), Data(source="s")

    async def run():
        document = StreamingStructure(source_locale="en", target_locale="de", items=units())
        task = asyncio.create_task(export_async(document, path))
        while not started.is_set():
            await asyncio.sleep(0.01)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(run())
    assert path.read_text() == "old"
    assert os.listdir(path.parent) == [path.name]
