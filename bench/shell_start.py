"""Times launcher starts to the first full paint and sums the resident memory
of the launcher and its WebKit child processes. Run by run_shell_start.sh."""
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


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def one_start(program, folder, script_path):
    environment = dict(os.environ, XDG_DATA_HOME=os.path.join(folder, "data"), XDG_RUNTIME_DIR=folder,
                       QW_TEST_PAGE_SCRIPT=script_path)
    started = time.monotonic()
    child = subprocess.Popen([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment)
    line, painted = b"", None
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
                    if json.loads(text)["script"] != "painted":
                        raise SystemExit("the launcher screen was not shown")
    if painted is None:
        child.kill()
        raise SystemExit("no paint within 30 s")
    time.sleep(0.5)
    memory = {}
    for pid in descendants(child.pid):
        memory[process_name(pid)] = memory.get(process_name(pid), 0) + resident_kib(pid)
    child.terminate()
    child.wait()
    return painted, memory


def main():
    program, runs = sys.argv[1], int(sys.argv[2])
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o700)
        # A manifest source on this machine that answers at once (with an
        # error), so the figure is the launcher's own start, not a network wait.
        settings_folder = os.path.join(folder, "data", "Quenwick", "Launcher")
        os.makedirs(settings_folder)
        with open(os.path.join(settings_folder, "settings.json"), "w") as settings:
            json.dump({"installDir": "", "manifestSource": os.path.join(folder, "no-manifest.json")}, settings)
        script_path = os.path.join(folder, "paint.js")
        with open(script_path, "w") as script:
            script.write(PAGE_SCRIPT)
        one_start(program, folder, script_path)  # warms the file cache
        results = [one_start(program, folder, script_path) for _ in range(runs)]
    times = [painted for painted, _ in results]
    print(f"start to first full paint over {runs} starts: median {statistics.median(times):.3f} s "
          f"(min {min(times):.3f} s, max {max(times):.3f} s); target 1.0 s or less")
    memory = results[-1][1]
    for name, kib in sorted(memory.items()):
        print(f"  resident {name}: {kib / 1024:.1f} MiB")
    print(f"  resident total: {sum(memory.values()) / 1024:.1f} MiB")


main()
