"""Unit lookup: memo, forward reading, the spool for units passed over, closing."""

import pytest

from varno.data.structure import BaseStructure, Data, StreamingStructure, TargetData
from varno.exporters.regen import _replacement_for_unit, _UnitProvider


class Stream:
    """A closable item stream that records what was read."""

    def __init__(self, ids):
        self.pending = [(key, Data(source=key, target=key.upper())) for key in ids]
        self.read = []
        self.closed = 0

    def __iter__(self):
        return self

    def __next__(self):
        if not self.pending:
            raise StopIteration
        item = self.pending.pop(0)
        self.read.append(item[0])
        return item

    def close(self):
        self.closed += 1


def streaming(stream):
    return StreamingStructure(source_locale="en", target_locale="de", items=stream)


@pytest.mark.parametrize(
    "lookups, expected, read",
    [
        # Units passed over are kept; a unit already handed out is not asked
        # for again, since the files' ids are unique.
        (["b", "a", "c", "b"], ["B", "A", "C", None], ["a", "b", "c"]),
        (["c", "a", "b"], ["C", "A", "B"], ["a", "b", "c"]),
        (["x", "a", "c"], [None, "A", "C"], ["a", "b", "c"]),
        (["a", "a"], ["A", "A"], ["a"]),
    ],
)
def test_streaming_lookups_in_any_order(lookups, expected, read):
    stream = Stream(["a", "b", "c"])
    with _UnitProvider(streaming(stream), resolve_placeholders=True) as provider:
        found = [provider.get(key) for key in lookups]
    assert [unit.target if unit else None for unit in found] == expected
    assert stream.read == read
    assert stream.closed == 1


def test_memo_returns_the_same_object_and_a_fresh_provider_has_none():
    document = BaseStructure(source_locale="en", target_locale="de", data={"": Data(source="e"), "a": Data(source="a")})
    provider = _UnitProvider(document, resolve_placeholders=True)
    assert provider._last_unit is None
    first = provider.get("a")
    assert provider.get("a") is first
    assert provider.get("missing") is None
    assert provider.get("a") is first
    provider.close()
    provider.close()
    assert provider.get("a") is first


def test_stream_errors_close_it_and_bad_items_raise_type_error():
    stream = Stream(["a"])
    stream.pending.append(("b", "not data"))
    with _UnitProvider(streaming(stream), resolve_placeholders=True) as provider:
        with pytest.raises(TypeError, match="tuple\\[str, varno.data.structure.Data\\]"):
            provider.get("b")
        assert stream.closed == 1
        assert provider.get("a").target == "A"


@pytest.mark.parametrize(
    "unit, locale, expected",
    [
        (None, "de", None),
        (Data(source="s", targets={"de": TargetData(text="d"), "fr": TargetData(text="f")}), None, None),
        (Data(source="s", targets={"de": TargetData(text="d"), "fr": TargetData(text="f")}), "de", "d"),
        (Data(source="s", targets={"de": TargetData(text="d"), "fr": TargetData(text="f")}), "it", None),
        (Data(source="s", target=""), "de", ""),
    ],
)
def test_replacement_for_unit(unit, locale, expected):
    assert _replacement_for_unit(unit, locale) == expected


def test_provider_refuses_other_documents():
    with pytest.raises(TypeError, match="got dict"):
        _UnitProvider({}, resolve_placeholders=True)
