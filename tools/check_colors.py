#!/usr/bin/env python3
"""Fails when a screen or a shared control writes a colour as a literal instead of naming it from
the palette (dorvel/styles/palette.h): a 0xAARRGGBB or 0xRRGGBB number, QColor, qRgb or qRgba
with numbers, or a "#rrggbb" or rgb()/rgba() colour in a style sheet. Comments are not checked.

Usage: check_colors.py [ROOT]       checks the tree (ROOT defaults to this repository)
       check_colors.py --self-test  checks the checker on planted lines
"""

import re
import sys

import source_check

CHECKED_FOLDERS = ("dorvel/view", "dorvel/widgets")

NUMBER = r"\s*(?:0x[0-9A-Fa-f]+|\d+)\s*"
LITERALS = [
    re.compile(r"\b0x[0-9A-Fa-f]{6}(?:[0-9A-Fa-f]{2})?\b"),
    re.compile(r"\bQColor\s*(?:::fromRgba?\s*)?\(" + NUMBER + r"[,)]"),
    re.compile(r"\bqRgba?\s*\(" + NUMBER + ","),
    re.compile(r'"[^"]*#[0-9A-Fa-f]{3}(?:[0-9A-Fa-f]{3})?(?:[0-9A-Fa-f]{2})?\b[^"]*"'),
    re.compile(r'"[^"]*\brgba?\s*\(' + NUMBER + r'[^"]*"'),
]


def without_comment(line):
    """The line up to a // that is not inside a string."""
    start = 0
    while True:
        at = line.find("//", start)
        if at < 0:
            return line
        if line.count('"', 0, at) % 2 == 0:
            return line[:at]
        start = at + 2


def faults_in(text):
    """The 1-based line numbers that write a colour as a literal in one file's text."""
    faults = []
    in_block_comment = False
    for number, line in enumerate(text.split("\n"), 1):
        if in_block_comment:
            if "*/" not in line:
                continue
            line = line.split("*/", 1)[1]
            in_block_comment = False
        code = without_comment(line)
        if "/*" in code:
            code, rest = code.split("/*", 1)
            in_block_comment = "*/" not in rest
        if any(literal.search(code) for literal in LITERALS):
            faults.append(number)
    return faults


def check(root):
    return [f"{relative}:{line}" for relative, text in source_check.source_files(root, CHECKED_FOLDERS)
            for line in faults_in(text)]


SELF_TEST_CASES = [
    ("named from the palette", "painter.setPen(QColor::fromRgba(palette::kWhite60));", []),
    ("Qt's named colours", "painter.setPen(Qt::white); QColor faded = QColor(Qt::white);", []),
    ("a colour variable", "QColor ring = QColor(color);", []),
    ("a number", "painter.setBrush(QColor::fromRgba(0x14FFFFFF));", [1]),
    ("an opaque number", "constexpr QRgb kFill = 0xFF2B2D;", [1]),
    ("QColor with numbers", "painter.setBrush(QColor(0, 0, 0, 204));", [1]),
    ("QColor from numbers", "QColor::fromRgb(20, 20, 20)", [1]),
    ("qRgba", "const QRgb fill = qRgba(255, 255, 255, 20);", [1]),
    ("a style sheet with #rrggbb", 'label->setStyleSheet("color: #FFC200;");', [1]),
    ("a style sheet with rgba", 'line->setStyleSheet("background: rgba(255, 255, 255, 18);");', [1]),
    ("a style sheet from the palette",
     'line->setStyleSheet(QStringLiteral("background: %1;").arg(palette::cssColor(palette::kDivider)));', []),
    ("in a comment", "// filled 0xFF191B1D, the text #FFC200", []),
    ("in a block comment", "/* 0x99FFFFFF\n   QColor(0, 0, 0) */\nint x = 1;", []),
    ("a link is no comment", 'open("https://example.test"); fill(0x99FFFFFF);', [1]),
    ("an include", '#include "dorvel/styles/palette.h"', []),
]


if __name__ == "__main__":
    sys.exit(source_check.main(check, faults_in, SELF_TEST_CASES,
                               "a colour literal; name it in dorvel/styles/palette.h"))
