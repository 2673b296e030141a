"""The streaming XML rewriter: limits, structure errors, encodings, cancellation."""

import io
import threading

import pytest

from varno.exporters.regen import _stream_xml_rewrite, _stream_xml_rewrite_stream, limits
from varno.io.atomic import AsyncExportCancelled


def rewrite(data: bytes, record_name="r", rewrite_record=lambda node: None, **kwargs) -> bytes:
    out = io.BytesIO()
    _stream_xml_rewrite_stream(
        io.BytesIO(data), out, record_name=record_name, rewrite_record=rewrite_record, cancellation=None, **kwargs
    )
    return out.getvalue()


def test_records_are_rewritten_in_place_and_the_rest_streams_through():
    seen = []

    def upper(node):
        seen.append(node.get("n"))
        node.text = node.text.upper()

    data = b'<?xml version="1.0"?>\n<!--pre--><root xmlns:p="urn:p" a="1" b="2">t1<r n="1">x</r>t2<p:r n="2">y</p:r><!--c-->tail<e/></root><!--post-->\n'
    result = rewrite(data, rewrite_record=upper)
    assert result == (
        b"<?xml version='1.0' encoding='UTF-8'?>\n<!--pre--><root xmlns:p=\"urn:p\" a=\"1\" b=\"2\">t1<r n=\"1\">X</r>t2"
        b'<p:r n="2">Y</p:r><!--c-->tail<e></e></root><!--post-->\n'
    )
    assert seen == ["1", "2"]


def test_latin1_input_becomes_utf8():
    data = '<?xml version="1.0" encoding="ISO-8859-1"?><root xml:lang="de">Grüße</root>'.encode("latin-1")
    assert rewrite(data) == "<?xml version='1.0' encoding='UTF-8'?>\n<root xml:lang=\"de\">Grüße</root>".encode()


@pytest.mark.parametrize(
    "data, message",
    [
        (b"<?xml version='1.0'?><!--only-->", None),
        (b"<r/>", "XML document does not contain a root element"),
    ],
)
def test_documents_without_root(data, message):
    from lxml import etree

    with pytest.raises((ValueError, etree.XMLSyntaxError), match=message):
        rewrite(data)


def test_record_limits_pass_at_the_limit_and_fail_one_past(monkeypatch):
    monkeypatch.setattr(limits, "_MAX_XML_RECORD_ELEMENTS", 3)
    assert rewrite(b"<root><r><a/><b/></r></root>")
    with pytest.raises(ValueError, match="XML record has more than 3 elements"):
        rewrite(b"<root><r><a/><b/><!--c--></r></root>")
    monkeypatch.setattr(limits, "_MAX_XML_RECORD_CHARACTERS", 5)
    assert rewrite(b'<root><r k="v">abc</r></root>')
    with pytest.raises(ValueError, match="XML record exceeds its regeneration text limit"):
        rewrite(b'<root><r k="v">abcd</r></root>')


def test_epilog_limit(monkeypatch):
    monkeypatch.setattr(limits, "_MAX_XML_EPILOG_BYTES", len(b"<!--ab-->"))
    assert rewrite(b"<root/><!--ab-->")
    with pytest.raises(ValueError, match="XML epilog exceeds its regeneration size limit"):
        rewrite(b"<root/><!--abc-->")


def test_cancelled_run_leaves_the_target_as_it_was(tmp_path):
    source = tmp_path / "in.xml"
    source.write_bytes(b"<root><r/></root>")
    target = tmp_path / "out.xml"
    target.write_bytes(b"old")
    event = threading.Event()
    event.set()
    with pytest.raises(AsyncExportCancelled):
        _stream_xml_rewrite(source, target, record_name="r", rewrite_record=lambda node: None, cancellation=event)
    assert target.read_bytes() == b"old"
    assert [path.name for path in tmp_path.iterdir()] == ["in.xml", "out.xml"] or sorted(p.name for p in tmp_path.iterdir()) == ["in.xml", "out.xml"]


def test_record_namespace_declarations_are_kept_only_where_new():
    data = (
        b'<root xmlns="urn:a" xmlns:p="urn:p"><r p:k="1"/><r xmlns:p="urn:other" p:k="2"/>'
        b'<r xmlns:q="urn:q"><q:x/></r><r xmlns:p="urn:p"/></root>'
    )
    result = rewrite(data)
    assert result.endswith(
        b'<root xmlns="urn:a" xmlns:p="urn:p"><r p:k="1"/><r xmlns:p="urn:other" p:k="2"/>'
        b'<r xmlns:q="urn:q"><q:x/></r><r/></root>'
    )


def test_entity_references_outside_records_are_kept():
    data = b'<!DOCTYPE root [<!ENTITY e "E">]><root>a&e;b<x>&e;</x>&e;</root>'
    result = rewrite(data)
    assert result.endswith(b'<!DOCTYPE root [<!ENTITY e "E">]>\n<root>a&e;b<x>&e;</x>&e;</root>')
