import pytest

from varno.data.structure import Data, Plural
from varno.tmx.reader.extraction import TmxExtractor
from varno.tmx.reader.groups import complete_plural_groups
from varno.tmx.reader.parallel import TmxParallelOptions, extract_tmx_parallel
from varno.types.content import TagSyntax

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


@pytest.mark.interpreted_only
def test_the_reader_projects_each_batch_on_the_workers_and_is_closed_with_the_items(tmx_file, monkeypatch):
    path = tmx_file("".join(tagged_unit(i) for i in range(40)))
    asked = []
    readers = []
    opened = TmxExtractor._ensure_native_reader

    def recording(self):
        reader = opened(self)
        readers.append(reader)
        project = reader.project_placeholders

        class Reader:
            def __getattr__(self, name):
                return getattr(reader, name)

            def project_placeholders(self, *arguments, **keywords):
                asked.append(keywords.get("workers"))
                return project(*arguments, **keywords)

        return Reader()

    monkeypatch.setattr(TmxExtractor, "_ensure_native_reader", recording)
    items = extract_tmx_parallel(path, options=TmxParallelOptions(workers=3, batch_units=64), **PROJECTION)
    next(items)
    assert asked == [3]
    items.close()
    assert readers and all(reader.closed for reader in readers)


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
    monkeypatch.setattr("os.process_cpu_count", lambda: count)
    monkeypatch.setattr("os.cpu_count", lambda: 64)  # the machine's count is not the one asked
    assert TmxParallelOptions().resolved_workers() == workers
    assert TmxParallelOptions(workers=16).resolved_workers() == 16


@pytest.mark.skipif(not hasattr(__import__("os"), "sched_setaffinity"), reason="sets the CPU affinity")
def test_automatic_workers_follow_the_cpus_the_process_may_use():
    # A process held to fewer CPUs than the machine has (taskset, a
    # container's CPU set) starts no more workers than it may run at once.
    # A child of its own, so that this process keeps its CPUs.
    import os
    import subprocess
    import sys

    allowed = sorted(os.sched_getaffinity(0))
    probe = (
        "import os, sys; os.sched_setaffinity(0, {int(c) for c in sys.argv[1:]}); "
        "from varno.parsers.tmx.parallel import TmxParallelOptions; "
        "print(os.cpu_count(), TmxParallelOptions().resolved_workers(), TmxParallelOptions(workers=3).resolved_workers())"
    )
    for cpus in (allowed[:1], allowed[:2]):
        result = subprocess.run([sys.executable, "-c", probe, *map(str, cpus)], capture_output=True, text=True, check=True)
        machine, automatic, asked = map(int, result.stdout.split())
        assert (automatic, asked) == (len(cpus), 3), (machine, cpus)


@pytest.mark.parametrize("options", [{}, {"include_tags": True}])
def test_default_extract_projects_plural_groups_complete(tmx_file, options):
    # Placeholders in the texts make the projection copy each unit.
    path = tmx_file("".join(plural_group(e) for e in range(3)).replace("file", "%d file"))
    items = dict(TmxExtractor(path).extract(**options))
    for entry in range(3):
        first = items[f"e{entry}"]
        assert first.plural.variant == f"%d files {entry}"
        assert first.extensions["po_msgid_plural"] == f"%d files {entry}"


def test_placeholder_syntaxes_given_once_serve_the_reader_and_the_projection(tmx_file):
    # A one-shot iterable is read by the native reader and by the projection.
    path = tmx_file("".join(tagged_unit(i) for i in range(3)))
    listed = list(extract_tmx_parallel(path, options=TmxParallelOptions(workers=2), placeholder_syntaxes=["printf"]))
    once = list(extract_tmx_parallel(path, options=TmxParallelOptions(workers=2), placeholder_syntaxes=iter(["printf"])))
    assert once == listed


def _bounded(run, seconds: float = 60.0) -> None:
    """Runs `run` on a thread of its own and fails, rather than hangs, when
    it has not ended in `seconds`."""
    import threading

    failure: list[BaseException] = []

    def body() -> None:
        try:
            run()
        except BaseException as error:  # handed to the test's thread
            failure.append(error)

    worker = threading.Thread(target=body, daemon=True)
    worker.start()
    worker.join(seconds)
    assert not worker.is_alive(), f"still running after {seconds:.0f} s"
    if failure:
        raise failure[0]


def _native_threads() -> int:
    import os

    return len(os.listdir("/proc/self/task"))


def _threads_back_to(count: int, seconds: float = 30.0) -> int:
    """The process's thread count once it is back to `count`, or as it
    stands after `seconds`. A joined thread may still be leaving the kernel
    for a moment (longer on a busy machine) after its join returned; a
    thread that leaked never leaves."""
    import time

    deadline = time.monotonic() + seconds
    while (now := _native_threads()) > count and time.monotonic() < deadline:
        time.sleep(0.01)
    return now


@pytest.mark.skipif(not __import__("os").path.isdir("/proc/self/task"), reason="counts threads under /proc")
def test_reads_dropped_half_way_or_run_side_by_side_end_and_leave_no_thread(tmx_file):
    # Streams left half-read on many workers with small batches, dropped
    # without being closed while their helpers may be at work, and reads run
    # on several threads at once: each ends, and no helper outlives its read.
    import gc
    from concurrent.futures import ThreadPoolExecutor

    path = tmx_file("".join(tagged_unit(i) for i in range(3000)))
    whole = sequential(path)

    def dropped() -> None:
        for workers, batch_units in ((8, 16), (64, 1), (3, 700)):
            items = extract_tmx_parallel(path, options=TmxParallelOptions(workers=workers, batch_units=batch_units))
            assert [next(items) for _ in range(20)] == whole[:20]
            del items
            gc.collect()

    def side_by_side() -> None:
        def read(workers: int) -> list:
            return list(extract_tmx_parallel(path, options=TmxParallelOptions(workers=workers, batch_units=64)))

        with ThreadPoolExecutor(4) as pool:
            assert all(result == whole for result in pool.map(read, (2, 4, 8, 16)))

    # Readers that earlier tests left in reference cycles go first: their
    # helpers end when they are collected, not with the reads counted here.
    gc.collect()
    before = _native_threads()
    _bounded(dropped)
    _bounded(side_by_side)
    # The pool's threads and the bounded runners have ended; so have the
    # readers' helpers.
    assert _threads_back_to(before) == before
