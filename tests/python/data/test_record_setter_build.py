"""The build step that routes the compiled record setters' type errors to the
records' own naming: only setters are touched, a changed code shape stops
the build, and an unchanged tree rewrites nothing."""

import os
from pathlib import Path

import pytest

from tool_module import load_tool

ROOT = Path(__file__).resolve().parents[3]


tool = load_tool("record_setters")

# The shapes mypyc emits: a setter's prototype and definition, a getter, and
# a wrapper whose argument check must keep the runtime's naming.
GENERATED = """\
#include "__native_group.h"
#include "__native_internal_group.h"

static int
mod___Rec_set_name(mod___RecObject *self, PyObject *value, void *closure);

static int
mod___Rec_set_name(mod___RecObject *self, PyObject *value, void *closure)
{
    PyObject *tmp;
    if (likely(PyUnicode_Check(value)))
        tmp = value;
    else {
        CPy_TypeError("str", value); 
        tmp = NULL;
    }
    return tmp ? 0 : -1;
}

static PyObject *
mod___Rec_get_name(mod___RecObject *self, void *closure)
{
    return self->_name;
}

PyObject *CPyPy_mod___entry(PyObject *self, PyObject *const *args, size_t nargs, PyObject *kwnames) {
    if (!PyUnicode_Check(obj_path)) {
        CPy_TypeError("str", obj_path); 
        goto fail;
    }
}
"""


def test_only_setters_are_rerouted_and_the_rewrite_is_stable():
    rewritten = tool.rewrite_setters(GENERATED, "mod")
    setter, wrapper = rewritten.split("CPyPy_mod___entry")
    assert 'VarnoRecord_TypeError("str", value);' in setter and "CPy_TypeError" not in setter
    assert 'CPy_TypeError("str", obj_path);' in wrapper
    assert rewritten.startswith('#include "__native_group.h"\n#include "__native_internal_group.h"\n' + tool._PROTOTYPE)
    assert tool.rewrite_setters(rewritten, "mod") == rewritten


@pytest.mark.parametrize(
    "text",
    [
        GENERATED.replace("void *closure)\n{", "void *closure) {"),  # definition shape changed
        GENERATED.replace('CPy_TypeError("str", value)', 'CPy_RaiseTypeError("str", value)'),
        GENERATED.replace("#include", "// include"),
    ],
    ids=["setter shape", "error call", "no includes"],
)
def test_a_changed_code_shape_stops_the_build(text):
    with pytest.raises(SystemExit, match="^varno: .* generated C of mod.*; mypyc's code shape changed"):
        tool.rewrite_setters(text, "mod")


class Extension:
    def __init__(self, name, sources):
        self.name, self.sources = name, sources


def generated_group(build: Path, modules):
    build.mkdir(exist_ok=True)
    sources = []
    for module in ("varno.other", *modules):
        path = build / tool.generated_file_name(module)
        path.write_text(GENERATED, encoding="utf-8")
        sources.append(str(path))
    return sources


def test_the_group_compiles_rewritten_copies_written_once(tmp_path):
    sources = generated_group(tmp_path / "build", tool.RECORD_MODULES)
    library = Extension("group__mypyc", list(sources))
    tool.reroute_record_setters([Extension("varno.other", []), library], "group__mypyc", ROOT)
    copies = [Path(p) for p in library.sources[1:-1]]
    assert library.sources[0] == sources[0]
    assert [p.name for p in copies] == [Path(p).name for p in sources[1:]]
    assert all(p.parent == tmp_path / "build" / tool.COPY_DIR for p in copies)
    assert library.sources[-1] == os.path.join("tools", "record_type_error.c")
    assert all("VarnoRecord_TypeError" not in Path(p).read_text() for p in sources)

    stamps = [p.stat().st_mtime_ns for p in copies]
    again = Extension("group__mypyc", list(sources))
    tool.reroute_record_setters([again], "group__mypyc", ROOT)
    assert again.sources == library.sources
    assert [p.stat().st_mtime_ns for p in copies] == stamps


def test_a_missing_record_module_stops_the_build(tmp_path):
    sources = generated_group(tmp_path / "build", tool.RECORD_MODULES[1:])
    with pytest.raises(SystemExit, match=f"^varno: the generated C of {tool.RECORD_MODULES[0]} is not among"):
        tool.reroute_record_setters([Extension("group__mypyc", sources)], "group__mypyc", ROOT)
