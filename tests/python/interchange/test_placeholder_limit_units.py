"""A unit past the placeholder occurrence limit is kept as written on every
reading door of PO, XLIFF and TMX, with one short warning naming it; the
writers name it as briefly, and write it."""

import logging
from pathlib import Path

import pytest

import varno
from varno.core.unit_names import unit_name

# Far past the engine's 4096 placeholders of one text.
MANY = " ".join(f"%{i}$s" for i in range(1, 5001))
LONGEST_WARNING = 300


def _po(path: Path) -> Path:
    path.write_text(
        'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n'
        f'#, c-format\nmsgid "{MANY}"\nmsgstr ""\n\n'
        'msgid "Plain text"\nmsgstr "Texte simple"\n\n'
        '#, c-format\nmsgid "%d files"\nmsgstr "%d fichiers"\n',
        encoding="utf-8",
    )
    return path


def _xliff(path: Path) -> Path:
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<xliff version="1.2" xmlns="urn:oasis:names:tc:xliff:document:1.2">'
        '<file original="a" source-language="en" target-language="fr" datatype="plaintext"><body>'
        f'<trans-unit id="many"><source>{MANY}</source></trans-unit>'
        '<trans-unit id="plain"><source>Plain text</source><target>Texte simple</target></trans-unit>'
        '<trans-unit id="coded"><source>Press <ph id="1">&lt;b&gt;</ph> now</source></trans-unit>'
        "</body></file></xliff>\n",
        encoding="utf-8",
    )
    return path


def _tmx(path: Path) -> Path:
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4">'
        '<header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="t" adminlang="en"'
        ' srclang="en" datatype="plaintext"/><body>'
        f'<tu tuid="many"><tuv xml:lang="en"><seg>{MANY}</seg></tuv></tu>'
        '<tu tuid="plain"><tuv xml:lang="en"><seg>Plain text</seg></tuv>'
        '<tuv xml:lang="fr"><seg>Texte simple</seg></tuv></tu>'
        '<tu tuid="coded"><tuv xml:lang="en"><seg>Press <ph x="1">&lt;b&gt;</ph> now</seg></tuv></tu>'
        "</body></tmx>\n",
        encoding="utf-8",
    )
    return path


def _read(door: str, path: Path) -> dict[str, object]:
    if door == "parse":
        return dict(varno.parse.file(str(path)).data.items())
    return dict(varno.stream.file(str(path)).items)


def _limit_warnings(caplog: pytest.LogCaptureFixture) -> list[str]:
    return [r.getMessage() for r in caplog.records if "placeholder occurrence limit" in r.getMessage()]


@pytest.mark.parametrize("door", ["parse", "stream"])
@pytest.mark.parametrize(("make", "name"), [(_po, "a.po"), (_xliff, "a.xlf"), (_tmx, "a.tmx")])
def test_unit_past_the_limit_is_kept_as_written(tmp_path, caplog, door, make, name):
    path = make(tmp_path / name)
    with caplog.at_level(logging.WARNING):
        units = _read(door, path)
    assert len(units) == 3
    many = [data for data in units.values() if data.source == MANY]
    assert len(many) == 1, "the unit keeps its text as written, placeholders as plain text"
    assert any(data.source == "Plain text" for data in units.values())
    warnings = _limit_warnings(caplog)
    assert len(warnings) == 1
    assert len(warnings[0]) < LONGEST_WARNING
    assert warnings[0].startswith("unit ")
    assert "kept as written" in warnings[0]


def test_writers_write_the_unit_with_short_messages(tmp_path, caplog):
    po = _po(tmp_path / "a.po")
    document = varno.parse.file(str(po))
    document.target_locale = "fr"
    for data in document.data.values():
        if data.source == MANY:
            data.target = MANY.upper()
    with caplog.at_level(logging.WARNING):
        document.regen.po(str(po), str(tmp_path / "regen.po"))
        document.export.xliff(str(tmp_path / "out.xlf"))
        document.export.tmx(str(tmp_path / "out.tmx"))
    assert MANY.upper() in (tmp_path / "regen.po").read_text(encoding="utf-8")
    for written in ("out.xlf", "out.tmx"):
        assert len(varno.parse.file(str(tmp_path / written)).data) == 3
    assert caplog.records
    assert all(len(r.getMessage()) < LONGEST_WARNING for r in caplog.records)


def test_refusal_names_a_long_unit_briefly(tmp_path):
    # No target locale: the TMX writer refuses the translated unit by name.
    document = varno.parse.file(str(_po(tmp_path / "a.po")))
    for data in document.data.values():
        data.target = data.source
    with pytest.raises(ValueError, match="has no language") as refused:
        document.export.tmx(str(tmp_path / "out.tmx"))
    assert len(str(refused.value)) < LONGEST_WARNING


@pytest.mark.parametrize(
    ("unit_id", "named"),
    [
        ("t1", "'t1'"),
        ("x" * 80, repr("x" * 80)),
        ("x" * 81, "'" + "x" * 80 + "...' (81 bytes)"),
        # Cut before a character, never inside it.
        ("x" * 79 + "é" + "y", "'" + "x" * 79 + "...' (82 bytes)"),
        ("it's" + "z" * 90, repr("it's" + "z" * 76)[:-1] + '..." (94 bytes)'),
        (None, "(id not known)"),
    ],
)
def test_unit_name(unit_id, named):
    assert unit_name(unit_id) == named
