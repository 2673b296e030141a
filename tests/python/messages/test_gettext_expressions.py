import pytest

from varno.messages.gettext_plural import (
    GettextPluralError,
    _Binary,
    _Conditional,
    _evaluate,
    _Number,
    _Parser,
    _tokenize,
    _Unary,
    _Variable,
)


def parse(expression: str, maximum_tokens: int = 512) -> object:
    return _Parser(expression, maximum_tokens).parse()


def value(expression: str, n: int) -> int:
    return _evaluate(_Parser(expression, 512).parse(), n)  # type: ignore[arg-type]


def test_tokens() -> None:
    assert _tokenize("", 512) == ()
    assert _tokenize("12n", 512) == ("12", "n")
    assert _tokenize("<>", 512) == ("<", ">")
    assert _tokenize(" n!=1||n<=2", 512) == ("n", "!=", "1", "||", "n", "<=", "2")
    assert _tokenize("n == 1", 3) == ("n", "==", "1")
    assert _tokenize("\u0663", 512) == ("\u0663",)


@pytest.mark.parametrize(
    ("expression", "maximum_tokens", "message"),
    [
        ("n ", 512, "Unsupported token at character 1"),
        ("n = 1", 512, "Unsupported token at character 1"),
        ("n + x", 512, "Unsupported token at character 3"),
        ("n!==1", 512, "Unsupported token at character 3"),
        ("(n == 1)", 3, "Plural expression exceeds 3 tokens"),
        ("(n == 1) x", 3, "Plural expression exceeds 3 tokens"),
        ("n", 0, "Plural expression exceeds 0 tokens"),
    ],
)
def test_tokenizer_errors(expression: str, maximum_tokens: int, message: str) -> None:
    with pytest.raises(GettextPluralError) as caught:
        _tokenize(expression, maximum_tokens)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    ("expression", "message"),
    [
        ("", "Unexpected end of plural expression"),
        ("n +", "Unexpected end of plural expression"),
        ("n 1", "Unexpected token '1'"),
        (")", "Expected number, n, or parenthesis; got ')'"),
        ("n<>1", "Expected number, n, or parenthesis; got '>'"),
        ("(n", "Expected ')', got None"),
        ("n ? 1", "Expected ':', got None"),
        ("n ? 1 ) 2", "Expected ':', got ')'"),
    ],
)
def test_parse_errors(expression: str, message: str) -> None:
    with pytest.raises(GettextPluralError) as caught:
        parse(expression)
    assert str(caught.value) == message
    assert isinstance(caught.value, ValueError)


def test_tree_shape() -> None:
    n, one = _Variable(), _Number(1)
    assert parse(" n") == n
    assert parse("n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2") == _Conditional(
        _Binary(
            "&&",
            _Binary("==", _Binary("%", n, _Number(10)), one),
            _Binary("!=", _Binary("%", n, _Number(100)), _Number(11)),
        ),
        _Number(0),
        _Conditional(_Binary("!=", n, _Number(0)), one, _Number(2)),
    )
    assert parse("2 - 1 - 1") == _Binary("-", _Binary("-", _Number(2), one), one)
    assert parse("-!n") == _Unary("-", _Unary("!", n))
    assert parse("n ? 1 ? 2 : 3 : 4") == _Conditional(
        n, _Conditional(one, _Number(2), _Number(3)), _Number(4)
    )
    parser = _Parser("n", 512)
    parser.parse()
    with pytest.raises(GettextPluralError, match="^Unexpected end of plural expression$"):
        parser.parse()


@pytest.mark.parametrize(
    ("expression", "n", "expected"),
    [
        ("n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2", 1, 0),
        ("n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2", 11, 1),
        ("n%10==1 && n%100!=11 ? 0 : n != 0 ? 1 : 2", 0, 2),
        ("2 - 1 - 1", 0, 0),
        ("1 < 2 < 3", 0, 1),
        ("!!n", 7, 1),
        ("!!n", 0, 0),
        ("-n + 5", 3, 2),
        ("- -n", 3, 3),
        ("+n", 3, 3),
        ("0 && 1/0", 0, 0),
        ("1 || 1%0", 0, 1),
        ("n ? 0 : 1/0", 1, 0),
        ("(n-7)/2", 0, -4),
        ("(n-7)%2", 0, 1),
        ("n%(0-2)", 7, -1),
        ("007", 0, 7),
        ("123456789012345678901234567890 + 1", 0, 123456789012345678901234567891),
        ("n * n * n", 10**10, 10**30),
        ("n >= 2 && n <= 4", 3, 1),
        ("3 > 2", 0, 1),
        ("\u0663 + 1", 0, 4),
    ],
)
def test_evaluation(expression: str, n: int, expected: int) -> None:
    assert value(expression, n) == expected


@pytest.mark.parametrize(
    ("expression", "message"),
    [("n ? 0 : 1/0", "Division by zero in plural expression"), ("n%0", "Modulo by zero in plural expression")],
)
def test_evaluation_errors(expression: str, message: str) -> None:
    with pytest.raises(GettextPluralError, match=f"^{message}$"):
        value(expression, 0)


@pytest.mark.parametrize(
    "expression",
    [
        "(" * 200 + "n" + ")" * 200,
        "n+(" * 200 + "n" + ")" * 200,
        "n?" * 200 + "1" + ":0" * 200,
        "0?1:" * 200 + "n",
    ],
)
def test_deep_nesting_fails_cleanly(expression: str) -> None:
    # Bounded even when the caller raises the token limit far past the default.
    with pytest.raises(GettextPluralError, match="^Plural expression nests deeper than 128 levels$"):
        _Parser(expression, 10**6).parse()


def test_long_chains_need_no_recursion() -> None:
    assert _evaluate(_Parser("n" + "+n" * 5000, 10**6).parse(), 2) == 10002
    assert _evaluate(_Parser("1" + "&&n" * 5000, 10**6).parse(), 0) == 0
    assert _evaluate(_Parser("!" * 5000 + "n", 10**6).parse(), 3) == 1
    assert _evaluate(_Parser("-" * 5001 + "n", 10**6).parse(), 2) == -2


def test_huge_literals_are_refused() -> None:
    with pytest.raises(GettextPluralError, match="^Number longer than 100 digits at character 4$"):
        _tokenize("n + " + "9" * 200_000, 512)
    assert value("9" * 100 + " * 0", 0) == 0
