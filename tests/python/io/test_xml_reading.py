import io

import pytest
from lxml import etree

from varno.io.xml_reading import (
    clear_element,
    element_children,
    find_child,
    is_tag,
    iterparse_safe,
    local_name,
    qualified_name,
    xml_namespace_data,
)

PREFIX_LINE = "varno:xml-namespaces\n"


@pytest.mark.parametrize(
    ("tag", "expected"),
    [
        ("{urn:a}b", "b"),
        ("b", "b"),
        ("", ""),
        ("{urn:a}", ""),
        ("{urn:a", "{urn:a"),
        (etree.Comment, ""),
        (None, ""),
    ],
)
def test_local_name(tag, expected):
    assert local_name(tag) == expected


def test_qualified_name_uses_the_prefix_only_when_there_is_one():
    root = etree.fromstring('<r xmlns:x="urn:x" xmlns="urn:d"><x:g/><g/></r>')
    prefixed, default = list(root)
    assert qualified_name(prefixed) == "x:g"
    assert qualified_name(default) == "g"


@pytest.mark.parametrize(
    ("tag", "expected"),
    [("tu", True), ("{urn:t}tu", True), ("{urn:t}tuv", False), ("xtu", False)],
)
def test_is_tag(tag, expected):
    assert is_tag(etree.Element(tag), "tu") is expected


def test_is_tag_refuses_a_comment_and_a_non_text_name():
    with pytest.raises(TypeError):
        is_tag(etree.Comment("c"), "tu")
    with pytest.raises(TypeError):
        is_tag(etree.Element("tu"), b"tu")


def test_namespace_data_keeps_the_prefixes_in_use_in_map_order():
    root = etree.fromstring('<r xmlns:x="urn:x" xmlns:y="urn:y" xmlns="urn:d"><x:e y:a="1"/></r>')
    assert xml_namespace_data(root[0]) == PREFIX_LINE + "x=urn:x\ny=urn:y"


def test_namespace_data_is_empty_without_prefix_or_namespaced_attribute():
    root = etree.fromstring('<r xmlns="urn:d" xmlns:x="urn:x"><e a="1"/></r>')
    assert xml_namespace_data(root[0]) == ""


def test_namespace_data_takes_the_first_prefix_bound_to_an_attribute_namespace():
    root = etree.fromstring('<r xmlns:p="urn:s" xmlns:q="urn:s"><e q:a="1"/><q:e p:a="1"/></r>')
    first, second = list(root)
    assert xml_namespace_data(first) == PREFIX_LINE + "p=urn:s"
    assert xml_namespace_data(second) == PREFIX_LINE + "p=urn:s\nq=urn:s"


def test_namespace_data_ignores_the_reserved_xml_namespace():
    root = etree.fromstring('<r><e xml:lang="de"/></r>')
    assert xml_namespace_data(root[0]) == ""


class _FakeElement:
    def __init__(self, prefix, nsmap, attrib):
        self.prefix = prefix
        self.nsmap = nsmap
        self.attrib = attrib


def test_namespace_data_with_kept_prefixes_missing_from_the_map_is_the_prefix_line():
    assert xml_namespace_data(_FakeElement("x", {}, {})) == PREFIX_LINE


@pytest.mark.parametrize(
    "element",
    [
        _FakeElement(None, [("x", "urn:x")], {}),
        _FakeElement(None, {1: "urn:x"}, {}),
        _FakeElement(None, {"x": 1}, {}),
        _FakeElement(None, {}, {1: "v"}),
    ],
)
def test_namespace_data_refuses_wrongly_typed_maps(element):
    with pytest.raises(TypeError):
        xml_namespace_data(element)


def test_namespace_data_decodes_byte_attribute_names():
    element = _FakeElement(None, {"y": "urn:y"}, {b"{urn:y}a": "v"})
    assert xml_namespace_data(element) == PREFIX_LINE + "y=urn:y"
    with pytest.raises(UnicodeDecodeError):
        xml_namespace_data(_FakeElement(None, {}, {b"\xff": "v"}))


def test_element_children_by_name_skips_comments_and_instructions():
    root = etree.fromstring('<r xmlns:n="urn:n"><!--c--><a/><?pi x?><n:a/><b/></r>')
    assert len(list(element_children(root))) == 5
    assert [qualified_name(c) for c in element_children(root, "a")] == ["a", "n:a"]
    assert find_child(root, "b").tag == "b"
    assert find_child(root, "z") is None
    assert find_child(etree.Element("e"), "a") is None


def test_child_helpers_check_the_name_type():
    root = etree.Element("r")
    with pytest.raises(TypeError):
        element_children(root, 1)
    with pytest.raises(TypeError):
        find_child(root, None)


def test_clear_element_drops_the_processed_siblings():
    root = etree.fromstring("<r><a>1</a><b/><c x='1'>t<d/></c><e/><f/></r>")
    third = root[2]
    clear_element(third)
    assert [child.tag for child in root] == ["c", "e", "f"]
    assert third.text is None and len(third) == 0 and not third.attrib
    clear_element(root)
    assert len(root) == 0


def test_iterparse_safe_does_not_expand_entities_or_reach_the_network(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("leaked")
    document = (
        f'<!DOCTYPE r [<!ENTITY ext SYSTEM "file://{secret}"><!ENTITY int "inner">]>'
        "<r><a>&ext;</a><b>&int;</b></r>"
    ).encode()
    texts = {}
    for _event, element in iterparse_safe(io.BytesIO(document), ("end",), tag=("a", "b")):
        texts[element.tag] = etree.tostring(element)
    assert b"leaked" not in texts["a"]
    assert texts["b"] == b"<b>&int;</b>"


def test_iterparse_safe_filters_tags_and_reads_paths(tmp_path):
    path = tmp_path / "doc.xml"
    path.write_bytes(b"<r><tu/><x/><tu/></r>")
    events = list(iterparse_safe(str(path), ("start",), tag=("tu",)))
    assert [element.tag for _event, element in events] == ["tu", "tu"]


def test_iterparse_safe_checks_its_arguments():
    with pytest.raises(TypeError):
        iterparse_safe(io.BytesIO(b"<r/>"), ["start"])
    with pytest.raises(TypeError):
        iterparse_safe(io.BytesIO(b"<r/>"), ("start",), tag=["r"])


def test_iterparse_safe_reports_malformed_xml_while_iterating():
    parser = iterparse_safe(io.BytesIO(b"<r><a></r>"), ("end",))
    with pytest.raises(etree.XMLSyntaxError):
        list(parser)
