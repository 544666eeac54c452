#!/usr/bin/env python3
"""Opens a document in Shotcut or Kdenlive under a private Xvfb, fails on any
load error the editor prints and on any dialog it shows, saves a copy through
the editor's own Save As (driven with xdotool), quits, and lists every clip of
the saved copy (track, position, in, out).

    editor_check.py shotcut  DOC.mlt      [options]
    editor_check.py kdenlive DOC.kdenlive [options]

Options:
    --out FILE          where the editor saves its copy (default: WORK/saved.<ext>)
    --work DIR          the run's folder (fresh HOME, logs, screenshots);
                        default: a new temporary folder, kept on failure
    --shots             screenshot after load and of every dialog (PNG, in WORK)
    --timeout S         seconds allowed for the editor to load (default 120)
    --settle S          seconds the loaded window must stay quiet (default 4)
    --expect FILE       the expected clips (the tab-separated lines that
                        mlt_clips.py prints): fail when the saved copy differs
    --json              print the saved copy's clips as JSON
    --allow REGEX       ignore stderr lines matching REGEX (repeatable)
    --seek FRAME        before the screenshot, move the playhead to FRAME (by
                        typing it into the player's timecode field)
    --same-transitions  fail when the saved copy's transitions between tracks
                        (service, a_track, b_track, disable) differ from the
                        document's (Shotcut switches blends off on load)

Exit status 0 when the editor loaded the document with no error and no dialog
and saved a copy (and the copy matched --expect); 1 otherwise; 2 on bad use.
Needs: Xvfb, xdotool, xwininfo and xprop (x11-utils), python3, the editor, and
dbus-run-session (dbus-daemon) for Kdenlive. Runs as root too.
"""
import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import mlt_clips  # noqa: E402

# What each editor prints when it drops or mends part of a document it loads.
ERRORS = {
    "kdenlive": [
        r"can't find clip with id",
        r"transition without id",
        r"without bin reference",
        r"Invalid composition",
        r"Composition was not applied",
        r"Project corrupted",
        r"not found in project bin",
        r"Invalid clip",
        r"Removed clip",
        r"with invalid Id",
        r"incorrect sequence",
        r"\[BUG\]",
        r"Errors found when opening",
        r"Clip .* is invalid",
        r"[Ff]ailed to load",
        r"Missing clip",
        r"cannot be read",
        r"Cannot load",
    ],
    "shotcut": [
        r"^\[Error",
        r"[Ff]ailed to load",
        r"No such file",
        r"is invalid",
        r"Invalid data",
        r"unable to open",
        r"^\[Warning\].*<MultitrackModel",
    ],
}
# Noise of a machine without sound, GPU, DeckLink or session services.
NOISE = [
    r"SDL failed to open audio",
    r"DeckLink",
    r"Leap Motion",
    r"ALSA lib",
    r"sio_open",
    r"VAAPI|NVENC|SCALE_NPP|vaapi|cuvid",
    r"udisks2|UPower|org\.freedesktop\.DBus",
    r"XDG_RUNTIME_DIR",
    r"plugin not available",
    r"Empty metadata",
    r"CANNOT ACCESS SPEECH",
]

SAVE_DIALOG = {"shotcut": r"^Save XML$|Save As", "kdenlive": r"^Save As"}


class Run:
    def __init__(self, editor, doc, args):
        self.editor = editor
        self.args = args
        self.problems = []
        self.notes = []
        self.procs = []
        if args.work:
            self.work = os.path.abspath(args.work)
            os.makedirs(self.work, exist_ok=True)
        else:
            self.work = tempfile.mkdtemp(prefix=f"editor-check-{editor}-")
        self.home = os.path.join(self.work, "home")
        shutil.rmtree(self.home, ignore_errors=True)
        os.makedirs(self.home)
        self.runtime = os.path.join(self.work, "runtime")
        shutil.rmtree(self.runtime, ignore_errors=True)
        os.makedirs(self.runtime, mode=0o700)
        self.tmp = os.path.join(self.work, "tmp")
        shutil.rmtree(self.tmp, ignore_errors=True)
        os.makedirs(self.tmp)
        self.fb = os.path.join(self.work, "fb")
        os.makedirs(self.fb, exist_ok=True)
        # The editor opens the document where it is, so that media named
        # relative to it are found; with a fresh HOME its backups and
        # autosaves go to the run's folder, and it saves to another file.
        ext = ".kdenlive" if editor == "kdenlive" else ".mlt"
        self.doc = os.path.abspath(doc)
        self.out = os.path.abspath(args.out) if args.out else os.path.join(self.work, "saved" + ext)
        if os.path.exists(self.out):
            os.remove(self.out)
        self.display = None
        self.env = None
        self.shot_n = 0

    # -- processes -------------------------------------------------------
    def start_x(self):
        r, w = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             "-fbdir", self.fb, "-noreset"],
            pass_fds=(w,), stdout=open(os.path.join(self.work, "xvfb.log"), "w"),
            stderr=subprocess.STDOUT, start_new_session=True)
        os.close(w)
        self.procs.append(xvfb)
        buf = b""
        deadline = time.time() + 20
        while not buf.endswith(b"\n") and time.time() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            buf += chunk
        os.close(r)
        if not buf.strip():
            raise SystemExit("Xvfb did not start (see xvfb.log)")
        self.display = ":" + buf.decode().strip()
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "USER": os.environ.get("USER", "root"),
            "LOGNAME": os.environ.get("LOGNAME", "root"),
            "DISPLAY": self.display,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            # Kdenlive leaves /tmp/kdenlivelock when it is killed, and the
            # next start anywhere on the machine then asks whether it should
            # reset its configuration (or shows its first-run wizard).
            "TMPDIR": self.tmp,
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            # No sound card: a silent driver instead of SDL's error.
            "SDL_AUDIODRIVER": "dummy",
            "QT_QPA_PLATFORM": "xcb",
            # Qt's accessibility bridge waits on a bus that is not there.
            "QT_ACCESSIBILITY": "0",
            "NO_AT_BRIDGE": "1",
            # A crash is a crash: no KDE crash handler restarting the editor
            # (which then asks whether to reset its configuration).
            "KDE_DEBUG": "1",
        }
        self.env = env

    def start_editor(self):
        self.stderr_path = os.path.join(self.work, f"{self.editor}.stderr")
        err = open(self.stderr_path, "w")
        if self.editor == "shotcut":
            cmd = ["shotcut", "--noupgrade", "--appdata", os.path.join(self.home, "shotcut"), self.doc]
        else:
            cmd = ["dbus-run-session", "--", "kdenlive", self.doc]
        self.editor_proc = subprocess.Popen(cmd, env=self.env, cwd=self.work, stdin=subprocess.DEVNULL,
                                            stdout=err, stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(self.editor_proc)
        self.t0 = time.time()

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.time() + 5
        for p in self.procs:
            while p.poll() is None and time.time() < deadline:
                time.sleep(0.1)
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()

    # -- X ----------------------------------------------------------------
    def x(self, *cmd, check=False):
        r = subprocess.run(cmd, env=self.env, capture_output=True, text=True, timeout=20)
        if check and r.returncode:
            raise RuntimeError(f"{cmd}: {r.stderr}")
        return r.stdout

    def windows(self):
        """The mapped top-level windows: id, title, class, type, size."""
        out = []
        tree = self.x("xwininfo", "-root", "-children")
        for m in re.finditer(r"^\s+(0x[0-9a-f]+) (.*?):? \(", tree, re.M):
            wid = m.group(1)
            info = self.x("xwininfo", "-id", wid)
            if "IsViewable" not in info or "Override Redirect State: yes" in info:
                continue
            w = int(re.search(r"Width: (\d+)", info).group(1))
            h = int(re.search(r"Height: (\d+)", info).group(1))
            if w <= 4 and h <= 4:
                continue
            prop = self.x("xprop", "-id", wid, "_NET_WM_WINDOW_TYPE", "WM_CLASS", "_NET_WM_NAME", "WM_NAME")
            name = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', prop) or re.search(r'WM_NAME\(\w+\) = "(.*)"', prop)
            wtype = re.search(r"_NET_WM_WINDOW_TYPE\(ATOM\) = (\S+)", prop)
            out.append({"id": wid, "title": name.group(1) if name else "",
                        "type": (wtype.group(1) if wtype else "").replace("_NET_WM_WINDOW_TYPE_", ""),
                        "size": f"{w}x{h}"})
        return out

    def is_main(self, w):
        if self.editor == "shotcut":
            return w["title"].endswith(" - Shotcut") and w["type"] in ("NORMAL", "")
        return w["title"].endswith("— Kdenlive") and "/" in w["title"] and w["type"] in ("NORMAL", "")

    def screenshot(self, label):
        if not self.args.shots:
            return None
        self.shot_n += 1
        path = os.path.join(self.work, f"{self.shot_n:02d}-{label}.png")
        try:
            xwd_to_png(os.path.join(self.fb, "Xvfb_screen0"), path)
        except Exception as e:  # a screenshot is a help, never a failure
            self.notes.append(f"screenshot failed: {e}")
            return None
        return path

    def key(self, wid, *keys):
        self.x("xdotool", "windowfocus", "--sync", wid)
        self.x("xdotool", "key", "--clearmodifiers", *keys)

    # -- the run ------------------------------------------------------------
    def wait_loaded(self):
        stem = os.path.splitext(os.path.basename(self.doc))[0]
        deadline = time.time() + self.args.timeout
        seen_dialogs = set()
        main = None
        quiet_since = None
        while time.time() < deadline:
            if self.editor_proc.poll() is not None:
                rc = self.editor_proc.returncode
                how = f"was killed by signal {-rc}" if rc < 0 else f"exited with status {rc}"
                self.problems.append(f"{self.editor} {how} while loading")
                return None
            wins = self.windows()
            mains = [w for w in wins if self.is_main(w) and stem in w["title"]]
            others = [w for w in wins if not self.is_main(w) and w["type"] != "SPLASH"
                      and not (self.editor == "kdenlive" and w["title"] == "kdenlive" and w["size"] == "800x400")
                      and not (self.editor == "shotcut" and w["title"] == "Shotcut" and w["size"] == "320x320")]
            # A main window whose title is not yet the document's is the
            # editor still starting; anything else is a dialog.
            others = [w for w in others if not (w["title"] in ("Kdenlive", "Shotcut") and w["type"] == "NORMAL"
                                                and int(w["size"].split("x")[0]) > 900)]
            for w in others:
                if w["id"] not in seen_dialogs:
                    seen_dialogs.add(w["id"])
                    time.sleep(1)  # let it paint
                    shot = self.screenshot("dialog")
                    self.problems.append(f"dialog {w['title']!r} ({w['type'] or 'no type'}, {w['size']})"
                                         + (f" — {shot}" if shot else ""))
            splash = [w for w in wins if w["type"] == "SPLASH" or
                      (self.editor == "kdenlive" and w["title"] == "kdenlive" and w["size"] == "800x400")]
            if mains and not splash and not others:
                if main is None or main["id"] != mains[0]["id"]:
                    main = mains[0]
                    quiet_since = time.time()
                if time.time() - quiet_since >= self.args.settle:
                    self.load_seconds = quiet_since - self.t0
                    return main
            else:
                quiet_since = time.time() if mains else None
                if others and not mains:
                    # A modal dialog during load holds the editor: close it so
                    # that the run can report everything, then go on.
                    for w in others:
                        self.key(w["id"], "Return")
            time.sleep(0.5)
        self.problems.append(f"{self.editor} did not finish loading in {self.args.timeout} s")
        self.screenshot("timeout")
        return None

    def save_copy(self, main):
        if main["title"].split(" ")[0].endswith("*"):
            self.notes.append(f"the editor marks the document changed on load: {main['title']!r}")
        # An editor still busy after its load (thumbnails, waveforms of a long
        # timeline) can miss the keystroke: it is sent again every 10 s.
        deadline = time.time() + 30
        dialog = None
        sent = 0
        while time.time() < deadline and not dialog:
            if time.time() >= sent + 10:
                self.key(main["id"], "ctrl+shift+s")
                sent = time.time()
            for w in self.windows():
                if re.search(SAVE_DIALOG[self.editor], w["title"]):
                    dialog = w
            time.sleep(0.3)
        if not dialog:
            self.problems.append("the Save As dialog did not appear")
            self.screenshot("no-save-dialog")
            return False
        time.sleep(0.5)
        self.x("xdotool", "windowfocus", "--sync", dialog["id"])
        self.x("xdotool", "key", "--clearmodifiers", "ctrl+a")
        self.x("xdotool", "type", "--clearmodifiers", "--delay", "5", self.out)
        self.x("xdotool", "key", "--clearmodifiers", "Return")
        deadline = time.time() + 30
        last = -1
        while time.time() < deadline:
            if os.path.exists(self.out):
                size = os.path.getsize(self.out)
                if size > 0 and size == last:
                    break
                last = size
            time.sleep(0.5)
        else:
            self.problems.append(f"no saved copy at {self.out} after 30 s")
            self.screenshot("not-saved")
            return False
        time.sleep(1)
        for w in self.windows():
            if not self.is_main(w) and w["type"] != "SPLASH" and w["title"] not in ("kdenlive",):
                self.problems.append(f"dialog after saving: {w['title']!r}")
                self.screenshot("after-save")
        return True

    # Where the player's timecode field is in a 1920 x 1050 main window
    # with the editor's default layout (read off screenshots).
    TIMECODE = {"shotcut": (686, 725), "kdenlive": (1444, 359)}

    def seek(self, main, frame):
        fps = mlt_clips.Doc(self.doc).fps
        secs, ff = divmod(frame, int(round(fps)))
        tc = f"{secs // 3600:02d}:{secs % 3600 // 60:02d}:{secs % 60:02d}:{ff:02d}"
        x, y = self.TIMECODE[self.editor]
        self.x("xdotool", "windowfocus", "--sync", main["id"])
        self.x("xdotool", "mousemove", "--window", main["id"], str(x), str(y), "click", "--repeat", "3", "1")
        self.x("xdotool", "key", "ctrl+a")
        self.x("xdotool", "type", "--delay", "30", tc)
        self.x("xdotool", "key", "Return")
        time.sleep(3)

    def quit(self, main):
        self.key(main["id"], "ctrl+q")
        deadline = time.time() + 20
        while time.time() < deadline and self.editor_proc.poll() is None:
            time.sleep(0.3)
        if self.editor_proc.poll() is None:
            wins = [w["title"] for w in self.windows()]
            self.notes.append(f"{self.editor} did not quit in 20 s (windows: {wins}); killed")
            self.screenshot("no-quit")

    def check_stderr(self):
        text = open(self.stderr_path, errors="replace").read()
        patterns = [re.compile(p) for p in ERRORS[self.editor]]
        allow = [re.compile(p) for p in NOISE + (self.args.allow or [])]
        seen = {}
        for line in text.splitlines():
            if any(a.search(line) for a in allow):
                continue
            if any(p.search(line) for p in patterns):
                seen[line.strip()] = seen.get(line.strip(), 0) + 1
        for line, n in seen.items():
            self.problems.append(f"stderr: {line}" + (f" (×{n})" if n > 1 else ""))

    def check_saved(self):
        if not os.path.exists(self.out):
            return None
        try:
            doc = mlt_clips.Doc(self.out)
            doc.clips()
        except Exception as e:
            self.problems.append(f"the saved copy is not a timeline: {e}")
            return None
        for el in doc.root.iter("property"):
            if el.get("name") == "kdenlive:documentnotes" and el.text and "Errors found" in el.text:
                notes = re.sub(r"<[^>]+>", " ", el.text)
                self.problems.append("project notes: " + " ".join(notes.split())[:600])
        return doc


def xwd_to_png(xwd_path, png_path):
    """Xvfb's -fbdir screen (an XWD image, 24-bit in 32-bit pixels) as a PNG."""
    data = open(xwd_path, "rb").read()
    hdr = struct.unpack(">25I", data[:100])
    header_size, width, height = hdr[0], hdr[4], hdr[5]
    bpp, bpl, ncolors = hdr[11], hdr[12], hdr[19]
    byte_order = hdr[7]
    if bpp != 32:
        raise ValueError(f"{bpp} bits per pixel")
    off = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[off + y * bpl: off + y * bpl + width * 4]
        if byte_order == 0:  # LSBFirst: B G R x
            px = bytearray(width * 3)
            px[0::3] = line[2::4]
            px[1::3] = line[1::4]
            px[2::3] = line[0::4]
        else:
            px = bytearray(width * 3)
            px[0::3] = line[1::4]
            px[1::3] = line[2::4]
            px[2::3] = line[3::4]
        rows.append(b"\x00" + bytes(px))
    raw = zlib.compress(b"".join(rows), 6)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", raw) + chunk(b"IEND", b"")
    open(png_path, "wb").write(png)


def compare(rows, expect_path):
    want = [l.rstrip("\n") for l in open(expect_path) if l.strip() and not l.startswith("#")]
    got = []
    for r in rows:
        track = r["track"] + (f".{r['subtrack']}" if r.get("subtrack") else "")
        got.append(f"{track}\t{r['position']}\t{r['in']}\t{r['out']}\t{os.path.basename(r['resource'])}")
    want_keyed = []
    for l in want:
        f = l.split("\t")
        if len(f) >= 9:  # a full mlt_clips.py line
            want_keyed.append(f"{f[0]}\t{f[4]}\t{f[5]}\t{f[6]}\t{os.path.basename(f[8])}")
        else:  # already the short form: track position in out file
            want_keyed.append(l)
    missing = [w for w in want_keyed if w not in got]
    extra = [g for g in got if g not in want_keyed]
    return missing, extra


def main():
    ap = argparse.ArgumentParser(usage=__doc__)
    ap.add_argument("editor", choices=["shotcut", "kdenlive"])
    ap.add_argument("doc")
    ap.add_argument("--out")
    ap.add_argument("--work")
    ap.add_argument("--shots", action="store_true")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--settle", type=float, default=4)
    ap.add_argument("--expect")
    ap.add_argument("--json", action="store_true")
    ap.add_argument("--allow", action="append")
    ap.add_argument("--same-transitions", action="store_true")
    ap.add_argument("--seek", type=int)
    args = ap.parse_args()
    for tool in ["Xvfb", "xdotool", "xwininfo", "xprop", args.editor] + (
            ["dbus-run-session"] if args.editor == "kdenlive" else []):
        if not shutil.which(tool):
            print(f"editor-check: {tool} not found", file=sys.stderr)
            return 2
    if not os.path.isfile(args.doc):
        print(f"editor-check: no document {args.doc}", file=sys.stderr)
        return 2
    run = Run(args.editor, args.doc, args)
    t0 = time.time()
    doc = None
    try:
        run.start_x()
        run.start_editor()
        main = run.wait_loaded()
        if main and (args.shots or args.seek is not None):
            # The whole screen, so that a screenshot shows every track.
            run.x("xdotool", "windowsize", "--sync", main["id"], "1920", "1050")
            time.sleep(2)
            if args.editor == "shotcut":
                # Shotcut's timeline is short: thinner tracks so that every
                # track shows (Timeline > Make Tracks Shorter).
                run.key(main["id"], "ctrl+minus", "ctrl+minus")
                time.sleep(1)
            if args.seek is not None:
                run.seek(main, args.seek)
        if main:
            run.screenshot("loaded")
            if run.save_copy(main):
                run.quit(main)
    finally:
        run.stop()
    run.check_stderr()
    doc = run.check_saved()
    total = time.time() - t0
    ok = not run.problems and doc is not None
    rows = doc.clips() if doc else []
    if args.same_transitions and doc:
        def key(d):
            return sorted((t["service"], t["a_track"], t["b_track"], t["disable"] or "0")
                          for t in d.transitions() if not t["internal_added"] or args.editor == "kdenlive")
        before, after = key(mlt_clips.Doc(args.doc)), key(doc)
        if before != after:
            gone = [b for b in before if b not in after]
            new = [a for a in after if a not in before]
            run.problems.append(f"transitions changed: {gone} became {new}")
            ok = False
    if args.expect and doc:
        missing, extra = compare(rows, args.expect)
        for m in missing:
            run.problems.append(f"expected clip not in the saved copy: {m}")
        for e in extra:
            run.problems.append(f"clip in the saved copy not expected: {e}")
        ok = ok and not missing and not extra
    print(f"{'OK' if ok else 'FAIL'} {args.editor} {args.doc}: loaded in "
          f"{getattr(run, 'load_seconds', float('nan')):.1f} s, whole run {total:.1f} s; work {run.work}")
    for p in run.problems:
        print(f"  problem: {p}")
    for n in run.notes:
        print(f"  note: {n}")
    if doc:
        if args.json:
            import json
            json.dump(rows, sys.stdout, indent=1)
            print()
        else:
            print(f"# saved copy {run.out}")
            print("# track\tname\tkind\thide\tposition\tin\tout\tcaption\tresource\tbin-id")
            for r in rows:
                track = r["track"] + (f".{r['subtrack']}" if r.get("subtrack") else "")
                print(f"{track}\t{r['track_name']}\t{r['kind']}\t{r['hide']}\t{r['position']}\t"
                      f"{r['in']}\t{r['out']}\t{r['caption']}\t{r['resource']}\t{r['bin_id']}")
    if ok and not args.work and not args.shots:
        shutil.rmtree(run.work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
