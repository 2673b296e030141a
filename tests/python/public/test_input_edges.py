"""Inputs that are not documents and arguments of the wrong kind, refused at
the call with the package's messages."""

import asyncio
import os
import threading

import pytest

import varno

READERS = [
    ("parse.file", lambda p: varno.parse.file(p)),
    ("parse.po", lambda p: varno.parse.po(p)),
    ("parse.xliff", lambda p: varno.parse.xliff(p)),
    ("parse.tmx", lambda p: varno.parse.tmx(p)),
    ("parse.csv", lambda p: varno.parse.csv(p)),
    ("parse.xlsx", lambda p: varno.parse.xlsx(p)),
    ("parse.json_i18n", lambda p: varno.parse.json_i18n(p)),
    ("parse.html", lambda p: varno.parse.html(p)),
    ("parse.varno", lambda p: varno.parse.varno(p)),
    ("parse.docx", lambda p: varno.parse.docx(p)),
    ("stream.po", lambda p: list(varno.stream.po(p).items)),
    ("stream.to_dict", lambda p: list(varno.stream.to_dict(p))),
]


def _run_with_timeout(call, path):
    """The call's outcome, or a failure if it is still blocked after 20 s."""
    outcome = {}

    def run():
        try:
            call(path)
        except BaseException as error:  # noqa: BLE001 - handed to the test
            outcome["error"] = error

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(20)
    if worker.is_alive():
        # Unblock the reader so the thread ends, then fail.
        with open(path, "wb"):
            pass
        pytest.fail("the reader blocked on a FIFO")
    return outcome.get("error")


@pytest.mark.parametrize("name, call", READERS, ids=[name for name, _ in READERS])
def test_fifo_is_refused_before_it_is_opened(tmp_path, name, call):
    fifo = tmp_path / "input.po"
    os.mkfifo(fifo)
    error = _run_with_timeout(call, str(fifo))
    assert isinstance(error, OSError) and "not a regular file" in str(error), repr(error)


@pytest.mark.parametrize("name, call", READERS[:4], ids=[name for name, _ in READERS[:4]])
def test_directory_is_refused(tmp_path, name, call):
    with pytest.raises(IsADirectoryError):
        call(str(tmp_path))


def test_missing_file_keeps_the_readers_error(tmp_path):
    with pytest.raises(OSError, match="No such file"):
        varno.parse.po(str(tmp_path / "missing.po"))


@pytest.mark.parametrize("fields", [5, None, 1.5], ids=["int", "None", "float"])
def test_to_dict_fields_not_iterable(tmp_path, fields):
    kind = type(fields).__name__ if fields is not None else "None"
    message = f"iterable object expected; got {kind}"
    with pytest.raises(TypeError, match=message):
        varno.stream.to_dict("x.po", fields=fields)
    with pytest.raises(TypeError, match=message):
        asyncio.run(_await(varno.stream.async_.to_dict("x.po", fields=fields)))


async def _await(value):
    if asyncio.iscoroutine(value):
        return await value
    return value


NOT_UTF8 = os.fsdecode(b"caf\xe9")


@pytest.mark.parametrize("stem", [NOT_UTF8, "n" * 249], ids=["not-utf-8", "255-bytes"])
@pytest.mark.parametrize("fmt", ["po", "xliff", "tmx", "varno", "csv", "xlsx", "json", "html"])
def test_names_that_are_not_utf8_or_long_are_read_and_written(tmp_path, fmt, stem):
    from varno.data.structure import BaseStructure, Data

    directory = tmp_path / NOT_UTF8
    directory.mkdir()
    document = BaseStructure("en", "de", {"a": Data(source="Hello", target="Hallo")})
    name = (stem + "." + fmt)[-255:]
    target = str(directory / name)
    getattr(document.export, fmt)(target)
    assert os.listdir(directory) == [name]
    if fmt not in ("json", "html"):
        back = varno.parse.file(target)
        # TMX keeps its translations per language.
        assert [unit.target or unit.targets["de"].text for unit in back.data.values()] == ["Hallo"]


def test_errors_name_a_path_that_is_not_utf8_as_given(tmp_path):
    missing = str(tmp_path / (NOT_UTF8 + ".po"))
    with pytest.raises(OSError):
        varno.parse.po(missing)
    broken = tmp_path / (NOT_UTF8 + ".xlf")
    broken.write_text("<xliff version='1.2'><file><body><trans-unit id='a'><source>x</source></body></file></xliff>")
    with pytest.raises(ValueError) as caught:
        varno.parse.xliff(str(broken))
    assert "surrogates" not in str(caught.value)
