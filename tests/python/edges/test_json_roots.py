"""A JSON file whose root is not an object, and a document of the package's
own JSON without a usable source locale, are refused on every road with a
`ValueError` that names the file and what is wrong; a good file beside each
(a plain unit and one with inline codes) reads."""

from __future__ import annotations

import json

import pytest

import varno
import varno.io
from varno.data.structure import BaseStructure, Data

from doors import consume

GOOD_I18N = json.dumps({"plain": "Hello", "coded": "<b>Bold</b> and <br/> a <i><b>nest</b></i>"})

I18N_ROADS = {
    "parse.json_i18n": lambda path, workdir: varno.parse.json_i18n(path, "en"),
    "stream.json_i18n": lambda path, workdir: consume(varno.stream.json_i18n(path, "en")),
    "parse.async_.json_i18n": lambda path, workdir: consume(varno.parse.async_.json_i18n(path, "en")),
    "regen.json_i18n": lambda path, workdir: varno.export.regen.json_i18n(
        BaseStructure("en", "de", {"plain": Data(source="Hello", target="Hallo")}), path, str(workdir / "out.json")
    ),
}


@pytest.mark.parametrize("road", sorted(I18N_ROADS))
@pytest.mark.parametrize(
    "text, kind",
    [("[]", "an array"), ("5", "a number"), ("null", "null"), ('"x"', "a string"), ("", "an empty file"), (GOOD_I18N, None)],
)
def test_a_json_root_that_is_no_object_is_refused_naming_the_file(tmp_path, road, text, kind):
    path = tmp_path / "de.json"
    path.write_text(text, encoding="utf-8")
    if kind is None:
        I18N_ROADS[road](str(path), tmp_path)
        return
    with pytest.raises(ValueError) as raised:
        I18N_ROADS[road](str(path), tmp_path)
    assert str(raised.value) == f"{path}: the JSON root must be an object, not {kind}"


DOCUMENT_ROADS = {
    "parse.varno_json": lambda path: varno.parse.varno_json(path),
    "stream.varno_json": lambda path: consume(varno.stream.varno_json(path)),
    "io.load_varno_json": lambda path: varno.io.load_varno_json(path),
}
_UNITS = {"plain": {"source": "Hello"}, "coded": {"source": "<b>Bold</b> and <br/>"}}


@pytest.mark.parametrize("road", sorted(DOCUMENT_ROADS))
@pytest.mark.parametrize(
    "members, message",
    [
        ({}, "the document has no source_locale"),
        ({"source_locale": 5}, "source_locale must be a string, not a number"),
        ({"source_locale": None}, "source_locale must be a string, not null"),
        ({"source_locale": ["en"]}, "source_locale must be a string, not an array"),
        ({"source_locale": "en"}, None),
    ],
)
def test_a_document_without_a_source_locale_is_refused_naming_the_file(tmp_path, road, members, message):
    path = tmp_path / "doc.json"
    path.write_text(json.dumps({**members, "data": _UNITS}), encoding="utf-8")
    if message is None:
        DOCUMENT_ROADS[road](str(path))
        return
    with pytest.raises(ValueError) as raised:
        DOCUMENT_ROADS[road](str(path))
    assert str(raised.value) == f"{path}: {message}"
