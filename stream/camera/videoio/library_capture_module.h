#pragma once
// The functions of the image library's video capture module (libtessaly_videoio.so), which
// the camera program loads the first time a source needs the image library's capture: FFmpeg
// addresses and camera devices. Kept out of the program itself because the image library's
// video module brings its codecs module and about a hundred libraries with it (FFmpeg, GDAL,
// HDF5 among them), which every other source does without.
//
// A capture is an opaque handle; a frame is written into the caller's cv::Mat (both sides
// link the same image library).

namespace cv {
class Mat;
}

extern "C" {

// Opens an FFmpeg address with the open and read deadlines given; null when it did not open.
using TessalyVideoOpenAddress = void* (*)(const char* address, int openMs, int readMs);
// Opens camera device `index`; null when it did not open.
using TessalyVideoOpenCamera = void* (*)(int index);
// The next frame into `frame`; 0 when there is none (the end, an error).
using TessalyVideoRead = int (*)(void* capture, cv::Mat* frame);
// The source's frame size.
using TessalyVideoSize = void (*)(void* capture, int* width, int* height);
// Closes the capture and frees the handle.
using TessalyVideoRelease = void (*)(void* capture);
}

namespace tessaly {

// The module's file name, beside the program.
inline constexpr char kVideoModuleFile[] = "libtessaly_videoio.so";

}  // namespace tessaly
