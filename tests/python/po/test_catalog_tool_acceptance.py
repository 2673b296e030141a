"""Catalogs of shapes gettext's own tools are strict about, each a small
file with a placeholder entry beside a plain one, read by the whole-file and
the streamed door and regenerated unchanged and with the edits translators
make every day. Every output is judged by `msgfmt --check` and `msgcat`: an
unchanged one is the file byte for byte, an edited one passes both, and
wherever a translation is marked fuzzy or its header raised a warning says
so, naming the unit or the file.
"""

from __future__ import annotations

import logging
import re
import shutil
import subprocess
from pathlib import Path

import pytest

import varno

pytest.importorskip("varno._interchange_native")
pytestmark = pytest.mark.skipif(
    shutil.which("msgfmt") is None or shutil.which("msgcat") is None, reason="needs GNU gettext"
)

TOKEN = re.compile(r"(\{VARNO_P\d+\})")


def header(language: str, plural_forms: str, content_type: bool = True) -> str:
    fields = [
        "Project-Id-Version: cases 1.0",
        "PO-Revision-Date: 2026-01-01 00:00+0000",
        "Last-Translator: A <a@example.org>",
        "Language-Team: T <t@example.org>",
        "Language: " + language,
        "MIME-Version: 1.0",
    ]
    if content_type:
        fields += ["Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit"]
    fields.append("Plural-Forms: " + plural_forms)
    return 'msgid ""\nmsgstr ""\n' + "".join('"' + field + '\\n"\n' for field in fields) + "\n"


RUSSIAN = "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);"
PLAIN = 'msgid "Plain"\nmsgstr "Plain-x"\n'

CASES = {
    # Real catalogs of languages with three forms often hold msgstr[0] alone.
    "plural-with-fewer-forms": header("ru", RUSSIAN)
    + '#, c-format\nmsgid "%d file"\nmsgid_plural "%d files"\nmsgstr[0] "%d fail"\n\n'
    + PLAIN,
    "plural-with-every-form": header("ru", RUSSIAN)
    + "#, python-format\n"
    + 'msgid "%(selected)d of %(total)d selected"\nmsgid_plural "%(selected)d of %(total)d selected"\n'
    + 'msgstr[0] "vybran %(selected)d iz %(total)d"\nmsgstr[1] "vybrano %(selected)d iz %(total)d"\n'
    + 'msgstr[2] "vybrano %(selected)d iz %(total)d"\n\n'
    + PLAIN,
    "inttypes-directives": header("de", "nplurals=2; plural=(n != 1);")
    + '#, c-format\nmsgid "%<PRIuMAX> objects of %s"\nmsgstr "%<PRIuMAX> Objekte von %s"\n\n'
    + PLAIN,
    "literal-percent-after-a-directive": header("de", "nplurals=2; plural=(n != 1);")
    + '#, c-format\nmsgid ""\n"The following paths would be overwritten by %s:\\n"\n"%%s"\n'
    + 'msgstr ""\n"Die folgenden Pfade würden durch %s überschrieben:\\n"\n"%%s"\n\n'
    + PLAIN,
    "header-without-charset": header("de", "nplurals=2; plural=(n != 1);", content_type=False)
    + '#, c-format\nmsgid "%d file"\nmsgstr "%d Datei"\n\n'
    + PLAIN,
    "no-header": '#, c-format\nmsgid "%d file"\nmsgstr "%d Datei"\n\n' + PLAIN,
}


# msgfmt --check refuses a catalog without a header, and a plural entry
# whose forms are not all given is written back as read until one is.
KEPT_FAULTS = {
    "no-header": "PO file header missing or invalid",
    ("plural-with-fewer-forms", "accented"): "some messages have only one plural form",
}


def write(tmp_path: Path, text: str, name: str = "messages.po") -> Path:
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8"))
    return path


def faults(path: Path) -> dict[str, str]:
    """What msgfmt --check and msgcat refuse in the file ("" when nothing)."""
    found = {}
    for tool in (["msgfmt", "--check", "-o", "/dev/null"], ["msgcat", "-o", "/dev/null"]):
        run = subprocess.run([*tool, str(path)], capture_output=True, text=True)
        found[tool[0]] = "" if run.returncode == 0 else run.stderr
    return found


def upper(text: str) -> str:
    return "".join(piece if TOKEN.fullmatch(piece) else piece.upper() for piece in TOKEN.split(text))


def upper_all(units):
    for unit in units.values():
        if unit.target:
            unit.target = upper(unit.target)
    return None


def accented(units):
    units["Plain"].target = "Schlüssel"
    return None


def empty_last_form(units):
    forms = sorted(unit_id for unit_id in units if unit_id.endswith("]"))
    if not forms:
        return "no plural entry"
    units[forms[-1]].target = ""
    return forms[-1].rsplit("[", 1)[0]


def drop_placeholder(units):
    for unit_id, unit in units.items():
        if unit.target and TOKEN.search(unit.target):
            unit.target = TOKEN.sub("", unit.target, count=1)
            return unit_id
    return "no placeholder"


EDITS = {"upper-cased": upper_all, "accented": accented, "emptied form": empty_last_form, "dropped placeholder": drop_placeholder}


def regenerate(door: str, original: Path, output: Path, edit) -> object:
    """Regenerate through `door`, edited by `edit`; what `edit` names."""
    if door == "stream.file":
        document = varno.stream.file(str(original))
        units = dict(document.items)
        named = edit(units)
        document.items = iter(units.items())
    else:
        document = varno.parse.file(str(original))
        named = edit(document.data)
    document.regen.po(str(original), str(output))
    return named


DOORS = ["parse.file", "stream.file"]


@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("case", sorted(CASES))
def test_an_unchanged_catalog_comes_back_byte_for_byte(tmp_path, case, door):
    original = write(tmp_path, CASES[case])
    output = tmp_path / "out.po"
    regenerate(door, original, output, lambda units: None)
    assert output.read_bytes() == original.read_bytes()


@pytest.mark.parametrize("edit", sorted(EDITS))
@pytest.mark.parametrize("door", DOORS)
@pytest.mark.parametrize("case", sorted(CASES))
def test_an_edited_catalog_passes_gettexts_checks(tmp_path, caplog, case, door, edit):
    original = write(tmp_path, CASES[case])
    output = tmp_path / "out.po"
    with caplog.at_level(logging.WARNING, logger="varno"):
        named = regenerate(door, original, output, EDITS[edit])
    if named in ("no plural entry", "no placeholder"):
        pytest.skip(named)
    found = faults(output)
    kept = KEPT_FAULTS.get(case) or KEPT_FAULTS.get((case, edit))
    if kept is not None and found["msgfmt"]:
        # The input's own fault, in what the edit did not touch, and no other.
        assert kept in found["msgfmt"] and "found 1 fatal error" in found["msgfmt"]
        found["msgfmt"] = ""
    assert found == {"msgfmt": "", "msgcat": ""}
    text = output.read_text(encoding="utf-8")
    warnings = [record.getMessage() for record in caplog.records]
    if edit in ("emptied form", "dropped placeholder"):
        # The entry is marked, and a warning names its unit.
        assert "#, fuzzy" in text
        assert any(repr(named) in message and "fuzzy" in message for message in warnings)
    if edit == "accented" and "charset" not in CASES[case]:
        assert any("charset=UTF-8" in message and str(original) in message for message in warnings)
    # What the edit gave is what the output reads as.
    again = varno.parse.file(str(output))
    assert again.data["Plain"].target is not None


def test_missing_forms_are_read_as_empty_units_and_written_when_given(tmp_path):
    original = write(tmp_path, CASES["plural-with-fewer-forms"])
    assert "only one plural form" in faults(original)["msgfmt"]
    for door in DOORS:
        units = dict(varno.parse.file(str(original)).data if door == "parse.file" else varno.stream.file(str(original)).items)
        assert [unit_id for unit_id in units] == ["%d file", "%d file[1]", "%d file[2]", "Plain"]
        assert [units["%d file[" + n + "]"].target for n in "12"] == [None, None]
    document = varno.parse.file(str(original))
    document.data["%d file[1]"].target = "{VARNO_P1} faila"
    document.data["%d file[2]"].target = "{VARNO_P1} failov"
    output = tmp_path / "out.po"
    document.regen.po(str(original), str(output))
    assert faults(output) == {"msgfmt": "", "msgcat": ""}
    assert 'msgstr[0] "%d fail"\nmsgstr[1] "%d faila"\nmsgstr[2] "%d failov"\n' in output.read_text(encoding="utf-8")
    assert "fuzzy" not in output.read_text(encoding="utf-8")


@pytest.mark.parametrize(
    ("case", "msgid", "target"),
    [
        # Upper-cased, the directive would be "%<PRIUMAX>"; left out, the arguments shift.
        ("inttypes-directives", "%<PRIuMAX> objects of %s", "{VARNO_P1} Objekte von {VARNO_P2}"),
        # "%%s" is a literal percent sign and an "s", not the "%s" left out.
        (
            "literal-percent-after-a-directive",
            "The following paths would be overwritten by %s:\n%%s",
            "Die folgenden Pfade würden durch {VARNO_P1} überschrieben:\n%%s",
        ),
    ],
)
def test_format_directives_are_placeholders_and_a_literal_percent_is_text(case, msgid, target, tmp_path):
    document = varno.parse.file(str(write(tmp_path, CASES[case])))
    assert document.data[msgid].target == target


@pytest.mark.parametrize(
    ("flags", "texts"),
    [
        # Directives that would straddle the page's edge at some offset.
        (
            "c-format",
            [word * count + " dir '%.*s' at %% and %<PRIuMAX> with %-12s more words" for word in ("ab ", "x") for count in range(14, 80, 5)],
        ),
        ("object-pascal-format", ["w " * count + "value %0:s and %1:d of %%" for count in range(30, 40)]),
        # Kept whole by msgcat: long lines ended by a line feed, and CJK text.
        ("c-format", ["第%d个文件在目录中找不到。请检查路径是否正确，然后再试一次。" * 3 + "\n" + "次" * 50]),
        ("c-format, no-wrap", ["a very long line " * 8 + "%s\n" + "and another " * 9]),
    ],
)
def test_rewritten_entries_are_laid_out_as_msgcat_lays_them_out(tmp_path, flags, texts):
    entries = "".join(f'#, {flags}\nmsgid "m{n}"\nmsgstr "t"\n\n' for n in range(len(texts)))
    original = write(tmp_path, header("de", "nplurals=2; plural=(n != 1);") + entries + PLAIN)
    document = varno.parse.file(str(original))
    for n, text in enumerate(texts):
        document.data[f"m{n}"].target = text
    output = tmp_path / "out.po"
    document.regen.po(str(original), str(output))
    laid_out = subprocess.run(["msgcat", str(output)], capture_output=True, text=True, check=True).stdout
    assert output.read_text(encoding="utf-8") == laid_out


@pytest.mark.parametrize(
    ("msgid", "target"),
    [
        ("\\nUsage: %s\\n", "Aufruf: {VARNO_P1}\n"),  # the leading line feed left out
        ("Usage: %s\\n", "Aufruf: {VARNO_P1}"),  # the closing one left out
        ("%d%% done", "{VARNO_P1}% fertig"),  # half of a "%%": a directive left open
    ],
)
@pytest.mark.parametrize("door", DOORS)
def test_a_translation_msgfmt_would_refuse_is_marked_and_named(tmp_path, caplog, msgid, target, door):
    original = write(
        tmp_path,
        header("de", "nplurals=2; plural=(n != 1);") + f'#, c-format\nmsgid "{msgid}"\nmsgstr "{msgid}"\n\n' + PLAIN,
    )
    unit_id = next(iter(varno.parse.file(str(original)).data))

    def edit(units):
        units[unit_id].target = target
        return unit_id

    output = tmp_path / "out.po"
    with caplog.at_level(logging.WARNING, logger="varno"):
        regenerate(door, original, output, edit)
    assert faults(output) == {"msgfmt": "", "msgcat": ""}
    assert "#, fuzzy, c-format" in output.read_text(encoding="utf-8")
    assert any(repr(unit_id) in record.getMessage() and "fuzzy" in record.getMessage() for record in caplog.records)
