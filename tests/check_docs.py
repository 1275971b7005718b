"""Checks that the documents and the man pages say what the programs do.

usage: check_docs.py --bin <folder> --version <x.y.z> --says <text>
                     --ci <ci script> --groff <groff> --ctest <ctest> --build <folder>
                     --cmake <cmake> --source <folder>
                     --screen <command>=<file>... --states <document>=<words>...
                     --markdown <file>... --man <file>...

The Markdown files are read by markdown-it (CommonMark, with tables), and
the man pages as groff shows them: each heading, example and item is the
text that groff renders for it, so that what a reader does not see (a block
inside .ig, say) is not read either, and a block, a row or an item is found
wherever a renderer shows one, however it is fenced, quoted, listed or set
in type.

- Transcripts: every code block of the Markdown files, whatever its fence
  and info string, and every example of the man pages (.EX/.EE, .nf/.fi)
  that holds a command: a line whose first characters other than blanks
  are "$" and a blank or a tab. It is run by bash with <folder> first on
  PATH and no input; the lines after it, up to the next command, are what
  it writes (stdout and stderr), compared byte for byte. A "$" at the end
  of the last line is the next prompt, after output that ends with no line
  end. A command that a terminal test runs (--screen) is not run here: what
  the block shows must be that test's screen.
- Unusual input: every row of the table under the heading "Unusual input"
  in the Markdown files, and every paragraph under that heading in the man
  pages, up to the next heading of its level or higher, names inputs,
  written as C strings (\\t, \\n, \\v, \\f, \\r, \\\\ and \\xHH), and the
  numbers echoed: one for each input, or one for all. Each input is fed to
  echo_integer, which must echo that number. A row or a paragraph that does
  not read so fails (an untagged paragraph does not), and so does a line
  under that heading that looks like a row but is not one to a renderer,
  an HTML table or row among them. Each document shows at least the number
  of rows that ROWS sets for it.
- What each document must show (MUST_SHOW below): a document that loses one
  of them fails, even if it is emptied.
- Links: every relative link and #anchor in the Markdown files must name a
  file and a heading that exist.
- Versions: every package file name in them must carry <x.y.z>.
- Packages: every package that an `apt` or `apt-get` install names in
  them, with or without sudo and options, is one that <ci script> installs,
  so that CI proves what they say.
- Signing: the variables that ask for a signed release, as BUILDING.md
  names them, are those that cmake/sign.cmake and cmake/openpgp.cmake read.
- Facts: each document that --states names shows the words given, in
  its text as a reader sees it, wherever its lines break: the build gives
  them with the numbers it sets (the setup's seconds, say).
- Tests: every ctest command that selects tests (-R, --tests-regex, -L,
  --label-regex, in any form) selects at least one test of the preset it
  names, or of the default one: <build>'s, or a configuration of that
  preset made here. A preset that cannot be configured here makes the test
  a skip, with why.
"""

import argparse
import itertools
import os
import re
import shlex
import subprocess
import sys
import tempfile

from markdown_it import MarkdownIt

# The exit status when a check could not run here, for ctest to report.
SKIPPED = 77
PACKAGE_NAME = re.compile(r"console[_-]basics[-_](\d+(?:\.\d+)+)[-_.]")
UNUSUAL_INPUT = "Unusual input"
TABLE = "the list of unusual input"
SIGNING_VARIABLE = re.compile(r"\b(CODE_SIGNING_[A-Z0-9_]*[A-Z0-9]|OPENPGP_SIGNING_KEY)\b")
SIGNING_SCRIPTS = ("cmake/sign.cmake", "cmake/openpgp.cmake")
# How many rows of unusual input each document shows, at the least.
ROWS = {"README.md": 13, "echo_integer.1": 13}

# What each document must show, whatever else is edited: a transcript of
# each "$ " command, the list of unusual input, and a code block holding
# each other line.
MUST_SHOW = {
    "README.md": [
        "$ swap_values", "$ echo_integer", "$ echo 42 | echo_integer | od -c", TABLE,
        "$ echo_integer < /dev/null; echo", "$ echo_integer <&-; echo",
        "$ swap_values >&-; echo $?", "$ echo 42 | echo_integer > /dev/full; echo $?",
        "cmake --workflow --preset default",
        "start /wait console_basics-1.0.0-win64-setup.exe /S /D=C:\\Tools\\console_basics",
        "Get-AuthenticodeSignature .\\console_basics-1.0.0-win64-setup.exe | "
        "Format-List Status, SignerCertificate",
        "gpg --verify console-basics_1.0.0_amd64.deb.asc console-basics_1.0.0_amd64.deb",
        "sha256sum --ignore-missing -c SHA256SUMS",
        "gpg --verify SHA256SUMS.asc SHA256SUMS",
    ],
    "SETUP.md": [],
    "swap_values.1": ["$ swap_values"],
    "echo_integer.1": [
        "$ echo_integer", "$ echo 12abc | echo_integer; echo", TABLE,
        "$ echo_integer < /dev/null; echo", "$ echo_integer <&-; echo",
    ],
    "BUILDING.md": [
        "cmake --preset default && cmake --build --preset default",
        "cmake --workflow --preset release",
        "cmake --workflow --preset windows-x64",
        "ctest --preset windows-x64 -R echo_integer.skips_carriage_returns",
        "release/check_reproducible.sh",
        "cmake --workflow --preset release && cmake --workflow --preset windows-x64",
    ],
    "HACKING.md": [
        "ctest --preset default -L docs         # the documents against the programs",
        "ctest --preset default -R echo_integer.clamps_one_above_the_maximum",
        "release/check_packages.sh       # contents, lintian, dpkg -i / man / purge",
        "ctest --preset windows-x64 -L signing  # signed releases, with throwaway keys",
    ],
}


class Report:
    def __init__(self):
        self.passed, self.failed, self.skipped = 0, 0, 0

    def skip(self, where, why):
        self.skipped += 1
        print(f"SKIPPED: {where}: {why}")

    def check(self, where, what, expected, actual):
        if expected == actual:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAILED: {where}: {what}\n  expected {expected!r}\n  actual   {actual!r}")

    def fail(self, where, what):
        self.failed += 1
        print(f"FAILED: {where}: {what}")


def c_string(text):
    """The bytes that a C string with these escapes stands for, or None."""
    escapes = {"t": b"\t", "n": b"\n", "v": b"\v", "f": b"\f", "r": b"\r", "\\": b"\\"}
    out, at = bytearray(), 0
    while at < len(text):
        if text[at] != "\\":
            out += text[at].encode()
            at += 1
        elif re.match(r"x[0-9A-Fa-f]{2}", text[at + 1:at + 4]):
            out += bytes.fromhex(text[at + 2:at + 4])
            at += 4
        elif text[at + 1:at + 2] in escapes:
            out += escapes[text[at + 1]]
            at += 2
        else:
            return None
    return bytes(out)


# A document, as its reader's tool shows it: where each thing stands, and
# its blocks, its list of unusual input and its headings.
class Document:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        with open(path, encoding="utf-8") as source:
            self.text = source.read()
        self.blocks = []    # (line number, lines) of each code block or example
        self.rows = []      # (where, inputs, numbers, problem) of each row or item
        self.strays = []    # (line number, text) that looks like a row but is none
        self.table_found = False
        self.headings, self.links = [], []  # of a Markdown file
        self.shown = []     # the text of each paragraph, cell and block of a Markdown file


# An HTML table, row or cell, which the check does not read as rows.
HTML_ROW = re.compile(r"<\s*(table|tr|td|th)\b", re.IGNORECASE)


def inline_text(token):
    """The text of an inline token, a line break as "\n", as a reader sees it."""
    return "".join("\n" if child.type in ("softbreak", "hardbreak") else child.content
                   for child in token.children or []
                   if child.type in ("text", "code_inline", "softbreak", "hardbreak"))


def read_markdown(path):
    document = Document(path)
    tokens = MarkdownIt("commonmark").enable("table").parse(document.text)
    section = None  # the level of the unusual-input heading we are under
    row, cell, body = None, None, False
    for at, token in enumerate(tokens):
        if token.type in ("fence", "code_block"):
            document.shown.append(token.content)
        elif token.type == "inline":
            document.shown.append(inline_text(token))
        if token.type == "heading_open":
            title = inline_text(tokens[at + 1])
            document.headings.append(title)
            level = int(token.tag[1:])
            if title == UNUSUAL_INPUT:
                section = level
            elif section is not None and level <= section:
                section = None
        elif token.type in ("fence", "code_block"):
            document.blocks.append((token.map[0] + 1 + (token.type == "fence"),
                                    token.content.split("\n")[:-1]))
        elif token.type == "inline":
            document.links += [child.attrGet("href") for child in token.children or []
                               if child.type == "link_open"]
            if section is not None and cell is None:
                # A line with a "|" that is no row to a renderer: one with
                # no leading pipe outside a table, or one cut off from it.
                for number, line in enumerate(token.content.split("\n"), token.map[0] + 1):
                    if "|" in line:
                        document.strays.append((number, line))
                document.strays += [(token.map[0] + 1, child.content)
                                    for child in token.children or []
                                    if child.type == "html_inline" and HTML_ROW.search(child.content)]
        elif token.type == "html_block" and section is not None and HTML_ROW.search(token.content):
            document.strays.append((token.map[0] + 1, token.content.strip()))
        if section is None:
            continue
        if token.type in ("tbody_open", "tbody_close"):
            document.table_found = True
            body = token.type == "tbody_open"
        elif token.type == "tr_open" and body:
            row = (token.map[0] + 1, [])
        elif token.type == "td_open" and row:
            cell = []
            row[1].append(cell)
        elif token.type == "inline" and cell is not None:
            cell += [child.content for child in token.children or []
                     if child.type == "code_inline"]
        elif token.type == "td_close":
            cell = None
        elif token.type == "tr_close" and row:
            number, cells = row
            inputs = cells[0] if cells else []
            numbers = [n for n in (cells[1] if len(cells) > 1 else []) if re.fullmatch(r"-?\d+", n)]
            document.rows.append((f"{document.name}:{number}", inputs, numbers))
            row = None
    return document


# Man pages are read from what groff shows. The source is only read to
# know where each heading, example and paragraph begins and ends; groff
# renders the whole page with a marker put at each of those places, and
# each piece is the text that groff shows between its markers. A piece
# whose markers groff does not show (a block inside .ig, say) is not there
# for a reader, and not for this check either.
HEADING_LEVELS = {"SH": 1, "SS": 2}
EXAMPLE_ENDS = {"EX": "EE", "nf": "fi"}
PARAGRAPH_MACROS = {"TP", "TQ", "IP", "PP", "P", "LP", "HP", "RS", "RE"}


def roff_lines(text):
    """The input lines of a roff source as groff reads them: continued lines
    joined, comments dropped, numbered from 1."""
    text = text.replace("\\\n", "\\&\x00")
    for number, line in enumerate(text.split("\n"), 1):
        kept, at = [], 0
        while at < len(line):
            if line[at] == "\\" and line[at + 1:at + 2] in ('"', "#"):
                break
            step = 2 if line[at] == "\\" else 1
            kept.append(line[at:at + step])
            at += step
        line = "".join(kept).replace("\\&\x00", "")
        if re.fullmatch(r"[.']\s*", line) and kept != [line]:
            continue  # a line that held only a comment
        yield number, line


def macro(line):
    """(name, the rest) of a request line, or (None, line) for text."""
    found = re.match(r"[.']\s*(\S+)\s*(.*)", line)
    return (found.group(1), found.group(2)) if found else (None, line)


def roff_arguments(rest):
    """The arguments of a request, quotes taken off."""
    return [quoted.replace('""', '"') if plain == "" else plain
            for quoted, plain in re.findall(r'"((?:[^"]|"")*)"|((?:\\.|[^\s"])+)', rest)]


class Marked:
    """A man page's source with markers put in, and what groff shows of
    each marked piece."""

    def __init__(self):
        self.source, self.count = [], 0

    def mark(self, kind):
        self.count += 1
        name = f"@@{kind}{self.count}@@"
        self.source.append("\\&" + name)
        return name

    def render(self, groff, report, document):
        done = subprocess.run([groff, "-man", "-Tascii", "-P-cbou", "-rcR=1", "-rLL=2000n",
                               "-ww"], input="\n".join(self.source) + "\n",
                              capture_output=True, text=True, check=True)
        if done.stderr:
            report.fail(document.name, f"groff warns: {done.stderr.strip()}")
        self.shown = done.stdout

    def between(self, start, end):
        """The text that groff shows between two markers, or None if it
        shows neither."""
        begin, finish = self.shown.find(start), self.shown.find(end)
        if begin < 0 or finish < begin:
            return None
        return self.shown[begin + len(start):finish]


def dedent(text):
    """The lines of a shown example, without the indent they all share: the
    lines between those of its two markers."""
    lines = text.split("\n")[1:-1]
    indent = min((len(line) - len(line.lstrip(" ")) for line in lines if line.strip()),
                 default=0)
    return [line[indent:].rstrip() for line in lines]


def read_man(path, groff, report):
    document = Document(path)
    lines = list(roff_lines(document.text))
    marked = Marked()
    headings, examples, items = [], [], []  # with the markers around each
    section = None  # (level, title) of the unusual-input heading we are under
    at = 0
    while at < len(lines):
        number, line = lines[at]
        name, rest = macro(line)
        if name in HEADING_LEVELS:
            title = " ".join(roff_arguments(rest))
            marked.source.append(line)
            if not title and at + 1 < len(lines):
                at += 1
                title = lines[at][1]
                marked.source.append(title)
            level = HEADING_LEVELS[name]
            headings.append((title, level, marked.mark("H")))
            if title == UNUSUAL_INPUT:
                section = level
            elif section is not None and level <= section:
                section = None
            at += 1
        elif name in EXAMPLE_ENDS:
            marked.source.append(line)
            start = marked.mark("B")
            at += 1
            while at < len(lines) and macro(lines[at][1])[0] != EXAMPLE_ENDS[name]:
                marked.source.append(lines[at][1])
                at += 1
            examples.append((number + 1, start, marked.mark("E")))
        elif section is not None and (name in PARAGRAPH_MACROS or name is None) and \
                name not in ("RS", "RE"):
            # A paragraph under the heading, tagged or not: it must read as
            # an item.
            start = marked.mark("S")
            if name is not None:
                marked.source.append(line)
                at += 1
            if name == "TP":
                while at < len(lines):
                    marked.source.append(lines[at][1])
                    at += 1
                    if at < len(lines) and macro(lines[at][1])[0] == "TQ":
                        marked.source.append(lines[at][1])
                        at += 1
                    else:
                        break
            tagged = name == "TP" or (name == "IP" and roff_arguments(rest))
            description = marked.mark("D")
            while at < len(lines) and (macro(lines[at][1])[0] not in
                                       PARAGRAPH_MACROS | set(HEADING_LEVELS) |
                                       set(EXAMPLE_ENDS)):
                marked.source.append(lines[at][1])
                at += 1
            items.append((number, tagged, start, description, marked.mark("E")))
            continue
        else:
            marked.source.append(line)
            at += 1
        if name is None and section is not None and line.lstrip().startswith("|"):
            document.strays.append((number, line))
    marked.render(groff, report, document)

    document.headings = [title for title, _, shown in headings
                         if marked.between(shown, shown) is not None]
    for number, start, end in examples:
        text = marked.between(start, end)
        if text is not None:
            document.blocks.append((number, dedent(text)))
    for number, tagged, start, description, end in items:
        where = f"{document.name}:{number}"
        tag, text = marked.between(start, description), marked.between(description, end)
        if tag is None or text is None:
            continue  # not there for a reader
        if not tagged:
            document.rows.append((where, [], []))
            continue
        inputs = [word for line in tag.split("\n") if line.strip()
                  for word in line.strip().split(", ")]
        described = " ".join(text.split()).split(":")[0]
        document.rows.append((where, inputs, re.findall(r"-?\d+", described)))
        document.table_found = True
    return document


def transcript(lines):
    """(offset, command, output lines) of each command of a block, or None if
    the block shows none; a block that shows one begins with one. A command
    is a line whose first characters other than blanks are "$" and a blank
    or a tab; the lines after it lose the blanks that it was indented by."""
    commands = []
    for offset, line in enumerate(lines):
        found = re.match(r"([ \t]*)\$[ \t](.*)", line)
        if found:
            commands.append((offset, found.group(2), [], found.group(1)))
        elif commands:
            indent = commands[-1][3]
            commands[-1][2].append(line[len(indent):] if line.startswith(indent) else line)
    if not commands:
        return None
    return [(offset, command, output) for offset, command, output, _ in commands]


def shown_output(output):
    if output and output[-1].endswith("$"):
        return "\n".join(output)[:-1]
    return "".join(line + "\n" for line in output)


def check_block(report, document, first, lines, environment, work, screens, shown):
    commands = transcript(lines)
    if commands is None:
        return
    if commands[0][0] != 0:
        report.check(f"{document.name}:{first}", "a transcript begins with a command",
                     "$ ...", lines[0])
    for offset, command, output in commands:
        where = f"{document.name}:{first + offset}"
        shown.add(f"$ {command}")
        expected = shown_output(output)
        if command in screens:
            with open(screens[command]) as screen:
                report.check(where, f"what `{command}` shows on a terminal (the terminal "
                             "test's screen)", screen.read(), expected)
            continue
        done = subprocess.run(["bash", "-c", command], cwd=work, env=environment,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        report.check(where, f"what `{command}` writes", expected.encode(), done.stdout)


def check_row(report, where, inputs, numbers, echo_integer, says):
    if len(numbers) == 1:
        numbers = numbers * len(inputs)
    if not inputs or len(numbers) != len(inputs):
        report.fail(where, f"a row of unusual input must name inputs and one number for "
                    f"each, or one for all: read inputs {inputs!r} and numbers {numbers!r}")
        return
    for given, number in zip(inputs, numbers):
        data = c_string(given)
        if data is None:
            report.fail(where, f"{given!r} is not a C string this check can read")
            continue
        done = subprocess.run([echo_integer], input=data, capture_output=True, timeout=60)
        report.check(where, f"echo_integer given {given!r}",
                     (0, says + number.encode(), b""),
                     (done.returncode, done.stdout, done.stderr))


def github_anchor(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def check_links(report, document, markdown):
    folder = os.path.dirname(document.path)
    for target in document.links:
        if re.match(r"^[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(folder, file_part)) if file_part \
            else document.path
        where = f"{document.name}: link {target}"
        report.check(where, "the file exists", True, os.path.exists(linked))
        if anchor and os.path.exists(linked):
            headings = markdown[linked].headings if linked in markdown \
                else read_markdown(linked).headings
            report.check(where, "the heading exists", True,
                         anchor in {github_anchor(h) for h in headings})


def code_lines(document):
    """Every line of every code block, continued lines joined."""
    for first, lines in document.blocks:
        joined = "\n".join(lines).replace("\\\n", " ")
        yield from ((first, line) for line in joined.split("\n"))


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


class Presets:
    """The tests of each preset, as `ctest -N` lists them: the build's own
    for the default preset, and for another a configuration of it made
    here, with no build, which is all that listing needs."""

    def __init__(self, cmake, ctest, source, build, work):
        self.cmake, self.ctest, self.source, self.work = cmake, ctest, source, work
        self.folders = {"default": build}
        self.problems = {}

    def folder(self, preset):
        if preset not in self.folders and preset not in self.problems:
            folder = os.path.join(self.work, "presets", preset)
            done = subprocess.run([self.cmake, "--preset", preset, "-B", folder],
                                  cwd=self.source, capture_output=True, text=True)
            if done.returncode == 0:
                self.folders[preset] = folder
            else:
                lines = (done.stderr.strip() or done.stdout.strip()).split("\n")
                self.problems[preset] = " ".join(line.strip() for line in lines[-3:])
        return self.folders.get(preset)

    def count(self, preset, selection):
        """How many tests the selection takes, or None if the preset cannot
        be configured here."""
        folder = self.folder(preset)
        if folder is None:
            return None
        listed = subprocess.run([self.ctest, "--test-dir", folder, "-N", *selection],
                                capture_output=True, text=True)
        total = re.search(r"Total Tests: (\d+)", listed.stdout)
        return int(total.group(1)) if total else 0


def main():
    parser = argparse.ArgumentParser()
    for option in ("--bin", "--version", "--ci", "--says", "--groff", "--ctest", "--build",
                   "--cmake", "--source"):
        parser.add_argument(option, required=True)
    parser.add_argument("--screen", action="append", default=[],
                        type=lambda pair: tuple(pair.split("=", 1)))
    parser.add_argument("--states", action="append", default=[],
                        type=lambda pair: tuple(pair.split("=", 1)))
    parser.add_argument("--markdown", nargs="+", required=True)
    parser.add_argument("--man", nargs="+", required=True)
    args = parser.parse_args()

    report = Report()
    with open(args.ci) as ci:
        ci_lines = ci.read().replace("\\\n", " ").split("\n")
    ci_packages = {package for _, packages in apt_installs(enumerate(ci_lines, 1))
                   for package in packages}
    report.check(args.ci, "packages installed", True, bool(ci_packages))
    environment = dict(os.environ, PATH=os.path.abspath(args.bin) + os.pathsep +
                       os.environ["PATH"], LC_ALL="C")
    echo_integer = os.path.join(args.bin, "echo_integer")
    screens = dict(args.screen)

    markdown = {path: read_markdown(path) for path in args.markdown}
    documents = list(markdown.values()) + [read_man(path, args.groff, report)
                                           for path in args.man]
    report.check("documents", "the documents checked", sorted(MUST_SHOW),
                 sorted(document.name for document in documents))
    with tempfile.TemporaryDirectory() as work:
        presets = Presets(args.cmake, args.ctest, args.source, args.build, work)
        for document in documents:
            shown = set()
            for first, lines in document.blocks:
                check_block(report, document, first, lines, environment, work, screens, shown)
            for where, inputs, numbers in document.rows:
                check_row(report, where, inputs, numbers, echo_integer, args.says.encode())
            for number, line in document.strays:
                report.fail(f"{document.name}:{number}", "under the heading "
                            f"{UNUSUAL_INPUT!r}, a row that a renderer does not show as "
                            f"one: {line!r}")
            if document.name in ROWS:
                least = ROWS[document.name]
                report.check(document.name, "rows of unusual input shown (no fewer than set)",
                             least, min(len(document.rows), least))
            if document.table_found and document.rows:
                shown.add(TABLE)
            shown.update(line for _, line in code_lines(document))
            for must in MUST_SHOW.get(document.name, []):
                report.check(document.name, f"shows {must!r}", True, must in shown)

            if document.path in markdown:
                for line, packages in apt_installs(code_lines(document)):
                    report.check(f"{document.name}:{line}",
                                 f"packages that {args.ci} installs too",
                                 [], [p for p in packages if p not in ci_packages])
                check_links(report, document, markdown)
            for _, line in code_lines(document):
                for preset, selection in ctest_selections(line):
                    where = f"{document.name}: {line.strip()}"
                    count = presets.count(preset, selection)
                    if count is None:
                        report.skip(where, f"the {preset} preset cannot be configured here: "
                                    f"{presets.problems[preset]}")
                    else:
                        report.check(where, f"tests of the {preset} preset that "
                                     f"{' '.join(selection)} selects, at least one", True,
                                     count > 0)
            for version in PACKAGE_NAME.findall(document.text):
                report.check(document.name, "the version in a package's name", args.version,
                             version)
    for name, words in args.states:
        text = " ".join(" ".join(document.shown) for document in documents
                        if document.name == name)
        report.check(name, f"states {words!r}", True, words in " ".join(text.split()))
    read = set()
    for script in SIGNING_SCRIPTS:
        with open(os.path.join(args.source, script)) as text:
            read.update(SIGNING_VARIABLE.findall(text.read()))
    named = {document.name: set(SIGNING_VARIABLE.findall("\n".join(document.shown)))
             for document in documents}
    report.check(" and ".join(SIGNING_SCRIPTS), "signing variables read", True, bool(read))
    report.check("BUILDING.md", "the signing variables named: those that "
                 f"{' and '.join(SIGNING_SCRIPTS)} read", sorted(read),
                 sorted(named.get("BUILDING.md", set())))
    print(f"{report.passed} passed, {report.failed} failed, {report.skipped} skipped")
    if report.failed or not report.passed:
        sys.exit(1)
    # Every check that could run here passed; ctest reports a skip, with why.
    sys.exit(SKIPPED if report.skipped else 0)


if __name__ == "__main__":
    main()
