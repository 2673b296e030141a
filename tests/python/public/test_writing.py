"""Writing and regenerating through the public modules: end to end where the
exporter exists, a clear error naming it where it has not been installed."""

import asyncio
from pathlib import Path
from typing import Any, Callable

import pytest
from public_fixtures import installed

import varno.exporters
import varno.parse
import varno.parse.write
import varno.parse.write.async_
import varno.parse.write.regen
from varno.data.structure import BaseStructure, Data

WRITERS = [
    ("csv", "varno.exporters.csv", ()),
    ("xlsx", "varno.exporters.xlsx", ()),
    ("tmx", "varno.tmx.writer", ()),
    ("xliff", "varno.xliff.writer", ()),
    ("html", "varno.exporters.html", ()),
    ("po", "varno.po.writer", ()),
    ("json", "varno.exporters.json_i18n", ()),
    ("json_i18n", "varno.exporters.json_i18n", ()),
    ("idml", "varno.exporters.idml", ("source.idml",)),
    ("docx", "varno.exporters.docx", ()),
    ("pptx", "varno.exporters.pptx", ()),
]

REGENERATIONS = ["csv", "xlsx", "xliff", "tmx", "po", "json_i18n", "json", "html", "idml", "docx", "pptx"]


def _document() -> BaseStructure:
    return BaseStructure("en", "de", {"a": Data(source="Hello", target="Hallo")}, target_locales=("de",))


@pytest.mark.parametrize("name, module, extra", [w for w in WRITERS if not installed(w[1])])
def test_writers_name_a_missing_exporter(name: str, module: str, extra: tuple[Any, ...], tmp_path: Path) -> None:
    pattern = module.replace(".", r"\.")
    with pytest.raises(ModuleNotFoundError, match=pattern):
        getattr(varno.parse.write, name)(_document(), tmp_path / f"o.{name}", *extra)
    with pytest.raises(ModuleNotFoundError, match=pattern):
        asyncio.run(getattr(varno.parse.write.async_, name)(_document(), tmp_path / f"o.{name}", *extra))
    assert list(tmp_path.iterdir()) == []
    if name in ("tmx", "xliff"):
        return  # the proxy writes these natively before it asks the exporter
    with pytest.raises(ModuleNotFoundError, match=pattern):
        getattr(_document().export, name)(tmp_path / f"o.{name}", *extra)


@pytest.mark.skipif(installed("varno.exporters.regen"), reason="regeneration installed")
@pytest.mark.parametrize("name", REGENERATIONS)
def test_regenerations_name_a_missing_back_end(name: str, tmp_path: Path) -> None:
    with pytest.raises(ModuleNotFoundError, match=r"varno\.exporters\.regen"):
        getattr(varno.parse.write.regen, name)(_document(), "orig", tmp_path / "o")
    with pytest.raises(ModuleNotFoundError, match=r"varno\.exporters\.regen"):
        asyncio.run(getattr(varno.parse.write.regen, name + "_async")(_document(), "orig", tmp_path / "o"))


def test_native_format_round_trip_through_every_road(tmp_path: Path) -> None:
    document = _document()
    roads: list[Callable[[Path], Any]] = [
        lambda path: varno.parse.write.varno(document, path),
        lambda path: asyncio.run(varno.parse.write.async_.varno(document, path)),
        lambda path: varno.exporters.write.varno(document, path),
        lambda path: asyncio.run(varno.exporters.async_.varno(document, path)),
        lambda path: document.export.varno(path),
    ]
    for index, road in enumerate(roads):
        path = tmp_path / f"out{index}.varno"
        assert road(path) is None
        back = varno.parse.varno(str(path), progress=False)
        assert back.data["a"].target == "Hallo", index
    texts = {path.read_bytes() for path in tmp_path.iterdir()}
    assert len(texts) == 1


def test_exporter_namespace_serves_functions_lazily() -> None:
    from varno.exporters.varno import export_varno, export_varno_async

    assert varno.exporters.export_varno is export_varno
    assert varno.exporters.export_varno_async is export_varno_async
    with pytest.raises(AttributeError):
        varno.exporters.export_nothing  # noqa: B018
    assert varno.exporters.write().varno is not None


def test_cancelled_asynchronous_write_leaves_no_file(tmp_path: Path) -> None:
    units = {f"u{i}": Data(source=f"Source {i}", target=f"Ziel {i}") for i in range(20000)}
    document = BaseStructure("en", "de", units, target_locales=("de",))
    target = tmp_path / "big.varno"

    async def cancel_early() -> None:
        task = asyncio.ensure_future(varno.parse.write.async_.varno(document, target))
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task

    asyncio.run(cancel_early())
    assert not target.exists()


@pytest.mark.skipif(not installed("varno.exporters.regen"), reason="regeneration not in this tree")
def test_po_regeneration_through_every_road(po_file: str, tmp_path: Path) -> None:
    import shutil
    import subprocess

    from varno.facade import Varno

    document = varno.parse.po(po_file, "en", "de", progress=False)
    document.data["Hello"].target = "Guten Tag"
    roads: list[Callable[[Path], Any]] = [
        lambda out: varno.parse.write.regen.po(document, po_file, out),
        lambda out: asyncio.run(varno.parse.write.regen.po_async(document, po_file, out)),
        lambda out: document.regen.po(po_file, out),
        lambda out: Varno(document).regen.po(po_file, out),
    ]
    for index, road in enumerate(roads):
        out = tmp_path / f"out{index}.po"
        assert road(out) is None
        assert varno.parse.po(str(out), progress=False).data["Hello"].target == "Guten Tag", index
        if shutil.which("msgfmt"):
            subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(out)], check=True)


@pytest.mark.skipif(not installed("varno.xliff.writer"), reason="XLIFF exporter not in this tree")
def test_from_json_conversions(po_file: str, tmp_path: Path) -> None:
    from lxml import etree

    import varno.quick_parse
    import varno.quick_parse.async_
    from varno.facade import Varno

    source_json = tmp_path / "doc.json"
    Varno.from_document(varno.parse.po(po_file, "en", "de", progress=False)).output(source_json)
    varno.quick_parse.xliff_from_json(source_json, tmp_path / "a.xlf")
    asyncio.run(varno.quick_parse.async_.xliff_from_json(str(source_json), str(tmp_path / "b.xlf")))
    varno.exporters.from_json.xliff(source_json, tmp_path / "c.xlf")
    assert (tmp_path / "a.xlf").read_bytes() == (tmp_path / "b.xlf").read_bytes() == (tmp_path / "c.xlf").read_bytes()
    etree.parse(str(tmp_path / "a.xlf"))
    if installed("varno.tmx.writer"):
        varno.quick_parse.tmx_from_json(source_json, tmp_path / "a.tmx")
        asyncio.run(varno.quick_parse.async_.tmx_from_json(source_json, tmp_path / "b.tmx"))
        assert (tmp_path / "a.tmx").read_bytes() == (tmp_path / "b.tmx").read_bytes()
        back = varno.parse.tmx(str(tmp_path / "a.tmx"), progress=False)
        assert [u.source for u in back.data.values()] == ["Hello", "Open file"]
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == []
