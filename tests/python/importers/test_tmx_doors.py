"""Every TMX door gives the same units.

The whole document (built natively, read in parallel, or the stream road
collected), the streamed one (serial or with its batches projected on
native workers) and the asynchronous doors and batches hold the same units,
warnings and errors: a file of one target language gives each translation
in the unit's own target on every door. The JSON Lines rows are the units of
the stream road. Files with inline codes of every kind stand beside plain
ones, read with and without tags.
"""

import asyncio
import json
import logging
import warnings
from pathlib import Path

import pytest

import varno
import varno.importers as importers
from varno.data.read_options import ReadOptions
from varno.importers import tmx as tmx_import
from varno.tmx.reader.models import TmxParseMode
from varno.tmx.reader.parallel import TmxParallelOptions
from varno.types.content import TagSyntax

from interchange_road_fixtures import TMX_FILES

from ..interchange.code_heavy_fixtures import TMX_CODES

FILES = {**TMX_FILES, "code_heavy": TMX_CODES}

# Several batches on several workers, even in these small files.
SPLIT = TmxParallelOptions(workers=4, batch_units=2)
ONE = TmxParallelOptions(workers=1, batch_units=3)

# (languages, domain, mode) with the reader options.
CASES = {
    "defaults": ((None, None), None, TmxParseMode.FULL, {}),
    "tags": ((None, None), None, TmxParseMode.FULL, {"include_tags": True}),
    "html tags, no placeholders": (
        (None, None), None, TmxParseMode.FULL,
        {"include_tags": True, "tag_syntax": TagSyntax.HTML, "runtime_placeholders": False,
         "inline_placeholders": False},
    ),
    "both languages": (("en", "de"), "ui", TmxParseMode.FULL, {}),
    "one target, text": ((None, "fr"), None, TmxParseMode.TEXT, {}),
    "another source, status": (("fr", None), None, TmxParseMode.TEXT_WITH_STATUS, {"include_tags": True}),
}


def _read(call):
    """What a door gives, read to its end: the units or the error, with the
    warnings and log records on the way."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = call()
        except Exception as error:  # every door must fail alike too
            result = ("error", repr(error))
    return result, [(type(w.message), str(w.message)) for w in caught]


async def _gathered(bridge) -> list:
    return [item async for item in bridge]


async def _batched(path, languages, domain, mode, options) -> list:
    batches = importers.import_tmx_batches_async(path, *languages, domain, batch_size=2, mode=mode, **options)
    return [item async for batch in batches for item in batch]


def _whole_doors(path, languages, domain, mode, options):
    arguments = (path, *languages, domain, mode)
    read = ReadOptions(**options)
    return {
        "parse": lambda: importers.import_tmx(*arguments, progress=False, **options).data,
        "parse with a bar": lambda: importers.import_tmx(*arguments, progress=True, **options).data,
        "stream road collected": lambda: tmx_import._extracted_tmx(*arguments, False, read).data,
        "parse parallel, one worker": lambda: importers.import_tmx_parallel(
            *arguments, ONE, progress=False, **options).data,
        "parse parallel": lambda: importers.import_tmx_parallel(*arguments, SPLIT, progress=False, **options).data,
        "stream": lambda: dict(importers.stream_tmx(*arguments, **options).items),
        "stream parallel": lambda: dict(importers.stream_tmx_parallel(*arguments, SPLIT, **options).items),
    }


def _async_doors(path, languages, domain, mode, options):
    arguments = (path, *languages, domain, mode)
    return {
        "async": lambda: dict(asyncio.run(_gathered(importers.import_tmx_async(*arguments, **options)))),
        "async batches": lambda: dict(asyncio.run(_batched(path, languages, domain, mode, options))),
        "public async stream": lambda: dict(
            asyncio.run(_gathered(varno.stream.async_.tmx(*arguments, **options)))),
    }


_PARAMS = [
    pytest.param(name, case, id=f"{name}-{case}")
    for name in FILES
    for case in CASES
]


@pytest.mark.parametrize(("name", "case"), _PARAMS)
def test_every_tmx_door_gives_the_same_units(write_file, caplog, name, case) -> None:
    path = write_file(f"{name}.tmx", FILES[name])
    languages, domain, mode, options = CASES[case]
    doors = {**_whole_doors(path, languages, domain, mode, options), **_async_doors(path, languages, domain, mode, options)}
    outcomes = {}
    for door, call in doors.items():
        caplog.clear()
        with caplog.at_level(logging.WARNING):
            units, warned = _read(call)
        outcomes[door] = (units, warned, [record.getMessage() for record in caplog.records])
    first, expected = next(iter(outcomes.items()))
    for door, outcome in outcomes.items():
        assert outcome == expected, f"{door} differs from {first}"


def test_json_lines_rows_are_the_units_of_the_stream_road(write_file, tmp_path: Path) -> None:
    path = write_file("codes.tmx", TMX_CODES)
    output = tmp_path / "codes.jsonl"
    varno.stream.write_jsonl(path, output, ["source", "target", "status", "tags"])
    rows = [json.loads(line) for line in output.read_text(encoding="utf-8").splitlines()]
    units = asyncio.run(_gathered(importers.import_tmx_async(path, mode=TmxParseMode.FULL)))
    assert [row["id"] for row in rows] == [unit_id for unit_id, _ in units]
    # Read without tags, the rows hold the texts with the codes left out.
    assert [row["source"] for row in rows][:2] == ["Save %s", "Größe  {0}"]
