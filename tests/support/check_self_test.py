#!/usr/bin/python3
"""Runs the application's self-test as CI does and checks its exit status, its report and its closing line.

Usage: check_self_test.py pass|fail|usage PROGRAM SAMPLE WORK_FOLDER
  pass: the sample is processed; exit 0 and a report of seven passed steps with the expected counts.
  fail: the sample is missing; exit 1, a report of one failed step and "Self-test FAILED".
  usage: the report path is empty; exit 2 with one line on standard error, before anything runs."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

EXPECTED_STEPS = ["Import sample", "Transcribe", "Find speakers", "Summarize", "Search", "Ask",
                  "Ask stays within meetings"]
TIME_LIMIT = 600  # seconds the whole run may take here before it counts as hung


def sorted_object(pairs):
    keys = [key for key, _ in pairs]
    if keys != sorted(keys):
        raise ValueError(f"keys not sorted: {keys}")
    return dict(pairs)


def fail(message, stderr=""):
    print(f"FAIL: {message}")
    if stderr:
        print("--- standard error ---\n" + stderr)
    sys.exit(1)


def main():
    expectation, program, sample, work = sys.argv[1:5]
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    report_file = work / "report.json"
    command = [program, "--self-test", "--sample", sample, "--self-test-report",
               "" if expectation == "usage" else str(report_file)]
    # Its settings, models folder and temporary library stay inside the work folder.
    environment = dict(os.environ)
    for variable, folder in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                             ("TMPDIR", "tmp")):
        (work / folder).mkdir()
        environment[variable] = str(work / folder)
    # In a sanitizer build, what libraries keep for the whole process is not ours to report.
    suppressions = pathlib.Path(__file__).with_name("lsan-suppressions.txt")
    environment["LSAN_OPTIONS"] = ":".join(
        filter(None, [environment.get("LSAN_OPTIONS"), f"suppressions={suppressions}"]))
    started = time.monotonic()
    run = subprocess.run(command, capture_output=True, text=True, timeout=TIME_LIMIT, env=environment)
    print(f"{' '.join(command)}: exit {run.returncode} after {time.monotonic() - started:.1f} s")
    print(run.stderr, end="")

    wanted_status = {"pass": 0, "fail": 1, "usage": 2}[expectation]
    if run.returncode != wanted_status:
        fail(f"exit status {run.returncode}, expected {wanted_status}")
    if expectation == "usage":
        if len(run.stderr.splitlines()) != 1 or "--self-test-report" not in run.stderr:
            fail("expected one line naming the option")
        made = [path for path in work.rglob("*") if path.is_file()]
        if made:
            fail(f"something ran: {made}")
        print("OK")
        return
    if not report_file.is_file():
        fail("no report written")
    try:
        report = json.loads(report_file.read_text(encoding="utf-8"), object_pairs_hook=sorted_object)
    except ValueError as error:
        fail(f"report unreadable: {error}")
    steps = report.get("steps", [])
    left = list((work / "tmp").glob("QuorvelTests-*"))
    if left:
        fail(f"the temporary library is still there: {left}")

    if expectation == "pass":
        if report.get("passed") is not True:
            fail("report not passed")
        if [step.get("name") for step in steps] != EXPECTED_STEPS:
            fail(f"steps {[step.get('name') for step in steps]}")
        if not all(step.get("passed") is True for step in steps):
            fail("a step failed")
        for key, least in (("transcriptLines", 5), ("speakers", 2), ("actionItems", 1)):
            if not isinstance(report.get(key), int) or report[key] < least:
                fail(f"{key} is {report.get(key)}, expected at least {least}")
        if "[self-test] Self-test passed in " not in run.stderr:
            fail("no closing line")
    else:
        if report.get("passed") is not False or len(steps) != 1 or steps[0].get("passed") is not False:
            fail(f"expected one failed step, got {steps}")
        if "[self-test] Self-test FAILED" not in run.stderr:
            fail("no \"Self-test FAILED\" line")
    print("OK")


if __name__ == "__main__":
    main()
