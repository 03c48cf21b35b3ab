#!/usr/bin/python3
"""Reads and writes .DBF tables with independent libraries, to check DbfTest against them.

  dbf_peer.py read TABLE
      Prints the table as dbfread reads it: a line ["fields", "NAME C 10 0", ...], then one
      JSON list a line for each live record (["live", value, ...]) and then for each deleted
      one (["deleted", ...]). Values are tagged text: "S:text", "I:12", "F:%.17g", "B:1",
      "D:YYYY-MM-DD", "T:YYYY-MM-DDTHH:MM:SS.mmm", or null.

  dbf_peer.py write KIND REQUEST TABLE
      Writes TABLE with python-dbf (KIND is db3 or vfp) from the JSON file REQUEST:
      {"fields": "NAME C(10); ...", "records": [{"deleted": false, "values": [...]}]}
      with dates given as {"date": "YYYY-MM-DD"}, date-times as
      {"datetime": "YYYY-MM-DDTHH:MM:SS.mmm"} and null for an empty value.
"""
import datetime
import json
import sys


def tag(value):
    if value is None:
        return None
    if isinstance(value, bool):
        return 'B:1' if value else 'B:0'
    if isinstance(value, int):
        return 'I:%d' % value
    if isinstance(value, float):
        return 'F:%.17g' % value
    if isinstance(value, datetime.datetime):
        return 'T:' + value.isoformat(timespec='milliseconds')
    if isinstance(value, datetime.date):
        return 'D:' + value.isoformat()
    if isinstance(value, str):
        return 'S:' + value
    raise SystemExit('unexpected value %r' % (value,))


def read(path):
    import dbfread
    table = dbfread.DBF(path, encoding='latin-1', char_decode_errors='strict', load=True)
    fields = ['%s %s %d %d' % (f.name, f.type, f.length, f.decimal_count) for f in table.fields]
    print(json.dumps(['fields'] + fields, ensure_ascii=False))
    for kind, records in (('live', table.records), ('deleted', table.deleted)):
        for record in records:
            print(json.dumps([kind] + [tag(v) for v in record.values()], ensure_ascii=False))


def value(v):
    if isinstance(v, dict) and 'date' in v:
        return datetime.date.fromisoformat(v['date'])
    if isinstance(v, dict) and 'datetime' in v:
        return datetime.datetime.fromisoformat(v['datetime'])
    return v


def write(kind, request_path, path):
    import dbf
    with open(request_path, encoding='utf-8') as f:
        request = json.load(f)
    table = dbf.Table(path, request['fields'], dbf_type=kind, codepage='cp1252')
    table.open(dbf.READ_WRITE)
    for record in request['records']:
        values = [value(v) for v in record['values']]
        if kind == 'db3':
            # A dBase III table has no null: a field left out is written blank.
            table.append({n: v for n, v in zip(table.field_names, values) if v is not None})
        else:
            table.append(tuple(dbf.Null if v is None else v for v in values))
        if record['deleted']:
            dbf.delete(table[-1])
    table.close()


def main(args):
    sys.stdout.reconfigure(encoding='utf-8')
    if len(args) == 2 and args[0] == 'read':
        read(args[1])
    elif len(args) == 4 and args[0] == 'write' and args[1] in ('db3', 'vfp'):
        write(args[1], args[2], args[3])
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main(sys.argv[1:])
