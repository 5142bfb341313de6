/*
 * Turns a camera document into the flat settings the stream runs on, and writes small changes back
 * into that document. Reading loads the document into a store, checks the camera id and then
 * copies the fields, converting some on the way. Writing loads the document afresh, lets a
 * callback edit copies of its three sections and saves the whole again. The two window savers are
 * such callbacks.
 */
#include "stream/camera/stream_settings.h"

#include "common/config/config_store.h"

namespace tessaly {

// For an unknown method it returns false and leaves both numbers as they were, so callers must
// look at the result before using them.
bool voteMemoryOf(int32_t method, int32_t& memoryFrames, int32_t& memoryRepeats) {
  // (frames kept, reads needed) per vote method.
  switch (method) {
    case kMethodVoteOne:
      memoryFrames = 1;
      memoryRepeats = 1;
      return true;
    case kMethodVoteTwo:
      memoryFrames = 2;
      memoryRepeats = 2;
      return true;
    case kMethodVoteThree:
      // Here the two numbers differ: three reads are needed among four kept frames, so one frame
      // may miss.
      memoryFrames = 4;
      memoryRepeats = 3;
      return true;
    default:
      return false;
  }
}

// Works on its own copy of the path and replaces every backslash, so C:\clips\a.avi becomes
// C:/clips/a.avi; other characters stay as they are.
std::string toCaptureSource(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

void fillSettings(StreamSettings& s, const qoks::CameraCommon& c, const qoks::CameraRecognition& r,
                  const qoks::CameraControl& k) {
  s.reconnect = c.reconnect;
  // The document holds some numbers in other types than the stream does, so they are narrowed or
  // converted here without a range check.
  s.secondsToReconnect = static_cast<int32_t>(c.secondsToReconnect);
  s.attempts = static_cast<int32_t>(c.attempts);
  s.fps = c.fps;
  // Memory is switched off when the method is not one of the three votes; the frame and repeat
  // counts then keep their earlier values.
  s.useMemory = voteMemoryOf(r.method, s.memoryFrames, s.memoryRepeats);
  s.debugModeRecog = r.debugModeRecog;
  s.portServer = r.portServer;
  s.timeoutServerRecog = r.timeoutServerRecog;
  s.aspect = c.aspect;
  s.ID = static_cast<int32_t>(c.ID);
  s.method = r.method;
  s.linesY = r.linesY;
  s.lineAlfa = r.lineAlfa;
  s.lineDist = r.lineDist;
  s.onlyVideoStream = c.onlyVideoStream;
  s.trajTypeSpeed = r.trajTypeSpeed;
  s.tLimitTime = r.tLimitTime;
  s.tLimitFrames = r.tLimitFrames;
  s.minConf = r.minConf;
  s.Square = r.Square;
  s.minSquare = r.minSquare;
  s.maxSquare = r.maxSquare;
  s.useZone = r.useZone;
  s.x = r.x;
  s.y = r.y;
  s.width = r.width;
  s.height = r.height;
  s.deleteNumbersWidthoutTemplate = r.deleteNumbersWidthoutTemplate;
  s.ControlPortServer = k.ControlPortServer;
  s.delaySendSame = static_cast<float>(r.delaySendSame);
  s.drawOptionsButtons = c.drawOptionsButtons;
  s.deleteBorderNumbers = r.deleteBorderNumbers;
  s.invert = r.invert;
  s.writeVideo = c.writeVideo;
  s.writeOnlyNumObj = c.writeOnlyNumObj;
  s.writeTransport = c.writeTransport;
  s.writePerson = c.writePerson;
  s.videoChunk = c.videoChunk;
  s.widthWrite = static_cast<int32_t>(c.widthWrite);
  s.heightWrite = static_cast<int32_t>(c.heightWrite);
  s.captureSource = toCaptureSource(c.videoPath);
  s.tcp = c.tcp;
  s.decodeNvidia = c.decodeNvidia;
  s.decodeDirectX = c.decodeDirectX;
  // The document stores the negative form. Both forms are kept in the settings and must stay
  // opposites; hideConsole below is likewise the reverse of showConsole.
  s.showVideo = !c.unShowVideo;

  s.widthWindow = static_cast<int32_t>(c.widthWindow);
  s.heightWindow = static_cast<int32_t>(c.heightWindow);
  s.hideConsole = !c.showConsole;
  s.unShowVideo = c.unShowVideo;
  s.videoName = c.videoName;
  s.xWindow = c.xWindow;
  s.yWindow = c.yWindow;
}

// The settings are filled after both checks have passed, so a failed read leaves the caller's
// values untouched.
qoks::Status readConfig(StreamSettings& settings, const std::string& path) {
  qoks::ConfigStore store;
  if (!store.loadCamera(path)) return qoks::Status::notFound("the camera document " + path);
  // A negative id reads as a number above the range, one beyond 32 bits as the largest.
  if (store.cameraCommon.ID > kMaxCameraId) {
    return qoks::Status::invalidArgument("the camera id of " + path + " is outside 0.." +
                                         std::to_string(kMaxCameraId));
  }
  fillSettings(settings, store.cameraCommon, store.cameraRecognition, store.cameraControl);
  return {};
}

// The callback edits copies, which reach the store once it has returned. If the document cannot be
// loaded, the callback is not run and nothing is written.
qoks::Status rewriteCameraDocument(const std::string& path, const CameraChange& change) {
  qoks::ConfigStore store;
  if (!store.loadCamera(path)) return qoks::Status::notFound("read camera document " + path);
  qoks::CameraCommon common = store.cameraCommon;
  qoks::CameraRecognition recognition = store.cameraRecognition;
  qoks::CameraControl control = store.cameraControl;
  change(common, recognition, control);
  // The store holds these two ports a second time outside the camera sections, so they are brought
  // into line with what the callback left. They are read before the sections are moved away below.
  store.recogSrv.port = recognition.portServer;
  store.controlSrv.port = control.ControlPortServer;
  store.setCurrentCamera(std::move(common), std::move(recognition), std::move(control));
  return store.saveCamera(path);
}

// Just the two position fields are altered; the other sections go back as they were loaded.
qoks::Status saveWindowPosition(const std::string& path, int32_t x, int32_t y) {
  return rewriteCameraDocument(path, [&](qoks::CameraCommon& c, auto&, auto&) {
    c.xWindow = x;
    c.yWindow = y;
  });
}

qoks::Status saveWindowSize(const std::string& path, int32_t width, int32_t height) {
  return rewriteCameraDocument(path, [&](qoks::CameraCommon& c, auto&, auto&) {
    // The document keeps sizes unsigned, so callers must pass values of zero or more: -1 would be
    // stored as 4294967295.
    c.widthWindow = static_cast<uint32_t>(width);
    c.heightWindow = static_cast<uint32_t>(height);
  });
}

}  // namespace tessaly
