import re

import pytest

import varno._interchange_native as native

from .conftest import tmx14, tmx_unit, xliff12


def read_all(reader: native.Reader, batch_size: int = 256) -> list[tuple]:
    out: list[tuple] = []
    while batch := reader.read_batch(batch_size):
        out.extend(batch)
    return out


def test_batches_follow_the_default_size_then_end(write_file):
    units = "".join(tmx_unit(f"s{i}", f"t{i}") for i in range(300))
    reader = native.Reader(write_file("a.tmx", tmx14(units)), "tmx")
    assert [len(reader.read_batch()) for _ in range(3)] == [256, 44, 0]
    assert reader.closed


def test_an_xml_error_is_held_back_behind_the_records_read_before_it(write_file):
    units = "".join(tmx_unit(f"s{i}", f"t{i}") for i in range(9)) + "<tu><tuv xml:lang='en'><seg>x</tuv></tu>"
    reader = native.Reader(write_file("a.tmx", tmx14(units)), "tmx")
    assert len(reader.read_batch()) == 9
    with pytest.raises(ValueError, match=r"^invalid XML: "):
        reader.read_batch()
    with pytest.raises(RuntimeError, match=r"^native interchange reader is closed$"):
        reader.read_batch()


def _header(reader: native.Reader) -> tuple:
    return (reader.target_locale, reader.target_locales, reader.target_languages, reader.extensions)


def test_read_to_end_leaves_the_whole_files_header_as_reading_every_batch_does(write_file):
    # Past one batch, and a later `file` of another target language.
    units = "".join(f'<trans-unit id="u{i}"><source>s{i}</source><target>t{i}</target></trans-unit>' for i in range(300))
    later = ('<file original="g.txt" datatype="plaintext" source-language="en" target-language="fr"><body>'
             '<trans-unit id="v"><source>a</source><target>b</target></trans-unit></body></file></xliff>')
    path = write_file("a.xlf", xliff12(units).replace("</xliff>", later))
    batched = native.Reader(path, "xliff")
    read_all(batched)
    skipped = native.Reader(path, "xliff")
    assert len(skipped.read_batch(10)) == 10
    assert skipped.read_to_end() is None
    assert skipped.closed and _header(skipped) == _header(batched)
    assert "fr" in skipped.target_locales
    assert skipped.read_to_end() is None and skipped.read_batch() == []


def test_read_to_end_raises_the_error_met_on_the_way(write_file):
    units = "".join(tmx_unit(f"s{i}", f"t{i}") for i in range(300)) + "<tu><tuv xml:lang='en'><seg>x</tuv></tu>"
    reader = native.Reader(write_file("a.tmx", tmx14(units)), "tmx")
    with pytest.raises(ValueError, match=r"^invalid XML: "):
        reader.read_to_end()
    with pytest.raises(RuntimeError, match=r"^native interchange reader is closed$"):
        reader.read_to_end()


def test_tuple_layout_and_header(write_file):
    path = write_file(
        "a.xlf",
        xliff12('<trans-unit id="a"><source>Hello</source><target state="final">Hallo</target></trans-unit>'),
    )
    reader = native.Reader(path, "xliff")
    assert (reader.version, reader.source_locale, reader.target_locale) == ("1.2", "en", "de")
    [(complex_, unit_id, source, target, pairs, status, extensions, raw)] = reader.read_batch()
    assert (complex_, unit_id, source, target, pairs, status, raw) == (
        False, "a", "Hello", None, [("de", "Hallo")], "approved", None,
    )
    assert extensions["unit_id"] == "a" and extensions["resource"] == "f.txt"
    assert extensions["data_type"] == "plaintext"
    assert reader.extensions["input_format"] == "xliff"
    reader.close()
    assert reader.closed and reader.source_locale == "en"
    with pytest.raises(RuntimeError, match="native interchange reader is closed"):
        reader.read_batch()


def test_unique_ids(write_file):
    units = "".join(f'<trans-unit id="a"><source>{i}</source></trans-unit>' for i in range(4))
    reader = native.Reader(write_file("a.xlf", xliff12(units)), "xliff")
    assert [t[1] for t in read_all(reader)] == ["a", "0:a", "0:a#2", "0:a#3"]
    units = "".join(f"<tu><tuv xml:lang='en'><seg>{i}</seg></tuv></tu>" for i in range(3))
    reader = native.Reader(write_file("a.tmx", tmx14(units)), "tmx")
    assert [t[1] for t in read_all(reader)] == ["auto_0", "auto_1", "auto_2"]


@pytest.mark.parametrize(
    "name, content, fmt, message",
    [
        ("root", "<xliff version='1.2'/>", "tmx", "expected TMX XML root, found xliff"),
        ("entity", xliff12("<trans-unit id='a'><source>a&nbsp;b</source></trans-unit>"), "xliff",
         "unresolved XML entity reference: &nbsp;"),
        ("declared", '<!DOCTYPE xliff [<!ENTITY nbsp "&#160;">]>'
         + xliff12("<trans-unit id='a'><source>a&nbsp;b</source></trans-unit>").split("?>", 1)[1], "xliff",
         "unresolved XML entity reference: &nbsp;"),
        ("noroot", '<?xml version="1.0"?>', "xliff", "XML document does not contain the expected root element"),
    ],
)
def test_open_failures(write_file, name, content, fmt, message):
    path = write_file(name, content)
    with pytest.raises(ValueError) as raised:
        reader = native.Reader(path, fmt)
        read_all(reader)
    # A fault the parser meets is placed as every XML fault is.
    assert re.fullmatch(re.escape(f"{path}: {message}") + r"(?: at line \d+, column \d+)?", str(raised.value))


def test_complex_unit_carries_its_bytes(write_file):
    path = write_file("a.tmx", tmx14(tmx_unit('Hello <bpt i="1">&lt;b&gt;</bpt>world', "Hallo", "u")))
    [t] = native.Reader(path, "tmx", mode="text", rich_units=False).read_batch()
    assert t[0] is True and t[2] == "Hello <b>world"
    assert t[7].startswith(b"<varno-fragment><tu tuid=\"u\">") and t[7].endswith(b"</tu></varno-fragment>")


def test_empty_document_is_exhausted_at_once(write_file):
    reader = native.Reader(write_file("a.tmx", tmx14("")), "tmx")
    assert reader.closed
    assert reader.read_batch() == []


def test_tmx_languages_given_keep_the_header_metadata(write_file):
    header = (
        '<header srclang="en" creationtool="Tool" creationtoolversion="2" creationdate="20240101T000000Z"'
        ' datatype="plaintext"><prop type="x-domain">law</prop></header>'
    )
    path = write_file("a.tmx", f'<tmx version="1.4">{header}<body>{tmx_unit("a", "b")}</body></tmx>')
    both = native.Reader(path, "tmx", "en", "de")
    alone = native.Reader(path, "tmx")
    for reader in (both, alone):
        assert reader.extensions["input_format"] == "tmx"
        assert reader.extensions["property.x_domain"] == "law"
        assert (reader.export_origin, reader.export_timestamp) == ("Tool 2", "20240101T000000Z")
    assert both.extensions == alone.extensions
    [t] = both.read_batch()
    assert (t[3], t[4]) == ("b", [])


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"format_name": "XLIFF"}, ValueError, "format_name must be 'tmx' or 'xliff', got \"XLIFF\""),
        ({"format_name": "tmx", "mode": "Full"}, ValueError,
         "mode must be 'full', 'text', or 'text_status', got \"Full\""),
    ],
)
def test_constructor_arguments(write_file, kwargs, error, message):
    with pytest.raises(error) as raised:
        native.Reader(write_file("a.tmx", tmx14("")), **kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("size, error", [(0, ValueError), (16385, ValueError), (-1, OverflowError), ("1", TypeError)])
def test_batch_size_limits(write_file, size, error):
    reader = native.Reader(write_file("a.tmx", tmx14(tmx_unit("a", "b"))), "tmx")
    with pytest.raises(error) as raised:
        reader.read_batch(size)
    if error is ValueError:
        assert str(raised.value) == "batch_size must be between 1 and 16384"
    else:
        assert raised.value.__notes__ == ["while processing 'batch_size'"]


def test_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(OSError):
        native.Reader(str(tmp_path / "missing.tmx"), "tmx")


@pytest.mark.parametrize(
    "head, tail",
    [
        ("<tmx><header srclang='en'/><body><tu><tuv xml:lang='en'><seg>", "</seg></tuv></tu></body></tmx>"),
        ("<tmx><header srclang='en' o-tmf='", "'/><body/></tmx>"),
    ],
    ids=["text", "attribute"],
)
def test_a_node_over_the_cap_is_refused_without_abort(tmp_path, head, tail):
    path = tmp_path / "big.tmx"
    with path.open("w") as out:
        out.write(head)
        chunk = "x" * (1 << 20)
        for _ in range(65):
            out.write(chunk)
        out.write(tail)
    with pytest.raises(ValueError, match="67108864-byte limit"):
        read_all(native.Reader(str(path), "tmx"))


def test_signatures():
    assert native.Reader.__text_signature__ == (
        '(path, format_name, source_language=None, target_language=None, mode="full", rich_units=True)'
    )
    assert native.Reader.read_batch.__text_signature__ == "($self, batch_size=...)"
    assert native.Reader.read_to_end.__text_signature__ == "($self)"


@pytest.mark.parametrize(
    "content, message",
    [
        ("\n<?xml version='1.0'?><xliff/>", "invalid XML: "),
        ("<xliff></xliff><![CDATA[x]]>", "invalid XML: "),
        ("x<xliff/>", "invalid XML: "),
        ("<xliff><file></xliff>", "invalid XML: "),
        ("<xliff><file original='&#1;'/></xliff>",
         "XML character reference contains character U+0001, which is not permitted in XML 1.0"),
        ("<xliff><file><body><trans-unit id='a'><source>&#0;</source></trans-unit></body></file></xliff>",
         "XML character reference contains character U+0000, which is not permitted in XML 1.0"),
        ("<xliff><file><body><trans-unit id='a'><source>&#xD800;</source></trans-unit></body></file></xliff>",
         "invalid XML character reference: "),
        # No external entity is ever fetched, and no DTD entity expands, not
        # even inside an attribute value.
        ("<!DOCTYPE xliff [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><xliff><file><body><trans-unit id='a'>"
         "<source>&e;</source></trans-unit></body></file></xliff>", "unresolved XML entity reference: &e;"),
        ("<xliff><file><body><trans-unit id='a'>\n<source>&e;</source></trans-unit></body></file></xliff>",
         "unresolved XML entity reference: &e; at line 2, column 9"),
        ("<xliff><file><body>\n<trans-unit id='a'><source>x", "XML document ended inside a translation unit at line 2"),
        ("<!DOCTYPE xliff SYSTEM 'http://127.0.0.1:9/x.dtd'><xliff><file><body><trans-unit id='a'>"
         "<source>&e;</source></trans-unit></body></file></xliff>", "unresolved XML entity reference: &e;"),
        ("<!DOCTYPE xliff [<!ENTITY a 'aaaa'><!ENTITY b '&a;&a;'>]><xliff><file original='&b;'/></xliff>",
         "unresolved XML entity reference: &b;"),
        ("<xliff><file><body><trans-unit id='a'><source>x", "XML document ended inside a translation unit"),
        ("<xliff><file><body></body></file>", "XML document ended before the root element was closed"),
    ],
)
def test_malformed_documents(write_file, content, message):
    path = write_file("a.xlf", content)
    with pytest.raises(ValueError) as raised:
        read_all(native.Reader(path, "xliff"))
    # The reader's own refusals start with the file; an XML fault ends with it.
    expected = message if message.startswith("invalid XML: ") else f"{path}: {message}"
    assert str(raised.value).startswith(expected)


def test_attribute_values_are_normalised(write_file):
    path = write_file("a.xlf", "<xliff><file original='a\r\nb\tc'><body><trans-unit id='x'><source>s</source>"
                      "</trans-unit></body></file></xliff>")
    [t] = native.Reader(path, "xliff").read_batch()
    assert t[6]["resource"] == "a b c"


def test_document_target_language_is_added_to_the_callers(write_file):
    path = write_file("a.xlf", xliff12('<trans-unit id="a"><source>s</source><target>t</target></trans-unit>'))
    reader = native.Reader(path, "xliff", target_language="fr")
    [t] = reader.read_batch()
    assert reader.target_locales == ["fr", "de"] and reader.target_locale is None
    assert t[4] == [("de", "t")]


def test_alt_trans_proposals_stay_out_of_the_unit_text(write_file):
    path = write_file("a.xlf", xliff12(
        '<trans-unit id="a"><source>Hello</source><target state="translated">Hallo</target>'
        '<alt-trans><source>Hi</source><target state="final">Servus</target></alt-trans></trans-unit>'
    ))
    for mode in ("text", "text_status"):
        [t] = native.Reader(path, "xliff", mode=mode).read_batch()
        assert (t[0], t[2], t[4]) == (False, "Hello", [("de", "Hallo")])
        assert t[5] == ("unknown" if mode == "text" else "translated")



def test_complex_fragments_carry_only_the_declarations_they_use(write_file):
    declarations = " ".join(f'xmlns:n{i}="urn:n{i}"' for i in range(2000))
    units = (
        '<tu tuid="a"><tuv xml:lang="en"><seg>x<n7:b/></seg></tuv></tu>'
        '<tu tuid="b" n9:k="v"><tuv xml:lang="en"><seg>y<ph/></seg></tuv></tu>'
    )
    text = f'<tmx version="1.4" xmlns="urn:default" {declarations}><header srclang="en"/><body>{units}</body></tmx>'
    reader = native.Reader(write_file("ns.tmx", text), "tmx", rich_units=False)
    first, second = reader.read_batch()
    assert first[7].startswith(b'<varno-fragment xmlns="urn:default" xmlns:n7="urn:n7"><tu ')
    assert second[7].startswith(b'<varno-fragment xmlns="urn:default" xmlns:n9="urn:n9"><tu ')
