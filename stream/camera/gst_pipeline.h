#pragma once
// The pieces the capture's reader and the recorder's writer share: a pipeline built from its
// text, its bus read as it posts, an element found by type, and the pipeline's release.
#include <string>

#include <gst/gst.h>

#include "common/platform/mutex.h"
#include "common/platform/status.h"
#include "common/platform/thread_annotations.h"

namespace tessaly {

// What a pipeline's bus reported, set on the thread that posted it.
struct PipelineEvents {
  qoks::Mutex mutex;
  qoks::CondVar changed{&mutex};              // an error or the end of the stream came
  std::string error QOKS_GUARDED_BY(mutex);   // the pipeline's first error, with its element
  bool ended QOKS_GUARDED_BY(mutex) = false;  // the end of the stream reached the sinks
};

// The pipeline of `text` in `pipeline` (a single element gets a pipeline of its own), not yet
// started. Fails with invalidArgument and the parser's error; `pipeline` is then null.
[[nodiscard]] qoks::Status launchPipeline(const std::string& text, GstElement** pipeline);

// The first element of `pipeline` (searched recursively) of `type`, as a new reference, or null.
GstElement* findElement(GstElement* pipeline, GType type);

// Reads the pipeline's bus into `events` (which outlives the pipeline or its release).
void watchBus(GstElement* pipeline, PipelineEvents* events);

// Runs the pipeline of `text` until its end (for a pipeline that writes a file) and releases
// it; fails with the parser's or the pipeline's error. No deadline: for tools and benchmarks.
[[nodiscard]] qoks::Status runPipelineToEnd(const std::string& text);

// Takes the pipeline down to NULL, stops reading its bus and drops the reference; safe with null.
// Every streaming thread of the pipeline is stopped and joined on the way down, so no callback
// runs once this has returned.
void releasePipeline(GstElement* pipeline);

}  // namespace tessaly
