#!/usr/bin/env python3
"""Lists the test classes of a unittest file, one name a line, in the order of the file:
the classes that hold at least one test. CMake makes one CTest test of each.

Usage: test_classes.py FILE.py"""
import inspect
import os
import runpy
import sys
import unittest


def test_classes(path):
    name = os.path.splitext(os.path.basename(path))[0]
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    names = runpy.run_path(path, run_name=name)   # the file's globals, not run as __main__
    loader = unittest.defaultTestLoader
    # a module's names keep the order of their definition
    return [cls.__name__ for cls in names.values()
            if inspect.isclass(cls) and issubclass(cls, unittest.TestCase)
            and cls.__module__ == name and loader.getTestCaseNames(cls)]


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: test_classes.py FILE.py")
    classes = test_classes(argv[1])
    if not classes:
        sys.exit(f"{argv[1]}: no test class")
    print("\n".join(classes))


if __name__ == "__main__":
    main(sys.argv)
