"""Reading through the public modules end to end: documents, streams, rows
and the JSON Lines stream."""

import asyncio
import json
from pathlib import Path
from typing import Callable

import pytest
from public_fixtures import installed, tmx_text

import varno.parse
import varno.parse.async_
import varno.stream
import varno.stream.async_
from varno.data.structure import BaseStructure, Data, StreamingStructure


def test_file_and_files_read_separate_documents(po_file: str) -> None:
    document = varno.parse.file(po_file)
    assert isinstance(document, BaseStructure)
    assert document.data["Hello"].target == "Hallo"
    first, second, third = varno.parse.files([Path(po_file), po_file, po_file.encode()])
    assert first is not second and list(first.data) == list(second.data) == list(third.data)


@pytest.mark.parametrize("single", ["a.po", b"a.po", bytearray(b"a.po")])
def test_files_refuses_a_single_path(single: object) -> None:
    with pytest.raises(TypeError, match="^filepaths must be a sequence of paths, not a single path$"):
        varno.parse.files(single)


def test_stream_reads_while_iterating(po_file: str) -> None:
    document = varno.stream.po(po_file, "en", None, "gettext")
    assert isinstance(document, StreamingStructure)
    assert [unit_id for unit_id, _unit in document.items] == ["Hello", "menu\x04Open file"]


def test_asynchronous_streams_yield_pairs_in_order(write_file: Callable[[str, str], str]) -> None:
    path = write_file("big.tmx", tmx_text(2500))

    async def run() -> tuple[list[str], list[int]]:
        ids = [unit_id async for unit_id, unit in varno.parse.async_.tmx(path) if isinstance(unit, Data)]
        sizes = [len(batch) async for batch in varno.stream.async_.tmx_batches(path)]
        return ids, sizes

    ids, sizes = asyncio.run(run())
    assert ids[:2] == ["u0", "u1"] and len(ids) == 2500
    assert sizes == [1000, 1000, 500]


def test_zero_batch_size_fails_when_reading_starts(write_file: Callable[[str, str], str]) -> None:
    bridge = varno.stream.async_.tmx_batches(write_file("a.tmx", tmx_text(3)), batch_size=0)

    async def first() -> None:
        async for _batch in bridge:
            pass

    with pytest.raises(ValueError, match="^batch_size must be at least 1$"):
        asyncio.run(first())


@pytest.mark.skipif(not installed("varno.data.dict_projection"), reason="flat projection not in this tree")
def test_rows_in_all_forms(po_file: str) -> None:
    rows = varno.parse.to_dict(po_file, "en", "de")
    assert list(rows[0]) == ["source_language", "target_language", "source", "target", "domain"]
    assert list(varno.stream.to_dict(po_file, "en", "de")) == rows
    assert asyncio.run(varno.parse.async_.to_dict(po_file, "en", "de")) == rows
    with pytest.raises(ValueError, match="^duplicate dictionary field: source$"):
        varno.stream.to_dict(po_file, fields=["source", "source"])


@pytest.mark.skipif(installed("varno.data.dict_projection"), reason="flat projection present")
def test_rows_name_the_missing_projection(po_file: str) -> None:
    with pytest.raises(ModuleNotFoundError, match=r"varno\.data\.dict_projection"):
        varno.parse.to_dict(po_file)


def test_write_jsonl_places_the_file_by_what_exists(po_file: str, tmp_path: Path) -> None:
    existing = tmp_path / "out"
    existing.mkdir()
    assert varno.stream.write_jsonl(po_file, existing) == existing / "in.jsonl"
    lines = [json.loads(line) for line in (existing / "in.jsonl").read_text(encoding="utf-8").splitlines()]
    assert [list(line) for line in lines] == [["id", "source", "target"]] * 2
    # A directory whose name has a dot is still a directory.
    dotted = tmp_path / "v1.2"
    dotted.mkdir()
    assert varno.stream.write_jsonl(po_file, dotted) == dotted / "in.jsonl"
    # An existing file without a suffix is replaced, not taken for a directory.
    plain = tmp_path / "plain"
    plain.write_text("old", encoding="utf-8")
    assert varno.stream.write_jsonl(po_file, plain) == plain
    assert plain.read_text(encoding="utf-8").startswith('{"id":"Hello"')
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.po", "out", "plain", "v1.2"]
    named = tmp_path / "named.jsonl"
    assert varno.stream.write_jsonl(po_file, str(named)) == named and named.exists()
    fresh = tmp_path / "fresh"
    assert varno.stream.write_jsonl(po_file, fresh) == fresh / "in.jsonl"


def test_write_jsonl_refuses_a_running_loop(po_file: str, tmp_path: Path) -> None:
    async def inside() -> None:
        varno.stream.write_jsonl(po_file, tmp_path / "o.jsonl")

    with pytest.raises(RuntimeError):
        asyncio.run(inside())
    assert not (tmp_path / "o.jsonl").exists()
    written = asyncio.run(varno.stream.async_.write_jsonl(po_file, tmp_path / "a.jsonl", ["source", "status"]))
    assert json.loads(written.read_text(encoding="utf-8").splitlines()[0]) == {
        "id": "Hello", "source": "Hello", "status": "translated"
    } or list(json.loads(written.read_text(encoding="utf-8").splitlines()[0])) == ["id", "source", "status"]
