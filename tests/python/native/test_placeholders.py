import threading

import pytest

import varno._interchange_native as native
from varno.data.structure import CodePart, TextPart
from varno.data.tag_types import TieData, TieType

US = "\x1f"


def test_text_signatures():
    options = (
        "syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=None, max_occurrences=None, "
        "max_placeholder_bytes=None, max_nesting=None"
    )
    assert native.detect_placeholders.__text_signature__ == f"(text, {options})"
    assert native.reform_placeholders.__text_signature__ == (
        f"(candidate_source, candidate_target, query_source, {options})"
    )
    assert native.detect_placeholders.__doc__ is None


@pytest.mark.parametrize(
    "text, kwargs, expected",
    [
        ("", {}, []),
        ("%s and {}", {}, [("c-printf", "@0", 0, 2, None), ("python-brace", "@0", 7, 9, None)]),
        ("see /docs/a%20b", {}, []),
        ("a %20d", {}, [("c-printf", "@0", 2, 6, None)]),
        ("é {name}", {}, [("python-brace", "name", 3, 9, (4, 8))]),
        ("%%d", {"syntaxes": ["c-printf"]}, []),
        ("~~a", {"syntaxes": ["lisp"]}, []),
        ("%%1", {"syntaxes": ["qt-arg"]}, [("qt-arg", "1", 1, 3, (2, 3))]),
        ("%s {x}", {"syntaxes": [], "auto_detect": False}, []),
        ("%s {x}", {"gettext_flags": ["c-format", "no-c-format"]}, [("python-brace", "x", 3, 6, (4, 5))]),
        ("%(n)d", {"gettext_flags": ["python-format"]}, [("python-percent", "n", 0, 5, (2, 3))]),
    ],
)
def test_detect(text, kwargs, expected):
    found = native.detect_placeholders(text, **kwargs)
    assert isinstance(found, list)
    got = []
    for item in found:
        assert isinstance(item, tuple) and len(item) == 9
        syntax, role, value_type, key, start, end, key_start, key_end, original = item
        assert (key_start is None) == (key_end is None)
        assert text.encode()[start:end].decode() == original
        got.append((syntax, key, start, end, None if key_start is None else (key_start, key_end)))
    assert got == expected


def test_detect_reports_role_and_value_type():
    assert native.detect_placeholders("%n", ["qt-plural"]) == [("qt-plural", "selector", "count", "n", 0, 2, 1, 2, "%n")]


def test_positional_and_keyword_arguments():
    assert native.detect_placeholders("x", None, None, False) == []
    assert native.detect_placeholders(
        text="%s", syntaxes=None, gettext_flags=None, auto_detect=True, max_input_bytes=2, max_occurrences=1,
        max_placeholder_bytes=2, max_nesting=1,
    ) == [("c-printf", "value", "string", "@0", 0, 2, None, None, "%s")]


@pytest.mark.parametrize(
    "kwargs, exception, note",
    [
        ({"text": 1}, TypeError, "text"),
        ({"text": "\ud800"}, UnicodeEncodeError, "text"),
        ({"syntaxes": "c-printf"}, TypeError, "syntaxes"),
        ({"syntaxes": {"c-printf"}}, TypeError, "syntaxes"),
        ({"syntaxes": ["c-printf", 3]}, TypeError, "syntaxes"),
        ({"gettext_flags": (x for x in ["c-format"])}, TypeError, "gettext_flags"),
        ({"auto_detect": 1}, TypeError, "auto_detect"),
        ({"max_input_bytes": -1}, OverflowError, "max_input_bytes"),
        ({"max_occurrences": 2**64}, OverflowError, "max_occurrences"),
        ({"max_nesting": 1.0}, TypeError, "max_nesting"),
        ({"text": 1, "syntaxes": ["bogus"]}, TypeError, "text"),
    ],
)
def test_argument_conversion_failures_carry_a_note(kwargs, exception, note):
    call = {"text": "x", **kwargs}
    with pytest.raises(exception) as raised:
        native.detect_placeholders(**call)
    assert raised.value.__notes__ == [f"while processing '{note}'"]


@pytest.mark.parametrize(
    "text, exception",
    [(1, TypeError), (b"%s", TypeError), ("\ud800", UnicodeEncodeError)],
)
def test_text_alone_fails_like_the_full_call(text, exception):
    with pytest.raises(exception) as raised:
        native.detect_placeholders(text)
    assert raised.value.__notes__ == ["while processing 'text'"]


def test_type_failure_wording():
    with pytest.raises(TypeError) as raised:
        native.canonicalize_placeholders(5)
    assert str(raised.value) == "'int' object is not an instance of 'str'"


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"syntaxes": ["python"]}, "unknown placeholder syntax python"),
        ({"syntaxes": [" Foo "], "max_nesting": 0}, "unknown placeholder syntax  Foo "),
        ({"max_input_bytes": 0}, "max_input_bytes must be greater than zero"),
        ({"max_occurrences": 0, "max_nesting": 0}, "max_occurrences must be greater than zero"),
        ({"max_input_bytes": 1}, "placeholder input is 2 bytes; limit is 1"),
    ],
)
def test_value_errors(kwargs, message):
    with pytest.raises(ValueError) as raised:
        native.detect_placeholders("é", **kwargs)
    assert str(raised.value) == message


def test_input_limit_counts_utf8_bytes():
    assert native.detect_placeholders("é", max_input_bytes=2) == []


def test_nesting_limit():
    def nested(levels):
        return "{a" * levels + "}" * levels

    assert len(native.detect_placeholders(nested(64), ["python-brace"])) == 1
    with pytest.raises(ValueError, match="^placeholder at byte 0 exceeds the nesting limit 64$"):
        native.detect_placeholders(nested(65), ["python-brace"])


def test_canonicalize():
    expected = ("Hello " + US + "varno:printf:0:value:string" + US, "v1|printf:0:value:string")
    assert native.canonicalize_placeholders("Hello %1$s") == expected
    assert native.canonicalize_placeholders("Hello %s") == expected
    assert native.canonicalize_placeholders("a" + US) == ("a" + US + US, "v1|")


def test_reform():
    assert native.reform_placeholders("Hello {name}", "Bonjour {name} !", "Hello {user}", ["python-brace"]) == (
        "Bonjour {user} !", True, "v1|brace:0:value:any",
    )
    assert native.reform_placeholders("%s", "%s", "%s") == ("%s", False, "v1|printf:0:value:string")
    with pytest.raises(ValueError, match=r"^target placeholder zzz \(python-brace\) does not map"):
        native.reform_placeholders("{a}", "{zzz}", "{x}", ["python-brace"])
    with pytest.raises(TypeError) as raised:
        native.reform_placeholders("a", None, "b")
    assert raised.value.__notes__ == ["while processing 'candidate_target'"]


def test_project():
    text, tag_map, parts, prefix = native.project_placeholders("Hello %s", ["c-printf"])
    assert (text, prefix) == ("Hello {VARNO_P1}", "VARNO")
    assert parts == [TextPart("Hello "), CodePart("varno-ph-1")]
    assert list(tag_map) == ["varno-ph-1"]
    tag = tag_map["varno-ph-1"]
    assert tag == TieData(
        "varno-ph-1",
        TieType("placeholder.standalone"),
        {
            "varno.placeholder.kind": "runtime",
            "varno.placeholder.syntax": "c-printf",
            "varno.placeholder.key": "@0",
            "varno.placeholder.role": "value",
            "varno.placeholder.value_type": "string",
            "varno.placeholder.sequence": "1",
            "varno.placeholder.token": "{VARNO_P1}",
        },
        "",
        6,
        0,
        None,
        None,
        "%s",
    )
    assert tag.type is TieType("placeholder.standalone")


def test_project_many_and_limits():
    text, tag_map, parts, _ = native.project_placeholders("%s {n} %d")
    assert text == "{VARNO_P1} {VARNO_P2} {VARNO_P3}"
    assert [t.original_text for t in tag_map.values()] == ["%s", "{n}", "%d"]
    assert [t.position for t in tag_map.values()] == [0, 3, 7]
    assert len(parts) == 5
    assert native.project_placeholders("") == ("", {}, [], "VARNO")
    with pytest.raises(ValueError, match="^placeholder occurrence limit 1 exceeded$"):
        native.project_placeholders("%s %d", max_occurrences=1)


def test_engine_runs_without_the_interpreter_lock():
    # The ticker can only run during the call if the call lets go of the lock.
    text = "x %s {n} " * 3_000_000
    started = threading.Event()
    stop = threading.Event()
    ticks = []

    def ticker():
        started.wait()
        while not stop.is_set():
            ticks.append(1)

    worker = threading.Thread(target=ticker)
    worker.start()
    try:
        started.set()
        with pytest.raises(ValueError, match="occurrence limit"):
            native.detect_placeholders(text, max_occurrences=5_999_999)
        during = len(ticks)
    finally:
        stop.set()
        worker.join()
    assert during > 0


# ---- whole units

from varno.data.structure import Data, Tags, TargetData  # noqa: E402


def test_data_functions_registered_in_order():
    names = [n for n in native.__all__ if "placeholders" in n]
    assert names == [
        "detect_placeholders", "project_placeholders", "project_data_placeholders",
        "project_data_placeholders_batch", "resolve_data_placeholders", "literalize_data_placeholders",
        "canonicalize_placeholders", "reform_placeholders",
    ]
    assert native.resolve_data_placeholders.__text_signature__ == "(data, report=False, keep_unpaired=False)"
    assert native.project_data_placeholders.__text_signature__.startswith(
        "(data, runtime_placeholders=True, inline_placeholders=True, project_targets=True, syntaxes=None,"
    )


def _batch_units():
    return [
        Data("Hello %s", "Hallo %s"),
        Data("plain"),
        Data("{0} of {1}", targets={"fr": TargetData("{0} sur {1}"), "de": TargetData(None)}),
        Data("50% off $HOME"),
        "not a unit",
        Data("x %d", targets={"fr": "not a target"}),
    ]


@pytest.mark.parametrize(
    "options",
    [{}, {"runtime_placeholders": False}, {"inline_placeholders": False}, {"syntaxes": ["python-brace"]}],
)
def test_a_batch_projects_each_unit_in_place_as_one_call_does(options):
    singles = []
    for unit in _batch_units():
        try:
            singles.append(native.project_data_placeholders(unit, **options))
        except Exception:
            singles.append(None)
    units = _batch_units()
    projected = native.project_data_placeholders_batch(units, **options)
    assert projected == singles
    for unit, result in zip(units, projected):
        # A projected unit is the unit given, changed in place.
        assert result is None or result is unit


def test_batch_argument_errors():
    assert native.project_data_placeholders_batch([]) == []
    with pytest.raises(TypeError, match="list object expected; got tuple"):
        native.project_data_placeholders_batch((Data("x"),))
    with pytest.raises(ValueError):
        native.project_data_placeholders_batch([Data("x")], syntaxes=["bogus"])


def test_project_then_resolve_round_trip():
    data = Data("Hello %s", targets={"fr": TargetData("Salut %s")})
    projected = native.project_data_placeholders(data, syntaxes=["c-printf"])
    assert projected is not data and data.source == "Hello %s"
    assert projected.source == "Hello {VARNO_P1}"
    assert projected.targets["fr"].text == "Salut {VARNO_P1}"
    assert projected.tags.source_parts == [TextPart("Hello "), CodePart("varno-ph-1")]
    resolved = native.resolve_data_placeholders(projected)
    assert resolved.source == "Hello %s" and resolved.targets["fr"].text == "Salut %s"
    assert resolved.tags.source_tag_map == {}
    # Literal text is what a placeholder stands for, never its token.
    literal = native.literalize_data_placeholders(data=projected)
    assert literal.source == "Hello %s" and literal.tags.source_tag_map == {}
    assert literal.targets["fr"].text == "Salut %s"


@pytest.mark.parametrize("codes", [1, 3, 40])
def test_placeholders_before_inline_codes_project_and_resolve(codes):
    # The runtime placeholders found in a text part join the tag map ahead of
    # the unit's own codes, which must still be found afterwards.
    tag_map = {f"c{i}": TieData(f"c{i}", TieType.CUSTOM_STANDALONE, position=4, order=i) for i in range(codes)}
    parts = [TextPart("%s x")] + [CodePart(key) for key in tag_map]
    data = Data("%s x", tags=Tags(source_tag_map=tag_map, source_parts=parts))
    projected = native.project_data_placeholders(data)
    assert projected.source.startswith("{VARNO_P1} x")
    assert projected.tags.source_parts[0] == CodePart("varno-ph-1")
    assert [p for p in projected.tags.source_parts if isinstance(p, CodePart) and p.ref.startswith("c")] == parts[1:]
    resolved = native.resolve_data_placeholders(projected)
    assert resolved.source == "%s x" and set(resolved.tags.source_tag_map) == set(tag_map)


def test_translated_plain_text_targets():
    projected = native.project_data_placeholders(Data("Hello %s"), project_targets=False)
    for text, outcome in [
        ("Bonjour {VARNO_P1}", "Bonjour %s"),
        ("Bonjour %s", "Bonjour %s"),
        # A translation may repeat, drop or reorder placeholders.
        ("{VARNO_P1} {VARNO_P1}", "%s %s"),
        ("Bonjour", "Bonjour"),
        ("", ""),
        # A token naming no placeholder of the unit is text, kept as typed;
        # one left open is refused.
        ("Bonjour {VARNO_P7}", "Bonjour {VARNO_P7}"),
        ("Bonjour {VARNO_P1", "invalid projected placeholder token {VARNO_P1"),
    ]:
        projected.targets = {"fr": TargetData(text)}
        try:
            got = native.resolve_data_placeholders(projected).targets["fr"].text
        except ValueError as error:
            got = str(error)
        assert got == outcome, text


def test_unit_without_placeholders_comes_back_new_and_unchanged():
    data = Data("plain")
    for function in (native.project_data_placeholders, native.resolve_data_placeholders,
                     native.literalize_data_placeholders):
        result = function(data)
        assert result is not data and result == data


def test_data_failures():
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'data'"):
        native.resolve_data_placeholders()
    with pytest.raises(TypeError):
        native.resolve_data_placeholders(Data("x"), Data("y"))
    with pytest.raises(ValueError, match="^unknown placeholder syntax bogus$"):
        native.project_data_placeholders(Data("x"), syntaxes=["bogus"])
    with pytest.raises(TypeError) as raised:
        native.project_data_placeholders(Data("x"), runtime_placeholders=1)
    assert raised.value.__notes__ == ["while processing 'runtime_placeholders'"]
    with pytest.raises(TypeError):
        native.resolve_data_placeholders(Data("x"), report=1)
    # Parts that no longer spell their text are not used: the text is taken,
    # and the report counts it.
    damaged = native.project_data_placeholders(Data("Hello %s"))
    damaged.tags.source_parts = [TextPart("Hello "), CodePart("missing")]
    # and the report counts it; it keeps its placeholder, so it loses nothing.
    resolved, stale, dropping, inventing, unpairing, closing = native.resolve_data_placeholders(damaged, report=True)
    assert (resolved.source, resolved.tags.source_parts) == ("Hello %s", [TextPart("Hello %s")])
    assert (stale, dropping, inventing, unpairing, closing) == (1, 0, 0, 0, 0)
    assert damaged.tags.source_parts[1] == CodePart("missing")
    literal, stale, dropping, inventing, unpairing, closing = native.literalize_data_placeholders(damaged, report=True)
    assert (literal.source, literal.tags.source_parts) == ("Hello %s", [TextPart("Hello %s")])
    assert (stale, dropping, inventing, unpairing, closing) == (1, 0, 0, 0, 0)
    assert native.resolve_data_placeholders(Data("x"), report=True) == (Data("x"), 0, 0, 0, 0, 0)
    # A translation that leaves out the placeholder, or holds a token naming
    # none, is counted apart.
    edited = native.project_data_placeholders(Data("Hello %s", "Hallo %s"))
    for text, counts in [
        ("Servus %s", (1, 0, 0, 0, 0)),
        ("Servus", (1, 1, 0, 0, 0)),
        ("Servus {VARNO_P1} {VARNO_P2}", (1, 0, 1, 0, 0)),
    ]:
        edited.target = text
        assert native.resolve_data_placeholders(edited, report=True)[1:] == counts, text


def test_unreadable_unit_is_reported_before_bad_options():
    with pytest.raises(AttributeError):
        native.project_data_placeholders(object(), syntaxes=["bogus"], max_nesting=0)


def check_occurrences(text, found):
    """Every item of a detection result agrees with the bytes of the text."""
    data = text.encode()
    counters = {}
    for syntax, role, value_type, key, start, end, key_start, key_end, original in found:
        assert all(type(name) is str for name in (syntax, role, value_type, key, original))
        assert data[start:end].decode() == original
        if key.startswith("@") and (key_start is None or key_start == key_end):
            counters.setdefault(syntax, []).append(int(key[1:]))
        else:
            assert data[key_start:key_end].decode() == key
    return counters


@pytest.mark.parametrize("lead", ["", "é", "x" * 300])
def test_long_results_repeat_texts_exactly(lead):
    # Enough occurrences to share repeated texts between tuples; the pieces
    # repeat, differ only late or in length, and one ends the text.
    pieces = ["%s", "%d", "{name}", "{name2}", "{nam}", "{abcdefghij}", "{abcdefghik}",
              "{abcdefghijklmn}", "{abcdefghijklmo}", "{abcdefghijklmnop}", "{abcdefghijklmnoq}",
              "{0:.2f}", "${user.id}", "{{title}}", "%1", "{}", "{ $who }", "{\u00e9t\u00e9}", "{é}"]
    text = lead + " ".join(pieces * 12) + " {tail}"
    found = native.detect_placeholders(text)
    assert len(found) > 64
    counters = check_occurrences(text, found)
    # Implicit keys count up per family, with no gap.
    for numbers in counters.values():
        assert numbers == list(range(len(numbers)))
    assert found[-1][3] == "tail" and found[-1][8] == "{tail}"
    short = [native.detect_placeholders(piece) for piece in pieces]
    assert [item[8] for item in found[: len(pieces)]] == [r[0][8] for r in short if r]


@pytest.mark.parametrize("before", range(0, 36))
def test_placeholders_at_every_offset(before):
    # Trigger search works in blocks; each offset before and after a
    # placeholder crosses a block edge somewhere.
    for after in (0, 1, 15, 16, 17):
        text = "a" * before + "%s" + "b" * after
        assert native.detect_placeholders(text) == [("c-printf", "value", "string", "@0", before, before + 2, None,
                                                     None, "%s")]
        assert native.detect_placeholders("a" * before + "~" * (after + 1), ["lisp"]) == []
