import threading

import pytest

import varno
from varno.data.structure import (
    OMITTED_DICT,
    OMITTED_LIST,
    CodePart,
    Data,
    Plural,
    Tags,
    TargetData,
    TargetTags,
    TextPart,
    held_comments,
    held_extensions,
    held_targets,
)
from varno.data.tag_types import TieData, TieType
from varno.parsers.projection import Projection
from varno.parsers.tmx import parallel
from varno.parsers.tmx.extraction import TmxExtractor
from varno.parsers.tmx.groups import complete_plural_groups
from varno.parsers.tmx.parallel import TmxParallelOptions, extract_tmx_parallel
from varno.types.content import TagSyntax, UnsupportedTagPolicy

HEADER = (
    '<?xml version="1.0" encoding="UTF-8"?>\n<tmx version="1.4"><header creationtool="t" creationtoolversion="1" '
    'segtype="sentence" o-tmf="t" adminlang="en" srclang="en" datatype="plaintext"/><body>\n'
)


def tagged_unit(index: int) -> str:
    return (
        f'<tu tuid="u{index}"><tuv xml:lang="en"><seg>Hello {{name}} {index} <bpt i="1">&lt;b&gt;</bpt>bold'
        f'<ept i="1">&lt;/b&gt;</ept> %s</seg></tuv><tuv xml:lang="de"><seg>Hallo {{name}} {index} '
        f'<bpt i="1">&lt;b&gt;</bpt>fett<ept i="1">&lt;/b&gt;</ept> %s</seg></tuv></tu>\n'
    )


def plural_group(entry: int) -> str:
    # The first form carries no msgid_plural; the reader completes it from the
    # second form, while the first has already been read.
    return (
        f'<tu tuid="e{entry}"><prop type="x-po-msgid">file {entry}</prop><prop type="x-po-plural-index">0</prop>'
        f'<prop type="x-po-entry-index">{entry}</prop><tuv xml:lang="en"><seg>file {entry}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>Datei {entry}</seg></tuv></tu>\n'
        f'<tu tuid="e{entry}[1]"><prop type="x-po-msgid">file {entry}</prop>'
        f'<prop type="x-po-msgid-plural">files {entry}</prop><prop type="x-po-plural-index">1</prop>'
        f'<prop type="x-po-entry-index">{entry}</prop><tuv xml:lang="en"><seg>files {entry}</seg></tuv>'
        f'<tuv xml:lang="de"><seg>Dateien {entry}</seg></tuv></tu>\n'
    )


@pytest.fixture
def tmx_file(tmp_path):
    def write(body: str) -> str:
        path = tmp_path / "doc.tmx"
        path.write_text(HEADER + body + "</body></tmx>\n", encoding="utf-8")
        return str(path)

    return write


PROJECTION = {"include_tags": True, "tag_syntax": TagSyntax.XLIFF_12}


def sequential(path: str, **projection):
    return list(TmxExtractor(path).extract(**projection))


def pool_threads() -> list[str]:
    return [t.name for t in threading.enumerate() if t.name.startswith("varno-tmx-project")]


@pytest.mark.parametrize(
    "options",
    [
        TmxParallelOptions(workers=1),
        TmxParallelOptions(workers=4, batch_units=1),
        TmxParallelOptions(workers=8, max_pending_batches=1),
        TmxParallelOptions(workers=3, batch_units=7, batch_bytes=1024, max_pending_batches=3),
        TmxParallelOptions(),
    ],
)
def test_every_path_gives_the_same_items_in_order(tmx_file, options):
    tagged = "".join(tagged_unit(i) for i in range(40))
    path = tmx_file(tagged + "".join(plural_group(e) for e in range(10)))
    items = list(extract_tmx_parallel(path, options=options, **PROJECTION))
    reference = list(extract_tmx_parallel(path, options=TmxParallelOptions(workers=1), **PROJECTION))
    assert items == reference
    assert items[:40] == sequential(tmx_file(tagged), **PROJECTION)
    assert not pool_threads()


@pytest.mark.parametrize("workers", [1, 4])
def test_plural_groups_are_projected_complete(tmx_file, workers):
    path = tmx_file("".join(plural_group(e) for e in range(30)))
    options = TmxParallelOptions(workers=workers, batch_units=1)
    items = dict(extract_tmx_parallel(path, options=options))
    for entry in range(30):
        first = items[f"e{entry}"]
        assert first.plural.variant == f"files {entry}"
        assert first.extensions["po_msgid_plural"] == f"files {entry}"


def test_complete_units_holds_a_group_until_the_next_starts():
    def unit(key):
        if key is None:
            return Data(source="s")
        return Data(source="s", plural=Plural(variant=""), extensions={"po_entry_index": key})

    keys = ["1", "1", None, "2", "3", "3"]
    read: list[int] = []

    def source():
        for index, key in enumerate(keys):
            read.append(index)
            yield str(index), unit(key)

    released = complete_plural_groups(source())
    assert next(released)[0] == "0"
    assert read == [0, 1, 2]  # the group of entry 1 waited for unit 2
    assert [index for index, _ in released] == ["1", "2", "3", "4", "5"]


def test_threads_run_only_on_the_parallel_path_and_stop_on_close(tmx_file):
    path = tmx_file("".join(tagged_unit(i) for i in range(20)))
    items = extract_tmx_parallel(path, options=TmxParallelOptions(workers=2, batch_units=2), **PROJECTION)
    next(items)
    assert pool_threads()
    items.close()
    assert not pool_threads()


def test_nothing_happens_before_the_first_request(tmp_path):
    missing = str(tmp_path / "missing.tmx")
    items = extract_tmx_parallel(missing, options=TmxParallelOptions(workers=-1))
    items.close()
    items = extract_tmx_parallel(missing, options=TmxParallelOptions(workers=-1))
    with pytest.raises(ValueError, match="workers must be zero"):
        next(items)


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"workers": -1}, "workers must be zero (automatic) or positive"),
        ({"workers": 65}, "workers must not exceed 64"),
        ({"batch_units": 0}, "batch_units must be at least 1"),
        ({"batch_bytes": 1023}, "batch_bytes must be at least 1024"),
        ({"max_pending_batches": 0}, "max_pending_batches must be at least 1"),
        ({"workers": 64, "batch_bytes": 1024}, None),
    ],
)
def test_validate(fields, message):
    options = TmxParallelOptions(**fields)
    if message is None:
        options.validate()
    else:
        with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$"):
            options.validate()


@pytest.mark.parametrize("count, workers", [(None, 1), (0, 1), (1, 1), (3, 3), (8, 4)])
def test_resolved_workers(monkeypatch, count, workers):
    monkeypatch.setattr("os.cpu_count", lambda: count)
    assert TmxParallelOptions().resolved_workers() == workers
    assert TmxParallelOptions(workers=16).resolved_workers() == 16


def item(source="", size_bytes=None, **fields):
    return ("u", Data(source=source, **fields))


def projection(include_tags=False, runtime=False, inline=False):
    return Projection(include_tags, TagSyntax.NATIVE, TagSyntax.TMX_14, UnsupportedTagPolicy.ERROR, runtime, inline, None)


def tie(code_id):
    return TieData(id=code_id, type=TieType.CUSTOM_STANDALONE, attributes={}, attribute_data="", position=0, order=0)


def test_projection_work():
    tags = Tags(source_tag_map={"a": tie("a")}, source_parts=[TextPart("abc"), CodePart("a")])
    unit = item(
        "abc",
        tags=tags,
        targets={
            "de": TargetData(text="xy"),
            "fr": TargetData(text=None, tags=TargetTags(tag_map={"a": tie("a")}, parts=[CodePart("a")])),
        },
    )
    assert parallel._projection_work(unit, projection()) == 0
    assert parallel._projection_work(unit, projection(runtime=True)) == 5
    assert parallel._projection_work(unit, projection(include_tags=True)) == 5 + 32 * 3 + 32 * 2
    assert parallel._projection_work(item("abc", tags=tags), projection(inline=True)) == 99


def test_size_estimates():
    assert parallel._estimated_item_bytes(item()) >= 1
    ascii_size = parallel._estimated_item_bytes(item("aaaa"))
    assert parallel._estimated_item_bytes(item("aaa\u20ac")) > ascii_size
    assert parallel._projection_work(item("aaa\u20ac"), projection(runtime=True)) == 4


def test_size_estimates_count_records_as_held(tmp_path):
    # A unit read whole keeps its tags compact and holds no empty containers;
    # estimating its size must neither build the tags nor make containers.
    path = tmp_path / "units.tmx"
    path.write_text(
        '<?xml version="1.0" encoding="UTF-8"?><tmx version="1.4"><header srclang="en" datatype="plaintext" '
        'segtype="sentence" adminlang="en" o-tmf="t" creationtool="t" creationtoolversion="1"/><body>'
        '<tu tuid="a"><tuv xml:lang="en"><seg>Open %s in {0}</seg></tuv>'
        '<tuv xml:lang="de"><seg>%s in {0} öffnen</seg></tuv>'
        # Two target languages: the translations stay in the unit's targets.
        '<tuv xml:lang="fr"><seg>Ouvrir %s dans {0}</seg></tuv></tu></body></tmx>',
        encoding="utf-8",
    )
    unit = varno.parse.file(str(path)).data["a"]
    target = next(iter(held_targets(unit).values()))
    estimate = parallel._estimated_item_bytes(("a", unit))
    assert unit._lean_tags is not None and target._lean_tags is not None
    assert held_comments(unit) is OMITTED_LIST
    assert held_extensions(target) is OMITTED_DICT
    bare = Data(source=unit.source, target=unit.target, extensions=dict(unit.extensions))
    bare.targets = {locale: TargetData(text=t.text) for locale, t in held_targets(unit).items()}
    assert estimate > parallel._estimated_item_bytes(("a", bare))


def test_sample_boundary():
    options = projection(runtime=True)
    assert parallel._sample_warrants_parallelism([item("x" * 1024)] * 3, options)
    assert not parallel._sample_warrants_parallelism([item("x" * 1024)] * 2 + [item("x" * 1023)], options)
    assert not parallel._sample_warrants_parallelism([], options)


def test_batches_respect_units_and_bytes():
    big = item("x" * 5000)
    small = item("y")
    size_small = parallel._estimated_item_bytes(small)
    options = TmxParallelOptions(batch_units=3, batch_bytes=max(1024, 3 * size_small))
    batches = list(parallel._iter_batches([small, small, big, small, small, small, small], options))
    assert [len(b) for b in batches] == [2, 1, 3, 1]
    assert batches[1] == [big]


@pytest.mark.parametrize("options", [{}, {"include_tags": True}])
def test_default_extract_projects_plural_groups_complete(tmx_file, options):
    # Placeholders in the texts make the projection copy each unit.
    path = tmx_file("".join(plural_group(e) for e in range(3)).replace("file", "%d file"))
    items = dict(TmxExtractor(path).extract(**options))
    for entry in range(3):
        first = items[f"e{entry}"]
        assert first.plural.variant == f"%d files {entry}"
        assert first.extensions["po_msgid_plural"] == f"%d files {entry}"
