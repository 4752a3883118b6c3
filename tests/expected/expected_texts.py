# SPDX-License-Identifier: MIT
"""The installer's texts as tests/expected/texts gives them, for the Python
tests: the file, not the installer, says what is right."""
import os

PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "texts")


def _load():
    """Name -> text (bytes), by the rules at the top of the file: the lines
    between one "@@ name" line and the next, joined by line feeds."""
    with open(PATH, "rb") as f:
        data = f.read()
    if data.endswith(b"\n"):
        data = data[:-1]  # the last line's end
    texts, name, lines = {}, None, []
    for line in data.split(b"\n") + [b"@@ "]:
        if line.startswith(b"@@ "):
            if name is not None:
                texts[name] = b"\n".join(lines)
            name, lines = line[3:].decode("ascii"), []
        elif name is not None:
            lines.append(line)
    return texts


TEXTS = _load()


def text(name):
    """The text called NAME, as bytes with LF line ends."""
    return TEXTS[name]


def dos_text(name):
    """The same with CR LF, as KORVANE.COM writes it."""
    return TEXTS[name].replace(b"\n", b"\r\n")
