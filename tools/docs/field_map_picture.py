#!/usr/bin/python3
"""Makes docs/field-map-rotation.png: a field-rotated star field as a camera
records it (each star's light summed along its own arc about a centre above
the frame), measured with `destreak-cli --estimate --map-out`, with the map
drawn over it: each region's step as a line through its centre, its length
and stars beside it, the region borders dotted.

    tools/docs/field_map_picture.py build/app/destreak-cli docs/field-map-rotation.png
"""
import json
import math
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image, ImageDraw


def rotation_field(w=1200, h=900, stars=900, seed=4, turn_deg=150):
    rng = np.random.default_rng(seed)
    cx, cy = w / 2, -max(0.02 * h, (w / 2) / math.tan(math.radians(turn_deg) / 2))
    r_min, r_max = -cy, math.hypot(w / 2, h - cy)
    light = np.zeros((h, w))
    yy, xx = np.mgrid[0:h, 0:w]
    sigma = 3 / 2.3548
    for _ in range(stars):
        x, y = rng.uniform(12, w - 12), rng.uniform(12, h - 12)
        r = math.hypot(x - cx, y - cy)
        length = 3 + 12 * (r - r_min) / (r_max - r_min)
        angle = math.atan2(y - cy, x - cx) + math.pi / 2
        peak = 12 * (180 / 12) ** rng.uniform()
        x0, x1 = int(max(0, x - 14)), int(min(w, x + 15))
        y0, y1 = int(max(0, y - 14)), int(min(h, y + 15))
        box = np.zeros((y1 - y0, x1 - x0))
        steps = max(2, int(length * 4))
        for t in np.linspace(-length / 2, length / 2, steps):
            px, py = x + t * math.cos(angle), y + t * math.sin(angle)
            box += np.exp(-((xx[y0:y1, x0:x1] - px) ** 2 + (yy[y0:y1, x0:x1] - py) ** 2) / (2 * sigma ** 2))
        light[y0:y1, x0:x1] += box * peak / max(box.max(), 1e-9)
    sky = 40 + 0.02 * (xx + yy)
    grey = rng.poisson(np.clip((sky + light) * 2, 0, None)) / 2 + rng.normal(0, 1.2, (h, w))
    return np.clip(np.round(grey), 0, 255).astype(np.uint8)


def main():
    cli, out = sys.argv[1], Path(sys.argv[2])
    grey = rotation_field()
    with tempfile.TemporaryDirectory() as tmp:
        bmp = Path(tmp) / "rotation.bmp"
        Image.fromarray(grey).convert("RGB").save(bmp)
        mapfile = Path(tmp) / "rotation.json"
        subprocess.run([cli, "--estimate", "--map-out", str(mapfile), str(bmp)], check=True, stdout=subprocess.DEVNULL)
        field = json.loads(mapfile.read_text())
    # A stretch that shows the trails, then the map over it.
    # The sky (and its noise) goes black, so the trails stand out.
    sky = np.median(grey)
    shown = np.clip((grey.astype(float) - sky - 6) * 5, 0, 255).astype(np.uint8)
    picture = Image.fromarray(shown).convert("RGB")
    draw = ImageDraw.Draw(picture)
    w, h, cols, rows = field["widthPx"], field["heightPx"], field["columns"], field["rows"]
    for c in range(1, cols):
        x = c * w / cols
        for y in range(0, h, 8):
            draw.line([(x, y), (x, y + 3)], fill=(90, 140, 255))
    for r in range(1, rows):
        y = r * h / rows
        for x in range(0, w, 8):
            draw.line([(x, y), (x + 3, y)], fill=(90, 140, 255))
    for region in field["regions"]:
        x, y, sx, sy = region["x"], region["y"], region["stepX"], region["stepY"]
        k = 3  # drawn three times as long as the step, to be seen
        draw.line([(x - k * sx / 2, y - k * sy / 2), (x + k * sx / 2, y + k * sy / 2)], fill=(255, 200, 40), width=3)
        draw.ellipse([x - 3, y - 3, x + 3, y + 3], fill=(255, 80, 40))
        draw.text((x + 6, y + 6), f"({sx}, {sy}) {region['stars']}*", fill=(255, 255, 255))
    draw.text((8, 8), f"{field['reason']}", fill=(255, 255, 255))
    # In 32 colours: a small file for the README.
    picture.quantize(colors=32).save(out, optimize=True)


if __name__ == "__main__":
    main()
