#!/usr/bin/python3
"""Writes the reference data of the diarizer's tests into a folder.

Reference outputs come from Debian's torchaudio (Kaldi filter banks) and SciPy (centroid linkage), and
later from small reference modules exported to ONNX. Every array is raw little-endian float32; the
manifest.json beside them gives each array's shape.
Run with /usr/bin/python3 (Debian's torch, torchaudio, numpy, scipy).
"""
import json
import sys
from pathlib import Path

import numpy as np
import onnx
import torch
import torchaudio
from scipy.cluster.hierarchy import fcluster, linkage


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


def fbank_cases(out, rng):
    # 1.3 s of a chirp plus noise at 16-bit scale, as the embedding front end sees it.
    t = np.arange(20800) / 16000.0
    wave = 0.3 * np.sin(2 * np.pi * (200 + 900 * t) * t) + 0.05 * rng.standard_normal(t.size)
    wave = (wave * 32768).astype(np.float32)
    features = torchaudio.compliance.kaldi.fbank(
        torch.from_numpy(wave)[None], num_mel_bins=80, frame_length=25, frame_shift=10, dither=0.0,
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
             helper.make_node("Reshape", ["z", "shape"], ["out"])]
    graph = helper.make_graph(nodes, "sample", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 2])],
                              [helper.make_tensor_value_info("out", TensorProto.FLOAT, [1, 3])],
                              initializer=[raw, listed, shape])
    onnx.save(helper.make_model(graph), out.folder / "sample.onnx")


def main():
    out = Writer(sys.argv[1])
    rng = np.random.default_rng(20240611)
    torch.manual_seed(7)
    fbank_cases(out, rng)
    clustering_cases(out, rng)
    onnx_cases(out)
    out.close()


if __name__ == "__main__":
    main()
