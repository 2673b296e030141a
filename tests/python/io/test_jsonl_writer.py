"""The JSON Lines writer, driven through fake format detection, import front
end and TMX reader put in place of the names it imports."""

import asyncio
import importlib
import json
import sys
import tempfile
import threading
import types
from pathlib import Path

import pytest

import varno.io.atomic
import varno.io.unnamed_files

from varno.data.structure import Data, TranslationStatus
from varno.format_detection import VarnoInputFormat
from varno.io.stream_json import write_varno_json_stream
from varno.tmx.reader.models import TmxParseMode
from varno.types.content import TagSyntax, UnsupportedTagPolicy

pytestmark = pytest.mark.asyncio


class Units:
    """An asynchronous unit iterator with a scripted behaviour."""

    def __init__(self, pairs, fail_at=None, hold_at=None, close_error=None):
        self.pairs = list(pairs)
        self.index = 0
        self.fail_at = fail_at
        self.hold_at = hold_at
        self.held = asyncio.Event()
        self.close_error = close_error
        self.closed = 0

    def __aiter__(self):
        return self

    async def __anext__(self):
        if self.index == self.hold_at:
            self.held.set()
            await asyncio.sleep(3600)
        if self.index == self.fail_at:
            raise ValueError("bad unit")
        if self.index >= len(self.pairs):
            raise StopAsyncIteration
        self.index += 1
        return self.pairs[self.index - 1]

    async def aclose(self):
        self.closed += 1
        if self.close_error is not None:
            raise self.close_error


def units(count, prefix="u"):
    return [(f"{prefix}{i}", Data(source=f"s{i}", target=f"t{i}", status=TranslationStatus.NEW)) for i in range(count)]


class Recorder:
    """Wraps the temporary output file to see each batch write."""

    def __init__(self, real):
        self._real = real
        self.writes = []
        self.threads = []
        self.gate = None
        self.entered = threading.Event()
        self.returned = threading.Event()

    def __getattr__(self, name):
        return getattr(self._real, name)

    def writelines(self, lines):
        self.entered.set()
        self.writes.append(len(lines))
        self.threads.append(threading.current_thread().name)
        if self.gate is not None:
            assert self.gate.wait(10)
        self._real.writelines(lines)
        self.returned.set()


class Fakes:
    def __init__(self):
        self.units = Units([])
        self.detected = []
        self.imports = []
        self.extractors = []
        self.recorders = []
        self.gate = None


@pytest.fixture
def fakes(monkeypatch):
    fakes = Fakes()

    def install(name, **attributes):
        # The writer's roads are plain imports: the fakes replace the names
        # it imports, in the modules it imports them from.
        module = importlib.import_module(name)
        for attribute, value in attributes.items():
            monkeypatch.setattr(module, attribute, value)

    def detect_format(filepath):
        fakes.detected.append((filepath, threading.current_thread().name))
        suffix = Path(filepath).suffix
        if suffix == ".tmx":
            return VarnoInputFormat.TMX
        if suffix == ".po":
            return VarnoInputFormat.PO
        raise ValueError("Could not detect input format for file: " + str(filepath))

    def import_file_async(filepath, **options):
        fakes.imports.append((filepath, options))
        return fakes.units

    def import_tmx_async_checked(filepath, source_language, target_language, domain, mode, options):
        fakes.extractors.append(
            {"filepath": filepath, "source_language": source_language, "target_language": target_language,
             "domain": domain, "mode": mode, "options": options.keywords()}
        )
        return fakes.units

    install("varno.format_detection", detect_format=detect_format)
    install("varno.importers", import_file_async=import_file_async)
    install("varno.importers.tmx", import_tmx_async_checked=import_tmx_async_checked)

    real = tempfile.NamedTemporaryFile

    def recording(*args, **kwargs):
        recorder = Recorder(real(*args, **kwargs))
        recorder.gate = fakes.gate
        fakes.recorders.append(recorder)
        return recorder

    monkeypatch.setattr(tempfile, "NamedTemporaryFile", recording)
    # The recorder wraps the named temporary file, so the unnamed one is off.
    monkeypatch.setattr(varno.io.unnamed_files, "_O_TMPFILE", None)
    return fakes


@pytest.fixture
def po(workdir):
    path = workdir / "data" / "messages.en.po"
    path.parent.mkdir()
    path.write_text("msgid ...")
    return path


def lines(path):
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]


def leftovers(directory):
    return [p.name for p in directory.rglob("*.tmp")]


async def test_default_run(fakes, po, workdir):
    fakes.units = Units(units(3))
    result = await write_varno_json_stream(po, workdir / "out.jsonl", source_language="fr")
    assert result == workdir / "out.jsonl"
    assert result.read_bytes() == b"".join(
        f'{{"id":"u{i}","source":"s{i}","target":"t{i}"}}\n'.encode() for i in range(3)
    )
    [(filepath, options)] = fakes.imports
    assert filepath == str(po)
    assert options == {
        "include_tags": False,
        "tag_syntax": TagSyntax.NATIVE,
        "unsupported_tags": UnsupportedTagPolicy.ERROR,
        "runtime_placeholders": True,
        "inline_placeholders": True,
        "placeholder_syntaxes": None,
    }
    assert fakes.units.closed == 1
    [recorder] = fakes.recorders
    assert recorder.writes == [3] and recorder.threads[0].startswith("varno-")
    assert threading.current_thread().name not in recorder.threads


@pytest.mark.interpreted_only
async def test_the_format_is_detected_on_a_worker_thread(fakes, po, workdir):
    fakes.units = Units(units(1))
    await write_varno_json_stream(po, workdir / "out.jsonl")
    [(detected_path, detect_thread)] = fakes.detected
    assert detected_path == po and detect_thread.startswith("varno-")
    assert threading.current_thread().name != detect_thread


async def test_reader_options_pass_unchanged(fakes, po, workdir):
    marker = object()
    await write_varno_json_stream(
        po,
        workdir / "out.jsonl",
        context=["status"],
        include_tags=True,
        tag_syntax=TagSyntax.HTML,
        unsupported_tags=UnsupportedTagPolicy.DROP,
        runtime_placeholders=False,
        inline_placeholders=False,
        placeholder_syntaxes=marker,
    )
    assert fakes.imports[0][1] == {
        "include_tags": True,
        "tag_syntax": TagSyntax.HTML,
        "unsupported_tags": UnsupportedTagPolicy.DROP,
        "runtime_placeholders": False,
        "inline_placeholders": False,
        "placeholder_syntaxes": marker,
    }


@pytest.mark.parametrize("count, writes", [(0, []), (256, [256]), (257, [256, 1]), (513, [256, 256, 1])])
async def test_batches(fakes, po, workdir, count, writes):
    fakes.units = Units(units(count))
    target = await write_varno_json_stream(po, workdir / "out.jsonl", context=[])
    assert fakes.recorders[0].writes == writes
    assert [line["id"] for line in lines(target)] == [f"u{i}" for i in range(count)]


@pytest.mark.parametrize(
    "output, expected",
    [
        ("out", "out/messages.en.jsonl"),
        ("out/", "out/messages.en.jsonl"),
        (".cache", ".cache/messages.en.jsonl"),
        ("out.", "out./messages.en.jsonl"),
        ("result.txt", "result.txt"),
        ("release1.2", "release1.2"),
    ],
)
async def test_output_path(fakes, po, workdir, output, expected):
    fakes.units = Units(units(1))
    result = await write_varno_json_stream(str(po), str(workdir / output))
    assert result == workdir / expected
    assert lines(result)[0]["id"] == "u0"


@pytest.mark.parametrize(
    "context, mode",
    [
        (None, TmxParseMode.TEXT),
        ([], TmxParseMode.TEXT),
        (["source", "status"], TmxParseMode.TEXT_WITH_STATUS),
        (["status", "meta"], TmxParseMode.FULL),
        (["extensions"], TmxParseMode.FULL),
    ],
)
@pytest.mark.interpreted_only
async def test_tmx_read_through_tmx_reader(fakes, workdir, context, mode):
    tmx = workdir / "memory.tmx"
    tmx.write_text("<tmx/>")
    fakes.units = Units(units(2))
    await write_varno_json_stream(tmx, workdir, context=context, source_language="en", target_language="de")
    [arguments] = fakes.extractors
    assert arguments.pop("options")["tag_syntax"] is TagSyntax.NATIVE
    assert arguments == {"filepath": str(tmx), "source_language": "en", "target_language": "de", "domain": None, "mode": mode}
    assert fakes.imports == []
    assert len(lines(workdir / "memory.jsonl")) == 2


async def test_duplicate_ids_written_in_order(fakes, po, workdir):
    fakes.units = Units([("a", Data(source="1")), ("a", Data(source="2"))])
    target = await write_varno_json_stream(po, workdir / "o.jsonl")
    assert [(line["id"], line["source"]) for line in lines(target)] == [("a", "1"), ("a", "2")]


async def test_output_may_replace_its_input(fakes, po):
    fakes.units = Units(units(1))
    await write_varno_json_stream(po, po.with_suffix(".po"))
    assert lines(po) == [{"id": "u0", "source": "s0", "target": "t0"}]
    assert fakes.units.closed == 1


@pytest.mark.parametrize(
    "kwargs",
    [
        {"include_tags": "yes"},
        {"runtime_placeholders": 1},
        {"inline_placeholders": None},
        {"source_language": 1},
        {"target_language": b"de"},
        {"tag_syntax": "native"},
        {"unsupported_tags": "error"},
    ],
)
async def test_argument_kinds_checked_at_call(fakes, po, workdir, kwargs):
    with pytest.raises(TypeError):
        write_varno_json_stream(po, workdir / "o.jsonl", **kwargs)
    assert fakes.detected == []


async def test_none_output_refused_when_awaited(fakes, po, workdir):
    run = write_varno_json_stream(po, None)
    with pytest.raises(TypeError):
        await run
    assert fakes.detected == [] and fakes.recorders == []


@pytest.mark.parametrize("context, error", [(["nope"], ValueError), ([3], TypeError), (7, TypeError)])
async def test_bad_context_fails_before_input_is_touched(fakes, po, workdir, context, error):
    with pytest.raises(error):
        await write_varno_json_stream(po, workdir / "out" / "o.jsonl", context=context)
    assert fakes.detected == [] and not (workdir / "out").exists()


async def test_undetectable_input_creates_nothing(fakes, workdir):
    source = workdir / "notes.bin"
    source.write_bytes(b"\0")
    with pytest.raises(ValueError, match="Could not detect input format"):
        await write_varno_json_stream(source, workdir / "out")
    assert not (workdir / "out").exists() and fakes.recorders == []


@pytest.fixture
def existing(workdir):
    target = workdir / "out.jsonl"
    target.write_text("old\n")
    return target


def assert_untouched(target, fakes):
    assert target.read_text() == "old\n"
    assert leftovers(target.parent) == []
    assert fakes.units.closed == 1


async def test_reader_error_keeps_target(fakes, po, existing):
    fakes.units = Units(units(1500), fail_at=999)
    with pytest.raises(ValueError, match="bad unit"):
        await write_varno_json_stream(po, existing)
    assert fakes.recorders[0].writes == [256, 256, 256]
    assert_untouched(existing, fakes)


@pytest.mark.parametrize(
    "pair, error",
    [
        (("u", "not data"), TypeError),
        ((1, Data(source="s")), TypeError),
        (("u", Data(source="s"), "extra"), ValueError),
    ],
)
async def test_malformed_pair_keeps_target(fakes, po, existing, pair, error):
    fakes.units = Units([("ok", Data(source="s")), pair])
    with pytest.raises(error):
        await write_varno_json_stream(po, existing)
    assert_untouched(existing, fakes)


async def test_aclose_error_replaces_error_in_flight(fakes, po, existing):
    fakes.units = Units(units(3), fail_at=1, close_error=OSError("close failed"))
    with pytest.raises(OSError, match="close failed") as caught:
        await write_varno_json_stream(po, existing)
    assert isinstance(caught.value.__context__, ValueError)
    assert_untouched(existing, fakes)


async def test_cancel_while_waiting_for_a_unit(fakes, po, existing):
    fakes.units = Units(units(10), hold_at=5)
    task = asyncio.create_task(write_varno_json_stream(po, existing))
    await asyncio.wait_for(fakes.units.held.wait(), 10)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert_untouched(existing, fakes)


async def test_cancel_during_batch_write_waits_for_it(fakes, po, existing):
    fakes.units = Units(units(300))
    gate = fakes.gate = threading.Event()

    async def run():
        return await write_varno_json_stream(po, existing)

    task = asyncio.create_task(run())
    while not fakes.recorders:
        await asyncio.sleep(0.01)
    recorder = fakes.recorders[0]
    assert await asyncio.to_thread(recorder.entered.wait, 10)
    task.cancel()
    await asyncio.sleep(0.05)
    # The batch is still being written: the cancellation has not come through.
    assert not task.done() and not recorder.returned.is_set()
    gate.set()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert recorder.returned.is_set() and recorder.writes == [256]
    assert_untouched(existing, fakes)
