"""Hand-made catalogs, each beside its plain twin, read on every road and
written back by regeneration and export: what msgfmt accepts is read with
the entries msgcat finds in it, what it refuses is refused on the line it
names, and nothing written fails msgfmt where the catalog read did not.

Every catalog opens with entries holding placeholders beside a plain one.
"""

from __future__ import annotations

import asyncio
import pathlib
import re
import shutil
import subprocess

import polib
import pytest

import varno
from varno.po.reader import PoExtractor
from varno.po.reader.stream import iter_po_entries
from varno.placeholders import resolve_data

pytest.importorskip("varno._interchange_native")
pytestmark = pytest.mark.skipif(
    shutil.which("msgfmt") is None or shutil.which("msgcat") is None, reason="needs GNU gettext (msgfmt, msgcat)"
)

HEADER = (
    'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n"Language: de\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
    '#, c-format\nmsgid "%d file"\nmsgstr "%d Datei"\n\n'
    '#, python-format\nmsgid "Hi %(name)s"\nmsgstr "Hallo %(name)s"\n\n'
)
FIRST_LINE = HEADER.count("\n") + 1
PLURAL = 'msgid "f"\nmsgid_plural "fs"\n'
TAIL = '\n\nmsgid "plain"\nmsgstr "schlicht"\n'

# name: (the catalog's own entries, those of its plain twin, and for a
# catalog msgfmt refuses the line of its fault among them and the cause)
CASES: dict[str, tuple[str, str, tuple[int, str] | None]] = {
    "indented-msgstr": ('msgid "a"\n  msgstr "A"', 'msgid "a"\nmsgstr "A"', None),
    "indented-entry": ('  msgid "a"\n\tmsgstr "A"', 'msgid "a"\nmsgstr "A"', None),
    "indented-plural": (
        "  " + PLURAL.replace("\n", "\n  ") + 'msgstr[0] "F"\n  msgstr[1] "Fs"',
        PLURAL + 'msgstr[0] "F"\nmsgstr[1] "Fs"',
        None,
    ),
    "spaced-plural-index": (PLURAL + 'msgstr[ 0 ] "F"\nmsgstr [1] "Fs"', PLURAL + 'msgstr[0] "F"\nmsgstr[1] "Fs"', None),
    "forms-out-of-order": (
        PLURAL + 'msgstr[1] "Fs"\nmsgstr[0] "F"',
        PLURAL + 'msgstr[0] "F"\nmsgstr[1] "Fs"',
        (3, "first plural form has nonzero index"),
    ),
    "form-index-gap": (
        PLURAL + 'msgstr[0] "F"\nmsgstr[5] "Fs"',
        PLURAL + 'msgstr[0] "F"\nmsgstr[1] "Fs"',
        (4, "plural form has wrong index"),
    ),
    "forms-past-nplurals": (
        PLURAL + 'msgstr[0] "F"\nmsgstr[1] "Fs"\nmsgstr[2] "Fss"',
        PLURAL + 'msgstr[0] "F"\nmsgstr[1] "Fs"',
        None,
    ),
    "obsolete-forms-out-of-order": (
        "#~ " + PLURAL.replace("\n", "\n#~ ") + 'msgstr[1] "Fs"\n#~ msgstr[0] "F"',
        "#~ " + PLURAL.replace("\n", "\n#~ ") + 'msgstr[0] "F"\n#~ msgstr[1] "Fs"',
        (3, "first plural form has nonzero index"),
    ),
    "obsolete-msgid-inside-an-entry": (
        'msgid "a"\n#~ msgid "old"\nmsgstr "A"',
        'msgid "a"\nmsgstr "A"\n\n#~ msgid "old"\n#~ msgstr "Alt"',
        (1, "missing 'msgstr' section"),
    ),
    "obsolete-msgid-live-msgstr": (
        '#~ msgid "a"\nmsgstr "x"',
        '#~ msgid "a"\n#~ msgstr "x"',
        (2, "inconsistent use of #~"),
    ),
    "obsolete-entry-across-a-blank-line": (
        '#~ msgid "old"\n\n#~ msgstr "Alt"',
        '#~ msgid "old"\n#~ msgstr "Alt"',
        None,
    ),
    "comment-inside-a-continuation": (
        'msgid "a"\nmsgstr ""\n"A"\n# note\n"B"',
        '# note\nmsgid "a"\nmsgstr ""\n"A"\n"B"',
        (5, "PO continuation appears before a field"),
    ),
    "duplicate-msgid": (
        'msgid "a"\nmsgstr "A"\n\nmsgid "a"\nmsgstr "B"',
        'msgid "a"\nmsgstr "A"\n\nmsgid "b"\nmsgstr "B"',
        (4, f"duplicate message definition; first defined at line {FIRST_LINE + 1}"),
    ),
    "obsolete-duplicate-msgid": (
        'msgid "a"\nmsgstr "A"\n\n#~ msgid "a"\n#~ msgstr "B"',
        'msgid "a"\nmsgstr "A"\n\n#~ msgid "b"\n#~ msgstr "B"',
        (4, f"duplicate message definition; first defined at line {FIRST_LINE + 1}"),
    ),
    "invalid-escape": ('msgid "a\\q"\nmsgstr "A"', 'msgid "a\\t"\nmsgstr "A"', (1, "PO string has an invalid escape")),
}


def catalog(body: str) -> str:
    return HEADER + body + TAIL


def cases_and_twins():
    for name, (body, twin, fault) in sorted(CASES.items()):
        yield pytest.param(catalog(body), fault, id=name)
        yield pytest.param(catalog(twin), None, id=name + "/twin")


def texts(items) -> dict[str, str]:
    return {unit_id: resolve_data(data).target or "" for unit_id, data in items}


def read_whole(path):
    return texts(varno.parse.po(str(path), progress=False).data.items())


def read_streamed(path):
    return texts(varno.stream.po(str(path)).items)


def read_native(path):
    return texts(PoExtractor(str(path)).extract())


def read_package(path):
    return texts(PoExtractor(str(path))._extract())


def read_async(path):
    async def collect():
        return [(unit_id, unit) async for unit_id, unit in varno.parse.async_.po(str(path))]

    return texts(asyncio.run(collect()))


def read_records(path):
    return record_texts(
        (record.obsolete, record.msgid, record.msgstr, record.msgstr_plural)
        for record in iter_po_entries(path)
        if record.msgid
    )


UNIT_ROADS = {"whole": read_whole, "stream": read_streamed, "native": read_native, "package": read_package, "async": read_async}


def record_texts(records) -> dict[str, str]:
    """msgid (behind "#~" when obsolete, "[i]" for a further form) to its text."""
    found: dict[str, str] = {}
    for obsolete, msgid, msgstr, forms in records:
        key = ("#~" if obsolete else "") + msgid
        if forms:
            for index, text in sorted(forms.items()):
                found[key + (f"[{index}]" if index else "")] = text
        else:
            found[key] = msgstr
    return found


def msgfmt(path: pathlib.Path, *options: str) -> list[str]:
    """msgfmt's complaints, without the file's name and the header warnings."""
    run = subprocess.run(["msgfmt", *options, "-o", "/dev/null", str(path)], capture_output=True, text=True)
    lines = [line.replace(str(path), "FILE") for line in run.stderr.splitlines() if "header field" not in line]
    return lines if run.returncode else []


def msgcat_entries(path: pathlib.Path, tmp_path: pathlib.Path) -> list[polib.POEntry]:
    """The catalog as gettext reads it, in gettext's own spelling."""
    canonical = tmp_path / "canonical.po"
    subprocess.run(["msgcat", "-o", str(canonical), str(path)], check=True, capture_output=True)
    return [entry for entry in polib.pofile(str(canonical)) if entry.msgid]


def expected_units(entries) -> dict[str, str]:
    units: dict[str, str] = {}
    for entry in entries:
        if entry.obsolete:
            continue
        if entry.msgid_plural:
            for index, text in sorted(entry.msgstr_plural.items()):
                units[entry.msgid + (f"[{index}]" if index else "")] = text
        else:
            units[entry.msgid] = entry.msgstr
    return units


def expected_records(entries) -> dict[str, str]:
    return record_texts(
        (entry.obsolete, entry.msgid, entry.msgstr, dict(entry.msgstr_plural) if entry.msgid_plural else {})
        for entry in entries
    )


def write(tmp_path: pathlib.Path, text: str, name: str = "messages.po") -> pathlib.Path:
    path = tmp_path / name
    path.write_text(text, encoding="utf-8")
    return path


def refusal(path: pathlib.Path, line: int, cause: str) -> str:
    return "^" + re.escape(f"{path}:{line}: ") + r"(syntax error: )?" + re.escape(cause)


def msgfmt_fault_line(path: pathlib.Path) -> int:
    first = msgfmt(path)[0]
    return int(first.split(":")[1])


@pytest.mark.parametrize("road", [*sorted(UNIT_ROADS), "records"])
@pytest.mark.parametrize(("text", "fault"), list(cases_and_twins()))
def test_every_road_answers_as_msgfmt(tmp_path, text, fault, road):
    path = write(tmp_path, text)
    if fault is None:
        assert msgfmt(path) == []
        entries = msgcat_entries(path, tmp_path)
        if road == "records":
            assert read_records(path) == expected_records(entries)
        else:
            got = UNIT_ROADS[road](path)
            assert got == expected_units(entries)
            assert got["%d file"] == "%d Datei" and got["Hi %(name)s"] == "Hallo %(name)s"
        return
    line, cause = fault
    assert msgfmt_fault_line(path) == FIRST_LINE + line - 1
    reader = read_records if road == "records" else UNIT_ROADS[road]
    with pytest.raises(ValueError, match=refusal(path, FIRST_LINE + line - 1, cause)):
        reader(path)


@pytest.mark.parametrize(("text", "fault"), list(cases_and_twins()))
def test_what_is_written_passes_msgfmt(tmp_path, text, fault):
    original = write(tmp_path, text)
    if fault is not None:
        # Regeneration refuses the catalog as the readers do, and writes nothing.
        good = varno.parse.po(str(write(tmp_path, catalog('msgid "a"\nmsgstr "A"'), "good.po")), progress=False)
        out = tmp_path / "out.po"
        line, cause = fault
        with pytest.raises(ValueError, match=refusal(original, FIRST_LINE + line - 1, cause)):
            good.regen.po(str(original), str(out))
        assert not out.exists()
        return
    before = msgfmt(original, "--check")
    document = varno.parse.po(str(original), progress=False)
    unchanged = tmp_path / "unchanged.po"
    document.regen.po(str(original), str(unchanged))
    assert unchanged.read_bytes() == original.read_bytes()
    for unit in document.data.values():
        unit.target = "Neu " + (unit.target or "")
    regenerated = tmp_path / "regenerated.po"
    document.regen.po(str(original), str(regenerated))
    exported = tmp_path / "exported.po"
    varno.parse.write.po(document, str(exported))
    for output in (regenerated, exported):
        # No complaint the catalog read did not earn already.
        assert set(msgfmt(output, "--check")) <= set(before), output.name
        assert all(text.startswith("Neu ") for text in read_whole(output).values()), output.name
    # Only translation lines change.
    def kept(path):
        return [line.strip() for line in path.read_text().splitlines() if not line.lstrip().startswith(("msgstr", '"'))]

    assert kept(regenerated) == kept(original)


@pytest.mark.parametrize("name", ["indented-msgstr", "indented-entry", "indented-plural", "spaced-plural-index"])
def test_regeneration_rewrites_indented_fields_in_place(tmp_path, name):
    original = write(tmp_path, catalog(CASES[name][0]))
    document = varno.parse.po(str(original), progress=False)
    for unit in document.data.values():
        unit.target = "N" + (unit.target or "")
    out = tmp_path / "out.po"
    document.regen.po(str(original), str(out))
    assert out.read_text().count("msgstr") == original.read_text().count("msgstr")
    assert msgfmt(out, "--check") == []
    assert expected_units(msgcat_entries(out, tmp_path)) == {uid: "N" + text for uid, text in read_whole(original).items()}


def test_forms_past_nplurals_are_kept_alike_on_whole_and_streamed_roads(tmp_path):
    # An exchange file carries any plural index, and a catalog read back from
    # it has the form again; only the PO writer leaves it out, and says so.
    path = write(tmp_path, catalog(CASES["forms-past-nplurals"][0]))
    for writer, suffix in ((varno.parse.write.xliff, "xlf"), (varno.parse.write.tmx, "tmx")):
        whole, streamed = tmp_path / f"whole.{suffix}", tmp_path / f"streamed.{suffix}"
        writer(varno.parse.po(str(path), progress=False), str(whole))
        writer(varno.stream.po(str(path)), str(streamed))
        assert whole.read_bytes() == streamed.read_bytes()
        assert b">Fss<" in whole.read_bytes() and b">Fs<" in whole.read_bytes()


def test_a_one_line_header_stays_as_written(tmp_path):
    template = write(
        tmp_path,
        'msgid ""\nmsgstr "Content-Type: text/plain; charset=UTF-8\\n"\n\n#, c-format\nmsgid "%d a"\nmsgstr ""\n\nmsgid "b"\nmsgstr ""\n',
        "messages.pot",
    )
    document = varno.parse.po(str(template), progress=False)
    out = tmp_path / "out.pot"
    document.regen.po(str(template), str(out))
    assert out.read_bytes() == template.read_bytes()


@pytest.mark.parametrize(
    ("text", "line", "cause"),
    [
        ('msgid "a"\nmsgstr "A"\n\nmsgid "b\\q"\nmsgstr "B"\n', 4, "PO string has an invalid escape"),
        ('msgid "a"\nmsgstr "A"\n\nmsgctxt "c"\nmsgid "b"\n"x"y"\nmsgstr "B"\n', 6, "Invalid PO string literal"),
    ],
)
def test_regeneration_names_the_line_of_a_bad_string(tmp_path, text, line, cause):
    original = write(tmp_path, HEADER + text)
    document = varno.parse.po(str(write(tmp_path, catalog('msgid "a"\nmsgstr "A"'), "good.po")), progress=False)
    with pytest.raises(ValueError, match="^" + re.escape(f"{original}:{FIRST_LINE + line - 1}: {cause}")):
        document.regen.po(str(original), str(tmp_path / "out.po"))


@pytest.mark.parametrize("piece", [16, 1_048_576])
def test_regeneration_refuses_an_over_long_entry_where_it_grows_too_long(tmp_path, monkeypatch, piece):
    from varno.exporters.regen import limits
    from varno.po.regen import lines as regen_po

    monkeypatch.setattr(limits, "_MAX_PO_BLOCK_CHARACTERS", 64)
    # A line read in pieces is refused once its pieces pass the limit.
    monkeypatch.setattr(regen_po, "_LINE_PIECE", piece)
    original = write(tmp_path, 'msgid "a"\nmsgstr "A"\n\n#, c-format\nmsgid "%d ' + "x" * 100 + '"\nmsgstr ""\n')
    document = varno.parse.po(str(write(tmp_path, 'msgid "a"\nmsgstr "B"\n', "good.po")), progress=False)
    with pytest.raises(ValueError, match="^" + re.escape(f"{original}:5: PO entry exceeds its regeneration size limit")):
        document.regen.po(str(original), str(tmp_path / "out.po"))


def test_previous_strings_of_an_obsolete_entry_open_it(tmp_path):
    # Without the blank line that used to end an obsolete entry, the "#~|"
    # line must still go with the entry it stands before.
    text = catalog('#~ msgid "a"\n#~ msgstr "A"\n\n#~| msgid "bb"\n#~ msgid "b"\n#~ msgstr "B"')
    path = write(tmp_path, text)
    records = [(r.msgid, r.previous) for r in iter_po_entries(path) if r.obsolete]
    assert records == [("a", []), ("b", ['msgid "bb"'])]
    assert [msgid for msgid, _ in records] == [e.msgid for e in polib.pofile(str(path)) if e.obsolete]


def test_a_duplicate_past_the_readers_memory_names_its_first_definition(tmp_path, monkeypatch):
    from varno.po.reader import id_index

    # The definitions the readers hold in memory move to disk past 16,384
    # (native) and past the count set here (the package's reader and
    # regeneration).
    monkeypatch.setattr(id_index, "_PO_ID_MEMORY_COUNT", 4)
    body = "".join(f'msgid "m{n}"\nmsgstr "M{n}"\n\n' for n in range(20_000)) + 'msgid "m7"\nmsgstr "again"'
    path = write(tmp_path, catalog(body))
    line = FIRST_LINE + 20_000 * 3
    assert msgfmt_fault_line(path) == line
    first = FIRST_LINE + 7 * 3 + 1
    assert msgfmt(path)[1].startswith(f"FILE:{first}: ")
    cause = f"duplicate message definition; first defined at line {first}"
    for reader in (read_records, read_package, read_native):
        with pytest.raises(ValueError, match=refusal(path, line, cause)):
            reader(path)
    good = varno.parse.po(str(write(tmp_path, catalog('msgid "a"\nmsgstr "A"'), "good.po")), progress=False)
    with pytest.raises(ValueError, match=refusal(path, line, cause)):
        good.regen.po(str(path), str(tmp_path / "out.po"))
