// Tests of the exported functions, called in the built library as callers use them.
#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <opencv2/imgcodecs.hpp>

#include "common/testing/test_support.h"
#include "engine/exports/declared_exports.h"
#include "engine/exports/zorvik.h"
#include "engine/reading/zorvik_object.h"

namespace zorvik {
namespace {

// The global functions and objects the shared library defines and exports, read from its dynamic
// symbol table.
std::set<std::string> exportedSymbols(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // A file that can't be opened reads as no bytes and ends here with an empty set.
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  for (int i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr section;
    // Section header i starts i header sizes after e_shoff. The bytes are copied into a local
    // struct because their place in the string need not be aligned for direct access.
    std::memcpy(&section, bytes.data() + header.e_shoff + i * sizeof section, sizeof section);
    if (section.sh_type != SHT_DYNSYM) continue;
    Elf64_Shdr strings;
    // For a dynamic symbol section, sh_link is the index of the section that holds its names.
    std::memcpy(&strings, bytes.data() + header.e_shoff + section.sh_link * sizeof strings,
                sizeof strings);
    for (std::size_t k = 0; k < section.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + section.sh_offset + k * sizeof symbol, sizeof symbol);
      const int type = ELF64_ST_TYPE(symbol.st_info);
      const int binding = ELF64_ST_BIND(symbol.st_info);
      // An undefined section index marks a symbol the library imports from elsewhere, which is not
      // one of its exports.
      if (symbol.st_shndx == SHN_UNDEF ||
          (type != STT_FUNC && type != STT_OBJECT && type != STT_GNU_IFUNC))
        continue;
      // Weak symbols pass along with global ones, since both can be linked against from outside.
      // Hidden, internal and protected ones are left out.
      if (binding == STB_LOCAL || ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) continue;
      // st_name is an offset into the string table, and the name runs to the next zero byte.
      names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(ZorvikExports, LibraryExportsExactlyTheInterface) {
  const std::set<std::string> expected = zorvik::testing::declaredExports();
  // Guards the comparison below: if the header and the library both came out as empty sets, they
  // would be equal and the test would pass without checking anything.
  ASSERT_TRUE(expected.count("ZorvikInit") && expected.count("zorvinference") &&
              expected.count("ZorvikVersion"))
      << "the header's declarations were not read";
  // Equality works in both directions: a declared function that isn't exported fails, and so does
  // an extra symbol that leaks out of the library.
  EXPECT_EQ(exportedSymbols(ZORVIK_LIBRARY_PATH), expected);
}

TEST(ZorvikExports, NullHandles) {
  // The text serves as a marker. The JSON getters get this buffer with a null handle, and the last
  // check shows that they returned before writing to it.
  char buffer[16] = "untouched";
  EXPECT_FALSE(ZorvikReleaseP(nullptr));
  ZorvikObject* handle = nullptr;
  // Both levels of null are tried: a valid address holding a null handle, then a null address.
  ZorvikRelease(&handle);
  ZorvikRelease(nullptr);
  EXPECT_FALSE(ZorvikSettings(nullptr, ZorvikSetting{}));
  EXPECT_FALSE(ZorvikSettingsJSON(nullptr, R"({"templateCountries":[]})"));
  EXPECT_EQ(zorvPLate(nullptr, {}), -1);
  EXPECT_EQ(zorvAddImage(nullptr, nullptr, 0), -1);
  EXPECT_EQ(zorvinference(nullptr), -1);
  EXPECT_TRUE(zorvGetResult(nullptr).empty());
  EXPECT_TRUE(zorvGetAddResult(nullptr).empty());
  EXPECT_TRUE(zorvGetResultMem(nullptr).empty());
  EXPECT_EQ(zorvGetResultJSON(nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(zorvGetAddResultJSON(nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(zorvGetResultMemJSON(nullptr, buffer, sizeof buffer), -1);
  EXPECT_EQ(zorvSetMemStream(nullptr, 0), -1);
  EXPECT_STREQ(buffer, "untouched");
}

TEST(ZorvikExports, Version) {
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  // The version has 11 characters, so 11 bytes leave no room for the closing zero. The refusal
  // must not write a shortened text either, which the 'x' in the first byte shows.
  EXPECT_FALSE(ZorvikVersion(buffer, 11));
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_FALSE(ZorvikVersion(nullptr, 12));
  EXPECT_TRUE(ZorvikVersion(buffer, 12));
  EXPECT_STREQ(buffer, "2.6.0.0.CPU");
}

std::string writeConfig(const std::string& text) {
  // The file name is fixed, so a further call in the same scratch directory replaces the earlier
  // configuration; start the engine before writing the next one.
  const auto path = qoks::testing::scratchDir() / "zorvikdataconfig.json";
  qoks::testing::writeFileBytes(path, text);
  return path.string();
}

TEST(ZorvikExports, RefusedStarts) {
  struct Case {
    std::string config;
    int32_t status;
  };
  const std::string missing = (qoks::testing::scratchDir() / "absent.json").string();
  // The first three cases fail the configuration check: no file, no model path, and a number where
  // the path belongs. The last one passes it and is turned down by the engine itself, hence 16
  // instead of 5.
  for (const auto& c :
       {Case{"", 5}, Case{R"({"versionconfig":2})", 5},
        Case{R"({"versionconfig":2,"detectionmodelpath":7})", 5},
        Case{R"({"versionconfig":2,"detectionmodelpath":"d.onnx","batchSize":2})", 16}}) {
    // An empty config text stands for a file that doesn't exist, not for an empty file.
    const std::string path = c.config.empty() ? missing : writeConfig(c.config);
    int32_t status = 0;
    EXPECT_EQ(ZorvikInit(path.c_str(), &status), nullptr) << c.config;
    EXPECT_EQ(status, c.status) << c.config;
    // The same start without a status pointer must fail just as quietly.
    EXPECT_EQ(ZorvikInit(path.c_str(), nullptr), nullptr) << c.config;
  }
  int32_t status = 0;
  // A null path is treated as the empty path, which can't be loaded.
  EXPECT_EQ(ZorvikInit(nullptr, &status), nullptr);
  EXPECT_EQ(status, 5);
  // A folder or a named pipe is no data configuration (and a pipe must not block the start).
  const auto folder = qoks::testing::scratchDir() / "folder.json";
  std::filesystem::create_directories(folder);
  const auto pipe = qoks::testing::scratchDir() / "pipe.json";
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a start
  // that simply opened the path would hang the test.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const auto& path : {folder, pipe}) {
    status = 0;
    EXPECT_EQ(ZorvikInit(path.c_str(), &status), nullptr) << path;
    EXPECT_EQ(status, 5) << path;
  }
  // The start without a file refuses the batch size of 2 with the same status as the configuration
  // above.
  EXPECT_EQ(ZorvikInit2("d.onnx", 2, "s.onnx", "c.onnx", "", &status), nullptr);
  EXPECT_EQ(status, 16);
}

// A data configuration over the fixture networks with the given templates file.
std::string fixtureConfig(const std::string& templatesFile) {
  const std::string models = std::string(ZORVIK_SOURCE_DIR) + "/engine/testdata/";
  // The templates path is pasted into the JSON as it stands, so a caller whose path has
  // backslashes must pass them already doubled.
  return writeConfig(R"({"versionconfig":2,"detectionmodelpath":")" + models +
                     R"(plate_detector.onnx",)"
                     R"("symbolsdetectmodelpath":")" +
                     models +
                     R"(symbol_detector.onnx",)"
                     R"("classificationmodelpath":")" +
                     models +
                     R"(symbol_classifier.onnx",)"
                     R"("templatesfile":")" +
                     templatesFile + R"(","batchSize":1,"mode":1})");
}

TEST(ZorvikExports, StartsFromADataConfiguration) {
  // Windows-style separators in the document are accepted.
  std::string templates = std::string(ZORVIK_SOURCE_DIR) + "\\\\data\\\\platetemplates.json";
  // The value -7 is none of the expected statuses, so a start that forgot to write its status
  // would show. In the path above each separator is two backslashes in the string, which JSON
  // reads as one.
  int32_t status = -7;
  ZorvikObject* handle = ZorvikInit(fixtureConfig(templates).c_str(), &status);
  EXPECT_EQ(status, 0);
  ASSERT_NE(handle, nullptr);
  // Filled zones show that the templates file was found and read, beyond the start merely
  // succeeding.
  EXPECT_FALSE(handle->plateTemplates.zones.empty());
  EXPECT_TRUE(ZorvikReleaseP(handle));

  const auto broken = qoks::testing::scratchDir() / "broken.json";
  qoks::testing::writeFileBytes(broken, R"({"versiontemplates":4,"usefeatures":0,"zones":["ru"]})");
  const auto folder = qoks::testing::scratchDir() / "templates";
  std::filesystem::create_directories(folder);
  // An empty name, an absent file, a malformed document and a folder all give 8. An empty file
  // name is therefore an error here, whereas ZorvikInit2 accepts an empty templates text.
  for (const std::string& file :
       {std::string(), (qoks::testing::scratchDir() / "absent.json").string(), broken.string(),
        folder.string()}) {
    status = -7;
    EXPECT_EQ(ZorvikInit(fixtureConfig(file).c_str(), &status), nullptr) << file;
    EXPECT_EQ(status, 8) << file;
  }
}

// An engine whose stages find one plate in every image; built here and handed to the library's
// functions as a handle.
class OnePlateStages : public RecognitionStages {
 public:
  // The three statuses are 0 so that the engine starts without any model files.
  int32_t detectionStatus() const override { return 0; }
  int32_t classificationStatus() const override { return 0; }
  int32_t symbolsStatus() const override { return 0; }
  int32_t plateImageWidth() const override { return 320; }
  void setDetectionThreshold(float) override {}
  std::vector<std::vector<PlateDetection>> detectPlates(
      const std::vector<cv::Mat>& images) override {
    // Only a single image gets a detection; any other count returns an empty list, which the
    // two-image call in the batch test relies on.
    if (images.size() != 1) return {};
    return {{{0.5f, 1, 2, 60, 15, 0}}};
  }
  int32_t readPlates(const ZorvikObject&, const std::vector<cv::Mat>&,
                     const std::vector<std::vector<PlateDetection>>&,
                     std::vector<std::vector<PlateResult>>& plates) override {
    PlateResult plate;
    plate.x = 1;
    plate.y = 2;
    plate.width = 60;
    plate.height = 15;
    // The lower-case first letter makes the conversion of the string visible: the batch test gets
    // ?123BC77 back under the default settings, and the memory test gets &0411123BC77 with
    // typeResultNumberStr at 0.
    plate.strings = {"a123BC77"};
    plate.templates = {"base_1"};
    plate.zones = {"ru"};
    plate.confidence = {1.0f};
    plate.score = 0.5f;
    // Replaces the whole output with one image holding one plate, whatever was in it before.
    plates = {{plate}};
    return 0;
  }
};

ZorvikObject* makeHandle() {
  // The batch size stays at its default, under which one added image already fills the batch in
  // the tests below.
  DataConfig config = initDataConfig();
  config.valid = true;
  // The function passed last supplies the stages, so the engine uses the scripted ones in place of
  // networks. The caller owns the returned engine and gives it back through a release function.
  return new ZorvikObject(config, PlateTemplates{}, [](const DataConfig&, const EngineOptions&) {
    return std::make_unique<OnePlateStages>();
  });
}

// Real BMP bytes, because zorvAddImage takes an encoded file rather than pixels.
std::vector<unsigned char> encodedImage() {
  std::vector<unsigned char> bytes;
  cv::imencode(".bmp", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)), bytes);
  return bytes;
}

TEST(ZorvikExports, ImageBatchAndResults) {
  ZorvikObject* handle = makeHandle();
  char buffer[512];
  // Before any recognition both documents are the empty text.
  EXPECT_EQ(zorvGetResultJSON(handle, buffer, 0), 14);
  // The empty text still needs one byte for its closing zero: a size of 0 gives 14, a size of 1
  // succeeds.
  EXPECT_EQ(zorvGetResultJSON(handle, buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(zorvinference(handle), 13);

  const auto bytes = encodedImage();
  const auto length = static_cast<int32_t>(bytes.size());
  // A length of 0 is refused with 11 and leaves the batch empty, so the next image still fits. The
  // one after that meets a full batch and gets 12.
  EXPECT_EQ(zorvAddImage(handle, bytes.data(), 0), 11);
  EXPECT_EQ(zorvAddImage(handle, bytes.data(), length), 0);
  EXPECT_EQ(zorvAddImage(handle, bytes.data(), length), 12);
  EXPECT_EQ(zorvinference(handle), 0);
  EXPECT_EQ(zorvinference(handle), 13) << "the batch was emptied";

  const std::string numbers =
      R"({"images":[[{"x":1,"y":2,"width":60,"height":15,"strings":["?123BC77"],"templates":["base_1"],)"
      R"("zones":["ru"],"confidence":[1.000000],"score":0.500000}]]})";
  // A buffer as long as the text is one byte short because of the closing zero, so it is refused;
  // one byte more is enough.
  EXPECT_EQ(zorvGetResultJSON(handle, buffer, static_cast<int32_t>(numbers.size())), 14);
  EXPECT_EQ(zorvGetResultJSON(handle, buffer, static_cast<int32_t>(numbers.size() + 1)), 0);
  EXPECT_EQ(buffer, numbers);
  // The outer list has an entry for the image even though no objects were found in it, hence [[]]
  // and not [].
  EXPECT_EQ(zorvGetAddResultJSON(handle, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), R"({"images":[[]]})");
  auto plates = zorvGetResult(handle);
  ASSERT_EQ(plates.size(), 1u);
  EXPECT_EQ(plates[0].at(0).strings.at(0), "?123BC77");
  EXPECT_EQ(zorvGetAddResult(handle).size(), 1u);

  // Two images where the detector takes one: the detector's status comes back.
  EXPECT_EQ(zorvPLate(handle, {cv::Mat(4, 4, CV_8UC3), cv::Mat(4, 4, CV_8UC3)}), 0)
      << "the scripted detector reports no failed step";
  // A one-channel image is refused with 7, while the three-channel ones above were taken. The
  // plates of the earlier recognition must be gone afterwards: the document fits in a single byte
  // only if it is empty.
  EXPECT_EQ(zorvPLate(handle, {cv::Mat(4, 4, CV_8UC1)}), 7);
  EXPECT_EQ(zorvGetResultJSON(handle, buffer, 1), 0) << "a failed recognition leaves empty results";
  EXPECT_TRUE(ZorvikReleaseP(handle));
}

TEST(ZorvikExports, SettingsAndMemory) {
  ZorvikObject* handle = makeHandle();
  // Keys may be left out, but not all of them: the empty object is refused, and the texts accepted
  // in these tests all carry templateCountries. A null text is handled as an empty one, which
  // isn't JSON.
  EXPECT_FALSE(ZorvikSettingsJSON(handle, "{}"));
  EXPECT_FALSE(ZorvikSettingsJSON(handle, nullptr));
  EXPECT_TRUE(ZorvikSettingsJSON(
      handle, R"({"templateCountries":["ru"],"mem":1,"typeResultNumberStr":0})"));
  EXPECT_TRUE(handle->settings.mem);
  EXPECT_TRUE(handle->settings.correctPlateGeometry);
  EXPECT_EQ(handle->settings.minPlateWidth, 50) << "keys left out take their defaults";

  // The valid memory indexes run from 0 to 99, so 100 and -1 are the nearest values on either
  // side.
  EXPECT_EQ(zorvSetMemStream(handle, 100), 20);
  EXPECT_EQ(zorvSetMemStream(handle, -1), 20);
  EXPECT_EQ(zorvSetMemStream(handle, 99), 0);
  EXPECT_EQ(handle->memoryStream, 99);
  const cv::Mat image(8, 8, CV_8UC3);
  // The same plate is recognized twice while memory 99 is selected, and the memory then lists it
  // once. The image's pixels are never set, which does no harm because the scripted stages don't
  // look at them.
  ASSERT_EQ(zorvPLate(handle, {image}), 0);
  ASSERT_EQ(zorvPLate(handle, {image}), 0);
  char buffer[256];
  ASSERT_EQ(zorvGetResultMemJSON(handle, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer),
            R"({"numbers":[[{"string":"&0411123BC77","template":"base_1","zone":"ru"}]]})");
  EXPECT_EQ(zorvGetResultMem(handle).at(0).size(), 1u);
  // Selecting another memory changes what is read without a new recognition, which shows that the
  // memories are kept apart.
  EXPECT_EQ(zorvSetMemStream(handle, 0), 0);
  EXPECT_EQ(zorvGetResultMemJSON(handle, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "") << "memory 0 was never fed";

  ZorvikSetting setting;
  setting.correctPlateGeometry = false;
  EXPECT_TRUE(ZorvikSettings(handle, setting));
  EXPECT_FALSE(handle->settings.correctPlateGeometry);
  ZorvikRelease(&handle);
  EXPECT_EQ(handle, nullptr);
}

TEST(ZorvikExports, SettingsOutsideTheirRangesAreRefused) {
  ZorvikObject* handle = makeHandle();
  ZorvikSetting kept;
  // These values differ from those the refused settings carry, so the checks below can tell
  // whether a refused call changed anything.
  kept.detectConfThresh = 0.4f;
  kept.templateCountries = {"ru"};
  ASSERT_TRUE(ZorvikSettings(handle, kept));

  struct Case {
    const char* what;
    std::function<void(ZorvikSetting&)> change;
  };
  // Each entry spoils one field of an otherwise acceptable setting, so the refusal can only come
  // from that field. NaN has its own entry because every ordering comparison with it is false, and
  // a check written as "below or above the limits" would let it through.
  const Case cases[] = {
      {"threshold 0", [](ZorvikSetting& s) { s.detectConfThresh = 0.0f; }},
      {"threshold below 0", [](ZorvikSetting& s) { s.detectConfThresh = -0.5f; }},
      {"threshold above 1", [](ZorvikSetting& s) { s.detectConfThresh = 1.5f; }},
      {"threshold NaN", [](ZorvikSetting& s) { s.detectConfThresh = std::nanf(""); }},
      {"negative height", [](ZorvikSetting& s) { s.minPlateHeight = -1; }},
      {"huge width", [](ZorvikSetting& s) { s.minPlateWidth = 10001; }},
      {"memory depth", [](ZorvikSetting& s) { s.memoryNumberFrames = 1'000'000'000; }},
      {"memory vote", [](ZorvikSetting& s) { s.memoryNumberRepeat = -3; }},
      {"symbols", [](ZorvikSetting& s) { s.maxSymbolsPlate = 100'000; }},
      {"100000 countries", [](ZorvikSetting& s) { s.templateCountries.assign(100'000, "ru"); }},
      {"long country", [](ZorvikSetting& s) { s.templateCountries = {std::string(33, 'r')}; }},
  };
  for (const Case& c : cases) {
    ZorvikSetting setting;
    // A country other than the kept "ru" would show up if a refused setting were applied in part.
    setting.templateCountries = {"kz"};
    c.change(setting);
    EXPECT_FALSE(ZorvikSettings(handle, setting)) << c.what;
    EXPECT_FLOAT_EQ(handle->settings.detectConfThresh, 0.4f) << c.what;
    EXPECT_EQ(handle->settings.templateCountries, kept.templateCountries) << c.what;
  }
  // The JSON route must refuse the same ranges. The height of -1e12 also lies far outside what a
  // 32-bit integer can hold, so it must not be cut down to some acceptable number.
  for (const char* text : {R"({"detectConfThresh":0,"templateCountries":[]})",
                           R"({"detectConfThresh":-1,"templateCountries":[]})",
                           R"({"minPlateHeight":-1e12,"templateCountries":[]})",
                           R"({"memoryNumberFrames":1e9,"templateCountries":[]})"}) {
    EXPECT_FALSE(ZorvikSettingsJSON(handle, text)) << text;
    EXPECT_FLOAT_EQ(handle->settings.detectConfThresh, 0.4f) << text;
  }

  // The edges of the ranges are taken.
  ZorvikSetting edges;
  // These values sit right beside refused ones: a width of 10000 passes where 10001 fails, and a
  // country of 32 characters passes where 33 fails. The threshold includes 1 but not 0.
  edges.detectConfThresh = 1.0f;
  edges.minPlateHeight = 0;
  edges.minPlateWidth = 10000;
  edges.memoryNumberFrames = 100;
  edges.memoryNumberRepeat = 0;
  edges.minSymbolsPlate = 0;
  edges.maxSymbolsPlate = 64;
  edges.templateCountries.assign(64, std::string(32, 'z'));
  EXPECT_TRUE(ZorvikSettings(handle, edges));
  EXPECT_TRUE(
      ZorvikSettingsJSON(handle, R"({"detectConfThresh":0.01,"templateCountries":["ru"]})"));
  EXPECT_FLOAT_EQ(handle->settings.detectConfThresh, 0.01f);
  EXPECT_TRUE(ZorvikReleaseP(handle));
}

TEST(ZorvikExports, StartsFromATemplatesText) {
  const std::string models = std::string(ZORVIK_SOURCE_DIR) + "/engine/testdata/";
  // The joined paths are temporaries that live until the call returns, so their c_str() pointers
  // stay valid throughout the start.
  const auto start = [&](const std::string& templatesText, int32_t* status) {
    return ZorvikInit2((models + "plate_detector.onnx").c_str(), 1,
                       (models + "symbol_detector.onnx").c_str(),
                       (models + "symbol_classifier.onnx").c_str(), templatesText.c_str(), status);
  };
  const std::string shipped =
      qoks::testing::readFileBytes(std::string(ZORVIK_SOURCE_DIR) + "/data/platetemplates.json");
  // Without this check an unreadable file would go unnoticed, since an empty templates text also
  // starts the engine with status 0.
  ASSERT_FALSE(shipped.empty());
  struct Case {
    const char* what;
    std::string text;
    int32_t status;
  };
  const Case cases[] = {
      {"shipped templates", shipped, 0},
      {"no templates", "", 0},
      {"not JSON", "{\"zones\":", 8},
      {"wrong version", R"({"versiontemplates":4,"usefeatures":0,"zones":["ru"]})", 8},
      {"not an object", "[1,2]", 8},
  };
  for (const Case& c : cases) {
    int32_t status = -7;
    ZorvikObject* handle = start(c.text, &status);
    EXPECT_EQ(status, c.status) << c.what;
    // A handle must come back exactly when the status is 0, so callers may test either one.
    EXPECT_EQ(handle != nullptr, c.status == 0) << c.what;
    if (handle) {
      EXPECT_TRUE(ZorvikReleaseP(handle));
    }
  }
}

}  // namespace
}  // namespace zorvik
