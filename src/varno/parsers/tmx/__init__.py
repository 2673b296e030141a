"""TMX reading and the XML helpers that every XML reader of the package shares."""
