#!/usr/bin/python3
"""Writes the reference data of the recognizer's tests into a folder.

Usage: make_whisper_fixtures.py <out folder> <testdata/whisper folder>. Models are written in the
published file formats (safetensors, config.json, generation_config.json, tokenizer.json); reference
outputs come from modules written from the published architecture. Arrays are raw little-endian
float32, with their shapes in manifest.json. Run with /usr/bin/python3 (Debian's torch and numpy).
"""
import base64
import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import torch

LANGUAGES = ("en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur "
             "hr bg lt la mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si "
             "km sn yo so af oc ka be tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha "
             "ba jw su yue").split()


def bytes_to_unicode():
    """The byte-level BPE alphabet: printable bytes stand for themselves, the rest move above 255."""
    printable = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAC + 1)) + list(range(0xAE, 0xFF + 1))
    chars = printable[:]
    extra = 0
    for b in range(256):
        if b not in printable:
            printable.append(b)
            chars.append(256 + extra)
            extra += 1
    return {b: chr(c) for b, c in zip(printable, chars)}


def read_ranks(path, keep):
    ranks = {}
    with open(path) as f:
        for line in f:
            token, rank = line.split()
            if keep and int(rank) >= keep:
                continue
            ranks[base64.b64decode(token)] = int(rank)
    return ranks


def special_tokens(first_id, language_count):
    """Whisper's control tokens in their published order, then the 1501 timestamps."""
    names = ["<|endoftext|>", "<|startoftranscript|>"]
    names += ["<|%s|>" % code for code in LANGUAGES[:language_count]]
    names += ["<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>", "<|nocaptions|>",
              "<|notimestamps|>"]
    names += ["<|%.2f|>" % (i * 0.02) for i in range(1501)]
    return {name: first_id + i for i, name in enumerate(names)}


def tokenizer_json(ranks, language_count):
    alphabet = bytes_to_unicode()
    text = lambda data: "".join(alphabet[b] for b in data)
    vocab = {text(token): rank for token, rank in ranks.items()}
    # Every split of a token into two known tokens is a merge at that token's rank: byte-level BPE
    # with these merges picks the same pieces as merging by rank.
    merges = []
    for token, rank in ranks.items():
        for cut in range(1, len(token)):
            left, right = token[:cut], token[cut:]
            if left in ranks and right in ranks:
                merges.append((rank, ranks[left], text(left) + " " + text(right)))
    merges.sort()
    specials = special_tokens(len(ranks), language_count)
    added = [{"id": i, "content": name, "single_word": False, "lstrip": False, "rstrip": False,
              "normalized": False, "special": True} for name, i in specials.items()]
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": None,
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
        "post_processor": None,
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "vocab": vocab,
                  "merges": [m[2] for m in merges]},
    }, specials


class Writer:
    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.manifest = {}

    def array(self, name, values):
        values = np.ascontiguousarray(np.asarray(values, dtype="<f4"))
        (self.folder / f"{name}.f32").write_bytes(values.tobytes())
        self.manifest[name] = list(values.shape)

    def value(self, name, value):
        self.manifest[name] = value

    def close(self):
        (self.folder / "manifest.json").write_text(json.dumps(self.manifest, indent=1, sort_keys=True))


def log_mel(samples, filters):
    """Whisper's published front end for one 30-s window."""
    audio = torch.zeros(480000)
    audio[: len(samples)] = torch.from_numpy(samples[:480000])
    spectrum = torch.stft(audio, 400, 160, window=torch.hann_window(400), return_complex=True)
    power = spectrum[..., :-1].abs() ** 2
    mel = torch.clamp(torch.from_numpy(filters) @ power, min=1e-10).log10()
    mel = torch.maximum(mel, mel.max() - 8.0)
    return ((mel + 4.0) / 4.0).numpy()


def front_end_cases(out, testdata):
    banks = np.load(testdata / "mel_filters.npz")
    decoded = subprocess.run(["sox", str(testdata / "jfk.flac"), "-t", "f32", "-e", "floating-point", "-r", "16000", "-c", "1", "-"],
                             check=True, capture_output=True).stdout
    samples = np.frombuffer(decoded, dtype="<f4").copy()
    out.array("jfk_samples", samples)
    for bins in (80, 128):
        out.array(f"mel_{bins}", banks[f"mel_{bins}"])
        out.array(f"jfk_mel_{bins}", log_mel(samples, banks[f"mel_{bins}"]))


def tokenizer_cases(out, testdata):
    data, _ = tokenizer_json(read_ranks(testdata / "multilingual.tiktoken", 0), 99)
    (out.folder / "multilingual").mkdir(exist_ok=True)
    with open(out.folder / "multilingual" / "tokenizer.json", "w") as f:
        json.dump(data, f, ensure_ascii=False)


if __name__ == "__main__":
    out = Writer(sys.argv[1])
    testdata = Path(sys.argv[2])
    front_end_cases(out, testdata)
    tokenizer_cases(out, testdata)
    out.close()
