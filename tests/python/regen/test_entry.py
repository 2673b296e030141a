"""Entry points: argument checks, defaults, asynchronous twins and cancellation,
and the hand-off to other formats' back ends."""

import asyncio
import subprocess
import sys
import threading

import pytest

import varno.exporters.regen as regen
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.exporters.regen import entry


def document():
    return BaseStructure(source_locale="en", target_locale="de", data={"a": Data(source="a", target="A")})


PO = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\nmsgid "a"\nmsgstr ""\n'


@pytest.mark.parametrize(
    "arguments, message",
    [
        (({},), "union[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure] object expected; got dict"),
        (({"target_locale": b"de"}), "str or None object expected; got bytes"),
        (({"resolve_placeholders": 1}), "bool object expected; got int"),
        (({"resolve_placeholders": None}), "bool object expected; got None"),
        ((("x", 1),), "object expected; got tuple[str, int]"),
    ],
)
@pytest.mark.parametrize("function", [regen.regen_po, regen.regen_tmx, regen.regen_xliff, regen.regen_po_async])
def test_wrong_arguments_raise_at_the_call(function, arguments, message, tmp_path):
    if isinstance(arguments, dict):
        positional, keywords = (document(),), arguments
    else:
        positional, keywords = arguments, {}
    with pytest.raises(TypeError, match=message.replace("[", "\\[").replace("]", "\\]")):
        function(*positional, tmp_path / "in.po", tmp_path / "out.po", **keywords)
    assert not (tmp_path / "out.po").exists()


def test_locale_as_fourth_positional_argument_is_refused(tmp_path):
    with pytest.raises(TypeError):
        regen.regen_po(document(), tmp_path / "in.po", tmp_path / "out.po", "de")


def test_sync_and_async_regeneration(tmp_path):
    source = tmp_path / "in.po"
    source.write_text(PO)
    assert regen.regen_po(document(), str(source), tmp_path / "sync.po") is None
    assert asyncio.run(regen.regen_po_async(document(), source, tmp_path / "async.po")) is None
    assert (tmp_path / "sync.po").read_text() == (tmp_path / "async.po").read_text()
    assert 'msgstr "A"' in (tmp_path / "sync.po").read_text()


def test_cancelling_the_awaiting_task_waits_for_the_worker(tmp_path, monkeypatch):
    started = threading.Event()
    finished = []

    def slow_body(document, original, output, *, target_locale, resolve_placeholders, cancellation):
        started.set()
        while not cancellation.is_set():
            cancellation.wait(0.01)
        finished.append(True)

    monkeypatch.setattr(entry, "_regen_xliff", slow_body)

    async def run():
        task = asyncio.ensure_future(entry.regen_xliff_async(document(), tmp_path / "a.xlf", tmp_path / "b.xlf"))
        while not started.is_set():
            await asyncio.sleep(0.01)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        assert finished == [True]

    if not hasattr(entry.regen_xliff_async, "__code__") or "_regen_xliff" not in entry.regen_xliff_async.__code__.co_names:
        # The compiled entry point binds its body at build time.
        pytest.skip("the body cannot be replaced in the compiled build")
    asyncio.run(run())


def test_streaming_document_is_accepted(tmp_path):
    source = tmp_path / "in.po"
    source.write_text(PO)
    stream = StreamingStructure(source_locale="en", target_locale="de", items=iter([("a", Data(source="a", target="A"))]))
    regen.regen_po(stream, source, tmp_path / "out.po")
    assert 'msgstr "A"' in (tmp_path / "out.po").read_text()


@pytest.mark.parametrize(
    "function, module",
    [
        (regen.regen_html, "varno.exporters.html"),
        (regen.regen_idml, "varno.exporters.idml"),
        (regen.regen_docx, "varno.exporters.docx"),
        (regen.regen_pptx, "varno.exporters.pptx"),
        (regen.regen_json_i18n, "varno.exporters.json_i18n_regen"),
    ],
)
def test_missing_back_end_is_named(function, module, tmp_path, monkeypatch):
    monkeypatch.setitem(sys.modules, module, None)
    with pytest.raises(ImportError, match=module.replace(".", "\\.")):
        function(document(), tmp_path / "in", tmp_path / "out")


def test_loading_regeneration_leaves_openpyxl_until_an_xlsx_file():
    probe = "import sys, varno.exporters.regen; print('openpyxl' in sys.modules)"
    result = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, check=True)
    assert result.stdout.strip() == "False"


def test_delegates_check_arguments_before_loading_a_back_end(tmp_path):
    with pytest.raises(TypeError, match="got int"):
        regen.regen_json_i18n(document(), tmp_path / "in", tmp_path / "out", indent=1, resolve_placeholders=1)
    with pytest.raises(TypeError, match="OfficeExportOptions"):
        regen.regen_docx(document(), tmp_path / "in", tmp_path / "out", options={"max_unit_bytes": 1})
