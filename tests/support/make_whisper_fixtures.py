#!/usr/bin/python3
"""Writes the reference data of the recognizer's tests into a folder.

Usage: make_whisper_fixtures.py [--bench] <out folder> <testdata/whisper folder>; with --bench, only
a model folder of large-v3-turbo's shapes with random weights, for the benchmarks. Models are
written in the published file formats (safetensors, config.json, generation_config.json,
tokenizer.json); reference outputs come from modules written from the published architecture, computed
in float64 so that they do not depend on the kernels the machine's BLAS picks for fp32. Arrays are raw
little-endian float32, with their shapes in manifest.json. Run with /usr/bin/python3
(Debian's torch and numpy).
"""
import base64
import json
import math
import subprocess
import sys
from pathlib import Path

import numpy as np
import torch

from fixture_writer import Writer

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
    specials = special_tokens(len(ranks), language_count)
    # The published vocabularies list the end of text among the ordinary tokens too.
    vocab["<|endoftext|>"] = specials["<|endoftext|>"]
    # Every split of a token into two known tokens is a merge at that token's rank: byte-level BPE
    # with these merges picks the same pieces as merging by rank.
    merges = []
    for token, rank in ranks.items():
        for cut in range(1, len(token)):
            left, right = token[:cut], token[cut:]
            if left in ranks and right in ranks:
                merges.append((rank, ranks[left], text(left) + " " + text(right)))
    merges.sort()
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


# A tiny Whisper in the published layout: shapes scaled down, names and formats as released.
TINY = {"d_model": 64, "encoder_layers": 2, "decoder_layers": 2, "encoder_attention_heads": 4,
        "decoder_attention_heads": 4, "encoder_ffn_dim": 128, "decoder_ffn_dim": 128, "num_mel_bins": 80,
        "max_source_positions": 1500, "max_target_positions": 448}
TINY_RANKS = 1000
TINY_LANGUAGES = 99
ALIGNMENT_HEADS = [[1, 0], [1, 2], [0, 3]]
# Many layers of tiny width: rounding that depth amplifies, or arithmetic narrower than fp32, shows
# at the end of its encoder.
DEEP = dict(TINY, d_model=16, encoder_layers=32, decoder_layers=1, encoder_attention_heads=1,
            decoder_attention_heads=1, encoder_ffn_dim=64, decoder_ffn_dim=64)
TURBO = {"d_model": 1280, "encoder_layers": 32, "decoder_layers": 4, "encoder_attention_heads": 20,
         "decoder_attention_heads": 20, "encoder_ffn_dim": 5120, "decoder_ffn_dim": 5120, "num_mel_bins": 128,
         "max_source_positions": 1500, "max_target_positions": 448}
TURBO_ALIGNMENT_HEADS = [[2, 4], [2, 11], [3, 3], [3, 6], [3, 11], [3, 14]]
BASE = {"d_model": 512, "encoder_layers": 6, "decoder_layers": 6, "encoder_attention_heads": 8,
        "decoder_attention_heads": 8, "encoder_ffn_dim": 2048, "decoder_ffn_dim": 2048, "num_mel_bins": 80,
        "max_source_positions": 1500, "max_target_positions": 448}
BASE_ALIGNMENT_HEADS = [[3, 1], [4, 2], [4, 3], [4, 7], [5, 1], [5, 2], [5, 4], [5, 6]]
# These entries are stored as F16, as the published fp16 checkpoints store all of them.
HALF = ("model.encoder.conv1.weight", "model.decoder.embed_tokens.weight", "model.decoder.layers.1.fc1.weight")


def model_weights(config, rng):
    d, weights = config["d_model"], {}

    def put(name, *shape, scale=0.15):
        value = torch.from_numpy(rng.standard_normal(shape).astype(np.float32) * scale)
        if name in HALF:
            value = value.half().float()
        weights[name] = value

    def norm(prefix):
        weights[prefix + ".weight"] = torch.from_numpy(1.0 + 0.1 * rng.standard_normal(d).astype(np.float32))
        put(prefix + ".bias", d, scale=0.05)

    def attention(prefix):
        for part in ("q", "k", "v", "out"):
            put(f"{prefix}.{part}_proj.weight", d, d)
            if part != "k":
                put(f"{prefix}.{part}_proj.bias", d, scale=0.05)

    def layer(prefix, ffn, cross):
        attention(prefix + ".self_attn")
        norm(prefix + ".self_attn_layer_norm")
        if cross:
            attention(prefix + ".encoder_attn")
            norm(prefix + ".encoder_attn_layer_norm")
        put(prefix + ".fc1.weight", ffn, d)
        put(prefix + ".fc1.bias", ffn, scale=0.05)
        put(prefix + ".fc2.weight", d, ffn)
        put(prefix + ".fc2.bias", d, scale=0.05)
        norm(prefix + ".final_layer_norm")

    put("model.encoder.conv1.weight", d, config["num_mel_bins"], 3)
    put("model.encoder.conv1.bias", d, scale=0.05)
    put("model.encoder.conv2.weight", d, d, 3, scale=0.1)
    put("model.encoder.conv2.bias", d, scale=0.05)
    put("model.encoder.embed_positions.weight", config["max_source_positions"], d, scale=0.1)
    for i in range(config["encoder_layers"]):
        layer(f"model.encoder.layers.{i}", config["encoder_ffn_dim"], False)
    norm("model.encoder.layer_norm")
    put("model.decoder.embed_tokens.weight", config["vocab_size"], d, scale=0.5)
    put("model.decoder.embed_positions.weight", config["max_target_positions"], d, scale=0.1)
    for i in range(config["decoder_layers"]):
        layer(f"model.decoder.layers.{i}", config["decoder_ffn_dim"], True)
    norm("model.decoder.layer_norm")
    return weights


def write_safetensors(path, weights, half=lambda name: name in HALF):
    header, offset = {"__metadata__": {"format": "pt"}}, 0
    for name, value in weights.items():
        size = value.numel() * (2 if half(name) else 4)
        header[name] = {"dtype": "F16" if half(name) else "F32", "shape": list(value.shape),
                        "data_offsets": [offset, offset + size]}
        offset += size
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(len(text).to_bytes(8, "little") + text)
        for name, value in weights.items():
            f.write(value.numpy().astype("<f2" if half(name) else "<f4").tobytes())


class Reference:
    """The published architecture: pre-norm transformer, GELU, sinusoid-free learned positions, in float64.
    With `half`, as the recognizer holds it: every weight and the decoder's keys and values in fp16."""

    def __init__(self, weights, config, half=False):
        self.w = {name: (value.half() if half else value).double() for name, value in weights.items()}
        self.c, self.half = config, half

    def linear(self, x, prefix, bias=True):
        y = x @ self.w[prefix + ".weight"].T
        return y + self.w[prefix + ".bias"] if bias else y

    def norm(self, x, prefix):
        return torch.nn.functional.layer_norm(x, (x.shape[-1],), self.w[prefix + ".weight"],
                                              self.w[prefix + ".bias"], 1e-5)

    def attention(self, x, source, prefix, heads, causal, record=None, cached=False):
        q = self.linear(x, prefix + ".q_proj")
        k = self.linear(source, prefix + ".k_proj", bias=False)
        v = self.linear(source, prefix + ".v_proj")
        if cached and self.half:
            k, v = k.half().double(), v.half().double()
        split = lambda t: t.view(t.shape[0], heads, -1).transpose(0, 1)
        q, k, v = split(q), split(k), split(v)
        scores = (q @ k.transpose(1, 2)) / math.sqrt(q.shape[-1])
        if causal:
            scores = scores + torch.full(scores.shape[1:], float("-inf")).triu(1)
        if record is not None:
            record.append(scores)
        out = (scores.softmax(-1) @ v).transpose(0, 1).reshape(x.shape[0], -1)
        return self.linear(out, prefix + ".out_proj")

    def mlp(self, x, prefix):
        return self.linear(torch.nn.functional.gelu(self.linear(x, prefix + ".fc1")), prefix + ".fc2")

    def encode(self, mel):
        gelu = torch.nn.functional.gelu
        x = gelu(torch.nn.functional.conv1d(mel[None], self.w["model.encoder.conv1.weight"],
                                            self.w["model.encoder.conv1.bias"], padding=1))
        x = gelu(torch.nn.functional.conv1d(x, self.w["model.encoder.conv2.weight"],
                                            self.w["model.encoder.conv2.bias"], stride=2, padding=1))
        x = x[0].T + self.w["model.encoder.embed_positions.weight"]
        for i in range(self.c["encoder_layers"]):
            p = f"model.encoder.layers.{i}"
            h = self.norm(x, p + ".self_attn_layer_norm")
            x = x + self.attention(h, h, p + ".self_attn", self.c["encoder_attention_heads"], False)
            x = x + self.mlp(self.norm(x, p + ".final_layer_norm"), p)
        return self.norm(x, "model.encoder.layer_norm")

    def decode(self, tokens, audio):
        """Logits for every position of `tokens`, and each layer's cross-attention scores."""
        embed = self.w["model.decoder.embed_tokens.weight"]
        x = embed[tokens] + self.w["model.decoder.embed_positions.weight"][: len(tokens)]
        cross = []
        for i in range(self.c["decoder_layers"]):
            p = f"model.decoder.layers.{i}"
            h = self.norm(x, p + ".self_attn_layer_norm")
            x = x + self.attention(h, h, p + ".self_attn", self.c["decoder_attention_heads"], True, cached=True)
            x = x + self.attention(self.norm(x, p + ".encoder_attn_layer_norm"), audio, p + ".encoder_attn",
                                   self.c["decoder_attention_heads"], False, cross, cached=True)
            x = x + self.mlp(self.norm(x, p + ".final_layer_norm"), p)
        return self.norm(x, "model.decoder.layer_norm") @ embed.T, cross


def write_model(folder, data, specials, multilingual, shape=TINY, alignment_heads=ALIGNMENT_HEADS,
                half=lambda name: name in HALF):
    """A model folder of random weights over the tokenizer; returns its config and weights."""
    folder.mkdir(parents=True, exist_ok=True)
    with open(folder / "tokenizer.json", "w") as f:
        json.dump(data, f, ensure_ascii=False)
    config = dict(shape, vocab_size=max(specials.values()) + 1, model_type="whisper", activation_function="gelu",
                  architectures=["WhisperForConditionalGeneration"], torch_dtype="float32")
    (folder / "config.json").write_text(json.dumps(config, indent=2))
    generation = {"alignment_heads": alignment_heads, "decoder_start_token_id": specials["<|startoftranscript|>"],
                  "eos_token_id": specials["<|endoftext|>"], "pad_token_id": specials["<|endoftext|>"],
                  "no_timestamps_token_id": specials["<|notimestamps|>"], "is_multilingual": multilingual,
                  "max_length": 448, "begin_suppress_tokens": [220, specials["<|endoftext|>"]],
                  "suppress_tokens": [1, 2, 7, 8]}
    if multilingual:  # English-only models list neither languages nor tasks
        generation["lang_to_id"] = {name: i for name, i in specials.items() if name[2:-2] in LANGUAGES}
        generation["task_to_id"] = {"transcribe": specials["<|transcribe|>"], "translate": specials["<|translate|>"]}
    (folder / "generation_config.json").write_text(json.dumps(generation, indent=2))
    weights = model_weights(config, np.random.default_rng(7))
    write_safetensors(folder / "model.safetensors", weights, half)
    return config, weights


def tiny_model_cases(out, testdata, jfk_mel, english):
    # English-only: the whole GPT-2 vocabulary, so that its control tokens have the published ids.
    write_model(out.folder / "tiny-en", *english, multilingual=False)
    data, specials = tokenizer_json(read_ranks(testdata / "multilingual.tiktoken", TINY_RANKS), TINY_LANGUAGES)
    config, weights = write_model(out.folder / "tiny", data, specials, multilingual=True)
    model = Reference(weights, config, half=True)
    with torch.no_grad():
        audio = model.encode(torch.from_numpy(jfk_mel).double())
        out.array("tiny_encoder_output", audio)
        sot, begin = specials["<|startoftranscript|>"], specials["<|0.00|>"]
        prompt = [sot, specials["<|en|>"], specials["<|transcribe|>"]]
        tokens = prompt + [begin, 400, 17, 923, 262, begin + 40, specials["<|endoftext|>"]]
        logits, cross = model.decode(torch.tensor(tokens), audio)
        out.value("tiny_tokens", tokens)
        out.array("tiny_logits", logits)
        full_precision_cases(out, Reference(weights, config), jfk_mel, tokens, prompt)
        out.array("tiny_alignment_scores", torch.stack([cross[layer][head] for layer, head in ALIGNMENT_HEADS]))
        ranks = read_ranks(testdata / "multilingual.tiktoken", TINY_RANKS)
        alignment_cases(out, model, audio, specials, ranks, 1100)
        deep_model_case(out, data, specials, jfk_mel)


def deep_model_case(out, data, specials, mel):
    """A deep encoder with every weight in fp16, as the recognizer holds its matrices, and its output in float64."""
    config, weights = write_model(out.folder / "deep", data, specials, True, DEEP, [[0, 0]], half=lambda name: True)
    weights = {name: value.half().float() for name, value in weights.items()}
    out.array("deep_encoder_output", Reference(weights, config).encode(torch.from_numpy(mel).double()))


def full_precision_cases(out, model, mel, tokens, prompt, steps=40):
    """The fp32 model the recognizer narrows: its logits for `tokens`, and its greedy tokens after the
    prompt, each the likeliest not chosen before (random weights would repeat one token forever; this
    way the path crosses text and timestamps), with the smallest lead of a chosen token over the next."""
    audio = model.encode(torch.from_numpy(mel).double())
    out.array("tiny_fp32_logits", model.decode(torch.tensor(tokens), audio)[0])
    greedy, lead = list(prompt), math.inf
    for _ in range(steps):
        logits = model.decode(torch.tensor(greedy), audio)[0][-1]
        logits[greedy] = -math.inf
        top = logits.topk(2)
        greedy.append(int(top.indices[0]))
        lead = min(lead, float(top.values[0] - top.values[1]))
    out.value("tiny_fp32_greedy_tokens", greedy)
    out.value("tiny_fp32_greedy_lead", lead)


def median_filter(x, width):
    pad = width // 2
    if x.shape[-1] <= pad:
        return x
    padded = torch.nn.functional.pad(x[None], (pad, pad, 0, 0), mode="reflect")[0]
    return padded.unfold(-1, width, 1).sort()[0][..., pad]


def dtw(cost):
    rows, columns = cost.shape
    total = np.full((rows + 1, columns + 1), np.inf, dtype=np.float32)
    trace = -np.ones((rows + 1, columns + 1), dtype=np.float32)
    total[0, 0] = 0
    for j in range(1, columns + 1):
        for i in range(1, rows + 1):
            c0, c1, c2 = total[i - 1, j - 1], total[i - 1, j], total[i, j - 1]
            if c0 < c1 and c0 < c2:
                c, t = c0, 0
            elif c1 < c0 and c1 < c2:
                c, t = c1, 1
            else:
                c, t = c2, 2
            total[i, j] = cost[i - 1, j - 1] + c
            trace[i, j] = t
    i, j = rows, columns
    trace[0, :], trace[:, 0] = 2, 1
    path = []
    while i > 0 or j > 0:
        path.append((i - 1, j - 1))
        if trace[i, j] == 0:
            i, j = i - 1, j - 1
        elif trace[i, j] == 1:
            i -= 1
        else:
            j -= 1
    return np.array(path[::-1]).T


def alignment_cases(out, model, audio, specials, ranks, audio_frames):
    """Word timings as the published alignment computes them, for a fixed text."""
    id_of = {token: rank for token, rank in ranks.items()}
    # The word after the first full stop comes out long enough to be clipped.
    words_text = [b" the", b" and", b" of", b".", b" to", b" in", b"."]
    text = [id_of[w] for w in words_text]
    prompt = [specials["<|startoftranscript|>"], specials["<|en|>"], specials["<|transcribe|>"]]
    tokens = prompt + [specials["<|notimestamps|>"]] + text + [specials["<|endoftext|>"]]
    logits, cross = model.decode(torch.tensor(tokens), audio)
    eot = specials["<|endoftext|>"]
    probs = logits[len(prompt):, :eot].softmax(-1)[np.arange(len(text)), text]
    scores = torch.stack([cross[layer][head] for layer, head in ALIGNMENT_HEADS])
    weights = scores[:, :, : audio_frames // 2].softmax(-1)
    std, mean = torch.std_mean(weights, dim=-2, keepdim=True, unbiased=False)
    weights = median_filter((weights - mean) / std, 7)
    matrix = weights.mean(0)[len(prompt):-1].float()  # the path is that of the matrix as stored
    text_indices, time_indices = dtw(-matrix.numpy())
    pieces = [w.decode() for w in words_text]
    boundaries = np.pad(np.cumsum([1] * (len(text) - 1 + 1)), (1, 0))
    jumps = np.pad(np.diff(text_indices), (1, 0), constant_values=1).astype(bool)
    jump_times = time_indices[jumps] / 50.0
    words = [{"word": p, "start": float(jump_times[i]), "end": float(jump_times[i + 1]),
              "probability": float(probs[i])} for i, p in enumerate(pieces)]
    # Words at sentence ends longer than twice the median word (at most 0.7 s) are cut on the side of
    # the pause.
    lengths = [w["end"] - w["start"] for w in words if w["end"] != w["start"]]
    median = min(0.7, float(np.median(lengths))) if lengths else 0.0
    marks = ".。!！?？"
    for i in range(1, len(words)):
        if lengths and words[i]["end"] - words[i]["start"] > 2 * median:
            if words[i]["word"] in marks:
                words[i]["end"] = words[i]["start"] + 2 * median
            elif words[i - 1]["word"] in marks:
                words[i]["start"] = words[i]["end"] - 2 * median
    # Closing marks join the word before them.
    merged = []
    for w in words:
        if merged and w["word"] in (",", ".") and not merged[-1]["word"].endswith(" "):
            merged[-1]["word"] += w["word"]
        else:
            merged.append(w)
    out.value("tiny_alignment_tokens", tokens)
    out.value("tiny_alignment_audio_frames", audio_frames)
    out.array("tiny_alignment_matrix", matrix)
    out.value("tiny_alignment_path", [text_indices.tolist(), time_indices.tolist()])
    out.value("tiny_alignment_words", merged)
    out.value("tiny_alignment_median", median)


def log_mel(samples, filters):
    """Whisper's published front end for one 30-s window, as stored: float32."""
    audio = torch.zeros(480000, dtype=torch.float64)
    audio[: len(samples)] = torch.from_numpy(samples[:480000])
    spectrum = torch.stft(audio, 400, 160, window=torch.hann_window(400, dtype=torch.float64), return_complex=True)
    power = spectrum[..., :-1].abs() ** 2
    mel = torch.clamp(torch.from_numpy(filters).double() @ power, min=1e-10).log10()
    mel = torch.maximum(mel, mel.max() - 8.0)
    return ((mel + 4.0) / 4.0).numpy().astype(np.float32)


def front_end_cases(out, testdata):
    banks = np.load(testdata / "mel_filters.npz")
    decoded = subprocess.run(["sox", str(testdata / "jfk.flac"), "-t", "f32", "-e", "floating-point", "-r", "16000", "-c", "1", "-"],
                             check=True, capture_output=True).stdout
    samples = np.frombuffer(decoded, dtype="<f4").copy()
    out.array("jfk_samples", samples)
    for bins in (80, 128):
        out.array(f"mel_{bins}", banks[f"mel_{bins}"])
        out.array(f"jfk_mel_{bins}", log_mel(samples, banks[f"mel_{bins}"]))
    return log_mel(samples, banks["mel_80"])


def tokenizer_cases(out, testdata):
    """The published vocabularies; returns the English-only one."""
    for name, ranks in (("multilingual", "multilingual.tiktoken"), ("english", "gpt2.tiktoken")):
        data, specials = tokenizer_json(read_ranks(testdata / ranks, 0), 99)
        (out.folder / name).mkdir(exist_ok=True)
        with open(out.folder / name / "tokenizer.json", "w") as f:
            json.dump(data, f, ensure_ascii=False)
    return data, specials


def bench_model(folder, testdata):
    """Random weights of large-v3-turbo's shapes, all stored in fp16 as the published checkpoint is."""
    data, specials = tokenizer_json(read_ranks(testdata / "multilingual.tiktoken", 0), len(LANGUAGES))
    write_model(folder, data, specials, True, TURBO, TURBO_ALIGNMENT_HEADS, half=lambda name: True)


def compact_bench_model(folder, testdata):
    """Random weights of whisper-base's shapes, in fp32 as the published checkpoint is."""
    data, specials = tokenizer_json(read_ranks(testdata / "multilingual.tiktoken", 0), len(LANGUAGES))
    write_model(folder, data, specials, True, BASE, BASE_ALIGNMENT_HEADS, half=lambda name: False)


if __name__ == "__main__":
    if sys.argv[1] == "--bench":
        bench_model(Path(sys.argv[2]), Path(sys.argv[3]))
        sys.exit(0)
    if sys.argv[1] == "--bench-compact":
        compact_bench_model(Path(sys.argv[2]), Path(sys.argv[3]))
        sys.exit(0)
    out = Writer(sys.argv[1])
    testdata = Path(sys.argv[2])
    jfk_mel = front_end_cases(out, testdata)
    english = tokenizer_cases(out, testdata)
    tiny_model_cases(out, testdata, jfk_mel, english)
    out.close()
