import pytest
from lxml import etree

from varno.data.structure import AdjacentContext, Meta, TranslationStatus
from varno.tmx.reader.props import ParsedTmxProps, TmxProps

S = TranslationStatus
EMPTY = ParsedTmxProps(
    meta=Meta(), comments=[], previous_context=None, next_context=None, status=S.UNKNOWN, extensions={}
)


def tu(attributes: str = "", body: str = ""):
    return etree.fromstring(f"<tu {attributes}>{body}<tuv xml:lang='en'><seg>x</seg></tuv></tu>")


def prop(prop_type: str | None, text: str | None = None) -> str:
    type_attribute = "" if prop_type is None else f' type="{prop_type}"'
    return f"<prop{type_attribute}/>" if text is None else f"<prop{type_attribute}>{text}</prop>"


def comment_facts(comments):
    return [
        (
            c.context,
            c.timestamp,
            None if c.origin is None else (c.origin.system, c.origin.project, c.origin.creator_id),
            c.context_key,
        )
        for c in comments
    ]


def test_known_props():
    assert len(TmxProps()._known_props) == 21


@pytest.mark.parametrize("attributes", ["", 'creationid="bob"', 'creationid=""'])
def test_unit_without_metadata_takes_the_early_exit(attributes):
    assert TmxProps().parse_all(tu(attributes)) == EMPTY


def test_creator_with_a_date_gives_an_empty_comment():
    parsed = TmxProps().parse_all(tu('creationid="bob" creationdate="20240101T000000Z"'))
    assert comment_facts(parsed.comments) == [("", None, (None, None, "bob"), None)]
    assert parsed.meta.created == "20240101T000000Z"
    assert parsed.status is S.UNKNOWN


@pytest.mark.parametrize(
    ("props", "status"),
    [
        (prop("X-Status", "Approved") + prop("status", "bogus"), S.APPROVED),
        (prop("x-status", "draft") + prop("x-review-status", "final"), S.APPROVED),
        (prop("x-status", " Signed-Off "), S.APPROVED),
        (prop("x-status", "review"), S.REVIEWED),
        (prop("status", "complete"), S.TRANSLATED),
        (prop("status", "new"), S.NEW),
        (prop("status", "not-approved"), S.DRAFT),
        (prop("status", "rejected"), S.REJECTED),
        (prop("x-state", "approved"), S.UNKNOWN),
        (prop("status"), S.UNKNOWN),
    ],
)
def test_status(props, status):
    element = tu(body=props)
    parser = TmxProps()
    assert parser.parse_all(element).status is status
    assert parser.parse_status(element) is status


def test_status_from_values_is_exact_and_checks_types():
    parser = TmxProps()
    assert parser.status_from_values([]) is S.UNKNOWN
    assert parser.status_from_values(["Approved", "x"]) is S.UNKNOWN
    assert parser.status_from_values(["approved", "nonsense"]) is S.APPROVED
    with pytest.raises(TypeError):
        parser.status_from_values([1])


@pytest.mark.parametrize(
    ("prop_type", "expected"),
    [("status", True), ("x-status", True), ("x-review-status", True), ("X-Status", False), ("xstatus", False),
     ("y-status", False), ("x-statuses", False)],
)
def test_is_status_prop(prop_type, expected):
    assert TmxProps().is_status_prop(prop_type) is expected


def test_extensions_and_slots():
    element = tu(
        body=prop("x-Client Name", "Acme")
        + prop(None, "v")
        + prop("", "w")
        + prop("x-domain", " Legal ")
        + prop("x-project", " P ")
        + prop("x-po-msgid", "hello")
        + prop("x-a")
    )
    parser = TmxProps()
    parsed = parser.parse_all(element)
    assert parsed.extensions == {
        "property.x_client_name": "Acme",
        "property.unknown": "w",
        "domain": " Legal ",
        "property.x_po_msgid": "hello",
        "property.x_a": "",
        # Every one of them as read, gettext data aside, for a writer to give back.
        "tmx_props": '[["x-Client Name","Acme"],["","v"],["","w"],["x-domain"," Legal "],["x-project"," P "],["x-a",""]]',
    }
    assert list(parsed.extensions)[1] == "property.unknown"
    assert parsed.comments[0].origin.project == " P "
    assert parser.parse_extensions(element) == {
        "property.x_client_name": "Acme",
        "property.unknown": "w",
        "property.x_po_msgid": "hello",
        "property.x_a": "",
    }


@pytest.mark.parametrize(
    ("usagecount", "count", "raw"),
    [
        ("12", 12, "12"),
        ("12a", None, "12a"),
        ("-1", None, "-1"),
        (" 5", None, " 5"),
        ("\u00b2", None, "\u00b2"),
        ("\u0663", 3, "\u0663"),
        ("123456789012345678901234567890", 123456789012345678901234567890, "123456789012345678901234567890"),
    ],
)
def test_usage_count(usagecount, count, raw):
    parser = TmxProps()
    element = tu(f'usagecount="{usagecount}"')
    meta = parser.parse_all(element).meta
    assert meta.usage_count == count
    assert meta.extensions == {"usage_count_raw": raw}
    assert parser.parse_meta(element) == meta


def test_empty_usage_count_and_change_id():
    parser = TmxProps()
    assert parser.parse_all(tu('usagecount=""')) == EMPTY
    parsed = parser.parse_all(tu('changeid="ann"'))
    assert parsed.meta.extensions == {"change_id": "ann"}
    assert parser.parse_meta_extensions(tu('changeid="ann" usagecount="3"')) == {
        "change_id": "ann",
        "usage_count_raw": "3",
    }


def test_dates_are_kept_as_written():
    meta = TmxProps().parse_all(tu('lastusagedate="" creationdate="" changedate="yesterday"')).meta
    assert (meta.last_used, meta.created, meta.updated, meta.first_used) == ("", None, "yesterday", None)
    assert TmxProps().parse_meta(tu()) == Meta()


@pytest.mark.parametrize(
    ("body", "contexts"),
    [
        ("<note>   </note>", [""]),
        (prop("note"), [""]),
        ("<note></note>", []),
        ("<note/>", []),
        ("<note><x/>tail</note>", []),
        ("<note>First</note>" + prop("x-comment", "Second") + "<note>Third</note>", ["First", "Second", "Third"]),
        ("<note>Same</note><note>Same</note>", ["Same", "Same"]),
        ("<note>  padded text  </note>", ["padded text"]),
        ('<t:note xmlns:t="urn:t">ns</t:note>', ["ns"]),
        ("<!-- c --><?pi x?><note>n</note>", ["n"]),
    ],
)
def test_comments(body, contexts):
    parser = TmxProps()
    element = tu('changedate="d"', body)
    assert [c.context for c in parser.parse_all(element).comments] == contexts
    assert [c.context for c in parser.parse_comments(element)] == contexts


def test_note_inside_a_variant_is_not_seen():
    element = etree.fromstring("<tu><tuv xml:lang='en'><note>inner</note><seg>x</seg></tuv></tu>")
    assert TmxProps().parse_all(element) == EMPTY
    assert TmxProps().parse_comments(element) == []


def test_comments_share_origin_and_context():
    element = tu(
        'creationid="ann" changedate="20240102"',
        prop("X-Project", "Alpha") + "<note>n</note>" + prop("x-system", "Sys") + prop("note", "m"),
    )
    comments = TmxProps().parse_all(element).comments
    assert comment_facts(comments) == [
        ("n", "20240102", ("Sys", "Alpha", "ann"), None),
        ("m", "20240102", ("Sys", "Alpha", "ann"), None),
    ]
    assert comments[0].origin is comments[1].origin
    assert comment_facts(TmxProps().parse_comments(element)) == comment_facts(comments)


def test_context_key_alone():
    element = tu(body=prop("x-key", "greeting.title"))
    expected = [("", None, None, "greeting.title")]
    assert comment_facts(TmxProps().parse_all(element).comments) == expected
    assert comment_facts(TmxProps().parse_comments(element)) == expected
    element = tu(body=prop("x-context", "ctx"))
    assert comment_facts(TmxProps().parse_all(element).comments) == [("", None, None, "ctx")]


def test_creator_alone_differs_between_comments_and_parse_all():
    element = tu('creationid="ann"')
    assert TmxProps().parse_all(element).comments == []
    assert comment_facts(TmxProps().parse_comments(element)) == [("", None, (None, None, "ann"), None)]
    assert TmxProps().parse_comments(tu()) == []


@pytest.mark.parametrize(
    ("props", "previous", "following"),
    [
        (prop("x-previous-source", "a") + prop("x-previous-source-text", "b"), AdjacentContext(source="b"), None),
        (prop("x-previous-source-text", "b") + prop("x-previous-source", "a"), AdjacentContext(source="a"), None),
        (prop("x-previous-id"), None, None),
        (prop("x-previous-id") + prop("x-previous-source", "s"), AdjacentContext(unit_id="", source="s"), None),
        (prop("x-next-id", "u7"), None, AdjacentContext(unit_id="u7")),
        (prop("x-next-target", " spaced "), None, AdjacentContext(target=" spaced ")),
        (
            prop("x-previous-target-text", "pt") + prop("x-next-source-text", "ns") + prop("x-next-id", "n1"),
            AdjacentContext(target="pt"),
            AdjacentContext(unit_id="n1", source="ns"),
        ),
    ],
)
def test_adjacent_context(props, previous, following):
    element = tu(body=props + "<!-- c -->")
    parsed = TmxProps().parse_all(element)
    assert (parsed.previous_context, parsed.next_context) == (previous, following)
    assert TmxProps().parse_adjacent_context(element) == (previous, following)


def test_adjacent_context_inside_a_variant_is_not_seen():
    element = etree.fromstring("<tu><tuv xml:lang='en'><prop type='x-next-id'>u</prop><seg/></tuv></tu>")
    assert TmxProps().parse_adjacent_context(element) == (None, None)


def test_normalize_key():
    assert TmxProps()._normalize_key("x-Client Name") == "x_client_name"
