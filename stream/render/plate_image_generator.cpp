/*
 * Turns a JSON template document into a map from template name to drawer, then answers drawing
 * requests by looking the name up and passing the text to that drawer. Creation registers the
 * plate font first and reads the templates second, because each drawer receives the font face when
 * it is built. The generator is a plain heap object that the caller hands back to
 * deletePlateImageGenerator, which also undoes the font registration.
 */
#include "stream/render/plate_image_generator.h"

#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/json_number.h"
#include "common/plate_template_lines.h"
#include "common/text_image.h"

namespace qoks::render {
namespace {

// The leading slash belongs to the string concatenation in initPlateImageGenerator; joined with
// the path operator, a rooted name would replace the folder.
constexpr const char* kPlateFontFile = "/RoadNumbers2.0.ttf";
constexpr const char* kPlateFontFace = "RoadNumbers2.0";

// Cuts "struct" and "height" into the template's lines; false (with its message) for a
// multi-line template whose structure has no line break.
bool splitLines(PlateTemplate& t, const std::string& heights) {
  const std::string& s = t.structure;
  // Only the first '*' cuts. Every line after the first starts behind it, so "A00*AA" with three
  // lines gives "A00", "AA" and "AA".
  const std::size_t p = s.find('*');
  // With one line the structure is taken whole, and a count of zero or less leaves both lists
  // empty and still succeeds.
  for (int j = 0; j < t.lines; ++j) {
    std::size_t start = 0;
    std::size_t length = std::string::npos;
    if (t.lines > 1) {
      if (p == std::string::npos) {
        std::cerr << "[ZORVIK] PlateTemplates up level parser error in t.lines " << std::endl;
        return false;
      }
      if (j == 0) {
        length = p;
      } else {
        start = p + 1;
      }
    }
    const std::string piece = s.substr(start, length);
    t.lineStructs.push_back(piece);
    // The heights are cut at the structure's positions, not at a '*' of their own: for "A00*AA"
    // and "123*45" the second line starts at 4 and takes two characters, "45".
    t.lineHeights.push_back(
        heights.substr(start, piece.size()));  // throws when start is past the end
  }
  return true;
}

}  // namespace

PlateImageGenerator* initPlateImageGenerator(const std::string& templatesPath,
                                             const std::filesystem::path& fontsFolder) {
  auto* generator = new PlateImageGenerator();
  const std::filesystem::path candidate = fontsFolder.string() + kPlateFontFile;
  std::error_code ec;
  // The error_code overload reports a file system error through ec instead of throwing. Face and
  // path are set together and only after the font was added, so a non-empty path means there is a
  // font to remove later.
  if (std::filesystem::exists(candidate, ec) && !ec && addPrivateFont(candidate) > 0) {
    generator->fontFace = kPlateFontFace;
    generator->fontPath = candidate;
  }
  // Must follow the font step, as loading passes fontFace to every drawer. A failure is only
  // reported; the caller still gets a generator.
  if (!loadPlateTemplates(*generator, templatesPath))
    std::cerr << "Error read templattes from file" << std::endl;
  return generator;
}

bool loadPlateTemplates(PlateImageGenerator& generator, const std::string& templatesPath) {
  if (templatesPath.empty()) return false;
  std::ifstream in(templatesPath, std::ios::binary);
  if (!in) {
    std::cerr << "[ZORVIK] PlateTemplates jsonFilePath false " << std::endl;
    return false;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(in);
  } catch (const nlohmann::json::parse_error& e) {
    std::cerr << "[ZORVIK] PlateTemplates JSON parse error at byte " << e.byte << std::endl;
    return false;
  } catch (const nlohmann::json::exception& e) {  // a number too large for any type
    std::cerr << "[ZORVIK] PlateTemplates JSON parse error " << e.what() << std::endl;
    return false;
  }

  // Names the stage for the error message. It stays at "alphabetsinfo" while templates are read,
  // so a bad template is reported under that step too.
  std::string step = "zones";
  try {
    if (!doc.is_object()) throw std::invalid_argument("the document is not an object");
    const nlohmann::json& version = doc.at("versiontemplates");
    if (!version.is_number())
      throw nlohmann::json::type_error::create(302, "versiontemplates is not a number", &version);
    // Compared as a double, so 4 and 4.0 are both accepted.
    if (version.get<double>() != 4.0) {
      std::cerr << "[ZORVIK] Wrong version templates in JSON " << std::endl;
      return false;
    }
    const auto zones = doc.at("zones").get<std::vector<std::string>>();
    step = "alphabets";
    const auto alphabets = doc.at("alphabets").get<std::vector<std::string>>();
    step = "alphabetsinfo";
    // Checks that each listed alphabet has a text; the value itself is dropped.
    for (const std::string& a : alphabets) (void)doc.at("alphabetsinfo").at(a).get<std::string>();

    for (const std::string& zoneKey : zones) {
      // Only the stored zone is renamed; the lookup below still uses the key "ru".
      const std::string zone = zoneKey == "ru" ? "rus" : zoneKey;
      const auto found = doc.find(zoneKey);
      if (found == doc.end() || found->is_null()) continue;
      // get_ref throws when the value is not an array, which ends the reading in the handler
      // below.
      for (const nlohmann::json& element : found->get_ref<const nlohmann::json::array_t&>()) {
        PlateTemplate t;
        initPlateTemplate(t);
        t.name = element.at("name").get<std::string>();
        t.alphabet = element.at("alphabet").get<std::string>();
        t.zone = zone;
        t.lines = jsonGetChecked<int>(element.at("lines"));
        // Checked before splitLines, which stores two strings per line and would otherwise grow
        // with whatever number the file names.
        if (t.lines > kMaxTemplateLines) {
          throw std::out_of_range("template " + t.name + " names more lines than a plate can have");
        }
        const auto structure = element.at("struct").get<std::string>();
        (void)element.at("alignment").get<std::string>();
        const auto mandatory = element.at("mandatory").get<std::string>();
        const auto heights = element.at("height").get<std::string>();
        if (element.contains("order")) t.order = element.at("order").get<std::string>();
        if (element.contains("widthsize")) (void)element.at("widthsize").get<std::string>();
        t.structure = structure;
        t.mandatory = mandatory;
        // splitLines has already printed its own message, so this path leaves without the step
        // message.
        if (!splitLines(t, heights)) return false;
        t.block2Size = jsonGetChecked<float>(element.at("Block2Size"));

        std::shared_ptr<PlateDraw> drawer = createPlateDraw(generator.fontFace, t);
        // createPlateDraw took its template by value, so clearing the local one does not touch the
        // drawer's.
        destroyPlateTemplate(t);
        // emplace keeps an existing entry, so the first template of a name wins. std::move is just
        // a cast here, so the drawer is still set when its name is read.
        if (drawer) generator.drawers.emplace(drawer->plateTemplate().name, std::move(drawer));
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "[ZORVIK] PlateTemplates up level parser error in step " << step << " :"
              << e.what() << std::endl;
    return false;
  }
  return true;
}

cv::Mat drawPlateByTemplate(const PlateImageGenerator* generator, const std::string& plateText,
                            const std::string& templateName) {
  if (generator == nullptr) return cv::Mat();
  const auto it = generator->drawers.find(templateName);
  if (it == generator->drawers.end()) return cv::Mat();
  return it->second->drawPlate(kPlateLineHeight, plateText, templateName);
}

cv::Mat drawPlateByTemplate(const PlateImageGenerator* generator, const std::string& plateText,
                            const std::string& templateName, PlateLayout& layout) {
  // The layout is not passed to the drawer; the recorder is what connects the two, so it has to
  // stay alive until the drawing call has returned.
  PlateLayoutRecorder recorder(layout, kPlateLineHeight);
  return drawPlateByTemplate(generator, plateText, templateName);
}

void deletePlateImageGenerator(PlateImageGenerator* generator) {
  if (generator == nullptr) return;
  // Comes before the delete because the path is stored in the generator. With the fallback face
  // the path is empty and there is nothing to remove.
  if (!generator->fontPath.empty()) removePrivateFont(generator->fontPath);
  delete generator;
}

}  // namespace qoks::render
