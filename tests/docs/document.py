"""A document as its reader's tool shows it, whichever reader made it."""

import os

# The heading of the section whose rows or items are fed to echo_integer.
UNUSUAL_INPUT = "Unusual input"


# A document, as its reader's tool shows it: where each thing stands, and
# its blocks, its list of unusual input and its headings.
class Document:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        with open(path, encoding="utf-8") as source:
            self.text = source.read()
        self.blocks = []    # (line number, lines) of each code block or example
        self.rows = []      # (where, inputs, numbers) of each row or item
        self.strays = []    # (line number, text) that looks like a row but is none
        self.table_found = False
        self.headings, self.links = [], []  # of a Markdown file
        self.shown = []     # the text of each paragraph, cell and block of a Markdown file
        self.warnings = []  # what the renderer warned of as it read the document
