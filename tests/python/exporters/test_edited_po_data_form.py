"""A catalog exported as XLIFF or TMX keeps its PO round-trip data whether or
not a translation was edited since reading: an edit changes the text it was
given, never the form of the file (its ids, its datatype, its PO
properties), and each edited unit that loses a placeholder is warned about
once. Units with placeholders beside plain ones, edits that keep every
token, drop one or replace the text."""

from __future__ import annotations

import logging
import re

import pytest

import varno

CATALOG = (
    'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n\n'
    '#, c-format\nmsgid "Copy %s to %d"\nmsgstr "Kopiere %s nach %d"\n\n'
    '#, python-brace-format\nmsgctxt "menu"\nmsgid "Hello {name}"\nmsgstr "Hallo {name}"\n\n'
    'msgid "Plain"\nmsgstr "Schlicht"\n\n'
    'msgid "One file"\nmsgid_plural "%d files"\nmsgstr[0] "Eine Datei"\nmsgstr[1] "%d Dateien"\n'
)

EDITS = {
    "upper-cased": (lambda text: text.upper(), 0),
    "a placeholder left out": (lambda text: re.sub(r"\{VARNO_P1\}", "", text, count=1), 2),
    "plain words": (lambda text: "ganz neu", 2),
}


def _shape(data: bytes) -> list[str]:
    """The file without its translations: every element and attribute, and
    every text outside a target (`tuv` of the target language in TMX)."""
    text = data.decode("utf-8")
    text = re.sub(r"(<target[^>]*>).*?(</target>)", r"\1\2", text, flags=re.S)
    return re.sub(r'(<tuv xml:lang="de"><seg>).*?(</seg>)', r"\1\2", text, flags=re.S).split("<")


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
@pytest.mark.parametrize("edit", list(EDITS))
def test_an_edit_changes_the_text_and_not_the_form(tmp_path, caplog, output_format, edit):
    catalog = tmp_path / "de.po"
    catalog.write_text(CATALOG, encoding="utf-8")
    unedited = tmp_path / f"unedited.{output_format}"
    varno.parse.file(str(catalog)).export.__getattribute__(output_format)(str(unedited))

    document = varno.parse.file(str(catalog))
    change, warned = EDITS[edit]
    for unit in document.data.values():
        if unit.target and unit.plural is None:
            unit.target = change(unit.target)
    edited = tmp_path / f"edited.{output_format}"
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger="varno"):
        getattr(document.export, output_format)(str(edited))

    assert _shape(edited.read_bytes()) == _shape(unedited.read_bytes())
    assert b"po-" in edited.read_bytes() and b"x-po-msgctxt" in edited.read_bytes()
    if edit == "upper-cased":
        assert b"KOPIERE %s NACH %d" in edited.read_bytes()
    assert len(caplog.messages) == warned, caplog.messages
    assert len(set(caplog.messages)) == warned
