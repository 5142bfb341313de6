#include "stream/camera/gst_pipeline.h"

namespace tessaly {

namespace {

// The bus is read here, on the thread that posts, and nothing is queued on it: a pipeline
// that keeps posting warnings or state changes while no one reads them grows nothing. A
// message dropped here is ours to release: each one holds its sender, so one left behind
// keeps the whole pipeline (its bus's socket pair, its elements) alive after its release.
GstBusSyncReply onBusMessage(GstBus* /*bus*/, GstMessage* message, gpointer data) {
  auto* events = static_cast<PipelineEvents*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const std::string from = GST_MESSAGE_SRC_NAME(message) != nullptr
                                 ? std::string(GST_MESSAGE_SRC_NAME(message)) + ": "
                                 : std::string();
    // The debug text's last line says what went wrong where the message is generic ("Internal
    // data stream error." with "streaming stopped, reason not-negotiated (-4)").
    std::string detail = debug != nullptr ? debug : "";
    if (const size_t line = detail.rfind('\n'); line != std::string::npos) {
      detail.erase(0, line + 1);
    }
    qoks::MutexLock lock(events->mutex);
    if (events->error.empty()) {
      events->error = from + (error != nullptr ? error->message : "error");
      if (!detail.empty()) events->error += " (" + detail + ")";
    }
    events->changed.signalAll();
    if (error != nullptr) g_error_free(error);
    g_free(debug);
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
    qoks::MutexLock lock(events->mutex);
    events->ended = true;
    events->changed.signalAll();
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

}  // namespace

qoks::Status launchPipeline(const std::string& text, GstElement** pipeline) {
  *pipeline = nullptr;
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  GError* error = nullptr;
  GstElement* element = gst_parse_launch(text.c_str(), &error);
  if (element != nullptr) element = GST_ELEMENT(gst_object_ref_sink(element));
  if (element == nullptr || error != nullptr) {
    const std::string what = error != nullptr ? error->message : "no pipeline";
    if (error != nullptr) g_error_free(error);
    if (element != nullptr) gst_object_unref(element);
    return qoks::Status::invalidArgument("pipeline: " + what);
  }
  if (!GST_IS_PIPELINE(element)) {
    // A single element: it gets a pipeline of its own.
    GstElement* bin = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
    (void)gst_bin_add(GST_BIN(bin), element);
    gst_object_unref(element);
    element = bin;
  }
  *pipeline = element;
  return qoks::Status();
}

GstElement* findElement(GstElement* pipeline, GType type) {
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GstElement* found = nullptr;
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK: {
        auto* element = static_cast<GstElement*>(g_value_get_object(&item));
        if (G_TYPE_CHECK_INSTANCE_TYPE(element, type)) {
          found = GST_ELEMENT(gst_object_ref(element));
          done = true;
        }
        g_value_reset(&item);
        break;
      }
      case GST_ITERATOR_RESYNC:
        gst_iterator_resync(it);
        break;
      case GST_ITERATOR_ERROR:
      case GST_ITERATOR_DONE:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return found;
}

void watchBus(GstElement* pipeline, PipelineEvents* events) {
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, onBusMessage, events, nullptr);
  gst_object_unref(bus);
}

qoks::Status runPipelineToEnd(const std::string& text) {
  GstElement* pipeline = nullptr;
  if (qoks::Status launched = launchPipeline(text, &pipeline); !launched.ok()) return launched;
  (void)gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  qoks::Status status;
  if (message == nullptr || GST_MESSAGE_TYPE(message) != GST_MESSAGE_EOS) {
    GError* error = nullptr;
    if (message != nullptr) gst_message_parse_error(message, &error, nullptr);
    status = qoks::Status::ioError(error != nullptr ? error->message : "the pipeline failed");
    if (error != nullptr) g_error_free(error);
  }
  if (message != nullptr) gst_message_unref(message);
  gst_object_unref(bus);
  releasePipeline(pipeline);
  return status;
}

void releasePipeline(GstElement* pipeline) {
  if (pipeline == nullptr) return;
  (void)gst_element_set_state(pipeline, GST_STATE_NULL);
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
}

}  // namespace tessaly
