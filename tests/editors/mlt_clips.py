#!/usr/bin/env python3
"""Lists every clip of a Shotcut (.mlt) or Kdenlive (.kdenlive) document:
its track (as the editor names it: V1 = bottom video track, A1 = first audio
track), the track's name and hide flags, and the clip's position, in and out
in frames of the document's profile.

    mlt_clips.py DOCUMENT [--json]

One line per clip, tab-separated:
    track  name  kind  hide  position  in  out  caption  resource  [bin-id]
and a line per transition on stderr-free "# transition" lines with --transitions.
"""
import json
import math
import re
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction


def fps_of(root):
    p = root.find("profile")
    if p is None:
        return Fraction(25)
    return Fraction(int(p.get("frame_rate_num", "25")), int(p.get("frame_rate_den", "1")))


def frames(value, fps):
    """MLT's time forms: frames ("125"), clock ("00:00:05.000"), timecode
    ("00:00:05:00") or seconds with a dot when it has no colon (MLT reads
    "5.0" as frames too, truncated; we follow MLT)."""
    if value is None or value == "":
        return None
    v = value.strip()
    if ":" not in v:
        return int(float(v))
    if ";" in v:  # drop-frame timecode: not used by these documents
        v = v.replace(";", ":")
    parts = v.split(":")
    if "." in parts[-1] or len(parts) < 4:
        # clock: [[hh:]mm:]ss[.fff]
        secs = Fraction(0)
        for part in parts:
            secs = secs * 60 + Fraction(part)
        return math.floor(secs * fps + Fraction(1, 2))
    hh, mm, ss, ff = (int(x) for x in parts[-4:])
    return (hh * 3600 + mm * 60 + ss) * round(fps) + ff


def props(el):
    return {p.get("name"): (p.text or "") for p in el.findall("property")}


HIDE = {"0": 0, "video": 1, "audio": 2, "both": 3, "1": 1, "2": 2, "3": 3}
HIDE_NAME = {0: "", 1: "video", 2: "audio", 3: "both"}


class Doc:
    def __init__(self, path):
        self.root = ET.parse(path).getroot()
        if self.root.tag != "mlt":
            raise ValueError(f"{path}: not an MLT document (root <{self.root.tag}>)")
        self.fps = fps_of(self.root)
        self.services = {}
        for el in self.root:
            if el.get("id"):
                self.services[el.get("id")] = el
        self.kdenlive = any(
            p.get("name", "").startswith("kdenlive:docproperties.")
            for p in self.root.iter("property")) or "black_track" in self.services

    def main_tractor(self):
        tractors = [el for el in self.root if el.tag == "tractor"]
        if not tractors:
            raise ValueError("no tractor: the document has no timeline")
        # The root's producer attribute names what melt plays (main_bin in
        # both editors); the timeline is the last tractor.
        return tractors[-1]

    def length(self, el):
        # Length of a service in frames, as a playlist entry sees it.
        p = props(el)
        inn = frames(el.get("in"), self.fps)
        out = frames(el.get("out"), self.fps)
        if inn is not None and out is not None:
            return out - inn + 1
        return frames(p.get("length"), self.fps)

    def playlist_items(self, playlist):
        """Yields (position, entry, producer element) for a playlist."""
        pos = 0
        for item in playlist:
            if item.tag == "blank":
                pos += frames(item.get("length"), self.fps)
            elif item.tag == "entry":
                prod = self.services.get(item.get("producer"))
                inn = frames(item.get("in"), self.fps)
                out = frames(item.get("out"), self.fps)
                if inn is None and prod is not None:
                    inn = frames(prod.get("in"), self.fps) or 0
                if out is None and prod is not None:
                    out = frames(prod.get("out"), self.fps)
                yield pos, item, prod, inn, out
                pos += out - inn + 1 if out is not None else 0

    def tracks(self):
        """The timeline's tracks in MLT order, each as a dict with the
        editor's label, the playlists it holds and its hide flags."""
        tractor = self.main_tractor()
        out = []
        for t in tractor.findall("track"):
            el = self.services.get(t.get("producer"))
            if el is None:
                out.append({"mlt": t.get("producer"), "missing": True})
                continue
            hide = HIDE.get(t.get("hide", "0"), 0)
            info = {"mlt": el.get("id"), "el": el, "hide": hide, "playlists": []}
            if el.tag == "tractor":  # Kdenlive: a track is a tractor of two playlists
                p = props(el)
                info["name"] = p.get("kdenlive:track_name", "")
                info["audio"] = p.get("kdenlive:audio_track") == "1"
                inner = []
                for sub in el.findall("track"):
                    pl = self.services.get(sub.get("producer"))
                    if pl is not None:
                        inner.append(pl)
                        info["hide"] |= HIDE.get(sub.get("hide", "0"), 0)
                info["subhide"] = [HIDE.get(s.get("hide", "0"), 0) for s in el.findall("track")]
                info["playlists"] = inner
            else:
                p = props(el)
                info["name"] = p.get("shotcut:name", p.get("kdenlive:track_name", ""))
                if p.get("shotcut:audio"):
                    info["audio"] = True
                elif p.get("shotcut:video"):
                    info["audio"] = False
                else:
                    info["audio"] = hide in (1, 3)
                info["playlists"] = [el]
            info["background"] = el.get("id") in ("background", "black_track") or (
                el.tag == "producer")
            out.append(info)
        return out

    def labelled_tracks(self):
        tracks = self.tracks()
        real = [t for t in tracks if not t.get("missing") and not t["background"]]
        if self.kdenlive:
            audio = [t for t in real if t["audio"]]
            # Kdenlive shows the audio track nearest the video as A1: the
            # last audio track in MLT order.
            for i, t in enumerate(audio):
                t["label"] = f"A{len(audio) - i}"
        else:
            a = 0
            for t in real:
                if t["audio"]:
                    a += 1
                    t["label"] = f"A{a}"
        v = 0
        for t in real:
            if not t["audio"]:
                v += 1
                t["label"] = f"V{v}"
        for i, t in enumerate(tracks):
            t["index"] = i
        return tracks

    def clips(self):
        rows = []
        for t in self.labelled_tracks():
            if t.get("missing"):
                rows.append({"track": "?", "mlt_index": t["index"], "error": f"missing {t['mlt']}"})
                continue
            if t["background"]:
                continue
            for sub, pl in enumerate(t["playlists"]):
                for pos, entry, prod, inn, out in self.playlist_items(pl):
                    pp = props(prod) if prod is not None else {}
                    ep = props(entry)
                    rows.append({
                        "track": t["label"],
                        "mlt_index": t["index"],
                        "subtrack": sub,
                        "track_name": t.get("name", ""),
                        "kind": "audio" if t["audio"] else "video",
                        "hide": HIDE_NAME[t["hide"]],
                        "position": pos,
                        "in": inn,
                        "out": out,
                        "caption": pp.get("shotcut:caption") or pp.get("kdenlive:clipname") or "",
                        "resource": pp.get("resource", "") if prod is not None else f"<missing {entry.get('producer')}>",
                        "bin_id": ep.get("kdenlive:id", pp.get("kdenlive:id", "")),
                        "producer": entry.get("producer"),
                    })
        return rows

    def transitions(self):
        rows = []
        for tr in self.main_tractor().findall("transition"):
            p = props(tr)
            rows.append({
                "id": tr.get("id", ""),
                "service": p.get("mlt_service", ""),
                "a_track": p.get("a_track", ""),
                "b_track": p.get("b_track", ""),
                "disable": p.get("disable", "0"),
                "internal_added": p.get("internal_added", ""),
                "in": frames(tr.get("in"), self.fps),
                "out": frames(tr.get("out"), self.fps),
            })
        return rows

    def markers(self):
        out = []
        for el in self.root.iter():
            if el.tag == "properties" and el.get("name") == "shotcut:markers":
                for m in el.findall("properties"):
                    p = props(m)
                    out.append({"where": "timeline", "text": p.get("text", ""),
                                "start": frames(p.get("start"), self.fps),
                                "end": frames(p.get("end"), self.fps)})
        for el in self.root:
            p = props(el)
            if "kdenlive:markers" in p and p["kdenlive:markers"].strip():
                for m in json.loads(p["kdenlive:markers"]):
                    out.append({"where": f"clip {el.get('id')} (bin {p.get('kdenlive:id', '')})",
                                "text": m.get("comment", ""), "start": m.get("pos"), "end": m.get("pos")})
            if "kdenlive:docproperties.guides" in p and p["kdenlive:docproperties.guides"].strip():
                for m in json.loads(p["kdenlive:docproperties.guides"]):
                    out.append({"where": "guide", "text": m.get("comment", ""),
                                "start": m.get("pos"), "end": m.get("pos")})
        return out


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    doc = Doc(args[0])
    if "--json" in argv:
        json.dump({"fps": str(doc.fps), "kdenlive": doc.kdenlive, "clips": doc.clips(),
                   "transitions": doc.transitions(), "markers": doc.markers()},
                  sys.stdout, indent=1)
        print()
        return 0
    print(f"# {'kdenlive' if doc.kdenlive else 'shotcut/mlt'} document, {doc.fps} fps")
    print("# track\tname\tkind\thide\tposition\tin\tout\tcaption\tresource\tbin-id")
    for r in doc.clips():
        if "error" in r:
            print(f"?\t\t\t\t\t\t\t\t{r['error']}")
            continue
        track = r["track"] + (f".{r['subtrack']}" if r["subtrack"] else "")
        print(f"{track}\t{r['track_name']}\t{r['kind']}\t{r['hide']}\t{r['position']}\t"
              f"{r['in']}\t{r['out']}\t{r['caption']}\t{r['resource']}\t{r['bin_id']}")
    if "--transitions" in argv:
        for t in doc.transitions():
            print(f"# transition {t['id']} {t['service']} a={t['a_track']} b={t['b_track']}"
                  f" disable={t['disable']} internal={t['internal_added']} in={t['in']} out={t['out']}")
        for m in doc.markers():
            print(f"# marker {m['where']} {m['start']}-{m['end']} {m['text']!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
