"""The readers of the documents that check_docs.py checks: each shows a
document as its reader's tool shows it."""
