import asyncio
import os
import threading

import pytest

from varno.data.structure import Data
from varno.parsers.varno import VarnoExtractor


def items(count):
    return [(f"u{index}", Data(f"text {index}")) for index in range(count)]


class Files:
    """The stand-in `VarnoReader`: opens a fresh reader over the units stored
    for a path, and remembers every reader it opened and on which thread."""

    def __init__(self, reader_class):
        self.reader_class = reader_class
        self.content: dict[str, tuple[list, dict]] = {}
        self.opened: list = []
        self.threads: list[str] = []

    def add(self, path, units, **header):
        self.content[path] = (units, header)

    def __call__(self, path):
        if path not in self.content:
            raise FileNotFoundError(2, "No such file or directory", path)
        units, header = self.content[path]
        extensions = header.get("extensions", {})
        copied = dict(extensions) if isinstance(extensions, dict) else extensions
        reader = self.reader_class(units, **{**header, "extensions": copied})
        self.opened.append(reader)
        self.threads.append(threading.current_thread().name)
        return reader


@pytest.fixture
def files(native, list_reader):
    store = Files(list_reader)
    native.VarnoReader = store
    return store


HEADER = dict(
    source_locale="en-US",
    target_locale="de-DE",
    target_locales=["de-DE", "fr-FR"],
    format_version="0.3",
    export_origin="tool",
    export_timestamp="2026-12-21T10:00:00Z",
    source_language="en",
    target_language="de",
    target_languages=["de", "fr"],
    extensions={"input_format": "po"},
)

INITIAL = dict(
    source_locale="",
    target_locale=None,
    target_locales=(),
    format_version="0.1",
    export_origin="",
    export_timestamp="",
    source_language=None,
    target_language=None,
    target_languages=(),
    extensions={},
)


def header_of(extractor):
    return {name: getattr(extractor, name) for name in INITIAL}


def expected_header():
    converted = dict(HEADER)
    converted["target_locales"] = tuple(HEADER["target_locales"])
    converted["target_languages"] = tuple(HEADER["target_languages"])
    return converted


def test_eager_extractor_has_the_header_before_any_item(files):
    files.add("doc.varno", items(3), **HEADER)
    extractor = VarnoExtractor("doc.varno")
    assert header_of(extractor) == expected_header()
    assert list(extractor.extract()) == items(3)
    assert header_of(extractor) == expected_header()
    assert files.opened[0].close_calls == 1


def test_lazy_extractor_opens_at_the_first_request(files):
    files.add("doc.varno", items(2), **HEADER)
    extractor = VarnoExtractor("doc.varno", eager=False)
    assert files.opened == []
    assert header_of(extractor) == INITIAL
    stream = extractor.extract()
    assert header_of(extractor) == INITIAL
    first = next(stream)
    assert first == items(1)[0]
    assert header_of(extractor) == expected_header()


@pytest.mark.parametrize(
    "count, lists",
    [(0, []), (1, [1]), (256, [256]), (257, [256, 1]), (600, [256, 256, 88])],
)
def test_batches_are_the_readers_lists(files, count, lists):
    files.add("doc.varno", items(count))
    extractor = VarnoExtractor("doc.varno")
    batches = list(extractor.extract_batches())
    assert [len(batch) for batch in batches] == lists
    assert [item for batch in batches for item in batch] == items(count)
    assert list(extractor.extract()) == items(count)
    assert all(reader.close_calls == 1 for reader in files.opened)


def test_closing_a_pass_early_closes_the_reader_and_the_next_pass_starts_over(files):
    files.add("doc.varno", items(5), **HEADER)
    extractor = VarnoExtractor("doc.varno")
    stream = extractor.extract()
    assert next(stream) == items(1)[0]
    stream.close()
    assert files.opened[0].closed and files.opened[0].close_calls == 1
    assert list(extractor.extract()) == items(5)
    assert len(files.opened) == 2


def test_the_extensions_are_a_copy_renewed_by_each_pass(files):
    files.add("doc.varno", items(1), **HEADER)
    extractor = VarnoExtractor("doc.varno")
    list(extractor.extract())
    extractor.extensions["added"] = "x"
    assert files.opened[0].extensions == {"input_format": "po"}
    list(extractor.extract())
    assert extractor.extensions == {"input_format": "po"}


def test_a_malformed_unit_comes_after_the_units_before_it(files):
    files.add("doc.varno", items(10), fail_after=3)
    seen = []
    with pytest.raises(ValueError, match="malformed unit"):
        for item in VarnoExtractor("doc.varno").extract():
            seen.append(item)
    assert seen == items(3)
    assert files.opened[0].close_calls == 1


def test_opening_errors_come_from_the_constructor_or_the_first_request(files):
    with pytest.raises(FileNotFoundError):
        VarnoExtractor("missing.varno")
    lazy = VarnoExtractor("missing.varno", eager=False)
    with pytest.raises(FileNotFoundError):
        next(lazy.extract())


def test_without_the_native_module_opening_raises_import_error(no_native):
    with pytest.raises(ImportError):
        VarnoExtractor("doc.varno")
    assert VarnoExtractor("doc.varno", eager=False).filepath == "doc.varno"


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((os.path.curdir.encode(),), {}, "^str object expected; got bytes$"),
        ((), {"filepath": None}, "^str object expected; got None$"),
        (("doc.varno",), {"eager": 0}, "^bool object expected; got int$"),
    ],
)
def test_constructor_argument_types(files, args, kwargs, message):
    with pytest.raises(TypeError, match=message):
        VarnoExtractor(*args, **kwargs)


def test_a_path_object_is_refused(files, workdir):
    with pytest.raises(TypeError, match="^str object expected; got pathlib._local.PosixPath$"):
        VarnoExtractor(workdir / "doc.varno")


@pytest.mark.parametrize(
    "field, value, message",
    [
        ("source_locale", None, "^str object expected; got None$"),
        ("target_locales", ("de",), "^list object expected; got tuple.*$"),
        ("target_language", 3, "^str or None object expected; got int$"),
        ("extensions", [], "^dict object expected; got list$"),
    ],
)
def test_header_values_of_the_wrong_type(files, field, value, message):
    files.add("doc.varno", items(1), **{**HEADER, field: value})
    with pytest.raises(TypeError, match=message):
        VarnoExtractor("doc.varno")


def test_a_batch_that_is_not_a_list_fails_and_closes(files):
    files.add("doc.varno", items(2))
    extractor = VarnoExtractor("doc.varno")
    files.opened[0].batch_type = tuple
    with pytest.raises(TypeError, match="^list object expected; got tuple.*$"):
        list(extractor.extract())
    assert files.opened[0].close_calls == 1


def test_extract_takes_no_reader_options(files):
    files.add("doc.varno", items(1))
    with pytest.raises(TypeError):
        VarnoExtractor("doc.varno").extract(include_tags=True)


@pytest.mark.asyncio
async def test_extract_async_yields_every_unit_in_order_and_opens_on_the_worker(files):
    files.add("doc.varno", items(600), **HEADER)
    extractor = VarnoExtractor("doc.varno", eager=False)
    received = [item async for item in extractor.extract_async()]
    assert received == items(600)
    assert files.threads != [threading.current_thread().name]
    assert extractor.source_locale == "en-US"
    assert files.opened[0].close_calls == 1
    await asyncio.sleep(0)


def test_the_parsers_package_serves_this_class():
    import varno.parsers

    assert varno.parsers.VarnoExtractor is VarnoExtractor


def real_native():
    try:
        import varno._interchange_native as module
    except ImportError:
        pytest.skip("the native module is not built")
    if not hasattr(module, "VarnoWriter"):
        pytest.skip("the native module has no VarnoWriter yet")
    return module


def write_real(module, path, count):
    writer = module.VarnoWriter(str(path), "en", "de", ["de"], "0.1", "test", "", None, None, [], {"input_format": "po"})
    for unit_id, data in items(count):
        writer.write(unit_id, data)
    writer.close()


@pytest.mark.parametrize("count, lists", [(0, []), (257, [256, 1])])
def test_real_files_come_in_lists_of_256(workdir, count, lists):
    module = real_native()
    path = workdir / "doc.varno"
    write_real(module, path, count)
    extractor = VarnoExtractor(str(path))
    assert extractor.extensions == {"input_format": "po"} and extractor.target_locales == ("de",)
    assert [len(batch) for batch in extractor.extract_batches()] == lists
    assert extractor._reader.closed
    assert [unit_id for unit_id, _ in extractor.extract()] == [unit_id for unit_id, _ in items(count)]


def test_real_reader_errors_reach_the_caller(workdir):
    real_native()
    with pytest.raises(FileNotFoundError):
        VarnoExtractor(str(workdir / "missing.varno"))
    broken = workdir / "broken.varno"
    broken.write_text("not a varno file\n")
    with pytest.raises(ValueError):
        VarnoExtractor(str(broken))
    lazy = VarnoExtractor(str(broken), eager=False)
    with pytest.raises(ValueError):
        list(lazy.extract())
