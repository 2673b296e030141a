"""One-pass projection with plural groups held back: it must give what
holding the groups first and projecting the released items gives, also when
the reader completes a group's first form while it reads the later ones."""

import pytest

from varno.data.structure import Data, Plural
from varno.parsers.projection import project_grouped_items, project_items
from varno.tmx.reader.groups import complete_plural_groups
from varno.types.content import TagSyntax, UnsupportedTagPolicy

OPTIONS = {
    "include_tags": False,
    "tag_syntax": TagSyntax.NATIVE,
    "native_syntax": TagSyntax.XLIFF_12,
    "unsupported_tags": UnsupportedTagPolicy.ERROR,
}


def form(entry, index, source, plural_text=""):
    return f"{entry}[{index}]", Data(
        source=source,
        plural=Plural(variant=plural_text, extensions={"gettext_index": str(index)}),
        extensions={"po_entry_index": entry},
    )


def reader(shape):
    """Items of `shape` ("u" a plain unit, "gN" a plural group of N forms),
    each group's first form completed by its second as the readers do."""
    number = 0
    for piece in shape:
        number += 1
        if piece == "u":
            yield f"u{number}", Data(source=f"%d files in {number}", target="Plain {0}")
            continue
        forms = int(piece[1:])
        entry = f"e{number}"
        first = form(entry, 0, f"%d file {number}")
        yield first
        for index in range(1, forms):
            later = form(entry, index, f"%d files {number}", f"%d files {number}")
            if index == 1:
                first[1].plural.variant = later[1].source
            yield later


SHAPES = [
    [],
    ["u"],
    ["g2"],
    ["g3", "g2"],
    ["u", "g2", "u"],
    ["g1", "u", "g3"],
    ["u", "u", "g2", "g2", "u", "g4"],
]


def flattened(items):
    return [(unit_id, repr(data)) for unit_id, data in items]


@pytest.mark.parametrize("shape", SHAPES, ids=lambda shape: "-".join(shape) or "empty")
@pytest.mark.parametrize("placeholders", [True, False])
def test_one_pass_equals_held_groups_then_projection(shape, placeholders):
    switches = {"runtime_placeholders": placeholders, "inline_placeholders": placeholders}
    expected = flattened(project_items(complete_plural_groups(reader(shape)), **OPTIONS, **switches))
    got = flattened(project_grouped_items(reader(shape), **OPTIONS, **switches))
    assert got == expected
    # The completed first forms came through with their plural text.
    for unit_id, data in project_grouped_items(reader(shape), **OPTIONS, **switches):
        if unit_id.endswith("[0]") and "g1" not in shape:
            assert data.plural.variant


class Source:
    def __init__(self, items, fail_at=None):
        self.items = list(items)
        self.fail_at = fail_at
        self.closed = False
        self.taken = 0

    def __iter__(self):
        return self

    def __next__(self):
        if self.taken == self.fail_at:
            raise ValueError("broken unit")
        if self.taken >= len(self.items):
            raise StopIteration
        self.taken += 1
        return self.items[self.taken - 1]

    def close(self):
        self.closed = True


def test_a_group_is_held_until_the_unit_after_it_was_read():
    source = Source(reader(["g2", "u"]))
    stream = project_grouped_items(source, **OPTIONS)
    assert next(stream)[0] == "e1[0]"
    assert source.taken == 3  # both forms and the unit after them
    assert [unit_id for unit_id, _ in stream] == ["e1[1]", "u2"]
    assert source.closed


def test_closing_early_and_an_error_both_close_the_source():
    source = Source(reader(["u", "u"]))
    stream = project_grouped_items(source, **OPTIONS)
    next(stream)
    stream.close()
    assert source.closed

    failing = Source(reader(["u", "g2"]), fail_at=2)
    stream = project_grouped_items(failing, **OPTIONS)
    assert next(stream)[0] == "u1"
    with pytest.raises(ValueError, match="broken unit"):
        next(stream)
    assert failing.closed


def test_options_are_checked_before_any_item_is_read():
    source = Source(reader(["u"]))
    with pytest.raises(TypeError):
        project_grouped_items(source, **{**OPTIONS, "include_tags": 1})
    assert source.taken == 0
