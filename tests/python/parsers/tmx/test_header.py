import pytest
from lxml import etree

from varno.tmx.reader.header import TmxHeaderParser
from varno.tmx.reader.models import HeaderData


def header(attributes: str = "", body: str = "") -> HeaderData:
    return TmxHeaderParser().parse(etree.fromstring(f"<header {attributes}>{body}</header>"))


def test_bare_header():
    assert header() == HeaderData(
        origin="unknown_origin",
        timestamp="",
        srclang="",
        tgtlang="",
        extensions={"input_format": "tmx", "tool_name": "unknown_origin"},
    )


def test_full_attributes_in_key_order():
    data = header(
        'creationtoolversion="2.1" creationtool="Tool X" o-tmf="TMF" segtype="sentence" datatype="html" '
        'adminlang="en-US" srclang="en-US" tgtlang="de" creationdate="20240101T000000Z" creationid="me"'
    )
    assert (data.origin, data.timestamp, data.srclang, data.tgtlang) == ("Tool X 2.1", "20240101T000000Z", "en-US", "de")
    assert list(data.extensions.items()) == [
        ("input_format", "tmx"),
        ("admin_locale", "en-US"),
        ("data_type", "html"),
        ("segmentation", "sentence"),
        ("translation_memory_format", "TMF"),
        ("tool_name", "Tool X"),
        ("tool_version", "2.1"),
    ]


@pytest.mark.parametrize(
    ("attributes", "origin", "version_key"),
    [
        ('creationtool="T" creationtoolversion=""', "T", False),
        ('creationtoolversion="3"', "unknown_origin 3", True),
        ('creationtool="" creationtoolversion=""', "unknown_origin", False),
        ('creationtool=" T "', "T", False),
    ],
)
def test_origin(attributes, origin, version_key):
    data = header(attributes)
    assert data.origin == origin
    assert ("tool_version" in data.extensions) is version_key


@pytest.mark.parametrize(("srclang", "expected"), [("*all*", ""), ("*ALL*", "*ALL*"), ("", ""), ("en_us", "en_us")])
def test_source_language(srclang, expected):
    assert header(f'srclang="{srclang}"').srclang == expected


def test_children():
    data = header(
        body=(
            '<prop type="x-Client Name">Acme</prop>'
            "<prop>untyped</prop>"
            '<prop type="x-a"/>'
            "<!-- a comment --><?pi data?>"
            "<note></note>"
            '<ude name="u">\n  <map unicode="#xE001"/></ude>'
            '<prop type="note">from prop</prop>'
            "<note>from note</note>"
            '<t:extra xmlns:t="urn:t">ns text</t:extra>'
        )
    )
    assert list(data.extensions.items())[2:] == [
        ("property.x_client_name", "Acme"),
        ("property.unknown", "untyped"),
        ("property.x_a", ""),
        ("property.ude", "\n  "),
        ("property.note", "from note"),
        ("property.extra", "ns text"),
    ]


def test_normalize_key():
    parser = TmxHeaderParser()
    assert parser._normalize_key("x-Context Key") == "x_context_key"
    assert parser._normalize_key("Client.Name") == "client.name"
