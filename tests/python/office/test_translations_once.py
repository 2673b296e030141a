"""The translations of an Office export prepared once per document against
the per-unit export projection: the same records (source, text, code
stretches), the same TRANSLATION_UNIT frames byte for byte, the same
warnings, and the same packages on both roads, without edits, with edits
and after every field of every unit was read."""

from __future__ import annotations

import copy
import logging
import uuid
from pathlib import Path

import pytest

from varno.data.structure import BaseStructure, Data, Tags, TargetData, TargetTags, TextPart, CodePart
from varno.data.tag_types import TieData, TieType
from varno.export_projection import prepare_export_document
from varno.office import export_docx, export_pptx, import_docx, import_pptx, process
from varno.office.code_projection import project_office_unit
from varno.office.inline_codes import source_tags
from varno.office.options import OfficeExportOptions
from varno.office.output import _write_output
from varno.office.source import _materialize_source
from varno.office.translation_frames import translation_frame
from varno.office.translation_records import document_translations, pair_translations
from varno.office.translations import _translation_items_for
from varno.parsers.projection import Projection
from varno.placeholders import project_data
from varno.types.content import TagSyntax, UnsupportedTagPolicy

REQUEST = uuid.uuid4()


def run_coded(source: str, spans: list[tuple[int, int, int]]) -> Data:
    general = Projection(False, TagSyntax.NATIVE, TagSyntax.DOCX, UnsupportedTagPolicy.ERROR, True, True, None)
    data = Data(source, tags=source_tags(source, spans), extensions={"office.part": "word/document.xml", "k": "v"})
    return project_office_unit(data, general)


def with_target(data: Data, target: str | None) -> Data:
    data.target = target
    return data


def with_locale(data: Data, locale: str, target: TargetData) -> Data:
    data.targets[locale] = target
    return data


def stale(data: Data) -> Data:
    # Parts that no longer spell the target: an edit made after a reading.
    assert data.tags is not None
    data.tags.target_tag_map = dict(data.tags.source_tag_map)
    data.tags.target_parts = list(data.tags.source_parts)
    data.target = "ganz anders"
    return data


def units() -> dict[str, Data]:
    bold = lambda: run_coded("Bold then plain words", [(1, 0, 4), (2, 10, 15)])  # noqa: E731
    return {
        "plain": Data("Hello", target="Hallo"),
        "untranslated": Data("Hello"),
        "emptied": Data("Hello", target=""),
        "run codes": with_target(bold(), "{VARNO_P1}FETT{VARNO_P2} dann {VARNO_P3}schlicht{VARNO_P4} Worte"),
        "codes reordered": with_target(bold(), "{VARNO_P3}a{VARNO_P4} {VARNO_P1}b{VARNO_P2}"),
        "code left out": with_target(bold(), "{VARNO_P1}nur{VARNO_P2} eins"),
        "unknown token": with_target(bold(), "{VARNO_P9} fremd"),
        "no tokens": with_target(bold(), "Ohne Codes"),
        "stale parts": stale(bold()),
        "placeholder": with_target(project_data(Data("Save %s files", extensions={"x": "y"})), "Speichere {VARNO_P1}"),
        "locale entry": with_locale(bold(), "de", TargetData("{VARNO_P1}Ü{VARNO_P2}")),
        "locale entry with tags": with_locale(
            Data("Hi", tags=Tags(source_parts=[TextPart("Hi")])), "de",
            TargetData("X", tags=TargetTags({"b1": TieData("b1", TieType.CUSTOM_OPEN, pair_id="1"),
                                             "e1": TieData("e1", TieType.CUSTOM_CLOSE, pair_id="1")},
                                            [CodePart("b1"), TextPart("X"), CodePart("e1")]))),
        "non-ASCII": Data("Größe", target="Размер \"цитата\" \n\t\x01 😀", extensions={"ü": "ß"}),
    }


def document() -> BaseStructure:
    return BaseStructure(source_locale="en", target_locale="de", data=units())


def _old(doc: BaseStructure, locale: str | None, resolve: bool):
    prepared = prepare_export_document(doc, resolve_placeholders=resolve)
    return pair_translations(_translation_items_for(prepared, locale, None), locale)


def _shape(records, locale):
    return [(r.unit_id, r.source, r.text, r.code_spans(locale)) for r in records]


@pytest.mark.parametrize("locale", [None, "de", "fr"])
@pytest.mark.parametrize("resolve", [True, False])
def test_records_and_frames_equal_the_per_unit_projection(locale, resolve, caplog):
    with caplog.at_level(logging.WARNING):
        old = list(_old(document(), locale, resolve))
        old_warnings = [r.getMessage() for r in caplog.records]
        caplog.clear()
        new = list(document_translations(document(), locale, resolve, None))
        new_warnings = [r.getMessage() for r in caplog.records]
    assert _shape(new, locale) == _shape(old, locale)
    assert new_warnings == old_warnings
    frames = [translation_frame(REQUEST, r, locale, 1 << 24) for r in new]
    assert frames == [translation_frame(REQUEST, r, locale, 1 << 24) for r in old]


def test_a_refused_unit_raises_where_it_stands():
    data = units()
    data["broken"] = with_target(run_coded("ab", [(1, 0, 1)]), "{VARNO_P1")
    data["after"] = Data("x", target="y")
    doc = BaseStructure(source_locale="en", target_locale="de", data=data)
    with pytest.raises(ValueError) as expected:
        list(_old(doc, None, True))
    seen = []
    with pytest.raises(ValueError) as got:
        for record in document_translations(doc, None, True, None):
            seen.append(record.unit_id)
    assert str(got.value) == str(expected.value)
    assert "after" not in seen and "plain" in seen


def test_a_pair_of_the_wrong_type_is_refused_as_before():
    doc = BaseStructure(source_locale="en", target_locale="de", data={"a": Data("x", target="y")})
    doc.data[5] = Data("z", target="w")  # type: ignore[index]
    with pytest.raises(TypeError) as expected:
        list(_old(doc, None, True))
    with pytest.raises(TypeError) as got:
        list(document_translations(doc, None, True, None))
    assert str(got.value) == str(expected.value)


# ------------------------------------------------------------------ packages


def _read_every_field(data: Data) -> None:
    for value in (data.targets, data.meta, data.comments, data.extensions, data.previous_context, data.next_context,
                  data.plural, data.status):
        repr(value)
    if data.tags is not None:
        repr((data.tags.source_tag_map, data.tags.target_tag_map, data.tags.source_parts, data.tags.target_parts))
    copy.deepcopy(data)


def _old_export(doc: BaseStructure, source: Path, output: Path, fmt: str) -> None:
    options = OfficeExportOptions()
    prepared = prepare_export_document(doc, resolve_placeholders=True)
    with _materialize_source(source, "." + fmt, options) as source_file:
        _write_output(prepared, output, fmt, source_file, options, None, None, True, None)


@pytest.mark.parametrize("road", ["worker", "python"])
@pytest.mark.parametrize("fmt", ["docx", "pptx"])
@pytest.mark.parametrize("edit", ["none", "upper", "every field read"])
def test_packages_equal_the_per_unit_road(tmp_path, monkeypatch, road, fmt, edit, docx_file, pptx_file):
    if road == "worker":
        monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
        if not process.worker_available():
            pytest.skip("the varno-office worker is not built")
    else:
        monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    source = docx_file if fmt == "docx" else pptx_file
    reader, writer = (import_docx, export_docx) if fmt == "docx" else (import_pptx, export_pptx)
    doc = reader(source, "en", progress=False)
    for index, data in enumerate(doc.data.values()):
        if edit == "every field read":
            _read_every_field(data)
        if edit != "none" and index % 4 != 3:
            data.target = data.source.upper() if index % 4 else "Neu: " + data.source
    new, old = tmp_path / ("new." + fmt), tmp_path / ("old." + fmt)
    writer(doc, new)
    _old_export(doc, source, old, fmt)
    assert new.read_bytes() == old.read_bytes()
