"""A whole-document PO read keeps its unit ids in memory where a streamed
read moves them to disk past its bound (16,384 ids or 2 MiB of id text):
both must make the same ids unique the same way, with the same units,
whatever side of that bound a duplicate falls on."""

import pathlib

import pytest

import varno

pytest.importorskip("varno._interchange_native")

HEADER = (
    'msgid ""\nmsgstr ""\n"Language: de\\n"\n"Content-Type: text/plain; charset=UTF-8\\n"\n'
    '"Plural-Forms: nplurals=2; plural=(n != 1);\\n"\n\n'
)

# Past the streamed read's bound on the number of ids.
MANY = 17_000


def _filler(count: int) -> str:
    return "".join(f'msgid "Entry {i}"\nmsgstr "Eintrag {i}"\n\n' for i in range(count))


# A plural entry's second form takes its msgid and "[1]" as its id: where the
# catalog also holds that id, and the id the first suffix would make, the
# form takes the next free one. The entries the ids collide with come before
# and after the bound; beside them, the same msgid under a context and a unit
# with markup next to a plain one.
EARLY = 'msgid "Save[1]"\nmsgstr "Speichern 1"\n\nmsgid "Save[1]#2"\nmsgstr "Speichern 2"\n\n'
LATE = (
    '#, c-format\nmsgid "Save"\nmsgid_plural "Save %d"\nmsgstr[0] "Speichern"\nmsgstr[1] "%d speichern"\n\n'
    'msgctxt "menu"\nmsgid "Save"\nmsgstr "Speichern (Menü)"\n\n'
    'msgid "Open <b>{name}</b>"\nmsgstr "<b>{name}</b> öffnen"\n\n'
    'msgid "Close"\nmsgstr "Schließen"\n\n'
)
CATALOGS = {
    "collisions after the bound": HEADER + _filler(MANY) + EARLY + LATE,
    "collisions across the bound": HEADER + EARLY + _filler(MANY) + LATE,
    "long ids past the byte bound": HEADER
    + EARLY
    + "".join(f'msgid "{i} {"x" * 200}"\nmsgstr "{i}"\n\n' for i in range(11_000))
    + LATE,
    "few ids": HEADER + EARLY + LATE,
}


@pytest.mark.parametrize("catalog", sorted(CATALOGS))
def test_whole_and_streamed_reads_make_the_same_ids(tmp_path: pathlib.Path, catalog: str) -> None:
    path = tmp_path / "catalog.po"
    path.write_text(CATALOGS[catalog], encoding="utf-8")
    whole = list(varno.parse.file(str(path)).data.items())
    streamed = list(varno.stream.po(str(path)).items)
    assert [unit_id for unit_id, _ in whole] == [unit_id for unit_id, _ in streamed]
    assert whole == streamed
    ids = [unit_id for unit_id, _ in whole]
    assert len(set(ids)) == len(ids)
    assert {"Save", "Save[1]", "Save[1]#2", "Save[1]#3", "menu\x04Save"} <= set(ids)


@pytest.mark.parametrize(
    "catalog",
    [
        pytest.param(HEADER + _filler(MANY) + 'msgid "Entry 7"\nmsgstr "again"\n', id="after the bound"),
        pytest.param(
            HEADER + 'msgctxt "menu"\nmsgid "Save"\nmsgstr "a"\n\n' + _filler(MANY)
            + 'msgctxt "menu"\nmsgid "Save"\nmsgstr "b"\n',
            id="across the bound",
        ),
    ],
)
def test_a_message_defined_twice_is_refused_alike(tmp_path: pathlib.Path, catalog: str) -> None:
    path = tmp_path / "catalog.po"
    path.write_text(catalog, encoding="utf-8")
    with pytest.raises(ValueError) as whole:
        varno.parse.file(str(path))
    with pytest.raises(ValueError) as streamed:
        list(varno.stream.po(str(path)).items)
    assert str(whole.value) == str(streamed.value)
    assert "duplicate message definition" in str(whole.value)
