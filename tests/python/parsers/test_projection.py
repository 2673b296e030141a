import copy
import importlib
import sys
import types
from enum import Enum

import pytest

from varno.data.structure import CodePart, Data, Tags, TargetData, TargetTags, TextPart
from varno.data.tag_types import TieData, TieType
from varno.parsers.projection import project_data, project_items


class TagSyntax(str, Enum):
    NATIVE = "native"
    HTML = "html"
    XLIFF_12 = "xliff-1.2"
    DOCX = "docx"


class UnsupportedTagPolicy(str, Enum):
    ERROR = "error"
    PLACEHOLDER = "placeholder"
    DROP = "drop"


class TagIntegrityError(ValueError):
    pass


class Segment:
    def __init__(self, text, parts, tag_map, syntax):
        self.text, self.parts, self.tag_map, self.syntax = text, parts, tag_map, syntax


def segment_from_legacy(text, parts, tag_map, *, syntax):
    return Segment(text, parts, tag_map, syntax)


def render_segment(segment, syntax, *, native_syntax, unsupported_tags):
    """Renders code parts as [id] in html and by the policy in docx."""
    output = native_syntax if syntax is TagSyntax.NATIVE else syntax
    if not segment.parts:
        return segment.text
    pieces = []
    for part in segment.parts:
        if isinstance(part, TextPart):
            pieces.append(part.value)
        elif output is TagSyntax.HTML:
            pieces.append(f"[{part.ref}]")
        elif unsupported_tags is UnsupportedTagPolicy.ERROR:
            raise TagIntegrityError(f"Inline code {part.ref!r} cannot be represented as {output.value}")
        elif unsupported_tags is UnsupportedTagPolicy.PLACEHOLDER:
            pieces.append(f'&lt;varno-code id="{part.ref}"/&gt;')
    return "".join(pieces)


class PlaceholderCalls:
    def __init__(self):
        self.calls = []

    def project_data(self, data, **options):
        self.calls.append(options)
        result = copy.deepcopy(data)
        result.extensions["projected"] = "yes"
        return result


@pytest.fixture
def calls(monkeypatch):
    content = types.ModuleType("varno.types.content")
    content.TagSyntax = TagSyntax
    content.UnsupportedTagPolicy = UnsupportedTagPolicy
    content.TagIntegrityError = TagIntegrityError
    content.segment_from_legacy = segment_from_legacy
    content.render_segment = render_segment
    monkeypatch.setitem(sys.modules, "varno.types.content", content)
    recorder = PlaceholderCalls()
    placeholders = types.ModuleType("varno.placeholders")
    placeholders.project_data = recorder.project_data
    monkeypatch.setitem(sys.modules, "varno.placeholders", placeholders)
    return recorder.calls


OPTIONS = {
    "tag_syntax": TagSyntax.NATIVE,
    "native_syntax": TagSyntax.HTML,
    "unsupported_tags": UnsupportedTagPolicy.ERROR,
}
OFF = {"runtime_placeholders": False, "inline_placeholders": False}


def tagged(text="Hi there"):
    tag_map = {"1": TieData(id="1", type=TieType.BR)}
    parts = [TextPart("Hi"), CodePart("1"), TextPart(" there")]
    return Data(
        source=text,
        target="Hallo",
        tags=Tags(source_tag_map=tag_map, target_tag_map=dict(tag_map), source_parts=parts,
                  target_parts=[TextPart("Hallo"), CodePart("1")]),
    )


class Source:
    def __init__(self, items):
        self.items = iter(items)
        self.closed = 0

    def __iter__(self):
        return self

    def __next__(self):
        return next(self.items)

    def close(self):
        self.closed += 1


def test_everything_off_passes_the_very_objects_through(calls):
    odd = ["not", "a pair"]
    pair = ("u1", Data(source="x"))
    out = list(project_items([odd, pair, 7], include_tags=False, **OPTIONS, **OFF))
    assert out[0] is odd and out[1] is pair and out[2] == 7
    assert calls == []


def test_pass_through_forwards_send_and_closes_the_source(calls):
    received = []

    def source():
        while True:
            received.append((yield "item"))

    generator = project_items(source(), include_tags=False, **OPTIONS, **OFF)
    assert next(generator) == "item"
    generator.send("hello")
    generator.close()
    assert received == ["hello"]


def test_placeholders_only_keep_the_legacy_form(calls):
    unit = tagged()
    ((unit_id, out),) = list(project_items([("u", unit)], include_tags=False, **OPTIONS))
    assert unit_id == "u" and out is not unit
    assert out.extensions["projected"] == "yes"
    assert out.source == "Hi there" and out.tags == unit.tags
    assert calls == [{"runtime_placeholders": True, "inline_placeholders": True, "syntaxes": None, "gettext_flags": None}]


@pytest.mark.parametrize(
    ("flags", "expected"),
    [(None, None), ("", None), ("c-format, fuzzy", ("c-format, fuzzy",)), ("absent", None)],
)
def test_gettext_flags_come_from_the_flags_extension(calls, flags, expected):
    unit = Data(source="x")
    if flags != "absent":
        unit.extensions["flags"] = flags
    list(project_items([("u", unit)], include_tags=False, placeholder_syntaxes=("printf",), **OPTIONS))
    assert calls[0]["gettext_flags"] == expected
    assert calls[0]["syntaxes"] == ("printf",)


def test_flags_of_another_type_are_refused(calls):
    unit = Data(source="x", extensions={"flags": 3})
    with pytest.raises(TypeError, match="str or None object expected; got int"):
        list(project_items([("u", unit)], include_tags=False, **OPTIONS))


def test_tags_only_render_the_callers_units_in_place(calls):
    unit = tagged()
    ((_, out),) = list(project_items([("u", unit)], include_tags=True, **OPTIONS, **OFF))
    assert out is unit
    assert (out.source, out.target) == ("Hi[1] there", "Hallo[1]")
    assert out.tags.source_parts[1] == CodePart("1")
    assert calls == []


def test_target_tags_alone_render_only_that_target(calls):
    unit = Data(
        source="Src",
        target="Tgt",
        targets={
            "de": TargetData(text="Ziel", tags=TargetTags(tag_map={}, parts=[TextPart("Ziel"), CodePart("9")])),
            "fr": TargetData(text=None, tags=TargetTags(parts=[CodePart("1")])),
            "it": TargetData(text="Meta", tags=None),
        },
    )
    ((_, out),) = list(project_items([("u", unit)], include_tags=True, **OPTIONS, **OFF))
    assert (out.source, out.target) == ("Src", "Tgt")
    assert out.targets["de"].text == "Ziel[9]"
    assert out.targets["fr"].text is None and out.targets["it"].text == "Meta"


def test_a_unit_without_target_keeps_it_none(calls):
    unit = tagged()
    unit.target = None
    ((_, out),) = list(project_items([("u", unit)], include_tags=True, **OPTIONS, **OFF))
    assert out.source == "Hi[1] there" and out.target is None


@pytest.mark.parametrize(
    ("policy", "expected"),
    [(UnsupportedTagPolicy.DROP, "Hi there"), (UnsupportedTagPolicy.PLACEHOLDER, 'Hi&lt;varno-code id="1"/&gt; there')],
)
def test_unsupported_tags_follow_the_policy(calls, policy, expected):
    unit = tagged()
    options = {**OPTIONS, "tag_syntax": TagSyntax.DOCX, "unsupported_tags": policy}
    ((_, out),) = list(project_items([("u", unit)], include_tags=True, **options, **OFF))
    assert out.source == expected


def test_an_error_ends_the_stream_after_the_items_before_it_and_closes_the_source(calls):
    source = Source([("a", Data(source="plain")), ("b", tagged()), ("c", Data(source="never"))])
    options = {**OPTIONS, "tag_syntax": TagSyntax.DOCX}
    generator = project_items(source, include_tags=True, **options, **OFF)
    assert next(generator)[0] == "a"
    with pytest.raises(TagIntegrityError):
        next(generator)
    assert source.closed == 1
    assert list(generator) == []


@pytest.mark.parametrize(
    ("item", "message"),
    [
        (["u", Data(source="x")], r"tuple\[str, varno.data.structure.Data\] object expected; got list"),
        (("u", Data(source="x"), 1), r"tuple\[str, varno.data.structure.Data\] object expected; got tuple"),
        ((1, Data(source="x")), "str object expected; got int"),
        (("u", "x"), "varno.data.structure.Data object expected; got str"),
    ],
)
def test_malformed_items_are_refused(calls, item, message):
    with pytest.raises(TypeError, match=message):
        list(project_items([item], include_tags=True, **OPTIONS))


def test_a_target_that_is_not_target_data_is_refused(calls):
    unit = Data(source="x", targets={"de": "Ziel"})
    with pytest.raises(TypeError, match="varno.data.structure.TargetData object expected; got str"):
        list(project_items([("u", unit)], include_tags=True, **OPTIONS, **OFF))


@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({"include_tags": 1}, "bool object expected; got int"),
        ({"tag_syntax": "html"}, "varno.types.content.TagSyntax object expected; got str"),
        ({"native_syntax": None}, "varno.types.content.TagSyntax object expected; got NoneType"),
        ({"unsupported_tags": "drop"}, "varno.types.content.UnsupportedTagPolicy object expected; got str"),
        ({"runtime_placeholders": None}, "bool object expected; got None"),
        ({"inline_placeholders": "yes"}, "bool object expected; got str"),
    ],
)
def test_options_are_checked_before_any_item_is_read(calls, options, message):
    source = Source([("u", Data(source="x"))])
    with pytest.raises(TypeError, match=message):
        project_items(source, **{"include_tags": True, **OPTIONS, **options})
    assert next(source)[0] == "u"


def test_closing_early_closes_the_source_and_an_unstarted_close_does_not(calls):
    source = Source([("a", Data(source="1")), ("b", Data(source="2"))])
    generator = project_items(source, include_tags=True, **OPTIONS)
    next(generator)
    generator.close()
    assert source.closed == 1

    untouched = Source([("a", Data(source="1"))])
    project_items(untouched, include_tags=True, **OPTIONS).close()
    assert untouched.closed == 0


def test_an_exhausted_stream_closes_the_source(calls):
    source = Source([("a", Data(source="1"))])
    assert len(list(project_items(source, include_tags=False, **OPTIONS))) == 1
    assert source.closed == 1


def test_a_non_iterable_is_refused_at_the_first_request(calls):
    generator = project_items(5, include_tags=True, **OPTIONS)
    with pytest.raises(TypeError):
        next(generator)


def test_project_data_renders_a_copy_and_leaves_the_argument(calls):
    unit = tagged()
    before = copy.deepcopy(unit)
    out = project_data(unit, **OPTIONS, **OFF)
    assert out is not unit and out.source == "Hi[1] there"
    assert unit == before

    plain = Data(source="no tags")
    copied = project_data(plain, **OPTIONS, **OFF)
    assert copied is not plain and copied == plain


def test_project_data_with_placeholders_uses_the_new_unit(calls):
    unit = tagged()
    out = project_data(unit, **OPTIONS)
    assert out.extensions["projected"] == "yes" and out.source == "Hi[1] there"
    assert unit.source == "Hi there" and "projected" not in unit.extensions


def test_project_data_leaves_the_argument_when_rendering_fails(calls):
    unit = tagged()
    before = copy.deepcopy(unit)
    with pytest.raises(TagIntegrityError):
        project_data(unit, **{**OPTIONS, "tag_syntax": TagSyntax.DOCX}, **OFF)
    assert unit == before


def test_project_data_refuses_what_is_not_a_unit(calls):
    with pytest.raises(TypeError, match="varno.data.structure.Data object expected; got dict"):
        project_data({"source": "x"}, **OPTIONS)


def _real(name):
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


@pytest.mark.skipif(_real("varno.types.content") is None, reason="varno.types.content is not built yet")
def test_untagged_units_pass_the_real_segment_model_unchanged():
    content = importlib.import_module("varno.types.content")
    unit = Data(source="a < b", target="c")
    ((_, out),) = list(
        project_items(
            [("u", unit)],
            include_tags=True,
            tag_syntax=content.TagSyntax.NATIVE,
            native_syntax=content.TagSyntax.HTML,
            unsupported_tags=content.UnsupportedTagPolicy.ERROR,
            **OFF,
        )
    )
    assert out is unit and (out.source, out.target) == ("a < b", "c")


@pytest.mark.skipif(_real("varno.types.content") is None, reason="varno.types.content is not built yet")
@pytest.mark.parametrize("policy", ["drop", "error"])
def test_a_code_that_docx_cannot_express_follows_the_real_policy(policy):
    content = importlib.import_module("varno.types.content")
    unit = tagged()
    options = {
        "tag_syntax": content.TagSyntax.DOCX,
        "native_syntax": content.TagSyntax.HTML,
        "unsupported_tags": content.UnsupportedTagPolicy(policy),
    }
    stream = project_items([("u", unit)], include_tags=True, **options, **OFF)
    if policy == "error":
        with pytest.raises(content.TagIntegrityError):
            list(stream)
    else:
        ((_, out),) = list(stream)
        assert out.source == "Hi there"
