"""Checks that the documents and the man pages say what the programs do.

usage: check_docs.py --bin <folder> --version <x.y.z> --says <text>
                     --ci <ci script> --groff <groff> --ctest <ctest> --build <folder>
                     --screen <command>=<file>... --markdown <file>... --man <file>...

The Markdown files are read by markdown-it (CommonMark, with tables) and the
man pages by groff, so that a block, a row or an item is found wherever a
reader's renderer shows one, however it is fenced, quoted, listed or set in
type.

- Transcripts: every code block of the Markdown files, whatever its fence
  and info string, and every example of the man pages (.EX/.EE, .nf/.fi)
  that holds a line beginning with "$ ". Such a line is a command, run by
  bash with <folder> first on PATH and no input; the lines after it, up to
  the next command, are what it writes (stdout and stderr), compared byte
  for byte. A "$" at the end of the last line is the next prompt, after
  output that ends with no line end. A command that a terminal test runs
  (--screen) is not run here: what the block shows must be that test's
  screen.
- Unusual input: every row of the table under the heading "Unusual input"
  in the Markdown files, and every item of the list under that heading in
  the man pages, names inputs, written as C strings (\\t, \\n, \\v, \\f, \\r,
  \\\\ and \\xHH), and the numbers echoed: one for each input, or one for all.
  Each input is fed to echo_integer, which must echo that number. A row or
  an item that does not read so fails, and so does a line under that
  heading that looks like a row but is not one to a renderer.
- What each document must show (MUST_SHOW below): a document that loses one
  of them fails, even if it is emptied.
- Links: every relative link and #anchor in the Markdown files must name a
  file and a heading that exist.
- Versions: every package file name in them must carry <x.y.z>.
- Packages: every package that an `apt-get install` in the Markdown files
  names is one that <ci script> installs, so that CI proves what they say.
- Tests: every `ctest ... -R <name>` in them selects a test of <build>.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

from markdown_it import MarkdownIt

PACKAGE_NAME = re.compile(r"console[_-]basics[-_](\d+(?:\.\d+)+)[-_.]")
UNUSUAL_INPUT = "Unusual input"
TABLE = "the list of unusual input"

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
    ],
    "HACKING.md": [
        "ctest --preset default -L docs         # the documents against the programs",
        "ctest --preset default -R echo_integer.clamps_one_above_the_maximum",
        "release/check_packages.sh       # contents, lintian, dpkg -i / man / purge",
    ],
}


class Report:
    def __init__(self):
        self.passed, self.failed = 0, 0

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


def inline_text(token):
    return "".join(child.content for child in token.children or []
                   if child.type in ("text", "code_inline"))


def read_markdown(path):
    document = Document(path)
    tokens = MarkdownIt("commonmark").enable("table").parse(document.text)
    section = None  # the level of the unusual-input heading we are under
    row, cell, body = None, None, False
    for at, token in enumerate(tokens):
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
                for number, line in enumerate(token.content.split("\n"), token.map[0] + 1):
                    if line.strip().startswith("|"):
                        document.strays.append((number, line))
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


# Man pages: groff renders every piece of text; what is read here is only
# which piece is an example, a tag or a description.
FONT_MACROS = {"B", "I", "BR", "RB", "BI", "IB", "IR", "RI", "SM", "SB"}
ITEM_MACROS = {"TP", "TQ", "IP"}
PARAGRAPH_MACROS = ITEM_MACROS | {"PP", "P", "LP", "HP", "SH", "SS", "RS", "RE"}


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


def render(groff, pieces):
    """Each piece (a list of roff lines) as groff shows it in a man page, in
    no-fill mode: a list of text lines for each."""
    source = [".TH X 1", ".SH X", ".nf"]
    for index, piece in enumerate(pieces):
        source += [f"\\&@@{index}@@", *piece]
    source.append(f"\\&@@{len(pieces)}@@")
    done = subprocess.run([groff, "-man", "-Tascii", "-P-cbou", "-rcR=1", "-ww"],
                          input="\n".join(source) + "\n", capture_output=True, text=True,
                          check=True)
    lines = done.stdout.split("\n")
    starts = {int(found.group(2)): (at, len(found.group(1))) for at, line in enumerate(lines)
              if (found := re.fullmatch(r"( *)@@(\d+)@@", line))}
    rendered = []
    for index in range(len(pieces)):
        (start, indent), (end, _) = starts[index], starts[index + 1]
        rendered.append([line[indent:] for line in lines[start + 1:end]])
    return rendered, done.stderr


def read_man(path, groff, report):
    document = Document(path)
    lines = list(roff_lines(document.text))
    pieces, examples, items = [], [], []   # examples: (line, piece); items: tag and text
    section = None
    at = 0
    while at < len(lines):
        number, line = lines[at]
        name, rest = macro(line)
        at += 1
        if name in ("SH", "SS"):
            section = " ".join(roff_arguments(rest))
            if not section and at < len(lines):
                section, at = lines[at][1], at + 1
        elif name in ("EX", "nf"):
            end = "EE" if name == "EX" else "fi"
            block = []
            while at < len(lines) and macro(lines[at][1])[0] != end:
                inner = macro(lines[at][1])[0]
                if inner is not None and inner not in FONT_MACROS:
                    report.fail(f"{document.name}:{lines[at][0]}",
                                f"an example holds .{inner}, which this check cannot read")
                block.append(lines[at][1])
                at += 1
            at += 1
            examples.append((number + 1, len(pieces)))
            pieces.append(block)
        elif name in ITEM_MACROS and section == UNUSUAL_INPUT:
            tags = []
            if name == "IP":
                arguments = roff_arguments(rest)
                if arguments:
                    tags.append([arguments[0]])
            elif at < len(lines):
                tags.append([lines[at][1]])
                at += 1
            while at < len(lines) and macro(lines[at][1])[0] == "TQ":
                if at + 1 < len(lines):
                    tags.append([lines[at + 1][1]])
                at += 2
            text = []
            while at < len(lines) and macro(lines[at][1])[0] not in PARAGRAPH_MACROS:
                text.append(lines[at][1])
                at += 1
            items.append((number, len(pieces), len(tags)))
            pieces += tags
            pieces.append(text)
        if name is None and section == UNUSUAL_INPUT and line.lstrip().startswith("|"):
            document.strays.append((number, line))
    rendered, warnings = render(groff, pieces)
    if warnings:
        report.fail(document.name, f"groff warns: {warnings.strip()}")
    for number, index in examples:
        document.blocks.append((number, rendered[index]))
    for number, index, tag_count in items:
        where = f"{document.name}:{number}"
        if tag_count == 0:
            document.rows.append((where, [], []))
            continue
        inputs = [word for tag in rendered[index:index + tag_count]
                  for word in " ".join(tag).split(", ")]
        described = " ".join(rendered[index + tag_count]).split(":")[0]
        document.rows.append((where, inputs, re.findall(r"-?\d+", described)))
        document.table_found = True
    return document


def transcript(lines):
    """(offset, command, output lines) of each "$ " command of a block, or None
    if the block shows none; a block that shows one begins with one."""
    commands = []
    for offset, line in enumerate(lines):
        if line.startswith("$ "):
            commands.append((offset, line[2:], []))
        elif commands:
            commands[-1][2].append(line)
    if not commands:
        return None
    return commands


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


def apt_installs(lines):
    """(line number, packages) of each `apt-get install` command."""
    for number, line in lines:
        found = re.search(r"apt-get install ([^`#;&|]*)", line)
        if found:
            yield number, [word for word in found.group(1).split() if not word.startswith("-")]


def main():
    parser = argparse.ArgumentParser()
    for option in ("--bin", "--version", "--ci", "--says", "--groff", "--ctest", "--build"):
        parser.add_argument(option, required=True)
    parser.add_argument("--screen", action="append", default=[],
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
                found = re.search(r"\bctest\b.*\s-R\s+(\S+)", line)
                if found:
                    listed = subprocess.run([args.ctest, "--test-dir", args.build, "-N",
                                             "-R", found.group(1)],
                                            capture_output=True, text=True)
                    total = re.search(r"Total Tests: (\d+)", listed.stdout)
                    report.check(f"{document.name}: {line.strip()}",
                                 f"tests of {args.build} that -R selects", True,
                                 bool(total and int(total.group(1)) > 0))
            for version in PACKAGE_NAME.findall(document.text):
                report.check(document.name, "the version in a package's name", args.version,
                             version)
    print(f"{report.passed} passed, {report.failed} failed")
    sys.exit(1 if report.failed or not report.passed else 0)


if __name__ == "__main__":
    main()
