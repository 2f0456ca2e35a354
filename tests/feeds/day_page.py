"""A logged day's report.html as its document tree gives it: the texts a reader sees (markup
from outside would be elements here, not text), each section's table rows, the pictures and
whether the page reloads itself."""

import base64
from html.parser import HTMLParser


class _Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = set()
        self.reloads = False
        self.policy = ""
        self.texts = {}        # element id -> its text
        self.rows = {}         # section id -> [[cell text, ...], ...] of its table's body
        self.pictures = []     # the decoded bytes of each embedded picture
        self.images = 0        # every img element, embedded or not
        self._section = None
        self._ids = []         # (tag, id) of the open elements that have an id
        self._cell = None
        self._in_body_rows = False

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.add(tag)
        if tag == "meta" and a.get("http-equiv") == "refresh":
            self.reloads = True
        if tag == "meta" and a.get("http-equiv") == "Content-Security-Policy":
            self.policy = a.get("content", "")
        if tag == "section":
            self._section = a.get("id")
        if tag == "tbody":
            self._in_body_rows = True
        if tag == "tr" and self._in_body_rows:
            self.rows.setdefault(self._section, []).append([])
        if tag == "td" and self._in_body_rows:
            self._cell = ""
        if tag == "img":
            self.images += 1
        if tag == "img" and a.get("src", "").startswith("data:image/png;base64,"):
            self.pictures.append(base64.b64decode(a["src"].split(",", 1)[1]))
        if "id" in a:
            self._ids.append((tag, a["id"]))
            self.texts[a["id"]] = ""

    def handle_endtag(self, tag):
        if tag == "tbody":
            self._in_body_rows = False
        if tag == "td" and self._cell is not None:
            self.rows[self._section][-1].append(self._cell)
            self._cell = None
        if self._ids and self._ids[-1][0] == tag:
            self._ids.pop()

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data
        for _, element in self._ids:
            self.texts[element] += data


def read(path):
    page = _Page()
    with open(path, encoding="utf-8") as f:
        page.feed(f.read())
    return page
