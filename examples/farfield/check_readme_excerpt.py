#!/usr/bin/python3
"""Checks that README.md shows the marked part of an example program as it
is: the lines between "// [README: ...]" and "// [README end]", without
their common indentation, as a Markdown code block (indented by four
spaces). So the README's code is the code the test suite builds and runs.
Usage: check_readme_excerpt.py SOURCE README"""
import sys


def excerpt(source):
    lines, inside = [], False
    for line in open(source).read().splitlines():
        if "// [README end]" in line:
            inside = False
        elif inside:
            lines.append(line)
        elif "// [README: " in line:
            inside = True
    indent = min(len(l) - len(l.lstrip()) for l in lines if l.strip())
    return "".join(("    " + l[indent:] if l.strip() else "") + "\n" for l in lines)


def main():
    source, readme = sys.argv[1:3]
    part = excerpt(source)
    if part not in open(readme).read():
        sys.exit("README.md does not show this part of %s as it is:\n%s" % (source, part))


if __name__ == "__main__":
    main()
