"""The folder format of the model tests' reference data: one raw little-endian float32 file per
array, and manifest.json giving each array's shape and every other value."""
import json
from pathlib import Path

import numpy as np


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
