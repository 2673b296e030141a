"""Speed of the plural rules, beside Babel's where Babel is at hand.

* ``plural_category`` for 1,000,000 mixed numbers (integers, floats, decimals
  and numeric texts) over 50 locales;
* ``gettext_plural_forms`` for every locale of the cardinal table;
* the same numbers through Babel's plural rules, when Babel is importable
  (``make bench`` installs it into ``build/bench-deps``, never into the test
  environment), and every number where the two disagree, grouped.

Every CLDR sample is checked first, so speed is never bought with a wrong
category. Prints calls per second.
"""

from __future__ import annotations

import json
import random
import sys
import time
from collections import Counter
from decimal import Decimal
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BENCH_DEPS = ROOT / "build" / "bench-deps"
if BENCH_DEPS.is_dir():
    sys.path.insert(0, str(BENCH_DEPS))

from varno._data.cldr_plural_rules import CARDINAL_RULES  # noqa: E402
from varno.messages import PluralType, gettext_plural_forms, plural_category  # noqa: E402

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
SAMPLES = ROOT / "tests" / "python" / "languages" / "cldr_samples.json"
LOCALES = [
    "en", "fr", "de", "es", "it", "pt", "pt_PT", "ru", "uk", "pl", "cs", "sk", "sl", "hr", "sr", "bs",
    "lt", "lv", "ar", "he", "ga", "gd", "cy", "br", "mt", "is", "mk", "ro", "ja", "zh", "ko", "vi",
    "th", "id", "tr", "fi", "sv", "da", "nb", "nl", "hu", "el", "bg", "be", "kw", "hi", "bn", "fil",
    "am", "ak",
]


def numbers(count: int) -> list[object]:
    rng = random.Random(48)
    made: list[object] = []
    for index in range(count):
        kind = index % 4
        if kind == 0:
            made.append(rng.randrange(0, 1_000_000) if rng.random() < 0.2 else rng.randrange(0, 200))
        elif kind == 1:
            made.append(round(rng.uniform(0, 100), rng.randrange(0, 3)))
        elif kind == 2:
            made.append(Decimal(rng.randrange(0, 10_000)).scaleb(-rng.randrange(0, 3)))
        else:
            made.append(str(rng.randrange(0, 1000)))
    return made


def check_samples() -> int:
    data = json.loads(SAMPLES.read_text(encoding="utf-8"))
    wrong = checked = 0
    for kind in ("cardinal", "ordinal"):
        for locale, categories in data[kind].items():
            for category, samples in categories.items():
                for sample in samples:
                    checked += 1
                    got = plural_category(locale, sample.replace("c", "e"), PluralType(kind))
                    wrong += got.value != category
    print(f"CLDR samples: {checked} checked, {wrong} wrong")
    return wrong


def rate(label: str, calls: int, seconds: float) -> None:
    print(f"{label}: {calls / seconds:,.0f} calls/s ({calls:,} calls, {seconds:.2f} s)")


def bench_varno(pairs: list[tuple[str, object]]) -> list[str]:
    start = time.perf_counter()
    found = [plural_category(locale, value).value for locale, value in pairs]
    rate("varno plural_category", len(pairs), time.perf_counter() - start)
    start = time.perf_counter()
    for locale in CARDINAL_RULES:
        gettext_plural_forms(locale)
    rate("varno gettext_plural_forms", len(CARDINAL_RULES), time.perf_counter() - start)
    return found


def bench_babel(pairs: list[tuple[str, object]], ours: list[str]) -> None:
    try:
        from babel import Locale as BabelLocale
    except ImportError:
        print("Babel: not installed (make bench installs it into build/bench-deps)")
        return
    import babel

    rules = {locale: BabelLocale.parse(locale).plural_form for locale in LOCALES}
    start = time.perf_counter()
    theirs = [rules[locale](value if not isinstance(value, str) else Decimal(value)) for locale, value in pairs]
    rate(f"Babel {babel.__version__} plural_form", len(pairs), time.perf_counter() - start)
    differ = Counter(
        (locale, type(value).__name__, mine, other)
        for (locale, value), mine, other in zip(pairs, ours, theirs)
        if mine != other
    )
    print(f"Babel disagrees on {sum(differ.values())} of {len(pairs)} numbers")
    for (locale, kind, mine, other), count in differ.most_common(20):
        example = next(v for (l, v), m, o in zip(pairs, ours, theirs) if l == locale and m == mine and o == other)
        print(f"  {locale} {kind}: varno {mine}, Babel {other}: {count} times, e.g. {example!r}")


def main() -> None:
    if check_samples():
        raise SystemExit("a CLDR sample is wrong")
    values = numbers(COUNT)
    pairs = [(LOCALES[i % len(LOCALES)], value) for i, value in enumerate(values)]
    ours = bench_varno(pairs)
    bench_babel(pairs, ours)


if __name__ == "__main__":
    main()
