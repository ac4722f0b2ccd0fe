"""Times starts of the launcher and of a bare web view to their first full
paint, interleaved in one run, and sums the resident memory of each program
and its WebKit child processes. Run by run_shell_start.sh.

The figure to track is the ratio of the two medians: an absolute time on a
shared machine says little."""
import json
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

# Resolves once the launcher screen (or the fatal screen) is in the page and
# two animation frames have passed, so it has been painted.
PAGE_SCRIPT = """
for (let i = 0; i < 2000 && !document.querySelector('.app-frame'); i++) {
  await new Promise((resolve) => setTimeout(resolve, 5));
}
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return document.querySelector('.app-frame') ? 'painted' : 'no screen';
"""

RATIO_GOAL = 1.05
RESIDENT_GOAL_MIB = 450


def descendants(pid):
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        try:
            with open(f"/proc/{current}/task/{current}/children") as children:
                queue.extend(int(child) for child in children.read().split())
        except OSError:
            pass
    return found


def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    """User and system time the process has used so far, all its threads together."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            # The name in parentheses may hold spaces; the fields after it are fixed.
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def one_start(program, environment):
    """Seconds from process start to its paint report, the CPU seconds the
    program and its web processes used until then, and resident KiB by process name."""
    started = time.monotonic()
    child = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
    line, painted, cpu = b"", None, 0.0
    while painted is None and time.monotonic() - started < 30:
        ready, _, _ = select.select([child.stdout], [], [], 1)
        if ready:
            chunk = os.read(child.stdout.fileno(), 4096)
            if not chunk:
                break
            line += chunk
            for text in line.split(b"\n"):
                if text.startswith(b'{"script"'):
                    painted = time.monotonic() - started
                    cpu = sum(cpu_seconds(pid) for pid in descendants(child.pid))
                    if json.loads(text)["script"] != "painted":
                        raise SystemExit(f"{program}: the screen was not shown")
    if painted is None:
        child.kill()
        raise SystemExit(f"{program}: no paint within 30 s")
    time.sleep(0.5)
    memory = {}
    for pid in descendants(child.pid):
        memory[process_name(pid)] = memory.get(process_name(pid), 0) + resident_kib(pid)
    child.terminate()
    child.wait()
    return painted, cpu, memory


def launcher_environment(folder):
    # A manifest source on this machine that answers at once (with an error),
    # so the figure is the launcher's own start, not a network wait.
    settings_folder = os.path.join(folder, "data", "Quenwick", "Launcher")
    os.makedirs(settings_folder)
    with open(os.path.join(settings_folder, "settings.json"), "w") as settings:
        json.dump({"installDir": "", "manifestSource": os.path.join(folder, "no-manifest.json")}, settings)
    script_path = os.path.join(folder, "paint.js")
    with open(script_path, "w") as script:
        script.write(PAGE_SCRIPT)
    return dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"), XDG_RUNTIME_DIR=folder,
                QW_TEST_PAGE_SCRIPT=script_path)


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def spread(values, digits=3):
    return f"min {min(values):.{digits}f}, max {max(values):.{digits}f}"


def print_program(name, results):
    times = [painted for painted, _, _ in results]
    cpu = [used for _, used, _ in results]
    totals = [sum(memory.values()) / 1024 for _, _, memory in results]
    print(f"{name}: start to first full paint median {statistics.median(times):.3f} s ({spread(times)} s); "
          f"CPU time until then median {statistics.median(cpu):.3f} s ({spread(cpu)} s); "
          f"resident median {statistics.median(totals):.1f} MiB ({spread(totals, 1)} MiB)")
    for process, kib in sorted(results[-1][2].items()):
        print(f"    last start, {process}: {kib / 1024:.1f} MiB")
    return statistics.median(times), statistics.median(cpu), statistics.median(totals)


def main():
    launcher, bare, pairs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    load_before = load_average()
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o700)
        programs = {"launcher": (launcher, launcher_environment(folder)), "bare web view": (bare, dict(os.environ))}
        for program, environment in programs.values():
            one_start(program, environment)  # warms the file cache
        results = {name: [] for name in programs}
        for pair in range(pairs):
            # Each program goes first in every other pair, so a drift in the
            # machine's load falls on both alike.
            order = list(programs) if pair % 2 == 0 else list(reversed(programs))
            for name in order:
                results[name].append(one_start(*programs[name]))
    print(f"{pairs} interleaved pairs of starts, load average before and after: {load_before} / {load_average()}")
    launcher_time, launcher_cpu, launcher_memory = print_program("launcher", results["launcher"])
    bare_time, bare_cpu, _ = print_program("bare web view", results["bare web view"])
    ratios = [a[0] / b[0] for a, b in zip(results["launcher"], results["bare web view"])]
    ratio = launcher_time / bare_time
    print(f"ratio of medians, launcher / bare web view: {ratio:.2f} "
          f"(pairwise ratios: median {statistics.median(ratios):.2f}, {spread(ratios, 2)}); "
          f"goal {RATIO_GOAL} or less: {'met' if ratio <= RATIO_GOAL else 'missed'}")
    # CPU time moves less with the machine's load than the time on the clock.
    print(f"ratio of CPU time medians, launcher / bare web view: {launcher_cpu / bare_cpu:.2f}")
    print(f"launcher resident median {launcher_memory:.1f} MiB; goal below {RESIDENT_GOAL_MIB} MiB: "
          f"{'met' if launcher_memory < RESIDENT_GOAL_MIB else 'missed'}")


main()
