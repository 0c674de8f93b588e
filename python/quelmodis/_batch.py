"""The report of a batch run."""

import os
from typing import List, NamedTuple


class ImageResult(NamedTuple):
    step: str            # the step's product name (NDVI, LST2, ...)
    image: str           # the gridded image the step worked on (as filed under PRJ when it was)
    written: List[str]   # the files it left: filed under OUTPUT_DIR/<TAG>/, else in the work folder
    code: int            # 0, or the library's code for this image
    message: str         # the library's reason when code is not 0


class StepResult(NamedTuple):
    step: str
    code: int            # the step's own code (the last image's, or why it made none)
    message: str         # why the step failed before its first image
    seconds: float
    images: List[ImageResult]


def _files_left(output, tag_folder):
    """Where an image's product is now, with the label or spill file a driver writes beside it."""
    found = []
    for folder in (tag_folder, os.path.dirname(output)):
        base = os.path.join(folder, os.path.basename(output))
        stem = os.path.splitext(base)[0]
        for path in (base, stem + ".hdr", stem + ".ige"):
            if os.path.exists(path) and path not in found:
                found.append(path)
        if found:
            break
    return found


def _filed(path, folder):
    filed = os.path.join(folder, os.path.basename(path))
    return filed if os.path.exists(filed) else path


class BatchReport:
    """What `quelmodis.batch` did: `ok` when every product was made and filed; `code` and
    `message` the first failure's (0 and "" when ok); `stopped` when a stop ended it; `steps`
    with their `images`, and `images` as one list over every step."""

    def __init__(self, record, out_dir):
        batch = record["batch"]
        self.status = record["status"]
        self.ok = record["status"] == 0
        self.stopped = bool(batch["stopped"] or record["stopped"])
        self.gridded = batch["gridded"]
        self.work_folder = batch["work_folder"]
        self.notes = list(batch["notes"])
        self.failures = list(record["failures"])
        self.steps = []
        gridded_folder = os.path.join(out_dir, "PRJ")
        for step in batch["steps"]:
            tag_folder = os.path.join(out_dir, step["tag"])
            images = [ImageResult(step["step"], _filed(image["source"], gridded_folder),
                                  _files_left(image["output"], tag_folder) if image["code"] == 0
                                  else [], image["code"], image["message"])
                      for image in step["images"]]
            self.steps.append(StepResult(step["step"], step["result"], step["message"],
                                         step["seconds"], images))
        self.images = [image for step in self.steps for image in step.images]
        self.code, self.message = 0, ""
        if not self.ok:
            failed = [i for i in self.images if i.code != 0]
            failed_steps = [s for s in self.steps if not s.images and s.code != 0]
            # A failed image or step is the first cause: the batch then files nothing and says so.
            if failed:
                self.code = failed[0].code
            elif failed_steps:
                self.code = failed_steps[0].code
            elif batch["result"] != 0:
                self.code = batch["result"]
            else:
                self.code = record["code"]
            self.message = (failed[0].message if failed
                            else record["reason"] or (self.failures[-1] if self.failures else ""))

    def __repr__(self):
        return "<BatchReport ok=%s code=%d images=%d%s>" % (
            self.ok, self.code, len(self.images), " stopped" if self.stopped else "")
