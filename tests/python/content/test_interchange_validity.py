"""Rendered inline codes checked against the rules of each interchange format.

The element and attribute declarations below restate the inline elements of
TMX 1.4 (its DTD), XLIFF 1.2 (its strict schema) and XLIFF 2.0/2.1 (its core
schema); the cross-reference rules that a DTD cannot state are checked in
Python.
"""

import io

import pytest
from lxml import etree

from varno.data.structure import CodePart, TextPart
from varno.types.content import (
    InlineCode,
    InlineCodeKind,
    InlineSemantic,
    NativeCode,
    Segment,
    TagSyntax,
    render_segment,
)

TMX_DTD = """
<!ELEMENT seg (#PCDATA | bpt | ept | it | ph | hi)*>
<!ELEMENT bpt (#PCDATA | sub)*>
<!ATTLIST bpt i CDATA #REQUIRED x CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT ept (#PCDATA | sub)*>
<!ATTLIST ept i CDATA #REQUIRED>
<!ELEMENT it (#PCDATA | sub)*>
<!ATTLIST it pos (begin | end) #REQUIRED x CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT ph (#PCDATA | sub)*>
<!ATTLIST ph x CDATA #IMPLIED assoc CDATA #IMPLIED type CDATA #IMPLIED>
<!ELEMENT hi (#PCDATA | bpt | ept | it | ph | hi)*>
<!ELEMENT sub (#PCDATA | bpt | ept | it | ph | hi)*>
"""

XLIFF_12_DTD = """
<!ELEMENT source (#PCDATA | g | bpt | ept | ph | it | mrk | x | bx | ex)*>
<!ELEMENT bpt (#PCDATA | sub)*>
<!ATTLIST bpt id CDATA #REQUIRED rid NMTOKEN #IMPLIED ctype CDATA #IMPLIED crc CDATA #IMPLIED
    xid CDATA #IMPLIED equiv-text CDATA #IMPLIED>
<!ELEMENT ept (#PCDATA | sub)*>
<!ATTLIST ept id CDATA #REQUIRED rid NMTOKEN #IMPLIED crc CDATA #IMPLIED
    xid CDATA #IMPLIED equiv-text CDATA #IMPLIED>
<!ELEMENT ph (#PCDATA | sub)*>
<!ATTLIST ph id CDATA #REQUIRED ctype CDATA #IMPLIED crc CDATA #IMPLIED assoc CDATA #IMPLIED
    xid CDATA #IMPLIED equiv-text CDATA #IMPLIED>
<!ELEMENT it (#PCDATA | sub)*>
<!ATTLIST it id CDATA #REQUIRED pos (open | close) #REQUIRED rid NMTOKEN #IMPLIED ctype CDATA #IMPLIED
    crc CDATA #IMPLIED xid CDATA #IMPLIED equiv-text CDATA #IMPLIED>
<!ELEMENT sub (#PCDATA)>
<!ELEMENT g (#PCDATA)>
<!ELEMENT mrk (#PCDATA)>
<!ELEMENT x EMPTY>
<!ELEMENT bx EMPTY>
<!ELEMENT ex EMPTY>
"""

XLIFF_2_DTD = """
<!ELEMENT source (#PCDATA | sc | ec | ph | pc | mrk | sm | em | cp)*>
<!ELEMENT sc EMPTY>
<!ATTLIST sc id NMTOKEN #REQUIRED isolated (yes | no) #IMPLIED equiv CDATA #IMPLIED disp CDATA #IMPLIED
    dataRef NMTOKEN #IMPLIED type CDATA #IMPLIED subType CDATA #IMPLIED>
<!ELEMENT ec EMPTY>
<!ATTLIST ec id NMTOKEN #IMPLIED startRef NMTOKEN #IMPLIED isolated (yes | no) #IMPLIED equiv CDATA #IMPLIED
    disp CDATA #IMPLIED dataRef NMTOKEN #IMPLIED type CDATA #IMPLIED subType CDATA #IMPLIED>
<!ELEMENT ph EMPTY>
<!ATTLIST ph id NMTOKEN #REQUIRED equiv CDATA #IMPLIED disp CDATA #IMPLIED dataRef NMTOKEN #IMPLIED
    type CDATA #IMPLIED subType CDATA #IMPLIED>
<!ELEMENT pc (#PCDATA)>
<!ELEMENT mrk (#PCDATA)>
<!ELEMENT sm EMPTY>
<!ELEMENT em EMPTY>
<!ELEMENT cp EMPTY>
"""

SAFE_PARSER = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False)


def parse(root, rendered, dtd):
    element = etree.fromstring(f"<{root}>{rendered}</{root}>", SAFE_PARSER)
    declarations = etree.DTD(io.StringIO(dtd))
    assert declarations.validate(element), (rendered, declarations.error_log.filter_from_errors())
    return element


def check_tmx(rendered):
    seg = parse("seg", rendered, TMX_DTD)
    begins = [element.get("i") for element in seg.iter("bpt")]
    ends = [element.get("i") for element in seg.iter("ept")]
    assert all(value.isdigit() for value in begins + ends)
    assert len(set(begins)) == len(begins) and sorted(begins) == sorted(ends)
    order = [(element.tag, element.get("i")) for element in seg.iter("bpt", "ept")]
    for number in begins:
        assert order.index(("bpt", number)) < order.index(("ept", number))


def check_xliff_12(rendered):
    source = parse("source", rendered, XLIFF_12_DTD)
    begin_rids = [element.get("rid") for element in source.iter("bpt") if element.get("rid") is not None]
    assert len(set(begin_rids)) == len(begin_rids)
    end_rids = [element.get("rid") for element in source.iter("ept") if element.get("rid") is not None]
    assert len(set(end_rids)) == len(end_rids)
    order = [(element.tag, element.get("rid")) for element in source.iter("bpt", "ept")]
    for rid in end_rids:
        assert rid in begin_rids and order.index(("bpt", rid)) < order.index(("ept", rid))


def check_xliff_2(rendered):
    source = parse("source", rendered, XLIFF_2_DTD)
    starts = {element.get("id"): element.get("isolated") == "yes" for element in source.iter("sc")}
    referenced = []
    for element in source.iter("ec"):
        if element.get("isolated") == "yes":
            assert element.get("id") is not None and element.get("startRef") is None
        else:
            assert element.get("id") is None and starts.get(element.get("startRef")) is False
            referenced.append(element.get("startRef"))
    assert len(set(referenced)) == len(referenced)
    assert sorted(referenced) == sorted(key for key, isolated in starts.items() if not isolated)


CHECKS = {
    TagSyntax.TMX_14: check_tmx,
    TagSyntax.XLIFF_12: check_xliff_12,
    TagSyntax.XLIFF_20: check_xliff_2,
    TagSyntax.XLIFF_21: check_xliff_2,
}

OPEN, CLOSE, STANDALONE = InlineCodeKind.OPEN, InlineCodeKind.CLOSE, InlineCodeKind.STANDALONE


def build(*specs):
    """Each spec is text, or (id, kind, pair id[, equivalent text])."""
    parts, codes = [], {}
    for spec in specs:
        if isinstance(spec, str):
            parts.append(TextPart(spec))
            continue
        code_id, kind, pair_id, *equivalent = spec
        native = NativeCode(TagSyntax.HTML, "b", payload="<b>", equivalent_text=equivalent[0] if equivalent else None)
        parts.append(CodePart(code_id))
        codes[code_id] = InlineCode(code_id, kind, InlineSemantic.GENERIC, pair_id, None, 0, 0, native)
    return Segment(parts, codes)


SEGMENTS = {
    "pair": build("a", ("1", OPEN, "1"), "b", ("2", CLOSE, "1"), "c"),
    "nested": build(("1", OPEN, "p"), ("2", OPEN, "q"), "x", ("3", CLOSE, "q"), ("4", CLOSE, "p")),
    "two-pairs": build(("1", OPEN, "p"), ("2", CLOSE, "p"), ("3", OPEN, "q"), ("4", CLOSE, "q")),
    "equivalent-texts": build(("1", OPEN, "p", "<"), "x", ("2", CLOSE, "p", '"'), ("3", STANDALONE, None, "&")),
    "open-without-pair-id": build(("1", OPEN, None), "x"),
    "close-without-pair-id": build("x", ("1", CLOSE, None)),
    "close-before-open": build(("1", CLOSE, "p"), "x", ("2", OPEN, "p")),
    "open-beside-standalone": build(("1", OPEN, "p"), ("2", STANDALONE, "p"), "x"),
    "one-open-two-closes": build(("1", OPEN, "p"), "x", ("2", CLOSE, "p"), ("3", CLOSE, "p")),
    "reused-pair-id": build(("1", OPEN, "p"), "x", ("2", CLOSE, "p"), ("3", OPEN, "p"), "y", ("4", CLOSE, "p")),
    "reused-pair-id-nested": build(("1", OPEN, "p"), ("2", OPEN, "p"), "x", ("3", CLOSE, "p"), ("4", CLOSE, "p")),
    # The rid a reused pair id would get first is itself a pair id here.
    "reused-pair-id-beside-suffixed-id": build(
        ("1", OPEN, "p"), ("2", CLOSE, "p"), ("3", OPEN, "p"), ("4", CLOSE, "p"), ("5", OPEN, "p-2"), ("6", CLOSE, "p-2"),
    ),
    "isolated": build(("1", InlineCodeKind.ISOLATED_CLOSE, "p"), "x", ("2", InlineCodeKind.ISOLATED_OPEN, "q")),
    "annotation": build(("1", InlineCodeKind.ANNOTATION_OPEN, "m"), "x", ("2", InlineCodeKind.ANNOTATION_CLOSE, "m")),
}


@pytest.mark.parametrize("syntax", list(CHECKS))
@pytest.mark.parametrize("name", list(SEGMENTS))
def test_rendered_codes_follow_the_format_rules(name, syntax):
    CHECKS[syntax](render_segment(SEGMENTS[name], syntax, native_syntax=TagSyntax.HTML))


@pytest.mark.parametrize(
    "name, syntax, expected",
    [
        ("nested", TagSyntax.TMX_14,
         '<bpt i="1">&lt;b&gt;</bpt><bpt i="2">&lt;b&gt;</bpt>x<ept i="2">&lt;b&gt;</ept><ept i="1">&lt;b&gt;</ept>'),
        ("close-before-open", TagSyntax.TMX_14, '<it pos="end">&lt;b&gt;</it>x<it pos="begin">&lt;b&gt;</it>'),
        ("open-beside-standalone", TagSyntax.XLIFF_12,
         '<it id="1" rid="p" pos="open">&lt;b&gt;</it><ph id="2">&lt;b&gt;</ph>x'),
        ("isolated", TagSyntax.XLIFF_21, '<ec id="1" isolated="yes"/>x<sc id="2" isolated="yes"/>'),
        ("one-open-two-closes", TagSyntax.XLIFF_20, '<sc id="1"/>x<ec startRef="1"/><ec id="3" isolated="yes"/>'),
        ("equivalent-texts", TagSyntax.XLIFF_20, '<sc id="1" equiv="&lt;"/>x<ec startRef="1" equiv="&quot;"/><ph id="3" equiv="&amp;"/>'),
    ],
)
def test_unmatched_ends_are_written_as_isolated_codes(name, syntax, expected):
    assert render_segment(SEGMENTS[name], syntax, native_syntax=TagSyntax.HTML) == expected


B = "&lt;b&gt;"


@pytest.mark.parametrize(
    "name, syntax, expected",
    [
        ("reused-pair-id", TagSyntax.XLIFF_12,
         f'<bpt id="1" rid="p">{B}</bpt>x<ept id="2" rid="p">{B}</ept>'
         f'<bpt id="3" rid="p-2">{B}</bpt>y<ept id="4" rid="p-2">{B}</ept>'),
        ("reused-pair-id", TagSyntax.TMX_14,
         f'<bpt i="1">{B}</bpt>x<ept i="1">{B}</ept><bpt i="2">{B}</bpt>y<ept i="2">{B}</ept>'),
        ("reused-pair-id", TagSyntax.XLIFF_21, '<sc id="1"/>x<ec startRef="1"/><sc id="3"/>y<ec startRef="3"/>'),
        ("reused-pair-id", TagSyntax.XLIFF_20, '<sc id="1"/>x<ec startRef="1"/><sc id="3"/>y<ec startRef="3"/>'),
        ("reused-pair-id-nested", TagSyntax.XLIFF_12,
         f'<bpt id="1" rid="p">{B}</bpt><bpt id="2" rid="p-2">{B}</bpt>x'
         f'<ept id="3" rid="p-2">{B}</ept><ept id="4" rid="p">{B}</ept>'),
        ("reused-pair-id-nested", TagSyntax.TMX_14,
         f'<bpt i="1">{B}</bpt><bpt i="2">{B}</bpt>x<ept i="2">{B}</ept><ept i="1">{B}</ept>'),
        ("reused-pair-id-nested", TagSyntax.XLIFF_21, '<sc id="1"/><sc id="2"/>x<ec startRef="2"/><ec startRef="1"/>'),
        ("reused-pair-id-beside-suffixed-id", TagSyntax.XLIFF_12,
         f'<bpt id="1" rid="p">{B}</bpt><ept id="2" rid="p">{B}</ept>'
         f'<bpt id="3" rid="p-3">{B}</bpt><ept id="4" rid="p-3">{B}</ept>'
         f'<bpt id="5" rid="p-2">{B}</bpt><ept id="6" rid="p-2">{B}</ept>'),
    ],
)
def test_a_reused_pair_id_pairs_each_end_with_the_start_it_closes(name, syntax, expected):
    assert render_segment(SEGMENTS[name], syntax, native_syntax=TagSyntax.HTML) == expected
