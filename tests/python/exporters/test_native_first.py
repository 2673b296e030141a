"""The XLIFF and TMX exporters offer a document to the native writer first
and write themselves only what it does not take or declines, whichever
door they are reached through."""

import pytest

import varno
import varno.native_bridge.write.lanes as native_writes
from varno.data.structure import BaseStructure, Data, StreamingStructure
from varno.tmx.writer import export_tmx
from varno.xliff.writer import export_xliff


class Recorder:
    def __init__(self, result):
        self.calls = []
        self.result = result

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.result


def document():
    return BaseStructure("en", "de", {"u": Data("Hello", "Hallo")}, ("de",))


@pytest.mark.interpreted_only
@pytest.mark.parametrize("native_result, package_writes", [(3, False), (None, True)])
def test_the_tmx_exporter_offers_the_native_writer_first(tmp_path, monkeypatch, native_result, package_writes):
    native = Recorder(native_result)
    monkeypatch.setattr(native_writes.BASE_LANE, "write", native)
    doc = document()
    before = native_writes.package_road_exports().get(native_writes.UNIT_NOT_WRITTEN, 0)
    export_tmx(doc, tmp_path / "out.tmx")
    assert native.calls == [((doc, tmp_path / "out.tmx", "tmx"), {})]
    after = native_writes.package_road_exports().get(native_writes.UNIT_NOT_WRITTEN, 0)
    assert after - before == (1 if package_writes else 0)
    # The fake writes nothing: a file there is the package writer's.
    assert (tmp_path / "out.tmx").exists() is package_writes


@pytest.mark.interpreted_only
def test_a_stream_goes_to_the_stream_native_path_with_its_grouping(tmp_path, monkeypatch):
    native = Recorder(False)
    monkeypatch.setattr(native_writes.STREAM_LANE, "takes", native)
    stream = StreamingStructure("en", "de", iter([]))
    export_xliff(stream, tmp_path / "out.xlf", group_by_resource=True)
    assert native.calls == [((stream, "xliff"), {"group_by_resource": True})]
    assert (tmp_path / "out.xlf").exists()


@pytest.mark.interpreted_only
@pytest.mark.parametrize("door", ["method", "function", "exporter"])
def test_literal_placeholders_skip_the_native_writer(tmp_path, monkeypatch, door):
    native = Recorder(5)
    monkeypatch.setattr(native_writes.BASE_LANE, "takes", native)
    doc, path = document(), tmp_path / "out.tmx"
    if door == "method":
        doc.export.tmx(path, resolve_placeholders=False)
    elif door == "function":
        varno.export.tmx(doc, path, resolve_placeholders=False)
    else:
        export_tmx(doc, path, resolve_placeholders=False)
    assert native.calls == [] and path.exists()


@pytest.mark.parametrize("door", ["method", "function", "write", "async"])
def test_every_door_reaches_the_native_writer(tmp_path, door):
    # A document read from PO keeps its PO data in XLIFF: only the native
    # writer writes that form, so the file shows which road was taken.
    import asyncio

    catalog = tmp_path / "de.po"
    catalog.write_text('msgid ""\nmsgstr "Language: de\\n"\n\nmsgctxt "menu"\nmsgid "Open"\nmsgstr "Öffnen"\n', encoding="utf-8")
    doc, path = varno.parse.file(str(catalog)), tmp_path / "out.xlf"
    if door == "method":
        doc.export.xliff(path)
    elif door == "function":
        varno.export.xliff(doc, path)
    elif door == "write":
        varno.write.xliff(doc, path)
    else:
        asyncio.run(varno.parse.write.async_.xliff(doc, path))
    text = path.read_text(encoding="utf-8")
    assert 'datatype="gettext"' in text and '<trans-unit id="po-0">' in text
