"""What a write finds beside its output is input: it acts only on what this
package made there, proved, and never stops on what others planted.

Folders: an Office write sweeps the private directories (and staging
directories) that its own killed writes left, and nothing else of a
look-alike name: a user's own folder, one another user renamed into that
name, a link, a stranger's, one whose proof does not match.
"""

from __future__ import annotations

import os
import pwd
import shutil
import tempfile
from collections.abc import Callable
from pathlib import Path

import pytest

from varno.data.structure import BaseStructure, TargetData
from varno.io.spools import MARKER, STAGING_MARK, private_directory
from varno.office import export_docx

from writers import WRITERS

OFFICE_DOORS = {
    "export.docx": "varno.export.docx(source)",
    "export.docx in process": "varno.export.docx(source, in process)",
    "regen.docx": "regen.docx",
    "export.pptx": "varno.export.pptx(source)",
    "regen.pptx": "regen.pptx",
}
TOKEN = "0123456789abcdef0123456789abcdef"


def _nobody() -> pwd.struct_passwd:
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("no second user")


def _folder(mode: int = 0o700, marker: bytes | None = None) -> Callable[[Path], Path]:
    def make(place: Path) -> Path:
        place.mkdir()
        os.chmod(place, mode)
        (place / "notes.txt").write_bytes(b"mine")
        if marker is not None:
            descriptor = os.open(place / MARKER, os.O_CREAT | os.O_WRONLY, 0o600)
            os.write(descriptor, marker)
            os.close(descriptor)
        return place

    return make


def _strangers(place: Path) -> Path:
    if os.geteuid() != 0:
        pytest.skip("a folder of another user needs root to make")
    made = _folder(0o700)(place)
    nobody = _nobody()
    for path in (made, made / "notes.txt"):
        os.chown(path, nobody.pw_uid, nobody.pw_gid)
    return made


def _copied_marker(place: Path) -> Path:
    """A marker copied from a real private directory of another name."""
    real = private_directory(place.parent, "elsewhere")
    try:
        data = (real.path / MARKER).read_bytes()
    finally:
        real.close()
    return _folder(0o700, data)(place)


def _link(place: Path) -> Path:
    aim = place.parent / "linked-folder"
    _folder(0o700)(aim)
    place.symlink_to(aim, target_is_directory=True)
    return aim


# Each plants a folder under a name a sweep looks at and returns what must survive.
PLANTED: dict[str, tuple[str, Callable[[Path], Path]]] = {
    "the user's own look-alike": ("varno-my-notes", _folder(0o755)),
    "own folder of a token's length, no marker": ("varno-" + TOKEN, _folder(0o700)),
    "a stranger's folder": ("varno-" + TOKEN, _strangers),
    "a forged marker": ("varno-" + TOKEN, _folder(0o700, b"varno private directory " + b"00" * 16 + b"\n")),
    "a marker copied from another": ("varno-" + TOKEN, _copied_marker),
    "a link to a folder": ("varno-" + TOKEN, _link),
    "a first name, no marker": ("varnonew-varno-" + TOKEN, _folder(0o700)),
}


@pytest.mark.parametrize("door", list(OFFICE_DOORS))
@pytest.mark.parametrize("planted", list(PLANTED))
def test_an_office_write_sweeps_no_folder_it_did_not_make(tmp_path, door, planted):
    target = tmp_path / ("target." + door.split(".")[1].split()[0])
    mark, plant = PLANTED[planted]
    place = tmp_path / ("." + target.name + "." + mark)
    survivor = plant(place)
    WRITERS[OFFICE_DOORS[door]](tmp_path, target, "Hallo")
    assert (survivor / "notes.txt").read_bytes() == b"mine"
    assert os.path.lexists(place)
    assert target.is_file()


@pytest.mark.parametrize("door", list(OFFICE_DOORS))
def test_an_office_write_sweeps_what_its_killed_writes_left(tmp_path, door):
    target = tmp_path / ("target." + door.split(".")[1].split()[0])
    left = []
    for _ in range(2):
        directory = private_directory(tmp_path, target.name)
        (directory.path / "package.docx").write_bytes(b"half")
        os.mkdir(directory.path / "inner")
        # A process killed here loses its lock and never removes the folder.
        directory.release()
        left.append(directory.path)
    WRITERS[OFFICE_DOORS[door]](tmp_path, target, "Hallo")
    assert not any(os.path.lexists(path) for path in left)
    assert sorted(name for name in os.listdir(tmp_path) if name.startswith(".")) == []


def _two_locales(tmp_path: Path) -> tuple[BaseStructure, Path]:
    import docx

    source = tmp_path / "source.docx"
    built = docx.Document()
    built.add_paragraph("Hello")
    built.save(source)
    from varno.office import import_docx

    document = import_docx(source, "en", progress=False)
    for unit in document.data.values():
        unit.targets["de"] = TargetData(text="Hallo")
        unit.targets["fr"] = TargetData(text="Bonjour")
    document.target_locales = ("de", "fr")
    return document, source


@pytest.mark.parametrize("output_exists", [False, True], ids=["new output", "existing output"])
def test_a_killed_per_locale_export_s_staging_goes_at_the_next(tmp_path, output_exists):
    document, _source = _two_locales(tmp_path)
    out = tmp_path / "outdir"
    if output_exists:
        out.mkdir()
    staging = private_directory(tmp_path, out.name, STAGING_MARK)
    assert staging.path.name.startswith(".outdir.office-targets-")
    (staging.path / "de.docx").write_bytes(b"finished")
    half = private_directory(staging.path, "fr.docx")
    half.release()
    staging.release()
    # A look-alike of the user's own stays.
    own = tmp_path / (".outdir." + STAGING_MARK + TOKEN)
    _folder(0o700)(own)
    export_docx(document, out)
    assert sorted(os.listdir(out)) == ["de.docx", "fr.docx"]
    assert not os.path.lexists(staging.path)
    assert sorted(name for name in os.listdir(tmp_path) if name.startswith(".")) == [own.name]
    assert not (out / MARKER).exists()


@pytest.mark.filterwarnings("ignore:This process:DeprecationWarning")
def test_a_folder_a_second_user_renames_into_a_swept_name_survives(tmp_path):
    """In a team folder (0777, not sticky) another user cannot remove A's
    folder but can rename it; A's next export leaves it alone."""
    if os.geteuid() != 0:
        pytest.skip("needs a second user")
    nobody = _nobody()
    team = Path(tempfile.mkdtemp(prefix="team-", dir="/tmp"))
    try:
        os.chmod(team, 0o777)
        data = team / "A_data"
        _folder(0o700)(data)
        swept_name = team / (".target.docx.varno-" + TOKEN)
        child = os.fork()
        if child == 0:  # pragma: no cover - reports through its status
            code = 1
            try:
                os.setgroups([])
                os.setgid(nobody.pw_gid)
                os.setuid(nobody.pw_uid)
                os.rename(data, swept_name)
                code = 0
            finally:
                os._exit(code)
        _pid, status = os.waitpid(child, 0)
        assert os.waitstatus_to_exitcode(status) == 0
        WRITERS[OFFICE_DOORS["export.docx"]](team, team / "target.docx", "Hallo")
        assert (swept_name / "notes.txt").read_bytes() == b"mine"
    finally:
        shutil.rmtree(team, ignore_errors=True)


def _per_locale_po(out: Path, text: str) -> None:
    import varno
    from varno.data.structure import Data

    units = {"u1": Data(source="Hello", targets={"de": TargetData(text=text), "fr": TargetData(text=text)})}
    varno.export.po(BaseStructure("en", None, units, ("de", "fr")), str(out))


def _predicted(tokens: list[str], count: int) -> list[str]:
    """The names an observer would try next: the seen tokens' common start,
    with what follows counted on."""
    common = os.path.commonprefix(tokens)
    last = int(tokens[-1][len(common) :] or "0", 16)
    return [common + format(last + step, "x") for step in range(1, count + 1)]


@pytest.mark.interpreted_only
def test_planted_predicted_names_never_stop_a_write(tmp_path, monkeypatch):
    import varno.io.target_log as target_log
    import varno.io.target_journal as target_journal
    import varno.io.unnamed_files as unnamed_files

    seen: list[str] = []
    real = unnamed_files.name_token

    def recorded() -> str:
        token = real()
        seen.append(token)
        return token

    for module in (unnamed_files, target_journal, target_log):
        monkeypatch.setattr(module, "name_token", recorded)
    out = tmp_path / "out"
    out.mkdir()
    _per_locale_po(out, "Hallo")
    _per_locale_po(out, "Hallo")
    assert len(seen) >= 4
    planted = []
    for token in _predicted(seen, 200):
        for name in (".de.po." + token + ".tmp", ".de.po." + token + ".bak", ".fr.po." + token + ".tmp",
                     ".fr.po." + token + ".bak", ".varno-targets." + token + ".journal"):
            (out / name).write_bytes(b"planted")
            planted.append(name)
    _per_locale_po(out, "Servus")
    assert "Servus" in (out / "de.po").read_text(encoding="utf-8")
    assert all((out / name).read_bytes() == b"planted" for name in planted)
