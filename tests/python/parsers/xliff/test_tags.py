import pytest
from lxml import etree

from varno.data.structure import CodePart, TextPart
from varno.xliff.reader.tags import XliffTagParser

XLIFF12 = "urn:oasis:names:tc:xliff:document:1.2"


def element(markup: str):
    """A `source` element in the XLIFF 1.2 namespace around the given content."""
    return etree.fromstring(f'<source xmlns="{XLIFF12}">{markup}</source>')


def parse(markup: str):
    return XliffTagParser().parse_fast(element(markup))


def shape(parts, tag_map):
    """Parts as text, with each code written as its type."""
    out = []
    for part in parts:
        if isinstance(part, TextPart):
            out.append(part.value)
        else:
            out.append(f"[{tag_map[part.ref].type.value}]")
    return "".join(out)


def test_worked_example_gives_text_codes_and_parts():
    text, tag_map, parts = parse('T1<g id="1" ctype="bold">T2</g>T3<x id="2"/>T4')
    assert text == "T1T2T3T4"
    assert parts == [
        TextPart("T1"), CodePart("c0"), TextPart("T2"), CodePart("c1"),
        TextPart("T3"), CodePart("c2"), TextPart("T4"),
    ]
    assert list(tag_map) == ["c0", "c1", "c2"]
    opening, closing, single = tag_map["c0"], tag_map["c1"], tag_map["c2"]
    assert (opening.type.value, opening.position, opening.order, opening.pair_id) == ("b.open", 2, 0, "p0")
    assert (closing.type.value, closing.position, closing.order, closing.pair_id) == ("b.close", 4, 1, "p0")
    assert (single.type.value, single.position, single.order, single.pair_id) == ("custom.standalone", 6, 2, None)
    assert list(opening.attributes.items()) == [("id", "1"), ("ctype", "bold")]
    assert closing.attributes == opening.attributes
    assert (opening.original_name, opening.original_text) == ("g", None)
    assert (closing.original_name, closing.original_text) == ("g", None)
    assert (single.original_name, single.original_text, single.attributes) == ("x", None, {"id": "2"})
    assert {code.attribute_data for code in tag_map.values()} == {""}


@pytest.mark.parametrize(
    "markup, text",
    [("", ""), ("plain &amp; simple", "plain & simple"), ("<![CDATA[a<b]]>", "a<b")],
)
def test_element_without_child_nodes_gives_no_parts(markup, text):
    assert parse(markup) == (text, {}, [])


@pytest.mark.parametrize("name", ["g", "mrk", "pc", "sub"])
def test_empty_structural_element_still_opens_and_closes(name):
    text, tag_map, parts = parse(f"a<{name}/>b")
    assert text == "ab"
    assert parts == [TextPart("a"), CodePart("c0"), CodePart("c1"), TextPart("b")]
    assert [(c.type.value, c.position) for c in tag_map.values()] == [("custom.open", 1), ("custom.close", 1)]


def test_atomic_content_stays_out_of_the_text():
    text, tag_map, parts = parse('a<bpt id="1">&lt;b&gt;<sub>x</sub></bpt>b<ept id="1">&lt;/b&gt;</ept>c<ph id="2">{0}</ph>')
    assert text == "abc"
    assert shape(parts, tag_map) == "a[custom.open]b[custom.close]c[custom.standalone]"
    assert [c.position for c in tag_map.values()] == [1, 2, 3]
    # A code keeps its whole content: the sub-flow's text, and its markup.
    assert [c.original_text for c in tag_map.values()] == ["<b>x", "</b>", "{0}"]
    assert tag_map["c0"].attributes["varno.code.markup"] == "&lt;b&gt;<sub>x</sub>"
    # bpt and ept of one id pair up.
    assert tag_map["c0"].pair_id == tag_map["c1"].pair_id == "p0"


@pytest.mark.parametrize(
    "markup, expected",
    [
        # An XLIFF element outside both sets is a container once it has any content.
        ("<foo> </foo>", "[custom.open] [custom.close]"),
        ("<foo/>", "[custom.standalone]"),
        # Foreign elements: content decides, even under an atomic name.
        ('<o:ph xmlns:o="urn:other">in</o:ph>', "[custom.open]in[custom.close]"),
        ('<o:ph xmlns:o="urn:other"/>', "[custom.standalone]"),
        ('<o:g xmlns:o="urn:other"/>', "[custom.open][custom.close]"),
        # An empty foreign bpt is a single opening code.
        ('<o:bpt xmlns:o="urn:other"/>', "[custom.open]"),
        ("<bx/><ex/><sc/><ec/><it/>", "[custom.open][custom.close][custom.open][custom.close][custom.standalone]"),
    ],
)
def test_container_or_single_code(markup, expected):
    text, tag_map, parts = parse(markup)
    assert shape(parts, tag_map) == expected


@pytest.mark.parametrize(
    "attributes, open_type",
    [
        ('ctype="BOLD"', "b.open"),
        ('ctype="x-italic"', "i.open"),
        ('ctype="fmt:emphasis"', "em.open"),
        ('ctype="" type="strong"', "strong.open"),
        ('type="fmt:bold"', "b.open"),
        ('ctype="x-link"', "custom.open"),
        ("", "custom.open"),
    ],
)
def test_semantic_type_of_containers(attributes, open_type):
    _, tag_map, _ = parse(f"<g {attributes}>x</g>")
    assert tag_map["c0"].type.value == open_type
    assert tag_map["c1"].type.value == open_type.replace(".open", ".close")


def test_atomic_types_ignore_ctype():
    _, tag_map, _ = parse('<bpt id="1" ctype="bold">b</bpt>')
    assert tag_map["c0"].type.value == "custom.open"


@pytest.mark.parametrize(
    "markup, pair_ids",
    [
        # XLIFF 1.2: bpt/ept and bx/ex by rid, else by id.
        ('<bpt rid="5" id="1">a</bpt><ept rid="5" id="2">b</ept>', ["p0", "p0"]),
        ('<bpt id="3">a</bpt><ept id="3">b</ept>', ["p0", "p0"]),
        ('<bpt rid="" id="3">a</bpt><ept id="3">b</ept>', ["p0", "p0"]),
        ('<bx id="1" rid="7"/>a<ex id="2" rid="7"/>', ["p0", "p0"]),
        # XLIFF 2: ec names its sc by startRef.
        ('<sc id="1"/>bold<ec startRef="1"/>', ["p0", "p0"]),
        ('<sc id="1"/>a<sc id="2"/>b<ec startRef="2"/><ec startRef="1"/>', ["p0", "p1", "p1", "p0"]),
        # Each container is a pair of its own, whatever its ids or ctype.
        ('<g ctype="x-a">a</g><g ctype="x-a">b</g>', ["p0", "p0", "p1", "p1"]),
        ('<g id="1">a</g><bpt id="1">b</bpt>c<ept id="1">d</ept>', ["p0", "p0", "p1", "p1"]),
        # Codes that stand alone have no pair, ids or not.
        ('<x id="9"/><g id="1">a</g><x id="9"/>', [None, "p0", "p0", None]),
        # A code whose partner is elsewhere (another segment) is isolated.
        ('<sc id="7" isolated="yes"/>x', [None]),
        ('x<ec id="7" isolated="yes"/>', [None]),
        ('<sc id="7"/>x', [None]),
        ('x<ec startRef="7"/>', [None]),
        ('<bpt id="1">a</bpt>b<ept id="2">c</ept>', [None, None]),
        # Families do not pair across each other.
        ('<bpt id="1">a</bpt>b<ec startRef="1"/>', [None, None]),
    ],
)
def test_pair_ids(markup, pair_ids):
    _, tag_map, _ = parse(markup)
    assert [code.pair_id for code in tag_map.values()] == pair_ids


def test_attribute_names_are_qualified():
    text, tag_map, _ = parse(
        '<x xmlns:a="urn:x" xmlns:b="urn:x" xmlns:m="urn:m" id="1" xml:lang="de" b:k="v" m:z="w"/>'
    )
    assert tag_map["c0"].attributes == {"id": "1", "xml:lang": "de", "b:k": "v", "m:z": "w"}


def test_namespace_data_and_prefixed_name():
    _, tag_map, _ = parse('<my:ph xmlns:my="urn:m" xmlns:u="urn:unused"/>')
    code = tag_map["c0"]
    assert code.original_name == "my:ph"
    assert code.attribute_data == "varno:xml-namespaces\nmy=urn:m"


def test_source_and_target_count_from_zero_each():
    parser = XliffTagParser()
    first = parser.parse_fast(element('<g id="a">x</g>'))
    second = parser.parse_fast(element('<g id="b">y</g>'))
    assert list(first[1]) == list(second[1]) == ["c0", "c1"]
    assert second[1]["c0"].pair_id == "p0"


def test_comments_and_processing_instructions_are_not_content():
    text, tag_map, parts = parse("Hello <!-- note --><?pi x?>world<x id='1'/>!")
    assert text == "Hello world!"
    assert parts == [TextPart("Hello world"), CodePart("c0"), TextPart("!")]
    # Only comments among the children: plain text, no parts.
    assert parse("a<!-- c -->b") == ("ab", {}, [])


def test_the_tail_of_the_parsed_element_is_not_read():
    root = etree.fromstring(f'<t xmlns="{XLIFF12}"><source>in<x/></source>outside</t>')
    text, _, parts = XliffTagParser().parse_fast(root[0])
    assert text == "in"
    assert parts == [TextPart("in"), CodePart("c0")]


def test_deep_nesting_is_walked():
    depth = 240
    markup = '<g id="1">' * depth + "core" + "</g>" * depth
    text, tag_map, parts = parse(markup)
    assert text == "core"
    assert len(tag_map) == 2 * depth
    assert tag_map[f"c{depth}"].position == 4


def test_both_codes_of_a_container_describe_the_element():
    _, tag_map, _ = parse('<o:span xmlns:o="urn:o" o:k="v" id="7">in</o:span>')
    opening, closing = tag_map["c0"], tag_map["c1"]
    for code in (opening, closing):
        assert code.attributes == {"o:k": "v", "id": "7"}
        assert code.attribute_data == "varno:xml-namespaces\no=urn:o"
        assert (code.original_name, code.original_text, code.pair_id) == ("o:span", None, "p0")
    assert (opening.position, closing.position) == (0, 2)
    # Each code owns its attribute map.
    closing.attributes["extra"] = "1"
    assert "extra" not in opening.attributes
