"""The records benchmark: writes a file manifest and an installed record of N
files, then times the headless launcher's fetch_manifest and
load_launcher_state against Python's json.load of the same files, each under
/usr/bin/time -v for its peak memory.

    records.py generate <work> <files>
    records.py respace <signed> <out>
    records.py measure <work> <headless> <public key> <rounds>
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import time

FOLDER_FILES = 500


def file_path(i):
    return f"data{i // FOLDER_FILES:03d}/file{i:06d}.bin"


def digest(i):
    return hashlib.sha256(str(i).encode()).hexdigest()


def generate(work, count):
    files = [{"path": file_path(i), "sha256": digest(i), "size": 100 + i % 900, "url": ""} for i in range(count)]
    manifest = {
        "version": "2.0.0",
        "packageUrl": "http://127.0.0.1:9/client.zip",
        "packageSha256": digest(-1),
        "packageSize": 0,
        "entryPoint": "bin/client.swf",
        "launchArgs": ["{entry}", "--lang=ru"],
        "packages": {
            "default": {
                "packageUrl": "http://127.0.0.1:9/client.zip",
                "packageSha256": digest(-1),
                "entryPoint": "bin/client.swf",
                "fileManifest": {"baseUrl": "http://127.0.0.1:9/files/", "files": files},
            }
        },
        "releaseNotes": "Большой выпуск",
        "news": [{"date": "2026-12-16", "title": "Выпуск", "text": "Сто тысяч файлов"}],
    }
    with open(os.path.join(work, "unsigned.json"), "w", encoding="utf-8") as out:
        json.dump(manifest, out, ensure_ascii=False)
    record = {
        "version": "2.0.0",
        "packageSha256": digest(-1),
        "entryPoint": "bin/client.swf",
        "launchArgs": ["{entry}", "--lang=ru"],
        "installDir": os.path.join(work, "client"),
        "updatedAtUtc": "1765843200",
        "files": [file_path(i) for i in range(count)],
        "launchSessionUrl": "http://127.0.0.1:9/session",
        "securityEventUrl": "",
        "fileHashes": {file_path(i): digest(i) for i in range(count)},
    }
    data = os.path.join(work, "data", "Quenwick", "Launcher")
    os.makedirs(data, exist_ok=True)
    # The launcher's own file form: two blanks per level, no final line feed.
    with open(os.path.join(data, "installed.json"), "w", encoding="utf-8") as out:
        json.dump(record, out, ensure_ascii=False, indent=2)


def timed(command, stdin_text, answer_path):
    """Wall seconds and peak resident MiB of one run."""
    report = answer_path + ".time"
    start = time.perf_counter()
    with open(answer_path, "w") as answer:
        subprocess.run(["/usr/bin/time", "-v", "-o", report] + command, input=stdin_text, text=True,
                       stdout=answer, check=True)
    seconds = time.perf_counter() - start
    with open(report) as text:
        peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", text.read()).group(1))
    return seconds, peak_kib / 1024


def best_of(rounds, command, stdin_text, answer_path, check):
    runs = [timed(command, stdin_text, answer_path) for _ in range(rounds)]
    with open(answer_path) as answer:
        check(answer.read())
    return min(r[0] for r in runs), max(r[1] for r in runs)


def expect(pattern):
    def check(answer):
        if not re.search(pattern, answer[:200000]):
            sys.exit(f"unexpected answer: {answer[:300]}")
    return check


def measure(work, headless, public_key, rounds):
    env_data = os.path.join(work, "data")
    os.environ["XDG_DATA_HOME"] = env_data
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    manifest = os.path.join(work, "manifest.json")
    installed = os.path.join(env_data, "Quenwick", "Launcher", "installed.json")
    launcher = [headless, "--manifest-public-key", public_key]
    python = [sys.executable, "-c", "import json,sys;json.load(open(sys.argv[1],encoding='utf-8'))"]
    rows = [
        ("fetch_manifest", manifest,
         json.dumps({"id": 1, "cmd": "fetch_manifest", "args": {"source": manifest}}) + "\n", r'"ok":\{"manifestSignature"'),
        ("load_launcher_state", installed,
         json.dumps({"id": 1, "cmd": "load_launcher_state"}) + "\n", r'"installed":\{"version"'),
    ]
    size = os.path.getsize
    print(f"{'work':<22}{'MB':>7}{'launcher s':>12}{'peak MiB':>10}{'json.load s':>13}{'peak MiB':>10}{'ratio':>7}")
    for name, path, request, pattern in rows:
        answer = os.path.join(work, name + ".answer")
        ours, ours_peak = best_of(rounds, launcher, request, answer, expect(pattern))
        tool, tool_peak = best_of(rounds, python + [path], "", answer, lambda _: None)
        print(f"{name:<22}{size(path) / 1e6:>7.1f}{ours:>12.3f}{ours_peak:>10.1f}{tool:>13.3f}{tool_peak:>10.1f}"
              f"{ours / tool:>7.2f}")
        if name == "load_launcher_state" and not os.path.exists(installed):
            sys.exit("installed.json was moved aside")


def respace(signed, out_path):
    with open(signed, encoding="utf-8") as text:
        document = json.load(text)
    with open(out_path, "w", encoding="utf-8") as out:
        json.dump(document, out, ensure_ascii=False)


if __name__ == "__main__":
    if sys.argv[1] == "generate":
        generate(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "respace":
        respace(sys.argv[2], sys.argv[3])
    else:
        measure(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
