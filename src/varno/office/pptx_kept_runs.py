"""A DrawingML paragraph's translation written into the runs it was read
from, where the translation keeps them.

Alternative-text ids count the elements of a part, so a paragraph whose
runs a translation merges or splits renames every picture after it. A
translation keeps its runs when it has no codes and the paragraph has one
formatting, or when its codes name the paragraph's stretches in their own
order, and each of its pieces has as many lines as the runs it goes to:
each line is then written into that line's runs, cut where the source
was cut when it is as long as the source line, else whole into the line's
first run that held text (the others left empty). Anything else is left
to the writer that builds the runs anew. The worker program follows the
same rule, so both roads write the same runs.
"""

from __future__ import annotations

from typing import Any, Final

from varno.office.inline_codes import CodeSpan
from varno.office.package import is_element, text_content
from varno.office.run_codes import RunLayout, Stretch, pptx_layout

_DRAWING: Final = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
_RUN: Final = _DRAWING + "r"
_BREAK: Final = _DRAWING + "br"
_TEXT: Final = _DRAWING + "t"

# A group of the paragraph's runs and breaks that one piece of a
# translation fills: its stretch (None for the base formatting) and nodes.
_Group = tuple[Stretch | None, list[Any]]


def write_kept_runs(paragraph: Any, source: str, text: str, codes: list[CodeSpan] | None) -> bool:
    """Writes `text` into the paragraph's own runs; False (the paragraph
    untouched) when the translation does not keep them."""
    layout = pptx_layout(paragraph, source)
    if not layout.usable:
        return False
    pieces = _pieces(layout, text, codes or [])
    if pieces is None:
        return False
    groups = _groups(layout)
    if len(groups) != len(pieces) or any(group[0] is not stretch for group, (_, stretch) in zip(groups, pieces)):
        return False
    plan: list[tuple[Any, str]] = []
    for (_, nodes), (piece, _) in zip(groups, pieces):
        if not _plan_group(nodes, piece, plan):
            return False
    for run, run_text in plan:
        _set_run_text(run, run_text)
    return True


def _pieces(layout: RunLayout, text: str, codes: list[CodeSpan]) -> list[tuple[str, Stretch | None]] | None:
    if not codes:
        # A plain translation keeps the runs of a paragraph of one formatting only.
        if layout.count:
            return None
        return [(text, None)] if text else []
    if not layout.fits(codes, len(text)):
        return None
    return layout.pieces(codes, text)


def _run_text(run: Any) -> str:
    return "".join(text_content(t) for t in run if is_element(t) and t.tag == _TEXT)


def _groups(layout: RunLayout) -> list[_Group]:
    """The runs and breaks in the order of the paragraph, grouped as the
    pieces of a translation that keeps them fall: a coded stretch's runs
    and the breaks between them, and between those the base formatting's
    runs with every other break. An empty run goes with the group it
    stands in."""
    nodes = layout.texts
    stretches = layout.stretches
    # The stretch each run belongs to (a stretch's first run opens it).
    owner: dict[int, Stretch] = {}
    current = -1
    for node in nodes:
        if node.tag == _RUN:
            if current + 1 < len(stretches) and stretches[current + 1].run is node:
                current += 1
            owner[id(node)] = stretches[current]
    keys: list[Stretch | None | bool] = []
    for node in nodes:
        if node.tag != _RUN or not _run_text(node):
            keys.append(False)  # neutral: placed below
            continue
        stretch = owner[id(node)]
        keys.append(stretch if stretch.code else None)
    groups: list[_Group] = []
    pending: list[Any] = []
    for position, node in enumerate(nodes):
        key = keys[position]
        if key is False:
            if node.tag == _BREAK and groups and groups[-1][0] is not None and _next_key(keys, position) is not groups[-1][0]:
                # A break after a coded stretch's last run stands in the text between.
                groups.append((None, [node]))
            elif groups:
                groups[-1][1].append(node)
            else:
                pending.append(node)
            continue
        holder = key if isinstance(key, Stretch) else None
        if groups and groups[-1][0] is holder:
            groups[-1][1].append(node)
        else:
            groups.append((holder, pending + [node]))
            pending = []
    if pending:
        if not any(node.tag == _BREAK for node in pending):
            return groups
        groups.append((None, pending))
    return groups


def _next_key(keys: list[Stretch | None | bool], position: int) -> Stretch | None | bool:
    for key in keys[position + 1 :]:
        if key is not False:
            return key
    return False


def _plan_group(nodes: list[Any], piece: str, plan: list[tuple[Any, str]]) -> bool:
    lines: list[list[Any]] = [[]]
    for node in nodes:
        if node.tag == _BREAK:
            lines.append([])
        else:
            lines[-1].append(node)
    texts = piece.split("\n")
    if len(texts) != len(lines):
        return False
    for runs, line in zip(lines, texts):
        if not _plan_line(runs, line, plan):
            return False
    return True


def _plan_line(runs: list[Any], line: str, plan: list[tuple[Any, str]]) -> bool:
    if not runs:
        return not line
    originals = [_run_text(run) for run in runs]
    if len(line) == sum(len(original) for original in originals):
        cursor = 0
        for run, original in zip(runs, originals):
            plan.append((run, line[cursor : cursor + len(original)]))
            cursor += len(original)
        return True
    first = next((index for index, original in enumerate(originals) if original), 0)
    if line and not any(is_element(t) and t.tag == _TEXT for t in runs[first]):
        return False
    for index, run in enumerate(runs):
        plan.append((run, line if index == first else ""))
    return True


def _set_run_text(run: Any, text: str) -> None:
    """The run's first a:t holds `text`, any further one nothing."""
    written = False
    for child in run:
        if not is_element(child) or child.tag != _TEXT:
            continue
        for inner in list(child):
            child.remove(inner)
        child.text = "" if written else text
        written = True
