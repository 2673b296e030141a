import asyncio
import os
import stat
import threading

import pytest

from varno.data.structure import (
    BaseStructure,
    Comment,
    Data,
    Plural,
    PluralCategory,
    StreamingStructure,
    TargetData,
    TranslationStatus,
)
from varno.exporters.varno import _export_varno, export_varno, export_varno_async
from varno.io.atomic import AsyncExportCancelled
from varno.parsers.varno import VarnoExtractor


def sample_document() -> BaseStructure:
    units = {
        "greeting": Data(
            "Hello, {name}!",
            targets={
                "de-DE": TargetData("Hallo, {name}!", TranslationStatus.TRANSLATED),
                "fr-FR": TargetData("Bonjour, {name} !", TranslationStatus.REVIEWED),
            },
            comments=[Comment("Shown on the start page")],
        ),
        "files": Data(
            "%d file",
            plural=Plural("%d files", category=PluralCategory.OTHER),
            targets={"de-DE": TargetData("%d Datei", TranslationStatus.DRAFT, plural=Plural("%d Dateien"))},
            extensions={"po_msgid_plural": "%d files"},
        ),
        "bye": Data("Goodbye", status=TranslationStatus.NEW),
    }
    return BaseStructure(
        "en-US",
        None,
        units,
        ("de-DE", "fr-FR"),
        export_origin="demo",
        source_language="en",
        extensions={"input_format": "po"},
    )


def units(count: int) -> list[tuple[str, Data]]:
    return [(f"u{index}", Data(f"text {index}")) for index in range(count)]


class Tracked:
    """An item source that counts its closes and can fail or pause."""

    def __init__(self, items, fail_at=None, on_item=None):
        self._items = list(items)
        self._fail_at = fail_at
        self._on_item = on_item
        self.closes = 0
        self.taken = 0

    def __iter__(self):
        return self

    def __next__(self):
        if self.taken == self._fail_at:
            raise LookupError("source broke")
        if self.taken >= len(self._items):
            raise StopIteration
        item = self._items[self.taken]
        self.taken += 1
        if self._on_item is not None:
            self._on_item(self.taken)
        return item

    def close(self):
        self.closes += 1


def streaming(items) -> StreamingStructure:
    return StreamingStructure("en", "de", items, ("de",))


def leftovers(directory, keep=("target.varno",)):
    return sorted(name for name in os.listdir(directory) if name not in keep)


def read_back(path) -> tuple[VarnoExtractor, list[tuple[str, Data]]]:
    extractor = VarnoExtractor(str(path))
    return extractor, list(extractor.extract())


def test_export_then_import_gives_an_equal_document(varno_native, projection, workdir):
    document = sample_document()
    target = workdir / "out.varno"
    export_varno(document, target)

    extractor, items = read_back(target)
    assert dict(items) == document.data
    assert list(dict(items)) == list(document.data)
    header = {name: getattr(extractor, name) for name in ("source_locale", "target_locale", "target_locales",
                                                          "format_version", "export_origin", "source_language",
                                                          "target_languages", "extensions")}
    assert header == {
        "source_locale": "en-US",
        "target_locale": None,
        "target_locales": ("de-DE", "fr-FR"),
        "format_version": "0.1",
        "export_origin": "demo",
        "source_language": "en",
        "target_languages": (),
        "extensions": {"input_format": "po"},
    }
    assert projection.flags == [True]


@pytest.mark.parametrize("flag", [True, False])
def test_export_hands_the_flag_to_the_projection(fake_native, projection, workdir, flag):
    export_varno(sample_document(), str(workdir / "t.varno"), resolve_placeholders=flag)
    assert projection.flags == [flag]


def test_overwriting_keeps_the_permission_bits_of_the_target(varno_native, workdir):
    target = workdir / "target.varno"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    _export_varno(streaming(units(2)), target, None)
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640
    assert target.read_bytes() != b"old"
    assert leftovers(workdir) == []


def test_a_new_target_gets_the_default_mode_less_the_umask(varno_native, workdir):
    mask = os.umask(0o027)
    try:
        _export_varno(streaming(units(1)), workdir / "target.varno", None)
    finally:
        os.umask(mask)
    assert stat.S_IMODE(os.stat(workdir / "target.varno").st_mode) == 0o640


def test_missing_parent_directories_are_created(varno_native, workdir):
    target = workdir / "a" / "b" / "target.varno"
    source = Tracked(units(3))
    _export_varno(streaming(source), target, None)
    assert target.is_file()
    assert leftovers(target.parent) == []
    assert source.closes == 1


def test_the_native_writer_gets_a_path_no_other_user_can_open(fake_native, workdir, monkeypatch):
    import varno.io.unnamed_files as unnamed_files

    target = workdir / "target.varno"
    _export_varno(streaming(units(1)), target, None)
    # An unnamed file, named by this process's descriptor until the commit.
    (writer,) = fake_native.created
    assert writer.path.startswith("/proc/self/fd/")
    assert leftovers(workdir) == []
    # Where there are no unnamed files: a private directory beside the target.
    fake_native.created.clear()
    monkeypatch.setattr(unnamed_files, "_O_TMPFILE", None)
    _export_varno(streaming(units(1)), target, None)
    (writer,) = fake_native.created
    given = os.path.dirname(writer.path)
    assert os.path.dirname(given) == str(workdir)
    assert given != str(workdir)
    assert writer.directory_mode == 0o700
    assert not os.path.exists(given)


def test_cancellation_mid_document_leaves_the_old_target_untouched(varno_native, workdir):
    target = workdir / "target.varno"
    target.write_bytes(b"old content")
    event = threading.Event()
    source = Tracked(units(10), on_item=lambda taken: event.set() if taken == 4 else None)

    with pytest.raises(AsyncExportCancelled):
        _export_varno(streaming(source), target, event)

    assert target.read_bytes() == b"old content"
    assert leftovers(workdir) == []
    assert source.closes == 1
    assert source.taken == 4


def test_an_already_set_token_writes_nothing(fake_native, workdir):
    target = workdir / "new" / "target.varno"
    event = threading.Event()
    event.set()
    source = Tracked(units(3))
    with pytest.raises(AsyncExportCancelled):
        _export_varno(streaming(source), target, event)
    assert not target.exists()
    assert leftovers(target.parent) == []
    (writer,) = fake_native.created
    assert writer.units == [] and writer.state == "aborted"
    assert source.closes == 1


class LateToken:
    """Set from its n-th question on: reaches the checks after the writer closed."""

    def __init__(self, set_from):
        self.asked = 0
        self._set_from = set_from

    def is_set(self):
        self.asked += 1
        return self.asked >= self._set_from


@pytest.mark.parametrize("set_from", [4, 5, 6], ids=["after-close", "before-flush", "before-replace"])
def test_a_token_set_after_the_units_still_keeps_the_target(fake_native, workdir, set_from):
    # Two units: checks 1 and 2 precede them, 3 follows the last, 4 follows
    # close, 5 follows the body and 6 the flush.
    target = workdir / "target.varno"
    target.write_bytes(b"old")
    token = LateToken(set_from)
    with pytest.raises(AsyncExportCancelled):
        _export_varno(streaming(units(2)), target, token)
    assert target.read_bytes() == b"old"
    assert leftovers(workdir) == []


def test_a_token_whose_answer_is_not_a_bool_is_refused(fake_native, workdir):
    class Odd:
        def is_set(self):
            return 1

    with pytest.raises(TypeError, match="^bool object expected; got int$"):
        _export_varno(streaming(units(1)), workdir / "target.varno", Odd())
    assert leftovers(workdir) == []


@pytest.mark.parametrize(
    "make_items, error, message",
    [
        (lambda: Tracked(units(8), fail_at=4), LookupError, "source broke"),
        (lambda: Tracked([("a", Data("x")), ["b", Data("y")]]), TypeError,
         r"^tuple\[str, varno.data.structure.Data\] object expected; got list$"),
        (lambda: Tracked([("a", Data("x")), ("a", Data("y"))]), ValueError, "duplicate key"),
        (lambda: Tracked([("a", "not a unit")]), TypeError,
         r"^tuple\[str, varno.data.structure.Data\] object expected; got tuple$"),
    ],
    ids=["source-raises", "not-a-tuple", "repeated-id", "not-data"],
)
def test_failures_abort_and_keep_the_target(varno_native, workdir, make_items, error, message):
    target = workdir / "target.varno"
    target.write_bytes(b"old")
    items = make_items()
    with pytest.raises(error, match=message):
        _export_varno(streaming(items), target, None)
    assert target.read_bytes() == b"old"
    assert leftovers(workdir) == []
    assert items.closes == 1


def test_an_unwritable_target_is_refused_before_any_unit(fake_native, workdir):
    if os.geteuid() == 0:
        pytest.skip("file permissions do not bind the superuser")
    target = workdir / "target.varno"
    target.write_bytes(b"old")
    os.chmod(target, 0o444)
    source = Tracked(units(2))
    with pytest.raises(PermissionError):
        _export_varno(streaming(source), target, None)
    assert target.read_bytes() == b"old"
    assert leftovers(workdir) == []
    assert source.closes == 1


def test_an_empty_document_is_written(varno_native, workdir):
    target = workdir / "target.varno"
    _export_varno(BaseStructure("en", None, {}), target, None)
    extractor, items = read_back(target)
    assert items == [] and extractor.source_locale == "en"


def test_without_the_native_module_nothing_is_left(monkeypatch, workdir):
    import sys

    monkeypatch.setitem(sys.modules, "varno._interchange_native", None)
    source = Tracked(units(1))
    with pytest.raises(ImportError):
        _export_varno(streaming(source), workdir / "target.varno", None)
    assert leftovers(workdir, keep=()) == []
    assert source.closes == 1


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda path: export_varno({"a": Data("x")}, path),
         r"^union\[varno.data.structure.BaseStructure, varno.data.structure.StreamingStructure\] object expected; got dict$"),
        (lambda path: export_varno(sample_document(), path, resolve_placeholders=1), "^bool object expected; got int$"),
        (lambda path: export_varno(sample_document(), 42), "^str or os.PathLike object expected; got int$"),
        (lambda path: _export_varno(sample_document(), None, None), "^str or os.PathLike object expected; got None$"),
        (lambda path: export_varno_async(sample_document(), path, resolve_placeholders="yes"),
         "^bool object expected; got str$"),
    ],
    ids=["document", "flag", "path", "body-path", "async-flag"],
)
def test_wrong_argument_types(fake_native, projection, workdir, call, message):
    with pytest.raises(TypeError, match=message):
        call(workdir / "target.varno")
    assert os.listdir(workdir) == []
    assert projection.flags == []


@pytest.mark.asyncio
async def test_async_export_writes_the_file(varno_native, projection, workdir):
    target = workdir / "target.varno"
    assert await export_varno_async(sample_document(), target) is None
    _, items = read_back(target)
    assert dict(items) == sample_document().data


@pytest.mark.asyncio
async def test_async_export_raises_the_writers_error(fake_native, projection, workdir):
    target = workdir / "target.varno"
    target.write_bytes(b"old")
    document = streaming(iter([("a", Data("x")), ("a", Data("y"))]))
    with pytest.raises(ValueError, match="duplicate key"):
        await export_varno_async(document, target)
    assert target.read_bytes() == b"old"


class Paused:
    """Items that stop after the second unit until the test lets them go on."""

    def __init__(self):
        self.reached = threading.Event()
        self.resume = threading.Event()
        self.finished = threading.Event()

    def __call__(self):
        try:
            for index in range(100):
                if index == 2:
                    self.reached.set()
                    self.resume.wait(5)
                yield f"u{index}", Data(f"text {index}")
        finally:
            self.finished.set()


async def wait_for(event: threading.Event) -> None:
    for _ in range(500):
        if event.is_set():
            return
        await asyncio.sleep(0.01)
    raise AssertionError("the worker never got there")


@pytest.mark.asyncio
@pytest.mark.parametrize("cancels", [1, 2])
async def test_cancelling_the_await_stops_the_worker_first(fake_native, projection, workdir, cancels):
    target = workdir / "target.varno"
    target.write_bytes(b"old")
    paused = Paused()
    task = asyncio.ensure_future(export_varno_async(streaming(paused()), target))
    await wait_for(paused.reached)
    for _ in range(cancels):
        task.cancel("a message")
        await asyncio.sleep(0.02)
    assert not task.done()
    paused.resume.set()
    with pytest.raises(asyncio.CancelledError) as raised:
        await task
    assert raised.value.args == ()
    assert paused.finished.is_set()
    assert target.read_bytes() == b"old"
    assert leftovers(workdir) == []
