"""Collection, priming, counting and the merge rules."""

import pytest

import varno.importers as importers
from varno.data.structure import Data, Tags, TargetData, TextPart, CodePart
from varno.data.tag_types import TieData, TieType


def _xliff_unit(source: str, locale: str, text: str, unit_id: str = "u1", resource: str = "f") -> Data:
    return Data(
        source,
        targets={locale: TargetData(text)},
        extensions={"unit_id": unit_id, "resource": resource, "resource_index": "0"},
    )


class _Closing:
    def __init__(self, items: list) -> None:
        self._items = iter(items)
        self.closed = False

    def __iter__(self):
        return self

    def __next__(self):
        return next(self._items)

    def close(self) -> None:
        self.closed = True


def test_repeated_ids_merge_into_the_first_and_keep_its_facts() -> None:
    first = Data("Hello", target="Hallo", extensions={"po_msgid": "Hello", "references": "a.c:1"})
    second = Data("", target="Servus", extensions={"po_msgid": "other", "flags": "fuzzy"})
    source = _Closing([("a", first), ("b", Data("B")), ("a", second)])
    collected = importers._collect_items(source, "Parsing X", False)
    assert list(collected) == ["a", "b"]
    merged = collected["a"]
    assert merged.target == "Hallo"
    # The unit that gave the text also gives the facts about it; new keys are added.
    assert merged.extensions == {"po_msgid": "Hello", "references": "a.c:1", "flags": "fuzzy"}
    assert source.closed


def test_identity_merge_joins_locales_and_respects_the_rules() -> None:
    de = _xliff_unit("Hello", "de", "Hallo")
    fr = _xliff_unit("Hello", "fr", "Bonjour", unit_id="u1")
    other_source = _xliff_unit("Bye", "fr", "Salut")
    again_de = _xliff_unit("Hello", "de", "Grüß dich")
    merged = importers._merge_xliff_identities({"a": de, "b": fr, "c": other_source, "d": again_de})
    assert list(merged) == ["a", "c", "d"]
    assert list(merged["a"].targets) == ["de", "fr"]
    assert not importers._can_merge_xliff_targets(Data("x"), Data("x"))
    assert importers._xliff_merge_identity(Data("x", extensions={"unit_id": "1"})) is None


@pytest.mark.parametrize("road", ["after collecting", "while collecting"])
def test_a_third_unit_of_one_identity_joins_the_first_unit_that_lacks_its_locale(road: str) -> None:
    units = [
        ("a", _xliff_unit("Hello", "de", "Hallo")),
        ("b", _xliff_unit("Hello", "fr", "Bonjour")),
        ("c", _xliff_unit("Hello", "de", "Servus")),
        ("d", _xliff_unit("Hello", "fr", "Salut")),
        ("e", _xliff_unit("Hello", "it", "Ciao")),
    ]
    if road == "after collecting":
        merged = importers._merge_xliff_identities(dict(units))
    else:
        merged = importers._collect_items(units, "Parsing X", False)
    assert {unit_id: {k: t.text for k, t in unit.targets.items()} for unit_id, unit in merged.items()} == {
        "a": {"de": "Hallo", "fr": "Bonjour", "it": "Ciao"},
        "c": {"de": "Servus", "fr": "Salut"},
    }


def test_bad_items_are_type_errors_and_close_the_source() -> None:
    source = _Closing([("a", Data("A")), ("b", None)])
    with pytest.raises(TypeError):
        importers._collect_items(source, "Parsing X", True)
    assert source.closed


def test_priming_reads_one_ahead_and_closes_on_close() -> None:
    source = _Closing([("a", Data("A")), ("b", Data("B"))])
    primed = importers._prime_items(source)
    assert next(primed)[0] == "a"
    primed.close()
    assert source.closed
    assert list(importers._prime_items(iter([]))) == []


def test_counting_wrapper() -> None:
    pairs = [("a", Data("A")), ("b", Data("B")), ("c", Data("C"))]
    counted = importers._CountingItems(pairs)
    assert counted.count == 0
    assert len(list(counted)) == 3 and len(list(counted)) == 3
    assert counted.count == 6
    one_pass = importers._CountingItems(iter(pairs))
    iterator = iter(one_pass)
    next(iterator)
    next(iterator)
    iterator.close()
    assert one_pass.count == 2
    with pytest.raises(TypeError):
        list(importers._CountingItems([("a", None)]))


@pytest.mark.parametrize(
    ("target_locale", "target_locales", "native", "expected"),
    [("de", ("de", "fr"), "", None), (None, ("fr",), "", "fr"), (None, (), "it", "it"), (None, (), "", None), ("", (), "x", "")],
)
def test_resolved_target_locale(target_locale, target_locales, native, expected) -> None:
    assert importers._resolved_target_locale(target_locale, target_locales, native) == expected


def test_single_target_collapse() -> None:
    plural_kept = Data("a", target="old", tags=Tags(), comments=[])
    plural_kept.targets = {"de": TargetData("neu")}
    untouched = Data("b", target="own")
    untouched.targets = {"fr": TargetData("x")}
    importers._collapse_single_target({"a": plural_kept, "b": untouched}, "de")
    assert plural_kept.target == "neu" and plural_kept.targets == {}
    assert plural_kept.tags is not None and plural_kept.tags.target_parts == []
    assert untouched.target == "own" and untouched.targets == {}


def test_target_unit_keeps_its_inline_codes() -> None:
    tie = TieData("1", TieType("b.open"))
    unit = Data(
        "Say <b>hi</b>",
        target="Sag <b>hallo</b>",
        tags=Tags(target_tag_map={"1": tie}, target_parts=[TextPart("Sag "), CodePart("1")]),
    )
    target = importers.target_unit_as_target(unit)
    assert target.text == "Sag <b>hallo</b>"
    assert target.tags is not None and target.tags.tag_map == {"1": tie}
    assert [type(p).__name__ for p in target.tags.parts] == ["TextPart", "CodePart"]
    assert importers.target_unit_as_target(Data("x")).tags is None
