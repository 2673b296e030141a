"""Cost of the message formats on ordinary and on hostile input.

* ``format_message`` on a cached plural pattern (calls/s);
* ``parse_gettext_plural_forms`` plus ``index`` (calls/s);
* seconds for each hostile input: 1 MiB Plural-Forms lines built to make a
  plain regular expression quadratic, huge literals and exponents;
* memory held by the ICU parse cache after 1024 distinct patterns of the
  largest size it keeps, and after 1024 of 1,000,000 code points, which it
  parses but does not keep.
"""

from __future__ import annotations

import time
import tracemalloc
from collections.abc import Callable

from varno.messages import (
    GettextPluralError,
    MessageFormatError,
    format_message,
    parse_gettext_plural_forms,
    plural_category,
)
from varno.messages import gettext_plural, message_format

PLURAL = "{n, plural, offset:1 =0 {none} =1 {one} one {# item} other {# items}}"
HEADER = "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);"
MIB = 1 << 20


def rate(label: str, calls: int, body: Callable[[int], object]) -> None:
    start = time.perf_counter()
    for index in range(calls):
        body(index)
    seconds = time.perf_counter() - start
    print(f"{label}: {calls / seconds:,.0f} calls/s")


def hostile(label: str, body: Callable[[], object]) -> None:
    start = time.perf_counter()
    try:
        body()
        outcome = "accepted"
    except (GettextPluralError, MessageFormatError, ValueError) as error:
        outcome = f"{type(error).__name__}: {str(error)[:60]}"
    print(f"  {label}: {time.perf_counter() - start:.3f} s ({outcome})")


def cache_memory(length: int) -> float:
    message_format._parse_default_message.cache_clear()
    tracemalloc.start()
    for index in range(1024):
        pattern = f"{index:08d}" + "x" * (length - 11) + "{n}"
        format_message(pattern, {"n": 1}, locale="en")
    current, _peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    message_format._parse_default_message.cache_clear()
    return current / MIB


def main() -> None:
    rate("format_message (cached pattern)", 200_000, lambda i: format_message(PLURAL, {"n": i % 50}, locale="en"))
    rule = parse_gettext_plural_forms(HEADER)
    rate("GettextPluralRule.index", 500_000, lambda i: rule.index(i))
    rate(
        "parse_gettext_plural_forms (uncached)",
        20_000,
        lambda i: gettext_plural._parse_gettext_plural_forms_cached.__wrapped__(HEADER + " " * (i % 7), 512),
    )
    print("hostile input:")
    hostile("Plural-Forms, 100k '; plural=x' clauses", lambda: parse_gettext_plural_forms("nplurals=2; " + "; plural=x" * 100_000))
    hostile("Plural-Forms, plural= then 1 MiB of blanks", lambda: parse_gettext_plural_forms("nplurals=2; plural=" + " " * MIB + "x"))
    hostile("Plural-Forms, 1 MiB of ' ;'", lambda: parse_gettext_plural_forms("nplurals=2; plural=n" + " ;" * (MIB // 2) + "x"))
    hostile("Plural-Forms, 1 MiB nplurals digits", lambda: parse_gettext_plural_forms("nplurals=" + "1" * MIB + "; plural=n;"))
    hostile("gettext literal of 1 MiB digits", lambda: parse_gettext_plural_forms("nplurals=2; plural=n*" + "9" * MIB + ";"))
    big = "nplurals=2; plural=" + "*".join(["9" * 100] * 256) + ";"
    hostile("gettext product of 256 100-digit literals", lambda: parse_gettext_plural_forms(big).index(1))
    hostile("plural_category('en', '1e999999')", lambda: plural_category("en", "1e999999"))
    hostile("format_message plural of '1e999999'", lambda: format_message(PLURAL, {"n": "1e999999"}, locale="en"))
    hostile("parse_message of 1,000,000 code points", lambda: format_message("{" * 10 + "x" * 999_990, {}, locale="en"))
    print(f"ICU parse cache, 1024 patterns of {message_format._MAXIMUM_CACHED_LENGTH} code points: {cache_memory(message_format._MAXIMUM_CACHED_LENGTH):.1f} MiB")
    print(f"ICU parse cache, 1024 patterns of 1,000,000 code points: {cache_memory(1_000_000):.1f} MiB")


if __name__ == "__main__":
    main()
