#!/usr/bin/python3
"""Prints the cells of an .xls workbook as xlrd reads them, as JSON on stdout.

Each cell is [type, value, bold, number format]: type is text, number, date, bool, error or empty;
a date's value is "YYYY-MM-DDTHH:MM:SS". Per sheet also the column widths (1/256 character).
Under "log": whatever xlrd reports, plus what the record walk below finds wrong with the parts
xlrd does not check (record sizes, the shared string table's counts and its EXTSST index, the
sheets' DIMENSIONS).
"""
import io
import json
import struct
import sys

import xlrd
from xlrd import compdoc

MAX_RECORD = 8224


def records(stream):
    """The records of the workbook stream, up to the zero padding after the last one."""
    pos, found = 0, []
    while pos + 4 <= len(stream):
        rid, size = struct.unpack_from("<HH", stream, pos)
        if rid == 0 and size == 0 and not any(stream[pos:]):
            break
        found.append((pos, rid, size))
        pos += 4 + size
    return found, pos


def sst_problems(stream, recs, labels):
    problems = []
    first = [k for k, r in enumerate(recs) if r[1] == 0x00FC]
    if len(first) != 1:
        return ["%d SST records" % len(first)]
    k = first[0]
    chain = [recs[k]]
    k += 1
    while recs[k][1] == 0x003C:
        chain.append(recs[k])
        k += 1
    if recs[k][1] != 0x00FF:
        return ["no EXTSST after the SST"]
    total, unique = struct.unpack_from("<II", stream, chain[0][0] + 4)
    index, (start, _, size) = 0, chain[0]
    pos = start + 4 + 8
    starts = []
    for _ in range(unique):
        if pos == start + 4 + size:
            index += 1
            start, _, size = chain[index]
            pos = start + 4
        starts.append((pos, pos - start))
        if start + 4 + size - pos < 3:
            problems.append("string header split at %d" % pos)
        count, flags = struct.unpack_from("<HB", stream, pos)
        pos += 3
        width = 2 if flags & 1 else 1
        while True:
            take = min(count, (start + 4 + size - pos) // width)
            pos += take * width
            count -= take
            if count == 0:
                break
            index += 1
            start, _, size = chain[index]
            pos = start + 4
            width = 2 if stream[pos] & 1 else 1
            pos += 1
    if index != len(chain) - 1 or pos != start + 4 + size:
        problems.append("SST holds more than its %d strings" % unique)
    if total != labels:
        problems.append("SST counts %d uses, the sheets have %d" % (total, labels))
    ext = recs[k]
    step = struct.unpack_from("<H", stream, ext[0] + 4)[0]
    buckets = (ext[2] - 2) // 8
    if step < 8 or buckets != (unique + step - 1) // step or buckets > 128:
        problems.append("EXTSST: %d buckets of %d for %d strings" % (buckets, step, unique))
    for b in range(min(buckets, (unique + step - 1) // step)):
        ib, cb, _ = struct.unpack_from("<IHH", stream, ext[0] + 6 + 8 * b)
        if (ib, cb) != starts[b * step]:
            problems.append("EXTSST bucket %d points at %r, the string is at %r" % (b, (ib, cb), starts[b * step]))
    return problems


def structure_problems(path):
    with open(path, "rb") as f:
        raw = f.read()
    log = io.StringIO()
    stream = compdoc.CompDoc(raw, logfile=log).get_named_stream("Workbook")
    problems = [log.getvalue()] if log.getvalue() else []
    if len(stream) < 4096:
        problems.append("Workbook stream of %d bytes belongs in the mini stream" % len(stream))
    recs, end = records(stream)
    problems += ["record 0x%04X at %d has %d bytes" % (rid, pos, size) for pos, rid, size in recs if size > MAX_RECORD]
    labels = 0
    dims, cells = None, []
    for pos, rid, size in recs:
        if rid == 0x00FD:
            labels += 1
        if rid == 0x0200:
            dims = struct.unpack_from("<IIHH", stream, pos + 4)
        if rid in (0x00FD, 0x0203):
            cells.append(struct.unpack_from("<HH", stream, pos + 4))
        if rid == 0x000A and dims is not None:
            if cells and (max(r for r, _ in cells) >= dims[1] or max(c for _, c in cells) >= dims[3]):
                problems.append("DIMENSIONS %r do not cover the cells" % (dims,))
            dims, cells = None, []
    return problems + sst_problems(stream, recs, labels)


def cell_json(book, cell):
    xf = book.xf_list[cell.xf_index]
    bold = bool(book.font_list[xf.font_index].bold)
    fmt = book.format_map[xf.format_key].format_str
    if cell.ctype in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
        return ["empty", "", bold, fmt]
    if cell.ctype == xlrd.XL_CELL_TEXT:
        return ["text", cell.value, bold, fmt]
    if cell.ctype == xlrd.XL_CELL_NUMBER:
        return ["number", cell.value, bold, fmt]
    if cell.ctype == xlrd.XL_CELL_DATE:
        t = xlrd.xldate_as_tuple(cell.value, book.datemode)
        return ["date", "%04d-%02d-%02dT%02d:%02d:%02d" % t, bold, fmt]
    if cell.ctype == xlrd.XL_CELL_BOOLEAN:
        return ["bool", cell.value, bold, fmt]
    return ["error", cell.value, bold, fmt]


def main():
    log = io.StringIO()
    book = xlrd.open_workbook(sys.argv[1], formatting_info=True, logfile=log, verbosity=0)
    sheets = []
    for sheet in book.sheets():
        widths = []
        for c in range(sheet.ncols):
            info = sheet.colinfo_map.get(c)
            widths.append(info.width if info else sheet.standardwidth or 0)
        rows = [[cell_json(book, sheet.cell(r, c)) for c in range(sheet.ncols)] for r in range(sheet.nrows)]
        sheets.append({"name": sheet.name, "rows": rows, "widths": widths})
    problems = structure_problems(sys.argv[1])
    json.dump({"log": log.getvalue() + "".join(p + "\n" for p in problems), "codepage": book.codepage, "sheets": sheets}, sys.stdout,
              ensure_ascii=False)


main()
