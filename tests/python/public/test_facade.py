"""The document facade: parsing, output by suffix, the JSON dump,
navigation, and lookup among its own units."""

import json
from dataclasses import asdict, fields
from pathlib import Path
from typing import Callable

import pytest
from public_fixtures import installed

import varno.parse

from varno.data.structure import AdjacentContext, BaseStructure, Data, TargetData, TranslationStatus
from varno.facade import Varno
from varno.facade_lookup import _normalize_canonical_text, _similarity

SUFFIX_WRITERS = [
    (".tmx", "varno.tmx.writer"),
    (".xliff", "varno.xliff.writer"),
    (".XLF", "varno.xliff.writer"),
    (".csv", "varno.exporters.csv"),
    (".xlsx", "varno.exporters.xlsx"),
    (".po", "varno.po.writer"),
    (".pot", "varno.po.writer"),
    (".html", "varno.exporters.html"),
    (".json", "varno.exporters.json_i18n"),
    (".varno", "varno.exporters.varno"),
]


def _document(**extensions: str) -> BaseStructure:
    units = {
        "a": Data(source="Hello world", target="Hallo Welt"),
        "b": Data(source="Open the file", target="Datei öffnen", status=TranslationStatus.TRANSLATED),
        "c": Data(source="Close", previous_context=AdjacentContext(source="Open the file")),
    }
    return BaseStructure("en", "de", units, target_locales=("de",), extensions=dict(extensions))


@pytest.mark.parametrize("suffix, module", SUFFIX_WRITERS)
def test_output_by_suffix(suffix: str, module: str, po_file: str, tmp_path: Path) -> None:
    document = varno.parse.po(po_file, "en", "de", progress=False)
    if suffix == ".xlsx":
        # The XLSX writer refuses the control character that joins a PO
        # context to its message id in the unit id.
        document.data = {key: unit for key, unit in document.data.items() if "\x04" not in key}
    facade = Varno.from_document(document)
    target = tmp_path / "deep" / "dir" / f"out{suffix}"
    if not installed(module):
        with pytest.raises(ModuleNotFoundError, match=module.replace(".", r"\.")):
            facade.output(target)
        assert target.parent.is_dir() and not target.exists()
        return
    facade.output(target)
    assert target.exists()
    if suffix in (".varno", ".po", ".tmx", ".xliff"):
        again = Varno.parse(target)
        (unit,) = [unit for _id, unit in again.all() if unit.source == "Hello"]
        assert "Hallo" in (unit.target, *(t.text for t in unit.targets.values()))
    if suffix == ".xlsx":
        import openpyxl

        cells = [c.value for row in openpyxl.load_workbook(target).active.iter_rows() for c in row]
        assert "Hello" in cells and "Hallo" in cells
    if suffix == ".csv":
        import csv

        cells = [c for row in csv.reader(target.open(encoding="utf-8-sig", newline="")) for c in row]
        assert "Hello" in cells and "Hallo" in cells


def test_output_refuses_suffixes_it_does_not_write(po_file: str, tmp_path: Path) -> None:
    facade = Varno.parse(po_file)
    with pytest.raises(ValueError, match=r"Unsupported output suffix '\.xml'"):
        facade.output(tmp_path / "msgs.xml")
    assert not (tmp_path / "msgs.xml").exists()
    facade.output(tmp_path / "plain")
    assert json.loads((tmp_path / "plain").read_text(encoding="utf-8"))["data"]["Hello"]["target"] == "Hallo"
    with pytest.raises(ValueError, match="^Original IDML file path not found"):
        facade.output(tmp_path / "x.idml")
    with pytest.raises(TypeError, match="^Varno.output: resolve_placeholders must be bool, got int$"):
        facade.output(tmp_path / "x.json", resolve_placeholders=1)


def test_json_dump_is_the_serializer_layout(tmp_path: Path) -> None:
    document = _document(input_format="xliff")
    Varno(document).output(tmp_path / "doc.json")
    text = (tmp_path / "doc.json").read_text(encoding="utf-8")
    expected = {f.name: getattr(document, f.name) for f in fields(document) if f.name != "data"}
    expected["data"] = {unit_id: asdict(unit) for unit_id, unit in document.data.items()}
    assert text == json.dumps(expected, ensure_ascii=False, indent=2, default=str) + "\n"
    Varno(BaseStructure("en", None, {})).output(tmp_path / "empty.json")
    assert (tmp_path / "empty.json").read_text(encoding="utf-8").endswith('  "data": {\n  }\n}\n')


def test_json_dump_failure_keeps_the_old_file(tmp_path: Path) -> None:
    target = tmp_path / "doc.json"
    target.write_text("old", encoding="utf-8")
    document = _document()
    document.data["a"].extensions = {("tuple", "key"): "x"}  # type: ignore[dict-item]
    with pytest.raises(TypeError):
        Varno(document).output(target)
    assert target.read_text(encoding="utf-8") == "old"
    assert [p.name for p in tmp_path.iterdir()] == ["doc.json"]


def test_parse_bytes_keeps_the_source_file_while_the_facade_lives() -> None:
    html = b"<!DOCTYPE html><html><body><p>Hello there</p></body></html>"
    facade = Varno.parse_bytes(html)
    source = facade.document.extensions.get("source_file") or facade.document.extensions.get("source_html")
    assert source and Path(source).name == "payload.html" and Path(source).exists()
    with pytest.raises(ValueError, match="^Could not detect input format for empty byte input$"):
        Varno.parse_bytes(b"")


def test_navigation_follows_the_document() -> None:
    document = _document()
    facade = Varno(document)
    assert facade.ids() == ["a", "b", "c"]
    assert facade.previous("a") is None and facade.next("c") is None and facade.next("zz") is None
    assert facade.next("a") == ("b", document.data["b"])
    document.data["d"] = Data(source="New")
    assert facade.next("c") == ("d", document.data["d"])
    assert facade.where("status", TranslationStatus.TRANSLATED) == facade.where("status", "translated") == ["b"]
    assert facade.where("previous_context.source", "Open the file") == ["c"]
    assert facade.where("", "x") == []
    assert facade.target("a", "fr") is None
    with pytest.raises(KeyError):
        facade.unit("zz")
    with pytest.raises(TypeError, match="^Varno.filter: the predicate's answer must be bool, got int$"):
        facade.filter(lambda _id, _unit: 1)


def test_match_takes_translations_from_per_locale_targets() -> None:
    units = {
        "a": Data(source="Save changes", targets={"de": TargetData(text="Änderungen speichern")}),
        "b": Data(source="Save all", targets={"fr": TargetData(text="Tout enregistrer")}),
    }
    facade = Varno(BaseStructure("en", None, units, target_locales=("de", "fr")))
    exact = facade.match("save  CHANGES", "a")
    assert (exact.kind, exact.translation, exact.can_apply) == ("exact", "Änderungen speichern", True)
    found = facade.fuzzy_find("Save all")
    assert found[0].unit_id == "b" and found[0].translation == "Tout enregistrer" and found[0].can_apply


def test_match_sees_edits_made_after_the_indexes_were_built() -> None:
    document = _document()
    facade = Varno(document)
    assert facade.fuzzy_find("Hello world")[0].unit_id == "a"
    document.data["a"] = Data(source="Goodbye", target="Tschüss")
    result = facade.match("Goodbye", "a")
    assert result.source_equal and result.kind == "exact" and result.score == 1.0
    assert facade.fuzzy_find("Goodbye")[0].unit_id == "a"


def test_long_texts_are_scored_on_every_character() -> None:
    base = "".join(f"word{i % 40} " for i in range(60))
    edited = base.replace("word7 ", "word7x ", 1)
    assert len(base) >= 200
    assert _similarity(base, edited) > 0.99


def test_fuzzy_find_bounds_and_context() -> None:
    facade = Varno(_document())
    with pytest.raises(ValueError, match="^limit must be at least 1$"):
        facade.fuzzy_find("x", 0)
    for threshold in (-0.1, 1.01, float("nan"), "high"):
        with pytest.raises(ValueError, match="^threshold must be between 0.0 and 1.0$"):
            facade.fuzzy_find("x", 1, threshold)
    assert [r.kind for r in facade.fuzzy_find("Hello world", threshold=1.0)] == ["exact"]
    in_context = facade.match("Close", "c", "open THE file", "", require_context=True)
    assert in_context.kind == "ice" and in_context.translation is None and not in_context.can_apply
    assert not facade.match("Close", "c", require_context=True).previous_equal


def test_canonical_text_keeps_unit_separators() -> None:
    assert _normalize_canonical_text("A  \x1fB") == "a \x1fb"
    token = "\ufdd0VARNO0\ufdef"
    assert _normalize_canonical_text(token + "\x1f") == token.casefold() + "\x1f"


@pytest.mark.skipif(not installed("varno.exporters.json_i18n"), reason="JSON i18n exporter not in this tree")
def test_json_i18n_documents_are_written_as_json_i18n(write_file: Callable[[str, str], str], tmp_path: Path) -> None:
    source = write_file("de.json", json.dumps({"menu": {"open": "Öffnen", "close": "Schließen"}}))
    facade = Varno.parse(source)
    assert facade.document.extensions.get("input_format") == "json_i18n"
    facade.output(tmp_path / "out.json")
    written = json.loads((tmp_path / "out.json").read_text(encoding="utf-8"))
    assert "data" not in written and written["menu"]["open"]
