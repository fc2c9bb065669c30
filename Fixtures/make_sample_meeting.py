#!/usr/bin/python3
"""Makes Fixtures/SampleMeeting.m4a from the written dialogue in SampleMeeting.txt, with two espeak-ng
voices, and SampleMeeting.json: the dialogue with the time of every line and word, which the scripted
speech backends of the self-test's test build return.

Usage: Fixtures/make_sample_meeting.py [build folder, default build/Release]
The same Debian 12 packages give the same bytes every time."""
import json
import pathlib
import subprocess
import sys
import tempfile

FIXTURES = pathlib.Path(__file__).resolve().parent
ROOT = FIXTURES.parent
RATE = 48000
PAUSE = 0.6  # seconds of silence after every line
VOICES = {
    "1": ["-v", "en-us", "-p", "30", "-s", "150"],    # Daniel: lower, American
    "2": ["-v", "en-gb+f3", "-p", "72", "-s", "148"],  # Priya: higher, British
}


def dialogue():
    for line in (FIXTURES / "SampleMeeting.txt").read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            speaker, text = line.split("|", 1)
            yield speaker, text


def spoken(speaker, text, folder, index):
    """The line as raw 32-bit float mono samples at RATE, followed by the pause."""
    wav = folder / f"{index}.wav"
    subprocess.run(["espeak-ng", *VOICES[speaker], "-w", str(wav), text], check=True)
    return subprocess.run(["sox", str(wav), "-t", "f32", "-r", str(RATE), "-c", "1", "-", "pad", "0", str(PAUSE)],
                          check=True, capture_output=True).stdout


def timed_words(text, start, end):
    """Spreads the line's time over its words by their length."""
    words = text.split()
    total = sum(len(word) for word in words)
    words_out, at = [], start
    for word in words:
        length = (end - start) * len(word) / total
        words_out.append({"word": word, "start": round(at, 3), "end": round(at + length, 3)})
        at += length
    return words_out


def main():
    build = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build" / "Release"
    subprocess.run(["cmake", "--build", str(build), "--target", "EncodeSampleMeeting"], check=True)
    samples, lines, offset = bytearray(), [], 0.0
    with tempfile.TemporaryDirectory() as folder:
        for index, (speaker, text) in enumerate(dialogue()):
            audio = spoken(speaker, text, pathlib.Path(folder), index)
            seconds = len(audio) / 4 / RATE
            end = offset + seconds - PAUSE
            lines.append({"speaker": int(speaker), "start": round(offset, 3), "end": round(end, 3), "text": text,
                          "words": timed_words(text, offset, end)})
            samples += audio
            offset += seconds
    subprocess.run([str(build / "Fixtures" / "EncodeSampleMeeting"), str(FIXTURES / "SampleMeeting.m4a")],
                   input=bytes(samples), check=True)
    script = {"duration": round(offset, 3), "lines": lines}
    (FIXTURES / "SampleMeeting.json").write_text(json.dumps(script, indent=1, ensure_ascii=False) + "\n",
                                                 encoding="utf-8")
    print(f"SampleMeeting.m4a: {offset:.1f} s, {len(lines)} lines")


if __name__ == "__main__":
    main()
