#!/usr/bin/env python3
"""Checks the tiers of the application code from its quoted includes.

Every `#include "..."` under app/ and runner/ is resolved to a file and so to its folder (a room).
The check fails when
  - a room includes a room of a tier it may not use (the table TIER_USES below),
  - a feature, or the root view, includes another feature's file other than that feature's one
    public header `features/<x>/<x>.h`,
  - the rooms include each other in a cycle (any two folders, at any depth; between features a
    feature counts as one room, its subfolders included),
  - the subfolders of one feature include each other in a cycle.
The CMake targets enforce the same tiers when compiling; this check also catches what a compiler
cannot see: cycles between rooms of one target, and private headers of a feature reached through
its public one. Prints one line per fault and exits 1 when there is any.
"""

import collections
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
APP = os.path.join(ROOT, "app")
RUNNER = os.path.join(ROOT, "runner")

# Which tiers each tier may include. A feature may also include other features, through their
# public headers only; the root view ("app") uses everything.
TIER_USES = {
    "platform": {"platform"},
    "core": {"core", "platform"},
    "parsers": {"parsers", "core", "platform"},
    "widgets": {"widgets", "core", "platform"},
    "document": {"document", "core", "platform"},
    "routes": {"routes", "core", "platform"},
    "ai": {"ai", "document", "core", "platform"},
    "ai_ui": {"ai_ui", "ai", "routes", "widgets", "document", "core", "platform"},
    "features": {"features", "ai_ui", "ai", "routes", "document", "widgets", "parsers", "core",
                 "platform"},
    "app": {"app", "features", "ai_ui", "ai", "routes", "document", "widgets", "parsers", "core",
            "platform"},
    "runner": {"runner", "platform"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def room_of(path):
    """The folder of a file, relative to the repository ("app/features/map_view/canvas"). The
    runner is one room: its plug-ins and its window are one deliverable."""
    if path.startswith(RUNNER + os.sep):
        return "runner"
    return os.path.relpath(os.path.dirname(path), ROOT)


def tier_of(room):
    """The AI engine's widgets (app/ai/ui) are a tier above the engine: only they see widgets."""
    parts = room.split("/")
    if parts[0] == "runner":
        return "runner"
    if len(parts) == 1:
        return "app"
    if parts[1:3] == ["ai", "ui"]:
        return "ai_ui"
    return parts[1]


def feature_of(room):
    parts = room.split("/")
    return parts[2] if len(parts) > 2 and parts[1] == "features" else None


def fold(room):
    """A feature's subfolders are the feature's room for the cycle check."""
    feature = feature_of(room)
    return f"app/features/{feature}" if feature else room


def resolve(include, including_file):
    if include.endswith(".moc") or include.startswith("moc_"):
        return None
    roots = [os.path.dirname(including_file), APP]
    if including_file.startswith(RUNNER + os.sep):
        roots.append(RUNNER)
    for root in roots:
        candidate = os.path.normpath(os.path.join(root, include))
        if os.path.isfile(candidate):
            return candidate
    return None


def sources():
    for top in (APP, RUNNER):
        for folder, _, files in os.walk(top):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    yield os.path.join(folder, name)


def find_cycles(graph):
    """Strongly connected components with more than one room (Tarjan, iterative)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return found


def main():
    faults = []
    graph = collections.defaultdict(set)
    examples = {}
    for path in sources():
        source_room = room_of(path)
        source_tier = tier_of(source_room)
        source_feature = feature_of(source_room)
        with open(path, encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = resolve(match.group(1), path)
                if target is None:
                    continue
                target_room = room_of(target)
                if target_room == source_room:
                    continue
                where = f"{os.path.relpath(path, ROOT)}:{number}"
                target_tier = tier_of(target_room)
                if target_tier not in TIER_USES[source_tier]:
                    faults.append(f"{where}: {source_tier} may not include {target_tier} "
                                  f"({match.group(1)})")
                target_feature = feature_of(target_room)
                if target_feature and target_feature != source_feature:
                    public = os.path.join(APP, "features", target_feature, target_feature + ".h")
                    if target != public:
                        faults.append(f"{where}: another feature's private header {match.group(1)}; "
                                      f"include features/{target_feature}/{target_feature}.h")
                graph[source_room].add(target_room)
                examples.setdefault((source_room, target_room), where)
    def describe(cycle, edges):
        members = set(cycle)
        return ", ".join(cycle) + ":\n    " + "\n    ".join(
            f"{a} -> {b} ({edges[(a, b)]})" for a in cycle for b in sorted(graph_of[a]) if b in members)

    # Between rooms, with each feature folded into one.
    folded = collections.defaultdict(set)
    folded_examples = {}
    for (a, b), where in examples.items():
        fa, fb = fold(a), fold(b)
        if fa != fb:
            folded[fa].add(fb)
            folded_examples.setdefault((fa, fb), where)
    graph_of = folded
    for cycle in find_cycles(folded):
        faults.append("include cycle between " + describe(cycle, folded_examples))
    # Inside each feature.
    graph_of = graph
    for cycle in find_cycles(graph):
        if len({fold(room) for room in cycle}) == 1:
            faults.append("include cycle inside a feature, between " + describe(cycle, examples))
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_includes: {len(faults)} fault(s)")
        return 1
    print("check_includes: tiers hold, no include cycle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
