#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the Debian changelog of the package from NEWS.md.

    debian_changelog.py NEWS PACKAGE MAINTAINER OUTPUT

Each entry "## VERSION (YYYY-MM-DD)" of NEWS becomes one changelog entry,
newest first as NEWS has them; each paragraph or list item of the entry
becomes one item "  * ...", wrapped within 80 columns. The trailer's time
is noon UTC of the entry's date, so the file depends on NEWS alone and two
builds make the same bytes.
"""

import datetime
import re
import sys
import textwrap

HEADING = re.compile(r"^## (\S+) \((\d{4}-\d{2}-\d{2})\)$")


def entries(text):
    """(version, date, [item ...]) for every entry, in NEWS's order."""
    found = []
    fresh = True  # the next line of text starts an item
    for line in text.splitlines():
        heading = HEADING.match(line)
        stripped = line.strip().replace("`", "")
        if heading:
            found.append((heading.group(1), heading.group(2), []))
        elif not found:
            continue  # the preamble before the first entry
        elif not stripped:
            fresh = True
            continue
        elif stripped.startswith("- ") or fresh:
            found[-1][2].append(stripped.removeprefix("- "))
        else:
            found[-1][2][-1] += " " + stripped
        fresh = bool(heading)
    return found


def changelog(text, package, maintainer):
    out = []
    for version, date, items in entries(text):
        day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(
            hour=12, tzinfo=datetime.timezone.utc)
        out.append(f"{package} ({version}) unstable; urgency=medium")
        out.append("")
        for item in items:
            out += textwrap.wrap(item, width=79, initial_indent="  * ",
                                 subsequent_indent="    ", break_on_hyphens=False)
        out.append("")
        out.append(f" -- {maintainer}  {day.strftime('%a, %d %b %Y %H:%M:%S %z')}")
        out.append("")
    return "\n".join(out[:-1]) + "\n"


def main(argv):
    if len(argv) != 5:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    news, package, maintainer, output = argv[1:]
    with open(news, encoding="utf-8") as f:
        text = f.read()
    if not entries(text):
        print(f"{news}: no entry \"## VERSION (YYYY-MM-DD)\"", file=sys.stderr)
        return 1
    with open(output, "w", encoding="utf-8") as f:
        f.write(changelog(text, package, maintainer))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
