"""The road an IDML package's translations take through XLIFF and back."""

import varno


def through_xliff(source, directory):
    """Regenerate `source` from its units upper-cased, exported as XLIFF and
    read back (the units then carry the reader's ids and the codes' own ids
    only); the path of the regenerated package."""
    document = varno.parse.file(str(source))
    for unit in document.data.values():
        unit.target = unit.source.upper()
    document.export.xliff(str(directory / "story.xlf"))
    back = varno.parse.file(str(directory / "story.xlf"))
    back.regen.idml(str(source), str(directory / "out.idml"))
    return directory / "out.idml"
