#!/usr/bin/env python3
"""Writes a keyed archive (binary property list, $archiver/$objects/$top
layout, every value by reference) of a list of objects described in JSON.

  old_archive.py IN.json OUT.archive

JSON values: strings, booleans, integers, null (the $null entry), lists
(class "Array"), {"$data": "hex"}, {"$date": seconds}, {"$dict": {...}}
(class "Dictionary") and {"$class": "Name", key: value, ...} for an object.
"""
import json
import plistlib
import sys


class Writer:
    def __init__(self):
        self.objects = ["$null"]
        self.classes = {}

    def push(self, obj):
        self.objects.append(obj)
        return len(self.objects) - 1

    def class_ref(self, name):
        if name not in self.classes:
            self.classes[name] = self.push({"$classname": name, "$classes": [name, "Object"]})
        return plistlib.UID(self.classes[name])

    def ref(self, value):
        if value is None:
            return plistlib.UID(0)
        if isinstance(value, (str, bool, int)):
            return plistlib.UID(self.push(value))
        index = self.push(None)  # containers take their index first
        if isinstance(value, list):
            node = {"objects": [self.ref(v) for v in value], "$class": self.class_ref("Array")}
        elif "$data" in value:
            node = bytes.fromhex(value["$data"])
        elif "$date" in value:
            node = {"time": float(value["$date"]), "$class": self.class_ref("Date")}
        elif "$dict" in value:
            items = value["$dict"]
            node = {"keys": [self.ref(k) for k in items], "objects": [self.ref(v) for v in items.values()],
                    "$class": self.class_ref("Dictionary")}
        else:
            node = {k: self.ref(v) for k, v in value.items() if k != "$class"}
            node["$class"] = self.class_ref(value["$class"])
        self.objects[index] = node
        return plistlib.UID(index)


def main():
    with open(sys.argv[1]) as f:
        root = json.load(f)
    w = Writer()
    top = w.ref(root)
    doc = {"$version": 100000, "$archiver": "KeyedArchiver", "$top": {"root": top}, "$objects": w.objects}
    with open(sys.argv[2], "wb") as f:
        plistlib.dump(doc, f, fmt=plistlib.FMT_BINARY, sort_keys=False)


if __name__ == "__main__":
    main()
