"""Edits that leave a pair of inline codes without one of its ends: the
translator deleted the closing code's token, or moved it to the front."""

# Highlights and sub-flows: TMX holds them only whole, and refuses the file.
_WHOLE_ONLY = frozenset({"hi", "sub"})


def closing_token(unit):
    """The token of the unit's first closing code of a pair, or None."""
    tags = unit.tags
    if tags is None:
        return None
    for code in tags.source_tag_map.values():
        token = code.attributes.get("varno.placeholder.token")
        if token and code.type.value.endswith(".close") and code.pair_id is not None:
            if code.original_name not in _WHOLE_ONLY:
                return token
    return None


def unpair(document, move):
    """Every translation of a unit with a pair that holds the first pair's
    end loses it, or has it moved to the front; a unit without a translation
    gets its source so edited."""
    for unit in document.data.values():
        token = closing_token(unit)
        if token is None:
            continue
        entries = [entry for entry in unit.targets.values() if entry.text]
        if not entries and not unit.target:
            unit.target = _edited(unit.source, token, move)
        elif unit.target and token in unit.target:
            unit.target = _edited(unit.target, token, move)
        for entry in entries:
            if token in entry.text:
                entry.text = _edited(entry.text, token, move)
    return document


def _edited(text, token, move):
    text = text.replace(token, "")
    return token + text if move else text
