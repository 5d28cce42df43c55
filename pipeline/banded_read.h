// A deep picture read whole by several row readers at once, each taking its
// own band of rows: the copying out of the page cache and the first touch
// of the picture's fresh pages, which one reader does alone, are shared
// among the workers. The same samples and header as the codec's whole
// reader, whose refusals it keeps: whatever the bands cannot take (a form
// read only in file order, a picture over the planes' limit, a damaged
// header) is read by that reader instead.
#pragma once

#include <string>

#include "codecs/registry.h"
#include "codecs/sample_picture.h"

namespace destreak::pipeline {

// For --estimate, which holds the picture whole. `threads` as the worker
// pool takes them (0: all).
SamplePicture readSamplesInBands(const CodecEntry& codec, const std::string& path, int threads);

}  // namespace destreak::pipeline
