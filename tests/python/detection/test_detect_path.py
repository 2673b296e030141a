import errno

import pytest

from varno.format_detection import VarnoInputFormat, detect_format

F = VarnoInputFormat


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def test_members_are_their_values():
    assert F.PO == "po" and str(F.PO) == "po"
    assert F("json_i18n") is F.JSON_I18N
    assert [m.value for m in F] == [
        "varno", "tmx", "xliff", "varno_json", "csv", "xlsx", "docx", "pptx", "html", "po", "json_i18n", "idml",
    ]


@pytest.mark.parametrize(
    ("name", "expected"),
    [
        ("notes.VARNO", F.VARNO),
        ("report.CSV", F.CSV),
        ("page.htm", F.HTML),
        ("page.HTML", F.HTML),
        ("messages.pot", F.PO),
        ("book.idml", F.IDML),
    ],
)
def test_suffixes_that_need_no_content(tmp_path, name, expected):
    assert detect_format(tmp_path / name) is expected
    assert detect_format(str(tmp_path / name)) is expected


@pytest.mark.parametrize("suffix", [".xlsm", ".docm", ".dotm", ".pptm", ".potm", ".ppsm", ".sldm", ".xltm", ".XLAM"])
def test_macro_enabled_suffixes_are_refused_unopened(tmp_path, suffix):
    path = tmp_path / f"book{suffix}"
    with pytest.raises(ValueError, match=f"^Macro-enabled Office files are not supported: {path}$"):
        detect_format(path)


def test_the_macro_message_names_the_path_as_given():
    with pytest.raises(ValueError) as caught:
        detect_format("book.xlsm")
    assert str(caught.value) == "Macro-enabled Office files are not supported: book.xlsm"


@pytest.mark.parametrize(
    ("content", "expected"),
    [
        (b'{"source_locale":"en","data":{}}', F.VARNO_JSON),
        (b'{"greeting": "Hello"}', F.JSON_I18N),
        (b"@varno 1\n", F.VARNO),
        (b"", F.JSON_I18N),
        (b"\xff\xfe", F.JSON_I18N),
    ],
)
def test_json_files(tmp_path, content, expected):
    assert detect_format(write(tmp_path, "doc.json", content)) is expected


@pytest.mark.parametrize("name", ["missing.JSON", "nothing.dat", "missing.tmx", "missing.xlf", "no-suffix"])
def test_a_missing_file_whose_content_decides_gives_its_own_error(tmp_path, name):
    path = tmp_path / name
    with pytest.raises(FileNotFoundError) as raised:
        detect_format(path)
    assert raised.value.errno == errno.ENOENT and raised.value.filename == str(path)


@pytest.mark.parametrize(
    ("content", "expected"),
    [
        (b"\n\n\n# one\n   # two\n@varno 1\n", F.VARNO),
        (b"\t@varno 1\n", None),
        (b"\xef\xbb\xbf@varno 1\n", None),
        (b"@varno" + b"x" * (1048576 - 6) + b"\n", F.VARNO),
        (b"@varno" + b"x" * (1048577 - 6) + b"\n", None),
        (b"@varno" + b"x" * (1048576 - 7) + b"\r\n", F.VARNO),
    ],
)
def test_the_magic_line(tmp_path, content, expected):
    path = write(tmp_path, "notes", content)
    if expected is None:
        with pytest.raises(ValueError, match="Could not detect input format for file: "):
            detect_format(path)
    else:
        assert detect_format(path) is expected


@pytest.mark.parametrize(
    ("name", "content", "expected"),
    [
        ("memory.tmx", b'<x:TMX xmlns:x="urn:t" version="1.4"/>', F.TMX),
        ("strings.xlf", b'\xef\xbb\xbf<?xml version="1.0"?><xliff version="1.2"/>', F.XLIFF),
        ("page.xhtml", b'<html xmlns="http://www.w3.org/1999/xhtml"/>', F.HTML),
        ("data", b"<tmx/>", F.TMX),
    ],
)
def test_xml_roots(tmp_path, name, content, expected):
    assert detect_format(write(tmp_path, name, content)) is expected


@pytest.mark.parametrize(
    ("name", "content"),
    [("other.xml", b"<root><tmx/></root>"), ("broken.xml", b"<tmx"), ("empty.txt", b"")],
)
def test_undetectable_files(tmp_path, name, content):
    path = write(tmp_path, name, content)
    with pytest.raises(ValueError, match=f"^Could not detect input format for file: {path}$"):
        detect_format(path)


def test_a_hidden_varno_name_has_no_suffix(tmp_path):
    with pytest.raises(ValueError, match="Could not detect input format for file: "):
        detect_format(write(tmp_path, ".varno", b"key,value\n"))


def test_external_entities_are_not_fetched(tmp_path):
    secret = write(tmp_path, "secret.xml", b"<tmx/>")
    doc = f'<!DOCTYPE r [<!ENTITY e SYSTEM "file://{secret}">]><r>&e;</r>'.encode()
    with pytest.raises(ValueError, match="Could not detect input format for file: "):
        detect_format(write(tmp_path, "doc.xml", doc))


def test_paths_of_another_type_are_refused():
    with pytest.raises(TypeError):
        detect_format(42)
