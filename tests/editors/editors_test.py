#!/usr/bin/env python3
"""Opens Corvane's documents in the editors they are written for, as an
editor would: the demo shoot's, and those of a folder of footage with a clip
that cannot be aligned and a drifting clip whose speed is corrected, and
those of the same folder with that clip placed by hand (--place). Each
Shotcut document (--mlt) is opened in Shotcut and each Kdenlive project
(--kdenlive) in Kdenlive, under a private Xvfb (editor_check.py): any load
error either prints, and any dialog either shows, fails the test; a copy
saved through the editor's own Save As must hold every clip on the track
and at the frame Corvane wrote it, and Shotcut's copy must keep Corvane's
blends (Shotcut rewrites blends it does not like as it loads them).

    editors_test.py CORVANE SOURCE_DIR WORK_DIR

Exits 77 (skipped) when an editor or a tool the run needs is missing.
"""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

SKIP = 77
# No step may hang the run: every program started here is given this long.
STEP_SECONDS = 300
NEEDED = ["kdenlive", "shotcut", "xdotool", "xwininfo", "xprop", "Xvfb", "dbus-run-session", "ffmpeg"]


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=STEP_SECONDS, **kw)


def ffmpeg(*args):
    r = run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args])
    if r.returncode != 0:
        raise SystemExit(f"ffmpeg failed: {r.stderr}")


def make_footage(folder):
    """A recorder and three cameras cut from one scene of noise: CAM_A's two
    clips in place, CAM_B's clock 1000 ppm fast (a drift its correction
    takes out), and CAM_C holding a sound the scene never had (a clip that
    cannot be aligned). Each camera's picture has a colour of its own."""
    scene = os.path.join(folder, ".scene.wav")
    os.makedirs(folder, exist_ok=True)
    ffmpeg("-f", "lavfi", "-i", "anoisesrc=d=50:c=pink:r=48000:a=0.3:s=11", scene)

    def card(path, colour, start, length, sound=None, rate_filter=None):
        out = os.path.join(folder, path)
        os.makedirs(os.path.dirname(out), exist_ok=True)
        audio = ["-ss", str(start), "-t", str(length), "-i", scene] if sound is None else \
            ["-f", "lavfi", "-t", str(length), "-i", sound]
        picture = [] if colour is None else ["-f", "lavfi", "-i", f"color=c={colour}:s=320x180:r=25"]
        maps = (["-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-q:v", "8", "-c:a", "aac", "-t", str(length)]
                if colour else ["-c:a", "pcm_s16le"])
        filters = ["-af", rate_filter] if rate_filter else []
        ffmpeg(*picture, *audio, *maps, *filters, "-ar", "48000", out)

    card("ZOOM/ZOOM0001.WAV", None, 0, 45)
    card("CAM_A/A001.MOV", "red", 3.0, 10)
    card("CAM_A/A002.MOV", "red", 20.0, 12)
    # Played at 48.048 kHz as if at 48 kHz: the clock runs 1000 ppm fast.
    card("CAM_B/B001.MOV", "lime", 6.0, 30, rate_filter="asetrate=48048,aresample=48000")
    card("CAM_C/C001.MOV", "blue", 0, 8, sound="anoisesrc=d=8:c=brown:r=48000:a=0.3:s=99")
    os.remove(scene)


def corvane(binary, args):
    r = run([binary, "--cli", *args, "--json", "--quiet"])
    if r.returncode != 0:
        raise SystemExit(f"corvane {' '.join(args)} failed:\n{r.stdout}{r.stderr}")
    return json.loads(r.stdout)


def expected_clips(document, path):
    """What the saved copy must hold: every clip of Corvane's document, by
    track, position, in and out point and file."""
    r = run([sys.executable, os.path.join(HERE, "mlt_clips.py"), document])
    if r.returncode != 0:
        raise SystemExit(f"mlt_clips.py {document}: {r.stderr}")
    lines = [l for l in r.stdout.splitlines() if l and not l.startswith("#")]
    if not lines:
        raise SystemExit(f"{document} holds no clip")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return len(lines)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, source, work = (os.path.abspath(a) for a in argv[1:])
    missing = [tool for tool in NEEDED if shutil.which(tool) is None]
    if missing:
        print(f"skipped: {', '.join(missing)} not installed (scripts/bootstrap --editors)")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    documents = []  # (label, editor, path)
    demo = os.path.join(source, "examples", "demo-shoot", "project.fcpxml")
    corvane(binary, [demo, os.path.join(work, "demo.fcpxml"), "--mlt", os.path.join(work, "demo.mlt"),
                     "--kdenlive", os.path.join(work, "demo.kdenlive")])
    documents += [("demo", "shotcut", "demo.mlt"), ("demo", "kdenlive", "demo.kdenlive")]

    footage = os.path.join(work, "Shoot")
    make_footage(footage)
    report = corvane(binary, [footage, "--fix-drift", "--mlt", os.path.join(work, "footage.mlt"),
                              "--kdenlive", os.path.join(work, "footage.kdenlive")])
    clips = [c for lane in report["lanes"] for c in lane["clips"]]
    # The shoot must show what it was made to show.
    if not any(c["status"] == "not aligned" for c in clips):
        raise SystemExit("the footage has no clip left not aligned: " + json.dumps(clips))
    if not any(c.get("driftCorrected") for c in clips):
        raise SystemExit("the footage has no drifting clip corrected: " + json.dumps(clips))
    documents += [("footage", "shotcut", "footage.mlt"), ("footage", "kdenlive", "footage.kdenlive")]

    # The clip left not aligned, placed by hand with --place: its documents
    # hold it there, marked, as the editors must load them.
    left = next(c for c in clips if c["status"] == "not aligned")
    placed = corvane(binary, [footage, "--fix-drift", "--mlt", os.path.join(work, "placed.mlt"),
                              "--kdenlive", os.path.join(work, "placed.kdenlive"),
                              "--place", f"{left['name']}={left['originalPosition'] + 2.0}"])
    if not any(c["status"] == "placed by hand" for lane in placed["lanes"] for c in lane["clips"]):
        raise SystemExit("--place placed nothing: " + json.dumps(placed["lanes"]))
    documents += [("placed", "shotcut", "placed.mlt"), ("placed", "kdenlive", "placed.kdenlive")]

    failures = []
    for label, editor, name in documents:
        doc = os.path.join(work, name)
        expect = doc + ".expect"
        count = expected_clips(doc, expect)
        cmd = [sys.executable, os.path.join(HERE, "editor_check.py"), editor, doc, "--expect", expect,
               "--work", os.path.join(work, f"{label}-{editor}"), "--timeout", "120"]
        if editor == "shotcut":
            cmd.append("--same-transitions")
        try:
            r = run(cmd)
            ok, output = r.returncode == 0, r.stdout + r.stderr
        except subprocess.TimeoutExpired as e:
            ok, output = False, f"no answer in {STEP_SECONDS} s\n{e.stdout or ''}{e.stderr or ''}"
        print(f"{'ok  ' if ok else 'FAIL'} {editor:8} {label:8} {name} ({count} clips)")
        if not ok:
            failures.append(f"--- {editor} {name}\n{output}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
