#!/usr/bin/env python3
"""Draws the Templates page's product media and writes its two data scripts.

    tools/template_media/make_media.py [--ui DIR] [--only ID ...] [--data-only]

From the one table below it writes, into the page folder (ui/ by default):
  templates-meta.js   TEMPLATE_META: thumbnail flag, category and video id of every template
  hover-clips.js      HOVER_CLIP_IDS and pickHoverClip
  thumbs/<id>.jpg     a still for every template that has one (JPEG, 16:9)
  hover/<id>.webp     a looping animated clip for every template that has one (WebP, 480 x 270)

Everything is drawn from our own shapes and text: a small scene per kind of system (a wall to
climb, a rope to swing on, a bow and its target ...) with a figure posed or animated in it. It
needs ImageMagick's convert, Debian's webp tools (img2webp) and the DejaVu fonts. The output is
the same on every run, so a remade file that did not change shows no difference in git.
"""
import argparse
import base64
import hashlib
import math
import os
import shutil
import subprocess
import sys
import tempfile

# id, title, category, scene, thumbnail, hover clip; kept in the order of the ids.
TEMPLATES = [
    ("bow-and-arrow-combat", "Bow and Arrow Combat", "Combat", "bow", True, True),
    ("climbing-system", "Climbing System", "Locomotion", "climb", True, True),
    ("cover-shooter-system", "Cover Shooter System", "Combat", "cover", True, False),
    ("crawl-and-prone", "Crawl and Prone", "Locomotion", "crawl", True, False),
    ("day-night-cycle", "Day Night Cycle", "Other", "daynight", True, True),
    ("dialogue-system", "Dialogue System", "Other", "dialogue", True, False),
    ("dodge-roll-system", "Dodge Roll System", "Locomotion", "roll", True, True),
    ("door-and-lever-interaction", "Door and Lever Interaction", "Interaction", "door", True, True),
    ("double-jump-and-dash", "Double Jump and Dash", "Locomotion", "jump", True, True),
    ("first-person-movement", "First Person Movement", "Locomotion", "fps", True, False),
    ("glider-flight", "Glider Flight", "Locomotion", "glider", True, True),
    ("grappling-hook", "Grappling Hook", "Locomotion", "grapple", True, True),
    ("hiding-spots-and-peeking", "Hiding Spots and Peeking", "Interaction", "hide", True, False),
    ("horse-riding-system", "Horse Riding System", "Locomotion", "horse", True, True),
    ("inventory-and-pickups", "Inventory and Pickups", "Interaction", "inventory", True, False),
    ("jetpack-movement", "Jetpack Movement", "Locomotion", "jetpack", True, True),
    ("ladder-climbing", "Ladder Climbing", "Locomotion", "ladder", True, True),
    ("ledge-grab-and-hang", "Ledge Grab and Hang", "Locomotion", "ledge", True, True),
    ("lockpicking-minigame", "Lockpicking Minigame", "Interaction", "lock", False, False),
    ("mantle-and-vault", "Mantle and Vault", "Locomotion", "vault", True, True),
    ("melee-combo-system", "Melee Combo System", "Combat", "melee", True, True),
    ("motion-matching-starter", "Motion Matching Starter", "Locomotion", "run", False, False),
    ("parkour-system", "Parkour System", "Locomotion", "parkour", True, True),
    ("photo-mode", "Photo Mode", "Other", "photo", False, True),
    ("procedural-foot-placement", "Procedural Foot Placement", "Locomotion", "feet", True, False),
    ("rope-swing-traversal", "Rope Swing Traversal", "Locomotion", "rope", True, True),
    ("skateboard-movement", "Skateboard Movement", "Locomotion", "skate", True, True),
    ("slide-and-crouch", "Slide and Crouch", "Locomotion", "slide", True, True),
    ("snowboard-and-ski", "Snowboard and Ski", "Locomotion", "snow", True, False),
    ("spider-wall-walking", "Spider Wall Walking", "Locomotion", "spider", True, False),
    ("stamina-sprint-system", "Stamina Sprint System", "Locomotion", "sprint", True, False),
    ("stealth-takedowns", "Stealth Takedowns", "Interaction", "stealth", True, True),
    ("swimming-and-diving", "Swimming and Diving", "Locomotion", "swim", True, True),
    ("third-person-movement", "Third Person Movement", "Locomotion", "run", True, False),
    ("top-down-click-to-move", "Top-Down Click to Move", "Locomotion", "topdown", True, False),
    ("wall-run-system", "Wall Run System", "Locomotion", "wallrun", True, True),
    ("wingsuit-flight", "Wingsuit Flight", "Locomotion", "wingsuit", True, True),
    ("zipline-traversal", "Zipline Traversal", "Locomotion", "zipline", True, True),
]
# The one still drawn at the smaller size.
SMALL_THUMB = "crawl-and-prone"
THUMB_SIZE, SMALL_SIZE, CLIP_SIZE = (640, 360), (480, 270), (480, 270)
CLIP_FRAMES, CLIP_FRAME_MS = 20, 80
CATEGORY_HUE = {"Locomotion": 205, "Combat": 8, "Interaction": 150, "Other": 270}
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"


def video_id(template_id):
    """An 11-character video id of the video site's alphabet, fixed per template."""
    digest = hashlib.sha256(("skarnel-template-video:" + template_id).encode()).digest()
    return base64.urlsafe_b64encode(digest).decode()[:11]


def seeded(template_id, n):
    """A number in [0, 1) fixed per template and n."""
    digest = hashlib.sha256(f"{template_id}:{n}".encode()).digest()
    return int.from_bytes(digest[:4], "big") / 2**32


# ---- colours --------------------------------------------------------------------------------------


def hsl(h, s, l, a=1.0):
    h = (h % 360) / 360.0
    q = l * (1 + s) if l < 0.5 else l + s - l * s
    p = 2 * l - q

    def channel(t):
        t %= 1.0
        if t < 1 / 6:
            return p + (q - p) * 6 * t
        if t < 1 / 2:
            return q
        if t < 2 / 3:
            return p + (q - p) * (2 / 3 - t) * 6
        return p

    r, g, b = (round(255 * channel(h + d)) for d in (1 / 3, 0, -1 / 3))
    return f"rgba({r},{g},{b},{a:.3f})" if a < 1 else f"#{r:02x}{g:02x}{b:02x}"


class Palette:
    def __init__(self, template_id, category):
        self.hue = CATEGORY_HUE[category] + (seeded(template_id, 1) - 0.5) * 50
        h = self.hue
        self.sky_top, self.sky_low = hsl(h, 0.45, 0.17), hsl(h + 20, 0.55, 0.06)
        self.ground = hsl(h, 0.30, 0.08)
        self.line = hsl(h, 0.5, 0.55, 0.18)
        self.prop = hsl(h, 0.22, 0.24)
        self.prop_edge = hsl(h, 0.35, 0.42)
        self.accent = hsl(h + 180, 0.85, 0.62)
        self.glow = hsl(h + 30, 0.9, 0.6, 0.045)
        self.figure = "#f4f4f4"


# ---- drawing (ImageMagick MVG in a 640 x 360 space) ------------------------------------------------

W, H = 640, 360
GROUND = 272


class Draw:
    def __init__(self):
        self.ops = []

    def add(self, op):
        self.ops.append(op)

    def style(self, fill="none", stroke="none", width=1.0, cap="round", join="round"):
        self.add(f"fill {fill}\nstroke {stroke}\nstroke-width {width:.2f}\nstroke-linecap {cap}\nstroke-linejoin {join}")

    def line(self, x1, y1, x2, y2, stroke, width):
        self.style(stroke=stroke, width=width)
        self.add(f"line {x1:.2f},{y1:.2f} {x2:.2f},{y2:.2f}")

    def poly(self, points, fill, stroke="none", width=1.0, closed=True):
        self.style(fill=fill, stroke=stroke, width=width)
        kind = "polygon" if closed else "polyline"
        self.add(kind + " " + " ".join(f"{x:.2f},{y:.2f}" for x, y in points))

    def circle(self, x, y, r, fill, stroke="none", width=1.0):
        self.style(fill=fill, stroke=stroke, width=width)
        self.add(f"circle {x:.2f},{y:.2f} {x + r:.2f},{y:.2f}")

    def ellipse(self, x, y, rx, ry, fill, stroke="none", width=1.0, a0=0, a1=360):
        self.style(fill=fill, stroke=stroke, width=width)
        self.add(f"ellipse {x:.2f},{y:.2f} {rx:.2f},{ry:.2f} {a0:.1f},{a1:.1f}")

    def rect(self, x1, y1, x2, y2, fill, stroke="none", width=1.0, r=0):
        self.style(fill=fill, stroke=stroke, width=width)
        if r:
            self.add(f"roundrectangle {x1:.2f},{y1:.2f} {x2:.2f},{y2:.2f} {r:.2f},{r:.2f}")
        else:
            self.add(f"rectangle {x1:.2f},{y1:.2f} {x2:.2f},{y2:.2f}")

    def path(self, d, fill="none", stroke="none", width=1.0):
        self.style(fill=fill, stroke=stroke, width=width)
        self.add(f"path '{d}'")

    def push(self, tx=0, ty=0, rotate=0):
        self.add(f"push graphic-context\ntranslate {tx:.2f},{ty:.2f}\nrotate {rotate:.2f}")

    def pop(self):
        self.add("pop graphic-context")

    def mvg(self, scale):
        return f"push graphic-context\nscale {scale:.5f},{scale:.5f}\n" + "\n".join(self.ops) + "\npop graphic-context\n"


def pt(x, y, angle, length):
    """The end of a segment from (x, y) at `angle` degrees from straight down (forward positive)."""
    a = math.radians(angle)
    return x + length * math.sin(a), y + length * math.cos(a)


def figure(d, x, y, h, pose, color, face=1):
    """A figure whose hip stands at (x, y), h tall standing. `pose` holds angles in degrees:
    lean (torso from upright, forward positive), and for each limb its upper and lower segment's
    angle from straight down: arm_f, fore_f, arm_b, fore_b, leg_f, shin_f, leg_b, shin_b.
    face -1 mirrors it to face left."""
    p = {"lean": 0, "arm_f": 15, "fore_f": 25, "arm_b": -15, "fore_b": -5, "leg_f": 8, "shin_f": 4,
         "leg_b": -8, "shin_b": -12, **pose}
    a = lambda k: p[k] * face  # noqa: E731
    torso, head = 0.34 * h, 0.095 * h
    upper, lower, thigh, shin = 0.17 * h, 0.16 * h, 0.23 * h, 0.23 * h
    width = 0.075 * h
    lean = math.radians(p["lean"] * face)
    sx, sy = x + torso * math.sin(lean), y - torso * math.cos(lean)
    hx, hy = sx + (head + 0.03 * h) * math.sin(lean), sy - (head + 0.03 * h) * math.cos(lean)
    back = hsl(0, 0, 0.72)

    def limb(ox, oy, k1, k2, l1, l2, col):
        ex, ey = pt(ox, oy, a(k1), l1)
        fx, fy = pt(ex, ey, a(k2), l2)
        d.style(stroke=col, width=width)
        d.add(f"polyline {ox:.2f},{oy:.2f} {ex:.2f},{ey:.2f} {fx:.2f},{fy:.2f}")
        return fx, fy

    limb(sx, sy, "arm_b", "fore_b", upper, lower, back)
    feet = [limb(x, y, "leg_b", "shin_b", thigh, shin, back)]
    d.line(x, y, sx, sy, color, width * 1.25)
    feet.append(limb(x, y, "leg_f", "shin_f", thigh, shin, color))
    hand = limb(sx, sy, "arm_f", "fore_f", upper, lower, color)
    d.circle(hx, hy, head, color)
    return {"hand": hand, "feet": feet, "head": (hx, hy), "shoulder": (sx, sy)}


def run_pose(t, speed=1.0, lean=12):
    s = math.sin(2 * math.pi * t)
    c = math.cos(2 * math.pi * t)
    return {"lean": lean, "leg_f": 34 * s * speed, "shin_f": 34 * s * speed - 30 - 25 * max(0, c),
            "leg_b": -34 * s * speed, "shin_b": -34 * s * speed - 30 - 25 * max(0, -c),
            "arm_f": -40 * s * speed, "fore_f": -40 * s * speed + 70, "arm_b": 40 * s * speed,
            "fore_b": 40 * s * speed + 70}


def ground(d, pal, y=GROUND, vanish=(W / 2, GROUND - 40)):
    d.rect(0, y, W, H, pal.ground)
    vx, vy = vanish
    for i in range(-8, 9):
        d.line(vx + i * 26, y, vx + i * 150, H, pal.line, 1)
    gap = 10
    yy = y + 6
    while yy < H:
        d.line(0, yy, W, yy, pal.line, 1)
        gap *= 1.45
        yy += gap


def sky(d, pal, template_id):
    x = 120 + seeded(template_id, 2) * 400
    for k in range(9):
        d.circle(x, 96, 160 - 16 * k, pal.glow)
    for i in range(14):
        sx, sy = seeded(template_id, 10 + i) * W, seeded(template_id, 40 + i) * 170
        d.circle(sx, sy, 1.2, "rgba(255,255,255,0.35)")


def speed_lines(d, x, y, pal, n=4, length=70):
    for i in range(n):
        d.line(x - length - i * 8, y - 18 + i * 12, x - 12 - i * 8, y - 18 + i * 12, pal.accent, 2)


# ---- the scenes: each draws itself at phase t (0 for the still) ------------------------------------


def scene_run(d, pal, t, tid):
    ground(d, pal)
    x = 300 + 10 * math.sin(2 * math.pi * t)
    bob = 4 * abs(math.sin(2 * math.pi * t))
    speed_lines(d, x - 30, GROUND - 80, pal)
    figure(d, x, GROUND - 92 - bob, 180, run_pose(t), pal.figure)


def scene_sprint(d, pal, t, tid):
    scene_run(d, pal, t, tid)
    d.rect(420, 34, 600, 48, "rgba(0,0,0,0.45)", pal.prop_edge, 1.5, 4)
    fill = 0.35 + 0.3 * (0.5 + 0.5 * math.cos(2 * math.pi * t))
    d.rect(423, 37, 423 + 174 * fill, 45, pal.accent, r=3)


def scene_climb(d, pal, t, tid):
    d.poly([(330, 0), (640, 0), (640, 360), (300, 360), (320, 220), (290, 120)], pal.prop, pal.prop_edge, 2)
    for i in range(16):
        hx, hy = 330 + seeded(tid, 70 + i) * 280, 20 + seeded(tid, 90 + i) * 320
        d.ellipse(hx, hy, 7, 5, pal.accent)
    y = 260 - 60 * t
    s = math.sin(2 * math.pi * t)
    figure(d, 350, y, 170, {"lean": -4, "arm_f": 175 + 25 * s, "fore_f": 170 + 20 * s, "arm_b": 160 - 25 * s,
                            "fore_b": 185 - 20 * s, "leg_f": 35 + 25 * s, "shin_f": -10, "leg_b": 35 - 25 * s,
                            "shin_b": -15}, pal.figure)


def scene_ladder(d, pal, t, tid):
    ground(d, pal)
    d.line(280, 0, 280, GROUND + 10, pal.prop_edge, 7)
    d.line(370, 0, 370, GROUND + 10, pal.prop_edge, 7)
    off = (t * 44) % 44
    y = -20 + off
    while y < GROUND:
        d.line(280, y, 370, y, pal.prop_edge, 5)
        y += 44
    s = math.sin(2 * math.pi * t)
    figure(d, 326, 190, 165, {"arm_f": 170 + 15 * s, "fore_f": 180, "arm_b": 170 - 15 * s, "fore_b": 180,
                              "leg_f": 20 + 25 * s, "shin_f": -15, "leg_b": 20 - 25 * s, "shin_b": -15}, pal.figure)


def scene_ledge(d, pal, t, tid):
    d.rect(0, 0, W, 120, pal.prop, pal.prop_edge, 2)
    d.rect(0, 112, W, 122, pal.prop_edge)
    sw = 14 * math.sin(2 * math.pi * t)
    x = 260 + 120 * t
    figure(d, x, 255, 175, {"lean": sw * 0.3, "arm_f": 178, "fore_f": 180, "arm_b": 182, "fore_b": 180,
                            "leg_f": sw + 6, "shin_f": sw - 2, "leg_b": sw - 8, "shin_b": sw - 14}, pal.figure)


def scene_vault(d, pal, t, tid):
    ground(d, pal)
    d.rect(270, GROUND - 70, 380, GROUND, pal.prop, pal.prop_edge, 2, 4)
    x = 160 + 320 * t
    arc = max(0.0, math.sin(math.pi * t))
    y = GROUND - 92 - 80 * arc
    pose = run_pose(t) if arc < 0.35 else {"lean": 40, "arm_f": 150, "fore_f": 175, "arm_b": 140, "fore_b": 170,
                                           "leg_f": 70, "shin_f": 20, "leg_b": 85, "shin_b": 40}
    figure(d, x, y, 175, pose, pal.figure)


def scene_parkour(d, pal, t, tid):
    for x1, x2, top in ((0, 230, 230), (330, 640, 200)):
        d.rect(x1, top, x2, H, pal.prop, pal.prop_edge, 2)
        for wx in range(x1 + 20, x2 - 30, 46):
            for wy in range(top + 22, H, 40):
                d.rect(wx, wy, wx + 22, wy + 18, pal.line)
    x = 150 + 330 * t
    arc = math.sin(math.pi * min(1.0, max(0.0, (t - 0.1) / 0.8)))
    figure(d, x, 178 - 60 * arc + (0 if t < 0.5 else -30 * (t - 0.5)), 150,
           {"lean": 25, "arm_f": 130, "fore_f": 150, "arm_b": -60, "fore_b": -20, "leg_f": 80, "shin_f": 10,
            "leg_b": -30, "shin_b": -60}, pal.figure)


def scene_jump(d, pal, t, tid):
    ground(d, pal)
    x = 150 + 340 * t
    y = GROUND - 95 - 70 * abs(math.sin(2 * math.pi * t))
    for k in range(1, 4):
        d.circle(x - 26 * k, y - 40 + 6 * k, 16 - 3 * k, hsl(pal.hue + 180, 0.8, 0.6, 0.25))
    figure(d, x, y, 170, {"lean": 20, "arm_f": 140, "fore_f": 100, "arm_b": -80, "fore_b": -30, "leg_f": 90,
                          "shin_f": 10, "leg_b": 30, "shin_b": -40}, pal.figure)
    d.ellipse(x, GROUND + 6, 30, 6, "rgba(0,0,0,0.35)")


def scene_slide(d, pal, t, tid):
    ground(d, pal)
    x = 170 + 300 * t
    speed_lines(d, x - 30, GROUND - 30, pal, 5, 90)
    figure(d, x, GROUND - 22, 170, {"lean": -55, "arm_f": -110, "fore_f": -90, "arm_b": -140, "fore_b": -120,
                                    "leg_f": 95, "shin_f": 92, "leg_b": 70, "shin_b": 110}, pal.figure)


def scene_crawl(d, pal, t, tid):
    ground(d, pal)
    for i in range(9):
        gx = 40 + i * 70
        d.poly([(gx, GROUND + 8), (gx + 12, GROUND - 40), (gx + 24, GROUND + 8)], hsl(pal.hue + 60, 0.4, 0.2))
    s = math.sin(2 * math.pi * t)
    x = 250 + 140 * t
    figure(d, x, GROUND - 12, 170, {"lean": 88, "arm_f": 130 + 30 * s, "fore_f": 150, "arm_b": 130 - 30 * s,
                                    "fore_b": 150, "leg_f": -85, "shin_f": -70 + 20 * s, "leg_b": -95,
                                    "shin_b": -75 - 20 * s}, pal.figure)


def scene_roll(d, pal, t, tid):
    ground(d, pal)
    x = 180 + 280 * t
    d.push(x, GROUND - 62, 360 * t)
    figure(d, 0, 10, 150, {"lean": 60, "arm_f": 130, "fore_f": 40, "arm_b": 120, "fore_b": 30, "leg_f": 150,
                           "shin_f": 20, "leg_b": 140, "shin_b": 10}, pal.figure)
    d.pop()
    for k in range(1, 5):
        d.circle(x - 34 * k, GROUND - 40, 12 - 2 * k, hsl(pal.hue + 180, 0.8, 0.6, 0.22))


def scene_feet(d, pal, t, tid):
    d.rect(0, GROUND, W, H, pal.ground)
    steps = [(0, GROUND), (210, GROUND), (210, GROUND - 28), (300, GROUND - 28), (300, GROUND - 56), (390, GROUND - 56),
             (390, GROUND - 84), (640, GROUND - 84), (640, H), (0, H)]
    d.poly(steps, pal.prop, pal.prop_edge, 2)
    x = 300
    parts = figure(d, x, GROUND - 140, 170, {"lean": 6, "leg_f": 12, "shin_f": -6, "leg_b": -6, "shin_b": -2},
                   pal.figure)
    for fx, fy in parts["feet"]:
        d.circle(fx, fy + 2, 9 + 3 * math.sin(2 * math.pi * t), "none", pal.accent, 2)


def scene_rope(d, pal, t, tid):
    ground(d, pal)
    px, py = 320, -20
    swing = 38 * math.sin(2 * math.pi * t)
    hx, hy = pt(px, py, swing, 200)
    parts = figure(d, hx - 2, hy + 100, 165, {"lean": -swing * 0.6, "arm_f": 180 + swing, "fore_f": 180 + swing,
                                      "arm_b": 176 + swing, "fore_b": 178 + swing, "leg_f": 25 - swing * 0.5,
                                      "shin_f": -20, "leg_b": 10 - swing * 0.5, "shin_b": -30}, pal.figure)
    d.line(px, py, *parts["hand"], pal.prop_edge, 4)


def scene_grapple(d, pal, t, tid):
    ground(d, pal)
    d.rect(470, 0, 640, 90, pal.prop, pal.prop_edge, 2)
    ax, ay = 520, 90
    x = 150 + 220 * t
    y = 220 - 120 * t
    parts = figure(d, x, y, 160, {"lean": 30, "arm_f": 140, "fore_f": 135, "leg_f": 40, "shin_f": -20,
                                  "leg_b": -20, "shin_b": -50}, pal.figure)
    hx, hy = parts["hand"]
    d.line(hx, hy, ax, ay, pal.accent, 2.5)
    d.circle(ax, ay, 6, pal.accent)


def scene_zipline(d, pal, t, tid):
    ground(d, pal)
    x1, y1, x2, y2 = 40, 30, 620, 230
    d.line(x1, y1, x2, y2, pal.prop_edge, 3)
    k = 0.15 + 0.7 * t
    cx, cy = x1 + (x2 - x1) * k, y1 + (y2 - y1) * k
    d.line(cx - 10, cy, cx + 10, cy + 4, pal.accent, 5)
    parts = figure(d, cx - 4, cy + 112, 160, {"lean": -8, "arm_f": 185, "fore_f": 180, "arm_b": 175, "fore_b": 178,
                                      "leg_f": 50, "shin_f": 20, "leg_b": 30, "shin_b": -10}, pal.figure)
    d.line(cx, cy + 2, *parts["hand"], pal.accent, 3)


def scene_swim(d, pal, t, tid):
    d.rect(0, 150, W, H, hsl(pal.hue, 0.55, 0.14))
    for row in range(5):
        pts = [(x, 150 + row * 40 + 5 * math.sin(x / 40 + 2 * math.pi * t + row)) for x in range(0, W + 20, 20)]
        d.poly(pts, "none", hsl(pal.hue, 0.6, 0.5, 0.35), 2, closed=False)
    s = math.sin(2 * math.pi * t)
    x = 220 + 160 * t
    figure(d, x, 200, 170, {"lean": 85, "arm_f": 180 + 180 * t, "fore_f": 190 + 180 * t, "arm_b": 360 * t,
                            "fore_b": 360 * t + 10, "leg_f": -80 + 12 * s, "shin_f": -84 + 12 * s,
                            "leg_b": -100 - 12 * s, "shin_b": -96 - 12 * s}, pal.figure)
    for k in range(4):
        d.circle(x + 70 + 10 * k, 172 - 14 * ((t * 4 + k) % 4), 3, "rgba(255,255,255,0.5)")


def scene_glider(d, pal, t, tid):
    for i in range(3):
        cx = (seeded(tid, 200 + i) * W + 200 * t) % (W + 200) - 100
        cy = 240 + 40 * i
        d.ellipse(cx, cy, 90, 18, "rgba(255,255,255,0.07)")
    x, y = 230 + 180 * t, 150 + 12 * math.sin(2 * math.pi * t)
    d.poly([(x - 110, y - 40), (x + 110, y - 40), (x + 20, y - 90)], pal.accent, "rgba(255,255,255,0.8)", 2)
    d.line(x - 10, y - 80, x, y - 10, pal.prop_edge, 2)
    figure(d, x, y + 50, 140, {"lean": 70, "arm_f": 175, "fore_f": 180, "arm_b": 185, "fore_b": 185, "leg_f": -75,
                               "shin_f": -80, "leg_b": -90, "shin_b": -95}, pal.figure)


def mountains(d, pal, tid, shift=0.0):
    pts = [(0, H)]
    for i in range(9):
        pts.append(((i * 90 - shift) % (W + 90) - 45, 230 - seeded(tid, 300 + i) * 90))
    pts.sort()
    d.poly([(0, H)] + [(x, y) for x, y in pts if x >= -50] + [(W, H)], hsl(pal.hue, 0.25, 0.1))


def scene_wingsuit(d, pal, t, tid):
    mountains(d, pal, tid, 120 * t)
    x, y = 320, 140 + 10 * math.sin(2 * math.pi * t)
    d.poly([(x - 60, y - 62), (x + 52, y - 6), (x - 70, y + 4)], hsl(pal.hue + 180, 0.85, 0.55, 0.85))
    figure(d, x, y, 160, {"lean": 80, "arm_f": 135, "fore_f": 130, "arm_b": 140, "fore_b": 135, "leg_f": -80,
                          "shin_f": -85, "leg_b": -96, "shin_b": -100}, pal.figure)
    speed_lines(d, x - 80, y - 30, pal, 5, 80)


def scene_jetpack(d, pal, t, tid):
    ground(d, pal)
    x, y = 320, 150 - 20 * math.sin(2 * math.pi * t)
    d.rect(x - 30, y - 70, x - 10, y - 20, pal.prop_edge, r=4)
    flame = 30 + 14 * math.sin(8 * math.pi * t)
    d.poly([(x - 30, y - 18), (x - 10, y - 18), (x - 20, y - 18 + flame)], "#ffb347")
    d.poly([(x - 26, y - 18), (x - 14, y - 18), (x - 20, y - 18 + flame * 0.6)], "#fff3c4")
    figure(d, x, y, 165, {"lean": 4, "arm_f": 30, "fore_f": 60, "arm_b": -10, "fore_b": 20, "leg_f": 10,
                          "shin_f": 0, "leg_b": -4, "shin_b": -10}, pal.figure)
    d.ellipse(x, GROUND + 6, 40 + 10 * math.sin(2 * math.pi * t), 6, "rgba(0,0,0,0.35)")


def scene_horse(d, pal, t, tid):
    ground(d, pal)
    s = math.sin(2 * math.pi * t)
    x, y = 310, GROUND - 88 - 4 * abs(s)
    body = hsl(pal.hue + 20, 0.25, 0.72)
    for lx, ph in ((-55, 0), (-40, 0.5), (45, 0.25), (60, 0.75)):
        a = 30 * math.sin(2 * math.pi * (t + ph))
        ex, ey = pt(x + lx, y + 12, a, 42)
        fx, fy = pt(ex, ey, a - 20, 40)
        d.style(stroke=body, width=10)
        d.add(f"polyline {x + lx:.2f},{y + 12:.2f} {ex:.2f},{ey:.2f} {fx:.2f},{fy:.2f}")
    d.ellipse(x, y, 80, 28, body)
    d.poly([(x + 60, y - 10), (x + 95, y - 62), (x + 120, y - 58), (x + 82, y + 6)], body)
    d.ellipse(x + 118, y - 52, 22, 11, body)
    d.poly([(x - 78, y - 8), (x - 112, y + 30 + 6 * s), (x - 92, y + 30 + 6 * s)], body)
    figure(d, x + 5, y - 30, 130, {"lean": 10 + 3 * s, "arm_f": 120, "fore_f": 90, "arm_b": 110, "fore_b": 80,
                                   "leg_f": 40, "shin_f": -5, "leg_b": 40, "shin_b": -5}, pal.figure)


def scene_skate(d, pal, t, tid):
    ground(d, pal)
    d.path("M 430 272 Q 560 272 600 150 L 640 150 L 640 272 Z", pal.prop, pal.prop_edge, 2)
    x = 180 + 200 * t
    lift = 30 * max(0.0, math.sin(2 * math.pi * t)) if t > 0.5 else 0
    d.push(x, GROUND - 14 - lift, -8 * math.sin(2 * math.pi * t))
    d.rect(-45, -4, 45, 4, pal.accent, r=3)
    d.circle(-30, 9, 5, pal.prop_edge)
    d.circle(30, 9, 5, pal.prop_edge)
    figure(d, 0, -80, 150, {"lean": 8, "arm_f": 80, "fore_f": 100, "arm_b": -70, "fore_b": -90, "leg_f": 25,
                            "shin_f": -5, "leg_b": -25, "shin_b": 0}, pal.figure)
    d.pop()


def scene_snow(d, pal, t, tid):
    d.poly([(0, 120), (W, 300), (W, H), (0, H)], "#dfe7ef")
    for i in range(30):
        sx = (seeded(tid, 400 + i) * W - 60 * t * (1 + i % 3)) % W
        sy = (seeded(tid, 440 + i) * H + 120 * t) % H
        d.circle(sx, sy, 1.5 + i % 2, "rgba(255,255,255,0.8)")
    x = 300
    y = 120 + (x / W) * 180 - 80
    d.push(x, y + 78, 15)
    d.rect(-50, -4, 50, 4, pal.accent, r=3)
    d.pop()
    figure(d, x, y, 150, {"lean": 20, "arm_f": 70, "fore_f": 90, "arm_b": -60, "fore_b": -80, "leg_f": 30,
                          "shin_f": -5, "leg_b": -10, "shin_b": 10}, "#1b1b1b")


def scene_spider(d, pal, t, tid):
    d.rect(0, 0, 200, H, pal.prop, pal.prop_edge, 2)
    for i in range(6):
        d.line(0, 30 + i * 60, 200, 30 + i * 60, pal.line, 1)
    s = math.sin(2 * math.pi * t)
    d.push(272, 210 - 80 * t, 90)
    figure(d, 0, 0, 150, run_pose(t, 0.7, 0), pal.figure)
    d.pop()
    d.circle(300, 60, 30, pal.glow)
    del s


def scene_wallrun(d, pal, t, tid):
    d.poly([(0, 40), (640, 0), (640, 300), (0, 250)], pal.prop, pal.prop_edge, 2)
    for i in range(8):
        x = i * 90
        d.line(x, 40 - x / 16, x, 250 + x / 13, pal.line, 1)
    d.rect(0, 290, W, H, pal.ground)
    x = 140 + 360 * t
    d.push(x, 170, 22)
    figure(d, 0, 0, 160, run_pose(t), pal.figure)
    d.pop()
    speed_lines(d, x - 40, 130, pal)


def scene_topdown(d, pal, t, tid):
    d.rect(0, 0, W, H, pal.ground)
    for gx in range(0, W + 1, 40):
        d.line(gx, 0, gx, H, pal.line, 1)
    for gy in range(0, H + 1, 40):
        d.line(0, gy, W, gy, pal.line, 1)
    for bx, by in ((120, 80), (440, 220), (480, 60)):
        d.rect(bx, by, bx + 80, by + 80, pal.prop, pal.prop_edge, 2, 6)
    tx, ty = 520, 300
    ring = 10 + 16 * t
    d.circle(tx, ty, ring, "none", pal.accent, 3)
    d.circle(tx, ty, 5, pal.accent)
    sx, sy = 100, 280
    k = 0.25 + 0.5 * t
    for i in range(12):
        u = i / 11
        d.circle(sx + (tx - sx) * u, sy + (ty - sy) * u - 60 * math.sin(math.pi * u), 2.5, "rgba(255,255,255,0.4)")
    cx, cy = sx + (tx - sx) * k, sy + (ty - sy) * k - 60 * math.sin(math.pi * k)
    d.circle(cx, cy, 16, pal.figure)
    d.circle(cx + 10, cy - 4, 5, pal.accent)


def scene_fps(d, pal, t, tid):
    d.poly([(0, 0), (250, 120), (250, 230), (0, H)], pal.prop, pal.prop_edge, 2)
    d.poly([(W, 0), (390, 120), (390, 230), (W, H)], pal.prop, pal.prop_edge, 2)
    d.poly([(0, H), (250, 230), (390, 230), (W, H)], pal.ground)
    d.rect(250, 120, 390, 230, hsl(pal.hue, 0.5, 0.3))
    for i in range(5):
        y = 230 + i * i * 6
        d.line(250 - i * i * 11, y, 390 + i * i * 11, y, pal.line, 1)
    bob = 6 * math.sin(4 * math.pi * t)
    d.poly([(430, H), (470, 260 + bob), (520, 250 + bob), (560, H)], "#e9d6c2")
    d.poly([(80, H), (120, 275 - bob), (165, 268 - bob), (200, H)], "#e9d6c2")
    d.circle(320, 175, 10, "none", "rgba(255,255,255,0.85)", 2)
    d.circle(320, 175, 1.8, "#ffffff")


def scene_door(d, pal, t, tid):
    ground(d, pal)
    d.rect(360, 40, 520, GROUND, pal.prop, pal.prop_edge, 3)
    opening = 0.5 + 0.5 * math.sin(2 * math.pi * t - math.pi / 2)
    d.poly([(365, 45), (365 + 150 * (1 - 0.7 * opening), 45 + 20 * opening),
            (365 + 150 * (1 - 0.7 * opening), GROUND - 5 - 20 * opening), (365, GROUND - 5)],
           hsl(pal.hue, 0.3, 0.34), pal.prop_edge, 2)
    d.rect(250, 150, 270, 200, pal.prop_edge, r=3)
    la = -40 + 80 * opening
    ex, ey = pt(260, 175, 180 + la, 50)
    d.line(260, 175, ex, ey, pal.accent, 6)
    d.circle(ex, ey, 8, pal.accent)
    figure(d, 190, GROUND - 92, 170, {"lean": 10, "arm_f": 90 + la * 0.6, "fore_f": 110 + la * 0.6},
           pal.figure)


def scene_lock(d, pal, t, tid):
    ground(d, pal)
    d.rect(250, 140, 390, 250, pal.prop_edge, r=10)
    d.ellipse(320, 140, 50, 60, "none", pal.prop_edge, 12, 180, 360)
    d.circle(320, 185, 12, "#111111")
    d.rect(316, 185, 324, 215, "#111111")
    d.line(320, 200, 430, 230 + 8 * math.sin(2 * math.pi * t), pal.accent, 3)


def scene_inventory(d, pal, t, tid):
    ground(d, pal)
    for r in range(3):
        for c in range(4):
            x, y = 380 + c * 58, 40 + r * 58
            d.rect(x, y, x + 50, y + 50, "rgba(0,0,0,0.45)", pal.prop_edge, 1.5, 6)
            if (r * 4 + c) % 3 == 0:
                d.circle(x + 25, y + 25, 13, hsl(pal.hue + 40 * c, 0.7, 0.55))
    glow = 14 + 4 * math.sin(2 * math.pi * t)
    d.circle(260, GROUND - 10, glow * 2, pal.glow)
    d.poly([(260, GROUND - 34), (276, GROUND - 10), (260, GROUND + 14), (244, GROUND - 10)], pal.accent)
    figure(d, 150, GROUND - 92, 170, {"lean": 30, "arm_f": 60, "fore_f": 40}, pal.figure)


def guard(d, pal, x, facing, cone_len=260):
    d.poly([(x, GROUND - 150), (x + facing * cone_len, GROUND - 210), (x + facing * cone_len, GROUND - 60)],
           "rgba(255,80,60,0.16)")
    figure(d, x, GROUND - 92, 170, {"lean": 0}, hsl(0, 0, 0.55), facing)


def scene_stealth(d, pal, t, tid):
    ground(d, pal)
    guard(d, pal, 400, 1)
    x = 150 + 180 * t
    figure(d, x, GROUND - 60, 170, {"lean": 40, "arm_f": 70, "fore_f": 40, "arm_b": 20, "fore_b": 0,
                                    "leg_f": 80, "shin_f": 0, "leg_b": -10, "shin_b": -10}, pal.figure)


def scene_hide(d, pal, t, tid):
    ground(d, pal)
    guard(d, pal, 500, -1, 300)
    d.rect(150, GROUND - 150, 250, GROUND, pal.prop, pal.prop_edge, 2, 4)
    for i in range(4):
        d.line(160, GROUND - 130 + i * 12, 240, GROUND - 130 + i * 12, pal.line, 2)
    peek = 10 * math.sin(2 * math.pi * t)
    figure(d, 240 + peek, GROUND - 60, 160, {"lean": 30, "arm_f": 60, "fore_f": 90, "leg_f": 80, "shin_f": 0,
                                             "leg_b": 10, "shin_b": -20}, pal.figure)


def scene_bow(d, pal, t, tid):
    ground(d, pal)
    d.circle(560, 170, 46, "#f2f2f2")
    d.circle(560, 170, 32, "#d9483b")
    d.circle(560, 170, 18, "#f2f2f2")
    d.circle(560, 170, 7, "#d9483b")
    parts = figure(d, 170, GROUND - 92, 175, {"lean": 4, "arm_f": 95, "fore_f": 92, "arm_b": 80, "fore_b": -60},
                   pal.figure)
    hx, hy = parts["hand"]
    d.ellipse(hx, hy, 16, 60, "none", pal.accent, 4, -90, 90)
    d.line(hx, hy - 58, hx - 30, hy, "rgba(255,255,255,0.7)", 1.5)
    d.line(hx - 30, hy, hx, hy + 58, "rgba(255,255,255,0.7)", 1.5)
    ax = hx + 10 + (520 - hx) * t
    d.line(ax - 40, hy + (170 - hy) * t, ax, hy + (170 - hy) * t, pal.figure, 3)


def scene_cover(d, pal, t, tid):
    ground(d, pal)
    figure(d, 240, GROUND - 40, 160, {"lean": 30, "arm_f": 95, "fore_f": 90, "leg_f": 80, "shin_f": 0,
                                      "leg_b": 20, "shin_b": -30}, pal.figure)
    for bx in (120, 232):
        d.rect(bx, GROUND - 62, bx + 100, GROUND, pal.prop, pal.prop_edge, 2, 4)
    for i in range(3):
        y = 150 + i * 18
        k = (t * 3 + i / 3) % 1
        d.line(330 + 300 * k, y, 370 + 300 * k, y, "#ffd36b", 2)


def scene_melee(d, pal, t, tid):
    ground(d, pal)
    sw = -60 + 220 * t
    parts = figure(d, 300, GROUND - 92, 180, {"lean": 12, "arm_f": sw, "fore_f": sw + 10, "leg_f": 30,
                                              "shin_f": 10, "leg_b": -25, "shin_b": -30}, pal.figure)
    hx, hy = parts["hand"]
    ex, ey = pt(hx, hy, sw + 100, 90)
    d.line(hx, hy, ex, ey, "#e8eef5", 5)
    d.ellipse(parts["shoulder"][0], parts["shoulder"][1], 120, 120, "none", hsl(pal.hue + 180, 0.8, 0.6, 0.5), 6,
              -90 + sw * 0.2, -20 + sw * 0.6)


def scene_daynight(d, pal, t, tid):
    mountains(d, pal, tid)
    a = math.radians(200 + 140 * t)
    d.circle(320 + 260 * math.cos(a), 300 + 240 * math.sin(a), 26, "#ffd36b")
    b = a + math.pi
    d.circle(320 + 260 * math.cos(b), 300 + 240 * math.sin(b), 20, "#dfe7ff")
    d.ellipse(320, 300, 260, 240, "none", "rgba(255,255,255,0.12)", 1.5, 180, 360)


def scene_dialogue(d, pal, t, tid):
    ground(d, pal)
    figure(d, 200, GROUND - 92, 170, {"lean": 2, "arm_f": 50, "fore_f": 80}, pal.figure)
    figure(d, 440, GROUND - 92, 170, {"lean": 2}, hsl(pal.hue + 180, 0.5, 0.7), -1)
    d.rect(220, 50, 380, 110, "rgba(255,255,255,0.92)", r=14)
    d.poly([(250, 108), (240, 130), (275, 108)], "rgba(255,255,255,0.92)")
    for i in range(3):
        d.line(240, 68 + i * 14, 360 - i * 30, 68 + i * 14, "#444444", 4)
    d.rect(330, 130, 470, 180, pal.accent, r=14)
    d.poly([(420, 178), (440, 198), (440, 178)], pal.accent)


def scene_photo(d, pal, t, tid):
    ground(d, pal)
    figure(d, 320, GROUND - 92, 175, {"lean": -4, "arm_f": 160, "fore_f": 200, "arm_b": -30, "fore_b": -60,
                                      "leg_f": 12, "leg_b": -12}, pal.figure)
    for cx, cy, dx, dy in ((60, 40, 1, 1), (580, 40, -1, 1), (60, 320, 1, -1), (580, 320, -1, -1)):
        d.line(cx, cy, cx + dx * 40, cy, "#ffffff", 3)
        d.line(cx, cy, cx, cy + dy * 40, "#ffffff", 3)
    d.rect(270, 60, 370, 160, "none", pal.accent, 2)
    d.circle(600, 24, 6, "#ff4d4d")
    if 0.45 < t < 0.55:
        d.rect(0, 0, W, H, "rgba(255,255,255,0.55)")


SCENES = {name[len("scene_"):]: fn for name, fn in globals().items() if name.startswith("scene_")}


# ---- the files ------------------------------------------------------------------------------------


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def render_png(tid, category, scene, t, size, out_png, title=None):
    pal = Palette(tid, category)
    d = Draw()
    sky(d, pal, tid)
    SCENES[scene](d, pal, t, tid)
    w, h = size
    scale = w / W
    # The drawing goes in as the argument: Debian's ImageMagick policy refuses "@file" arguments.
    cmd = ["convert", "-size", f"{w}x{h}", f"gradient:{pal.sky_top}-{pal.sky_low}", "-draw", d.mvg(scale)]
    if title:
        band = int(h * 0.48)
        cmd += ["(", "-size", f"{w}x{band}", "gradient:none-rgba(0,0,0,0.82)", ")", "-gravity", "south",
                "-composite", "-gravity", "southwest",
                "-font", FONT_MONO, "-pointsize", f"{11 * scale:.1f}", "-kerning", f"{2.2 * scale:.1f}",
                "-fill", hsl(pal.hue + 180, 0.7, 0.75), "-annotate", f"+{24 * scale:.0f}+{66 * scale:.0f}",
                f"SKARNEL · {category.upper()}",
                "-font", FONT_BOLD, "-pointsize", f"{30 * scale:.1f}", "-kerning", "0", "-fill", "#ffffff",
                "-annotate", f"+{22 * scale:.0f}+{24 * scale:.0f}", title]
    cmd += ["-depth", "8", out_png]
    run(cmd)


def make_thumb(row, ui):
    tid, title, category, scene, _, _ = row
    size = SMALL_SIZE if tid == SMALL_THUMB else THUMB_SIZE
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "still.png")
        render_png(tid, category, scene, 0.3, size, png, title)
        run(["convert", png, "-strip", "-sampling-factor", "4:2:0", "-quality", "80", "-interlace", "Plane",
             os.path.join(ui, "thumbs", tid + ".jpg")])


def make_clip(row, ui):
    tid, _, category, scene, _, _ = row
    with tempfile.TemporaryDirectory() as tmp:
        frames = []
        for i in range(CLIP_FRAMES):
            png = os.path.join(tmp, f"f{i:03d}.png")
            render_png(tid, category, scene, i / CLIP_FRAMES, CLIP_SIZE, png)
            frames.append(png)
        run(["img2webp", "-loop", "0", "-lossy", "-q", "50", "-m", "6", "-d", str(CLIP_FRAME_MS), *frames,
             "-o", os.path.join(ui, "hover", tid + ".webp")])


def write_data(ui):
    lines = ["// Template metadata by template id: whether the page holds its thumbnail thumbs/{id}.jpg, its",
             "// category and the id of its video. Written by tools/template_media/make_media.py.",
             "window.TEMPLATE_META = Object.freeze({"]
    for tid, _, category, _, thumb, _ in TEMPLATES:
        video = video_id(tid) if thumb else ""
        lines.append(f"  '{tid}': Object.freeze({{ thumb: {'true' if thumb else 'false'}, category: '{category}', "
                     f"video: '{video}' }}),")
    lines.append("});")
    with open(os.path.join(ui, "templates-meta.js"), "w") as f:
        f.write("\n".join(lines) + "\n")
    clips = [tid for tid, *_rest in TEMPLATES if _rest[-1]]
    body = ",\n".join(f"    '{c}'" for c in clips)
    with open(os.path.join(ui, "hover-clips.js"), "w") as f:
        f.write("// The templates that have an animated hover clip hover/{id}.webp. Written by\n"
                "// tools/template_media/make_media.py.\n"
                "(function () {\n  'use strict';\n"
                f"  const HOVER_CLIP_IDS = Object.freeze([\n{body},\n  ]);\n"
                "  window.HOVER_CLIP_IDS = HOVER_CLIP_IDS;\n"
                "  window.pickHoverClip = (id) => (typeof id === 'string' && HOVER_CLIP_IDS.includes(id) ? "
                "'hover/' + id + '.webp' : null);\n"
                "})();\n")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ui", default=os.path.join(here, "..", "..", "ui"))
    parser.add_argument("--only", nargs="*", default=None, help="remake the media of these ids only")
    parser.add_argument("--data-only", action="store_true", help="write the two data scripts only")
    opts = parser.parse_args()
    ui = os.path.abspath(opts.ui)
    write_data(ui)
    if opts.data_only:
        return 0
    for tool in ("convert", "img2webp"):
        if not shutil.which(tool):
            sys.exit(f"make_media.py: {tool} is missing (Debian: apt-get install imagemagick webp)")
    for folder in ("thumbs", "hover"):
        os.makedirs(os.path.join(ui, folder), exist_ok=True)
    if opts.only is None:
        # A full run leaves nothing behind of templates that left the table.
        keep = {"thumbs": {r[0] + ".jpg" for r in TEMPLATES if r[4]}, "hover": {r[0] + ".webp" for r in TEMPLATES if r[5]}}
        for folder, names in keep.items():
            for name in os.listdir(os.path.join(ui, folder)):
                if name not in names:
                    os.unlink(os.path.join(ui, folder, name))
    for row in TEMPLATES:
        if opts.only is not None and row[0] not in opts.only:
            continue
        if row[4]:
            make_thumb(row, ui)
        if row[5]:
            make_clip(row, ui)
        print(row[0], file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
