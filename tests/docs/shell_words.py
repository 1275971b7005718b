"""Shell lines read as the shell splits them into words, and the apt and
ctest commands among them."""

import itertools
import os
import shlex

# What ends a command on a shell's line.
SHELL_OPERATORS = {";", "&&", "||", "|", "&", "(", ")"}


def words_of(line):
    """The words of a shell line, its operators each a word of its own and
    its comment dropped, or [] if it does not read as one."""
    try:
        return list(shlex.shlex(line, posix=True, punctuation_chars=True))
    except ValueError:
        return []


def apt_installs(lines):
    """(line number, packages) of each `apt` or `apt-get` install command,
    with or without sudo and options; a file to install is no package."""
    for number, line in lines:
        words = words_of(line)
        for at, word in enumerate(words):
            if word not in ("apt", "apt-get"):
                continue
            rest = list(itertools.takewhile(lambda w: w not in SHELL_OPERATORS, words[at + 1:]))
            options = list(itertools.takewhile(lambda w: w.startswith("-"), rest))
            if rest[len(options):len(options) + 1] == ["install"]:
                yield number, [w for w in rest[len(options) + 1:]
                               if not w.startswith("-") and "/" not in w]


def ctest_selections(line):
    """(preset, arguments) of each ctest command of a line that selects tests
    by name (-R, --tests-regex) or label (-L, --label-regex), in any of
    their forms; the preset is "default" if it names none."""
    words = words_of(line)
    for at, word in enumerate(words):
        if os.path.basename(word) != "ctest":
            continue
        rest = list(itertools.takewhile(lambda w: w not in SHELL_OPERATORS, words[at + 1:]))
        preset, selection = "default", []
        while rest:
            word = rest.pop(0)
            name, equals, value = word.partition("=")
            if name in ("--preset", "--tests-regex", "--label-regex") and word.startswith("--"):
                value = value if equals else (rest.pop(0) if rest else "")
                if name == "--preset":
                    preset = value
                else:
                    selection += ["-R" if name == "--tests-regex" else "-L", value]
            elif word[:2] in ("-R", "-L") and not word.startswith("-LE"):
                selection += [word[:2], word[2:] or (rest.pop(0) if rest else "")]
        if selection:
            yield preset, selection
