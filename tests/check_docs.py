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
import os
import re
import subprocess
import tempfile

from docs.document import UNUSUAL_INPUT
from docs.markdown import read_markdown
from docs.presets import Presets
from docs.roff import read_man
from docs.shell_words import apt_installs, ctest_selections
from harness import fail, run, skip

PACKAGE_NAME = re.compile(r"console[_-]basics[-_](\d+(?:\.\d+)+)[-_.]")
TABLE = "the list of unusual input"
SIGNING_VARIABLE = re.compile(r"\b(CODE_SIGNING_[A-Z0-9_]*[A-Z0-9]|OPENPGP_SIGNING_KEY)\b")
SIGNING_SCRIPTS = ("cmake/sign.cmake", "cmake/openpgp.cmake")
# How many rows of unusual input each document shows, at the least.
ROWS = {"README.md": 13, "echo_integer.1": 13}

# What each document must show, whatever else is edited: a transcript of
# each "$ " command, the list of unusual input, and a code block holding
# each other line. Lines are compared by their words: the blanks that line
# up a column are the document's to change.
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
        """A check that cannot run here: the test is a skip if all else
        passes."""
        self.skipped += 1
        print(f"not checked here: {where}: {why}")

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
        report.check(where, f"echo_integer given {given!r}",
                     (0, says + number.encode(), b""), run([echo_integer], data, timeout=60))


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


def words(line):
    """A line as its words, whatever blanks stand between them."""
    return " ".join(line.split())


def code_lines(document):
    """Every line of every code block, continued lines joined."""
    for first, lines in document.blocks:
        joined = "\n".join(lines).replace("\\\n", " ")
        yield from ((first, line) for line in joined.split("\n"))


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
    documents = list(markdown.values()) + [read_man(path, args.groff) for path in args.man]
    for document in documents:
        for warning in document.warnings:
            report.fail(document.name, warning)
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
            shown = {words(line) for line in shown}
            for must in MUST_SHOW.get(document.name, []):
                report.check(document.name, f"shows {must!r}", True, words(must) in shown)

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
    for name, stated in args.states:
        text = " ".join(" ".join(document.shown) for document in documents
                        if document.name == name)
        report.check(name, f"states {stated!r}", True, stated in " ".join(text.split()))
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
    summary = f"{report.passed} passed, {report.failed} failed, {report.skipped} not checked here"
    if report.failed or not report.passed:
        fail(summary)
    if report.skipped:
        skip(summary)
    print(summary)


if __name__ == "__main__":
    main()
