"""Units whose texts cannot hold a placeholder skip the placeholder engine;
what comes out must equal what the engine itself gives for them."""

import pytest

from varno import placeholders
from varno.data.structure import CodePart, Comment, Data, Plural, Tags, TargetData, TargetTags, TextPart
from varno.data.tag_types import TieData, TieType
from varno.parsers.projection import project_items
from varno.types.content import TagSyntax, UnsupportedTagPolicy

OPTIONS = {
    "include_tags": False,
    "tag_syntax": TagSyntax.NATIVE,
    "native_syntax": TagSyntax.XLIFF_12,
    "unsupported_tags": UnsupportedTagPolicy.ERROR,
}

TEXTS = [
    "",
    " ",
    "Plain words & more",
    "Größe der Datei — 日本語 🙂",
    "tabs\tand\nnewlines\r\n",
    "<b>markup</b> &lt;x&gt; @name #tag",
    "close } only ] and ) and :colon",
    "100%",
    "50 % off",
    "%%",
    "%d files",
    "%1 of %2",
    "%(name)s",
    "{0}",
    "{name} and {{escaped}}",
    "{",
    "$HOME and ${user}",
    "$",
    "a\\nb",
    "\\(value)",
    "~a and ~~",
    "~",
    "Café {count, plural, one {# item} other {# items}}",
    "https://example.com/a%20b",
]


def units():
    for text in TEXTS:
        yield Data(source=text)
        yield Data(source="Source", target=text, comments=[Comment(context="c")], extensions={"unit_id": "u"})
        yield Data(source="Source", targets={"de": TargetData(text=text), "fr": TargetData(text=None)})
    yield Data(source="Plain", extensions={"flags": "fuzzy"})
    yield Data(source="Plain", plural=Plural(variant="Plains", extensions={"gettext_index": "0"}))
    tag_map = {"1": TieData(id="1", type=TieType.BR)}
    yield Data(source="Hi there", tags=Tags(source_tag_map=tag_map, source_parts=[TextPart("Hi"), CodePart("1"),
                                                                                   TextPart(" there")]))
    yield Data(source="Hi", targets={"de": TargetData(text="Hallo", tags=TargetTags(tag_map=dict(tag_map),
                                                                                     parts=[TextPart("Hallo"), CodePart("1")]))})


@pytest.mark.parametrize("unit", list(units()), ids=lambda unit: repr(unit.source + "|" + str(unit.target)))
def test_the_fast_path_gives_what_the_engine_gives(unit):
    expected = placeholders.project_data(unit, gettext_flags=(unit.extensions["flags"],)
                                         if "flags" in unit.extensions else None)
    ((_, projected),) = list(project_items([("u", unit)], **OPTIONS))
    assert projected == expected


@pytest.mark.parametrize("text", ["Plain words & more", "Größe — 日本語", "<b>x</b>", ""])
def test_texts_without_placeholders_are_handed_on_as_they_are(text):
    unit = Data(source=text, target=text, targets={"de": TargetData(text=text)})
    ((_, projected),) = list(project_items([("u", unit)], **OPTIONS))
    assert projected is unit


def test_explicit_syntaxes_always_reach_the_engine():
    unit = Data(source="Plain")
    with pytest.raises(ValueError):
        list(project_items([("u", unit)], placeholder_syntaxes=["no-such-syntax"], **OPTIONS))
