#!/usr/bin/env python3
"""Every name an end-to-end case imports from another case file exists there.

The cases only import each other when the suite reaches them, so a helper moved or renamed in one
file fails the case that uses it half an hour into a run. This reads the files instead (nothing is
run) and lists each `from <case> import <name>` whose name the case file does not define or import.
Exit status 1 when one is missing."""
import ast
import os
import sys

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e")


def top_names(tree):
    """Names bound at a module's top level: definitions, assignments and imports."""
    names = set()
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names.add(node.name)
        elif isinstance(node, (ast.Assign, ast.AnnAssign)):
            targets = node.targets if isinstance(node, ast.Assign) else [node.target]
            for target in targets:
                for leaf in ast.walk(target):
                    if isinstance(leaf, ast.Name):
                        names.add(leaf.id)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            for alias in node.names:
                names.add((alias.asname or alias.name).split(".")[0])
        elif isinstance(node, (ast.If, ast.Try)):
            names |= top_names(ast.Module(body=[n for part in (getattr(node, "body", []), getattr(node, "orelse", []),
                                                               getattr(node, "finalbody", []))
                                                for n in part], type_ignores=[]))
    return names


def main():
    trees = {}
    for name in sorted(os.listdir(HERE)):
        if name.endswith(".py"):
            with open(os.path.join(HERE, name), encoding="utf-8") as f:
                trees[name[:-3]] = ast.parse(f.read(), filename=name)
    defined = {module: top_names(tree) for module, tree in trees.items()}
    missing = []
    for module, tree in trees.items():
        for node in ast.walk(tree):
            if isinstance(node, ast.ImportFrom) and node.level == 0 and node.module in defined:
                for alias in node.names:
                    if alias.name != "*" and alias.name not in defined[node.module]:
                        missing.append(f"tests/e2e/{module}.py:{node.lineno}: {node.module} has no {alias.name}")
    for line in missing:
        print(line, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
