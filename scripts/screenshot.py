#!/usr/bin/python3
"""Renders a tmux capture (capture-pane -p -e) to a PNG, for the README's screenshot.
Usage: tmux capture-pane -p -e -t PANE | scripts/screenshot.py OUT.png
Needs Debian's python3-pil and fonts-dejavu-core."""
import re
import sys

from PIL import Image, ImageDraw, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
# The PC's sixteen colours, in ANSI order.
PALETTE = [(0, 0, 0), (170, 0, 0), (0, 170, 0), (170, 85, 0), (0, 0, 170), (170, 0, 170), (0, 170, 170),
           (170, 170, 170), (85, 85, 85), (255, 85, 85), (85, 255, 85), (255, 255, 85), (85, 85, 255),
           (255, 85, 255), (85, 255, 255), (255, 255, 255)]
COLS, ROWS, SIZE = 80, 25, 16


def cells(text):
    fg, bg, bold = 7, 0, False
    for line in text.split("\n")[:ROWS]:
        row = []
        for part in re.split(r"(\x1b\[[0-9;]*m)", line):
            if part.startswith("\x1b["):
                codes = [int(c) if c else 0 for c in part[2:-1].split(";")]
                i = 0
                while i < len(codes):
                    c = codes[i]
                    if c == 0:
                        fg, bg, bold = 7, 0, False
                    elif c == 1:
                        bold = True
                    elif c == 22:
                        bold = False
                    elif 30 <= c <= 37:
                        fg = c - 30
                    elif 90 <= c <= 97:
                        fg = c - 90 + 8
                    elif c == 39:
                        fg = 7
                    elif 40 <= c <= 47:
                        bg = c - 40
                    elif 100 <= c <= 107:
                        bg = c - 100 + 8
                    elif c == 49:
                        bg = 0
                    elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
                        if c == 38:
                            fg = codes[i + 2] % 16
                        else:
                            bg = codes[i + 2] % 16
                        i += 2
                    i += 1
            else:
                for ch in part:
                    row.append((ch, fg + 8 if bold and fg < 8 else fg, bg))
        yield row


def main():
    regular, bold = ImageFont.truetype(FONT, SIZE), ImageFont.truetype(BOLD, SIZE)
    width, height = int(regular.getlength("M")), SIZE + 4
    image = Image.new("RGB", (COLS * width + 16, ROWS * height + 16), PALETTE[0])
    draw = ImageDraw.Draw(image)
    for y, row in enumerate(cells(sys.stdin.read())):
        for x, (ch, fg, bg) in enumerate(row[:COLS]):
            left, top = 8 + x * width, 8 + y * height
            draw.rectangle([left, top, left + width, top + height], fill=PALETTE[bg])
            draw.text((left, top + 1), ch, font=bold if fg >= 8 else regular, fill=PALETTE[fg])
    image.save(sys.argv[1])


if __name__ == "__main__":
    main()
