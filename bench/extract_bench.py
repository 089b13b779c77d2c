#!/usr/bin/env python3
"""What a user waits for: the Linux module extracting installers, against peers in the same run.

  extract_bench.py stored BUILD WORK   a 256 MiB stored installer against cp of the same bytes
  extract_bench.py install BUILD WORK  an SDK-like tree (bench/payload_tree.cpp) as an installer with
                                       quvpack's defaults, as a tar.gz and as a zip with their tools'
                                       defaults: extraction times, sizes, the module's peak memory
  extract_bench.py rss BUILD WORK FILE METHOD NAME  the module's peak memory extracting FILE packed
                                       with METHOD, printed as NAME

Every figure is a line "BENCH <name> <value> <unit>". Times are medians of ROUNDS runs (BENCH_ROUNDS,
default 5), the tools taking turns within a round so that a busy moment of the machine falls on all of
them; *_vs_* ratios are the peer's time or size over ours (above 1: ours is faster or smaller). Output
folders are removed between runs, outside the timing. WORK is left empty at the end.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("BENCH_ROUNDS", "5"))
MIB = 1 << 20


def bench(name, value, unit, fmt="%.2f"):
    print(("BENCH %s " + fmt + " %s") % (name, value, unit), flush=True)


def run(argv, cwd=None):
    """Runs a command, its output to a file as a user's terminal would take it (the module writes a line
    per entry); returns (wall seconds, peak resident KiB of the command).

    The peak comes from GNU time, which starts the command from its own small process: a child forked
    from this script would count the script's memory as its own until it executes the command."""
    with tempfile.TemporaryFile() as log, tempfile.NamedTemporaryFile("r") as peak:
        t0 = time.perf_counter()
        code = subprocess.call(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name] + argv, cwd=cwd, stdout=log,
                               stderr=log, stdin=subprocess.DEVNULL)
        seconds = time.perf_counter() - t0
        if code != 0:
            log.seek(0)
            tail = log.read().decode(errors="replace")[-2000:]
            sys.exit("extract_bench: %s failed with %d: %s" % (" ".join(argv), code, tail))
        kib = int(peak.read().split()[-1])
    return seconds, kib


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)


def same_tree(a, b):
    if subprocess.run(["diff", "-r", "-q", a, b], stdout=subprocess.DEVNULL).returncode != 0:
        sys.exit("extract_bench: the extracted tree %s differs from %s" % (b, a))


def timed_rounds(work, runs, rounds=ROUNDS):
    """runs: name -> (argv, check folder or None). Each round runs every tool once into an empty folder,
    starting one later in the order each round. Returns name -> (median seconds, peak KiB over all runs)."""
    names = list(runs)
    times = {n: [] for n in names}
    peak = {n: 0 for n in names}
    for r in range(rounds):
        for i in range(len(names)):
            name = names[(i + r) % len(names)]
            argv, source = runs[name]
            out = os.path.join(work, "out")
            fresh(out)
            seconds, rss = run(argv, cwd=out)
            times[name].append(seconds)
            peak[name] = max(peak[name], rss)
            if r == 0 and source is not None:
                same_tree(source, out)
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
    return {n: (statistics.median(times[n]), peak[n]) for n in names}


def stored(build, work):
    src = os.path.join(work, "src")
    fresh(src)
    with open(os.path.join(src, "payload.bin"), "wb") as f:
        f.write(os.urandom(256 * MIB))
    setup = os.path.join(work, "setup")
    run([os.path.join(build, "quvpack"), "create", "--store", "--sfx", os.path.join(build, "quvsfx"), "-o", setup,
         "payload.bin"], cwd=src)
    os.chmod(setup, 0o755)
    result = timed_rounds(work, {
        "sfx": ([setup, "/s"], src),
        "cp": (["cp", setup, "copy.bin"], None),
    })
    mib = os.path.getsize(setup) / MIB
    t_sfx, t_cp = result["sfx"][0], result["cp"][0]
    bench("stored_extract_throughput", mib / t_sfx, "MiB/s", "%.1f")
    bench("cp_throughput", mib / t_cp, "MiB/s", "%.1f")
    bench("stored_extract_vs_cp", t_cp / t_sfx, "ratio")


def install(build, work):
    tree = os.path.join(work, "tree")
    fresh(tree)
    run([os.path.join(build, "bench", "quvpayload"), tree])
    files = sum(len(f) for _, _, f in os.walk(tree))
    size = sum(os.path.getsize(os.path.join(d, n)) for d, _, f in os.walk(tree) for n in f)
    setup = os.path.join(work, "setup")
    tgz = os.path.join(work, "sdk.tar.gz")
    zipped = os.path.join(work, "sdk.zip")
    # The peers pack beside quvpack (the machine has two cores); each tool at its defaults.
    peers = subprocess.Popen(["bash", "-c", 'tar czf "$1" sdk && zip -r -q "$2" sdk', "-", tgz, zipped], cwd=tree)
    pack, _ = run([os.path.join(build, "quvpack"), "create", "--sfx", os.path.join(build, "quvsfx"), "-o", setup,
                   "sdk"], cwd=tree)
    if peers.wait() != 0:
        sys.exit("extract_bench: tar or zip failed")
    os.chmod(setup, 0o755)
    result = timed_rounds(work, {
        "sfx": ([setup, "/s"], tree),
        "tar": (["tar", "xzf", tgz], tree),
        "unzip": (["unzip", "-q", zipped], tree),
    })
    t_sfx, t_tar, t_unzip = result["sfx"][0], result["tar"][0], result["unzip"][0]
    s_sfx, s_tgz, s_zip = os.path.getsize(setup), os.path.getsize(tgz), os.path.getsize(zipped)
    bench("install_tree_files", files, "files", "%d")
    bench("install_tree_bytes", size, "bytes", "%d")
    bench("install_pack_time", pack, "s")
    bench("install_extract_time", t_sfx, "s")
    bench("tar_xzf_time", t_tar, "s")
    bench("unzip_time", t_unzip, "s")
    bench("install_extract_vs_tar_xzf", t_tar / t_sfx, "ratio")
    bench("install_extract_vs_unzip", t_unzip / t_sfx, "ratio")
    bench("install_extract_per_file", t_sfx / files * 1e6, "us")
    bench("install_size", s_sfx, "bytes", "%d")
    bench("tar_gz_size", s_tgz, "bytes", "%d")
    bench("zip_size", s_zip, "bytes", "%d")
    bench("install_size_vs_tar_gz", s_tgz / s_sfx, "ratio", "%.3f")
    bench("install_size_vs_zip", s_zip / s_sfx, "ratio", "%.3f")
    bench("install_extract_peak_rss", result["sfx"][1] / 1024, "MiB", "%.1f")


def rss(build, work, path, method):
    src = os.path.join(work, "src")
    fresh(src)
    shutil.copy(path, os.path.join(src, "payload"))
    setup = os.path.join(work, "setup")
    run([os.path.join(build, "quvpack"), "create", "--method", method, "--sfx", os.path.join(build, "quvsfx"), "-o",
         setup, "payload"], cwd=src)
    os.chmod(setup, 0o755)
    peak = timed_rounds(work, {"sfx": ([setup, "/s"], src)}, rounds=2)["sfx"][1]
    return peak / 1024


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    what, build, work = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    os.makedirs(work, exist_ok=True)
    try:
        if what == "stored":
            stored(build, work)
        elif what == "install":
            install(build, work)
        elif what == "rss" and len(sys.argv) == 7:
            bench(sys.argv[6], rss(build, work, sys.argv[4], sys.argv[5]), "MiB", "%.1f")
        else:
            sys.exit(__doc__)
    finally:
        for entry in os.listdir(work):
            path = os.path.join(work, entry)
            if os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.remove(path)


if __name__ == "__main__":
    main()
