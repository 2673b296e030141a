"""The build step that makes each compiled function's shown signature take
its parameter kinds from the function's argument parser: the positional-only
marker mypyc writes for a function with a float default goes, keyword-only
parameters come after "*", and what it cannot match is left as written."""

import pytest

from tool_module import load_tool

tool = load_tool("text_signatures")


def _generated(doc: str, kwlist: str, format_text: str, one_line: bool) -> str:
    """A function table entry of both shapes mypyc emits (a module's table on
    one line, a class's over three) and the wrapper whose parser it names."""
    literal = '"' + doc.replace("\\", "\\\\").replace('"', '\\"').replace("'", "\\'").replace("\n", "\\n") + '"'
    if one_line:
        entry = f'    {{"f", (PyCFunction)CPyPy_mod___f, METH_FASTCALL | METH_KEYWORDS, PyDoc_STR({literal}) /* docstring */}},\n'
    else:
        entry = f'    {{"f",\n     (PyCFunction)CPyPy_mod___f,\n     METH_FASTCALL | METH_KEYWORDS, PyDoc_STR({literal})}},\n'
    return (
        "static PyMethodDef table[] = {\n" + entry + "    {NULL, NULL, 0, NULL}\n};\n\n"
        "PyObject *CPyPy_mod___f(PyObject *self, PyObject *const *args, size_t nargs, PyObject *kwnames) {\n"
        "    PyObject *obj_self = self;\n"
        f"    static const char * const kwlist[] = {{{kwlist}0}};\n"
        f'    static CPyArg_Parser parser = {{"{format_text}", kwlist, 0}};\n'
        "}\n"
    )


def _shown(text: str) -> str:
    match = tool._ENTRY.search(text)
    return tool._decode(match["doc"]).removesuffix("\n--\n\n")


CASES = [
    # Keyword-only parameters with a float among their defaults.
    ('f($self, source, limit=5, threshold=0.5, /)', '"limit", "threshold", "source", ', "|$OO@O:f",
     "f($self, *, source, limit=5, threshold=0.5)"),
    # A positional parameter, then keyword-only ones.
    ("f(uri, pool_size=4, timeout=30.0, /)", '"uri", "pool_size", "timeout", ', "O|$OO:f",
     "f(uri, *, pool_size=4, timeout=30.0)"),
    # By position or keyword, the float one included.
    ("f($self, inputs, threshold=0.5, /)", '"inputs", "threshold", ', "O|O:f", "f($self, inputs, threshold=0.5)"),
    # A default holding a comma, quotes and brackets stays whole.
    ("f(sep=', \"x\"', pair=(1, 2), ratio=1.0, /)", '"sep", "pair", "ratio", ', "|$OOO:f",
     "f(*, sep=', \"x\"', pair=(1, 2), ratio=1.0)"),
    # Shown as the parser takes it already: untouched.
    ("f($self, document, *, batch_size=5000)", '"document", "batch_size", ', "O|$O:f",
     "f($self, document, *, batch_size=5000)"),
    ("f()", "", ":f", "f()"),
    # A wrapper of *args, or names the parser does not hold: left as written.
    ("f(a, *args, b=0.5, /)", '"a", "b", ', "%O|$O:f", "f(a, *args, b=0.5, /)"),
    ("f(a, b=0.5, /)", '"a", "c", ', "O|O:f", "f(a, b=0.5, /)"),
]


@pytest.mark.parametrize("one_line", [True, False], ids=["module table", "class table"])
@pytest.mark.parametrize("doc, kwlist, format_text, expected", CASES)
def test_the_shown_parameters_follow_the_parser(doc, kwlist, format_text, expected, one_line):
    generated = _generated(doc + "\n--\n\n", kwlist, format_text, one_line)
    rewritten = tool.rewrite_signatures(generated)
    assert _shown(rewritten) == expected
    # The rest of the file is mypyc's, and a second pass changes nothing.
    assert rewritten.replace(tool._ENTRY.search(rewritten)["doc"], "") == generated.replace(
        tool._ENTRY.search(generated)["doc"], ""
    )
    assert tool.rewrite_signatures(rewritten) == rewritten


def test_only_changed_files_are_swapped_for_copies(tmp_path):
    wrong = tmp_path / "__native_mod.c"
    wrong.write_text(_generated("f(a, b=0.5, /)\n--\n\n", '"a", "b", ', "O|O:f", True))
    right = tmp_path / "__native_other.c"
    right.write_text(_generated("f(a, b=0.5)\n--\n\n", '"a", "b", ', "O|O:f", True))

    class Library:
        name = "group__mypyc"
        sources = [str(wrong), str(right), "lib-rt/init.c"]

    assert tool.reroute_text_signatures([Library], "group__mypyc") == 1
    copy = tmp_path / tool.COPY_DIR / wrong.name
    assert Library.sources == [str(copy), str(right), "lib-rt/init.c"]
    assert _shown(copy.read_text()) == "f(a, b=0.5)"
    assert "/)" in _shown(wrong.read_text())  # mypyc's own file stays as written
    with pytest.raises(SystemExit, match="no library"):
        tool.reroute_text_signatures([], "group__mypyc")


def test_an_entry_without_a_doc_string_gets_the_parsers_parameters():
    # mypyc writes none when a default is no literal (a sentinel object).
    generated = _generated("", '"path", "mode", "fields", "strict", ', "O|O$O@O:f", False).replace(
        'PyDoc_STR("")', "PyDoc_STR(NULL)"
    )
    assert _shown(tool.rewrite_signatures(generated)) == "f($self, path, mode=..., *, strict, fields=...)"
    module_function = generated.replace("    PyObject *obj_self = self;\n", "")
    assert _shown(tool.rewrite_signatures(module_function)) == "f(path, mode=..., *, strict, fields=...)"


_CLASS = """\
static PyTypeObject CPyType_mod___Rec_template_ = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "Rec",
    .tp_init = mod___Rec_init,
    .tp_doc = PyDoc_STR(NULL),
};

PyObject *CPyPy_mod___Rec_____init__(PyObject *self, PyObject *args, PyObject *kw) {
    PyObject *obj_self = self;
    static const char * const kwlist[] = {"source", "extensions", 0};
    PyObject *obj_source;
    PyObject *obj_extensions = NULL;
    if (!CPyArg_ParseTupleAndKeywords(args, kw, "O|O", "__init__", kwlist, &obj_source, &obj_extensions)) {
        return NULL;
    }
}
"""


def test_a_class_without_a_doc_string_shows_its_constructors_parameters():
    # Else it shows its base's signature, "()", which its constructor refuses.
    rewritten = tool.rewrite_signatures(_CLASS)
    assert '.tp_doc = PyDoc_STR("Rec(source, extensions=...)\\n--\\n\\n"),' in rewritten
    assert tool.rewrite_signatures(rewritten) == rewritten
    without_init = _CLASS.replace("CPyPy_mod___Rec_____init__", "CPyPy_mod___Other_____init__")
    assert tool.rewrite_signatures(without_init) == without_init


def test_an_exception_without_a_constructor_shows_its_bases():
    error_class = """\
static PyTypeObject CPyType_mod___Refused_template_ = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "Refused",
    .tp_basicsize = sizeof(PyBaseExceptionObject) + 1*sizeof(PyObject *),
    .tp_doc = PyDoc_STR("Refused()\\n--\\n\\n"),
};
"""
    rewritten = tool.rewrite_signatures(error_class)
    assert '.tp_doc = PyDoc_STR("Refused(*args)\\n--\\n\\n"),' in rewritten
    with_init = error_class.replace("    .tp_doc", "    .tp_init = mod___Refused_init,\n    .tp_doc")
    assert tool.rewrite_signatures(with_init) == with_init


_MODULE_SOURCE = '''
from .content import Mode as Mode
from . import content

FIELDS = ("a", "b")
_ON = True
_MODE = Mode.FIRST
_NAMED = (Mode.FIRST, Mode.SECOND)
_SENTINEL = object()


def f(path, fields=FIELDS, *, flag=_ON, mode=_MODE, pair=_NAMED, size=4, marker=_SENTINEL, text="x"):
    pass


class Rec:
    def __init__(self, source, mode=Mode.SECOND):
        pass
'''
_CONTENT_SOURCE = "import enum\n\nclass Mode(enum.StrEnum):\n    FIRST = 'first'\n    SECOND = 'second'\n"


def test_an_entry_without_a_doc_string_shows_the_defaults_its_source_declares(tmp_path):
    # Literals, constants bound to literals or members, tuples of members;
    # a sentinel object stays "...".
    package = tmp_path / "pkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    (package / "mod.py").write_text(_MODULE_SOURCE)
    (package / "content.py").write_text(_CONTENT_SOURCE)
    defaults = tool.SourceDefaults(tmp_path, "pkg.mod")
    generated = _generated(
        "", '"path", "fields", "flag", "mode", "pair", "size", "marker", "text", ', "O|O$OOOOOO:f", True
    ).replace('PyDoc_STR("")', "PyDoc_STR(NULL)").replace("    PyObject *obj_self = self;\n", "")
    # A module function's defaults are read in its module: by the names it binds.
    assert _shown(tool.rewrite_signatures(generated, defaults)) == (
        "f(path, fields=('a', 'b'), *, flag=True, mode=Mode.FIRST,"
        " pair=(Mode.FIRST, Mode.SECOND), size=4, marker=..., text='x')"
    )
    # A method bound to its class has no module to read them in: full names.
    bound = generated.replace("METH_FASTCALL | METH_KEYWORDS", "METH_FASTCALL | METH_KEYWORDS | METH_CLASS")
    assert _shown(tool.rewrite_signatures(bound, defaults)).startswith(
        "f($cls, path, fields=('a', 'b'), *, flag=True, mode=pkg.content.Mode.FIRST,"
        " pair=(pkg.content.Mode.FIRST, pkg.content.Mode.SECOND),"
    )
    rewritten = tool.rewrite_signatures(_CLASS.replace('"source", "extensions"', '"source", "mode"'), defaults)
    assert 'Rec(source, mode=Mode.SECOND)' in rewritten
