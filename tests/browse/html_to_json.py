#!/usr/bin/python3
"""Reads an HTML file with Python's html.parser and prints its tables as JSON on stdout.

Output: doctype, the meta charset, the number of <table> elements, the first top-level table as
rows of cells ({tag, text, colspan, table}), and the structural errors found (unbalanced or
misnested tags, text outside cells). <br> inside a cell reads as a line break.
"""
import json
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open_tags = []
        self.errors = []
        self.doctype = None
        self.charset = None
        self.table_count = 0
        self.top = None
        self.tables = []  # the tables being read, innermost last

    def handle_decl(self, decl):
        self.doctype = decl

    def current_cell(self):
        return self.tables[-1].get("_cell") if self.tables else None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "meta" and "charset" in attrs:
            self.charset = attrs["charset"]
        if tag == "br":
            cell = self.current_cell()
            if cell is not None:
                cell["text"] += "\n"
        if tag not in VOID:
            self.open_tags.append(tag)
        if tag == "table":
            self.table_count += 1
            table = {"rows": [], "_cell": None, "_head": False}
            cell = self.current_cell()
            if cell is not None:
                cell["table"] = table
            elif self.top is None:
                self.top = table
            else:
                self.errors.append("second top-level table")
            self.tables.append(table)
        elif tag == "thead" and self.tables:
            self.tables[-1]["_head"] = True
        elif tag == "tbody" and self.tables:
            self.tables[-1]["_head"] = False
        elif tag == "tr" and self.tables:
            self.tables[-1]["rows"].append(
                {"class": attrs.get("class"), "head": self.tables[-1]["_head"], "cells": []})
        elif tag in ("td", "th") and self.tables:
            rows = self.tables[-1]["rows"]
            if not rows:
                self.errors.append("cell outside a row")
                return
            cell = {"tag": tag, "text": "", "colspan": int(attrs.get("colspan", "1")), "class": attrs.get("class")}
            rows[-1]["cells"].append(cell)
            self.tables[-1]["_cell"] = cell

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if not self.open_tags or self.open_tags[-1] != tag:
            self.errors.append("unexpected </%s>, open: %s" % (tag, "/".join(self.open_tags)))
            return
        self.open_tags.pop()
        if tag in ("td", "th") and self.tables:
            self.tables[-1]["_cell"] = None
        elif tag == "table":
            self.tables.pop()

    def handle_data(self, data):
        cell = self.current_cell()
        if cell is not None:
            if "table" not in cell:
                cell["text"] += data
        elif self.tables and data.strip():
            self.errors.append("text outside a cell: %r" % data)


def clean(table):
    if table is None:
        return None
    for row in table["rows"]:
        for cell in row["cells"]:
            if "table" in cell:
                cell["table"] = clean(cell["table"])
    return {"rows": table["rows"]}


def main():
    with open(sys.argv[1], "rb") as f:
        raw = f.read()
    reader = Reader()
    reader.feed(raw.decode("utf-8"))
    reader.close()
    if reader.open_tags:
        reader.errors.append("unclosed: " + "/".join(reader.open_tags))
    json.dump({"doctype": reader.doctype, "charset": reader.charset, "tables": reader.table_count,
               "table": clean(reader.top), "errors": reader.errors}, sys.stdout, ensure_ascii=False)


main()
