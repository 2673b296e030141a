"""The writer takes units in batches: what a file holds must not depend on
where a batch ends, whether the document is in memory or streamed."""

import polib
import pytest

from varno.data.structure import Data, Plural, PluralCategory
from varno.po.writer import export_po
from varno.po.writer.spool import PENDING_ENTRIES as BATCH

from .po_support import document, read_back


def with_fillers(placed, total):
    """`placed` ({position: (unit id, unit)}) among filler units."""
    units = {}
    for position in range(total):
        if position in placed:
            unit_id, unit = placed[position]
            units[unit_id] = unit
        else:
            units[f"filler {position}"] = Data(source=f"filler {position}", target=f"F {position}")
    return units


def write_both(tmp_path, units):
    """The file written from the document in memory, checked equal to the
    one written from the same units streamed."""
    export_po(document(units), tmp_path / "memory.po")
    export_po(document(units, streaming=True), tmp_path / "streamed.po")
    assert (tmp_path / "memory.po").read_bytes() == (tmp_path / "streamed.po").read_bytes()
    return read_back(tmp_path / "memory.po")


# Three units that all want (no context, "x"): the second is renamed after
# its id, and the third asks for the context the second was given, so the
# outcome depends on arrival order alone.
REPEATS = [
    ("d1", Data(source="x", target="one")),
    ("d2", Data(source="x", target="two")),
    ("d2\x04x", Data(source="x", target="three")),
]


@pytest.mark.parametrize(
    "order, contexts",
    [((0, 1, 2), [None, "d2", "d2|x"]), ((0, 2, 1), [None, "d2", "d2 #2"])],
    ids=["renamed first", "claimed first"],
)
@pytest.mark.parametrize(
    "positions",
    [(0, 1, 2), (BATCH - 2, BATCH - 1, BATCH), (BATCH - 1, BATCH, BATCH + 1), (3, BATCH + 50, 2 * BATCH + 7)],
    ids=["one batch", "last two in the next", "first in the batch before", "three batches"],
)
def test_repeated_pairs_are_renamed_in_arrival_order(tmp_path, order, contexts, positions):
    placed = {position: REPEATS[index] for position, index in zip(positions, order)}
    catalog = write_both(tmp_path, with_fillers(placed, 2 * BATCH + 20))
    repeated = [entry for entry in catalog if entry.msgid == "x"]
    assert [entry.msgctxt for entry in repeated] == contexts
    assert [entry.msgstr for entry in repeated] == [REPEATS[index][1].target for index in order]
    assert len(catalog) == 2 * BATCH + 20


def form(target, category, variant=""):
    return Data(source="%d file", target=target, plural=Plural(variant=variant, category=category))


@pytest.mark.parametrize(
    "positions",
    [(5, 6), (BATCH - 1, BATCH), (5, BATCH + 300)],
    ids=["adjacent", "across a batch end", "far apart"],
)
def test_a_plural_group_gathers_its_forms_across_batches(tmp_path, positions):
    placed = {
        positions[0]: ("n[0]", form("%d Datei", PluralCategory.ONE)),
        positions[1]: ("n[1]", form("%d Dateien", PluralCategory.OTHER, variant="%d files")),
    }
    catalog = write_both(tmp_path, with_fillers(placed, BATCH + 400))
    (entry,) = [entry for entry in catalog if entry.msgid_plural]
    # The plural source comes from the first form that has one.
    assert (entry.msgid, entry.msgid_plural) == ("%d file", "%d files")
    assert entry.msgstr_plural == {0: "%d Datei", 1: "%d Dateien"}
    # The entry stays where its first form came.
    assert catalog[positions[0]] is entry


def test_large_texts_end_a_batch_early(tmp_path):
    # About a mebibyte of text ends a batch however few its entries, also
    # between two forms of one plural group.
    big = "é" * 600000
    units = {
        "a": Data(source="a", target=big),
        "n[0]": form(big, PluralCategory.ONE),
        "b": Data(source="b", target=big),
        "n[1]": form("few", PluralCategory.OTHER, variant="%d files"),
        "a2": Data(source="a", target="again"),
    }
    catalog = write_both(tmp_path, units)
    assert [(entry.msgctxt, entry.msgid) for entry in catalog] == [(None, "a"), (None, "%d file"), (None, "b"), ("a2", "a")]
    assert catalog[1].msgstr_plural == {0: big, 1: "few"} and catalog[3].msgstr == "again"
