"""The lines of one PO entry as the regeneration rewrites them: keyword
lines found as gettext's lexer finds them, the fields and their strings,
plural forms, the fuzzy flag, a translation's lines put in place of the
ones they replace, and a template's header made a PO's."""

from __future__ import annotations

import re
from collections.abc import Sequence

from varno.po.regen.wrap import po_string_lines, quoted
from varno.po.grammar import PLURAL_FIELD, PLURAL_FIELD as _PLURAL_FIELD, PLURAL_OPENING, decode_po_strings, keyword_value


TEMPLATE_CHARSET = "charset=CHARSET"
LONE_CR = "PO line breaks must be LF or CR LF; found a lone CR"
_PLURAL_KEYWORD = re.compile(r"msgstr\s*\[\s*([0-9]+)\s*\]")
PLURAL_FIELD_PATTERN = re.compile(PLURAL_FIELD)
PLURAL_OPENING_PATTERN = re.compile(PLURAL_OPENING)


class BlockFault(ValueError):
    """A fault in the line at `index` of a block, named with its place by the caller."""

    index: int
    cause: str

    def __init__(self, index: int, cause: str) -> None:
        super().__init__(cause)
        self.index = index
        self.cause = cause


# --- lines and directives ------------------------------------------------------


def line_content(line: str) -> str:
    if line.endswith("\n"):
        line = line[:-1]
    if line.endswith("\r"):
        line = line[:-1]
    return line


def uncommented(content: str) -> str:
    if content.startswith("#~"):
        return content[2:].lstrip()
    return content


def is_translation_line(content: str) -> bool:
    text = uncommented(content)
    return keyword_value(text, "msgstr") is not None or PLURAL_OPENING_PATTERN.match(text) is not None


def has_fields(block: Sequence[str]) -> bool:
    for line in block:
        if line.lstrip().startswith("msg"):
            return True
    return False


def is_obsolete_po_block(block: Sequence[str]) -> bool:
    for line in block:
        if line.startswith("#~"):
            return True
    return False
_is_obsolete_po_block = is_obsolete_po_block


def _is_continuation(line: str) -> bool:
    return line.strip().startswith('"')


def _field_end(block: Sequence[str], position: int) -> int:
    """The index after the field whose keyword line is at `position`: its
    continuation lines, across blank lines between them, as the reader reads
    them; blank lines after the last one stay outside."""
    end = position + 1
    scan = end
    while scan < len(block):
        line = block[scan]
        if _is_continuation(line):
            scan += 1
            end = scan
        elif line.isspace():
            scan += 1
        else:
            break
    return end


def _starts_directive(line: str, directive: str) -> bool:
    """Whether the line, indented or not, holds `directive` as gettext's lexer
    reads a keyword: followed by white space or the opening quote."""
    text = line.lstrip()
    length = len(directive)
    return text.startswith(directive) and len(text) > length and (text[length] in " \t" or text[length] == '"')


def _po_directive_index(block: Sequence[str], directive: str) -> int:
    """Position of the first line that holds `directive`; -1 if none."""
    for position, line in enumerate(block):
        if _starts_directive(line, directive):
            return position
    return -1


_FIELD_DIRECTIVES = ("msgctxt", "msgid_plural", "msgid", "msgstr")


def directive_positions(block: Sequence[str]) -> dict[str, int]:
    """The first line of each field directive of the block, in one pass."""
    positions: dict[str, int] = {}
    for position, line in enumerate(block):
        if not line.lstrip().startswith("msg"):
            continue
        for directive in _FIELD_DIRECTIVES:
            if _starts_directive(line, directive):
                if directive not in positions:
                    positions[directive] = position
                break
    return positions


def field_at(block: Sequence[str], positions: dict[str, int], directive: str, encoding: str = "utf-8") -> str:
    position = positions.get(directive)
    if position is None:
        return ""
    return field_value_at(block, position, directive, encoding)


def po_field_value(block: Sequence[str], directive: str) -> str:
    """The decoded value of a directive and its continuation lines; "" when absent."""
    position = _po_directive_index(block, directive)
    if position < 0:
        return ""
    return field_value_at(block, position, directive)
_po_field_value = po_field_value


def field_value_at(block: Sequence[str], position: int, directive: str, encoding: str = "utf-8") -> str:
    pieces: list[str] = []
    first = block[position].strip()[len(directive) :].strip()
    if first:
        pieces.append(_block_string(first, position, encoding))
    end = _field_end(block, position)
    for index in range(position + 1, end):
        stripped = block[index].strip()
        if stripped:
            pieces.append(_block_string(stripped, index, encoding))
    return "".join(pieces)


def check_strings(block: Sequence[str], encoding: str) -> None:
    """Refuse a string of the entry, live or obsolete, that the reader
    refuses (an escape it does not know, escaped bytes that are not text of
    the file's charset), naming its line, even where the entry is copied as
    it stands: the output would carry what the reader cannot read back."""
    for index, line in enumerate(block):
        content = line_content(line).strip()
        if content.startswith("#~"):
            content = content[2:].lstrip()
        if content.startswith("msg"):
            quote = content.find('"')
            token = content[quote:] if quote >= 0 else ""
        elif content.startswith('"'):
            token = content
        else:
            continue
        if "\\" in token:
            _block_string(token, index, encoding)


def _block_string(token: str, index: int, encoding: str) -> str:
    try:
        return _po_string_value(token, encoding)
    except ValueError as error:
        raise BlockFault(index, str(error)) from None


def holds(block: Sequence[str], position: int, directive: str, text: str, encoding: str) -> bool:
    """Whether the directive at `position` already holds `text`."""
    line = block[position]
    if _field_end(block, position) == position + 1:
        # One line without escapes holds its text as written.
        value = line_content(line).strip()[len(directive) :].strip()
        if "\\" not in value and value.count('"') == 2 and value.startswith('"') and value.endswith('"'):
            return value[1:-1] == text
    return field_value_at(block, position, directive, encoding) == text


def holds_plural(block: Sequence[str], position: int, text: str, encoding: str) -> bool:
    """Whether the msgstr[n] line at `position` (n as written, leading zeros too) holds `text`."""
    line = block[position].strip()
    return holds(block, position, line[: line.find("]") + 1], text, encoding)


def _po_string_value(token: str, encoding: str = "utf-8") -> str:
    """The text of a line's quoted PO strings (gettext joins several), decoded
    as the PO reader decodes them."""
    return decode_po_strings(token, encoding)


def _plural_line_index(line: str) -> int:
    """The form index of a msgstr[n] line, indented or not; -1 for any other line."""
    match = _PLURAL_KEYWORD.match(line.lstrip())
    if match is None:
        return -1
    return int(match.group(1))


def po_plural_indexes(block: Sequence[str]) -> tuple[int, ...]:
    found: list[int] = []
    for line in block:
        index = _plural_line_index(line)
        if index >= 0:
            found.append(index)
    return tuple(found)
_po_plural_indexes = po_plural_indexes


def plural_directive_index(block: Sequence[str], index: int) -> int:
    for position, line in enumerate(block):
        if _plural_line_index(line) == index:
            return position
    return -1


def without_forms_from(block: Sequence[str], count: int) -> list[str]:
    """The block less its msgstr[n] lines (with continuations) for n >= count."""
    result: list[str] = []
    position = 0
    while position < len(block):
        if _plural_line_index(block[position]) >= count:
            position = _field_end(block, position)
            continue
        result.append(block[position])
        position += 1
    return result


def _terminator(line: str) -> str:
    if line.endswith("\r\n"):
        return "\r\n"
    if line.endswith("\n") or line.endswith("\r"):
        return line[-1]
    return ""


def _string_lines(
    block: Sequence[str], position: int, keyword: str, value: str, width: int | None, encoding: str
) -> list[str]:
    """The new lines of a directive, ended as the lines they replace (a line
    feed for a new directive, and for every line but the last of a file
    that ends without one)."""
    if position >= 0:
        last = _terminator(block[_field_end(block, position) - 1])
        inner = _terminator(block[position]) or "\n"
    else:
        last = inner = _block_terminator(block)
    lines = po_string_lines(keyword, value, width, encoding, entry_flags(block))
    if position >= 0:
        # A rewritten field keeps the indentation of the line it replaces.
        indent = block[position][: len(block[position]) - len(block[position].lstrip())]
        lines = [indent + line for line in lines]
    return [line + inner for line in lines[:-1]] + [lines[-1] + last]


def entry_flags(block: Sequence[str]) -> list[str]:
    """The flags of the entry's "#," lines."""
    flags: list[str] = []
    for line in block:
        if line.startswith("#,"):
            flags.extend(flag.strip() for flag in line_content(line)[2:].split(",") if flag.strip())
    return flags


def _block_terminator(block: Sequence[str]) -> str:
    for line in block:
        ending = _terminator(line)
        if ending:
            return ending
    return "\n"


def with_fuzzy_flag(block: Sequence[str]) -> list[str]:
    """The block with "fuzzy" first among its flags."""
    result = list(block)
    for position, line in enumerate(result):
        if line.startswith("#,"):
            flags = [flag.strip() for flag in line_content(line)[2:].split(",") if flag.strip()]
            if "fuzzy" in flags:
                return result
            result[position] = "#, " + ", ".join(["fuzzy"] + flags) + (_terminator(line) or "\n")
            return result
    at = 0
    while at < len(result) and result[at].startswith("#") and not result[at].startswith("#|"):
        at += 1
    result.insert(at, "#, fuzzy" + _block_terminator(block))
    return result


def _replace_lines(block: Sequence[str], position: int, new_lines: list[str]) -> list[str]:
    """The block with the directive at `position` and its continuations replaced."""
    if position < 0:
        # The new line follows the block's last line; a last line without a
        # terminator gets one first.
        result = list(block)
        if result and not result[-1].endswith(("\n", "\r")):
            result[-1] = result[-1] + "\n"
        return result + new_lines
    return list(block[:position]) + new_lines + list(block[_field_end(block, position) :])


def replace_po_directive(
    block: Sequence[str], directive: str, value: str, width: int | None = 79, encoding: str = "utf-8"
) -> list[str]:
    position = _po_directive_index(block, directive)
    return _replace_lines(block, position, _string_lines(block, position, directive, value, width, encoding))
_replace_po_directive = replace_po_directive


def replace_plural_directive(
    block: Sequence[str], index: int, value: str, width: int | None = 79, encoding: str = "utf-8"
) -> list[str]:
    keyword = "msgstr[" + str(index) + "]"
    position = plural_directive_index(block, index)
    lines = _string_lines(block, position, keyword, value, width, encoding)
    if position >= 0:
        return _replace_lines(block, position, lines)
    # A new form goes before the first form of a higher index, else after
    # the entry's last translation line: msgfmt wants them in order.
    last = -1
    for candidate, existing in enumerate(block):
        found = _plural_line_index(existing)
        if found > index:
            return list(block[:candidate]) + lines + list(block[candidate:])
        if found >= 0:
            last = candidate
    if last < 0:
        return _replace_lines(block, -1, lines)
    end = _field_end(block, last)
    head = list(block[:end])
    if not head[-1].endswith(("\n", "\r")):
        head[-1] = head[-1] + "\n"
    return head + lines + list(block[end:])


# --- the header of a template ------------------------------------------------------


def nplurals_of(plural_forms: str) -> int:
    for clause in plural_forms.split(";"):
        name, separator, value = clause.partition("=")
        if separator and name.strip() == "nplurals":
            return int(value.strip())
    raise ValueError("Plural-Forms has no nplurals: " + repr(plural_forms))


def with_header_field(fields: list[str], name: str, value: str, *, replace_filled: bool) -> list[str]:
    """The header lines with `name` set to `value`; an unfilled field is always set."""
    prefix = name.lower() + ":"
    result: list[str] = []
    found = False
    for field in fields:
        if field.lower().startswith(prefix):
            found = True
            current = field[len(prefix) :].strip()
            if replace_filled or not current:
                field = name + ": " + value
        result.append(field)
    if found:
        return result
    # A new field goes before the empty piece after the last line break.
    if result and result[-1] == "":
        return result[:-1] + [name + ": " + value, ""]
    return result + [name + ": " + value]


def replace_header_msgstr(block: Sequence[str], value: str) -> list[str]:
    lines = ['msgstr ""\n']
    for piece in value.splitlines(keepends=True):
        lines.append(quoted(piece) + "\n")
    return _replace_lines(block, _po_directive_index(block, "msgstr"), lines)
