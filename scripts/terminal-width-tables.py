#!/usr/bin/env python3
"""Prints the code-point tables of tools/qz/terminal_width.cpp from the Unicode data of
Python's unicodedata: the characters a terminal gives no column (combining marks, enclosing
marks, format characters such as U+200B, the Hangul vowels and finals that join a syllable;
not the soft hyphen, which terminals show) and those it gives two (East Asian Wide and
Fullwidth). Ranges that only unassigned code points part are joined.

Usage: scripts/terminal-width-tables.py > /tmp/tables.inc, then paste them in."""
import unicodedata


def zero(c):
    if c == 0x00AD:
        return False
    if 0x1160 <= c <= 0x11FF:
        return True
    return unicodedata.category(chr(c)) in ('Mn', 'Me', 'Cf')


# The blocks whose unassigned code points are wide by default. Python gives any other
# unassigned code point "F", the width of the first record of its table; the standard's
# default there is "N", one column, as terminals count it.
WIDE_WHEN_UNASSIGNED = ((0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF), (0x20000, 0x2FFFD), (0x30000, 0x3FFFD))


def wide(c):
    if unicodedata.category(chr(c)) == 'Cn':
        return any(first <= c <= last for first, last in WIDE_WHEN_UNASSIGNED)
    return unicodedata.east_asian_width(chr(c)) in ('W', 'F')


def ranges(test):
    found, start = [], None
    for c in range(0x110000):
        hit = not 0xD800 <= c <= 0xDFFF and test(c)
        if hit and start is None:
            start = c
        if not hit and start is not None:
            found.append((start, c - 1))
            start = None
    joined = []
    for first, last in found:
        if joined and all(unicodedata.category(chr(g)) == 'Cn' for g in range(joined[-1][1] + 1, first)):
            joined[-1] = (joined[-1][0], last)
        else:
            joined.append((first, last))
    return joined


def table(name, found):
    lines, line = [], '   '
    for first, last in found:
        item = ' {0x%04X, 0x%04X},' % (first, last)
        if len(line) + len(item) > 117:
            lines.append(line)
            line = '   '
        line += item
    lines.append(line)
    return 'const CodeRange %s[] = {\n%s\n};\n' % (name, '\n'.join(lines))


print('// Unicode %s.' % unicodedata.unidata_version)
print(table('kZeroWidth', ranges(zero)))
print(table('kDoubleWidth', ranges(wide)), end='')
