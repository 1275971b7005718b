"""Man pages as groff shows them."""

import re
import subprocess

from .document import UNUSUAL_INPUT, Document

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

    def render(self, groff, document):
        done = subprocess.run([groff, "-man", "-Tascii", "-P-cbou", "-rcR=1", "-rLL=2000n",
                               "-ww"], input="\n".join(self.source) + "\n",
                              capture_output=True, text=True, check=True)
        if done.stderr:
            document.warnings.append(f"groff warns: {done.stderr.strip()}")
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


def read_man(path, groff):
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
    marked.render(groff, document)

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
