"""Prints, one a line, the tests of a group (a class of a test script) that
may skip themselves: those that call skipTest, themselves or through a
helper of their class. CTest gives each an entry of its own, so that a test
skipped for want of root, a mount or a tool shows as skipped, with why,
rather than inside a group that passed.

    python3 skippable.py SCRIPT GROUP [--all]

With --all, every test of the group: a group too long for one entry runs
as one entry a test.
"""
import ast
import sys


def main():
    script, group = sys.argv[1:3]
    every = "--all" in sys.argv[3:]
    tree = ast.parse(open(script, encoding="utf-8").read(), script)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    if group not in classes:
        return

    def methods(name):
        """The methods of a class of the script, its bases' first."""
        found = {}
        node = classes.get(name)
        if node is None:
            return found
        for base in node.bases:
            if isinstance(base, ast.Name):
                found.update(methods(base.id))
        found.update({item.name: item for item in node.body if isinstance(item, ast.FunctionDef)})
        return found

    known = methods(group)

    def called(function):
        """The names of self's methods that a function calls."""
        return {call.func.attr for call in ast.walk(function)
                if isinstance(call, ast.Call) and isinstance(call.func, ast.Attribute)
                and isinstance(call.func.value, ast.Name) and call.func.value.id == "self"}

    def skips(name, seen):
        if name in seen:
            return False
        seen.add(name)
        names = called(known[name])
        return "skipTest" in names or any(skips(n, seen) for n in names if n in known)

    for name in sorted(known):
        if name.startswith("test_") and (every or skips(name, set())):
            print(name)


if __name__ == "__main__":
    main()
