#!/usr/bin/env python3
"""bash scripts/run as a newcomer starts it: typed into an interactive shell in a
pseudo-terminal, the launcher's window on the display this test runs under.

Usage: run_command_test.py SOURCE BUILD MODE

SOURCE is the source tree, BUILD a built tree with the window test build
(scripts/run takes its programs from there through QW_RUN_BUILD), MODE "plain"
or "launcher-update". Each case installs the game through the page, plays it
where the launcher lets it, types "next" into the terminal and, once the page
shows the new release, ends the run by closing the window or by Ctrl+C. Then
the shell's prompt must be back with the script's exit status, the terminal's
settings as they were and no job left, the game's process group gone with its
"game_process_close" log line written, and no process of the run left at all.
"""

import fcntl
import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time

PROMPT = "qw-run-test$ "
FRESH_FOLDER = "Папка не выбрана"


class Terminal:
    """An interactive bash in a pseudo-terminal of its own, as a terminal window holds one."""

    def __init__(self, environment, folder):
        self.output = ""
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            # Wide enough that no typed command wraps.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
            os.chdir(folder)
            os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], environment)
        self.expect(re.escape(PROMPT), 30)

    def send(self, text):
        os.write(self.master, text.encode())

    def expect(self, pattern, limit, start=0):
        """The first match of the pattern in the output from `start`, waiting up to `limit` seconds."""
        deadline = time.monotonic() + limit
        while True:
            found = re.compile(pattern).search(self.output, start)
            if found:
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"waited {limit} s for {pattern!r}; the terminal shows:\n{self.output[start:]}")
            ready, _, _ = select.select([self.master], [], [], min(left, 0.5))
            if ready:
                try:
                    self.output += os.read(self.master, 65536).decode(errors="replace")
                except OSError:  # the shell has ended
                    pass

    def run(self, command, limit=30):
        """Types the command and gives what it printed; returns once the next prompt is shown."""
        start = len(self.output)
        mark = f"qw-end-{time.monotonic_ns()}"
        self.send(f"{command}; echo {mark}\n")
        end = self.expect(rf"\n{mark}\r?\n(?s:.*?){re.escape(PROMPT)}", limit, start)
        echoed = self.output.index("\n", start) + 1
        return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\r", "", self.output[echoed : end.start()])

    def close(self):
        self.send("exit\n")
        for _ in range(100):
            if os.waitpid(self.pid, os.WNOHANG)[0] == self.pid:
                break
            time.sleep(0.05)
        else:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)


def processes_with(mark):
    """The ids of the processes whose environment holds the mark (every process of one run has it)."""
    found = []
    needle = mark.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if needle in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def group_alive(group):
    try:
        os.killpg(group, 0)
        return True
    except ProcessLookupError:
        return False


def wait_for(test, limit, what):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = test()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"waited {limit} s for {what}")


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read()
    except FileNotFoundError:
        return ""


def reports(path):
    """The launcher's report lines ({"key": value}), every launcher of the run in turn."""
    lines = []
    for line in read_text(path).splitlines():
        try:
            lines.append(json.loads(line))
        except json.JSONDecodeError:
            pass
    return lines


def game_start(record):
    """The stand-in game's process id once it has recorded all three launch arguments."""
    lines = read_text(record).splitlines()
    pids = [int(line.split()[2]) for line in lines if line.split()[1:2] == ["pid"]]
    arguments = [line for line in lines if line.split()[1:2] == ["arg"]]
    return pids[-1] if pids and len(arguments) >= 3 else None


def page_script(helpers, body):
    return helpers + "\n" + body


# The page as a player uses it: install into the folder the dialog answers with.
INSTALL = f"""
if (screen().folder === '{FRESH_FOLDER}') {{
  await press('chooseDir');
  await until(() => screen().folder !== '{FRESH_FOLDER}', 'the chosen folder');
  await press('install');
  await settled('Клиент установлен', 'Установка остановлена');
}}
"""
PLAY = """
await press('play');
await until(() => screen().progress === 'Запускаем игру', 'the start of the game');
"""
# "next" typed into the terminal publishes release 0.2.0; the player checks until the page shows it.
AFTER_NEXT = """
while (screen().currentBuild !== '0.2.0') {
  await new Promise((resolve) => setTimeout(resolve, 300));
  await press('check');
  await settled('Проверка обновлений завершена', 'Не удалось проверить обновления');
}
"""
UPDATE_LAUNCHER = "await press('updateLauncher'); return 'updating';"
CLOSE = "await press('closeWindow'); return 'closing';"
READY = "return 'ready';"

# mode, options of scripts/run, how the run ends, whether the launcher that ends it plays the game.
CASES = {
    "plain": [
        ("plain", [], "close", True),
        ("plain", [], "ctrl-c", True),
    ],
    "launcher-update": [
        ("launcher-update", ["--launcher-update"], "ctrl-c", True),
        ("launcher-update", ["--launcher-update", "--required"], "close", False),
    ],
}


def run_case(source, build, case, helpers, public_key):
    mode, options, ending, plays = case
    name = " ".join(["scripts/run"] + options) + f", ended by {ending}"
    print(f"--- {name}", flush=True)
    scratch = tempfile.mkdtemp(prefix="qw-run-test-")
    mark = f"QW_RUN_TEST_MARK={os.getpid()}-{time.monotonic_ns()}"
    runtime = os.path.join(scratch, "runtime")
    os.mkdir(runtime, 0o700)
    script = os.path.join(scratch, "page.js")
    report_file = os.path.join(scratch, "reports.txt")
    record = os.path.join(scratch, "game.txt")
    session = os.path.join(build, "session" if mode == "plain" else "session-launcher-update")
    environment = {
        key: value
        for key, value in os.environ.items()
        if key not in ("http_proxy", "https_proxy", "ALL_PROXY", "all_proxy")
    }
    environment.update(
        {
            "PS1": PROMPT,
            "HISTFILE": "/dev/null",
            "TERM": "xterm",
            "XDG_RUNTIME_DIR": runtime,
            "QW_TEST_PAGE_SCRIPT": script,
            "QW_TEST_REPORT_FILE": report_file,
            "QW_TEST_FOLDER_ANSWER": os.path.join(scratch, "Games", "Quenwick"),
            "QW_TEST_MANIFEST_PUBLIC_KEY": public_key,
            "QW_STAND_IN_RECORD": record,
            "ASAN_OPTIONS": "detect_leaks=0",
            "NO_AT_BRIDGE": "1",
        }
    )
    ending_body = CLOSE if ending == "close" else READY
    last_launcher = (PLAY if plays else "") + AFTER_NEXT + ending_body
    if mode == "plain":
        first_launcher = INSTALL + last_launcher
    elif "--required" in options:
        first_launcher = UPDATE_LAUNCHER  # nothing else can be pressed until the update
    else:
        first_launcher = INSTALL + UPDATE_LAUNCHER
    with open(script, "w", encoding="utf-8") as file:
        file.write(page_script(helpers, first_launcher))

    terminal = Terminal(environment, source)
    game = None
    try:
        terminal_before = terminal.run("stty -g").strip()
        command = f"{mark} QW_RUN_BUILD={build} bash scripts/run --rate off --port 0 {' '.join(options)}"
        started = len(terminal.output)
        terminal.send(command + "\n")
        terminal.expect("demo publisher: manifest at", 60, started)

        if mode == "launcher-update":
            wait_for(lambda: any("exit" in line for line in reports(report_file)), 120, "the hand-over")
            # The launcher that the update starts finds this script when its page has loaded.
            partial = script + ".part"
            with open(partial, "w", encoding="utf-8") as file:
                file.write(page_script(helpers, last_launcher))
            os.rename(partial, script)
        if plays:
            game = wait_for(lambda: game_start(record), 120, "the game's start")
            assert os.getpgid(game) == game, "the game runs in a process group of its own"
        terminal.send("next\n")
        terminal.expect(r"demo publisher: published 0\.2\.0", 30, started)
        if ending == "ctrl-c":
            wait_for(lambda: any(line.get("script") == "ready" for line in reports(report_file)), 120, "the new release")
            terminal.send("\x03")
        terminal.expect(re.escape(PROMPT), 90, started + len(command))

        after = terminal.run('echo "status=$?"; stty -g; jobs')
        lines = after.strip().splitlines()
        expected_status = 0 if ending == "close" else 130
        assert lines[0] == f"status={expected_status}", f"scripts/run ended with {lines[0]}"
        assert lines[1:2] == [terminal_before], f"the terminal's settings changed: {terminal_before} to {lines[1:2]}"
        assert lines[2:] == [], f"jobs are left: {lines[2:]}"
        if game is not None:
            wait_for(lambda: not group_alive(game), 10, f"the end of the game's process group {game}")
            log = read_text(os.path.join(session, "data", "Quenwick", "Launcher", "logs", "launcher.log"))
            assert f"game_process_close pid={game}" in log, "no game_process_close line for the game"
        left = []
        try:
            wait_for(lambda: not processes_with(mark), 10, "the end of every process of the run")
        except AssertionError:
            left = processes_with(mark)
        assert not left, "processes of the run are left: " + ", ".join(
            f"{pid} {read_text(f'/proc/{pid}/cmdline').replace(chr(0), ' ')}" for pid in left
        )
        print(f"ok: {name}", flush=True)
    except AssertionError:
        # What the player would have seen, to tell why.
        print(f"the terminal showed:\n{terminal.output}\nthe launcher reported:\n{read_text(report_file)}", flush=True)
        raise
    finally:
        for pid in processes_with(mark):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if game is not None and group_alive(game):
            os.killpg(game, signal.SIGKILL)
        terminal.close()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    source, build, mode = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    with open(os.path.join(source, "tests", "shell", "window", "journey_page.js"), encoding="utf-8") as file:
        helpers = file.read()
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as file:
        presets = json.load(file)["configurePresets"]
    public_key = next(p for p in presets if p["name"] == "demo")["cacheVariables"]["QW_MANIFEST_PUBLIC_KEY"]
    failed = 0
    for case in CASES[mode]:
        try:
            run_case(source, build, case, helpers, public_key)
        except AssertionError as error:
            failed += 1
            print(f"FAILED: {error}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
