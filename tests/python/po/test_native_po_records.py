"""The records PoReader builds share one str among the places that hold the
same text; they must equal what the general record conversion builds from
the same native units, in every mode and for every kind of entry."""

import importlib.util
import os
import pathlib
from pathlib import Path

import pytest

import varno._interchange_native as native
from varno.data.structure import PluralCategory

CATALOG = (
    "# header comment\n"
    'msgid ""\nmsgstr ""\n"Language: ru\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
    '"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n"\n\n'
    "# translator\n#. extracted\n#: src/a.c:12 src/b.c\n#, fuzzy, c-format\n#| msgid \"Helo\"\n"
    'msgid "Hello"\nmsgstr "Привет"\n\n'
    # The same text as id, source, context, comment and previous text.
    '# Open\n#. Open\n#| msgctxt "Open"\nmsgctxt "Open"\nmsgid "Open"\nmsgstr "Open"\n\n'
    '#. TRANSLATORS: wrapped\n#, c-format\nmsgid ""\n"Could not open the file %s: the disk may be full or the file may be "\n'
    '"locked."\nmsgstr ""\n"Не удалось открыть файл %s: диск может быть заполнен или файл "\n"заблокирован."\n\n'
    '#. about files\nmsgctxt "menu"\nmsgid "file"\nmsgid_plural "files"\n'
    'msgstr[0] "файл"\nmsgstr[1] "файла"\nmsgstr[2] "файлов"\n\n'
    'msgid "one"\nmsgid_plural "one"\nmsgstr[0] "one"\nmsgstr[1] ""\n\n'
    '#. varno-unit-id-v1:6b657074\nmsgid "marked"\nmsgstr ""\n\n'
    f'#. varno-unit-id-v1:{"Hello".encode().hex()}\nmsgid "Hello again"\nmsgstr ""\n\n'
    'msgid "bad \\001"\nmsgstr "x"\n\n'
    'msgid "ü"\nmsgstr "ü"\n'
)


def _testing_module():
    root = Path(__file__).resolve().parents[3]
    directory = Path(os.environ.get("VARNO_TESTING_EXT_DIR", root / "build" / "cmake-test" / "python-testing"))
    found = sorted(directory.glob("_interchange_testing*.so"))
    if not found:
        pytest.skip("the test-only extension is built by the C++ test build (make cpp-test)")
    spec = importlib.util.spec_from_file_location("_interchange_testing", found[0])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def read_all(path: str, **kwargs) -> list:
    reader = native.PoReader(path, **kwargs)
    out = []
    while batch := reader.read_batch(3):
        out.extend(batch)
    return out


@pytest.mark.parametrize("mode", ["gettext", "source", "target_as_source"])
def test_records_equal_the_general_conversion(tmp_path: pathlib.Path, mode: str) -> None:
    testing = _testing_module()
    path = tmp_path / "messages.po"
    path.write_text(CATALOG, encoding="utf-8")
    got = read_all(str(path), mode=mode)
    assert [uid for uid, _ in got][:4] == ["Hello", "Open\x04Open", got[2][1].extensions["po_msgid"], "menu\x04file"]
    assert got == testing.po_units_general(str(path), mode)
    # materialize_po builds its records the same way.
    assert list(native.materialize_po(str(path), mode=mode).data.items()) == got


def test_shared_texts_keep_their_places(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "messages.po"
    path.write_text(CATALOG, encoding="utf-8")
    got = dict(read_all(str(path)))
    opened = got["Open\x04Open"]
    assert (opened.source, opened.target) == ("Open", "Open")
    assert opened.extensions == {
        "po_msgid": "Open", "po_entry_index": "1", "po_msgctxt": "Open", "po_previous": 'msgctxt "Open"',
    }
    assert [(c.context, c.context_key, c.extensions) for c in opened.comments] == [
        ("Open", None, {"po_comment_kind": "translator"}),
        ("Open", "Open", {"po_comment_kind": "extracted"}),
    ]
    forms = [got["menu\x04file"], got["menu\x04file[1]"], got["menu\x04file[2]"]]
    assert [f.plural.category for f in forms] == [PluralCategory.ONE, PluralCategory.FEW, PluralCategory.MANY]
    assert [f.plural.extensions for f in forms] == [{"gettext_index": str(i)} for i in range(3)]
    wrapped = next(data for data in got.values() if data.source.startswith("Could not open"))
    assert (got["Hello"].extensions["flags"], wrapped.extensions["flags"]) == ("c-format", "c-format")
    # Each record has dicts and lists of its own.
    forms[0].extensions["x"] = "y"
    forms[0].comments.append(forms[0].comments[0])
    assert "x" not in forms[1].extensions and forms[1].comments == []
    assert got["kept"].extensions["varno_unit_id"] == "kept" and got["kept"].comments == []


def test_projected_units_keep_their_tags(tmp_path: pathlib.Path) -> None:
    path = tmp_path / "messages.po"
    path.write_text(CATALOG, encoding="utf-8")
    reader = native.PoReader(str(path))
    reader.project_placeholders(runtime_placeholders=True, inline_placeholders=True)
    got = dict(reader.read_batch(100))
    wrapped = next(data for data in got.values() if "%s" in (data.extensions.get("po_msgid") or ""))
    assert wrapped.tags is not None and wrapped.tags.source_tag_map
    assert got["Hello"].tags is None or not got["Hello"].tags.source_tag_map
