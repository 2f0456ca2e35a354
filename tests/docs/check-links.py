#!/usr/bin/env python3
"""Checks the README and every page under docs/: each relative link and picture points at a file
of the repository (and, with #anchor, at a heading of that page), each repository path named in
`code` exists, and every page is reachable from the README. Prints one line per broken reference
and exits 1 if there is any. Usage: check-links.py <repository>"""
import glob
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else '.')
# The folders of ours that the text names as paths; anything else in code spans (build/, out/,
# reports/<name>/) is output, not a file of the repository.
own_folders = ('plugin', 'ui', 'handoff', 'harness', 'process', 'input', 'measuring', 'hosting',
               'reporting', 'programs', 'tests', 'bench', 'scripts', 'cmake', 'sanitizers', 'docs')
repo_path = re.compile(r'^(?:%s)/[\w./*-]*$' % '|'.join(own_folders))
link = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)\)')
code_span = re.compile(r'`([^`\n]+)`')


def without_fences(text):
    """The text outside ``` blocks: a usage block's paths are examples, not references."""
    return re.sub(r'^```.*?^```', '', text, flags=re.M | re.S)


def anchors(path):
    """GitHub's anchors of a page's headings: lower case, punctuation dropped, spaces to dashes."""
    result = set()
    for heading in re.findall(r'^#+\s+(.*)$', without_fences(open(path, encoding='utf-8').read()), flags=re.M):
        slug = re.sub(r'[^\w\- ]', '', heading.strip().lower()).replace(' ', '-')
        result.add(slug)
    return result


pages = [os.path.join(root, 'README.md')] + sorted(glob.glob(os.path.join(root, 'docs', '*.md')))
problems = []
reached = {os.path.join(root, 'README.md')}
for page in pages:
    text = without_fences(open(page, encoding='utf-8').read())
    name = os.path.relpath(page, root)
    for target in link.findall(text):
        if re.match(r'^[a-z]+:', target):
            continue
        file_part, _, anchor = target.partition('#')
        resolved = os.path.normpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
        if not resolved.startswith(root + os.sep) or not os.path.exists(resolved):
            problems.append(f'{name}: link to {target}: no such file')
            continue
        reached.add(resolved)
        if anchor and anchor not in anchors(resolved):
            problems.append(f'{name}: link to {target}: no such heading')
    for span in code_span.findall(text):
        for word in span.split():
            word = word.strip('"\'(),;:')
            if repo_path.match(word) and not glob.glob(os.path.join(root, word)):
                problems.append(f'{name}: `{word}` does not exist')

for page in pages:
    if page not in reached:
        problems.append(f'{os.path.relpath(page, root)}: no link reaches it from the README')

for problem in problems:
    print(problem)
print(f'{len(pages)} pages checked, {len(problems)} broken references')
sys.exit(1 if problems else 0)
