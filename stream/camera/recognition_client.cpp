/*
 * Turns a camera frame into plate and object lists by way of an inference server on HTTP.
 * recognize writes the frame as a BMP into a named shared block, growing the block when needed,
 * and post sends only the block's name and the byte count. The reply is decrypted and parsed into
 * the caller's lists. The block and the encoder buffer are kept between calls, so one recognize at
 * a time may run; cancel works through cuts_ and is meant for another thread.
 */
#include "stream/camera/recognition_client.h"

#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "common/cipher.h"
#include "common/http_server.h"
#include "common/json_number.h"
#include "common/text.h"

namespace tessaly {

namespace {

using nlohmann::json;

// The route of the inference server that reads the picture from a shared block.
constexpr const char* kInferenceRoute = "/ImageMemoryInference";
std::vector<std::string> readTexts(const json& array, bool fromUtf8) {
  if (!array.is_array()) throw std::runtime_error("not an array");
  std::vector<std::string> texts;
  for (const json& item : array) {
    // get_ref throws when the item is not a string, which parseRecognitionReply turns into its
    // error status.
    const std::string& text = item.get_ref<const std::string&>();
    texts.push_back(fromUtf8 ? qoks::utf8ToCp1251(text) : text);
  }
  return texts;
}

// The BMP file header (14 bytes) and information header (40 bytes) of a colour frame.
constexpr size_t kBmpFileHeaderBytes = 14;
constexpr size_t kBmpInfoHeaderBytes = 40;
constexpr size_t kBmpHeaderBytes = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;

size_t bmpRowBytes(const cv::Mat& frame) {
  // Rounds the row up to a multiple of 4: width 5 has 15 pixel bytes, (15 + 3) & ~3 = 16; width 4
  // stays at 12.
  return (static_cast<size_t>(frame.cols) * 3 + 3) & ~size_t{3};
}

// Low byte first, as BMP wants, whatever the byte order of the machine. Returns the position after
// the value, so that calls can be chained.
unsigned char* put16(unsigned char* out, uint16_t value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
  return out + 2;
}

unsigned char* put32(unsigned char* out, uint32_t value) {
  out = put16(out, static_cast<uint16_t>(value));
  return put16(out, static_cast<uint16_t>(value >> 16));
}

// A JSON number that T holds (a fraction is cut off for an integer); anything else throws.
template <class T>
T readNumber(const json& value) {
  if (!value.is_number()) throw std::runtime_error("not a number");
  // A number can still be refused here: 4294967296 passes the check above but has no int32_t
  // value.
  const std::optional<T> number = qoks::jsonNumberAs<T>(value);
  if (!number) throw std::out_of_range("number beyond its type");
  return *number;
}

int32_t readInt(const json& value) { return readNumber<int32_t>(value); }
float readFloat(const json& value) { return readNumber<float>(value); }

// Null, {} and [] all mean that there is nothing to read. Any other value counts as present, so a
// wrong type fails later at its "images" lookup instead of passing as empty.
bool emptyMember(const json& value) {
  return value.is_null() || ((value.is_object() || value.is_array()) && value.empty());
}

}  // namespace

TimeoutParts splitTimeout(float seconds) {
  // The cast cuts towards zero and the rest becomes microseconds: 1.5 gives {1, 500000}.
  const long whole = static_cast<long>(seconds);
  return {whole, static_cast<long>((seconds - static_cast<float>(whole)) * 1000000.0f)};
}

std::string frameBlockName(int32_t cameraId) {
  return "TessalySharedFullImageID" + std::to_string(cameraId);
}

size_t frameBlockSize(size_t bmpBytes) {
  // The product passes through an int, so it has to stay within that range. A 1280x720 frame of
  // 2764854 bytes gets 4147281.
  return static_cast<size_t>(static_cast<int>(1.5f * static_cast<float>(bmpBytes)));
}

size_t colourBmpBytes(const cv::Mat& frame) {
  // The result 0 also tells recognize that the frame has to go through encodeBmp.
  if (frame.empty() || frame.type() != CV_8UC3) return 0;
  return kBmpHeaderBytes + bmpRowBytes(frame) * static_cast<size_t>(frame.rows);
}

// Checks nothing itself: the frame must be one for which colourBmpBytes is above 0, and `out` must
// have room for that many bytes.
void writeColourBmp(const cv::Mat& frame, unsigned char* out) {
  const size_t fileBytes = colourBmpBytes(frame);
  out[0] = 'B';
  out[1] = 'M';
  unsigned char* at = put32(out + 2, static_cast<uint32_t>(fileBytes));
  at = put32(at, 0);                // reserved
  at = put32(at, kBmpHeaderBytes);  // where the pixels start
  at = put32(at, kBmpInfoHeaderBytes);
  at = put32(at, static_cast<uint32_t>(frame.cols));
  at = put32(at, static_cast<uint32_t>(frame.rows));          // positive: rows bottom-up
  at = put16(at, 1);                                          // planes
  at = put16(at, 24);                                         // bits a pixel
  // Six fields of 4 bytes complete the 40-byte information header, so `at` now stands at offset
  // 54, where the pixels start.
  for (int field = 0; field < 6; ++field) at = put32(at, 0);  // uncompressed, sizes, palette
  const size_t rowBytes = static_cast<size_t>(frame.cols) * 3;
  const size_t stride = bmpRowBytes(frame);
  // The last row goes first, to match the positive height. Each row is fetched by ptr(y) because
  // the rows of a region are not adjacent in memory.
  for (int y = frame.rows - 1; y >= 0; --y) {
    std::memcpy(at, frame.ptr(y), rowBytes);
    // The padding is cleared because the shared block is reused and would otherwise keep bytes of
    // an earlier frame there.
    std::memset(at + rowBytes, 0, stride - rowBytes);
    at += stride;
  }
}

bool encodeBmp(const cv::Mat& frame, std::vector<unsigned char>& out) {
  if (frame.empty() || frame.depth() != CV_8U) return false;
  cv::Mat colour;
  switch (frame.channels()) {
    case 3:
      // Shares the pixels of the frame instead of copying them; the frame is only read.
      colour = frame;
      break;
    case 1:
      cv::cvtColor(frame, colour, cv::COLOR_GRAY2BGR);
      break;
    case 4:
      cv::cvtColor(frame, colour, cv::COLOR_BGRA2BGR);
      break;
    default:
      return false;
  }
  out.resize(colourBmpBytes(colour));
  writeColourBmp(colour, out.data());
  return true;
}

qoks::Status parseRecognitionReply(const std::string& text, PlateLists& plates,
                                   ObjectLists& objects) {
  // A plain text search ahead of the parser, so a reply without the word is accepted even when it
  // is not JSON.
  if (text.find("result") == std::string::npos) return {};
  try {
    const json doc = json::parse(text);
    const json& result = doc.at("result");
    // The key itself must exist, as at() throws without it; only its value may be empty.
    const json& number = result.at("number");
    if (!emptyMember(number)) {
      for (const json& image : number.at("images")) {
        // Added before the null check, so that a null image still takes its place and list
        // positions keep matching the images of the reply.
        plates.emplace_back();
        if (image.is_null()) continue;
        for (const json& item : image) {
          PlateResult plate;
          plate.x = readInt(item.at("x"));
          plate.y = readInt(item.at("y"));
          plate.width = readInt(item.at("width"));
          plate.height = readInt(item.at("height"));
          const json& confidence = item.at("confidence");
          if (!confidence.is_array()) throw std::runtime_error("confidence is not an array");
          for (const json& c : confidence) plate.confidence.push_back(readFloat(c));
          plate.score = readFloat(item.at("score"));
          plate.strings = readTexts(item.at("strings"), true);
          plate.templates = readTexts(item.at("templates"), false);
          plate.zones = readTexts(item.at("zones"), false);
          // Appended only once all fields are read, so a plate that fails halfway leaves no partly
          // filled entry, while the plates before it stay.
          plates.back().push_back(std::move(plate));
        }
      }
    }
    // Read after the plates, so an error among the plates leaves `objects` untouched.
    const json& objectDoc = result.at("objects");
    if (!emptyMember(objectDoc)) {
      for (const json& image : objectDoc.at("images")) {
        objects.emplace_back();
        if (image.is_null()) continue;
        for (const json& item : image) {
          ObjectBox box;
          box.classid = readInt(item.at("classid"));
          box.imagenum = readInt(item.at("imagenum"));
          box.score = readFloat(item.at("score"));
          box.x = readInt(item.at("x"));
          box.y = readInt(item.at("y"));
          box.width = readInt(item.at("width"));
          box.height = readInt(item.at("height"));
          objects.back().push_back(box);
        }
      }
    }
  } catch (const std::exception& error) {
    return qoks::Status::corruption(std::string("recognition reply: ") + error.what());
  }
  return {};
}

// The frame block is not created here, since its size is known only with the first frame.
RecognitionClient::RecognitionClient(std::shared_ptr<ConsolePrint> console, int32_t cameraId,
                                     int32_t port, float timeoutSeconds, std::string resultKey,
                                     std::string host)
    : console_(std::move(console)),
      cameraId_(cameraId),
      port_(port),
      timeout_(splitTimeout(timeoutSeconds)),
      resultKey_(std::move(resultKey)),
      host_(std::move(host)),
      blockName_(frameBlockName(cameraId)) {}

RecognitionClient::~RecognitionClient() {
  // Without a block of its own the client does not touch the name, which something else could be
  // using.
  if (!block_) return;
  block_.reset();
  const qoks::Status removed = qoks::platform::SharedBlock::remove(blockName_);
  // A name that is already gone is the state wanted here, so it is not reported.
  if (!removed.ok() && !removed.is(qoks::Status::Code::notFound)) {
    console_->print(qoks::kLogError, "%s", removed.toString().c_str());
  }
}

bool RecognitionClient::mapFullImage(size_t bmpBytes) {
  // Growing keeps the old block until the new mapping exists; no request is outstanding
  // while the capture thread writes, so the server never reads a block being replaced.
  auto block = qoks::platform::SharedBlock::create(blockName_, frameBlockSize(bmpBytes),
                                                   qoks::platform::SharedBlock::Existing::reuse);
  // On failure block_ keeps its former mapping.
  if (!block) return false;
  block_ = std::move(block).value();
  return true;
}

RecognitionOutcome RecognitionClient::recognize(const cv::Mat& frame, PlateLists& plates,
                                                ObjectLists& objects) {
  // Colour frames are written into the block as they are; other ones go through the encoder.
  size_t bytes = colourBmpBytes(frame);
  const bool colour = bytes > 0;
  if (!colour) {
    if (!encodeBmp(frame, bmp_)) {
      console_->print(qoks::kLogError, "Error write frame from stream to mapped file");
      return RecognitionOutcome::noAnswer;
    }
    bytes = bmp_.size();
  }
  // Compared with the real size, not the enlarged one: a 640x480 frame needs 921654 bytes and gets
  // 1382481, so somewhat larger frames still fit without a new mapping. The block never shrinks.
  if (!block_ || block_->size() < bytes) {
    if (!mapFullImage(bytes)) {
      console_->print(qoks::kLogError, "Error create mapped file");
      return RecognitionOutcome::noAnswer;
    }
  }
  // Fetched after any growth, because a new mapping may have another address.
  auto* block = static_cast<unsigned char*>(block_->data());
  if (colour) {
    writeColourBmp(frame, block);
  } else {
    std::memcpy(block, bmp_.data(), bytes);
  }

  const httplib::Result answer = post(bytes);
  if (!answer) {
    // Only a cut request is logged here; other failures are told to the caller by noAnswer alone.
    if (answer.error() == httplib::Error::Canceled) {
      console_->print(qoks::kLogInfo, "The recognition request was cut short: the stream stops.");
    }
    return RecognitionOutcome::noAnswer;
  }

  const std::string text = qoks::decryptFromHex(answer->body, resultKey_);
  const qoks::Status parsed = parseRecognitionReply(text, plates, objects);
  if (!parsed.ok()) std::cerr << "Error parsing result request" << std::endl;
  // A parse error does not decide the outcome: plates appended before it still count. The test is
  // on the list of images, so an image without plates also gives `plates`.
  return plates.empty() ? RecognitionOutcome::noPlates : RecognitionOutcome::plates;
}

httplib::Result RecognitionClient::post(size_t bytes) {
  // A new client for each request; cuts_ refers to it only between begin and end, while it is
  // alive.
  httplib::Client client(host_, port_);
  qoks::closeSocketsOnExec(client);
  // Connecting and reading each get the full time-out, so a request may last longer than one of
  // them.
  client.set_connection_timeout(timeout_.seconds, timeout_.microseconds);
  client.set_read_timeout(timeout_.seconds, timeout_.microseconds);
  const httplib::MultipartFormDataItems items = {
      {"memoryname", blockName_, "memoryname", "text/plain"},
      {"bytes", std::to_string(bytes), "bytes", "text/plain"},
  };
  // When the cancel came first, nothing is sent and there is no end() to pair.
  if (!cuts_.begin(client)) return httplib::Result(nullptr, httplib::Error::Canceled);
  httplib::Result answer = client.Post(kInferenceRoute, items);
  // A request that ended because it was cut says so, whatever the connection's end looked like.
  if (cuts_.end(client) && !answer) return httplib::Result(nullptr, httplib::Error::Canceled);
  return answer;
}

// Touches nothing but cuts_, because recognize may be running on another thread.
void RecognitionClient::cancel() { cuts_.cut(); }

void RecognitionClient::resume() { cuts_.resume(); }

}  // namespace tessaly
