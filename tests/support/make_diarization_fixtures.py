#!/usr/bin/python3
"""Writes the reference data of the diarizer's tests into a folder.

Reference outputs come from Debian's torchaudio (Kaldi filter banks) and SciPy (centroid linkage), and
later from small reference modules exported to ONNX. References are computed in float64, so that they
do not depend on the kernels the machine's BLAS picks for fp32. Every array is raw little-endian
float32; the manifest.json beside them gives each array's shape.
Run with /usr/bin/python3 (Debian's torch, torchaudio, numpy, scipy).
"""
import copy
import json
import sys
import warnings
from pathlib import Path

import numpy as np
import onnx
import torch
import torch.nn.functional as F
import torchaudio
from torch import nn
from scipy.cluster.hierarchy import fcluster, linkage

from fixture_writer import Writer


def fbank_cases(out, rng):
    # 1.3 s of a chirp plus noise at 16-bit scale, as the embedding front end sees it.
    t = np.arange(20800) / 16000.0
    wave = 0.3 * np.sin(2 * np.pi * (200 + 900 * t) * t) + 0.05 * rng.standard_normal(t.size)
    wave = (wave * 32768).astype(np.float32)
    features = torchaudio.compliance.kaldi.fbank(
        torch.from_numpy(wave).double()[None], num_mel_bins=80, frame_length=25, frame_shift=10, dither=0.0,
        sample_frequency=16000, window_type="hamming", use_energy=False)
    out.array("fbank_input", wave)
    out.array("fbank_expected", features.numpy())


def clustering_cases(out, rng):
    # Three loose groups whose members sit near the threshold from each other, plus strays.
    centres = rng.standard_normal((3, 16))
    points = [centres[i % 3] + 0.45 * rng.standard_normal(16) for i in range(60)]
    points += [rng.standard_normal(16) for _ in range(4)]
    points = np.array(points, dtype=np.float32)
    unit = points / np.linalg.norm(points, axis=1, keepdims=True)
    tree = linkage(unit.astype(np.float64), method="centroid", metric="euclidean")
    labels = fcluster(tree, 0.7045654963945799, criterion="distance") - 1
    out.array("clustering_points", points)
    out.array("clustering_flat_labels", labels.astype(np.float32))
    return points


def recipe_clusters(points, count, threshold=0.7045654963945799, largest_minimum=12):
    """Clusters as pyannote 3.1's recipe makes them for a known number of speakers. Centroid linkage of
    the unit-length embeddings is cut at the threshold; when that leaves other than `count` clusters
    of the minimum size, the cut moves to after one merge instead: merges are tried in order of how
    close their height is to the threshold, passing over those that make a cluster below the minimum,
    up to the first that leaves exactly `count` large clusters, else the one that came closest (and
    failing all, the last merge). Then each small cluster joins the large one with the most similar
    centroid."""
    n = len(points)
    minimum = min(largest_minimum, max(1, round(0.1 * n)))
    unit = points / np.linalg.norm(points, axis=1, keepdims=True)
    tree = linkage(unit.astype(np.float64), method="centroid", metric="euclidean")
    large_of = lambda labels: [k for k in np.unique(labels) if np.sum(labels == k) >= minimum]
    labels = fcluster(tree, threshold, criterion="distance") - 1
    if len(large_of(labels)) != count:
        by_order = tree.copy()
        by_order[:, 2] = np.arange(n - 1)
        after = lambda merge: fcluster(by_order, merge, criterion="distance") - 1
        best, closest = n - 2, 1
        for merge in np.argsort(np.abs(tree[:, 2] - threshold), kind="stable"):
            if tree[merge, 3] < minimum:
                continue
            found = len(large_of(after(merge)))
            if abs(found - count) < abs(closest - count):
                best, closest = merge, found
            if found == count:
                best = merge
                break
        labels = after(best)
    large = large_of(labels)
    if not large:
        return np.zeros(n, dtype=int)
    centroid = lambda k: unit[labels == k].mean(axis=0)
    targets = np.array([centroid(k) / np.linalg.norm(centroid(k)) for k in large])
    for k in np.unique(labels):
        if k not in large:
            mean = centroid(k)
            labels[labels == k] = large[int(np.argmax(targets @ (mean / np.linalg.norm(mean))))]
    return labels


def cluster_count_cases(out, loose_points):
    # Two groups of 20: chaining within each group leaves no point with three clusters of four, so
    # asking for three gives two. Then the loose groups with strays, asked for 2 to 6 speakers.
    rng = np.random.default_rng(17)
    centres = np.eye(32)[:2]
    groups = np.array([centres[i // 20] + 0.08 * rng.standard_normal(32) for i in range(40)], dtype=np.float32)
    cases = [("two_groups", groups, count) for count in (1, 2, 3)]
    cases += [("loose_groups", loose_points, count) for count in (2, 3, 4, 5, 6)]
    out.array("count_two_groups_points", groups)
    out.array("count_loose_groups_points", loose_points)
    for name, points, count in cases:
        out.array(f"count_{name}_{count}_labels", recipe_clusters(points, count).astype(np.float32))


def onnx_cases(out):
    # Weights stored every way an exporter may store them: raw bytes, repeated floats, a Constant node.
    from onnx import TensorProto, helper, numpy_helper
    raw = numpy_helper.from_array(np.arange(6, dtype=np.float32).reshape(2, 3), "layer.weight")
    listed = helper.make_tensor("layer.bias", TensorProto.FLOAT, [3], [0.5, -1.0, 2.0])
    shape = numpy_helper.from_array(np.array([1, 3], dtype=np.int64), "shape")
    constant = helper.make_node("Constant", [], ["folded"],
                                value=helper.make_tensor("", TensorProto.FLOAT, [2], [3.0, 4.0]))
    nodes = [constant,
             helper.make_node("MatMul", ["x", "layer.weight"], ["y"]),
             helper.make_node("Add", ["y", "layer.bias"], ["z"]),
             helper.make_node("Reshape", ["z", "shape"], ["out"]),
             helper.make_node("Gemm", ["out", "layer.weight"], ["unused"], transB=1, alpha=0.5)]
    graph = helper.make_graph(nodes, "sample", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 2])],
                              [helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, 3])],
                              initializer=[raw, listed, shape])
    onnx.save(helper.make_model(graph), out.folder / "sample.onnx")

    # Fully connected layers as exporters write them: a scaled Gemm whose output has a mean subtracted,
    # and a MatMul whose bias comes first in its Add, then a shift, then a constant minus the result.
    rng = np.random.default_rng(3)
    x = rng.standard_normal((1, 3)).astype(np.float32)
    w1, b1, mean = (rng.standard_normal(shape).astype(np.float32) for shape in ((2, 3), (2,), (2,)))
    w2, b2, shift = (rng.standard_normal(shape).astype(np.float32) for shape in ((3, 2), (2,), (2,)))
    weights = {"w1": w1, "b1": b1, "mean": mean, "w2": w2, "b2": b2, "shift": shift, "c": np.ones(2, np.float32)}
    nodes = [helper.make_node("Gemm", ["x", "w1", "b1"], ["g"], transB=1, alpha=0.5, beta=2.0),
             helper.make_node("Sub", ["g", "mean"], ["first"]),
             helper.make_node("MatMul", ["x", "w2"], ["m"]), helper.make_node("Add", ["b2", "m"], ["a"]),
             helper.make_node("Sub", ["a", "shift"], ["second"]), helper.make_node("Sub", ["c", "second"], ["last"])]
    value = lambda name: helper.make_tensor_value_info(name, TensorProto.FLOAT, None)
    graph = helper.make_graph(nodes, "layers", [value("x")], [value("first"), value("last")],
                              initializer=[numpy_helper.from_array(v, k) for k, v in weights.items()])
    onnx.save(helper.make_model(graph), out.folder / "layers.onnx")
    out.array("layers_input", x)
    x, w1, b1, mean, w2, b2, shift = (v.astype(np.float64) for v in (x, w1, b1, mean, w2, b2, shift))
    out.array("layers_first", 0.5 * x @ w1.T + 2.0 * b1 - mean)
    out.array("layers_second", x @ w2 + b2 - shift)


def folding_cases(out):
    # Operators that exporters leave around stored parameters, each output beside numpy's answer.
    from onnx import TensorProto, helper, numpy_helper
    x = np.arange(24, dtype=np.float32).reshape(2, 3, 4) - 10
    constants = {"x": x, "two": np.array([2.0], np.float32), "low": np.array(-3.0, np.float32),
                 "high": np.array(5.0, np.float32), "shape": np.array([0, -1], np.int64),
                 "starts": np.array([-1], np.int64), "ends": np.array([-(2 ** 63) + 1], np.int64),
                 "axes": np.array([2], np.int64), "steps": np.array([-1], np.int64),
                 "index": np.array([-1, 0], np.int64), "first": np.array([0], np.int64),
                 "huge_shape": np.array([1 << 20, 1 << 20], np.int64),
                 "column": np.zeros((1 << 16, 1), np.float32), "row": np.zeros((1, 1 << 16), np.float32),
                 "stride_starts": np.array([0, -1], np.int64), "stride_ends": np.array([2 ** 63 - 1, -(2 ** 63)]),
                 "stride_axes": np.array([1, 2], np.int64), "stride_steps": np.array([2 ** 63 - 1, -(2 ** 63)]),
                 "smallest": np.array([-(2 ** 63)], np.int64), "minus_one": np.array([-1], np.int64),
                 "batch_column": np.zeros((1 << 13, 1, 1, 1), np.float32),
                 "batch_row": np.zeros((1 << 13, 1, 1), np.float32), "limit_shape": np.array([1 << 24], np.int64),
                 "many_axes": np.arange(100, dtype=np.int64), "repeated_axes": np.zeros(100, np.int64),
                 "nine_ones": np.ones(9, np.int64), "index_count": np.array([512], np.int64)}
    node = helper.make_node
    nodes = [node("Slice", ["x", "starts", "ends", "axes", "steps"], ["flipped"]),
             node("Slice", ["x", "first", "high_index"], ["front"], name="front"),
             node("Constant", [], ["high_index"], value=numpy_helper.from_array(np.array([1], np.int64))),
             node("Gather", ["x", "index"], ["gathered"], axis=1),
             node("Reshape", ["x", "shape"], ["reshaped"]),
             node("Unsqueeze", ["two", "first"], ["unsqueezed"]),
             node("Clip", ["x", "low", "high"], ["clipped"]),
             node("Abs", ["x"], ["absolute"]), node("Sin", ["absolute"], ["sine"]),
             node("Div", ["sine", "two"], ["halved"]),
             node("Concat", ["x", "x"], ["joined"], axis=-1),
             node("Transpose", ["x"], ["transposed"], perm=[2, 0, 1]),
             node("Cast", ["x"], ["integral"], to=TensorProto.INT64),
             node("Cast", ["two"], ["integral_two"], to=TensorProto.INT64),
             node("Div", ["integral", "integral_two"], ["truncated"]),
             node("Shape", ["x"], ["shape_of"]),
             node("ConstantOfShape", ["shape_of"], ["filled"],
                  value=numpy_helper.from_array(np.array([0.5], np.float32))),
             node("Erf", ["x"], ["unsupported"]),
             node("Add", ["input", "x"], ["dependent"]),
             node("Neg", ["loop_b"], ["loop_a"]), node("Neg", ["loop_a"], ["loop_b"]),
             # A hostile file asks for values far larger than any weight.
             node("ConstantOfShape", ["huge_shape"], ["huge_fill"]),
             node("Expand", ["two", "huge_shape"], ["huge_expand"]),
             node("Add", ["column", "row"], ["huge_sum"]),
             node("MatMul", ["column", "row"], ["huge_product"]),
             node("MatMul", ["batch_column", "batch_row"], ["huge_batch_product"]),  # by broadcast batches
             node("Div", ["smallest", "minus_one"], ["overflowing_quotient"]),
             node("ConstantOfShape", ["index_count"], ["zeros"], value=numpy_helper.from_array(np.array([0], np.int64))),
             node("Gather", ["row", "zeros"], ["huge_gather"], axis=0),
             # Values each within the limit, but too many of them held at once.
             node("ConstantOfShape", ["limit_shape"], ["full"]), node("Neg", ["full"], ["full_negated"]),
             node("Abs", ["full"], ["full_absolute"]), node("Add", ["full_negated", "full_absolute"], ["inner"]),
             node("Add", ["full", "inner"], ["huge_total"]),
             node("Unsqueeze", ["two", "many_axes"], ["huge_unsqueeze"]),
             node("Squeeze", ["two", "repeated_axes"], ["huge_squeeze"]),
             node("Reshape", ["two", "nine_ones"], ["deep_reshape"]),
             node("Slice", ["x", "stride_starts", "stride_ends", "stride_axes", "stride_steps"], ["strided"])]
    # Doubling by Concat until the value outgrows the limit.
    doubled = ["column"] + [f"doubled_{i}" for i in range(1, 9)] + ["huge_concat"]
    nodes += [node("Concat", [a, a], [b], axis=0) for a, b in zip(doubled, doubled[1:])]
    # A chain deeper than the stack could follow by recursion, from the network's input.
    chain = ["input"] + [f"chain_{i}" for i in range(1, 9999)] + ["deep_chain"]
    nodes += [node("Identity", [a], [b]) for a, b in zip(chain, chain[1:])]
    expected = {"flipped": x[:, :, ::-1], "front": x[:1], "gathered": np.take(x, [-1, 0], axis=1),
                "reshaped": x.reshape(2, 12), "unsqueezed": np.array([[2.0]]), "clipped": np.clip(x, -3, 5),
                "halved": np.sin(np.abs(x)) / 2, "joined": np.concatenate([x, x], -1),
                "transposed": x.transpose(2, 0, 1), "truncated": np.trunc(x / 2),
                "shape_of": np.array(x.shape), "filled": np.full(x.shape, 0.5), "strided": x[:, ::3, ::-4]}
    outputs = [helper.make_tensor_value_info(name, TensorProto.FLOAT, None) for name in expected]
    graph = helper.make_graph(nodes, "folding", [helper.make_tensor_value_info("input", TensorProto.FLOAT, [2, 3, 4])],
                              outputs, initializer=[numpy_helper.from_array(v, k) for k, v in constants.items()])
    onnx.save(helper.make_model(graph), out.folder / "folding.onnx")
    for name, value in expected.items():
        out.array("folding_" + name, value)
    out.value("folding_cases", sorted(expected))


class SincFilterbank(nn.Module):
    """SincNet's parametrised band-pass filters: cosine and sine halves of windowed sinc filters between
    learned cut-off frequencies, computed from those in forward(), so that the exporter writes the
    computation as operators over the two parameter tensors."""

    def __init__(self, pairs=40, size=251, stride=10, rate=16000, min_low=50.0, min_band=50.0):
        super().__init__()
        self.size, self.stride, self.rate, self.min_low, self.min_band = size, stride, rate, min_low, min_band
        mel = np.linspace(2595 * np.log10(1 + 30 / 700), 2595 * np.log10(1 + (rate / 2 - min_low - min_band) / 700),
                          pairs + 1)
        hz = 700 * (10 ** (mel / 2595) - 1)
        self.low_hz_ = nn.Parameter(torch.tensor(hz[:-1], dtype=torch.float32)[:, None])
        self.band_hz_ = nn.Parameter(torch.tensor(np.diff(hz), dtype=torch.float32)[:, None])
        half = size // 2
        self.register_buffer("window_", torch.hamming_window(size, periodic=False)[:half])
        self.register_buffer("n_", 2 * np.pi * torch.arange(-half, 0, dtype=torch.float32)[None] / rate)

    def filters(self):
        low = self.min_low + torch.abs(self.low_hz_)
        high = torch.clamp(low + self.min_band + torch.abs(self.band_hz_), self.min_low, self.rate / 2)
        band = (high - low)[:, 0]
        at_low, at_high = torch.matmul(low, self.n_), torch.matmul(high, self.n_)
        cos_left = (torch.sin(at_high) - torch.sin(at_low)) / (self.n_ / 2) * self.window_
        sin_left = (torch.cos(at_low) - torch.cos(at_high)) / (self.n_ / 2) * self.window_
        cos = torch.cat([cos_left, 2 * band[:, None], torch.flip(cos_left, dims=[1])], dim=1)
        sin = torch.cat([sin_left, torch.zeros_like(band[:, None]), -torch.flip(sin_left, dims=[1])], dim=1)
        return (torch.cat([cos, sin]) / (2 * torch.cat([band, band])[:, None]))[:, None]

    def forward(self, x):
        return F.conv1d(x, self.filters(), stride=self.stride)


class StoredFilters(nn.Module):
    """The same filters kept as a constant, as an exporter that folds the whole computation writes them."""

    def __init__(self, filterbank):
        super().__init__()
        self.stride = filterbank.stride
        with torch.no_grad():
            self.register_buffer("filters", filterbank.filters().clone())

    def forward(self, x):
        return F.conv1d(x, self.filters, stride=self.stride)


class Segmentation(nn.Module):
    """The segmentation network, its SincNet filters computed from their cut-off frequencies."""

    def __init__(self):
        super().__init__()
        self.wav_norm = nn.InstanceNorm1d(1, affine=True)
        self.convs = nn.ModuleList([SincFilterbank(), nn.Conv1d(80, 60, 5), nn.Conv1d(60, 60, 5)])
        self.norms = nn.ModuleList([nn.InstanceNorm1d(c, affine=True) for c in (80, 60, 60)])
        self.lstm = nn.LSTM(60, 128, num_layers=4, bidirectional=True, batch_first=True)
        self.linear = nn.ModuleList([nn.Linear(256, 128), nn.Linear(128, 128)])
        self.classifier = nn.Linear(128, 7)

    def forward(self, waveforms):
        x = self.wav_norm(waveforms)
        for i, (conv, norm) in enumerate(zip(self.convs, self.norms)):
            x = conv(x)
            if i == 0:
                x = torch.abs(x)
            x = F.leaky_relu(norm(F.max_pool1d(x, 3, 3)))
        x, _ = self.lstm(x.transpose(1, 2))
        for linear in self.linear:
            x = F.leaky_relu(linear(x))
        return F.log_softmax(self.classifier(x), dim=-1)


class Block(nn.Module):
    def __init__(self, channels, planes, stride):
        super().__init__()
        self.conv1 = nn.Conv2d(channels, planes, 3, stride, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(planes)
        self.conv2 = nn.Conv2d(planes, planes, 3, 1, 1, bias=False)
        self.bn2 = nn.BatchNorm2d(planes)
        self.shortcut = nn.Sequential()
        if stride != 1 or channels != planes:
            self.shortcut = nn.Sequential(nn.Conv2d(channels, planes, 1, stride, bias=False), nn.BatchNorm2d(planes))

    def forward(self, x):
        out = F.relu(self.bn1(self.conv1(x)))
        return F.relu(self.bn2(self.conv2(out)) + self.shortcut(x))


class ResNet34(nn.Module):
    """The speaker embedding network over filter banks (batch, frames, 80), with plain statistics pooling
    as exported; weighted_embedding() is the mask-weighted pooling the diarizer uses."""

    def __init__(self, width, dimension):
        super().__init__()
        self.conv1 = nn.Conv2d(1, width, 3, 1, 1, bias=False)
        self.bn1 = nn.BatchNorm2d(width)
        layers, channels = [], width
        for stage, count in enumerate((3, 4, 6, 3)):
            planes = width << stage
            for b in range(count):
                layers.append(Block(channels, planes, 2 if stage > 0 and b == 0 else 1))
                channels = planes
        self.blocks = nn.Sequential(*layers)
        self.seg_1 = nn.Linear(channels * 10 * 2, dimension)

    def trunk(self, feats):
        x = feats.permute(0, 2, 1).unsqueeze(1)
        x = self.blocks(F.relu(self.bn1(self.conv1(x))))
        return x.flatten(1, 2)

    def forward(self, feats):
        x = self.trunk(feats)
        stats = torch.cat([x.mean(-1), torch.sqrt(torch.var(x, dim=-1) + 1e-7)], dim=1)
        return self.seg_1(stats)

    def weighted_embedding(self, waveforms, weights):
        feats = torch.stack([kaldi_fbank(w * 32768) for w in waveforms])
        feats = feats - feats.mean(dim=1, keepdim=True)
        x = self.trunk(feats)
        w = F.interpolate(weights, size=x.shape[-1], mode="nearest")
        out = []
        for s in range(w.shape[1]):
            ws = w[:, s:s + 1]
            v1 = ws.sum(dim=2) + 1e-8
            mean = (x * ws).sum(dim=2) / v1
            v2 = (ws ** 2).sum(dim=2)
            var = (((x - mean.unsqueeze(2)) ** 2) * ws).sum(dim=2) / (v1 - v2 / v1 + 1e-8)
            out.append(self.seg_1(torch.cat([mean, torch.sqrt(var)], dim=1)))
        return torch.stack(out, dim=1)


def kaldi_fbank(wave):
    return torchaudio.compliance.kaldi.fbank(wave[None], num_mel_bins=80, frame_length=25, frame_shift=10,
                                             dither=0.0, sample_frequency=16000, window_type="hamming",
                                             use_energy=False)


def randomize(module):
    # Random weights of a sensible scale, and batch-norm statistics far from the identity.
    with torch.no_grad():
        for name, parameter in module.named_parameters():
            if name.endswith("hz_"):
                continue  # cut-off frequencies keep their spread over the spectrum
            parameter.copy_(torch.randn_like(parameter) * (0.5 / max(1, parameter[0].numel()) ** 0.5))
        for sub in module.modules():
            if isinstance(sub, nn.BatchNorm2d):
                sub.running_mean.uniform_(-0.2, 0.2)
                sub.running_var.uniform_(0.5, 2.0)
                sub.weight.uniform_(0.5, 1.5)
                sub.bias.uniform_(-0.1, 0.1)
    return module.eval()


def speech_like(rng, count, samples):
    t = np.arange(samples) / 16000.0
    waves = []
    for i in range(count):
        envelope = (np.sin(2 * np.pi * (0.3 + 0.1 * i) * t) > -0.2).astype(np.float64)
        tone = np.sin(2 * np.pi * (150 + 40 * i) * t) + 0.5 * np.sin(2 * np.pi * (450 + 70 * i) * t)
        waves.append(0.2 * envelope * tone + 0.02 * rng.standard_normal(samples))
    return torch.tensor(np.array(waves), dtype=torch.float32)


def hearing_segmentation():
    model = randomize(Segmentation())
    with torch.no_grad():
        # Lean towards single speakers so that random weights still hear someone speak.
        model.classifier.bias.copy_(torch.tensor([0.0, 0.3, 0.3, 0.3, -0.3, -0.3, -0.3]))
    return model


def segmentation_cases(out, rng):
    model = hearing_segmentation()
    waves = speech_like(rng, 2, 160000)
    args = dict(input_names=["input_values"], output_names=["logits"], opset_version=13,
                dynamic_axes={"input_values": {0: "batch"}, "logits": {0: "batch"}})
    torch.onnx.export(model, waves[:1, None], out.folder / "segmentation.onnx", **args)
    stored = copy.deepcopy(model)
    stored.convs[0] = StoredFilters(model.convs[0])
    torch.onnx.export(stored, waves[:1, None], out.folder / "segmentation-stored-filters.onnx", **args)
    with torch.no_grad():
        out.array("segmentation_input", waves)
        out.array("segmentation_expected", copy.deepcopy(model).double()(waves.double()[:, None]))
        # A network that never hears anyone, for recordings without speech.
        model.classifier.weight.zero_()
        model.classifier.bias.copy_(torch.tensor([5.0, 0, 0, 0, 0, 0, 0]))
    torch.onnx.export(model, waves[:1, None], out.folder / "segmentation-silent.onnx", input_names=["input_values"],
                      output_names=["logits"], opset_version=13)


def embedding_cases(out, rng):
    model = randomize(ResNet34(width=4, dimension=16))
    feats = torch.zeros(1, 200, 80)
    args = dict(input_names=["feats"], output_names=["embs"], dynamic_axes={"feats": {0: "B", 1: "T"}},
                opset_version=13)
    torch.onnx.export(model, feats, out.folder / "embedding.onnx", **args)
    torch.onnx.export(model, feats, out.folder / "embedding-batchnorm.onnx",
                      training=torch.onnx.TrainingMode.PRESERVE, do_constant_folding=False, **args)
    waves = speech_like(rng, 2, 48000)
    weights = torch.tensor(rng.random((2, 3, 177)) > 0.4, dtype=torch.float32)
    weights[1, 2] = 0.0  # a silent speaker
    with torch.no_grad():
        out.array("embedding_input", waves)
        out.array("embedding_weights", weights)
        out.array("embedding_expected", model.double().weighted_embedding(waves.double(), weights.double()))


def two_voices(out):
    # Two espeak-ng voices taking turns, at 16 kHz mono, with a pause at the start and the end.
    import subprocess
    import tempfile
    import wave
    lines = [("en-us", "Good morning everyone, let us start with the budget for the next quarter."),
             ("en-gb+f3", "Thanks. I looked at the numbers and I think we can cut the travel costs."),
             ("en-us", "That sounds fine to me. Can you send the details by Friday?"),
             ("en-gb+f3", "Yes, I will write them up tomorrow and share them with the team.")]
    with tempfile.TemporaryDirectory() as folder:
        parts = []
        for i, (voice, text) in enumerate(lines):
            part = f"{folder}/{i}.wav"
            subprocess.run(["espeak-ng", "-v", voice, "-w", part, text], check=True)
            parts.append(part)
        mixed = f"{folder}/mixed.wav"
        subprocess.run(["sox", *parts, "-r", "16000", "-c", "1", "-b", "16", mixed, "pad", "1", "1"], check=True)
        with wave.open(mixed) as audio:
            pcm = np.frombuffer(audio.readframes(audio.getnframes()), dtype="<i2")
    out.array("two_voices", pcm.astype(np.float32) / 32768.0)


FRAME_STEP = 270  # samples between segmentation frames
WINDOW_FRAMES = 589


def simulated_meeting(rng, seconds, speakers):
    """Who speaks when, frame by frame: turns of a few seconds with short pauses, each followed by
    another speaker, and now and then a short remark by someone else during a turn."""
    per_second = 16000 / FRAME_STEP
    total = int(seconds * per_second)
    truth = np.zeros((total, speakers), dtype=bool)
    t, current = 0, int(rng.integers(speakers))
    while t < total:
        length = int((0.5 + rng.exponential(5.0)) * per_second)
        truth[t:t + length, current] = True
        if rng.random() < 0.3:
            other = (current + int(rng.integers(1, speakers))) % speakers
            start = t + int(rng.integers(0, length))
            truth[start:start + int(rng.uniform(0.3, 1.0) * per_second), other] = True
        t += length + int(rng.exponential(0.7) * per_second)
        current = (current + int(rng.integers(1, speakers))) % speakers
    return truth


def simulated_windows(rng, truth):
    """What segmentation and clustering make of the meeting in 10-s windows every second: up to three
    local speakers per window in any order, edges off by a few frames, now and then a false blip on a
    free local speaker and a local speaker assigned to the wrong voice (never to one already heard in
    the window). Returns the windows' (first frame, frame count), their active runs as rows of
    (window, local speaker, first frame, end frame) and each window's cluster per local speaker."""
    total, speakers = truth.shape
    firsts = []
    k = 0
    while round(k * 16000 / FRAME_STEP) + WINDOW_FRAMES <= total:
        firsts.append(round(k * 16000 / FRAME_STEP))
        k += 1
    firsts.append(round(k * 16000 / FRAME_STEP))
    windows, runs, clusters = [], [], []
    for w, first in enumerate(firsts):
        count = min(WINDOW_FRAMES, total - first)
        heard = truth[first:first + count]
        present = [int(k) for k in np.argsort(-heard.sum(axis=0), kind="stable")[:3] if heard[:, k].any()]
        local = np.zeros((count, 3), dtype=bool)
        assigned = [-1, -1, -1]
        slots = list(rng.permutation(3))
        for k in present:
            slot = int(slots.pop())
            local[:, slot] = np.roll(heard[:, k], int(rng.integers(-3, 4)))
            assigned[slot] = k
            if rng.random() < 0.03:
                others = [o for o in range(speakers) if o not in present]
                if others:
                    assigned[slot] = int(rng.choice(others))
        if slots and rng.random() < 0.05:
            slot = int(slots.pop())
            start = int(rng.integers(0, max(1, count - 20)))
            local[start:start + int(rng.integers(5, 20)), slot] = True
            assigned[slot] = int(rng.choice([o for o in range(speakers) if o not in assigned] or [0]))
        windows.append((first, count))
        clusters.append(assigned)
        for slot in range(3):
            runs += [(w, slot, a, b) for a, b in active_runs(local[:, slot])]
    return windows, runs, clusters


def active_runs(column):
    """[start, end) of each run of True."""
    padded = np.concatenate([[False], column, [False]]).astype(np.int8)
    edges = np.flatnonzero(np.diff(padded))
    return list(zip(edges[0::2], edges[1::2]))


def recipe_turns(windows, runs, clusters, speakers, total, exclusive):
    """Turns as pyannote 3.1's recipe reconstructs them. Per frame, the speaker count is the number of
    active local speakers averaged over the windows that cover the frame and rounded half to even (at
    most one when exclusive); each voice scores its activity (the most of the window's local speakers
    assigned to it) summed, not averaged, over the windows; the `count` best-scoring voices speak.
    Returns (voice, first frame, end frame) rows sorted by start, then voice."""
    active = np.zeros((total, speakers))
    local_sum = np.zeros(total)
    covering = np.zeros(total)
    locals_ = [np.zeros((count, 3)) for _, count in windows]
    for w, slot, a, b in runs:
        locals_[w][a:b, slot] = 1
    for (first, count), local, assigned in zip(windows, locals_, clusters):
        local_sum[first:first + count] += local.sum(axis=1)
        covering[first:first + count] += 1
        for voice in set(assigned) - {-1}:
            active[first:first + count, voice] += local[:, np.array(assigned) == voice].max(axis=1)
    count = np.rint(np.divide(local_sum, covering, out=np.zeros(total), where=covering > 0)).astype(int)
    if exclusive:
        count = np.minimum(count, 1)
    ranked = np.argsort(-active, axis=1, kind="stable")
    speaking = np.zeros((total, speakers), dtype=bool)
    for t in range(total):
        speaking[t, ranked[t, :count[t]]] = True
    turns = [(voice, a, b) for voice in range(speakers) for a, b in active_runs(speaking[:, voice])]
    return sorted(turns, key=lambda turn: (turn[1], turn[0]))


def reconstruction_cases(out):
    # Simulated meetings of 10 and 25 minutes, with the turns the published recipe makes of them.
    for name, seconds, speakers, seed in (("ten_minutes", 600, 5, 11), ("twenty_five_minutes", 1500, 6, 12)):
        rng = np.random.default_rng(seed)
        truth = simulated_meeting(rng, seconds, speakers)
        windows, runs, clusters = simulated_windows(rng, truth)
        prefix = f"reconstruction_{name}"
        out.array(f"{prefix}_windows", np.array(windows))
        out.array(f"{prefix}_runs", np.array(runs))
        out.array(f"{prefix}_clusters", np.array(clusters))
        out.value(f"{prefix}_speakers", speakers)
        out.value(f"{prefix}_frames", len(truth))
        for mode, exclusive in (("exclusive", True), ("overlapping", False)):
            turns = recipe_turns(windows, runs, clusters, speakers, len(truth), exclusive)
            out.array(f"{prefix}_{mode}_turns", np.array(turns))


SENTENCES = ["The budget meeting is on Friday.", "  We cut travel costs, didn't we?  ", "Café crème à São Paulo!",
             "会议 Budget\tnotes\nnext", "x" * 120, ""]


def bert_words(text):
    # BERT's basic tokenizer: clean, space out CJK, lower-case and strip accents, split off punctuation.
    import unicodedata

    def chinese(c):
        cp = ord(c)
        return (0x4E00 <= cp <= 0x9FFF or 0x3400 <= cp <= 0x4DBF or 0x20000 <= cp <= 0x2A6DF
                or 0xF900 <= cp <= 0xFAFF or 0x2F800 <= cp <= 0x2FA1F)

    def punctuation(c):
        cp = ord(c)
        return 33 <= cp <= 47 or 58 <= cp <= 64 or 91 <= cp <= 96 or 123 <= cp <= 126 or \
            unicodedata.category(c).startswith("P")

    cleaned = ""
    for c in text:
        if ord(c) == 0 or ord(c) == 0xFFFD or (unicodedata.category(c) in ("Cc", "Cf", "Co", "Cs", "Cn")
                                                and c not in "\t\n\r"):
            continue
        cleaned += " " if c in " \t\n\r" or unicodedata.category(c) == "Zs" else (f" {c} " if chinese(c) else c)
    cleaned = "".join(c for c in unicodedata.normalize("NFD", cleaned) if unicodedata.category(c) != "Mn").lower()
    words = []
    for chunk in cleaned.split():
        current = ""
        for c in chunk:
            if punctuation(c):
                if current:
                    words.append(current)
                words.append(c)
                current = ""
            else:
                current += c
        if current:
            words.append(current)
    return words


def wordpiece(vocab, text, max_tokens):
    ids = [vocab["[CLS]"]]
    for word in bert_words(text):
        pieces, start = [], 0
        if len(word) > 100:
            pieces = [vocab["[UNK]"]]
        while start < len(word) and not (pieces and pieces[-1] == vocab["[UNK]"] and len(word) > 100):
            end = len(word)
            while end > start and (("##" if start else "") + word[start:end]) not in vocab:
                end -= 1
            if end == start:
                pieces = [vocab["[UNK]"]]
                break
            pieces.append(vocab[("##" if start else "") + word[start:end]])
            start = end
        ids += pieces
    return ids[:max_tokens - 1] + [vocab["[SEP]"]]


class TinyBert(nn.Module):
    def __init__(self, vocab_size, hidden=48, heads=12, layers=2, intermediate=96, positions=512):
        super().__init__()
        self.heads = heads
        self.word = nn.Embedding(vocab_size, hidden)
        self.position = nn.Embedding(positions, hidden)
        self.token_type = nn.Embedding(2, hidden)
        self.norm = nn.LayerNorm(hidden, eps=1e-12)
        self.layers = nn.ModuleList()
        for _ in range(layers):
            layer = nn.Module()
            layer.query, layer.key, layer.value = (nn.Linear(hidden, hidden) for _ in range(3))
            layer.attention_out = nn.Linear(hidden, hidden)
            layer.attention_norm = nn.LayerNorm(hidden, eps=1e-12)
            layer.intermediate = nn.Linear(hidden, intermediate)
            layer.output = nn.Linear(intermediate, hidden)
            layer.output_norm = nn.LayerNorm(hidden, eps=1e-12)
            self.layers.append(layer)

    def state(self):
        names = {"word.weight": "embeddings.word_embeddings.weight",
                 "position.weight": "embeddings.position_embeddings.weight",
                 "token_type.weight": "embeddings.token_type_embeddings.weight",
                 "norm.weight": "embeddings.LayerNorm.weight", "norm.bias": "embeddings.LayerNorm.bias"}
        parts = {"query": "attention.self.query", "key": "attention.self.key", "value": "attention.self.value",
                 "attention_out": "attention.output.dense", "attention_norm": "attention.output.LayerNorm",
                 "intermediate": "intermediate.dense", "output": "output.dense", "output_norm": "output.LayerNorm"}
        result = {}
        for name, value in self.state_dict().items():
            if name in names:
                result[names[name]] = value
            else:
                _, index, part, kind = name.split(".")
                result[f"encoder.layer.{index}.{parts[part]}.{kind}"] = value
        return result

    def forward(self, ids):
        x = self.word(ids) + self.position(torch.arange(ids.shape[1]))[None] + self.token_type(torch.zeros_like(ids))
        x = self.norm(x)
        b, n, h = x.shape
        for layer in self.layers:
            split = lambda t: t.view(b, n, self.heads, h // self.heads).transpose(1, 2)
            q, k, v = split(layer.query(x)), split(layer.key(x)), split(layer.value(x))
            attention = torch.softmax(q @ k.transpose(-1, -2) / (h // self.heads) ** 0.5, dim=-1)
            context = (attention @ v).transpose(1, 2).reshape(b, n, h)
            x = layer.attention_norm(layer.attention_out(context) + x)
            x = layer.output_norm(layer.output(F.gelu(layer.intermediate(x))) + x)
        return F.normalize(x.mean(dim=1), dim=-1)


def write_safetensors(path, tensors):
    header, offset, blobs = {}, 0, []
    for name, value in tensors.items():
        data = value.detach().numpy().astype("<f4").tobytes()
        header[name] = {"dtype": "F32", "shape": list(value.shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
        blobs.append(data)
    encoded = json.dumps(header).encode()
    encoded += b" " * (-len(encoded) % 8)
    Path(path).write_bytes(len(encoded).to_bytes(8, "little") + encoded + b"".join(blobs))


def sentence_cases(out):
    folder = out.folder / "minilm"
    folder.mkdir(exist_ok=True)
    tokens = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]", "the", "budget", "meeting", "is", "on", "friday", "we",
              "cut", "travel", "cost", "##s", "didn", "caf", "##e", "creme", "a", "sao", "paulo", "会", "notes",
              "next", "xx", "##xx", "##x"]
    tokens += list(".,'?!") + [chr(c) for c in range(ord("a"), ord("z") + 1)]
    tokens += ["##" + chr(c) for c in range(ord("a"), ord("z") + 1) if "##" + chr(c) not in tokens]
    vocab = {token: i for i, token in enumerate(tokens)}
    tokenizer = {"version": "1.0", "truncation": None, "padding": None, "added_tokens": [],
                 "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": True,
                                "strip_accents": None, "lowercase": True},
                 "pre_tokenizer": {"type": "BertPreTokenizer"},
                 "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                           "max_input_chars_per_word": 100, "vocab": vocab}}
    (folder / "tokenizer.json").write_text(json.dumps(tokenizer, ensure_ascii=False))
    model = TinyBert(len(tokens))
    with torch.no_grad():
        for parameter in model.parameters():
            parameter.copy_(torch.randn_like(parameter) * 0.3)
    model.eval()
    write_safetensors(folder / "model.safetensors", model.state())
    ids = [wordpiece(vocab, text, 256) for text in SENTENCES]
    width = max(len(i) for i in ids)
    out.array("sentence_ids", [i + [-1] * (width - len(i)) for i in ids])
    with torch.no_grad():
        model.double()
        out.array("sentence_vectors", torch.cat([model(torch.tensor([i])) for i in ids]))
    out.array("sentence_ids_cut", wordpiece(vocab, " ".join(["budget"] * 300), 256))


def bench_models(folder):
    # Random weights of the published models' shapes, for the speed benchmarks.
    out = Writer(folder)
    torch.onnx.export(hearing_segmentation(), torch.zeros(1, 1, 160000), out.folder / "segmentation.onnx",
                      input_names=["input_values"], output_names=["logits"], opset_version=13)
    torch.onnx.export(randomize(ResNet34(width=32, dimension=256)), torch.zeros(1, 200, 80),
                      out.folder / "embedding.onnx", input_names=["feats"], output_names=["embs"], opset_version=13)
    minilm = out.folder / "minilm"
    minilm.mkdir(exist_ok=True)
    vocab = {t: i for i, t in enumerate(["[PAD]", "[UNK]", "[CLS]", "[SEP]"] +
                                        [chr(c) for c in range(ord("a"), ord("z") + 1)] +
                                        ["##" + chr(c) for c in range(ord("a"), ord("z") + 1)] + list(".,?!'") +
                                        "so the plan is that we ship first version of importer next week and then look"
                                        " at search results again".split())}
    (minilm / "tokenizer.json").write_text(json.dumps({"model": {"type": "WordPiece", "unk_token": "[UNK]",
                                                                 "vocab": vocab}}))
    bert = TinyBert(30522, hidden=384, heads=12, layers=6, intermediate=1536)
    with torch.no_grad():
        for parameter in bert.parameters():
            parameter.copy_(torch.randn_like(parameter) * 0.05)
    write_safetensors(minilm / "model.safetensors", bert.state())
    out.close()


def main():
    warnings.filterwarnings("ignore")  # the exporter's advice does not apply to these fixed shapes
    if sys.argv[1] == "--bench":
        bench_models(sys.argv[2])
        return
    out = Writer(sys.argv[1])
    rng = np.random.default_rng(20240611)
    torch.manual_seed(7)
    fbank_cases(out, rng)
    cluster_count_cases(out, clustering_cases(out, rng))
    onnx_cases(out)
    folding_cases(out)
    segmentation_cases(out, rng)
    embedding_cases(out, rng)
    two_voices(out)
    reconstruction_cases(out)
    sentence_cases(out)
    out.close()


if __name__ == "__main__":
    main()
