#!/usr/bin/env python3
"""Times still_bench against vipsthumbnail on camera-like photos (noise over gradients): 12 MP
and 24 MP JPEGs of pixel noise at high quality (23 and 46 MB, streamed), the 12 MP one with Exif
orientation 6 too, the same sizes with coarser noise at a camera's usual quality (8 and 16 MB,
decoded in bands by several threads) and a 12 MP PNG, each converted into 640 x 480 at quality 85.

usage: compare_vips.py STILL_BENCH [WORK_FOLDER [RUNS]]
Each side runs RUNS times (10 unless given), taking turns; the median wall time, the median CPU
time (user + system, every thread) and the largest peak memory count. Prints the ratios
still_bench / vipsthumbnail and the load average (the machine may be shared). Stops when vipsthumbnail
(Debian libvips-tools) or ffmpeg is missing.
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def run(argv):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(argv)}\n{proc.stderr.read().decode(errors='replace')}")
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def make_camera_photo(path, size, grain=1, quality=2):
    """A JPEG at `quality` (ffmpeg's -q:v), or a PNG (24-bit RGB) when the name ends so; noise in
    grains of `grain` pixels."""
    width, height = (int(side) for side in size.split("x"))
    noise = f"gradients=s={width // grain}x{height // grain}:seed=7,noise=alls=24:allf=t"
    if grain > 1:
        noise += f",scale={width}:{height}"
    coding = ["-pix_fmt", "rgb24"] if path.endswith(".png") else ["-q:v", str(quality)]
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", noise, "-frames:v", "1",
                    *coding, path], check=True)


def with_orientation(source, target, orientation):
    """Copies a JPEG with an Exif segment holding only the orientation tag."""
    tiff = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 1)
    tiff += struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack("<I", 0)
    app1 = b"Exif\x00\x00" + tiff
    # Copied in pieces: a children's peak memory counts from the fork, so this process stays small.
    with open(source, "rb") as f, open(target, "wb") as out:
        out.write(f.read(2) + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1)
        shutil.copyfileobj(f, out)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for tool in ("vipsthumbnail", "ffmpeg"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing (Debian: libvips-tools, ffmpeg)")
    bench = os.path.abspath(sys.argv[1])
    work = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp(prefix="still-bench-")
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    os.makedirs(work, exist_ok=True)
    upright = os.path.join(work, "camera.jpg")
    make_camera_photo(upright, "4000x3000")
    turned = os.path.join(work, "camera-o6.jpg")
    with_orientation(upright, turned, 6)
    large = os.path.join(work, "camera-24mp.jpg")
    make_camera_photo(large, "6000x4000")
    typical = os.path.join(work, "typical.jpg")
    make_camera_photo(typical, "4000x3000", grain=2, quality=8)
    typical_large = os.path.join(work, "typical-24mp.jpg")
    make_camera_photo(typical_large, "6000x4000", grain=2, quality=8)
    png = os.path.join(work, "camera.png")
    make_camera_photo(png, "4000x3000")
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} CPUs")
    print(f"{'photo':<16}{'ours s':>9}{'vips s':>9}{'time':>7}{'ours cpu':>10}{'vips cpu':>10}{'cpu':>7}"
          f"{'ours MiB':>10}{'vips MiB':>10}{'mem':>7}")
    for source in (upright, turned, large, typical, typical_large, png):
        ours, vips, ours_cpu, vips_cpu, ours_mem, vips_mem = [], [], [], [], 0, 0
        for i in range(runs):
            card = os.path.join(work, "card")
            shutil.rmtree(card, ignore_errors=True)
            os.makedirs(card)
            t, c, m = run([bench, source, card])
            ours.append(t)
            ours_cpu.append(c)
            ours_mem = max(ours_mem, m)
            t, c, m = run(["vipsthumbnail", source, "--size", "640x480",
                           "-o", os.path.join(work, "vips.jpg[Q=85]")])
            vips.append(t)
            vips_cpu.append(c)
            vips_mem = max(vips_mem, m)
        o, v = statistics.median(ours), statistics.median(vips)
        oc, vc = statistics.median(ours_cpu), statistics.median(vips_cpu)
        print(f"{os.path.basename(source):<16}{o:>9.3f}{v:>9.3f}{o / v:>7.2f}{oc:>10.3f}{vc:>10.3f}{oc / vc:>7.2f}"
              f"{ours_mem / 1024:>10.1f}{vips_mem / 1024:>10.1f}{ours_mem / vips_mem:>7.2f}")
    print(f"load average {os.getloadavg()[0]:.2f} at the end")


if __name__ == "__main__":
    main()
