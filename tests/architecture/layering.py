#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Holds every #include of the production folders against the rooms of docs/architecture.md.

An include from one room into another is allowed only when the rules table lets the first room
use the second (directly or through a room it may use), or when the table of allowed exceptions
names that very file and room. Within the production folders no two units of code (a header
and its source, named alike) may include each other, directly or around a circle.

Usage: layering.py [--root DIR] [--rules FILE]. Exit 0 when every arrow holds, 1 otherwise,
with one line per broken rule naming the file, the include and the rule.
"""
import argparse
import os
import re
import sys

PRODUCTION = ["platform", "link", "driver", "reports", "devinfo", "app", "cli", "archive",
              "fiskolan", "emulator", "include", "examples", "tools"]
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def read_rules(path):
    """The two tables of the rules document: rooms with what each may use, and exceptions."""
    rooms, exceptions = {}, []
    section = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                title = line.strip("# \n").lower()
                section = ("rooms" if title.startswith("rooms")
                           else "exceptions" if title.startswith("allowed exceptions") else None)
                continue
            if section is None or not line.startswith("|"):
                continue
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) < 2 or set(cells[0]) <= set("-: ") or cells[0].lower() in (
                    "room", "file"):
                continue
            names = lambda cell: re.findall(r"`([^`]+)`", cell)
            if section == "rooms":
                room = names(cells[0])
                if not room:
                    continue
                rooms[room[0].rstrip("/")] = {
                    "uses": [u.rstrip("/") for u in names(cells[1])],
                    "qt": len(cells) > 2 and cells[2].lower() == "yes",
                }
            else:
                files, targets = names(cells[0]), names(cells[1])
                if files and targets:
                    exceptions.append((files[0], targets[0].rstrip("/")))
    return rooms, exceptions


def room_of(path, rooms):
    """The room a path (relative to the root) lies in: the longest room name it starts with."""
    best = None
    for room in rooms:
        if path == room or path.startswith(room + "/") or os.path.splitext(path)[0] == room:
            if best is None or len(room) > len(best):
                best = room
    return best


def reachable(rooms, start):
    seen, todo = set(), [start]
    while todo:
        room = todo.pop()
        for used in rooms.get(room, {}).get("uses", []):
            if used not in seen:
                seen.add(used)
                todo.append(used)
    return seen


def resolve(root, including, name):
    """The file a quoted include names, relative to the root: beside the includer, then from
    the root, then from include/ (the installed interface); None for a file outside the tree."""
    for base in (os.path.dirname(including), "", "include"):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def unit_of(path):
    return os.path.splitext(path)[0]


def find_circles(graph):
    """Strongly connected components of more than one unit (Tarjan, iterative)."""
    index, low, on_stack, stack, circles = {}, {}, set(), [], []
    counter = [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in graph:
                    continue
                if child not in index:
                    index[child] = low[child] = counter[0]
                    counter[0] += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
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
                    circles.append(sorted(component))
    return circles


def cycle_through(graph, component):
    """One circle in a strongly connected component, in the order of its arrows, from its first
    unit: the shortest way from that unit back to itself."""
    members = set(component)
    start = component[0]
    paths = {start: [start]}
    todo = [start]
    while todo:
        node = todo.pop(0)
        for child in sorted(graph[node]):
            if child == start:
                return paths[node]
            if child in members and child not in paths:
                paths[child] = paths[node] + [child]
                todo.append(child)
    return component


def check(root, rules_path):
    rooms, exceptions = read_rules(rules_path)
    problems = []
    if not rooms:
        return [f"{rules_path}: no rooms table found"]
    graph = {}
    for top in PRODUCTION:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for filename in sorted(filenames):
                if not filename.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(dirpath, filename), root)
                src_room = room_of(path, rooms)
                if src_room is None:
                    problems.append(f"{path}: lies in no room of {rules_path}")
                    continue
                allowed = reachable(rooms, src_room) | {src_room}
                unit = unit_of(path)
                graph.setdefault(unit, set())
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        kind, name = m.groups()
                        if kind == "<":
                            if re.match(r"Q[A-Za-z]*(/|$)", name) and not rooms[src_room]["qt"]:
                                problems.append(
                                    f"{path}:{number}: includes <{name}>, but {src_room}/ may not "
                                    f"include Qt (rule: Qt only where the rooms table says so)")
                            continue
                        target = resolve(root, path, name)
                        if target is None:
                            continue
                        dst_room = room_of(target, rooms)
                        if dst_room is None:
                            problems.append(f"{path}:{number}: includes {name}, which lies in no "
                                            f"room of {rules_path}")
                            continue
                        if target != path and unit_of(target) != unit:
                            graph[unit].add(unit_of(target))
                        if dst_room in allowed:
                            continue
                        if (path, dst_room) in exceptions:
                            continue
                        problems.append(
                            f"{path}:{number}: includes {name} ({dst_room}/), but {src_room}/ may "
                            f"use only {', '.join(sorted(rooms[src_room]['uses'])) or 'nothing'} "
                            f"(rule: rooms table of {rules_path})")
    for component in find_circles(graph):
        circle = cycle_through(graph, component)
        others = [unit for unit in component if unit not in circle]
        problems.append("a circle of includes: " + " -> ".join(circle + [circle[0]]) +
                        (f" (with {', '.join(others)} on circles of their own through these)"
                         if others else "") + " (rule: no two units include each other)")
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")))
    parser.add_argument("--rules")
    args = parser.parse_args()
    rules = args.rules or os.path.join(args.root, "docs", "architecture.md")
    problems = check(args.root, rules)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} broken layering rule(s)")
        return 1
    print("every include keeps to docs/architecture.md")
    return 0


if __name__ == "__main__":
    sys.exit(main())
