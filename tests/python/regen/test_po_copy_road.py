"""The road that copies unchanged PO entries as read gives what the
line-by-line road gives: the same bytes, the same warnings, the same
refusal, on catalogs as read and edited."""

from __future__ import annotations

import pytest

import varno
from varno.data.structure import StreamingStructure
from po_roads import outcome
from varno.exporters.regen import limits
from varno.po import regen as po

HEADER = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
LATIN1 = HEADER.replace("UTF-8", "ISO-8859-1")

PLAIN = HEADER + (
    '#: a.c:1\nmsgid "Open"\nmsgstr "Öffnen"\n\n'
    '#, python-format\nmsgid "%(n)s files in {dir}"\nmsgstr "%(n)s Dateien in {dir}"\n\n'
    'msgctxt "menu"\nmsgid "Close"\nmsgstr "Schließen"\n\n'
    'msgid "Untranslated"\nmsgstr ""\n'
)
WRAPPED = HEADER + (
    '#. A comment\nmsgid ""\n"A long text that a tool wrapped at its width, "\n"over two lines\\n"\n'
    'msgstr ""\n"Ein langer Text, den ein Werkzeug umbrach, "\n"über zwei Zeilen\\n"\n\n'
    'msgid "Tab\\tand \\"quotes\\" and \\\\"\nmsgstr "Tab\\tund \\"Zeichen\\" und \\\\"\n\n'
    'msgid "short"\nmsgstr "kurz"\n'
)
KINDS = HEADER + (
    '#, fuzzy\n#| msgid "Old"\nmsgid "New"\nmsgstr "Neu"\n\n'
    '#: b.c:2\n#, c-format\nmsgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] "%d Datei"\nmsgstr[1] "%d Dateien"\n\n'
    'msgid "After plural"\nmsgstr "Nach Plural"\n\n'
    '#~ msgid "Gone"\n#~ msgstr "Weg"\n\n'
    '#~| msgid "Older"\n#~ msgid "Gone too"\n#~ msgstr "Auch weg"\n'
)
LAYOUTS = HEADER + (
    '  msgid "indented"\n  msgstr "eingerückt"\n\n'
    'msgid "two" "strings"\nmsgstr "zwei"\n\n'
    'msgid "trailing" \nmsgstr "Leerzeichen"\n\n'
    'msgid "no blank"\nmsgstr "ohne"\nmsgid "next"\nmsgstr "nächste"\n\n\n\n'
    'msgid "across"\nmsgstr ""\n\n"a blank line"\n\n'
    'msgid "last"\nmsgstr "letzte"'
)
PLURALS = HEADER + (
    'msgid "%d dir"\nmsgid_plural "%d dirs"\nmsgstr[0] "%d Ordner"\nmsgstr[1] ""\n"%d Ordner"\n\n'
    'msgctxt "c"\nmsgid "%d x"\nmsgid_plural "%d xs"\nmsgstr[0] "a"\n\n'
    'msgid "%d z"\nmsgid_plural "%d zs"\nmsgstr[00] "a"\nmsgstr[1] "b"\n\n'
    'msgid "%d w"\nmsgid_plural ""\nmsgstr[0] "a"\n\n'
    'msgid "%d v"\nmsgid_plural "%d vs"\nmsgstr[0] "a"\nmsgstr[1] "b"\nmsgstr[2] "c"\n'
)
MARKERS = HEADER + (
    "#. varno:unit-id=6d79\n" 'msgid "Marked"\nmsgstr "Markiert"\n\n'
    'msgid "Same"\nmsgstr "Gleich"\n\n'
    'msgctxt "x"\nmsgid "Same"\nmsgstr "Gleich x"\n\n'
    'msgid "Bell \\a and octal \\303\\244"\nmsgstr "ä"\n\n'
)
# Units with placeholders and markup beside plain ones; an entry the
# line-by-line steps read between them, and a marker that gives an entry the
# id a plain entry already has.
CODES = HEADER + (
    '#, c-format\nmsgid "%1$s of %2$d <b>items</b>"\nmsgstr "%1$s von %2$d <b>Einträgen</b>"\n\n'
    'msgid "Plain"\nmsgstr "Schlicht"\n\n'
    'msgid "{count} left, ${name}"\nmsgstr "{count} übrig, ${name}"\n\n'
    '  msgctxt "indented"\n  msgid "Plain"\n  msgstr "Eingerückt"\n\n'
    "#. varno-unit-id-v1:" + b"Plain".hex() + '\nmsgid "Marked"\nmsgstr "Markiert"\n\n'
    'msgctxt "Plain"\nmsgid "%s"\nmsgstr "%s"\n\n'
    'msgid "\\t%s\\n"\nmsgstr "\\t%s\\n"\n'
)

# name: (text, charset, edited); None as edited leaves the catalog as read.
CATALOGS = {
    "plain": (PLAIN, "utf-8"),
    "plain-crlf": (PLAIN.replace("\n", "\r\n"), "utf-8"),
    "wrapped": (WRAPPED, "utf-8"),
    "kinds": (KINDS, "utf-8"),
    "layouts": (LAYOUTS, "utf-8"),
    "markers": (MARKERS, "utf-8"),
    "plurals": (PLURALS, "utf-8"),
    "codes": (CODES, "utf-8"),
    "latin-1": (LATIN1 + 'msgid "Open"\nmsgstr "Öffnen"\n\nmsgid "Size"\nmsgstr "Größe"\n', "latin-1"),
    "no-header": ('msgid "Open"\nmsgstr "Auf"\n\nmsgid "Close"\nmsgstr "Zu"\n', "utf-8"),
}

# Refused files: the fault after plain entries, so that it is met past the copied ones.
GOOD = 'msgid "Open"\nmsgstr "Auf"\n\n'
REFUSED = {
    "empty-msgid-again": HEADER + GOOD + 'msgid ""\nmsgstr "x"\n',
    "duplicate": HEADER + GOOD + 'msgid "x"\nmsgstr "1"\n\n' + GOOD,
    "duplicate-context": HEADER + 'msgctxt "c"\n' + GOOD + GOOD + 'msgctxt "c"\n' + GOOD,
    # The first definition read line by line, the second a plain entry, and the other way round.
    "duplicate-after-indented": HEADER + '  msgid "Open"\n  msgstr "x"\n\n' + GOOD,
    "duplicate-of-plain-as-plural": HEADER + GOOD + 'msgid "Open"\nmsgid_plural "Opens"\nmsgstr[0] "x"\n',
    "bad-escape-id": HEADER + GOOD + 'msgid "a\\q"\nmsgstr "b"\n',
    "msgstr-twice": HEADER + GOOD + 'msgid "a"\nmsgstr "b"\n\nmsgstr "c"\n',
    "plural-out-of-order": HEADER + GOOD + 'msgid "a"\nmsgid_plural "b"\nmsgstr[1] "x"\n',
    "plural-repeated": HEADER + GOOD + 'msgid "a"\nmsgid_plural "b"\nmsgstr[0] "x"\nmsgstr[0] "y"\n',
    "context-after-id": HEADER + GOOD + 'msgid "a"\nmsgctxt "c"\nmsgstr "b"\n',
    "half-obsolete": HEADER + GOOD + 'msgid "a"\n#~ msgstr "b"\n',
    "no-msgstr": HEADER + GOOD + 'msgid "a"\n\nmsgid "b"\nmsgstr "c"\n',
    "comment-before-msgstr": HEADER + GOOD + 'msgid "a"\n#, fuzzy\nmsgstr "b"\n\n' + GOOD.replace("Open", "Shut"),
    "comment-after-msgctxt": HEADER + GOOD + 'msgctxt "c"\n#. note\nmsgid "a"\nmsgstr "b"\n',
    "orphan-obsolete-msgid": HEADER + GOOD + '#~ msgid "a"\n',
    "bom": "\ufeff" + PLAIN,
    # What the reader refuses in a translation copied as read, which the
    # output could not be read back with.
    "lone-cr": PLAIN.replace("\n", "\r"),
    "bad-escape-str": HEADER + GOOD + 'msgid "a"\nmsgstr "b\\q"\n',
}
# Faults the regeneration does not meet: a string after the blank line that ends an entry.
UNREFUSED = {
    "stray-string": HEADER + GOOD + '"stray"\nmsgid "a"\nmsgstr "b"\n',
}


def _plain_readings(path) -> dict[str, str]:
    """Each unit's target as the file spells it, its placeholder codes given back their text."""
    from varno.db.placeholder_texts import plain_reading

    readings = {}
    for unit_id, unit in varno.parse.file(str(path)).data.items():
        if unit.target is not None and unit.tags is not None:
            readings[unit_id] = plain_reading(unit.target, unit.tags.target_tag_map, unit.tags.target_parts)
    return readings


def _document(path, edit: str):
    document = varno.parse.file(str(path))
    if edit == "respelled":
        # The file's own text set after reading: the codes read no longer spell it.
        for unit_id, reading in _plain_readings(path).items():
            document.data[unit_id].target = reading
        return document
    for number, unit in enumerate(document.data.values()):
        if edit == "changed" and number % 2 == 0 and unit.target is not None:
            unit.target = unit.target.upper() + " (neu)"
        elif edit == "dropped" and unit.target:
            unit.target = "ohne Platzhalter"
    return document


def _streamed(document):
    return StreamingStructure(
        source_locale=document.source_locale,
        target_locale=document.target_locale,
        items=iter(list(document.data.items())),
    )


def _both(tmp_path, source, document, **options):
    options = {"target_locale": None, "resolve_placeholders": True, "cancellation": None, **options}
    fast = outcome(po._regen_po, document, str(source), str(tmp_path / "fast.po"), options, heard=False)
    slow = outcome(po._regen_po_by_lines, document, str(source), str(tmp_path / "slow.po"), options, heard=False)
    assert fast[0] == slow[0]
    assert (type(fast[1]), str(fast[1])) == (type(slow[1]), str(slow[1]))
    if fast[1] is None:
        assert (tmp_path / "fast.po").read_bytes() == (tmp_path / "slow.po").read_bytes()
    return fast


@pytest.mark.parametrize("resolve", [True, False], ids=["resolved", "literal"])
@pytest.mark.parametrize("edit", ["as read", "changed", "dropped", "respelled"])
@pytest.mark.parametrize("name", sorted(CATALOGS))
def test_both_roads_write_the_same_catalog(tmp_path, name, edit, resolve):
    text, charset = CATALOGS[name]
    source = tmp_path / "app.po"
    source.write_bytes(text.encode(charset))
    messages, error = _both(tmp_path, source, _document(source, edit), resolve_placeholders=resolve)
    assert error is None
    if edit == "as read":
        assert (tmp_path / "fast.po").read_bytes() == source.read_bytes()


@pytest.mark.parametrize("edit", ["as read", "changed"])
@pytest.mark.parametrize("name", ["codes", "kinds", "plain-crlf"])
def test_a_streamed_document_writes_what_its_mapping_writes(tmp_path, name, edit):
    text, charset = CATALOGS[name]
    source = tmp_path / "app.po"
    source.write_bytes(text.encode(charset))
    options = {"target_locale": None, "resolve_placeholders": True, "cancellation": None}
    document = _document(source, edit)
    mapped = outcome(po._regen_po, document, str(source), str(tmp_path / "mapped.po"), options, heard=False)
    streamed_output = str(tmp_path / "streamed.po")
    streamed = outcome(po._regen_po, _streamed(document), str(source), streamed_output, options, heard=False)
    assert streamed == mapped
    assert (tmp_path / "streamed.po").read_bytes() == (tmp_path / "mapped.po").read_bytes()


def test_a_template_gets_its_language_on_both_roads(tmp_path):
    source = tmp_path / "app.pot"
    source.write_text(PLAIN.replace("UTF-8", "CHARSET") + KINDS[len(HEADER) :] + PLURALS[len(HEADER) :], encoding="utf-8")
    catalog = tmp_path / "de.po"
    catalog.write_text(KINDS + PLURALS[len(HEADER) :], encoding="utf-8")
    _, error = _both(tmp_path, source, _document(catalog, "changed"), target_locale="ru")
    assert error is None


@pytest.mark.parametrize("name", sorted(REFUSED) + sorted(UNREFUSED))
def test_both_roads_refuse_alike(tmp_path, name):
    source = tmp_path / "bad.po"
    source.write_bytes(REFUSED.get(name, UNREFUSED.get(name, "")).encode())
    good = tmp_path / "good.po"
    good.write_text(PLAIN, encoding="utf-8")
    _, error = _both(tmp_path, source, _document(good, "changed"))
    if name in REFUSED:
        assert isinstance(error, ValueError) and str(error).startswith(str(source) + ":")
    else:
        assert error is None


@pytest.mark.parametrize(
    "tail",
    [b'msgid "late"\nmsgstr "\xff"\n', b'msgid "late"\nmsgstr "' + b"x" * 200 + b'"\n'],
    ids=["undecodable", "too long"],
)
def test_a_fault_of_the_text_is_refused_before_any_entry(tmp_path, monkeypatch, tail):
    monkeypatch.setattr(limits, "_MAX_PO_BLOCK_CHARACTERS", 150)
    source = tmp_path / "bad.po"
    # A changed entry first: its warning must not come before the refusal.
    source.write_bytes(PLAIN.encode() + b"\n" + tail)
    good = tmp_path / "good.po"
    good.write_text(PLAIN, encoding="utf-8")
    _, error = _both(tmp_path, source, _document(good, "dropped"))
    assert error is not None


def test_a_charset_that_cannot_hold_a_translation_is_refused_alike(tmp_path):
    text, charset = CATALOGS["latin-1"]
    source = tmp_path / "app.po"
    source.write_bytes(text.encode(charset))
    document = _document(source, "as read")
    next(iter(document.data.values())).target = "Ωμέγα"
    _, error = _both(tmp_path, source, document)
    assert "cannot be written in the file's charset" in str(error)


def test_many_entries_across_reading_pieces(tmp_path, monkeypatch):
    from varno.po.regen import copying as po_copy

    monkeypatch.setattr(po_copy, "_PIECE", 97)
    monkeypatch.setattr(po_copy, "_LOOKAHEAD", 61)
    body = "".join(f'#: f.c:{n}\nmsgid "m{n}"\nmsgstr "t{n}"\n\n' for n in range(300))
    for name, text in {"lf": HEADER + body, "crlf": (HEADER + body).replace("\n", "\r\n")}.items():
        source = tmp_path / (name + ".po")
        source.write_text(text, encoding="utf-8", newline="")
        _, error = _both(tmp_path, source, _document(source, "changed"))
        assert error is None


@pytest.mark.parametrize("value", ["not a unit", None, 7], ids=["str", "none", "int"])
def test_a_document_holding_no_unit_under_an_id_is_refused_alike(tmp_path, value):
    source = tmp_path / "app.po"
    source.write_text(PLAIN, encoding="utf-8")
    document = _document(source, "as read")
    document.data["Open"] = value
    _both(tmp_path, source, document)
