import pytest
from lxml import etree

from varno.data.structure import CodePart, TextPart
from varno.data.tag_types import TieType
from varno.tmx.tag_kinds import TMX_TAG_MAP
from varno.tmx.tags import TmxTagParser

OPEN, CLOSE, ALONE = TieType.CUSTOM_OPEN, TieType.CUSTOM_CLOSE, TieType.CUSTOM_STANDALONE


def seg(markup: str, attributes: str = ""):
    return etree.fromstring(f"<seg{attributes}>{markup}</seg>")


def parse(markup: str, attributes: str = ""):
    return TmxTagParser().parse(seg(markup, attributes))


def codes(tag_map):
    """(id, type, position, order, pair id, original name, original text) of every code."""
    return [(c.id, c.type, c.position, c.order, c.pair_id, c.original_name, c.original_text) for c in tag_map.values()]


def shape(parts):
    return [p.value if isinstance(p, TextPart) else "#" + p.ref for p in parts]


def test_tag_map_table():
    assert list(TMX_TAG_MAP.items()) == [
        ("bpt", OPEN), ("ept", CLOSE), ("ph", ALONE), ("it", ALONE), ("ut", ALONE), ("x", ALONE),
    ]


@pytest.mark.parametrize("markup", ["", "plain text"])
def test_fast_path_without_children(markup):
    assert TmxTagParser().parse_fast(seg(markup)) == (markup, None, None)


def test_fast_path_with_only_a_comment_is_plain_text():
    assert TmxTagParser().parse_fast(seg("a<!-- note -->b<?pi x?>c")) == ("abc", None, None)


def test_parse_without_children():
    assert parse("text") == ("text", {}, [TextPart("text")])
    assert parse("") == ("", {}, [])


def test_worked_example():
    text, tag_map, parts = TmxTagParser().parse_fast(
        seg('Click <bpt i="1">&lt;b&gt;</bpt>here<ept i="1">&lt;/b&gt;</ept> <hi>now</hi>!')
    )
    assert text == "Click here now!"
    assert shape(parts) == ["Click ", "#c0", "here", "#c1", " ", "#c2", "now", "#c3", "!"]
    assert codes(tag_map) == [
        ("c0", OPEN, 6, 0, "p0", "bpt", "<b>"),
        ("c1", CLOSE, 10, 1, "p0", "ept", "</b>"),
        ("c2", OPEN, 11, 2, "p1", "hi", None),
        ("c3", CLOSE, 14, 3, "p1", "hi", None),
    ]
    assert tag_map["c0"].attributes == {"i": "1"}
    assert tag_map["c2"].attributes == {}


def test_lone_placeholder():
    text, tag_map, parts = parse('<ph x="1">{0}</ph>')
    assert text == ""
    assert parts == [CodePart("c0")]
    code = tag_map["c0"]
    assert codes(tag_map) == [("c0", ALONE, 0, 0, None, "ph", "{0}")]
    assert code.attributes == {"x": "1"}
    assert code.attribute_data == ""


def test_pair_ids_follow_first_appearance():
    _, tag_map, _ = parse('<bpt i="7">a</bpt>x<ept i="7">b</ept><bpt i="3">c</bpt>y<ept i="3">d</ept>')
    assert [c.pair_id for c in tag_map.values()] == ["p0", "p0", "p1", "p1"]


@pytest.mark.parametrize(
    ("attributes", "expected"),
    [
        (' pos="Begin"', OPEN),
        (' pos="END"', CLOSE),
        (' pos="middle"', ALONE),
        ("", ALONE),
    ],
)
def test_isolated_tag_position(attributes, expected):
    _, tag_map, _ = parse(f"<it{attributes}>x</it>")
    assert tag_map["c0"].type is expected
    assert tag_map["c0"].pair_id is None


@pytest.mark.parametrize(
    ("markup", "expected_type", "name"),
    [
        ("<BPT>x</BPT>", ALONE, "BPT"),
        ("<ut>x</ut>", ALONE, "ut"),
        ("<custom>x</custom>", ALONE, "custom"),
        ('<t:bpt xmlns:t="urn:t">x</t:bpt>', OPEN, "t:bpt"),
    ],
)
def test_element_kinds(markup, expected_type, name):
    _, tag_map, _ = parse(markup)
    assert tag_map["c0"].type is expected_type
    assert tag_map["c0"].original_name == name


def test_foreign_element_content_stays_out():
    text, tag_map, parts = parse('a<foo:bar xmlns:foo="urn:foo" foo:k="v">inner<ph/>more</foo:bar>b')
    assert text == "ab"
    assert list(tag_map) == ["c0"]
    code = tag_map["c0"]
    assert code.original_name == "foo:bar"
    # The code keeps its whole content: all its text, and its markup.
    assert code.original_text == "innermore"
    assert code.attributes == {"{urn:foo}k": "v", "varno.code.markup": "inner<ph/>more"}
    assert code.attribute_data == "varno:xml-namespaces\nfoo=urn:foo"
    assert shape(parts) == ["a", "#c0", "b"]


def test_namespaced_container_is_a_container():
    text, tag_map, _ = parse('<t:hi xmlns:t="urn:t">in</t:hi>')
    assert text == "in"
    assert [c.type for c in tag_map.values()] == [OPEN, CLOSE]


def test_nested_containers():
    text, tag_map, parts = parse("<hi>a<sub>b</sub>c</hi>")
    assert text == "abc"
    assert shape(parts) == ["#c0", "a", "#c1", "b", "#c2", "c", "#c3"]
    assert codes(tag_map) == [
        ("c0", OPEN, 0, 0, "p0", "hi", None),
        ("c1", OPEN, 1, 1, "p1", "sub", None),
        ("c2", CLOSE, 2, 2, "p1", "sub", None),
        ("c3", CLOSE, 3, 3, "p0", "hi", None),
    ]


def test_generated_pair_keys():
    parser = TmxTagParser()
    pair_ids: dict[str, str] = {}
    assert parser._container_pair_id(seg("x"), pair_ids) == "p0"
    assert parser._container_pair_id(seg("x"), pair_ids) == "p1"
    assert pair_ids == {"__generated_0": "p0", "__generated_1": "p1"}
    # A source pair id that happens to equal a generated key shares its pair.
    assert parser._normalize_pair_id("__generated_0", pair_ids) == "p0"
    assert parser._normalize_pair_id(None, pair_ids) is None


def test_inline_with_sub_child_keeps_its_whole_content():
    text, tag_map, parts = parse('<bpt i="1">&lt;a title="<sub>t <sub>u</sub></sub>"&gt;</bpt>x')
    assert text == "x"
    assert tag_map["c0"].original_text == '<a title="t u">'
    assert tag_map["c0"].attributes["varno.code.markup"] == '&lt;a title="<sub>t <sub>u</sub></sub>"&gt;'
    assert list(tag_map) == ["c0"]


@pytest.mark.parametrize(
    ("attributes", "pair_id"),
    [
        (' i="" id="7"', "p0"),
        (' id=""', "p0"),
        (' i=""', None),
        ("", None),
    ],
)
def test_pair_source_attributes(attributes, pair_id):
    _, tag_map, _ = parse(f"<ph{attributes}/>")
    assert tag_map["c0"].pair_id == pair_id


def test_i_and_id_name_the_same_pair():
    _, tag_map, _ = parse('<bpt i="" id="7"/><ept i="7"/>')
    assert [c.pair_id for c in tag_map.values()] == ["p0", "p0"]


def test_container_and_inline_with_same_i_share_a_pair():
    _, tag_map, _ = parse('<hi i="5">x</hi><bpt i="5"/>')
    assert [c.pair_id for c in tag_map.values()] == ["p0", "p0", "p0"]


def test_xml_attribute_keeps_braced_name_without_namespace_data():
    _, tag_map, _ = parse('<ph xml:space="preserve"/>')
    code = tag_map["c0"]
    assert code.attributes == {"{http://www.w3.org/XML/1998/namespace}space": "preserve"}
    assert code.attribute_data == ""


def test_adjacent_codes_and_wide_characters():
    text, tag_map, parts = parse("\U0001f600<ph/><ph/>é<ph/>")
    assert text == "\U0001f600é"
    assert [c.position for c in tag_map.values()] == [1, 1, 2]
    assert shape(parts) == ["\U0001f600", "#c0", "#c1", "é", "#c2"]


def test_comment_between_texts_keeps_one_text_part():
    text, tag_map, parts = parse("a<ph/>b<!-- c -->d")
    assert text == "abd"
    assert shape(parts) == ["a", "#c0", "bd"]
