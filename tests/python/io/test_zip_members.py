"""A member copied from one package into another is held to the size its
directory record declares, and each package kind names itself in the
refusal."""

import io
import zipfile

import pytest

from varno.exporters.idml.package import _copy_member
from varno.exporters.regen.xlsx_package import _copy_xlsx_member

COPIES = [pytest.param(_copy_member, "IDML", id="idml"), pytest.param(_copy_xlsx_member, "XLSX", id="xlsx")]


def package(tmp_path, members):
    path = tmp_path / "in.zip"
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return path


@pytest.mark.parametrize("copy, label", COPIES)
@pytest.mark.parametrize("name", ["word.xml", "folder/"])
def test_a_member_is_copied_with_its_record(tmp_path, copy, label, name):
    source_path = package(tmp_path, {name: b"" if name.endswith("/") else b"<a>bytes</a>"})
    out = tmp_path / "out.zip"
    with zipfile.ZipFile(source_path) as source, zipfile.ZipFile(out, "w") as target:
        copy(source, target, source.getinfo(name), None)
    with zipfile.ZipFile(source_path) as source, zipfile.ZipFile(out) as copied:
        assert copied.read(name) == source.read(name)
        assert copied.getinfo(name).date_time == source.getinfo(name).date_time


@pytest.mark.parametrize("copy, label", COPIES)
@pytest.mark.parametrize(
    "given, message",
    [
        (b"<a>more bytes than declared</a>", "ZIP entry exceeds its declared size: word.xml"),
        (b"<a/>", "ZIP entry size does not match its directory record: word.xml"),
    ],
    ids=["longer", "shorter"],
)
def test_a_member_unlike_its_record_is_refused(tmp_path, copy, label, given, message):
    source_path = package(tmp_path, {"word.xml": b"<a>bytes</a>"})
    with zipfile.ZipFile(source_path) as source, zipfile.ZipFile(tmp_path / "out.zip", "w") as target:
        info = source.getinfo("word.xml")
        # The member's bytes as a lying package would give them.
        source.open = lambda *_args, **_kwargs: io.BytesIO(given)
        with pytest.raises(ValueError) as refused:
            copy(source, target, info, None)
    assert str(refused.value) == label + " " + message
