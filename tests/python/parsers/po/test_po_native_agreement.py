"""The package's PO extractor and the native PO reader read a file alike.

Both must give an entry the same unit id and the same PO facts, since
regeneration and the PO writer rebuild entries from either reader's units.
"""

import pathlib

import pytest

from varno.po.reader import PoExtractor
from varno.po.reader.extraction import PoImportMode

native = pytest.importorskip("varno._interchange_native")

MARKER = "varno-unit-id-v1:" + "kept".encode().hex()

FILE = (
    "# header translator\n#, fuzzy\n"
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"X-Generator: Hand 1.0\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
    "# translator\n#. extracted\n#: src/a.c:12 src/b.c\n#, fuzzy, c-format\n#| msgid \"Helo\"\n"
    'msgid "Hello"\nmsgstr "Hallo"\n\n'
    f'#. varno-unit-id-v1:{"Hello".encode().hex()}\nmsgid "Hello again"\nmsgstr ""\n\n'
    'msgctxt "menu"\nmsgid "Open"\nmsgstr "Öffnen"\n\n'
    'msgctxt ""\nmsgid "Empty context"\nmsgstr "Leerer Kontext"\n\n'
    'msgid "bad \\001"\nmsgstr "x"\n\n'
    f"#. {MARKER}\nmsgid \"marked\"\nmsgstr \"markiert\"\n\n"
    "#. about files\n"
    'msgid "file"\nmsgid_plural "files"\nmsgstr[0] "Datei"\nmsgstr[1] "Dateien"\n\n'
    'msgid "only one"\nmsgid_plural "many"\nmsgstr[0] ""\nmsgstr[1] "viele"\n\n'
    '#~ msgid "old"\n#~ msgstr "alt"\n\n'
    'msgid "after"\nmsgstr "danach"\n'
)


def native_units(path: str, mode: str) -> tuple[object, list]:
    reader = native.PoReader(path, mode=mode)
    out = []
    while batch := reader.read_batch():
        out.extend(batch)
    return reader, out


def comparable(data) -> tuple:
    comments = [(c.context, c.context_key, dict(c.extensions)) for c in data.comments]
    plural = None if data.plural is None else (data.plural.variant, dict(data.plural.extensions))
    return data.source, data.target, data.status, plural, dict(data.extensions), comments


@pytest.mark.parametrize("mode", [PoImportMode.GETTEXT, PoImportMode.SOURCE])
def test_units_agree(tmp_path: pathlib.Path, mode: PoImportMode) -> None:
    path = tmp_path / "messages.po"
    path.write_text(FILE, encoding="utf-8")
    extractor = PoExtractor(str(path), mode=mode)
    ours = list(extractor._extract())
    reader, theirs = native_units(str(path), mode.value)
    assert [uid for uid, _ in ours] == [uid for uid, _ in theirs]
    assert [uid for uid, _ in ours] == [
        "Hello", "Hello#2", "menu\x04Open", "Empty context", "po-4", "kept", "file", "file[1]",
        "only one", "only one[1]", "after",
    ]
    assert [comparable(d) for _, d in ours] == [comparable(d) for _, d in theirs]
    assert extractor.target_locale == reader.target_locale
    assert extractor.target_language == reader.target_language
    assert extractor.export_origin == reader.export_origin
    assert extractor.extensions == dict(reader.extensions)


H = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n'

CATALOGS = {
    "literals": H + '\nmsgid "a" "b"\nmsgstr  "x"\n  "y"\n',
    "flags-and-comments": H + '\n#   kept  blanks\n#, fuzzy python-format\nmsgid"a"\nmsgstr\t"x"\n',
    "context-empty-msgid": H + '\nmsgctxt "c"\nmsgid ""\nmsgstr "x"\n',
    "repeated-header-key": 'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Language: fr\\n"\n\nmsgid "a"\nmsgstr "x"\n',
    "loose-plural-forms": 'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Plural-Forms: plural=(n != 1) ; nplurals=2\\n"\n\n'
    'msgid "a"\nmsgid_plural "as"\nmsgstr[0] "x"\nmsgstr[1] "y"\n',
}


@pytest.mark.parametrize("name", sorted(CATALOGS))
def test_readers_agree_on_what_gettext_reads(tmp_path: pathlib.Path, name: str) -> None:
    path = tmp_path / "messages.po"
    path.write_text(CATALOGS[name], encoding="utf-8")
    extractor = PoExtractor(str(path))
    ours = list(extractor._extract())
    reader, theirs = native_units(str(path), "gettext")
    assert [(uid, comparable(d)) for uid, d in ours] == [(uid, comparable(d)) for uid, d in theirs]
    assert (extractor.target_locale, extractor.extensions) == (reader.target_locale, dict(reader.extensions))


@pytest.mark.parametrize(
    ("text", "message"),
    [
        (H + '\nmsgid "cut"\n', "messages.po:5: missing 'msgstr' section"),
        (H + '\nmsgid "a"\nmsgstr[0] "x"\n', "messages.po:6: missing 'msgid_plural' section"),
        ('msgid ""\rmsgstr ""\r', "messages.po:1: PO line breaks must be LF or CR LF; found a lone CR"),
    ],
)
def test_readers_refuse_what_msgfmt_refuses(tmp_path: pathlib.Path, text: str, message: str) -> None:
    path = tmp_path / "messages.po"
    path.write_text(text, encoding="utf-8", newline="")
    with pytest.raises(ValueError, match=message):
        list(PoExtractor(str(path))._extract())
    with pytest.raises(ValueError, match=message):
        native_units(str(path), "gettext")


@pytest.mark.parametrize(
    ("language", "plural_forms"),
    [
        ("lv", "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2);"),
        ("cy", "nplurals=4; plural=(n==1) ? 0 : (n==2) ? 1 : (n != 8 && n != 11) ? 2 : 3;"),
        ("cy", "nplurals=6; plural=(n==0) ? 0 : (n==1) ? 1 : (n==2) ? 2 : (n==3) ? 3 : (n==6) ? 4 : 5;"),
        ("sr@latin", "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);"),
    ],
)
def test_plural_categories_follow_the_cldr_rules(tmp_path: pathlib.Path, language: str, plural_forms: str) -> None:
    from varno.messages.gettext_plural import parse_gettext_plural_forms
    from varno.messages.plural_rules import plural_category

    rule = parse_gettext_plural_forms(plural_forms)
    forms = "".join(f'msgstr[{i}] "f{i}"\n' for i in range(rule.nplurals))
    path = tmp_path / "messages.po"
    path.write_text(
        f'msgid ""\nmsgstr ""\n"Language: {language}\\n"\n"Plural-Forms: {plural_forms}\\n"\n\n'
        f'msgid "a"\nmsgid_plural "as"\n{forms}',
        encoding="utf-8",
    )
    _, theirs = native_units(str(path), "gettext")
    ours = list(PoExtractor(str(path))._extract())
    native_categories = [d.plural.category for _, d in theirs]
    assert native_categories == [d.plural.category for _, d in ours]
    for index, category in enumerate(native_categories):
        counts = [n for n in range(200) if rule.index(n) == index]
        seen = {plural_category(language, n) for n in counts}
        assert category == (seen.pop() if len(seen) == 1 else None)
