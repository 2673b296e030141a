"""Inline codes of edited translations reach every XLIFF and TMX output.

One table of files as translators return them (a TMX segment with codes
whose text was extended, a paired code whose partner was moved or deleted),
each written by every writer it meets: the XLIFF and TMX exports, the
regeneration of its own format, and the PO export, which holds no codes.
Each output is judged by its format's rules and read back through
`varno.parse.file`, with the edited text and the codes left in it.
"""

import logging
import re
import subprocess

import pytest

import varno
import varno.export_projection as export_projection

from ..content.test_interchange_validity import check_tmx
from ..regen.test_file_data_kept import judge as judge_document
from .test_edited_translations import XLIFF_NS, judge_xliff
from .unpaired_edits import closing_token

_TMX = """<?xml version="1.0" encoding="UTF-8"?>
<tmx version="1.4">
  <header creationtool="t" creationtoolversion="1" segtype="sentence" o-tmf="x" adminlang="en" srclang="en" datatype="plaintext"/>
  <body>
    <tu tuid="b">
      <tuv xml:lang="en"><seg>Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept> now</seg></tuv>
      <tuv xml:lang="de"><seg>Klick <bpt i="1">&lt;b&gt;</bpt>hier<ept i="1">&lt;/b&gt;</ept> jetzt</seg></tuv>
    </tu>
    <tu tuid="ph">
      <tuv xml:lang="en"><seg>Hello <ph>{0}</ph></seg></tuv>
      <tuv xml:lang="de"><seg>Hallo <ph>{0}</ph></seg></tuv>
    </tu>
    <tu tuid="plain">
      <tuv xml:lang="en"><seg>Plain</seg></tuv>
      <tuv xml:lang="de"><seg>Schlicht</seg></tuv>
    </tu>
  </body>
</tmx>
"""

_XLIFF = f"""<?xml version="1.0" encoding="UTF-8"?>
<xliff version="1.2" xmlns="{XLIFF_NS}">
  <file original="a.txt" source-language="en" target-language="de" datatype="plaintext">
    <body>
      <trans-unit id="b">
        <source>Click <g id="1">here</g> now<x id="2"/></source>
      </trans-unit>
      <trans-unit id="ph">
        <source>Click <g id="1">here</g> now<x id="2"/></source>
      </trans-unit>
      <trans-unit id="plain">
        <source>Plain</source>
      </trans-unit>
    </body>
  </file>
</xliff>
"""


def _edit(unit, change):
    """The unit's translation changed, in whichever slot it is held."""
    if unit.targets:
        entry = unit.targets["de"]
        entry.text = change(entry.text)
    else:
        unit.target = change(unit.target)


def _extended(document):
    # Every translation gets a word in front; its tokens stay where they were.
    for unit in document.data.values():
        _edit(unit, lambda text: "Bitte " + text)


def _moved_and_deleted_in_xliff(document):
    units = document.data
    units["b"].target = "{VARNO_P2}hier{VARNO_P1} Klick"  # the pair moved, the x deleted
    units["ph"].target = "Klick {VARNO_P1}hier jetzt{VARNO_P3}"  # the </g> deleted
    units["plain"].target = "Schlicht"


def _moved_in_tmx(document):
    token = closing_token(document.data["b"])
    _edit(document.data["b"], lambda text: token + text.replace(token, ""))  # the </b> moved first
    _edit(document.data["ph"], lambda text: "Hallo")  # the {0} deleted


# case: (file, edit, unit read back: (text without tokens, codes as (element, end)))
# where an end is "open", "close" or "standalone". The codes are those of the
# interchange formats; PO writes the text alone.
OPEN, CLOSE, ALONE = "open", "close", "standalone"
CASES = {
    "tmx codes of an extended text": (
        _TMX,
        _extended,
        {
            "b": ("Bitte Klick hier jetzt", {"tmx": [("bpt", OPEN), ("ept", CLOSE)],
                                             "xliff": [("bpt", OPEN), ("ept", CLOSE)]}),
            "ph": ("Bitte Hallo ", {"tmx": [("ph", ALONE)], "xliff": [("ph", ALONE)]}),
            "plain": ("Bitte Schlicht", {"tmx": [], "xliff": []}),
        },
    ),
    "xliff pair moved or deleted": (
        _XLIFF,
        _moved_and_deleted_in_xliff,
        {
            "b": ("hier Klick", {"xliff": [("ex", CLOSE), ("bx", OPEN)], "tmx": [("it", CLOSE), ("it", OPEN)]}),
            "ph": ("Klick hier jetzt", {"xliff": [("bx", OPEN), ("x", ALONE)], "tmx": [("it", OPEN), ("ph", ALONE)]}),
            "plain": ("Schlicht", {"xliff": [], "tmx": []}),
        },
    ),
    "tmx pair moved": (
        _TMX,
        _moved_in_tmx,
        {
            "b": ("Klick hier jetzt", {"tmx": [("it", CLOSE), ("it", OPEN)], "xliff": [("it", CLOSE), ("it", OPEN)]}),
            "ph": ("Hallo", {"tmx": [], "xliff": []}),
            "plain": ("Schlicht", {"tmx": [], "xliff": []}),
        },
    ),
}
# The units whose edit leaves a code without its partner, by case.
UNPAIRED = {"tmx codes of an extended text": set(), "xliff pair moved or deleted": {"b", "ph"}, "tmx pair moved": {"b"}}


def _suffix(text):
    return "tmx" if "<tmx" in text else "xlf"


def judge_po(path):
    result = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


def judge(path):
    if path.suffix == ".po":
        judge_po(path)
        return
    judge_document(path)
    if path.suffix == ".tmx":
        from lxml import etree

        for seg in etree.parse(str(path)).getroot().iter("seg"):
            inner = etree.tostring(seg, encoding="unicode", with_tail=False)
            check_tmx(inner[inner.index(">") + 1 : inner.rindex("<")] if len(seg) else "")
    else:
        judge_xliff(path)


# XLIFF reads an `it` as a code of its own kind; its `pos` tells its end.
_POSITIONS = {"begin": "open", "end": "close", "open": "open", "close": "close"}


def _codes(text, tag_map, parts):
    found = []
    for part in parts:
        ref = getattr(part, "ref", None)
        if ref is not None:
            code = tag_map[ref]
            end = code.type.value.rsplit(".", 1)[-1]
            if code.original_name == "it":
                end = _POSITIONS[code.attributes["pos"]]
            found.append((code.original_name, end))
    return found


def read_back(path):
    """Every unit's target as (text without tokens, codes), by unit id."""
    document = varno.parse.file(str(path), runtime_placeholders=False, inline_placeholders=False)
    units = {}
    for unit_id, unit in document.data.items():
        if unit.target is not None:
            tags = unit.tags
            codes = _codes(unit.target, tags.target_tag_map, tags.target_parts) if tags is not None else []
            units[unit_id] = (unit.target, codes)
        else:
            entry = next(iter(unit.targets.values()))
            tags = entry.tags
            units[unit_id] = (entry.text, _codes(entry.text, tags.tag_map, tags.parts) if tags is not None else [])
    return units


def _written(document, writer, original, output):
    if writer == "regen":
        getattr(document.regen, "tmx" if original.suffix == ".tmx" else "xliff")(str(original), str(output))
    else:
        getattr(document.export, writer)(str(output))


@pytest.fixture
def warnings(monkeypatch):
    seen = []
    monkeypatch.setattr(export_projection.logger, "warning", lambda message, *args: seen.append(message % args if args else message))
    return seen


# The writers, and for regeneration its two roads (the exports choose theirs).
WRITERS = [("regen", "native"), ("regen", "python"), ("xliff", None), ("tmx", None), ("po", None)]


@pytest.mark.parametrize(("writer", "road"), WRITERS, ids=[" ".join(filter(None, pair)) for pair in WRITERS])
@pytest.mark.parametrize("case", list(CASES))
def test_edited_codes_reach_every_writer(tmp_path, monkeypatch, warnings, case, writer, road):
    from varno.exporters.regen import native_splice

    monkeypatch.setattr(native_splice, "ENABLED", road != "python")
    text, edit, expected = CASES[case]
    original = tmp_path / ("original." + _suffix(text))
    original.write_text(text, encoding="utf-8")
    document = varno.parse.file(str(original))
    edit(document)
    suffix = {"regen": original.suffix[1:], "xliff": "xlf"}.get(writer, writer)
    output = tmp_path / ("out." + suffix)
    _written(document, writer, original, output)
    judge(output)
    assert "VARNO_P" not in output.read_text(encoding="utf-8")
    form = "tmx" if output.suffix == ".tmx" else "xliff"
    back = read_back(output)
    for unit_id, (target, codes) in expected.items():
        assert back[unit_id] == (target, codes[form] if output.suffix != ".po" else []), unit_id
    # One warning for each unit left with a code alone, saying what was done.
    done = "left out too" if writer == "po" else "written as an isolated code"
    alone = [message for message in warnings if "without its partner" in message]
    assert len(alone) == len(UNPAIRED[case]), warnings
    for unit_id in UNPAIRED[case]:
        assert any(repr(unit_id) in message and message.endswith(done) for message in alone), warnings


def test_an_unchanged_coded_tmx_file_regenerates_as_it_stood(tmp_path, monkeypatch):
    from varno.exporters.regen import native_splice

    original = tmp_path / "original.tmx"
    original.write_text(_TMX, encoding="utf-8")
    for road in (True, False):
        monkeypatch.setattr(native_splice, "ENABLED", road)
        output = tmp_path / "out.tmx"
        varno.parse.file(str(original)).regen.tmx(str(original), str(output))
        assert output.read_bytes() == original.read_bytes()


_HALF_ANNOTATIONS = {
    "xliff 1.2": (
        f'<?xml version="1.0"?><xliff version="1.2" xmlns="{XLIFF_NS}"><file original="a" source-language="en"'
        ' target-language="de" datatype="plaintext"><body><trans-unit id="m"><source><mrk mtype="protected">'
        "Brand</mrk> rocks</source></trans-unit></body></file></xliff>",
        "xlf",
    ),
    "xliff 2": (
        '<?xml version="1.0"?><xliff xmlns="urn:oasis:names:tc:xliff:document:2.0" version="2.0" srcLang="en"'
        ' trgLang="de"><file id="f"><unit id="m"><segment><source><mrk id="m1" translate="no">Brand</mrk>'
        " rocks</source></segment></unit></file></xliff>",
        "xlf",
    ),
}


_CLOSED = "keeps one end of an annotation (a segment marker or marked span) only; its other end is put back"


@pytest.mark.parametrize("road", ["native", "python"])
@pytest.mark.parametrize("name", list(_HALF_ANNOTATIONS))
def test_half_an_annotation_is_closed_around_the_text_naming_the_unit(tmp_path, monkeypatch, caplog, name, road):
    from varno.exporters.regen import native_splice

    monkeypatch.setattr(native_splice, "ENABLED", road == "native")
    text, suffix = _HALF_ANNOTATIONS[name]
    original = tmp_path / ("original." + suffix)
    original.write_text(text, encoding="utf-8")
    document = varno.parse.file(str(original))
    unit_id, unit = next(iter(document.data.items()))
    unit.target = "Marke{VARNO_P1} rockt"
    output = tmp_path / ("out." + suffix)
    caplog.set_level(logging.WARNING)
    document.regen.xliff(str(original), str(output))
    # The marked span runs from the start the translation kept to the end of its text.
    target = re.search(r"<target>(.*)</target>", output.read_text(encoding="utf-8")).group(1)
    assert re.fullmatch(r"Marke<mrk [^>]*> rockt</mrk>", target), target
    assert any(record.getMessage().startswith(f"unit {unit_id!r}: ") and _CLOSED in record.getMessage()
               for record in caplog.records)


def test_half_a_highlight_is_closed_around_the_text_on_both_tmx_writers(tmp_path, caplog):
    original = tmp_path / "original.tmx"
    original.write_text(
        _TMX.replace("<bpt i=\"1\">&lt;b&gt;</bpt>hier<ept i=\"1\">&lt;/b&gt;</ept>", "<hi>hier</hi>"), encoding="utf-8"
    )
    document = varno.parse.file(str(original))
    _edit(document.data["b"], lambda text: text.replace("{VARNO_P2}", ""))
    caplog.set_level(logging.WARNING)
    for write in (
        lambda: document.export.tmx(str(tmp_path / "out.tmx")),
        lambda: document.regen.tmx(str(original), str(tmp_path / "out.tmx")),
    ):
        caplog.clear()
        write()
        written = (tmp_path / "out.tmx").read_text(encoding="utf-8")
        assert re.search(r"<hi>hier[^<]*</hi>", written), written
        assert any(record.getMessage().startswith("unit 'b': ") and _CLOSED in record.getMessage()
                   for record in caplog.records)


# --- the reading side of the same files -------------------------------------------


def _targets(units):
    """Each unit's translation, in whichever slot it is held."""
    return {
        unit_id: unit.target if not unit.targets else {locale: entry.text for locale, entry in unit.targets.items()}
        for unit_id, unit in units
    }


@pytest.mark.parametrize("door", ["parse.tmx", "stream.tmx", "parse.tmx_parallel", "stream.tmx_parallel"])
def test_an_empty_target_language_names_none(tmp_path, door):
    # Coded and plain units alike keep their translations, as with no language given.
    original = tmp_path / "original.tmx"
    original.write_text(_TMX, encoding="utf-8")
    module, name = door.split(".")
    read = getattr(getattr(varno, module), name)

    def units(*languages):
        document = read(str(original), *languages)
        return _targets(document.data.items() if module == "parse" else document.items)

    empty = units("en", "")
    assert empty == units("en", None)
    assert empty["b"] in ("Klick {VARNO_P1}hier{VARNO_P2} jetzt", {"de": "Klick {VARNO_P1}hier{VARNO_P2} jetzt"})
    assert empty["plain"] in ("Schlicht", {"de": "Schlicht"})


@pytest.mark.parametrize("writer", ["tmx", "xliff"])
@pytest.mark.parametrize("door", ["parse", "stream"])
def test_a_usage_count_beyond_64_bits_never_fails_a_file(tmp_path, door, writer):
    original = tmp_path / "original.tmx"
    counted = _TMX.replace('<tu tuid="b">', '<tu tuid="b" usagecount="99999999999999999999999">')
    counted = counted.replace('<tu tuid="plain">', '<tu tuid="plain" usagecount="18446744073709551616">')
    counted = counted.replace('<tu tuid="ph">', '<tu tuid="ph" usagecount="5">')
    original.write_text(counted, encoding="utf-8")
    document = getattr(varno, door).file(str(original))
    if door == "parse":
        counts = {unit_id: unit.meta.usage_count for unit_id, unit in document.data.items()}
        # Kept whole, on the unit with codes as on the plain one.
        assert counts == {"b": 99999999999999999999999, "ph": 5, "plain": 2**64}
    output = tmp_path / ("out." + writer)
    getattr(document.export, writer)(str(output))
    judge(output if writer == "tmx" else output.rename(tmp_path / "out.xlf"))
    if writer == "tmx":
        back = varno.parse.file(str(output))
        assert {unit_id: unit.meta.usage_count for unit_id, unit in back.data.items()} == {
            "b": 99999999999999999999999, "ph": 5, "plain": 2**64,
        }
        assert 'usagecount="18446744073709551616"' in output.read_text(encoding="utf-8")
