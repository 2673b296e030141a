"""Writing PO files natively (export_base_po), judged by GNU gettext."""

import pathlib
import shutil
import subprocess

import polib
import pytest

import varno._interchange_native as native
from varno.data.structure import BaseStructure, Comment, Data, Plural, TargetData, TranslationStatus

needs_gettext = pytest.mark.skipif(shutil.which("msgfmt") is None, reason="GNU gettext is not installed")

SOURCE_PO = r'''# Translator note
#. header extracted
msgid ""
msgstr ""
"Project-Id-Version: demo 1.0\n"
"Language: pl\n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\n"

# first translator line
# second translator line
#. extracted note
#: src/main.c:10 src/other.c:22 README
#, c-format
#| msgid "Open %s file"
msgid "Open %s"
msgstr "Otwórz %s"

#, fuzzy
msgctxt "menu"
msgid "File"
msgstr "Plik"

msgctxt ""
msgid "Empty context"
msgstr "Pusty kontekst"

#, c-format
msgid "%d file"
msgid_plural "%d files"
msgstr[0] "%d plik"
msgstr[1] "%d pliki"
msgstr[2] "%d plików"

msgid "Tab\there \"quoted\" back\\slash"
msgstr "Tab\ttu \"cytat\" ukośnik\\"

msgid "Untranslated"
msgstr ""

msgid "Line\nbreak"
msgstr "Linia\nłamana"
'''


def run(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run(args, capture_output=True, text=True)


def entries(path: pathlib.Path) -> dict:
    return {
        (e.msgctxt, e.msgid): (
            e.msgid_plural,
            e.msgstr,
            dict(e.msgstr_plural),
            sorted(e.flags),
            e.comment,
            e.tcomment,
            e.occurrences,
            e.previous_msgid,
        )
        for e in polib.pofile(str(path), wrapwidth=0)
    }


@needs_gettext
def test_round_trip_is_the_same_catalog(tmp_path):
    original = tmp_path / "in.po"
    original.write_text(SOURCE_PO)
    assert run("msgfmt", "--check", "-o", "/dev/null", str(original)).returncode == 0
    document = native.materialize_po(str(original))
    written = tmp_path / "out.po"
    assert native.export_base_po(document, str(written)) == 7
    check = run("msgfmt", "--check", "-o", "/dev/null", str(written))
    assert check.returncode == 0, check.stderr
    compare = run("msgcmp", "--use-fuzzy", "--use-untranslated", str(original), str(written))
    assert compare.returncode == 0, compare.stderr
    assert entries(written) == entries(original)
    # msgcat sees one catalog, without conflict markers, when both are joined.
    joined = run("msgcat", "--use-first", "--no-wrap", str(original), str(written))
    assert joined.returncode == 0 and "#-#-#-#-#" not in joined.stdout
    header = polib.pofile(str(written)).metadata
    assert header["Project-Id-Version"] == "demo 1.0" and header["Language"] == "pl"
    # Reading the written file gives the same units again.
    again = native.materialize_po(str(written))
    assert list(again.data) == list(document.data)
    assert again.data == document.data


def doc(data: dict, target_locale: str | None = "de", target_locales=(), extensions=None) -> BaseStructure:
    return BaseStructure(
        source_locale="en",
        target_locale=target_locale,
        data=data,
        target_locales=target_locales,
        extensions=extensions or {},
    )


def export(tmp_path: pathlib.Path, document, **kwargs) -> tuple[int, str]:
    path = tmp_path / "out.po"
    count = native.export_base_po(document, str(path), **kwargs)
    return count, path.read_text()


@needs_gettext
def test_documents_from_elsewhere_pass_msgfmt(tmp_path):
    plural_ext = {"gettext_index": "0"}
    document = doc(
        {
            "greeting": Data(source="Hello", target="Hallo", status=TranslationStatus.TRANSLATED),
            "Bye": Data(source="Bye", targets={"de": TargetData(text="Tschüss")}),
            "menu\x04Open": Data(source="Open", target="Öffnen"),
            "x[0]": Data(source="One apple", target="Ein Apfel", plural=Plural("Apples", extensions=plural_ext)),
            "x[1]": Data(source="Apples", target="Äpfel", plural=Plural("Apples", extensions={"gettext_index": "1"})),
            "draft": Data(source="Draft", target="Entwurf", status=TranslationStatus.DRAFT,
                          extensions={"flags": "fuzzy, c-format"}),
            "ctl": Data(source="a\x01b\tc\\d\"e", target="x"),
        },
        extensions={"po_metadata_json": '{"Plural-Forms":"nplurals=2; plural=(n != 1);"}'},
    )
    count, text = export(tmp_path, document)
    assert count == 6
    check = run("msgfmt", "--check-format", "-o", "/dev/null", str(tmp_path / "out.po"))
    assert check.returncode == 0, check.stderr
    assert 'msgctxt "menu"\nmsgid "Open"\nmsgstr "Öffnen"' in text
    assert 'msgid "Bye"\nmsgstr "Tschüss"' in text
    assert '#, fuzzy, c-format\nmsgid "Draft"' in text
    assert 'msgid "One apple"\nmsgid_plural "Apples"\nmsgstr[0] "Ein Apfel"\nmsgstr[1] "Äpfel"' in text
    assert "#. varno-unit-id-v1:" + b"greeting".hex() + '\nmsgid "Hello"' in text
    assert 'msgid "a\x01b\\tc\\\\d\\"e"' in text
    # A context id needs no marker: reading recomputes it.
    assert b"menu\x04Open".hex() not in text
    assert list(native.materialize_po(str(tmp_path / "out.po")).data) == [
        "greeting", "Bye", "menu\x04Open", "x", "x[1]", "draft", "ctl"
    ]


def test_header_pairs(tmp_path):
    count, text = export(tmp_path, doc({}, target_locale=None))
    assert count == 0
    assert text == ('msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
                    '"Content-Transfer-Encoding: 8bit\\n"\n\n')
    meta = '{"content-type":"x","Project-Id-Version":"p","Content-Type":"y"}'
    _, text = export(tmp_path, doc({}, extensions={"po_metadata_json": meta}))
    assert text.splitlines()[2:7] == [
        '"Content-Type: text/plain; charset=UTF-8\\n"',
        '"Project-Id-Version: p\\n"',
        '"content-type: x\\n"',
        '"Content-Transfer-Encoding: 8bit\\n"',
        '"Language: de\\n"',
    ]
    with pytest.raises(ValueError, match="^invalid po_metadata_json extension: "):
        export(tmp_path, doc({}, extensions={"po_metadata_json": '{"a": 1}'}))


def test_ids_with_brackets_but_no_plural_data_stay_apart(tmp_path):
    document = doc({"x[0]": Data(source="first", target="eins"), "x[1]": Data(source="second", target="zwei")})
    count, text = export(tmp_path, document)
    assert count == 2
    assert 'msgid "first"\nmsgstr "eins"' in text and 'msgid "second"\nmsgstr "zwei"' in text


def test_lone_plural_form_keeps_its_translation(tmp_path):
    document = doc({"x[0]": Data(source="x", target="Übersetzung", plural=Plural(""))})
    _, text = export(tmp_path, document)
    assert 'msgid "x"\nmsgstr "Übersetzung"' in text


def test_no_target_of_another_locale(tmp_path):
    document = doc({"a": Data(source="a", targets={"fr": TargetData(text="le a")}),
                    "b": Data(source="b", targets={"de_DE": TargetData(text="das b")})}, target_locale="de-DE")
    _, text = export(tmp_path, document)
    assert 'msgid "a"\nmsgstr ""' in text and 'msgid "b"\nmsgstr "das b"' in text
    two = doc({"a": Data(source="a", targets={"fr": TargetData(text="x"), "it": TargetData(text="y")})},
              target_locale=None)
    with pytest.raises(ValueError, match="^translation unit a has multiple targets; select a target locale"):
        export(tmp_path, two)


def test_plural_forms_beyond_nplurals_are_dropped(tmp_path):
    document = doc(
        {
            "x": Data(source="x", target="a", plural=Plural("xs", extensions={"gettext_index": "0"})),
            "x[1]": Data(source="xs", target="b", plural=Plural("xs")),
        },
        extensions={"po_metadata_json": '{"Plural-Forms":"nplurals=1; plural=0;"}'},
    )
    _, text = export(tmp_path, document)
    assert 'msgstr[0] "a"\n\n' in text and "msgstr[1]" not in text


def test_comments_and_references(tmp_path):
    document = doc({"a": Data(source="a", comments=[Comment("two\nlines\n", extensions={"po_comment_kind": "translator"})],
                              extensions={"po_msgid": "a", "references": "a.c:1, b,c.c:2"})})
    _, text = export(tmp_path, document)
    assert text.endswith('# two\n# lines\n# \n#: a.c:1 b,c.c:2\nmsgid "a"\nmsgstr ""\n\n')


def test_header_units_fold_into_the_header(tmp_path):
    header = Data(source="Project-Id-Version: demo\nLanguage: de\n", extensions={"xliff_restype": "x-gettext-domain-header"},
                  comments=[Comment("dev", extensions={"po_comment_kind": "developer"})])
    document = doc({1: header, "a": Data(source="a")}, target_locale=None)
    count, text = export(tmp_path, document)
    assert count == 1
    assert text.startswith('#. dev\nmsgid ""\nmsgstr ""\n"Language: de\\n"\n"Project-Id-Version: demo\\n"\n')


def test_declines_and_argument_errors(tmp_path):
    target = tmp_path / "keep.po"
    target.write_text("untouched")
    assert native.export_base_po(doc({}, target_locale=None, target_locales=("de", "fr")), str(target)) is None
    assert target.read_text() == "untouched"
    with pytest.raises(ValueError, match="^PO mode must be"):
        native.export_base_po(object(), str(target), mode="bad")
    with pytest.raises(ValueError, match="^extensions must be a dict$"):
        native.export_base_po(doc({}, extensions=None) if False else _with(doc({}), extensions=None), str(target))
    with pytest.raises(TypeError):
        native.export_base_po(_with(doc({}), extensions={"a": 1}), str(target))
    with pytest.raises(ValueError, match="^BaseStructure.data must be a dict$"):
        native.export_base_po(_with(doc({}), data=[]), str(target))
    with pytest.raises(TypeError):
        native.export_base_po(doc({1: Data(source="a")}), str(target))
    with pytest.raises(TypeError) as caught:
        native.export_base_po(doc({}), 5)
    assert caught.value.__notes__ == ["while processing 'target_path'"]
    assert target.read_text() == "untouched"
    assert native.export_base_po.__text_signature__ == '(document, target_path, mode="auto")'


class _Doc:
    pass


def _with(document: BaseStructure, **changes) -> _Doc:
    out = _Doc()
    for name in ("source_locale", "target_locale", "target_locales", "extensions", "data"):
        setattr(out, name, changes.get(name, getattr(document, name)))
    return out


@needs_gettext
def test_repeated_messages_stay_a_valid_catalog(tmp_path):
    document = doc({
        "u1": Data(source="Hello", target="Hallo"),
        "u2": Data(source="Hello", target="Servus"),
        "u3": Data(source="Hello", target="Moin", comments=[Comment("c", context_key="greeting")]),
    })
    _, text = export(tmp_path, document)
    check = run("msgfmt", "--check-format", "-o", "/dev/null", str(tmp_path / "out.po"))
    assert check.returncode == 0, check.stderr
    assert 'msgctxt "u2"\nmsgid "Hello"\nmsgstr "Servus"' in text
    again = native.materialize_po(str(tmp_path / "out.po"))
    assert {uid: data.target for uid, data in again.data.items()} == {"u1": "Hallo", "u2": "Servus", "u3": "Moin"}
