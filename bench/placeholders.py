"""Throughput of detect_placeholders against a Python `re` scanner.

Run with the installed package: `.venv/bin/python bench/placeholders.py`.
Goals: at least 300 MB/s on the long text and at least 20 times the `re`
baseline on the short texts. Also times a 64 MiB text made only of unclosed
openers, which a scanner that searched for the closer from every opener would
take hours over.

The public `varno.placeholders.detect`, which hands out records, is timed on
a 64 MiB text of realistic messages and message by message, for c-printf and
python-brace, beside the native scan and a `re` scan of the same directives.
Goals: the public call at most 1.5 times the native scan, and at least twice
as fast as the `re` scan, in the same run.
"""

import random
import re
import time

import varno._interchange_native as native
import varno.placeholders as placeholders

MIB = 1 << 20

# One enabled syntax per family, so every family is tried and found.
SYNTAXES = [
    "c-printf", "python-brace", "icu-message-format-1", "unicode-message-format-2", "ecmascript-template",
    "object-pascal", "qt-arg", "boost", "lisp", "fluent", "mustache", "shell-parameter", "swift-interpolation",
    "gcc-internal",
]
SAMPLES = [
    "%s", "%5.2f", "%1$d", "{name}", "{0:.2f}", "{n, plural, one {# x} other {# y}}", "{$count}", "${user.id}",
    "%0:s", "%L1", "%1%", "~a", "{ $who }", "{{title}}", "$HOME", "\\(total)", "%qs", "{}",
]
FILLER = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do "

# The baseline: printf directives and brace fields only.
BASELINE = re.compile(r"%(?:\d+\$)?[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|q|j|z|t)?[diouxXeEfFgGaAcspn]"
                      r"|\{[^{}]*\}")


# Messages as catalogs hold them: words, punctuation and now and then a
# directive of the syntax.
WORDS = ("the file could not be opened because you have no access to folder settings on this computer and "
         "please try again later after saving your changes").split()
PUBLIC_CASES = {
    "c-printf": (["%s", "%d", "%5.2f", "%1$s", "%lu", "%-10s", "%x"],
                 re.compile(r"%(?:\d+\$)?[-+ #0']*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|L|q|j|z|t)?"
                            r"[diouxXeEfFgGaAcspn]")),
    "python-brace": (["{}", "{0}", "{name}", "{count:d}", "{0:.2f}", "{user.name}", "{value!r}"],
                     re.compile(r"\{[^{}]*\}")),
}


def messages(directives, rng, count):
    out = []
    for _ in range(count):
        words = [rng.choice(WORDS) for _ in range(rng.randrange(4, 14))]
        for _ in range(rng.choice((0, 1, 1, 2, 3))):
            words.insert(rng.randrange(len(words) + 1), rng.choice(directives))
        out.append(" ".join(words).capitalize() + rng.choice((".", ":", "?", "!")))
    return out


def public_detect(rng):
    for syntax, (directives, pattern) in PUBLIC_CASES.items():
        texts = messages(directives, rng, 200_000)
        block = "\n".join(texts)
        text = (block * (64 * MIB // len(block) + 1))[: 64 * MIB]
        size_mb = len(text.encode()) / 1e6
        public_seconds, found = timed(placeholders.detect, text, [syntax], None, max_occurrences=1 << 32)
        native_seconds, raw = timed(native.detect_placeholders, text, [syntax], None, True, None, 1 << 32)
        re_seconds, matches = timed(lambda: [(m.start(), m.end(), m.group()) for m in pattern.finditer(text)])
        assert len(found) == len(raw)
        print(f"{syntax}, 64 MiB: {len(found)} placeholders ({len(matches)} re matches); "
              f"public detect {size_mb / public_seconds:.0f} MB/s, native {size_mb / native_seconds:.0f} MB/s, "
              f"re {size_mb / re_seconds:.0f} MB/s; public/native time {public_seconds / native_seconds:.2f} "
              f"(goal at most 1.5), public speed {re_seconds / public_seconds:.1f} times re (goal 2)")
        del found, raw, matches
        detect = placeholders.detect
        plain = native.detect_placeholders
        chosen = [syntax]
        rates = []
        for function in (lambda t: detect(t, chosen), lambda t: plain(t, chosen),
                         lambda t: [(m.start(), m.end(), m.group()) for m in pattern.finditer(t)]):
            start = time.perf_counter()
            for message in texts:
                function(message)
            rates.append((time.perf_counter() - start) * 1e9 / len(texts))
        print(f"{syntax}, per message ({len(texts)} messages): public detect {rates[0]:.0f} ns, native "
              f"{rates[1]:.0f} ns, re {rates[2]:.0f} ns; public/native {rates[0] / rates[1]:.2f}, "
              f"public speed {rates[2] / rates[0]:.1f} times re")


def mixed_text(size, rng):
    pieces, total = [], 0
    while total < size:
        gap = FILLER[: rng.randrange(20, 40)]
        piece = gap + rng.choice(SAMPLES)
        pieces.append(piece)
        total += len(piece)
    return "".join(pieces)[:size]


def baseline_scan(text):
    return [(m.start(), m.end(), m.group()) for m in BASELINE.finditer(text)]


def timed(function, *args, **kwargs):
    start = time.perf_counter()
    result = function(*args, **kwargs)
    return time.perf_counter() - start, result


def main():
    rng = random.Random(4)
    public_detect(random.Random(30))
    long_text = mixed_text(64 * MIB, rng)
    size_mb = len(long_text.encode()) / 1e6
    seconds, found = timed(native.detect_placeholders, long_text, SYNTAXES, None, True, None, 1 << 32)
    print(f"long text: {size_mb:.1f} MB, {len(found)} placeholders, {size_mb / seconds:.0f} MB/s "
          f"({seconds * 1e3:.0f} ms, {seconds * 1e9 / max(len(found), 1):.0f} ns per placeholder; goal 300 MB/s)")
    base_seconds, base_found = timed(baseline_scan, long_text)
    print(f"long text, re baseline: {len(base_found)} matches, {size_mb / base_seconds:.0f} MB/s "
          f"({base_seconds * 1e3:.0f} ms)")
    del found, base_found

    # Short texts go through the default call, automatic detection, which
    # covers the printf and brace forms the baseline looks for.
    shorts = [mixed_text(60, rng) for _ in range(1_000_000)]
    detect = native.detect_placeholders
    start = time.perf_counter()
    for text in shorts:
        detect(text)
    native_rate = len(shorts) / (time.perf_counter() - start)
    start = time.perf_counter()
    for text in shorts:
        baseline_scan(text)
    base_rate = len(shorts) / (time.perf_counter() - start)
    print(f"short texts: {native_rate:,.0f} calls/s ({1e9 / native_rate:.0f} ns per call); "
          f"re baseline {base_rate:,.0f} calls/s ({1e9 / base_rate:.0f} ns per call); "
          f"ratio {native_rate / base_rate:.1f} (goal 20)")
    # The fixed cost of one call, for scale: the same loop over empty texts.
    start = time.perf_counter()
    for _ in shorts:
        detect("")
    print(f"short texts, call floor: {(time.perf_counter() - start) * 1e9 / len(shorts):.0f} ns per call on ''")

    for opener, syntaxes in [("{{", ["mustache"]), ("%(", ["python-percent"]), ("%{", ["ruby-format"]),
                             ("/%41", None)]:
        text = opener * (64 * MIB // len(opener))
        seconds, found = timed(native.detect_placeholders, text, syntaxes)
        print(f"64 MiB of unclosed {opener!r}: {len(found)} placeholders in {seconds:.2f} s")

    # Escaped openers, each of which a bracket scan from any of them passes
    # on its way to the one closer of the block.
    block = "{x\\" * 20000 + " }"
    text = block * (64 * MIB // len(block))
    seconds, found = timed(native.detect_placeholders, text, ["python-brace"])
    print(f"64 MiB of escaped openers: {len(found)} placeholders in {seconds:.2f} s")


if __name__ == "__main__":
    main()
