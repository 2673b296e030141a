"""The package's side of the native interchange module: the read side
(`read`: readers and their records, whole files, streamed items, the plain
readers' native road) and the write side (`write`: the writers' lanes and
the XLIFF/TMX writers' road through them), over one binding of the native
names (`binding`)."""
