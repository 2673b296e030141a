"""A PO unit's extensions stay the reader's pairs until they are first asked
for. A document read that way must show, through every view, what the same
document shows once every unit's extensions are built: texts, tags,
extensions, equality, repr, pickle, to_dict, the bytes of every writer and
the warnings given on the way; whole and streamed."""

import logging
import pathlib
import pickle
from typing import Any, Callable

import pytest

import varno

pytest.importorskip("varno._interchange_native")

HEADER = (
    'msgid ""\nmsgstr ""\n"Project-Id-Version: deferred\\n"\n"Language: de\\n"\n'
    '"Content-Type: text/plain; charset=UTF-8\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
)

CATALOGS = {
    "placeholders, plurals and contexts": HEADER
    + "# translator note\n#. extracted note\n#: src/a.c:12 src/b.c:3\n#, c-format\n"
    'msgid "Copy %s to %1$d places"\nmsgstr "%s an %1$d Stellen kopieren"\n\n'
    '#, python-format\nmsgid "%(name)s and %(n)d"\nmsgstr "%(name)s und %(n)d"\n\n'
    '#, python-brace-format\nmsgid "Open {file} in {0}"\nmsgstr "{file} in {0} öffnen"\n\n'
    'msgid "Quote \\"this\\", tab\\t and \\\\n"\nmsgstr "Zitat \\"dies\\", Tab\\t und \\\\n"\n\n'
    '#, c-format\nmsgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] "%d Datei"\nmsgstr[1] "%d Dateien"\n\n'
    'msgctxt "menü"\nmsgid "Open {file}"\nmsgstr "Öffne {file}"\n\n'
    '#, fuzzy\n#| msgid "Old {name}"\nmsgid "New {name}"\nmsgstr "Neu {name}"\n\n'
    'msgid "untranslated %s"\nmsgstr ""\n\n'
    '#~ msgid "gone %s"\n#~ msgstr "weg %s"\n',
    "codes beside plain units": HEADER
    + '#: ui.c:1\nmsgid "Hello <b>%s</b>, <i>you</i> have <br/> {count}"\n'
    'msgstr "Hallo <b>%s</b>, <i>du</i> hast <br/> {count}"\n\n'
    'msgid "<a href=\\"{url}\\"><i>nested</i></a>"\nmsgstr "<a href=\\"{url}\\"><i>verschachtelt</i></a>"\n\n'
    '#: ui.c:2\nmsgid "Save"\nmsgstr "Speichern"\n\n'
    'msgid "Settings"\nmsgstr ""\n',
}

OPTIONS = {
    "default": {},
    "tags": {"include_tags": True},
    "no placeholders": {"runtime_placeholders": False, "inline_placeholders": False},
}

WRITERS = ("po", "xliff", "tmx", "json", "json_i18n", "csv", "varno")


class _Heard(logging.Handler):
    def __init__(self) -> None:
        super().__init__(logging.DEBUG)
        self.messages: list[tuple[str, str]] = []

    def emit(self, record: logging.LogRecord) -> None:
        self.messages.append((record.levelname, record.getMessage()))


def _heard(action: Callable[[], Any]) -> tuple[Any, list[tuple[str, str]]]:
    heard = _Heard()
    log = logging.getLogger("varno")
    log.addHandler(heard)
    try:
        return action(), heard.messages
    finally:
        log.removeHandler(heard)


def _built(units: list[tuple[str, Any]]) -> list[tuple[str, Any]]:
    for _, unit in units:
        assert isinstance(unit.extensions, dict)
    return units


# What a reader gives each unit of the first catalog as its extensions, in
# order; the other views are compared between the two states of one read.
EXTENSIONS = [
    ("Copy %s to %1$d places", {"po_msgid": "Copy %s to %1$d places", "po_entry_index": "0", "flags": "c-format",
                                "references": "src/a.c:12, src/b.c:3"}),
    ("%(name)s and %(n)d", {"po_msgid": "%(name)s and %(n)d", "po_entry_index": "1", "flags": "python-format"}),
    ("Open {file} in {0}", {"po_msgid": "Open {file} in {0}", "po_entry_index": "2", "flags": "python-brace-format"}),
    ('Quote "this", tab\t and \\n', {"po_msgid": 'Quote "this", tab\t and \\n', "po_entry_index": "3"}),
    ("%d file", {"po_msgid": "%d file", "po_entry_index": "4", "po_msgid_plural": "%d files", "flags": "c-format",
                 "gettext_index": "0"}),
    ("%d file[1]", {"po_msgid": "%d file", "po_entry_index": "4", "po_msgid_plural": "%d files", "flags": "c-format",
                    "gettext_index": "1"}),
    ("menü\x04Open {file}", {"po_msgid": "Open {file}", "po_entry_index": "5", "po_msgctxt": "menü"}),
    ("New {name}", {"po_msgid": "New {name}", "po_entry_index": "6", "po_previous": 'msgid "Old {name}"'}),
    ("untranslated %s", {"po_msgid": "untranslated %s", "po_entry_index": "7"}),
]


def _extensions_of(units: list[tuple[str, Any]], catalog: str) -> None:
    if catalog == "placeholders, plurals and contexts":
        seen = [(unit_id, unit.extensions) for unit_id, unit in units]
        assert seen == EXTENSIONS
        assert [list(extensions) for _, extensions in seen] == [list(extensions) for _, extensions in EXTENSIONS]


def _unit_views(units: list[tuple[str, Any]]) -> list[tuple[Any, ...]]:
    return [
        (unit_id, unit.source, unit.target, unit.tags, unit.plural, unit.comments, dict(unit.extensions), repr(unit))
        for unit_id, unit in units
    ]


def _document_views(document: Any, out: pathlib.Path) -> dict[str, Any]:
    views: dict[str, Any] = {"to_dict": document.to_dict("en", "de")}
    for writer in WRITERS:
        target = out / f"out.{writer}"
        _, messages = _heard(lambda: getattr(document.export, writer)(str(target)))
        views[writer] = (target.read_bytes() if target.is_file() else None, messages)
    return views


@pytest.mark.parametrize("options", sorted(OPTIONS))
@pytest.mark.parametrize("catalog", sorted(CATALOGS))
def test_a_whole_read_shows_what_its_built_twin_shows(tmp_path: pathlib.Path, catalog: str, options: str) -> None:
    path = tmp_path / "catalog.po"
    path.write_text(CATALOGS[catalog], encoding="utf-8")
    deferred, read_messages = _heard(lambda: varno.parse.file(str(path), **OPTIONS[options]))
    built, built_messages = _heard(lambda: varno.parse.file(str(path), **OPTIONS[options]))
    _built(list(built.data.items()))
    assert read_messages == built_messages
    # The read under test keeps the pairs of its units until asked.
    assert any(getattr(type(unit._extensions), "DEFERRED_EXTENSIONS", False) for unit in deferred.data.values())
    _extensions_of(list(built.data.items()), catalog)

    # The views that build nothing themselves come first: the writers and the
    # rows read the deferred pairs as they stand.
    (tmp_path / "deferred").mkdir()
    (tmp_path / "built").mkdir()
    assert _document_views(deferred, tmp_path / "deferred") == _document_views(built, tmp_path / "built")
    fresh = varno.parse.file(str(path), **OPTIONS[options])
    assert fresh == built
    assert pickle.loads(pickle.dumps(fresh)) == built
    assert _unit_views(list(deferred.data.items())) == _unit_views(list(built.data.items()))
    assert deferred == built


@pytest.mark.parametrize("catalog", sorted(CATALOGS))
def test_a_streamed_read_shows_what_its_built_twin_shows(tmp_path: pathlib.Path, catalog: str) -> None:
    path = tmp_path / "catalog.po"
    path.write_text(CATALOGS[catalog], encoding="utf-8")
    streamed = list(varno.stream.po(str(path)).items)
    whole = _built(list(varno.parse.file(str(path)).data.items()))
    _extensions_of(whole, catalog)
    copied = pickle.loads(pickle.dumps(streamed))
    assert copied == whole
    assert all(type(unit._extensions) in (dict, type(None)) for _, unit in copied)
    assert _unit_views(streamed) == _unit_views(whole)
    assert streamed == whole


def test_a_unit_asked_once_keeps_its_dict(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "catalog.po"
    path.write_text(CATALOGS["codes beside plain units"], encoding="utf-8")
    unit = varno.parse.file(str(path)).data["Save"]
    extensions = unit.extensions
    extensions["note"] = "kept"
    assert unit.extensions is extensions
    assert pickle.loads(pickle.dumps(unit)).extensions["note"] == "kept"
