"""Catalogs made by gettext's own tools read to the entries polib reads.

xgettext makes the template, msginit and msgmerge --previous the catalogs
(obsolete entries with "#~|" previous strings included), msgconv the
Latin-1 one. Both roads of `PoExtractor` must give polib's entries.
"""

import pathlib
import shutil
import subprocess

import polib
import pytest

from varno.po.reader import PoExtractor

pytestmark = pytest.mark.skipif(shutil.which("msgmerge") is None, reason="GNU gettext is not installed")

SOURCE_V1 = r'''
#define _(s) gettext(s)
int main(int n) {
  /* TRANSLATORS: a greeting */
  puts(_("Hello, world"));
  printf(ngettext("%d file", "%d files", n), n);
  puts(pgettext("menu", "Open"));
  puts(_("Caf\xc3\xa9 \"quoted\" and a tab\t"));
  puts(_("Going away soon"));
  puts(_("A long message that gettext wraps because it runs well past the seventy-nine columns of a line"));
  return 0;
}
'''
SOURCE_V2 = SOURCE_V1.replace('  puts(_("Going away soon"));\n', "").replace("Hello, world", "Hello, wide world")
SOURCE_V3 = SOURCE_V2.replace('  puts(_("Hello, wide world"));\n', "")

TRANSLATIONS = {
    "Hello, world": "Hallo, Welt",
    "Open": "Öffnen",
    "Café \"quoted\" and a tab\t": "Café »zitiert« und ein Tab\t",
    "Going away soon": "Bald weg",
}


def run(*args: str, cwd: pathlib.Path) -> None:
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, errors="replace")
    assert done.returncode == 0, done.stderr


def template(tmp_path: pathlib.Path, source: str, name: str) -> pathlib.Path:
    (tmp_path / f"{name}.c").write_text(source, encoding="utf-8")
    run("xgettext", "--keyword=_", "--keyword=pgettext:1c,2", "--add-comments=TRANSLATORS", "--from-code=UTF-8",
        "-o", f"{name}.pot", f"{name}.c", cwd=tmp_path)
    return tmp_path / f"{name}.pot"


def translated(tmp_path: pathlib.Path) -> pathlib.Path:
    pot = template(tmp_path, SOURCE_V1, "v1")
    run("msginit", "--no-translator", "--locale=de_DE.UTF-8", "-i", "v1.pot", "-o", "de.po", cwd=tmp_path)
    catalog = polib.pofile(str(tmp_path / "de.po"))
    for entry in catalog:
        if entry.msgid in TRANSLATIONS:
            entry.msgstr = TRANSLATIONS[entry.msgid]
        elif entry.msgid_plural:
            entry.msgstr_plural = {0: "%d Datei", 1: "%d Dateien"}
    catalog.save()
    assert pot.exists()
    return tmp_path / "de.po"


def merged(tmp_path: pathlib.Path) -> pathlib.Path:
    translated(tmp_path)
    template(tmp_path, SOURCE_V2, "v2")
    run("msgmerge", "--previous", "-o", "merged.po", "de.po", "v2.pot", cwd=tmp_path)
    # A second merge makes the fuzzy entry obsolete, its previous string as "#~|".
    template(tmp_path, SOURCE_V3, "v3")
    run("msgmerge", "--previous", "-o", "merged2.po", "merged.po", "v3.pot", cwd=tmp_path)
    text = (tmp_path / "merged2.po").read_text(encoding="utf-8")
    assert "#~| msgid" in text and "#~ msgid" in text
    return tmp_path / "merged2.po"


def merged_fuzzy(tmp_path: pathlib.Path) -> pathlib.Path:
    merged(tmp_path)
    assert "#| msgid" in (tmp_path / "merged.po").read_text(encoding="utf-8")
    return tmp_path / "merged.po"


def latin1(tmp_path: pathlib.Path) -> pathlib.Path:
    translated(tmp_path)
    run("msgconv", "--to-code=ISO-8859-1", "-o", "latin1.po", "de.po", cwd=tmp_path)
    assert b"\xe9" in (tmp_path / "latin1.po").read_bytes()
    return tmp_path / "latin1.po"


def pot(tmp_path: pathlib.Path) -> pathlib.Path:
    return template(tmp_path, SOURCE_V1, "v1")


def polib_units(path: pathlib.Path) -> list[tuple]:
    out = []
    for entry in polib.pofile(str(path)):
        if entry.obsolete:
            continue
        fuzzy = "fuzzy" in entry.flags
        if entry.msgid_plural:
            forms = entry.msgstr_plural
            for index in sorted(forms):
                out.append((entry.msgctxt, entry.msgid if index == 0 else entry.msgid_plural, forms[index] or None, fuzzy))
        else:
            out.append((entry.msgctxt, entry.msgid, entry.msgstr or None, fuzzy))
    return out


def our_units(units: list) -> list[tuple]:
    return [
        (d.extensions.get("po_msgctxt"), d.source, d.target, d.status.value == "draft") for _, d in units
    ]


@pytest.mark.parametrize("make", [merged, merged_fuzzy, pot, latin1])
def test_gettext_made_catalogs_read_as_polib_reads_them(tmp_path, make):
    path = make(tmp_path)
    expected = polib_units(path)
    if path.suffix == ".pot":
        expected = [(ctxt, msgid, None, False) for ctxt, msgid, _, _ in expected]
    stream_road = PoExtractor(str(path))._extract()
    assert our_units(list(stream_road)) == expected
    native_road = PoExtractor(str(path)).extract(runtime_placeholders=False, inline_placeholders=False)
    assert our_units(list(native_road)) == expected
