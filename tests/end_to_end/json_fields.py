#!/usr/bin/env python3
"""Reads fields of a JSON answer for the remote tests.

    json_fields.py differing JSON PATH VALUE...
        prints, one a line, each field at PATH (a.b.0) whose value, as JSON,
        is not VALUE; a field not there reads "(none)". An empty JSON is {};
        one that is not JSON has no field.
    json_fields.py field JSON PATH
        prints the value at PATH, or "(none)" when it is not there.
"""
import json
import sys


def value_at(answer, path):
    value = answer
    for key in path.split("."):
        value = value[int(key) if isinstance(value, list) else key]
    return value


def differing(text, pairs):
    # An answer that is not JSON has none of the fields.
    try:
        answer = json.loads(text) if text else {}
    except ValueError:
        answer = None
    for path, wanted in zip(pairs[0::2], pairs[1::2]):
        try:
            value = json.dumps(value_at(answer, path))
        except (KeyError, IndexError, TypeError, ValueError):
            value = "(none)"
        if value != wanted:
            print(f"{path} is {value}, expected {wanted}")


def field(text, path):
    try:
        print(value_at(json.loads(text), path))
    except (KeyError, IndexError, TypeError, ValueError):
        print("(none)")


def main(arguments):
    if len(arguments) >= 2 and arguments[0] == "differing" and len(arguments) % 2 == 0:
        differing(arguments[1], arguments[2:])
    elif len(arguments) == 3 and arguments[0] == "field":
        field(arguments[1], arguments[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
