import os
import stat

import pytest

from varno.data.structure import BaseStructure, Data, Tags, TargetData, TargetTags
from varno.parsers.interchange import (
    convert_native_path,
    try_native_base_export,
    try_native_base_po_export,
    try_native_base_po_interchange_export,
    try_native_materialize,
    try_native_po_materialize,
)


def is_temporary(arg):
    """The path the package hands a native writer: an unnamed file's /proc
    name, or a hidden name in a private directory."""
    return isinstance(arg, str) and (arg.startswith("/proc/self/fd/") or arg.endswith(".tmp"))


class NativeWrite:
    """A native function that writes `content` by path, then answers `result`."""

    def __init__(self, result=3, content=b"native output", error=None):
        self.result = result
        self.content = content
        self.error = error
        self.calls = []

    def __call__(self, *args):
        self.calls.append(args)
        path = next(arg for arg in args if is_temporary(arg))
        with open(path, "wb") as stream:
            stream.write(self.content)
        if self.error is not None:
            raise self.error
        return self.result

    def written_path(self):
        return next(arg for arg in self.calls[-1] if is_temporary(arg))


def entries(directory):
    return sorted(os.listdir(directory))


@pytest.fixture
def convert(native):
    function = NativeWrite()
    native.convert_interchange = function
    return function


def test_a_conversion_is_committed_with_its_count(convert, workdir):
    target = workdir / "out.xlf"
    assert convert_native_path(workdir / "in.tmx", target, "tmx", "xliff", source_language="en") == 3
    assert target.read_bytes() == b"native output"
    assert entries(workdir) == ["out.xlf"]
    (args,) = convert.calls
    assert args[0] == str(workdir / "in.tmx")
    assert args[2:] == ("tmx", "xliff", "en", None, "full", False)


def test_the_native_function_writes_into_a_private_directory(convert, workdir, monkeypatch):
    import varno.io.unnamed_files as unnamed_files

    convert_native_path("in.tmx", workdir / "out.xlf", "tmx", "xliff")
    assert convert.written_path().startswith("/proc/self/fd/")
    # Where there are no unnamed files: a private directory beside the target.
    monkeypatch.setattr(unnamed_files, "_O_TMPFILE", None)
    convert_native_path("in.tmx", workdir / "out.xlf", "tmx", "xliff")
    private = os.path.dirname(convert.written_path())
    assert os.path.dirname(private) == str(workdir) and private != str(workdir)
    assert not os.path.exists(private)


@pytest.mark.parametrize(
    "result, error, outcome",
    [(None, None, None), (3, ValueError("invalid XML: broken"), ValueError), ("3", None, TypeError)],
    ids=["declined", "raised", "wrong-result"],
)
def test_a_declined_or_failed_conversion_never_reaches_the_target(native, workdir, result, error, outcome):
    native.convert_interchange = NativeWrite(result=result, content=b"partial", error=error)
    target = workdir / "missing" / "out.xlf"
    target.parent.mkdir()
    target.write_bytes(b"old")
    if outcome is None:
        assert convert_native_path("in.tmx", target, "tmx", "xliff") is None
    else:
        with pytest.raises(outcome):
            convert_native_path("in.tmx", target, "tmx", "xliff")
    assert target.read_bytes() == b"old"
    assert entries(target.parent) == ["out.xlf"]


def test_missing_directories_of_the_target_are_created_and_stay(native, workdir):
    native.convert_interchange = NativeWrite(result=None)
    target = workdir / "a" / "b" / "out.tmx"
    assert convert_native_path("in.tmx", target, "tmx", "tmx") is None
    assert target.parent.is_dir() and entries(target.parent) == []


def test_overwriting_keeps_the_targets_permission_bits(convert, workdir):
    target = workdir / "out.tmx"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    convert_native_path("in.tmx", target, "tmx", "tmx")
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o640


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: convert_native_path("a", "b", "tmx", None), "^str object expected; got None$"),
        (lambda: convert_native_path("a", "b", "tmx", "tmx", copy_if_same=1), "^bool object expected; got int$"),
        (lambda: try_native_materialize("a", "tmx", domain=5), "^str or None object expected; got int$"),
        (lambda: try_native_po_materialize("a", source_locale=None), "^str object expected; got None$"),
        (lambda: try_native_base_export({}, "b", "tmx"), "^varno.data.structure.BaseStructure object expected; got dict$"),
    ],
)
def test_argument_types_are_checked_before_any_work(no_native, call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_materialisation_passes_its_arguments_and_checks_the_result(native, workdir):
    document = BaseStructure("en", "de", {"a": Data("x")})
    answers = iter([document, None, {"not": "a document"}])
    calls = []
    native.materialize_interchange = lambda *args: calls.append(args) or next(answers)
    assert try_native_materialize(workdir / "a.tmx", "tmx", domain="d", mode="text") is document
    assert try_native_materialize("a.xlf", "xliff") is None
    with pytest.raises(TypeError, match=r"^varno.data.structure.BaseStructure or None object expected; got dict$"):
        try_native_materialize("a.xlf", "xliff")
    assert calls[0] == (str(workdir / "a.tmx"), "tmx", None, None, "d", "text")


@pytest.mark.parametrize(
    "kwargs, passed",
    [({}, (None, None, "auto")), ({"source_locale": "", "target_locale": ""}, (None, "", "auto")),
     ({"source_locale": "en", "mode": "gettext"}, ("en", None, "gettext"))],
)
def test_po_materialisation_passes_an_empty_source_locale_as_none(native, kwargs, passed):
    calls = []
    native.materialize_po = lambda *args, **keywords: calls.append((args, keywords)) or BaseStructure("en", None, {})
    try_native_po_materialize("a.po", **kwargs)
    projection = {"runtime_placeholders": False, "inline_placeholders": False, "placeholder_syntaxes": None,
                  "progress": None}
    assert calls == [(("a.po", *passed), projection)]


def test_po_materialisation_never_declines(native):
    native.materialize_po = lambda *args, **keywords: None
    with pytest.raises(TypeError, match="^varno.data.structure.BaseStructure object expected; got None$"):
        try_native_po_materialize("a.po")


def plain_document(**extensions):
    return BaseStructure("en", "de", {"a": Data("Hello", "Hallo")}, ("de",), extensions=extensions)


@pytest.fixture
def exports(native):
    functions = {
        "export_base_interchange": NativeWrite(result=1, content=b"base"),
        "export_base_po_interchange": NativeWrite(result=1, content=b"po interchange"),
    }
    for name, function in functions.items():
        setattr(native, name, function)
    return functions


def several_locales_from_po():
    # A catalog of several locales is not the PO data writer's: its resolved
    # units go to the plain writer.
    return BaseStructure("en", None, {"a": Data("Hello")}, ("de", "fr"), extensions={"input_format": "po"})


@pytest.mark.parametrize(
    "make, written, used",
    [
        (plain_document, b"base", ["export_base_interchange"]),
        (lambda: plain_document(input_format="xliff"), b"base", ["export_base_interchange"]),
        (lambda: plain_document(input_format="po"), b"po interchange", ["export_base_po_interchange"]),
        (several_locales_from_po, b"base", ["export_base_interchange"]),
    ],
    ids=["no-input-format", "xliff", "po", "po-several-locales"],
)
def test_base_export_routes_by_input_format(exports, workdir, make, written, used):
    target = workdir / "out.tmx"
    document = make()
    assert try_native_base_export(document, target, "tmx") == 1
    assert target.read_bytes() == written
    assert {name for name, function in exports.items() if function.calls} == set(used)
    assert entries(workdir) == ["out.tmx"]


def test_grouping_by_resource_is_the_native_writers_own_form(exports, workdir):
    # The native writer always writes one `file` per run of one resource, as
    # the exporter does, so asking for it changes nothing.
    target = workdir / "out.xlf"
    assert try_native_base_export(plain_document(), target, "xliff", group_by_resource=True) == 1
    assert [name for name, function in exports.items() if function.calls] == ["export_base_interchange"]
    assert entries(workdir) == ["out.xlf"]


def test_an_input_format_that_is_not_text_is_refused(exports, workdir):
    document = plain_document()
    document.extensions["input_format"] = 7
    with pytest.raises(TypeError, match="^str or None object expected; got int$"):
        try_native_base_export(document, workdir / "out.tmx", "tmx")
    assert entries(workdir) == []


@pytest.fixture
def resolver(native):
    """The placeholder engine's resolution: tokens back to their text."""
    resolved = []

    def resolve_data_placeholders(data, report=False, keep_unpaired=False):
        resolved.append(data)
        copy = Data(data.source.replace("\ue000ph1\ue001", "{name}"), data.target.replace("\ue000ph1\ue001", "{name}"))
        copy.targets = {
            locale: TargetData(target.text.replace("\ue000ph1\ue001", "{name}")) for locale, target in data.targets.items()
        }
        return (copy, 0, 0, 0, 0, 0) if report else copy

    native.resolve_data_placeholders = resolve_data_placeholders
    return resolved


def projected_document():
    token = "\ue000ph1\ue001"
    tagged = Data(f"Hi {token}", f"Hallo {token}", tags=Tags())
    tagged.targets = {"de": TargetData(f"Hallo {token}", tags=TargetTags())}
    return BaseStructure("en", "de", {"plain": Data("Bye", "Tschüss"), "tagged": tagged}, ("de",))


def read_from_po(document):
    document.extensions["input_format"] = "po"
    return document


def test_the_native_interchange_writer_resolves_placeholders_itself(exports, resolver, workdir):
    document = projected_document()
    try_native_base_export(document, workdir / "out", "xliff")
    (call,) = exports["export_base_interchange"].calls
    assert call[0] is document and resolver == []
    assert document.data["tagged"].source == "Hi \ue000ph1\ue001"


@pytest.mark.parametrize("output_format", ["xliff", "tmx"])
def test_the_native_po_data_writer_resolves_placeholders_itself(exports, resolver, workdir, output_format):
    document = read_from_po(projected_document())
    try_native_base_po_interchange_export(document, workdir / "out", output_format)
    (call,) = exports["export_base_po_interchange"].calls
    assert call[0] is document and call[2] == output_format and call[3] == []
    assert resolver == []
    assert document.data["tagged"].source == "Hi \ue000ph1\ue001"


def test_a_document_without_tag_records_goes_to_the_native_writer_as_it_is(exports, native, workdir):
    document = plain_document()
    try_native_base_export(document, workdir / "out.xlf", "xliff")
    assert exports["export_base_interchange"].calls[0][0] is document
    assert exports["export_base_interchange"].calls[0][2] == "xliff"
