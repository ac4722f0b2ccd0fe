#!/usr/bin/env python3
"""Large file manifests through quenwick-launcher-headless against the tools.

    scale_bench.py <headless driver> <signer> <public key> <work folder> <counts...>

For every count: a release of that many 100-byte files in folders of 250,
a signed manifest whose entries point at the files on disk, then

  install      install_update into an empty folder with an empty cache
               vs `cp -r` + `sha256sum` of every copied file
  re-run       install_update again, every file up to date
               vs `sha256sum` of every file
  inspect      inspect_client vs `find ... -print0 | xargs -0 sha256sum`
  estimate     estimate_download with the installed folder
  launch gate  launch_game (the integrity scan hashes every file)
  fetch        fetch_manifest of bench/records.py's signed manifest of that
               many files from a local path vs Python's json.load of it
               (records.py's own measurement, under /usr/bin/time -v)

With FILE_STEPS naming bench/file_steps_floor.cpp's program, one more row:
the install's file steps alone (copies, renames, digests; no records, log or
progress), the floor those steps set against the same tool.

Every launcher row is one command in a driver of its own (the manifest was
fetched by an earlier driver), timed from the request to its answer; peak is
that driver's peak resident memory, cpu its processor time (user + system;
the tool's: its whole pipeline), which a busy machine disturbs less than the
wall time. Each side's best of ROUNDS counts; the ratio is of the wall times.
At the end the four ratios that have goals are printed side by side for the
largest count, with the goals and the machine's load before and after.
"""
import hashlib
import json
import os
import resource
import shutil
import subprocess
import sys
import time

import records

ROUNDS = int(os.environ.get("ROUNDS", "3"))
FILES_PER_FOLDER = 250
FILE_SIZE = 100


def make_release(root, count):
    source = os.path.join(root, "source")
    entries = []
    for i in range(count):
        relative = f"data{i // FILES_PER_FOLDER:04d}/file{i:06d}.bin"
        content = (f"{i:010d}" * (FILE_SIZE // 10 + 1))[:FILE_SIZE].encode()
        path = os.path.join(source, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(content)
        entries.append({"path": relative, "sha256": hashlib.sha256(content).hexdigest(), "size": len(content)})
    game = b"#!/bin/sh\nexit 0\n"
    os.makedirs(os.path.join(source, "bin"), exist_ok=True)
    with open(os.path.join(source, "bin", "game.sh"), "wb") as out:
        out.write(game)
    entries.append({"path": "bin/game.sh", "sha256": hashlib.sha256(game).hexdigest(), "size": len(game)})
    package = {
        "packageUrl": "",
        "packageSha256": "",
        "entryPoint": "bin/game.sh",
        "fileManifest": {"baseUrl": "file://" + source + "/", "files": entries},
    }
    manifest = {
        "version": "1.0.0",
        "packageUrl": "https://127.0.0.1/unused.zip",
        "packageSha256": "0" * 64,
        "entryPoint": "bin/game.sh",
        "packages": {"default": package},
    }
    with open(os.path.join(root, "manifest-unsigned.json"), "w") as out:
        json.dump(manifest, out)
    return source


class Driver:
    """One quenwick-launcher-headless process in a sandbox home."""

    def __init__(self, program, public_key, home):
        env = dict(os.environ)
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                   TMPDIR=os.path.join(home, "tmp"))
        os.makedirs(env["TMPDIR"], exist_ok=True)
        self.process = subprocess.Popen([program, "--manifest-public-key", public_key], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=env, bufsize=1 << 20)
        self.next_id = 1

    def call(self, cmd, args):
        """The answer line's text (not parsed) and the seconds it took."""
        request_id = self.next_id
        self.next_id += 1
        line = json.dumps({"id": request_id, "cmd": cmd, "args": args}, separators=(",", ":")).encode() + b"\n"
        start = time.perf_counter()
        self.process.stdin.write(line)
        self.process.stdin.flush()
        prefix = b'{"id":%d,' % request_id
        while True:
            answer = self.process.stdout.readline()
            if not answer:
                raise RuntimeError(f"{cmd}: the driver ended without an answer")
            if answer.startswith(prefix):
                return answer, time.perf_counter() - start

    def peak_mib(self):
        """The driver's own peak resident memory so far. Not the rusage figure: a child started
        from this process carries this process's peak into its ru_maxrss across the exec."""
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        raise RuntimeError("no VmHWM in /proc/<pid>/status")

    def close(self):
        """Peak resident memory in MiB and the processor seconds (user + system) of the whole driver."""
        peak = self.peak_mib()  # the driver waits for its next line: all its work is done
        self.process.stdin.close()
        self.process.stdout.read()
        _, status, usage = os.wait4(self.process.pid, 0)
        if status != 0:
            raise RuntimeError(f"driver exit status {status}")
        return peak, usage.ru_utime + usage.ru_stime


def ok_value(answer, cmd):
    reply = json.loads(answer)
    if "ok" not in reply:
        raise RuntimeError(f"{cmd} failed: {reply.get('error')}")
    return reply["ok"]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def run_tool(command):
    """Seconds and processor seconds of the tool's whole pipeline."""
    cpu = children_cpu()
    start = time.perf_counter()
    subprocess.run(["bash", "-c", command], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start, children_cpu() - cpu


def one_command(program, public_key, home, cmd, args, check=None):
    driver = Driver(program, public_key, home)
    answer, seconds = driver.call(cmd, args)
    peak, cpu = driver.close()
    value = ok_value(answer, cmd)
    if check:
        check(value)
    return seconds, peak, cpu


def best(rounds, prepare, run):
    results = []
    for _ in range(rounds):
        prepare()
        results.append(run())
    return min(results, key=lambda r: r[0])


def remove(path):
    shutil.rmtree(path, ignore_errors=True)


def measure(program, signer, public_key, work, count):
    root = os.path.join(work, f"n{count}")
    remove(root)
    os.makedirs(root)
    source = make_release(root, count)
    signed = os.path.join(root, "manifest.json")
    subprocess.run([signer, os.path.join(root, "manifest-unsigned.json"), signed], check=True)
    home = os.path.join(root, "home")
    game = os.path.join(root, "game")
    fetched = Driver(program, public_key, home)
    answer, _ = fetched.call("fetch_manifest", {"source": signed})
    fetched.close()
    manifest = ok_value(answer, "fetch_manifest")
    files = len(manifest["packages"]["default"]["fileManifest"]["files"])
    install_args = {"manifest": manifest, "installDir": game}

    def fresh():
        remove(home)
        remove(game)

    def installed(record):
        if len(record["files"]) != files or len(record["fileHashes"]) != files:
            raise RuntimeError("the record does not list every file")

    rows = []
    copy = os.path.join(root, "copy")
    tool = best(ROUNDS, lambda: remove(copy),
                lambda: run_tool(f"cp -r '{source}' '{copy}' && find '{copy}' -type f -print0 | xargs -0 sha256sum"))
    ours = best(ROUNDS, fresh, lambda: one_command(program, public_key, home, "install_update", install_args, installed))
    rows.append(("install", ours, "cp -r + sha256sum", tool))
    steps = os.environ.get("FILE_STEPS")
    if steps:
        floor_cache = os.path.join(root, "floor-cache")
        floor_game = os.path.join(root, "floor-game")

        def no_floor_copy():
            remove(floor_cache)
            remove(floor_game)

        seconds, cpu = best(ROUNDS, no_floor_copy, lambda: run_tool(f"'{steps}' '{source}' '{floor_cache}' '{floor_game}'"))
        rows.append(("install, steps alone", (seconds, 0.0, cpu), "cp -r + sha256sum", tool))
        no_floor_copy()
    remove(copy)

    os.chmod(os.path.join(game, "bin", "game.sh"), 0o755)
    hash_all = f"find '{game}' -type f -print0 | xargs -0 sha256sum"
    tool = best(ROUNDS, lambda: None, lambda: run_tool(hash_all))
    ours = best(ROUNDS, lambda: None,
                lambda: one_command(program, public_key, home, "install_update", install_args, installed))
    rows.append(("re-run, up to date", ours, "sha256sum", tool))

    def healthy(health):
        if health["status"] != "ok":
            raise RuntimeError(f"inspect_client: {health}")

    ours = best(ROUNDS, lambda: None,
                lambda: one_command(program, public_key, home, "inspect_client", {"installDir": game}, healthy))
    rows.append(("inspect_client", ours, "find | xargs sha256sum", tool))

    def nothing_to_fetch(estimate):
        if estimate["files"] != 0:
            raise RuntimeError(f"estimate_download: {estimate}")

    ours = best(ROUNDS, lambda: None,
                lambda: one_command(program, public_key, home, "estimate_download", install_args, nothing_to_fetch))
    rows.append(("estimate_download", ours, "find | xargs sha256sum", tool))
    os.chmod(os.path.join(game, "bin", "game.sh"), 0o755)
    ours = best(ROUNDS, lambda: None,
                lambda: one_command(program, public_key, home, "launch_game", {"installDir": game}))
    rows.append(("launch_game", ours, "find | xargs sha256sum", tool))
    remove(root)

    manifest_work = os.path.join(work, f"records{count}")
    remove(manifest_work)
    os.makedirs(manifest_work)
    records.prepare(manifest_work, count, signer)
    (seconds, peak, cpu), (tool, _, tool_cpu) = records.fetch_manifest_row(manifest_work, program, public_key, ROUNDS)
    rows.append(("fetch_manifest", (seconds, peak, cpu), "json.load", (tool, tool_cpu)))
    remove(manifest_work)
    return rows


# The rows with goals: the ratio at most, and the launcher's peak at most (MiB) where one is set.
GOALS = [
    ("install", "per-file install", 2.0, 128),
    ("re-run, up to date", "up-to-date re-run", 1.2, None),
    ("inspect_client", "inspect_client", 0.8, None),
    ("fetch_manifest", "fetch_manifest", 1.5, 64),
]


def print_goals(count, rows, load_before):
    by_name = {name: (ours, tool_name, tool) for name, ours, tool_name, tool in rows}
    print(f"the four scale ratios, {count} files, best of {ROUNDS}")
    print(f"  {'work':<20} {'launcher':>9} {'peak':>9}   {'tool':<24} {'tool':>8} {'ratio':>6} {'goal':>5}"
          f" {'peak goal':>10}")
    for name, label, goal, peak_goal in GOALS:
        (ours, peak, _), tool_name, (tool, _) = by_name[name]
        ratio = ours / tool
        verdict = "met" if ratio <= goal and (peak_goal is None or peak <= peak_goal) else "NOT MET"
        peak_text = f"{peak_goal} MiB" if peak_goal else "-"
        print(f"  {label:<20} {ours:8.3f}s {peak:6.1f}MiB   {tool_name:<24} {tool:7.3f}s {ratio:6.2f} {goal:5.1f}"
              f" {peak_text:>10}  {verdict}")
    after = os.getloadavg()
    print(f"  machine load (1, 5, 15 min): before {' '.join(f'{v:.2f}' for v in load_before)},"
          f" after {' '.join(f'{v:.2f}' for v in after)}; {os.cpu_count()} processors")


def main():
    program, signer, public_key, work = sys.argv[1:5]
    counts = [int(c) for c in sys.argv[5:]]
    load_before = os.getloadavg()
    table = {}
    for count in counts:
        table[count] = measure(program, signer, public_key, work, count)
        print(f"{count} files of {FILE_SIZE} B (+ the start file), best of {ROUNDS}")
        print(f"  {'work':<20} {'launcher':>9} {'cpu':>8} {'peak':>9}   {'tool':<24} {'tool':>8} {'cpu':>8} {'ratio':>6}")
        for name, (ours, peak, cpu), tool_name, (tool, tool_cpu) in table[count]:
            print(f"  {name:<20} {ours:8.3f}s {cpu:7.3f}s {peak:6.1f}MiB   {tool_name:<24} {tool:7.3f}s {tool_cpu:7.3f}s "
                  f"{ours / tool:6.2f}")
        sys.stdout.flush()
    if len(counts) >= 2:
        small, large = counts[0], counts[-1]
        print(f"growth from {small} to {large} files (launcher / tool)")
        for (name, (a, _, _), _, (ta, _)), (_, (b, _, _), _, (tb, _)) in zip(table[small], table[large]):
            print(f"  {name:<20} {b / a:6.2f} x   tool {tb / ta:6.2f} x   launcher growth / tool growth "
                  f"{(b / a) / (tb / ta):5.2f}")
    print_goals(counts[-1], table[counts[-1]], load_before)


if __name__ == "__main__":
    main()
