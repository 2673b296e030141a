import tempfile

import pytest

from varno.data.structure import (
    AdjacentContext,
    CodePart,
    Comment,
    Data,
    Meta,
    Origin,
    Plural,
    PluralCategory,
    StreamingStructure,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    TranslationStatus,
)
from varno.data.tag_types import TieData, TieType


class Source:
    """A one-pass item source that records how far it was read and whether it
    was closed, and can fail or run a hook after a given unit."""

    def __init__(self, items, fail_after=None, on_item=None):
        self._items = list(items)
        self._fail_after = fail_after
        self._on_item = on_item
        self.read = 0
        self.closed = 0
        self._iterator = None

    def __iter__(self):
        return self

    def __next__(self):
        if self._fail_after is not None and self.read == self._fail_after:
            raise LookupError("source failed")
        if self.read == len(self._items):
            raise StopIteration
        item = self._items[self.read]
        self.read += 1
        if self._on_item is not None:
            self._on_item(self.read)
        return item

    def close(self):
        self.closed += 1


class CountingEvent:
    """A cancellation event that reports set from its `after`-th check on."""

    def __init__(self, after):
        self.after = after
        self.checks = 0

    def is_set(self):
        self.checks += 1
        return self.checks > self.after


def streaming(items, target_locale=None, target_locales=(), **fields):
    return StreamingStructure("en", target_locale, items, target_locales, **fields)


@pytest.fixture
def spool_root(tmp_path, monkeypatch):
    """The system temporary location, pointed at a directory of the test's own,
    so that a test can see every split directory that is made or left."""
    root = tmp_path / "tmp"
    root.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(root))
    return root


def split_directories(root):
    return sorted(path.name for path in root.iterdir() if path.name.startswith("varno-target-split-"))


def read_units(document):
    return [(unit_id, unit.target, unit.status, unit.targets) for unit_id, unit in document.items]


def tie(tag_id):
    return TieData(
        id=tag_id,
        type=TieType.B_OPEN,
        attributes={"class": "x"},
        attribute_data="class=x",
        position=1,
        order=2,
        pair_id="p",
        original_name="b",
        original_text="<b>",
    )


def rich_unit():
    return Data(
        source="Hello <b>world</b>",
        target="Hallo Welt (legacy)",
        targets={
            "de": TargetData(
                "Hallo Welt",
                TranslationStatus.REVIEWED,
                tags=TargetTags({"t1": tie("t1")}, [TextPart("Hallo "), CodePart("t1")]),
                plural=Plural("Welten", category=PluralCategory.OTHER),
                meta=Meta(usage_count=None, created="target", extensions={"b": "target"}),
                comments=[Comment("target note")],
                extensions={"b": "target"},
            ),
            "fr": TargetData(None, TranslationStatus.UNKNOWN),
        },
        plural=Plural("worlds", count=2, extensions={"gettext_index": "0"}),
        tags=Tags(
            source_tag_map={"s1": tie("s1")},
            target_tag_map={"l1": tie("l1")},
            source_parts=[TextPart("Hello "), CodePart("s1")],
            target_parts=[CodePart("l1")],
        ),
        meta=Meta(usage_count=5, created="unit", updated="unit", extensions={"a": "unit", "b": "unit"}),
        status=TranslationStatus.DRAFT,
        comments=[Comment("unit note", origin=Origin(system="s", extensions={"k": "v"}))],
        previous_context=AdjacentContext("prev", "Before", extensions={"k": "v"}),
        next_context=AdjacentContext("next", "After"),
        extensions={"a": "unit", "b": "unit"},
    )
