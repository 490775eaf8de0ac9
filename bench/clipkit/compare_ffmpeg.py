#!/usr/bin/env python3
"""Runs movie_bench side by side with the ffmpeg command line at the same encoder settings on
clips it generates, and prints the wall times, the CPU times (user + system) and their ratio
(movie_bench / ffmpeg), the peak memory, how long each output's sound lasts when decoded and the
SSIM of our picture against the command line's.

usage: compare_ffmpeg.py MOVIE_BENCH [WORK_FOLDER [RUNS [CLIP,...]]]
Each case is run RUNS times (5 unless given), the two sides taking turns; the clips are the
interlaced MPEG-2 with AC-3, the 1080p H.264 and the phone clip unless named ("wmv60": a 60 s
WMV whose WMA sound declares no channel layout). The best wall time,
the best CPU time (user + system, steadier on a busy machine) and the largest peak memory of each
side count. On a loaded machine the wall times scatter: more runs, and the CPU column, tell more.
"""
import math
import os
import subprocess
import sys
import tempfile
import time

# Profile settings as the library uses them (the nominal rates: no installer values here).
PROFILES = {
    0: dict(codec="libx264", profile="main", level="30", w=720, h=480, fps=30, vk=3000, ak=128),
    2: dict(codec="libx264", profile="main", level="21", w=320, h=240, fps=30, vk=768, ak=128),
    5: dict(codec="libx264", profile="baseline", level="13", w=320, h=240, fps=30, vk=384, ak=96),
    7: dict(codec="mpeg4", profile=None, level="3", w=320, h=240, fps=30, vk=768, ak=128),
}

# How a clip is encoded: video codec and options, sound codec and channels, container suffix.
H264_AAC = (["-c:v", "libx264", "-preset", "fast", "-b:v", "4M"], ["-c:a", "aac", "-ac", "2"], "mp4")
MPEG2I_AC3 = (["-c:v", "mpeg2video", "-b:v", "6M", "-flags", "+ilme+ildct", "-top", "1"],
              ["-c:a", "ac3", "-ac", "6", "-b:a", "448k"], "ts")
WMV2_WMA = (["-c:v", "wmv2", "-b:v", "2M"], ["-c:a", "wmav2", "-ac", "2", "-ar", "44100", "-b:a", "128k"], "wmv")

CLIPS = [
    # name, size, rate, seconds, sample aspect, display rotation (clockwise), joined recordings,
    # encoding
    ("tv480i-mpeg2-ac3", "720x480", 30, 60, "32:27", 0, 1, MPEG2I_AC3),
    ("hd1080", "1920x1080", 30, 20, "1:1", 0, 1, H264_AAC),
    ("hd720", "1280x720", 30, 20, "1:1", 0, 1, H264_AAC),
    ("tv480-anamorphic", "720x480", 30, 20, "32:27", 0, 1, H264_AAC),
    # A phone video stored landscape and shown portrait.
    ("phone1080-rot90", "1920x1080", 30, 10, "1:1", 90, 1, H264_AAC),
    # Two TV recordings joined byte for byte: the clock starts again halfway.
    ("ts480-reset", "720x480", 30, 10, "1:1", 0, 2, (H264_AAC[0], H264_AAC[1], "ts")),
    ("wmv60", "640x480", 30, 60, "1:1", 0, 1, WMV2_WMA),
]
DEFAULT_CLIPS = ["tv480i-mpeg2-ac3", "hd1080", "phone1080-rot90"]


def run(argv):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode(errors="replace")
    elapsed = time.monotonic() - start
    if proc.returncode != 0:
        sys.exit(f"failed: {' '.join(argv)}\n{err}")
    return elapsed, usage.ru_maxrss, usage.ru_utime + usage.ru_stime  # s, KiB, CPU s


def clip_sar(path):
    """The video's sample aspect ratio as ffprobe reads it ("1:1" when unset)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=sample_aspect_ratio", "-of", "default=nw=1:nk=1", path],
                         capture_output=True, text=True).stdout.split()
    # A TS lists its stream once per program: the first answer counts.
    out = out[0] if out else ""
    return "1:1" if out in ("", "N/A", "0:1") else out


def clip_turn(path):
    """The clockwise turn a player gives the video (its display matrix), in degrees."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream_side_data=rotation", "-of", "default=nw=1:nk=1", path],
                         capture_output=True, text=True).stdout.split()
    return round(-float(out[0])) % 360 if out else 0


def sound_rate(path):
    """The first sound track's sample rate (0 without one)."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=sample_rate", "-of", "default=nw=1:nk=1", path],
                         capture_output=True, text=True).stdout.split()
    return int(out[0]) if out and out[0].isdigit() else 0


def decoded_sound_seconds(path):
    """How long the first sound track lasts when decoded: its samples over its rate."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "frame=nb_samples", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.split()
    rate = sound_rate(path)
    return sum(int(n) for n in out if n.isdigit()) / rate if rate else float("nan")


def ssim(ours, theirs):
    """SSIM (all planes) of our picture against the command line's, frame by frame, as stored:
    the command line turns a phone clip upright but leaves a rotation tag on its output, which
    would turn its pictures once more when decoded."""
    err = subprocess.run(["ffmpeg", "-nostdin", "-v", "info", "-noautorotate", "-i", ours,
                          "-noautorotate", "-i", theirs,
                          "-lavfi", "[0:v][1:v]ssim", "-f", "null", "-"],
                         capture_output=True, text=True).stderr
    for word in err.split():
        if word.startswith("All:"):
            return float(word[4:])
    return float("nan")


def even(v):
    """The nearest even size, halves away from zero as the library rounds them (Python's round
    would take 404 for the 405 rows of a 16:9 picture in 720x480)."""
    return max(2, math.floor(v / 2 + 0.5) * 2)


def letterbox(w, h, sar, W, H):
    sn, sd = (int(x) for x in sar.split(":"))
    dar = w * sn / (h * sd)
    if dar > W / H:
        iw, ih = W, min(H, even(W / dar))
    else:
        iw, ih = min(W, even(H * dar)), H
    return iw, ih


def ffmpeg_argv(src, dst, p, size, sar, rotation, out_rate):
    w, h = (int(x) for x in size.split("x"))
    # The turn goes where the library puts it: after the frame rate, before the one scale.
    turn = {0: "", 90: "transpose=clock,", 180: "hflip,vflip,", 270: "transpose=cclock,"}[rotation]
    if rotation in (90, 270):
        w, h = h, w
    iw, ih = letterbox(w, h, sar, p["w"], p["h"])
    vf = (f"yadif=mode=0:parity=-1:deint=1,fps={p['fps']}:start_time=0,{turn}"
          f"scale={iw}:{ih}:flags=bicubic,format=yuv420p,"
          f"pad={p['w']}:{p['h']}:{(p['w'] - iw) // 2}:{(p['h'] - ih) // 2}:black,setsar=1")
    argv = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-noautorotate", "-i", src,
            "-map", "0:v:0", "-map", "0:a:0",
            "-vf", vf, "-c:v", p["codec"], "-b:v", f"{p['vk']}k", "-g", str(p["fps"] * 2),
            "-level", p["level"]]
    if p["codec"] == "libx264":
        argv += ["-preset", "veryfast", "-profile:v", p["profile"],
                 "-maxrate", f"{p['vk'] * 3 // 2}k", "-bufsize", f"{p['vk'] * 2}k"]
    else:
        # Simple level 3's VBV buffer (40 x 16384 bits), peak and tolerance at the rate.
        argv += ["-profile:v", "0", "-bf", "0", "-maxrate", f"{p['vk']}k", "-bt", f"{p['vk']}k",
                 "-bufsize", str(min(p["vk"] * 2000, 40 * 16384))]
    # The library's output rate: 44.1 kHz for sources of that family, else 48 kHz.
    argv += ["-af", f"aresample={out_rate}:async=1:first_pts=0", "-c:a", "aac", "-b:a", f"{p['ak']}k",
             "-ac", "2", "-f", "mp4", dst]
    return argv


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bench = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="movie-bench-")
    runs = max(1, int(sys.argv[3])) if len(sys.argv) > 3 else 5
    only = sys.argv[4].split(",") if len(sys.argv) > 4 else DEFAULT_CLIPS
    os.makedirs(work, exist_ok=True)
    print(f"{'clip':<18} {'profile':>7} {'movie s':>8} {'ffmpeg s':>8} {'time x':>7} "
          f"{'movie cpu':>9} {'ffmpeg cpu':>10} {'cpu x':>6} {'movie MiB':>9} {'ffmpeg MiB':>10} "
          f"{'mem x':>6} {'movie snd':>9} {'ffmpeg snd':>10} {'ssim':>7}")
    for name, size, rate, seconds, sar, rotation, parts, (vcodec, acodec, suffix) in CLIPS:
        if name not in only:
            continue
        src = os.path.join(work, f"{name}.{suffix}")
        # A clip left by an earlier run is used only when its pixel shape and turn are the ones
        # asked for.
        if not os.path.exists(src) or clip_sar(src) != sar or clip_turn(src) != rotation:
            one = src if parts == 1 else os.path.join(work, f"{name}-part.ts")
            # "sar=" with a slash: in "setsar=32:27" the 27 would be the option "max".
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y",
                            "-f", "lavfi", "-i", f"testsrc2=size={size}:rate={rate}:duration={seconds}",
                            "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=48000:duration={seconds}",
                            "-vf", f"setsar=sar={sar.replace(':', '/')}", *vcodec, *acodec,
                            "-shortest", one], check=True)
            if rotation:
                # The display matrix is written on a stream copy ("rotate" names the
                # counter-clockwise turn there).
                turned = os.path.join(work, f"{name}-turned.mp4")
                subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", one, "-c", "copy",
                                "-metadata:s:v:0", f"rotate={(360 - rotation) % 360}", turned], check=True)
                os.replace(turned, one)
            if parts > 1:
                with open(src, "wb") as joined, open(one, "rb") as part:
                    data = part.read()
                    for _ in range(parts):
                        joined.write(data)
            if clip_sar(src) != sar or clip_turn(src) != rotation:
                sys.exit(f"{src}: pixel shape {clip_sar(src)} turned {clip_turn(src)}, "
                         f"not {sar} turned {rotation}")
        out_rate = 44100 if sound_rate(src) % 11025 == 0 else 48000
        for q, p in PROFILES.items():
            ours, theirs = [], []
            for _ in range(runs):
                ours_out = os.path.join(work, f"ours-{name}-{q}.mp4")
                theirs_out = os.path.join(work, f"ffmpeg-{name}-{q}.mp4")
                ours.append(run([bench, src, str(q), ours_out]))
                theirs.append(run(ffmpeg_argv(src, theirs_out, p, size, sar, rotation, out_rate)))
            mt, ft = min(r[0] for r in ours), min(r[0] for r in theirs)
            mc, fc = min(r[2] for r in ours), min(r[2] for r in theirs)
            mm, fm = max(r[1] for r in ours) / 1024, max(r[1] for r in theirs) / 1024
            print(f"{name:<18} {q:>7} {mt:8.2f} {ft:8.2f} {mt / ft:7.2f} {mc:9.2f} {fc:10.2f} "
                  f"{mc / fc:6.2f} {mm:9.1f} {fm:10.1f} {mm / fm:6.2f} "
                  f"{decoded_sound_seconds(ours_out):9.2f} {decoded_sound_seconds(theirs_out):10.2f} "
                  f"{ssim(ours_out, theirs_out):7.4f}")


if __name__ == "__main__":
    main()
