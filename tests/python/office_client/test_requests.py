"""What extraction and reinsertion make of the worker's replies, and what they send (a scripted stand-in)."""

import threading

import pytest

from varno.data.structure import Data, TargetData
from varno.io.atomic import AsyncExportCancelled
from varno.office import process
from varno.office.errors import OfficeProtocolError, OfficeReinsertionError, OfficeWorkerError
from varno.office.models import OfficeWarning
from varno.office.options import OfficeExportOptions, OfficeImportOptions

DONE = {"type": 22, "payload": {"required": {"units": 1}}}
START = {"type": 16, "payload": {"required": {"format": "docx", "source_fingerprint": "sha256:aa"}}}
WARNING = {"type": 18, "payload": {"required": {"code": "c", "message": "m"},
                                   "optional": {"unit_id": None, "part": "word/document.xml"}}}
RESULT = {"type": 20, "payload": {"required": {"units_written": 2, "source_fingerprint": "sha256:aa",
                                               "output_bytes": 100}}}


def unit(unit_id, source="text"):
    return {"type": 17, "payload": {"required": {"unit_id": unit_id, "source": source, "status": "unknown"},
                                    "optional": {"target": None, "extensions": {"office.part": "word/document.xml"}}}}


def extract(options=None):
    return process.extract_with_worker("doc.docx", "docx", "en", "de", options or OfficeImportOptions())


def stream(options=None):
    return process.extract_with_worker_iter("doc.docx", "docx", "en", "de", options or OfficeImportOptions())


def reinsert(translations, options=None, locale="de", cancellation=None):
    return process.reinsert_with_worker("in.docx", "out.docx", "docx", translations, locale,
                                        options or OfficeExportOptions(), cancellation)


def sent(fake_worker, frame_type):
    return [frame["payload"] for frame in fake_worker.received() if frame["type"] == frame_type]


def test_extraction_collects_units_and_the_last_fingerprint(fake_worker):
    second_start = {"type": 16, "payload": {"required": {"source_fingerprint": "sha256:bb"}}}
    fake_worker.script({"requests": [[WARNING, START, unit("a"), WARNING, second_start, unit("b", "B"), DONE]]})
    fingerprint, units = extract()
    assert fingerprint == "sha256:bb"
    assert [(unit_id, data.source) for unit_id, data in units] == [("a", "text"), ("b", "B")]
    assert units[0][1].extensions == {"office.part": "word/document.xml"}
    [request] = sent(fake_worker, 3)
    # A reply read whole may come in batches; this worker answers with UNIT frames.
    assert request["required"]["target_locale"] == "de" and request["optional"] == {"unit_batches": True}
    assert len(request["required"]["options"]) == 22


def test_the_stream_yields_units_as_they_come_and_sends_nothing_before(fake_worker):
    fake_worker.script({"requests": [[START, unit("a"), WARNING, unit("b"), DONE]]})
    units = stream()
    assert fake_worker.received() == []
    assert [unit_id for unit_id, _ in units] == ["a", "b"]
    assert list(units) == []
    assert process._PERSISTENT_WORKER is not None
    # A stream hands out units one by one: it asks for no batches.
    [request] = sent(fake_worker, 3)
    assert "optional" not in request


def test_done_first_gives_nothing(fake_worker):
    fake_worker.script({"requests": [[DONE], [DONE]]})
    assert extract() == ("", [])
    assert list(stream()) == []


@pytest.mark.parametrize(
    "replies, error, message",
    [
        ([{**unit("a"), "id": "other"}], OfficeProtocolError, "^Office worker request ID mismatch$"),
        ([{**DONE, "id": "other"}], OfficeProtocolError, "^Office worker request ID mismatch$"),
        ([{"type": 20, "payload": {"required": {}}}], OfficeProtocolError, "^Unexpected Office worker frame: 20$"),
        ([{"type": 19, "payload": {"required": {}}}], OfficeProtocolError, "^Unexpected Office worker frame: 19$"),
        ([{"type": 18, "payload": {"required": {"code": 5, "message": "m"}}}], OfficeProtocolError,
         "^Office worker warning is missing code or message$"),
        ([{"type": 18, "payload": {"required": {"code": "c", "message": "m"}, "optional": [1]}}],
         OfficeProtocolError, "^Office worker warning optional value is not an object$"),
        ([{"type": 18, "payload": {"required": {"code": "c", "message": "m"}, "optional": {"extensions": []}}}],
         OfficeProtocolError, "^Office worker warning extensions value is not an object$"),
        ([{"type": 18, "payload": {"required": {"code": "c", "message": "m"},
                                   "optional": {"extensions": {"k": 1}}}}],
         OfficeProtocolError, "^Office worker warning extension is not a string pair$"),
        ([{"type": 18, "payload": {"required": {"code": "c", "message": "m"}, "optional": {"part": 3}}}],
         OfficeProtocolError, "^Office worker optional field is not a string: part$"),
        ([{"type": 18, "payload": {"optional": {}}}], OfficeProtocolError,
         "^Office worker frame is missing required object$"),
        ([{"type": 17, "payload": {"optional": {}}}], OfficeProtocolError,
         "^Office unit payload is missing required fields$"),
        ([{"type": 17, "raw_payload": ""}], OfficeProtocolError, "^Office protocol payload is not valid JSON"),
        ([{"type": 21, "payload": {"required": {"message": "worker says no"}}}], OfficeWorkerError,
         "^worker says no$"),
        ([{"type": 21, "payload": {"required": {}}}], OfficeWorkerError, "^Office worker error$"),
        ([{"type": 21, "payload": {"required": {"message": ""}}}], OfficeWorkerError, "^$"),
        ([{"type": 17, "payload": {"required": {"status": "done"}}}], ValueError, "done"),
        ([unit("a"), {"stderr": "the worker failed: bad part\n"}, {"exit": 1}], OfficeWorkerError,
         "^Office worker ended unexpectedly: the worker failed: bad part\n$"),
    ],
)
@pytest.mark.parametrize("entry", ["list", "stream"])
def test_bad_replies_fail_the_extraction_and_discard_the_worker(fake_worker, replies, error, message, entry):
    fake_worker.script({"requests": [replies]})
    with pytest.raises(error, match=message):
        extract() if entry == "list" else list(stream())
    assert process._PERSISTENT_WORKER is None
    assert not process._WORKER_LOCK.locked()


def test_a_document_start_without_required_object_fails_only_the_whole_extraction(fake_worker):
    fake_worker.script({"requests": [[{"type": 16, "payload": {}}, DONE], [{"type": 16, "payload": {}}, DONE]]})
    assert list(stream()) == []
    with pytest.raises(OfficeProtocolError, match="^Office worker frame is missing required object$"):
        extract()


def test_closing_the_stream_early_discards_the_worker(fake_worker):
    fake_worker.script({"requests": [[unit("a"), unit("b"), DONE]]})
    units = stream()
    next(units)
    first = process._PERSISTENT_WORKER
    units.close()
    assert process._PERSISTENT_WORKER is None and first.process.poll() is not None
    assert list(units) == []
    # A new worker, greeted anew, plays its script from the start.
    assert [unit_id for unit_id, _ in extract()[1]] == ["a", "b"]
    assert len(sent(fake_worker, 1)) == 2


def test_a_second_request_on_the_streams_thread_fails_at_once(fake_worker):
    fake_worker.script({"requests": [[unit("a"), unit("b"), DONE], [DONE]]})
    units = stream()
    next(units)
    with pytest.raises(OfficeWorkerError, match="open request on this thread"):
        extract()
    # The open stream is not disturbed by the refused request.
    assert [unit_id for unit_id, _ in units] == ["b"]
    assert extract() == ("", [])


def test_another_thread_waits_for_an_open_stream(fake_worker):
    fake_worker.script({"requests": [[unit("a"), unit("b"), DONE], [DONE]]})
    units = stream()
    next(units)
    results = []
    waiter = threading.Thread(target=lambda: results.append(extract()))
    waiter.start()
    waiter.join(0.3)
    assert waiter.is_alive()
    list(units)
    waiter.join(10)
    assert results == [("", [])]


def test_reinsertion_sends_translations_and_collects_warnings(fake_worker):
    later_warning = {"type": 18, "payload": {"required": {"code": "office.extra_translation", "message": "x"},
                                             "optional": {"unit_id": "gone", "part": None,
                                                          "extensions": {"k": "v"}}}}
    second_result = {"type": 20, "payload": {"required": {"units_written": "12", "output_bytes": 2.5}}}
    fake_worker.script({"requests": [[WARNING, RESULT, later_warning, second_result, DONE]]})
    translations = {
        "p/0": Data("Hello", target="Hallo", extensions={"office.part": "word/document.xml"}),
        "p/1": Data("World", targets={"de": TargetData("Welt")}),
    }
    result = reinsert(translations)
    assert (result.output_path, result.units_written, result.source_fingerprint, result.output_bytes) == (
        "out.docx", 12, "", 0)
    assert result.warnings == (
        OfficeWarning("c", "m", None, "word/document.xml"),
        OfficeWarning("office.extra_translation", "x", "gone", None, {"k": "v"}))
    [request] = sent(fake_worker, 4)
    assert list(request["required"]) == ["format", "source_path", "output_path", "target_locale", "options"]
    assert request["required"]["options"]["missing_translation_policy"] == "preserve"
    assert sent(fake_worker, 5) == [
        {"required": {"unit_id": "p/0", "source": "Hello", "target": "Hallo"},
         "optional": {"target_locale": "de", "extensions": {"office.part": "word/document.xml"}}},
        {"required": {"unit_id": "p/1", "source": "World", "target": "Welt"},
         "optional": {"target_locale": "de", "extensions": {}}}]
    assert sent(fake_worker, 6) == [{"required": {}}]


def test_units_without_a_translation_are_not_sent(fake_worker):
    # No text is no translation; "" is one, which blanks the unit's text.
    fake_worker.script({"requests": [[RESULT, DONE]]})
    translations = [
        ("none", Data("a")),
        ("empty", Data("b", target="")),
        ("locale-empty", Data("c", target="fallback", targets={"de": TargetData("")})),
        ("locale-none", Data("e", targets={"de": TargetData(None)})),
        ("kept", Data("d", target="D")),
    ]
    reinsert(iter(translations), OfficeExportOptions(max_translation_units=3))
    assert [payload["required"]["unit_id"] for payload in sent(fake_worker, 5)] == ["empty", "locale-empty", "kept"]


# Translations go to the worker in batches: a refusal discards the batch
# with the worker, so nothing of a refused request reaches it.
@pytest.mark.parametrize(
    "options, translations, message, frames_sent",
    [
        (OfficeExportOptions(max_translation_units=1), {"a": Data("s", target="x"), "b": Data("s", target="y")},
         r"^Office translations exceed max_translation_units \(1\)$", 0),
        (OfficeExportOptions(max_text_unit_chars=3), {"a": Data("s", target="äöü"), "b": Data("s", target="abcd")},
         "^Office translation of unit 'b' exceeds max_text_unit_chars$", 0),
        # unit id, source and target, 3 + 1 + 9 bytes: 13 fits exactly, the next byte does not.
        (OfficeExportOptions(max_translation_bytes=13), {"abc": Data("s", target="日本語")}, None, 1),
        (OfficeExportOptions(max_translation_bytes=13), {"abc": Data("s", target="日本語"), "d": Data("", target="e")},
         r"^Office translations exceed max_translation_bytes \(13\)$", 0),
    ],
)
def test_translation_limits(fake_worker, options, translations, message, frames_sent):
    fake_worker.script({"requests": [[RESULT, DONE]], "ignore_term": True})
    if message is None:
        reinsert(translations, options)
    else:
        with pytest.raises(OfficeReinsertionError, match=message):
            reinsert(translations, options)
        assert process._PERSISTENT_WORKER is None
    assert len(sent(fake_worker, 5)) == frames_sent


@pytest.mark.parametrize(
    "options, message",
    [
        (OfficeExportOptions(max_translation_units=0, max_text_unit_chars=0), "^max_text_unit_chars must be at least 1$"),
        (OfficeExportOptions(max_translation_units=0), "^max_translation_units must be at least 1$"),
        (OfficeExportOptions(max_translation_bytes=0), "^max_translation_bytes must be at least 1$"),
    ],
)
def test_limits_below_one_fail_before_the_worker_and_close_the_translations(fake_worker, options, message):
    closed = []

    def translations():
        try:
            yield "a", Data("s", target="t")
        finally:
            closed.append(True)

    items = translations()
    next(items, None)
    with pytest.raises(OfficeReinsertionError, match=message):
        reinsert(items, options)
    assert closed == [True]
    assert fake_worker.received() == []


@pytest.mark.parametrize(
    "replies, error, message",
    [
        ([DONE], OfficeProtocolError, "^Office worker completed reinsertion without a result frame$"),
        ([unit("a")], OfficeProtocolError, "^Unexpected Office worker frame: 17$"),
        ([START], OfficeProtocolError, "^Unexpected Office worker frame: 16$"),
        ([{"type": 20, "payload": {}}], OfficeProtocolError, "^Office worker frame is missing required object$"),
        ([{"type": 20, "payload": {"required": {"units_written": "many"}}}], ValueError, "many"),
        ([{"type": 21, "payload": {"required": {"message": "no"}}}], OfficeWorkerError, "^no$"),
        ([{**RESULT, "id": "other"}], OfficeProtocolError, "^Office worker request ID mismatch$"),
    ],
)
def test_bad_reinsertion_replies(fake_worker, replies, error, message):
    fake_worker.script({"requests": [replies]})
    closed = []

    def translations():
        try:
            yield "a", Data("s", target="t")
        finally:
            closed.append(True)

    with pytest.raises(error, match=message):
        reinsert(translations())
    assert closed == [True]
    assert process._PERSISTENT_WORKER is None


def test_reinsertion_of_nothing_and_a_bad_item(fake_worker):
    fake_worker.script({"requests": [[RESULT, DONE], [RESULT, DONE]]})
    assert reinsert({}).units_written == 2
    assert [frame["type"] for frame in fake_worker.received()] == [1, 4, 6]
    with pytest.raises(TypeError):
        reinsert([("a", "not a unit")])
    assert process._PERSISTENT_WORKER is None


def test_cancellation_between_translations(fake_worker):
    fake_worker.script({"requests": [[RESULT, DONE]], "ignore_term": True})
    cancelled = threading.Event()

    def translations():
        yield "a", Data("s", target="t")
        cancelled.set()
        yield "b", Data("s", target="u")

    with pytest.raises(AsyncExportCancelled):
        reinsert(translations(), cancellation=cancelled)
    assert len(sent(fake_worker, 5)) == 0
    assert process._PERSISTENT_WORKER is None


def test_type_checks_of_the_entry_points():
    with pytest.raises(TypeError):
        process.extract_with_worker("a.docx", "docx", "en", None, object())
    with pytest.raises(TypeError):
        process.extract_with_worker_iter("a.docx", 5, "en", None, OfficeImportOptions())
    with pytest.raises(TypeError):
        process.reinsert_with_worker("a", "b", "docx", {}, None, OfficeImportOptions())
