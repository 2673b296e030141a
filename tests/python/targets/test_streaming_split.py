import os
import sys
import threading
import types

import pytest

from varno.data.structure import BaseStructure, Data, TargetData, TranslationStatus
from varno.data.targets import _clone_for_target
from varno.data.targets import StreamingTargetSplit
from varno.io.atomic import AsyncExportCancelled

from .conftest import CountingEvent, Source, read_units, rich_unit, split_directories, streaming

TRANSLATED = TranslationStatus.TRANSLATED
REVIEWED = TranslationStatus.REVIEWED

# 31 further requested locales push a request for de and fr past the direct
# limit, so the same request is served by the discovering strategy.
PADDING = tuple(f"zz-{index}" for index in range(31))


def sample_units():
    return [
        ("both", Data("Hello", targets={"de": TargetData("Hallo", TRANSLATED), "fr": TargetData("Salut", REVIEWED)})),
        ("de-only", Data("Bye", targets={"de": TargetData("Tschuess")})),
        ("legacy", Data("Yes", "Ja", status=TRANSLATED)),
        ("none", Data("No")),
    ]


def spool_count(split):
    """How many spool files the open split holds; they have no names."""
    return len(split._spools._descriptors)


def summary(document):
    return [(unit_id, target, status) for unit_id, target, status, _ in read_units(document)]


def test_direct_spooling_of_requested_locales(spool_root):
    source = Source(sample_units())
    split = StreamingTargetSplit(streaming(source, "de", ("de", "fr")), ("fr", "de", "fr"))
    with split as documents:
        assert list(documents) == ["fr", "de"]
        assert spool_count(split) == 2 and os.listdir(spool_root) == []
        with pytest.raises(RuntimeError, match="^streaming target split has no spooled source$"):
            split._source_stream()
        assert summary(documents["de"]) == [
            ("both", "Hallo", TRANSLATED),
            ("de-only", "Tschuess", TranslationStatus.UNKNOWN),
            ("legacy", "Ja", TRANSLATED),
            ("none", None, TranslationStatus.UNKNOWN),
        ]
        assert summary(documents["fr"])[:3] == [
            ("both", "Salut", REVIEWED),
            ("de-only", None, TranslationStatus.UNKNOWN),
            ("legacy", None, TRANSLATED),
        ]
        assert all(targets == {} for *_, targets in read_units(documents["fr"]))
    assert source.read == 4 and source.closed == 1
    assert split_directories(spool_root) == []


def test_discovering_spooling_orders_declared_then_target_locale_then_found(spool_root):
    units = [
        ("u1", Data("a", targets={"es": TargetData("es-a")})),
        ("u2", Data("b", targets={"de": TargetData("de-b"), "": TargetData("empty"), "pt": TargetData("pt-b")})),
    ]
    split = StreamingTargetSplit(streaming(Source(units), "it", ("de", "fr")))
    with split as documents:
        assert list(documents) == ["de", "fr", "it", "es", "pt"]
        # The source's spool and one per locale.
        assert spool_count(split) == 1 + 5
        source = split._source_stream()
        assert [(unit_id, unit.targets) for unit_id, unit in source.items] == [
            (unit_id, unit.targets) for unit_id, unit in units
        ]
        assert summary(documents["pt"]) == [("u1", None, TranslationStatus.UNKNOWN), ("u2", "pt-b", TranslationStatus.UNKNOWN)]


def test_no_locale_anywhere_gives_only_the_source_spool(spool_root):
    split = StreamingTargetSplit(streaming(Source([("u", Data("a", "legacy"))])))
    with split as documents:
        assert documents == {}
        assert spool_count(split) == 1
        assert [unit.target for _, unit in split._source_stream().items] == ["legacy"]


@pytest.mark.parametrize("count, direct", [(32, True), (33, False)])
def test_direct_limit(spool_root, count, direct):
    requested = tuple(f"l{index}" for index in range(count))
    units = [("u", Data("a", targets={"other": TargetData("x"), "l0": TargetData("y")}))]
    split = StreamingTargetSplit(streaming(Source(units)), requested)
    with split as documents:
        assert tuple(documents) == requested
        # Spooled directly, the split keeps no spool of the source.
        assert spool_count(split) == (count if direct else count + 1)
        assert summary(documents["l0"]) == [("u", "y", TranslationStatus.UNKNOWN)]


@pytest.mark.parametrize("padding", [(), PADDING], ids=["direct", "discovering"])
@pytest.mark.parametrize("include_missing", [True, False])
def test_both_strategies_choose_the_same_units(spool_root, padding, include_missing):
    split = StreamingTargetSplit(
        streaming(Source(sample_units()), "de"), ("de", "fr") + padding, include_missing=include_missing
    )
    with split as documents:
        de, fr = summary(documents["de"]), summary(documents["fr"])
    if include_missing:
        assert [unit_id for unit_id, *_ in fr] == ["both", "de-only", "legacy", "none"]
        assert fr[2][1] is None
    else:
        assert [unit_id for unit_id, *_ in de] == ["both", "de-only", "legacy"]
        assert [unit_id for unit_id, *_ in fr] == ["both"]
    assert ("legacy", "Ja", TRANSLATED) in de


def test_document_metadata(spool_root):
    document = streaming(
        Source(sample_units()),
        "pt_BR",
        ("pt_BR", "de"),
        format_version="3",
        export_origin="o",
        export_timestamp="t",
        source_language="en",
        target_language="xx",
        target_languages=("xx",),
        extensions={"k": "v"},
    )
    split = StreamingTargetSplit(document)
    with split as documents:
        source = split._source_stream()
        assert (source.target_locale, source.target_locales) == ("pt_BR", ("pt_BR", "de"))
        assert (source.target_language, source.target_languages) == ("pt", ("pt",))
        brazil = documents["pt_BR"]
        assert (brazil.target_locale, brazil.target_locales, brazil.target_languages) == ("pt_BR", ("pt_BR",), ("pt",))
        assert (brazil.source_locale, brazil.format_version, brazil.export_origin, brazil.export_timestamp) == (
            "en",
            "3",
            "o",
            "t",
        )
        assert brazil.source_language == "en"
        brazil.extensions["new"] = "x"
        assert document.extensions == {"k": "v"} and documents["de"].extensions == {"k": "v"}


@pytest.mark.parametrize(
    "build, error, message",
    [
        (lambda d: StreamingTargetSplit(d, ("fr", "")), ValueError, "^target locales cannot contain an empty value$"),
        (lambda d: StreamingTargetSplit(d, ("fr", "  ")), ValueError, "^target locales cannot contain an empty value$"),
        (
            lambda d: StreamingTargetSplit(d, tuple(f"l{i}" for i in range(257))),
            ValueError,
            "^target split supports at most 256 locales$",
        ),
        (lambda d: StreamingTargetSplit(d, ["fr"]), TypeError, None),
        (lambda d: StreamingTargetSplit(d, ("fr", None)), TypeError, None),
        (lambda d: StreamingTargetSplit(d, include_missing=1), TypeError, None),
        (lambda d: StreamingTargetSplit(BaseStructure("en", None, {})), TypeError, None),
    ],
)
def test_construction_errors(spool_root, build, error, message):
    source = Source(sample_units())
    with pytest.raises(error, match=message):
        build(streaming(source))
    assert source.read == 0 and list(spool_root.iterdir()) == []


def test_256_requested_locales_are_accepted_at_construction():
    StreamingTargetSplit(streaming(Source([])), tuple(f"l{i}" for i in range(256)) + ("l0",))


def test_lifecycle(spool_root):
    split = StreamingTargetSplit(streaming(Source(sample_units())), ("de",))
    split.close()
    split.__exit__(None, None, None)
    with split:
        with pytest.raises(RuntimeError, match="^streaming target split is already open$"):
            split.__enter__()
        # The spool files have no names: a killed process leaves nothing.
        assert spool_count(split) == 1 and os.listdir(spool_root) == []
    split.close()
    with pytest.raises(RuntimeError, match="^streaming target split cannot be reused$"):
        split.__enter__()
    assert split_directories(spool_root) == []


def test_exit_never_suppresses_the_exception(spool_root):
    with pytest.raises(KeyError):
        with StreamingTargetSplit(streaming(Source(sample_units())), ("de",)):
            raise KeyError("inside")
    assert split_directories(spool_root) == []


def test_documents_read_again_while_open_and_not_after(spool_root):
    split = StreamingTargetSplit(streaming(Source(sample_units())), ("de",))
    with split as documents:
        de = documents["de"]
        assert summary(de) == summary(de)
        first, second = iter(de.items), iter(de.items)
        next(first)
        next(second)
        assert len(split._active_iterators) == 2
        half_way = iter(de.items)
        next(half_way)
        first.close()
        del second
        assert len(split._active_iterators) == 1
        path = str(de.items._path)
    with pytest.raises(RuntimeError, match="closed before this document was read to its end"):
        next(half_way)
    assert split._documents == {} and split._active_iterators == set()
    late = iter(de.items)
    with pytest.raises(FileNotFoundError) as raised:
        next(late)
    assert str(raised.value) == path


def test_streaming_structure_split_targets_returns_an_unentered_split(spool_root):
    split = streaming(Source(sample_units()), "de").split_targets(("de",), include_missing=False)
    assert type(split) is StreamingTargetSplit and split_directories(spool_root) == []
    with split as documents:
        assert [unit_id for unit_id, *_ in summary(documents["de"])] == ["both", "de-only", "legacy"]


STRATEGIES = [("de", "fr"), ("de", "fr") + PADDING, ()]
STRATEGY_IDS = ["direct", "discovering-requested", "discovering"]


def assert_failed_and_released(split, spool_root, source):
    assert split_directories(spool_root) == []
    assert split._spools is None and split._lifetime.active is False
    # A source that was never read was never opened by the split either.
    if source.read:
        assert source.closed == 1
    with pytest.raises(RuntimeError, match="^streaming target split cannot be reused$"):
        split.__enter__()


@pytest.mark.parametrize("requested", STRATEGIES, ids=STRATEGY_IDS)
def test_a_failing_source_releases_everything(spool_root, requested):
    source = Source(sample_units(), fail_after=2)
    split = StreamingTargetSplit(streaming(source, "de"), requested)
    with pytest.raises(LookupError, match="source failed"):
        split.__enter__()
    assert_failed_and_released(split, spool_root, source)


@pytest.mark.parametrize("requested", STRATEGIES, ids=STRATEGY_IDS)
@pytest.mark.parametrize(
    "units",
    [
        [("a", Data("x")), ("a", Data("y"))],
        [("a", Data("x")), ("b", "not a unit")],
        [("a", Data("x", targets={"de": "not a target"}))],
    ],
    ids=["repeated-id", "bad-item", "bad-target"],
)
def test_bad_input_fails_the_enter(spool_root, requested, units):
    source = Source(units)
    split = StreamingTargetSplit(streaming(source), requested)
    # The native writer reports a bad record in the source spool in its own way.
    with pytest.raises(Exception):
        split.__enter__()
    assert_failed_and_released(split, spool_root, source)


def test_cancelled_before_entering(spool_root):
    event = threading.Event()
    event.set()
    source = Source(sample_units())
    split = StreamingTargetSplit(streaming(source), ("de",), _cancellation=event)
    with pytest.raises(AsyncExportCancelled):
        split.__enter__()
    assert_failed_and_released(split, spool_root, source)


@pytest.mark.parametrize("requested", STRATEGIES, ids=STRATEGY_IDS)
def test_cancellation_during_the_source_pass(spool_root, requested):
    event = threading.Event()
    source = Source(sample_units(), on_item=lambda read: read == 2 and event.set())
    split = StreamingTargetSplit(streaming(source, "de"), requested, _cancellation=event)
    with pytest.raises(AsyncExportCancelled):
        split.__enter__()
    assert source.read == 2
    assert_failed_and_released(split, spool_root, source)


@pytest.mark.parametrize("requested", [STRATEGIES[0], STRATEGIES[2]], ids=[STRATEGY_IDS[0], STRATEGY_IDS[2]])
def test_cancellation_at_every_check_leaves_nothing_behind(spool_root, requested):
    # The event turns set at each check in turn: every stage of spooling, the
    # exporter's own checks included, must end in the cancellation error with
    # the directory gone, until the event is never seen set.
    after = 0
    while True:
        event = CountingEvent(after)
        source = Source(sample_units())
        split = StreamingTargetSplit(streaming(source, "de"), requested, _cancellation=event)
        try:
            documents = split.__enter__()
        except AsyncExportCancelled:
            assert_failed_and_released(split, spool_root, source)
            after += 1
            continue
        try:
            assert set(documents) >= {"de"}
            assert summary(documents["de"])[0] == ("both", "Hallo", TRANSLATED)
        finally:
            split.close()
        break
    assert after >= len(sample_units())


def test_a_discovered_locale_past_the_limit_fails_the_source_pass(spool_root):
    units = [("u1", Data("a", targets={f"l{i}": TargetData("x") for i in range(254)})),
             ("u2", Data("b", targets={"l0": TargetData("y"), "extra-1": TargetData("y")})),
             ("u3", Data("c", targets={"extra-2": TargetData("y")}))]
    source = Source(units)
    split = StreamingTargetSplit(streaming(source, "declared"))
    with pytest.raises(ValueError, match="^target split supports at most 256 locales$"):
        split.__enter__()
    assert source.read == 3
    assert_failed_and_released(split, spool_root, source)


def test_a_split_of_256_discovered_locales(spool_root):
    units = [("u", Data("a", targets={f"l{i}": TargetData(f"t{i}") for i in range(256)}))]
    with StreamingTargetSplit(streaming(Source(units))) as documents:
        assert len(documents) == 256
        assert summary(documents["l255"]) == [("u", "t255", TranslationStatus.UNKNOWN)]


def test_close_releases_the_files_even_when_a_reader_fails_to_close(spool_root):
    class Stubborn:
        def close(self):
            raise OSError("cannot close")

    split = StreamingTargetSplit(streaming(Source(sample_units())), ("de",))
    split.__enter__()
    split._active_iterators.add(Stubborn())
    with pytest.raises(OSError, match="cannot close"):
        split.close()
    assert split_directories(spool_root) == [] and split._active_iterators == set()
    split.close()



@pytest.mark.parametrize("padding", [(), PADDING], ids=["direct", "discovering"])
def test_both_strategies_write_the_single_target_copy(spool_root, padding):
    unit = rich_unit()
    document = streaming(Source([("u", rich_unit()), ("plain", Data("x"))]), None, ("de", "fr"))
    with StreamingTargetSplit(document, ("de", "fr") + padding) as documents:
        for locale in ("de", "fr"):
            assert list(documents[locale].items) == [
                ("u", _clone_for_target(unit, unit.targets[locale], keep_legacy=False)),
                ("plain", Data("x")),
            ]


@pytest.mark.parametrize(
    "module, requested",
    [("varno.exporters.varno", ()), ("varno.exporters.varno", ("de",)), ("varno._interchange_native", ("de",))],
)
def test_a_missing_service_fails_the_enter(spool_root, monkeypatch, module, requested):
    monkeypatch.setitem(sys.modules, module, types.ModuleType(module))
    split = StreamingTargetSplit(streaming(Source(sample_units())), requested)
    with pytest.raises(ImportError, match=module):
        split.__enter__()
    assert split_directories(spool_root) == []
