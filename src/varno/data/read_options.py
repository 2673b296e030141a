"""The six common reader options as one frozen record.

A reading entry point checks the options once, where the call comes in,
with the messages of its own family: the public doors (`varno.parse`,
`varno.stream`, their twins, the facade and the conversions) through
`varno.argument_checks`, which names the door and the parameter, the import
front end through `front_end_options`. From there the record travels inward
unchanged: the front end, the merge and the projection steps take it as it
is and check nothing again. `keywords` hands it to an extractor's `extract`,
whose keyword parameters are part of its interface.
"""

from __future__ import annotations

from typing import Any, ClassVar

from varno.core.records import FrozenRecord

from varno.type_checks import expected_type_error
from varno.types.content import TagSyntax, UnsupportedTagPolicy

_TAG_SYNTAX = "varno.types.content.TagSyntax"
_POLICY = "varno.types.content.UnsupportedTagPolicy"


class ReadOptions(FrozenRecord):
    """How a reader projects what it reads: inline tags into `tag_syntax`
    (when `include_tags`), unsupported tags by `unsupported_tags`, and the
    placeholders of the two kinds in `placeholder_syntaxes` (None: the
    default syntaxes; handed on unchecked)."""

    __slots__ = (
        "include_tags", "tag_syntax", "unsupported_tags", "runtime_placeholders", "inline_placeholders",
        "placeholder_syntaxes",
    )
    __match_args__: ClassVar[tuple[str, ...]] = (
        "include_tags", "tag_syntax", "unsupported_tags", "runtime_placeholders", "inline_placeholders",
        "placeholder_syntaxes",
    )

    include_tags: bool
    tag_syntax: TagSyntax
    unsupported_tags: UnsupportedTagPolicy
    runtime_placeholders: bool
    inline_placeholders: bool
    placeholder_syntaxes: Any

    def __init__(
        self,
        include_tags: bool = False,
        tag_syntax: TagSyntax = TagSyntax.NATIVE,
        unsupported_tags: UnsupportedTagPolicy = UnsupportedTagPolicy.ERROR,
        runtime_placeholders: bool = True,
        inline_placeholders: bool = True,
        placeholder_syntaxes: Any = None,
    ) -> None:
        object.__setattr__(self, "include_tags", include_tags)
        object.__setattr__(self, "tag_syntax", tag_syntax)
        object.__setattr__(self, "unsupported_tags", unsupported_tags)
        object.__setattr__(self, "runtime_placeholders", runtime_placeholders)
        object.__setattr__(self, "inline_placeholders", inline_placeholders)
        object.__setattr__(self, "placeholder_syntaxes", placeholder_syntaxes)

    def keywords(self) -> dict[str, Any]:
        """The options as the keyword arguments of an extractor's `extract`."""
        return {
            "include_tags": self.include_tags,
            "tag_syntax": self.tag_syntax,
            "unsupported_tags": self.unsupported_tags,
            "runtime_placeholders": self.runtime_placeholders,
            "inline_placeholders": self.inline_placeholders,
            "placeholder_syntaxes": self.placeholder_syntaxes,
        }

    @property
    def projects(self) -> bool:
        """Whether a projection can change a unit at all."""
        return self.include_tags or self.runtime_placeholders or self.inline_placeholders

    def tags_only(self) -> ReadOptions:
        """The same options with the placeholder projection left out: what is
        left to do once a reader has projected the placeholders itself."""
        return ReadOptions(
            self.include_tags, self.tag_syntax, self.unsupported_tags, False, False, self.placeholder_syntaxes
        )


def front_end_options(
    include_tags: object,
    tag_syntax: object,
    unsupported_tags: object,
    runtime_placeholders: object,
    inline_placeholders: object,
    placeholder_syntaxes: object,
) -> ReadOptions:
    """The options of an import front-end function or an extractor, checked
    in their order with the readers' message (the bare type name)."""
    if not isinstance(include_tags, bool):
        raise expected_type_error("bool", include_tags)
    if not isinstance(tag_syntax, TagSyntax):
        raise expected_type_error(_TAG_SYNTAX, tag_syntax)
    if not isinstance(unsupported_tags, UnsupportedTagPolicy):
        raise expected_type_error(_POLICY, unsupported_tags)
    for flag in (runtime_placeholders, inline_placeholders):
        if not isinstance(flag, bool):
            raise expected_type_error("bool", flag)
    return _record(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)


def _record(
    include_tags: object,
    tag_syntax: object,
    unsupported_tags: object,
    runtime_placeholders: object,
    inline_placeholders: object,
    placeholder_syntaxes: object,
) -> ReadOptions:
    assert isinstance(include_tags, bool) and isinstance(runtime_placeholders, bool)
    assert isinstance(inline_placeholders, bool)
    assert isinstance(tag_syntax, TagSyntax) and isinstance(unsupported_tags, UnsupportedTagPolicy)
    return ReadOptions(include_tags, tag_syntax, unsupported_tags, runtime_placeholders, inline_placeholders, placeholder_syntaxes)
