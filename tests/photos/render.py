#!/usr/bin/python3
"""Renders printed maths lines to a photo-like picture for the picture tests.

    render.py OUT --lines "3x + 5 = 20" ["2x = 8" ...] [--numbered]
              [--rotate DEG] [--noise N] [--width PX] [--format png|jpeg]
              [--size PT] [--seed S] [--page WxH]

Each --lines argument is one printed line, in order. --numbered writes
"1. ", "2. " ... before them, like a worksheet. --rotate turns the page by
DEG degrees (anticlockwise), --noise adds grey speckle of strength N (0-64),
--width scales the finished picture to PX pixels wide. --page WxH puts the
lines on a page of that many pixels (like a phone photo of a sheet) before
the rest. The format follows
--format, or else OUT's extension. Needs python3-pil and fonts-dejavu-core.
"""
import argparse
import random
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def render(lines, numbered, size):
    font = ImageFont.truetype(FONT, size)
    texts = [f"{i + 1}. {t}" if numbered else t for i, t in enumerate(lines)]
    gap = size // 2 if not numbered else size
    widths = [font.getbbox(t)[2] for t in texts] or [size]
    margin = size * 2
    w = max(widths) + 2 * margin
    h = len(texts) * (size + gap) + 2 * margin
    page = Image.new("L", (w, h), 250)
    draw = ImageDraw.Draw(page)
    y = margin
    for t in texts:
        draw.text((margin, y), t, font=font, fill=20)
        y += size + gap
    return page


def main():
    ap = argparse.ArgumentParser(description="Render printed maths lines to a picture.")
    ap.add_argument("out")
    ap.add_argument("--lines", nargs="+", required=True)
    ap.add_argument("--numbered", action="store_true")
    ap.add_argument("--rotate", type=float, default=0.0)
    ap.add_argument("--noise", type=int, default=0)
    ap.add_argument("--width", type=int, default=0)
    ap.add_argument("--format", choices=["png", "jpeg"])
    ap.add_argument("--size", type=int, default=48)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--page")
    a = ap.parse_args()

    page = render(a.lines, a.numbered, a.size)
    if a.page:
        pw, ph = (int(v) for v in a.page.lower().split("x"))
        sheet = Image.new("L", (pw, ph), 235)
        sheet.paste(page, ((pw - page.size[0]) // 2, (ph - page.size[1]) // 3))
        page = sheet
    if a.rotate:
        page = page.rotate(a.rotate, resample=Image.BICUBIC, expand=True, fillcolor=250)
    if a.noise:
        rnd = random.Random(a.seed)
        px = page.load()
        w, h = page.size
        for _ in range(w * h // 12):
            x, y = rnd.randrange(w), rnd.randrange(h)
            px[x, y] = max(0, min(255, px[x, y] + rnd.randint(-a.noise, a.noise)))
        page = page.filter(ImageFilter.GaussianBlur(0.6))
    if a.width:
        h = max(1, round(page.size[1] * a.width / page.size[0]))
        page = page.resize((a.width, h), Image.LANCZOS)
    fmt = a.format or ("jpeg" if a.out.lower().endswith((".jpg", ".jpeg")) else "png")
    page.convert("RGB").save(a.out, "JPEG" if fmt == "jpeg" else "PNG", quality=85)
    return 0


if __name__ == "__main__":
    sys.exit(main())
