"""The records benchmark: writes a file manifest and an installed record of N
files, then times the headless launcher's fetch_manifest and
load_launcher_state against Python's json.load of the same files, each under
/usr/bin/time -v for its peak memory.

    records.py prepare <work> <files> <signer>
    records.py measure <work> <headless> <public key> <rounds>

bench/scale_bench.py takes its fetch_manifest row from here (prepare, then
fetch_manifest_row).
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


def prepare(work, count, signer):
    """The files measure reads: installed.json, and the signed manifest on one
    line as a publisher would serve it (the signature does not cover white space)."""
    generate(work, count)
    signed = os.path.join(work, "signed.json")
    subprocess.run([signer, os.path.join(work, "unsigned.json"), signed], check=True)
    respace(signed, os.path.join(work, "manifest.json"))


def timed(command, stdin_text, answer_path):
    """Wall seconds, peak resident MiB and processor seconds (user + system) of one run."""
    report = answer_path + ".time"
    start = time.perf_counter()
    with open(answer_path, "w") as answer:
        subprocess.run(["/usr/bin/time", "-v", "-o", report] + command, input=stdin_text, text=True,
                       stdout=answer, check=True)
    seconds = time.perf_counter() - start
    with open(report) as text:
        usage = text.read()
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", usage).group(1))
    cpu = sum(float(re.search(rf"{kind} time \(seconds\): ([\d.]+)", usage).group(1)) for kind in ("User", "System"))
    return seconds, peak_kib / 1024, cpu


def best_of(rounds, command, stdin_text, answer_path, check):
    """The best time with its processor time, and the highest peak."""
    runs = [timed(command, stdin_text, answer_path) for _ in range(rounds)]
    with open(answer_path) as answer:
        check(answer.read())
    fastest = min(runs, key=lambda r: r[0])
    return fastest[0], max(r[1] for r in runs), fastest[2]


def expect(pattern):
    def check(answer):
        if not re.search(pattern, answer[:200000]):
            sys.exit(f"unexpected answer: {answer[:300]}")
    return check


def rows(work):
    manifest = os.path.join(work, "manifest.json")
    installed = os.path.join(work, "data", "Quenwick", "Launcher", "installed.json")
    return [
        ("fetch_manifest", manifest,
         json.dumps({"id": 1, "cmd": "fetch_manifest", "args": {"source": manifest}}) + "\n", r'"ok":\{"manifestSignature"'),
        ("load_launcher_state", installed,
         json.dumps({"id": 1, "cmd": "load_launcher_state"}) + "\n", r'"installed":\{"version"'),
    ]


def measure_row(work, headless, public_key, rounds, row):
    """((seconds, peak MiB, cpu) of the launcher, (seconds, peak MiB, cpu) of json.load) for one row."""
    name, path, request, pattern = row
    os.environ["XDG_DATA_HOME"] = os.path.join(work, "data")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    launcher = [headless, "--manifest-public-key", public_key]
    python = [sys.executable, "-c", "import json,sys;json.load(open(sys.argv[1],encoding='utf-8'))"]
    answer = os.path.join(work, name + ".answer")
    ours = best_of(rounds, launcher, request, answer, expect(pattern))
    tool = best_of(rounds, python + [path], "", answer, lambda _: None)
    return ours, tool


def fetch_manifest_row(work, headless, public_key, rounds):
    return measure_row(work, headless, public_key, rounds, rows(work)[0])


def measure(work, headless, public_key, rounds):
    installed = os.path.join(work, "data", "Quenwick", "Launcher", "installed.json")
    size = os.path.getsize
    print(f"{'work':<22}{'MB':>7}{'launcher s':>12}{'peak MiB':>10}{'json.load s':>13}{'peak MiB':>10}{'ratio':>7}")
    for row in rows(work):
        name, path = row[0], row[1]
        (ours, ours_peak, _), (tool, tool_peak, _) = measure_row(work, headless, public_key, rounds, row)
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
    if sys.argv[1] == "prepare":
        prepare(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        measure(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
