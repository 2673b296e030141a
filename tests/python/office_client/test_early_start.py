"""A DOCX or PPTX read by path sends its extraction to a new worker while the
rest of the Office road loads. The read takes that reply from the worker it
went to; any other request in between, or the read's end without it,
discards the worker; and a read gives and raises what it would without it."""

from __future__ import annotations

import threading
import time

import pytest

from office_client_support import real_worker_path
from varno.office import early_start, process
from varno.office.errors import OfficeRuntimeUnavailable
from varno.office.options import OfficeImportOptions

EXTENSIONS = {"office.part": "word/document.xml"}
UNIT = {"type": 17, "payload": {"required": {"unit_id": "a", "source": "text"},
                                "optional": {"extensions": EXTENSIONS}}}
DONE = {"type": 22, "payload": {"required": {"units": 1}}}


def read(path: str, options: OfficeImportOptions | None = None) -> list[str]:
    _, units = process.extract_linked_with_worker(path, "docx", "en", None, options or OfficeImportOptions(),
                                                  "sha256:doc", True)
    return [unit_id for unit_id, _ in units.items]


def kinds(fake_worker) -> list[tuple[int, int]]:
    """The frame types each worker received, with the worker told by its pid."""
    pids: dict[int, int] = {}
    return [(pids.setdefault(frame["pid"], len(pids)), frame["type"]) for frame in fake_worker.received()]


def test_the_read_takes_the_reply_sent_ahead(fake_worker, tmp_path):
    fake_worker.script({"requests": [[UNIT, DONE], [UNIT, DONE]]})
    path = str(tmp_path / "doc.docx")
    assert early_start.begin("docx", path, "en", None, None)
    assert read(path) == ["a"]
    early_start.end()
    # Sent once, and the worker stays for the next request.
    assert process._PERSISTENT_WORKER is not None and process._EARLY is None
    assert read(path) == ["a"]
    assert kinds(fake_worker) == [(0, 1), (0, 3), (0, 3)]
    [request] = [frame for frame in fake_worker.received() if frame["type"] == 3][:1]
    assert request["payload"]["required"]["source_path"] == path
    assert request["payload"]["optional"] == {"unit_batches": True}


@pytest.mark.parametrize("other", ["path", "options", "locale", "thread"])
def test_another_request_first_discards_the_one_sent_ahead(fake_worker, tmp_path, other):
    fake_worker.script({"requests": [[UNIT, DONE], [UNIT, DONE]]})
    path = str(tmp_path / "doc.docx")
    assert early_start.begin("docx", path, "en", None, None)
    early = process._EARLY.session
    if other == "path":
        assert read(str(tmp_path / "other.docx")) == ["a"]
    elif other == "options":
        assert read(path, OfficeImportOptions(max_zip_entries=5)) == ["a"]
    elif other == "locale":
        _, units = process.extract_with_worker(path, "docx", "de", None, OfficeImportOptions())
        assert [unit_id for unit_id, _ in units] == ["a"]
    else:
        result: list = []
        thread = threading.Thread(target=lambda: result.append(read(path)))
        thread.start()
        thread.join()
        assert result == [["a"]]
        # This thread's read then finds no request sent ahead and sends its own.
        assert read(path) == ["a"]
    assert early.process.poll() is not None
    assert process._EARLY is None and process._PERSISTENT_WORKER is not early
    # The read was answered by a worker of its own.
    assert any(frame["type"] == 3 and frame["pid"] != early.process.pid for frame in fake_worker.received())


def test_a_request_the_read_did_not_take_is_discarded_at_its_end(fake_worker, tmp_path):
    fake_worker.script({"requests": [[UNIT, DONE]]})
    assert early_start.begin("docx", str(tmp_path / "doc.docx"), "en", None, None)
    session = process._EARLY.session
    early_start.end()
    assert process._EARLY is None and process._PERSISTENT_WORKER is None
    assert session.process.poll() is not None


def test_a_worker_busy_with_a_request_nobody_reads_is_stopped_at_exit(fake_worker, tmp_path):
    fake_worker.script({"requests": [[{"hang": True}]]})
    assert early_start.begin("docx", str(tmp_path / "doc.docx"), "en", None, None)
    session = process._EARLY.session
    started = time.monotonic()
    process._shutdown_worker()
    assert time.monotonic() - started < 0.9
    assert session.process.poll() is not None and process._EARLY is None


@pytest.mark.parametrize(
    ("arguments", "why"),
    [
        (("xlsx", "doc.xlsx", "en", None, None), "another format"),
        (("docx", b"PK\x03\x04", "en", None, None), "bytes are copied first"),
        (("docx", "doc.docx", 5, None, None), "a locale of the wrong type"),
        (("docx", "doc.docx", "en", None, object()), "options of the wrong type"),
        (("docx", "\udcff.docx", "en", None, None), "a name that is no text"),
    ],
    ids=lambda value: value if isinstance(value, str) else "",
)
def test_nothing_is_sent_ahead_for_what_the_read_would_not_send(fake_worker, arguments, why):
    assert not early_start.begin(*arguments)
    assert process._PERSISTENT_WORKER is None and fake_worker.received() == []


def test_nothing_is_sent_ahead_when_a_worker_runs_or_the_reader_is_in_process(fake_worker, tmp_path, monkeypatch):
    fake_worker.script({"requests": [[DONE]]})
    path = str(tmp_path / "doc.docx")
    process.extract_with_worker(path, "docx", "en", None, OfficeImportOptions())
    assert not early_start.begin("docx", path, "en", None, None)
    process._shutdown_worker()
    monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    assert not early_start.begin("docx", path, "en", None, None)
    assert process._PERSISTENT_WORKER is None


def test_a_worker_that_cannot_start_is_left_to_the_read(fake_worker, runtime_package, tmp_path):
    # A runtime record whose digest the stand-in does not match.
    runtime_package.write_record({"worker_version": "1", "protocol_major": 1, "sha256": "00" * 32})
    path = str(tmp_path / "doc.docx")
    assert not early_start.begin("docx", path, "en", None, None)
    assert process._PERSISTENT_WORKER is None
    with pytest.raises(OfficeRuntimeUnavailable, match="^Office worker executable digest mismatch$"):
        read(path)


def test_a_front_end_read_through_the_real_worker_gives_the_in_process_units(tmp_path, monkeypatch):
    worker = real_worker_path()
    if not worker.exists():
        pytest.skip("the varno-office worker is not built")
    monkeypatch.setenv("VARNO_OFFICE_WORKER", str(worker))
    monkeypatch.delenv("VARNO_OFFICE_BACKEND", raising=False)
    from office_frames import build_docx, wpara
    import varno

    path = build_docx(tmp_path / "doc.docx", wpara("One") + "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Bold</w:t></w:r>"
                      "<w:r><w:t> two</w:t></w:r></w:p>")
    through_worker = varno.parse.file(str(path))
    assert process._EARLY is None and process._persistent_worker_pid() is not None
    monkeypatch.setenv("VARNO_OFFICE_BACKEND", "python")
    in_process = varno.parse.file(str(path))
    assert list(through_worker.data.items()) == list(in_process.data.items())
    assert through_worker.extensions["office.source_fingerprint"] == in_process.extensions["office.source_fingerprint"]
