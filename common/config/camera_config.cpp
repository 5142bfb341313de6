// Camera documents "qz_stream<N>.json": the writer lays them out with tabs and line feeds,
// the reader takes every key with the documents' value-or-default rules.
#include <locale>
#include <sstream>
#include <vector>

#include "common/config/config_json.h"
#include "common/config/config_store.h"
#include "common/config/document_lock.h"
#include "common/text.h"

namespace qoks {

using configjson::Json;

namespace {

// Writes one object level at a time: "key":value lines, a comma after every member but the
// last, one tab per level.
class CameraDocWriter {
 public:
  // The classic locale keeps a global locale from changing the numbers, for instance 1920 into
  // 1,920 or 0.5 into 0,5. The root object is opened here, and its member count is the 0 that
  // levels_ starts with.
  CameraDocWriter() {
    out_.imbue(std::locale::classic());
    out_ << "{\n";
  }

  // The key counts as a member of the enclosing level, so it is written before the new level is
  // pushed.
  void open(const char* key, char bracket) {
    member(key);
    out_ << bracket << '\n';
    levels_.push_back(0);
  }
  void openAnonymous() {
    separate();
    out_ << "{\n";
    levels_.push_back(0);
  }
  // The level is popped first, so the bracket lines up with the line that opened it. No comma
  // follows; the next member of the outer level writes it.
  void close(char bracket) {
    levels_.pop_back();
    out_ << '\n' << tabs() << bracket;
  }
  // The value is converted to UTF-8 before it is escaped. Keys are written as given, so they must
  // need no escaping.
  void text(const char* key, const std::string& cp1251) {
    member(key);
    out_ << '"' << escapeJson(cp1251ToUtf8(cp1251)) << '"';
  }
  void boolean(const char* key, bool value) {
    member(key);
    out_ << (value ? "true" : "false");
  }
  // Floating-point values get the stream's default six significant digits: 0.05f is written as
  // 0.05, 1.0f as 1, and 1234567.0f as 1.23457e+06.
  template <class Number>
  void number(const char* key, Number value) {
    member(key);
    out_ << value;
  }
  void date(const char* key, const DateTime& value) {
    member(key);
    out_ << '"' << dateToText(value, 0) << '"';
  }
  // Closes the root object, so it is called once, after every open() has met its close(). No line
  // feed follows the last brace.
  std::string finish() {
    out_ << "\n}";
    return out_.str();
  }

 private:
  std::string tabs() const { return std::string(levels_.size(), '\t'); }
  // Ends the previous member of this level with a comma, then indents.
  void separate() {
    // The count is tested before it is raised: the first member sees 0 and writes no comma, the
    // second sees 1 and ends the line before it.
    if (levels_.back()++ > 0) out_ << ",\n";
    out_ << tabs();
  }
  void member(const char* key) {
    separate();
    out_ << '"' << key << "\":";
  }

  std::ostringstream out_;
  std::vector<int> levels_{0};  // members written per open level
};

// Every pair of consecutive backslashes becomes one, left to right; a leading pair (a network
// path) is kept.
std::string reduceBackslashPairs(const std::string& path) {
  std::string out;
  std::size_t i = 0;
  // Starting at index 2 keeps the pair out of the loop below; four leading backslashes therefore
  // become three, two kept and two reduced to one.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    out = "\\\\";
    i = 2;
  }
  for (; i < path.size(); ++i) {
    out += path[i];
    // Skips the second backslash of a pair, so the third of three starts afresh and is kept.
    if (path[i] == '\\' && i + 1 < path.size() && path[i + 1] == '\\') ++i;
  }
  return out;
}

// The date-time of `key`: the year is cleared, then a text that parses replaces the record.
void readDate(const Json& object, const char* key, DateTime& field) {
  const std::string text = configjson::readText(object, key, "");
  field.year = 0;
  // Parsing works on a copy, so a text that fails halfway cannot leave the field half changed.
  DateTime parsed = field;
  if (parseTimeText(text, parsed)) field = parsed;
}

}  // namespace

// Writes the three current camera records, plus the two server ports, as one document. A lock that
// cannot be taken or a failed write comes back as the status.
Status ConfigStore::saveCamera(const std::string& fullPath) {
  DocumentLock lock(cameraConfigLock);
  if (!lock.locked()) return lock.status();

  const CameraCommon& c = cameraCommon;
  const CameraRecognition& r = cameraRecognition;
  const CameraControl& k = cameraControl;
  CameraDocWriter w;
  w.text("name", "CameraConfig");
  w.number("version", 1);

  w.open("Common", '{');
  w.text("videoName", c.videoName);
  w.text("videoPath", c.videoPath);
  w.number("width", c.width);
  w.number("height", c.height);
  w.number("xWindow", c.xWindow);
  w.number("yWindow", c.yWindow);
  w.number("widthWindow", c.widthWindow);
  w.number("heightWindow", c.heightWindow);
  w.number("display", c.display);
  w.number("fps", c.fps);
  w.boolean("reconnect", c.reconnect);
  w.number("secondsToReconnect", c.secondsToReconnect);
  w.number("attempts", c.attempts);
  w.boolean("unShowVideo", c.unShowVideo);
  w.boolean("showConsole", c.showConsole);
  w.boolean("autoRun", c.autoRun);
  w.boolean("aspect", c.aspect);
  w.boolean("onlyVideoStream", c.onlyVideoStream);
  w.boolean("drawOptionsButtons", c.drawOptionsButtons);
  w.boolean("writeVideo", c.writeVideo);
  w.boolean("writeOnlyNumObj", c.writeOnlyNumObj);
  w.boolean("writeTransport", c.writeTransport);
  w.boolean("writePerson", c.writePerson);
  w.number("videoChunk", c.videoChunk);
  w.number("widthWrite", c.widthWrite);
  w.number("heightWrite", c.heightWrite);
  w.boolean("tcp", c.tcp);
  w.boolean("decodeNvidia", c.decodeNvidia);
  w.boolean("decodeDirectX", c.decodeDirectX);
  w.number("ID", c.ID);
  w.close('}');

  w.open("Recognition", '{');
  w.boolean("unShowResultVideo", r.unShowResultVideo);
  w.boolean("debugModeRecog", r.debugModeRecog);
  w.number("method", r.method);
  w.number("delaySendSame", r.delaySendSame);
  w.number("trajTypeSpeed", r.trajTypeSpeed);
  w.number("tLimitTime", r.tLimitTime);
  w.number("tLimitFrames", r.tLimitFrames);
  w.number("minConf", r.minConf);
  w.number("showTime", r.showTime);
  w.boolean("Square", r.Square);
  w.number("minSquare", r.minSquare);
  w.number("maxSquare", r.maxSquare);
  w.boolean("useZone", r.useZone);
  w.number("x", r.x);
  w.number("y", r.y);
  w.number("width", r.width);
  w.number("height", r.height);
  w.number("linesY", r.linesY);
  w.number("lineAlfa", r.lineAlfa);
  w.number("lineDist", r.lineDist);
  // The port comes from recogSrv, while loadCamera puts the document's value into r.portServer; a
  // load followed by a save writes recogSrv.port, not the port just read.
  w.number("portServer", recogSrv.port);
  w.number("timeoutServerRecog", r.timeoutServerRecog);
  w.boolean("deleteBorderNumbers", r.deleteBorderNumbers);
  w.boolean("deleteNumbersWidthoutTemplate", r.deleteNumbersWidthoutTemplate);
  w.boolean("invert", r.invert);
  w.close('}');

  w.number("ControlPortServer", controlSrv.port);

  w.open("ControlReport", '{');
  w.number("timeMinBetweenSimilarCar", k.timeMinBetweenSimilarCar);
  w.number("timeMinStop", k.timeMinStop);
  w.boolean("dailyReport", k.dailyReport);
  w.boolean("notDelMoveGroup", k.notDelMoveGroup);
  w.number("notDelMoveGroupQualThresh", k.notDelMoveGroupQualThresh);
  w.date("timeDailyReport", k.timeDailyReport);
  w.date("timeReportStart", k.timeReportStart);
  w.date("timeReportEnd", k.timeReportEnd);
  w.close('}');

  w.open("Control", '[');
  for (int i = 0; i < controlSignalCount; ++i) {
    const ControlSignal& s = k.signals[i];
    w.openAnonymous();
    // The position is written, not s.numSignal, so the numbers in a document run from 0 to 3 in
    // order.
    w.number("numSignal", i);
    w.boolean("on", s.on);
    w.text("name", s.name);
    w.boolean("typeOpen", s.typeOpen);
    w.boolean("typeSendAll", s.typeSendAll);
    w.text("nameWhiteList", s.nameWhiteList);
    w.number("timeOutClose", s.timeOutClose);
    w.boolean("notSendClose", s.notSendClose);
    w.number("timeOutSend", s.timeOutSend);
    // The dot is part of a flat key; the reader looks up the same dotted names, so nesting these
    // would break it.
    w.number("signal.typeRequest", s.signal.typeRequest);
    w.text("signal.URL", s.signal.URL);
    w.text("signal.body", s.signal.body);
    w.number("signal.bodyEncoding", s.signal.bodyEncoding);
    w.boolean("signal.image", s.signal.image);
    w.boolean("signal.smallImage", s.signal.smallImage);
    w.boolean("signal.plateImage", s.signal.plateImage);
    w.boolean("signal.carImage", s.signal.carImage);
    w.close('}');
  }
  w.close(']');

  return configjson::writeFile(fullPath, w.finish());
}

// Reads one document into the camera records. False means the lock was not taken, the file could
// not be read or its content was refused; in the first two cases the records are untouched.
bool ConfigStore::loadCamera(const std::string& name) {
  DocumentLock lock(cameraConfigLock);
  if (!lock.locked()) return false;

  // An absolute path, or whatever name is given when no folder is set, is used as it stands; other
  // names go through documentPath.
  const bool asGiven = configFolder.empty() || (!name.empty() && name[0] == '/');
  const Result<std::string> bytes = configjson::readFile(asGiven ? name : documentPath(name));
  if (!bytes) {
    configjson::reportReadError("loadCamera", bytes.status());
    return false;
  }

  using namespace configjson;
  // Fields are assigned one by one as they are read, with no rollback: when a value of the wrong
  // type ends the reading, earlier keys keep their new values and later ones their old.
  return readDocument(*bytes, "loadCamera", [this](const Json& doc) {
    // Only this record is reset as a whole. The other two keep members the document does not
    // carry, such as their names.
    cameraCommon = CameraCommon{};

    CameraCommon& c = cameraCommon;
    const Json& common = section(doc, "Common");
    c.videoName = readCp1251(common, "videoName", "");
    c.ID = readUInt(common, "ID", 0);
    c.videoPath = reduceBackslashPairs(readCp1251(common, "videoPath", ""));
    c.width = readUInt(common, "width", 0);
    c.height = readUInt(common, "height", 0);
    c.xWindow = readInt(common, "xWindow", 100);
    c.yWindow = readInt(common, "yWindow", 100);
    c.widthWindow = readUInt(common, "widthWindow", 800);
    c.heightWindow = readUInt(common, "heightWindow", 600);
    c.display = readInt(common, "display", 0);
    // A missing key gives 0 here, though a fresh CameraCommon holds 5; the reader's defaults are
    // separate from the records' initial values.
    c.fps = readFloat(common, "fps", 0.0f);
    c.secondsToReconnect = readUInt(common, "secondsToReconnect", 1);
    c.attempts = readUInt(common, "attempts", 0);
    c.reconnect = readBool(common, "reconnect", false);
    c.showConsole = readBool(common, "showConsole", false);
    c.unShowVideo = readBool(common, "unShowVideo", false);
    c.autoRun = readBool(common, "autoRun", false);
    c.aspect = readBool(common, "aspect", false);
    c.onlyVideoStream = readBool(common, "onlyVideoStream", false);
    c.drawOptionsButtons = readBool(common, "drawOptionsButtons", false);
    c.writeVideo = readBool(common, "writeVideo", false);
    c.writeOnlyNumObj = readBool(common, "writeOnlyNumObj", false);
    c.writeTransport = readBool(common, "writeTransport", false);
    c.writePerson = readBool(common, "writePerson", false);
    c.videoChunk = readInt(common, "videoChunk", c.videoChunk);
    // After the reset above, a missing key and an explicit 0 both end here. mainConfig has to be
    // filled before this call for its value to count, and a later save writes the resolved number
    // rather than 0.
    if (c.videoChunk == 0) c.videoChunk = mainConfig.videoChunk;
    c.widthWrite = readUInt(common, "widthWrite", 0);
    c.heightWrite = readUInt(common, "heightWrite", 0);
    c.tcp = readBool(common, "tcp", false);
    c.decodeNvidia = readBool(common, "decodeNvidia", false);
    c.decodeDirectX = readBool(common, "decodeDirectX", false);

    CameraRecognition& r = cameraRecognition;
    const Json& recognition = section(doc, "Recognition");
    r.unShowResultVideo = readBool(recognition, "unShowResultVideo", false);
    r.debugModeRecog = readBool(recognition, "debugModeRecog", false);
    r.method = readInt(recognition, "method", 0);
    r.Square = readBool(recognition, "Square", false);
    r.useZone = readBool(recognition, "useZone", false);
    r.invert = readBool(recognition, "invert", false);
    r.delaySendSame = readInt(recognition, "delaySendSame", 1000);
    r.trajTypeSpeed = readInt(recognition, "trajTypeSpeed", 0);
    r.tLimitTime = readInt(recognition, "tLimitTime", 10);
    r.tLimitFrames = readInt(recognition, "tLimitFrames", 100);
    r.minConf = readFloat(recognition, "minConf", 0.3f);
    r.showTime = readInt(recognition, "showTime", 1000);
    r.minSquare = readFloat(recognition, "minSquare", 0.0f);
    r.maxSquare = readFloat(recognition, "maxSquare", 1.0f);
    r.x = readFloat(recognition, "x", 0.0f);
    r.y = readFloat(recognition, "y", 0.0f);
    r.width = readFloat(recognition, "width", 1.0f);
    r.height = readFloat(recognition, "height", 1.0f);
    r.linesY = readFloat(recognition, "linesY", 0.5f);
    r.lineAlfa = readFloat(recognition, "lineAlfa", 0.0f);
    r.lineDist = readFloat(recognition, "lineDist", 0.0f);
    r.portServer = readInt(recognition, "portServer", 1234);
    r.timeoutServerRecog = readFloat(recognition, "timeoutServerRecog", 0.4f);
    r.deleteBorderNumbers = readBool(recognition, "deleteBorderNumbers", true);
    r.deleteNumbersWidthoutTemplate = readBool(recognition, "deleteNumbersWidthoutTemplate", false);

    CameraControl& k = cameraControl;
    // This key stands at the document's root, beside "ControlReport" and not in it.
    k.ControlPortServer = readInt(doc, "ControlPortServer", 1235);
    const Json& report = section(doc, "ControlReport");
    k.timeMinBetweenSimilarCar = readInt(report, "timeMinBetweenSimilarCar", 120);
    k.timeMinStop = readInt(report, "timeMinStop", 180);
    k.dailyReport = readBool(report, "dailyReport", false);
    k.notDelMoveGroup = readBool(report, "notDelMoveGroup", false);
    k.notDelMoveGroupQualThresh =
        static_cast<float>(readDouble(report, "notDelMoveGroupQualThresh", 0.7));
    readDate(report, "timeDailyReport", k.timeDailyReport);
    readDate(report, "timeReportStart", k.timeReportStart);
    readDate(report, "timeReportEnd", k.timeReportEnd);

    // "Control" may be missing, unlike the sections above: the load then succeeds and the four
    // rules keep what they held.
    const Json& rules = member(doc, "Control");
    if (rules.is_null()) return;
    if (!rules.is_array()) throw TypeError("Control");
    // Of six entries the first four are read; with two entries, rules 2 and 3 keep their values.
    const std::size_t count = std::min<std::size_t>(rules.size(), controlSignalCount);
    for (std::size_t i = 0; i < count; ++i) {
      const Json& e = rules[i];
      ControlSignal& s = k.signals[i];
      s.numSignal = readInt(e, "numSignal", static_cast<int32_t>(i));
      s.on = readBool(e, "on", false);
      s.name = readCp1251(e, "name", "");
      // Missing switches read as false, although a fresh ControlSignal has typeOpen and
      // typeSendAll set.
      s.typeOpen = readBool(e, "typeOpen", false);
      s.typeSendAll = readBool(e, "typeSendAll", false);
      s.nameWhiteList = readCp1251(e, "nameWhiteList", "Empty");
      s.timeOutClose = readInt(e, "timeOutClose", 10000);
      s.timeOutSend = readInt(e, "timeOutSend", 500);
      s.notSendClose = readBool(e, "notSendClose", false);
      s.signal.typeRequest = readInt(e, "signal.typeRequest", 0);
      s.signal.URL = readCp1251(e, "signal.URL", "");
      // The JSON parser has already decoded the string once; this second pass turns a remaining
      // backslash and n into a line feed.
      s.signal.body = unescapeJsonString(readCp1251(e, "signal.body", ""));
      s.signal.bodyEncoding = readInt(e, "signal.bodyEncoding", 0);
      s.signal.image = readBool(e, "signal.image", false);
      s.signal.smallImage = readBool(e, "signal.smallImage", false);
      s.signal.plateImage = readBool(e, "signal.plateImage", false);
      s.signal.carImage = readBool(e, "signal.carImage", false);
    }
  });
}

// The records are taken by value and moved in, so a caller can pass copies or give its own away.
// This changes memory only and takes no lock.
void ConfigStore::setCurrentCamera(CameraCommon common, CameraRecognition recognition,
                                   CameraControl control) {
  cameraCommon = std::move(common);
  cameraRecognition = std::move(recognition);
  cameraControl = std::move(control);
}

// saveCamera wants a full path, so documentPath is applied here; loadCameraByIndex passes the bare
// name, because loadCamera resolves it itself.
Status ConfigStore::saveCameraByIndex(int32_t cameraNumber) {
  return saveCamera(documentPath(cameraConfigFileName(cameraNumber)));
}

bool ConfigStore::loadCameraByIndex(int32_t cameraNumber) {
  return loadCamera(cameraConfigFileName(cameraNumber));
}

}  // namespace qoks
