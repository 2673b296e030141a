import pytest

from varno.format_detection import VarnoInputFormat, _first_significant_line, detect_format_from_bytes

F = VarnoInputFormat

BOM = b"\xef\xbb\xbf"


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b"\n# comment\n  # indented comment\n\r\n@varno 1\na,b\n", F.VARNO),
        (b'{"greeting": "Hello"}', F.JSON_I18N),
        (b'  \n{"source_locale": "en", "data": {}}', F.VARNO_JSON),
        (b'{"source_locale": "en", "data": {', F.JSON_I18N),
        (b"{not json, at all", F.JSON_I18N),
        (b'{"source_locale": "en", "data": {"\xff": 1}}', F.JSON_I18N),
        (b'<?xml version="1.0"?><tmx version="1.4"><body/></tmx>', F.TMX),
        (b'<xliff xmlns="urn:oasis:names:tc:xliff:document:1.2" version="1.2"/>', F.XLIFF),
        (b"<root><inner><TMX/></inner></root>", F.TMX),
        (b"<div><p>Hello</p></div>", F.HTML),
        (b"<!DOCTYPE HTML><html><body><p>unclosed", F.HTML),
        (b"<root><item>a, b</item></root>", F.CSV),
        (b'msgid ""\nmsgstr ""\n', F.PO),
        (b"key\tvalue\nother\tthing\n", F.CSV),
        (b"a;b\n", F.CSV),
    ],
)
def test_content_decides(data, expected):
    assert detect_format_from_bytes(data) is expected


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (BOM + b'{"greeting": "Hello, world"}', F.JSON_I18N),
        (BOM + b'{"source_locale": "en", "data": {}}', F.VARNO_JSON),
        (BOM + b'<?xml version="1.0"?><tmx version="1.4"><header a="1,2"/></tmx>', F.TMX),
        (BOM + b"<xliff version='2.0'><file id='a,b'/></xliff>", F.XLIFF),
    ],
)
def test_a_byte_order_mark_does_not_hide_json_or_xml(data, expected):
    assert detect_format_from_bytes(data) is expected


def test_a_byte_order_mark_still_defeats_the_magic_line():
    assert detect_format_from_bytes(BOM + b"@varno 1\nkey,value\n") is F.CSV


@pytest.mark.parametrize("data", [b"", b"  \n\n\t ", b" " * 1000 + b"a,b"])
def test_empty_input_is_refused(data):
    with pytest.raises(ValueError, match="^Could not detect input format for empty byte input$"):
        detect_format_from_bytes(data)


def test_markers_are_looked_for_in_the_first_1000_bytes_only():
    late_msgid = b"#" + b"x" * 996 + b"\nmsgid"
    with pytest.raises(ValueError, match="^Could not detect input format for byte input$"):
        detect_format_from_bytes(late_msgid)
    assert detect_format_from_bytes(b"x;" + late_msgid) is F.CSV


def test_plain_prose_is_refused():
    with pytest.raises(ValueError, match="^Could not detect input format for byte input$"):
        detect_format_from_bytes(b"Just some words here.")


@pytest.mark.parametrize("data", [bytearray(b"a,b"), memoryview(b"a,b"), "a,b"])
def test_only_bytes_are_accepted(data):
    with pytest.raises(TypeError):
        detect_format_from_bytes(data)


@pytest.mark.parametrize(
    ("data", "expected"),
    [
        (b"", b""),
        (b"\n\r\n   \n", b""),
        (b"# c\n  x y \r\r\n", b"  x y"),
        (b"\t# c\nlast", b"last"),
    ],
)
def test_first_significant_line(data, expected):
    assert _first_significant_line(data) == expected
