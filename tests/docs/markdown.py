"""Markdown files as markdown-it reads them (CommonMark, with tables)."""

import re

from markdown_it import MarkdownIt

from .document import UNUSUAL_INPUT, Document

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
                                    if child.type == "html_inline"
                                    and HTML_ROW.search(child.content)]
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
