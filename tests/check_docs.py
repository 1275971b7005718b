"""Checks that the documents and the man pages say what the programs do.

usage: check_docs.py --bin <folder> --version <x.y.z>
                     --markdown <file>... --man <file>...
                     --unusual-input <file name>... --ci <ci script>
                     --says <what echo_integer writes before the number>

- Console blocks: every `console` block of the Markdown files and every
  example between .EX and .EE in the man pages. A line that begins with
  "$ " is a command, run by bash with <folder> first on PATH; the lines
  after it, up to the next command, are what it writes (stdout and stderr),
  compared byte for byte. A "$" at the end of the last line is the next
  prompt, after output that ends with no line end. A command that runs
  echo_integer on the terminal waits for a person to type: it is left to
  the terminal tests, and listed as left.
  A fenced block of another kind that holds such a command is a failure:
  it would go unchecked.
- Unusual input: every row of the table under the heading "Unusual input"
  in the Markdown files, and every item of the list under that heading in
  the man pages, names inputs, written as C strings (\\t, \\n, \\v, \\f, \\r,
  \\\\ and \\xHH), and the numbers echoed: one for each input, or one for all.
  Each input is fed to echo_integer, which must echo that number. Each
  document named by --unusual-input must have such rows.
- Links: every relative link and #anchor in the Markdown files must name a
  file and a heading that exist.
- Versions: every package file name in them must carry <x.y.z>.
- Packages: every package that an `apt-get install` in the Markdown files
  names is one that <ci script> installs, so that CI proves what they say.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

PACKAGE_NAME = re.compile(r"console[_-]basics[-_](\d+(?:\.\d+)+)[-_.]")


class Report:
    def __init__(self):
        self.passed, self.failed = 0, 0

    def check(self, where, what, expected, actual):
        if expected == actual:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAILED: {where}: {what}\n  expected {expected!r}\n  actual   {actual!r}")


def c_string(text):
    """The bytes that a C string with these escapes stands for."""
    escapes = {"t": b"\t", "n": b"\n", "v": b"\v", "f": b"\f", "r": b"\r", "\\": b"\\"}
    out, at = bytearray(), 0
    while at < len(text):
        if text[at] == "\\" and text[at + 1] == "x":
            out += bytes.fromhex(text[at + 2:at + 4])
            at += 4
        elif text[at] == "\\":
            out += escapes[text[at + 1]]
            at += 2
        else:
            out += text[at].encode()
            at += 1
    return bytes(out)


def roff_text(text):
    """Text as a man page shows it, for the escapes our pages use."""
    for escape, plain in (("\\&", ""), ("\\-", "-"), ("\\ ", " "), ("\\[rs]", "\\"),
                          ("\\e", "\\"), ("\\fB", ""), ("\\fR", ""), ("\\fP", "")):
        text = text.replace(escape, plain)
    return text


def roff_arguments(line):
    """The arguments of a roff macro line, quotes taken off."""
    return [quoted if quoted else plain.replace('\\"', '"') for quoted, plain in
            re.findall(r'"([^"]*)"|((?:\\.|[^\s"])+)', line)]


# Where each kind of document keeps its examples and its table.
def markdown_blocks(text):
    """(line number, lines) of each console block."""
    for found in re.finditer(r"^( *)```console\n(.*?)^\1```$", text, re.M | re.S):
        first = text.count("\n", 0, found.start()) + 2
        indent = len(found.group(1))
        yield first, [line[indent:] for line in found.group(2).split("\n")[:-1]]


def unchecked_transcripts(text):
    """(line number, kind) of each fenced block that is not a console block
    but holds a line that begins with "$ "."""
    for found in re.finditer(r"^( *)```(\w*)\n(.*?)^\1```$", text, re.M | re.S):
        if found.group(2) != "console" and re.search(r"^ *\$ ", found.group(3), re.M):
            yield text.count("\n", 0, found.start()) + 1, found.group(2) or "plain"


def apt_installs(text):
    """(line number, packages) of each `apt-get install` command."""
    joined = text.replace("\\\n", " ")
    for found in re.finditer(r"apt-get install ([^\n`]*)", joined):
        words = found.group(1).split()
        yield (text.count("\n", 0, found.start()) + 1,
               [word for word in words if not word.startswith("-")])


def man_blocks(text):
    for found in re.finditer(r"^\.EX\n(.*?)^\.EE$", text, re.M | re.S):
        first = text.count("\n", 0, found.start()) + 2
        yield first, [roff_text(line) for line in found.group(1).split("\n")[:-1]]


def markdown_rows(text):
    """(line number, inputs, numbers) of each row of the unusual-input table."""
    section = re.search(r"^#+ Unusual input\n(.*?)(?=^#)", text, re.M | re.S)
    if not section:
        return
    first = text.count("\n", 0, section.start(1)) + 1
    for number, line in enumerate(section.group(1).split("\n"), first):
        cells = line.split("|")[1:-1]
        if len(cells) < 2 or set(cells[0].strip()) <= set("-:"):
            continue
        inputs = re.findall(r"`([^`]*)`", cells[0])
        if inputs:
            yield number, inputs, re.findall(r"`(-?\d+)`", cells[1])


def man_rows(text):
    """(line number, inputs, numbers) of each item of the unusual-input list."""
    section = re.search(r"^\.SS Unusual input\n(.*?)(?=^\.S[HS])", text, re.M | re.S)
    if not section:
        return
    first = text.count("\n", 0, section.start(1)) + 1
    lines = section.group(1).split("\n")
    for at, line in enumerate(lines):
        if line != ".TP":
            continue
        macro, _, arguments = lines[at + 1].partition(" ")
        words = roff_arguments(arguments)
        inputs = words[::2] if macro == ".BR" else words if macro == ".B" else []
        described = roff_text(lines[at + 2]).split(":")[0]
        yield (first + at + 1, [roff_text(word) for word in inputs],
               re.findall(r"-?\d+", described))


def interactive(command):
    """Whether the command runs echo_integer with stdin on the terminal."""
    for pipeline in re.split(r";|&&|\|\|", command):
        stage = pipeline.split("|")[0].split()
        if stage and os.path.basename(stage[0]) == "echo_integer" and "<" not in pipeline:
            return True
    return False


def check_block(report, name, first, lines, environment, work):
    commands = []
    for number, line in enumerate(lines, first):
        if line.startswith("$ "):
            commands.append((f"{name}:{number}", line[2:], []))
        elif commands:
            commands[-1][2].append(line)
        else:
            report.check(f"{name}:{number}", "a console block begins with a command",
                         "$ ...", line)
            return
    for where, command, output in commands:
        if interactive(command):
            print(f"left to the terminal tests: {where}: $ {command}")
            continue
        if output and output[-1].endswith("$"):
            expected = "\n".join(output)[:-1]
        else:
            expected = "".join(line + "\n" for line in output)
        done = subprocess.run(["bash", "-c", command], cwd=work, env=environment,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=60)
        report.check(where, f"what `{command}` writes", expected.encode(), done.stdout)


def check_row(report, where, inputs, numbers, echo_integer, says):
    if len(numbers) == 1:
        numbers = numbers * len(inputs)
    if not inputs or len(numbers) != len(inputs):
        report.check(where, "one number for each input, or one for all", len(inputs),
                     len(numbers))
        return
    for given, number in zip(inputs, numbers):
        done = subprocess.run([echo_integer], input=c_string(given), capture_output=True,
                              timeout=60)
        report.check(where, f"echo_integer given {given!r}",
                     (0, says + number.encode(), b""),
                     (done.returncode, done.stdout, done.stderr))


def github_anchor(heading):
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def headings(path):
    with open(path) as document:
        text = re.sub(r"^```.*?^```$", "", document.read(), flags=re.M | re.S)
    return {github_anchor(title) for title in re.findall(r"^#+ (.*)$", text, re.M)}


def check_links(report, path, text):
    folder = os.path.dirname(path)
    prose = re.sub(r"^ *```.*?^ *```$", "", text, flags=re.M | re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", prose):
        if re.match(r"^[a-z]+:", target):
            continue
        file_part, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(folder, file_part)) if file_part else path
        where = f"{os.path.basename(path)}: link {target}"
        report.check(where, "the file exists", True, os.path.exists(linked))
        if anchor and os.path.exists(linked):
            report.check(where, "the heading exists", True, anchor in headings(linked))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--markdown", nargs="+", required=True)
    parser.add_argument("--man", nargs="+", required=True)
    parser.add_argument("--unusual-input", nargs="+", required=True)
    parser.add_argument("--ci", required=True)
    parser.add_argument("--says", required=True)
    args = parser.parse_args()

    report = Report()
    with open(args.ci) as ci:
        ci_packages = {package for _, packages in apt_installs(ci.read()) for package in packages}
    report.check(args.ci, "packages installed", True, bool(ci_packages))
    environment = dict(os.environ, PATH=os.path.abspath(args.bin) + os.pathsep +
                       os.environ["PATH"], LC_ALL="C")
    echo_integer = os.path.join(args.bin, "echo_integer")
    with tempfile.TemporaryDirectory() as work:
        for paths, blocks, rows in ((args.markdown, markdown_blocks, markdown_rows),
                                    (args.man, man_blocks, man_rows)):
            for path in paths:
                with open(path) as document:
                    text = document.read()
                name = os.path.basename(path)
                for line, lines in blocks(text):
                    check_block(report, name, line, lines, environment, work)
                found_rows = 0
                for line, inputs, numbers in rows(text):
                    check_row(report, f"{name}:{line}", inputs, numbers, echo_integer,
                              args.says.encode())
                    found_rows += 1
                if name in args.unusual_input:
                    report.check(name, "rows of unusual input found", True, found_rows > 0)
                if paths is args.markdown:
                    for line, packages in apt_installs(text):
                        report.check(f"{name}:{line}", f"packages that {args.ci} installs too",
                                     [], [p for p in packages if p not in ci_packages])
                    for line, kind in unchecked_transcripts(text):
                        report.check(f"{name}:{line}", "a block with a \"$ \" command is a "
                                     "console block", "console", kind)
                if paths is args.markdown:
                    check_links(report, path, text)
                for version in PACKAGE_NAME.findall(text):
                    report.check(name, "the version in a package's name", args.version,
                                 version)
    print(f"{report.passed} passed, {report.failed} failed")
    sys.exit(1 if report.failed or not report.passed else 0)


if __name__ == "__main__":
    main()
