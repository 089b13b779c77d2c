#!/usr/bin/env python3
"""Prints the text of a page's body as a browser's DOM holds it (read from standard input, the output of a
browser's --dump-dom): the text of every node outside style and script elements, a <br> as a line feed.

Usage: html_page_text.py < DOM.html
"""
import html.parser
import sys


class BodyText(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.in_body = False
        self.skipping = 0
        self.parts = []

    def handle_starttag(self, tag, attrs):
        if tag == "body":
            self.in_body = True
        elif tag in ("style", "script"):
            self.skipping += 1
        elif tag == "br" and self.in_body:
            self.parts.append("\n")

    def handle_endtag(self, tag):
        if tag in ("style", "script"):
            self.skipping -= 1
        elif tag == "body":
            self.in_body = False

    def handle_data(self, data):
        if self.in_body and not self.skipping:
            self.parts.append(data)


parser = BodyText()
parser.feed(sys.stdin.buffer.read().decode("utf-8"))
sys.stdout.buffer.write("".join(parser.parts).encode("utf-8"))
