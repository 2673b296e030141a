"""Python -> native -> Python conversions of units and document headers,
through the test-only extension built beside the C++ tests."""

import gc
import importlib.util
import os
import sys
import tracemalloc
from pathlib import Path
from types import SimpleNamespace

import pytest

from varno.data.structure import (
    AdjacentContext,
    BaseStructure,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType


def _load_testing_module():
    root = Path(__file__).resolve().parents[3]
    directory = Path(os.environ.get("VARNO_TESTING_EXT_DIR", root / "build" / "cmake-test" / "python-testing"))
    found = sorted(directory.glob("_interchange_testing*.so"))
    if not found:
        pytest.skip("the test-only extension is built by the C++ test build (make cpp-test)", allow_module_level=True)
    spec = importlib.util.spec_from_file_location("_interchange_testing", found[0])
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


testing = _load_testing_module()


def roundtrip(unit):
    return testing.units_to_python(testing.units_from_python([unit]))[0]


def tie(key, kind=TieType.B_OPEN, **extra):
    return TieData(key, kind, {"class": "x", "data-k": "v"}, "attr", 3, 4, "p" + key, "b", "<b>", **extra)


def full_unit():
    origin = Origin("sys", None, "me", {"o": "1"})
    comments = [
        Comment("note", "2024-01-01", origin, "k1", {"c": "1"}),
        Comment("plain"),
    ]
    tags = Tags(
        {"1": tie("1"), "2": tie("2", TieType.PLACEHOLDER_STANDALONE)},
        {"1": tie("1", TieType.B_CLOSE)},
        [TextPart("a"), CodePart("1"), TextPart("b")],
        [CodePart("1")],
    )
    target_tags = TargetTags({"9": tie("9", TieType.WBR)}, [TextPart("x"), CodePart("9")])
    meta = Meta(5, "2024-02-02", "2023-01-01", "c", "u", 80, -1, {"m": "2"})
    targets = {
        "de": TargetData(
            "Hallo",
            TranslationStatus.DRAFT,
            target_tags,
            Plural("one", 1, PluralCategory.ONE, {"p": "1"}),
            meta,
            comments,
            {"t": "1"},
        ),
        "fr": TargetData(None, TranslationStatus.APPROVED),
    }
    return Data(
        "Hello \u00e9\U0001f600",
        "Hallo",
        targets,
        Plural("other", None, None, {}),
        tags,
        Meta(None, None, None, None, None, None, None, {}),
        TranslationStatus.REVIEWED,
        comments,
        AdjacentContext("u0", "prev", None, {"a": "b"}),
        AdjacentContext(None, None, None, {}),
        {"b": "2", "a": "1"},
    )


def test_round_trip_of_a_unit_with_every_field_set():
    unit = full_unit()
    back = roundtrip(unit)
    assert back == unit
    assert back is not unit
    assert list(back.targets) == ["de", "fr"]
    assert list(back.extensions) == ["b", "a"]
    assert back.targets["de"].status is TranslationStatus.DRAFT
    assert back.status is TranslationStatus.REVIEWED
    assert back.targets["fr"].text is None
    assert back.tags.source_tag_map["2"].type is TieType.PLACEHOLDER_STANDALONE
    assert back.targets["de"].plural.category is PluralCategory.ONE
    assert back.plural.category is None and back.plural.count is None
    assert [type(p) for p in back.tags.source_parts] == [TextPart, CodePart, TextPart]


@pytest.mark.parametrize(
    "unit",
    [
        Data("s"),
        Data("s", status=TranslationStatus.UNKNOWN, tags=Tags()),
        Data("", targets={"en_US": TargetData("a"), "en-US": TargetData("b"), "": TargetData(None)}),
    ],
    ids=["minimal", "empty-tags", "verbatim-locales"],
)
def test_round_trip_of_sparse_units(unit):
    back = roundtrip(unit)
    assert back == unit
    assert list(back.targets) == list(unit.targets)


@pytest.mark.parametrize(
    "text",
    ["", "x", "é", "ab", "naïve", "日本語", "a" * 7, "a" * 8, "a" * 17, "abcdefgh\u00e9", "abcdefghijklmno\U0001f600"],
)
def test_texts_of_every_width_come_back_unchanged(text):
    # ASCII and non-ASCII texts take different ways into a str.
    back = roundtrip(Data(text, text, extensions={text: text}))
    assert (back.source, back.target, back.extensions) == (text, text, {text: text})
    assert back.source.isascii() == text.isascii()


def test_duck_typed_objects_and_enumeration_values_are_read_by_attribute():
    class Status(str):
        pass

    meta = SimpleNamespace(
        usage_count=True, last_used=None, first_used=None, created=None, updated=None,
        max_length=None, min_length=None, extensions={},
    )
    unit = SimpleNamespace(
        source="s", target=None, targets={}, plural=None, tags=None, meta=meta, status=Status("draft"),
        comments=(c for c in [SimpleNamespace(context="g", timestamp=None, origin=None, context_key=None,
                                              extensions={})]),
        previous_context=None, next_context=None, extensions=type("D", (dict,), {})(k="v"),
    )
    back = roundtrip(unit)
    assert back.status is TranslationStatus.DRAFT
    assert back.meta.usage_count == 1
    assert back.comments == [Comment("g")]
    assert back.extensions == {"k": "v"}


# Error cases are built from plain namespaces: the compiled records refuse
# wrongly typed values themselves, and the conversion reads any object.
def ns_meta(**changes):
    fields = dict(usage_count=None, last_used=None, first_used=None, created=None, updated=None,
                  max_length=None, min_length=None, extensions={})
    fields.update(changes)
    return SimpleNamespace(**fields)


def ns_plural(**changes):
    fields = dict(category=None, variant="v", count=None, extensions={})
    fields.update(changes)
    return SimpleNamespace(**fields)


def ns_unit(**changes):
    fields = dict(source="s", target=None, targets={}, plural=None, tags=None, meta=ns_meta(),
                  status="new", comments=[], previous_context=None, next_context=None, extensions={})
    fields.update(changes)
    return SimpleNamespace(**fields)


def ns_tags(**changes):
    fields = dict(source_tag_map={}, target_tag_map={}, source_parts=[], target_parts=[])
    fields.update(changes)
    return SimpleNamespace(**fields)


@pytest.mark.parametrize(
    "unit, exception, message",
    [
        (ns_unit(targets=None), ValueError, "targets must be a dict"),
        (ns_unit(targets=[]), ValueError, "targets must be a dict"),
        (ns_unit(source=None), TypeError, "'None' is not an instance of 'str'"),
        (ns_unit(source=1), TypeError, "'int' object is not an instance of 'str'"),
        (ns_unit(status="Draft"), ValueError, 'invalid translation status: "Draft"'),
        (ns_unit(status=None), TypeError, "'None' is not an instance of 'str'"),
        (ns_unit(status='a"\\\n\u0301'), ValueError, 'invalid translation status: "a\\"\\\\\\n\\u{301}"'),
        (ns_unit(plural=ns_plural(category="")), ValueError, 'invalid plural category: ""'),
        (ns_unit(plural=ns_plural(category="Other")), ValueError, 'invalid plural category: "Other"'),
        (ns_unit(plural=ns_plural(count=2**63)), OverflowError, None),
        (ns_unit(plural=ns_plural(count=-(2**63) - 1)), OverflowError, None),
        (ns_unit(plural=ns_plural(count=1.0)), TypeError, None),
        (ns_unit(plural=ns_plural(count="1")), TypeError, None),
        (ns_unit(meta=None), AttributeError, None),
        (ns_unit(comments=None), TypeError, None),
        (ns_unit(tags=ns_tags(source_parts=[SimpleNamespace(name="x")])), ValueError,
         "segment part must be a TextPart or CodePart"),
        (ns_unit(tags=ns_tags(source_tag_map=[])), ValueError, "source_tag_map must be a dict"),
        (ns_unit(tags=ns_tags(target_tag_map=None)), ValueError, "target_tag_map must be a dict"),
        (ns_unit(tags=ns_tags(source_tag_map={"1": SimpleNamespace(id="1", type="placeholder.open")})),
         ValueError, 'invalid tie type: "placeholder.open"'),
        (ns_unit(extensions=1), ValueError, "extensions must be a dict"),
        (ns_unit(extensions=[("a", "b")]), ValueError, "extensions must be a dict"),
        (ns_unit(extensions={"a": 1}), TypeError, "'int' object is not an instance of 'str'"),
        (ns_unit(source="\ud800"), UnicodeEncodeError, None),
        # order 3 (targets) is read before order 4 (plural)
        (ns_unit(targets=None, plural=ns_plural(category="bad")), ValueError, "targets must be a dict"),
        (ns_unit(targets={"de": SimpleNamespace(text=None, status="new", tags=SimpleNamespace(tag_map=()))}),
         ValueError, "tag_map must be a dict"),
        (SimpleNamespace(source="s"), AttributeError, None),
    ],
)
def test_conversion_errors(unit, exception, message):
    with pytest.raises(exception) as raised:
        testing.units_from_python([unit])
    if message is not None:
        assert str(raised.value) == message


def test_integer_limits_and_index_protocol():
    class Index:
        def __index__(self):
            return 7

    back = roundtrip(ns_unit(plural=ns_plural(count=2**63 - 1), meta=ns_meta(usage_count=Index(), min_length=-(2**63))))
    assert back.plural.count == 2**63 - 1
    assert back.meta.usage_count == 7
    assert back.meta.min_length == -(2**63)


def test_parts_prefer_value_and_propagate_other_errors():
    class Both:
        value = "v"
        ref = "r"

    class Broken:
        @property
        def value(self):
            raise KeyError("boom")

    back = roundtrip(ns_unit(tags=ns_tags(source_parts=[Both()])))
    assert back.tags.source_parts == [TextPart("v")]
    with pytest.raises(KeyError):
        testing.units_from_python([ns_unit(tags=ns_tags(source_parts=[Broken()]))])


def test_attribute_reads_follow_changes_of_the_class():
    # Reads are cached per class; a class changed between two conversions
    # must be read as it is now, and a class that only borrows a compiled
    # class's descriptor must get the interpreter's refusal, not a read.
    class Part:
        __slots__ = ()  # no instance dict: a missing attribute is missing for good
        value = "a"

    def parts():
        unit = Data("s", tags=Tags({}, {}, [Part(), TextPart("t"), CodePart("1")], []))
        return roundtrip(unit).tags.source_parts

    assert parts() == [TextPart("a"), TextPart("t"), CodePart("1")]
    Part.value = property(lambda self: "b")
    assert parts() == [TextPart("b"), TextPart("t"), CodePart("1")]
    del Part.value
    Part.ref = "r"
    assert parts() == [CodePart("r"), TextPart("t"), CodePart("1")]
    del Part.ref
    with pytest.raises(ValueError, match="segment part must be a TextPart or CodePart"):
        parts()

    class Borrowed:
        value = TextPart.__dict__["value"]

    with pytest.raises(TypeError, match="doesn't apply to a 'Borrowed' object"):
        roundtrip(Data("s", tags=Tags({}, {}, [Borrowed()], [])))


def _grow(tag_map):
    tag_map["new"] = tag_map["1"]


def _swap(tag_map):
    # same size, but the walk now meets one entry more than it started with
    del tag_map["1"]
    tag_map["3"] = tag_map["2"]


@pytest.mark.parametrize(
    "mutate, message",
    [(_grow, "dictionary changed size during iteration"), (_swap, "dictionary keys changed during iteration")],
)
def test_a_dict_changed_while_it_is_read_is_an_internal_failure(mutate, message):
    tag_map = {}
    done = []

    class Tie:
        id = "1"
        attributes = {}
        attribute_data = ""
        position = 0
        order = 0
        pair_id = None
        original_name = None
        original_text = None

        @property
        def type(self):
            if not done:
                done.append(True)
                mutate(tag_map)
            return "b.open"

    tag_map["1"] = Tie()
    tag_map["2"] = Tie()
    with pytest.raises(BaseException) as raised:
        testing.units_from_python([ns_unit(tags=ns_tags(source_tag_map=tag_map))])
    assert not isinstance(raised.value, Exception)
    assert str(raised.value) == message


def test_a_failing_length_hint_of_comments_is_only_reported():
    class Comments:
        def __iter__(self):
            return self

        def __next__(self):
            raise StopIteration

        def __length_hint__(self):
            raise RuntimeError("no hint")

    seen = []
    previous = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        back = roundtrip(ns_unit(comments=Comments()))
    finally:
        sys.unraisablehook = previous
    assert back.comments == []
    assert len(seen) == 1 and isinstance(seen[0].exc_value, RuntimeError)


def test_class_errors_pass_through_unchanged():
    unit = Data("s", tags=Tags({"1": tie("1")}))
    with pytest.raises(ValueError):
        # a tag kind the record table knows, refused by a replaced enumeration
        import varno.data.tag_types as tag_types

        original = tag_types.TieType
        tag_types.TieType = lambda value: (_ for _ in ()).throw(ValueError(value))
        try:
            # The tags come back compact and are built when first read.
            roundtrip(unit).tags
        finally:
            tag_types.TieType = original


def test_document_header_round_trip():
    data = {"u1": Data("s")}
    document = BaseStructure("en", None, {}, ("de", "fr"), "0.2", "origin", "ts", "English", None, (),
                             {"z": "1", "a": "2"})
    built = testing.document_roundtrip(document, data)
    assert type(built) is BaseStructure
    assert built.data is data
    assert built.target_locales == ("de", "fr")
    assert built.target_locale is None
    assert list(built.extensions) == ["z", "a"]
    assert (built.source_locale, built.format_version, built.export_origin, built.export_timestamp,
            built.source_language, built.target_language, built.target_languages) == (
        "en", "0.2", "origin", "ts", "English", None, ())


def ns_document(**changes):
    fields = dict(source_locale="en", format_version="0.1", target_locale="de", source_language=None,
                  target_language=None, target_locales=["de"], target_languages=(), export_origin="",
                  export_timestamp="", extensions={})
    fields.update(changes)
    return SimpleNamespace(**fields)


@pytest.mark.parametrize(
    "document, exception, message",
    [
        (ns_document(target_locales="de"), TypeError, "'str' object is not an instance of 'Sequence'"),
        (ns_document(target_languages=3), TypeError, "'int' object is not an instance of 'Sequence'"),
        (ns_document(extensions=None), ValueError, "extensions must be a dict"),
        (ns_document(format_version=None), TypeError, "'None' is not an instance of 'str'"),
        (ns_document(target_locales=[1]), TypeError, "'int' object is not an instance of 'str'"),
        (SimpleNamespace(source_locale="en"), AttributeError, None),
        # the first failure ends the read: format_version comes before extensions
        (ns_document(format_version=1, extensions=None), TypeError, "'int' object is not an instance of 'str'"),
    ],
)
def test_document_header_errors(document, exception, message):
    with pytest.raises(exception) as raised:
        testing.document_roundtrip(document, {})
    if message is not None:
        assert str(raised.value) == message


def test_missing_data_model_module_raises_the_import_error(monkeypatch):
    capsule = testing.units_from_python([Data("s")])
    monkeypatch.setitem(sys.modules, "varno.data.structure", None)
    with pytest.raises(ImportError):
        testing.units_to_python(capsule)


def test_conversions_do_not_leak():
    units = [full_unit() for _ in range(50)]
    bad = [ns_unit(plural=ns_plural(category="bad")), ns_unit(extensions={"a": 1})]

    def cycle():
        for _ in range(20):
            testing.units_to_python(testing.units_from_python(units))
            for unit in bad:
                with pytest.raises((ValueError, TypeError)):
                    testing.units_from_python([unit])

    cycle()  # warm caches (interned names, module imports)
    gc.collect()
    references = [sys.getrefcount(u) for u in units]
    members = sys.getrefcount(TranslationStatus.DRAFT)
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        cycle()
        cycle()
        gc.collect()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    # 2,000 full units were built and dropped; a leak of one small object per
    # unit would exceed this by far.
    assert after - before < 32 * 1024
    # Counted outside the asserts: their rewriting holds temporaries.
    references_after = [sys.getrefcount(u) for u in units]
    members_after = sys.getrefcount(TranslationStatus.DRAFT)
    assert references_after == references
    assert members_after == members


def test_every_tie_type_survives_the_native_tag_kinds():
    kinds = list(TieType)
    assert len(kinds) == 61
    tag_map = {str(i): TieData(str(i), kind) for i, kind in enumerate(kinds)}
    back = roundtrip(Data("s", tags=Tags(tag_map)))
    assert [tie.type for tie in back.tags.source_tag_map.values()] == kinds


def _unit_with_tags_and_plurals(kinds):
    tag_map = {str(i): TieData(str(i), kind) for i, kind in enumerate(kinds)}
    return Data("s", plural=Plural("p", None, PluralCategory.ONE), tags=Tags(tag_map, {}, [], []))


def test_enumeration_members_within_a_batch_are_the_members_themselves():
    kinds = [TieType.B_OPEN, TieType.B_CLOSE, TieType.B_OPEN, TieType.B_OPEN]
    units = [_unit_with_tags_and_plurals(kinds) for _ in range(3)]
    back = testing.units_to_python(testing.units_from_python(units))
    for data in back:
        assert [tie.type for tie in data.tags.source_tag_map.values()] == kinds
        assert all(tie.type is kind for tie, kind in zip(data.tags.source_tag_map.values(), kinds))
        assert data.plural.category is PluralCategory.ONE


def test_a_replaced_class_that_is_no_enumeration_is_called_for_every_tag(monkeypatch):
    import varno.data.structure as structure
    import varno.data.tag_types as tag_types

    calls = []

    class Recorder:
        def __init__(self, value):
            calls.append(value)
            self.value = value

    kinds = [TieType.B_OPEN, TieType.B_OPEN, TieType.B_CLOSE]
    capsule = testing.units_from_python([_unit_with_tags_and_plurals(kinds) for _ in range(2)])
    monkeypatch.setattr(tag_types, "TieType", Recorder)
    monkeypatch.setattr(structure, "PluralCategory", Recorder)
    monkeypatch.setattr(tag_types, "TieData", lambda *args: args)
    monkeypatch.setattr(structure, "Plural", lambda *args: args)
    monkeypatch.setattr(structure, "Tags", lambda *args: args)
    monkeypatch.setattr(structure, "Data", lambda *args: args)
    back = testing.units_to_python(capsule)
    assert calls == ["one", "b.open", "b.open", "b.close"] * 2
    types = [tie[1] for data in back for tie in data[4][0].values()]
    assert len({id(t) for t in types}) == len(types)
