"""The native PO roads encode a unit's placeholders as the engine projects
them and pass by a unit whose texts can hold none; every door gives the units
of the package's own reader with the per-unit projection (ids, texts, tags,
placeholders), and the same warnings and refusals."""

import logging
import pathlib
from typing import Any, Callable

import pytest

import varno
from varno.po.reader import PoExtractor
from varno.parsers.projection import project_items
from varno.placeholders import resolve_data
from varno.types.content import TagSyntax, UnsupportedTagPolicy

pytest.importorskip("varno._interchange_native")

HEADER = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
)

CATALOGS = {
    "placeholders": HEADER
    + "# translator\n#. extracted\n#: src/a.c:12\n#, c-format\n"
    'msgid "Copy %s to %d places"\nmsgstr "%s an %d Stellen kopieren"\n\n'
    '#, python-format\nmsgid "%(name)s and %(n)d"\nmsgstr "%(name)s und %(n)d"\n\n'
    '#, python-brace-format\nmsgid "Open {file} in {0}"\nmsgstr "{file} in {0} öffnen"\n\n'
    'msgid "No flags: %s, {count}, $HOME, ~a, \\\\n"\nmsgstr "Ohne: %s, {count}, $HOME, ~a, \\\\n"\n\n'
    'msgid "100%% sure, {{literal}}"\nmsgstr "100%% sicher, {{wörtlich}}"\n\n'
    '#, c-format\nmsgid "flagged but plain"\nmsgstr "markiert, aber schlicht"\n\n'
    # Flags naming no syntax the engine knows, on a plain and a coded entry.
    '#, no-such-format\nmsgid "plain words"\nmsgstr "schlichte Worte"\n\n'
    '#, no-such-format, fuzzy\nmsgid "Copy <b>%s</b>"\nmsgstr "<b>%s</b> kopieren"\n',
    "markup": HEADER
    # Inline-code-like markup: paired, isolated and nested, beside placeholders.
    + 'msgid "Hello <b>%s</b>, you have %d <b>new</b> {count}"\n'
    'msgstr "Hallo <b>%s</b>, du hast %d <b>neue</b> {count}"\n\n'
    'msgid "Line<br/>break <img src=\\"x.png\\"/>"\nmsgstr "Zeile<br/>umbruch <img src=\\"x.png\\"/>"\n\n'
    'msgid "<a href=\\"{url}\\"><i>nested</i> %1$s</a>"\nmsgstr "<a href=\\"{url}\\"><i>verschachtelt</i> %1$s</a>"\n\n'
    'msgid "<b>plain markup</b>"\nmsgstr "<b>schlichtes Markup</b>"\n',
    "plurals and contexts": HEADER
    + '#, c-format\nmsgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] "%d Datei"\nmsgstr[1] "%d Dateien"\n\n'
    'msgctxt "menu"\nmsgid "Open {file}"\nmsgstr "Öffne {file}"\n\n'
    'msgctxt "button"\nmsgid "Open {file}"\nmsgstr "{file} öffnen"\n\n'
    'msgctxt "menu"\nmsgid "Save"\nmsgstr "Speichern"\n\n'
    'msgid "one apple"\nmsgid_plural "many apples"\nmsgstr[0] "ein Apfel"\nmsgstr[1] "viele Äpfel"\n\n'
    '#, fuzzy\n#| msgid "Old {name}"\nmsgid "New {name}"\nmsgstr "Neu {name}"\n\n'
    'msgid "untranslated %s"\nmsgstr ""\n\n'
    '#~ msgid "gone %s"\n#~ msgstr "weg %s"\n',
    "plain": HEADER
    + '#: a.c:1\nmsgid "Save"\nmsgstr "Speichern"\n\nmsgid "Settings"\nmsgstr "Einstellungen"\n\n'
    'msgid "Quote \\"this\\" and tab\\t"\nmsgstr "Zitat \\"dies\\" und Tab\\t"\n\n'
    'msgid "ASCII and ümlaut"\nmsgstr ""\n',
}

OPTIONS = {
    "default": {},
    "runtime only": {"inline_placeholders": False},
    "inline only": {"runtime_placeholders": False},
    "neither": {"runtime_placeholders": False, "inline_placeholders": False},
    "one syntax": {"placeholder_syntaxes": ["python-brace"]},
}

Units = list[tuple[str, Any]]


def reference(path: pathlib.Path, options: dict[str, Any]) -> Units:
    # The package's own stream reader, each unit projected on its own.
    items = project_items(
        PoExtractor(str(path))._extract(),
        include_tags=False,
        tag_syntax=TagSyntax.NATIVE,
        native_syntax=TagSyntax.HTML,
        unsupported_tags=UnsupportedTagPolicy.ERROR,
        runtime_placeholders=options.get("runtime_placeholders", True),
        inline_placeholders=options.get("inline_placeholders", True),
        placeholder_syntaxes=options.get("placeholder_syntaxes"),
    )
    return list(items)


ROADS: dict[str, Callable[[pathlib.Path, dict[str, Any]], Units]] = {
    "parse.file": lambda path, options: list(varno.parse.file(str(path), **options).data.items()),
    "parse.po": lambda path, options: list(varno.parse.po(str(path), progress=False, **options).data.items()),
    "stream.po": lambda path, options: list(varno.stream.po(str(path), **options).items),
    "extractor": lambda path, options: list(PoExtractor(str(path)).extract(**options)),
}


def facts(units: Units) -> list[tuple[Any, ...]]:
    # What a reader of the units sees: ids, texts, the tags built, and the
    # texts with their placeholders put back.
    seen = []
    for unit_id, data in units:
        resolved = resolve_data(data)
        seen.append((unit_id, data.source, data.target, data.tags, resolved.source, resolved.target, data))
    return seen


@pytest.mark.parametrize("road", sorted(ROADS))
@pytest.mark.parametrize("options", sorted(OPTIONS))
@pytest.mark.parametrize("catalog", sorted(CATALOGS))
def test_every_door_gives_the_reference_units(tmp_path, caplog, catalog: str, options: str, road: str) -> None:
    path = tmp_path / "de.po"
    path.write_text(CATALOGS[catalog], encoding="utf-8")
    with caplog.at_level(logging.WARNING, logger="varno"):
        theirs = facts(reference(path, OPTIONS[options]))
    their_warnings = [r.getMessage() for r in caplog.records]
    caplog.clear()
    with caplog.at_level(logging.WARNING, logger="varno"):
        ours = facts(ROADS[road](path, OPTIONS[options]))
    assert ours == theirs
    assert [r.getMessage() for r in caplog.records] == their_warnings
    if options == "default" and catalog != "plain":
        assert any(tags is not None for _, _, _, tags, *_ in ours)  # the projection did happen


@pytest.mark.parametrize("road", sorted(ROADS))
def test_an_entry_past_a_limit_warns_alike_on_every_door(tmp_path, caplog, road: str) -> None:
    many = " ".join(["%d"] * 4100)
    text = (
        HEADER + f'#, c-format\nmsgid "{many}"\nmsgstr "{many} !"\n\n'
        'msgid "Hello <b>%s</b>"\nmsgstr "Hallo <b>%s</b>"\n\nmsgid "plain"\nmsgstr "schlicht"\n'
    )
    path = tmp_path / "de.po"
    path.write_text(text, encoding="utf-8")
    with caplog.at_level(logging.WARNING, logger="varno"):
        units = dict(ROADS[road](path, {}))
    assert (units[many].source, units[many].target, units[many].tags) == (many, many + " !", None)
    assert resolve_data(units["Hello <b>%s</b>"]).target == "Hallo <b>%s</b>"
    assert units["Hello <b>%s</b>"].tags is not None
    assert units["plain"].tags is None
    [warning] = [r.getMessage() for r in caplog.records if "placeholder" in r.getMessage()]
    # The unit is named by the beginning of its id and its length, not quoted whole.
    assert warning == (
        f'unit "{many[:80]}..." ({len(many.encode())} bytes): placeholder occurrence limit 4096 exceeded; its texts'
        " are kept as written, their placeholders as plain text"
    )


@pytest.mark.parametrize("road", sorted(ROADS))
def test_a_syntax_the_engine_does_not_know_is_refused_as_the_reference(tmp_path, road: str) -> None:
    path = tmp_path / "de.po"
    path.write_text(CATALOGS["plain"], encoding="utf-8")
    options = {"placeholder_syntaxes": ["no-such-syntax"]}
    with pytest.raises(ValueError) as theirs:
        reference(path, options)
    with pytest.raises(ValueError) as ours:
        ROADS[road](path, options)
    assert str(ours.value) == str(theirs.value)
