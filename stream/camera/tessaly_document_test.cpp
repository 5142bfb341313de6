// The camera program's start with a camera document it cannot run with: a path that is a
// folder, missing, or whose read fails, and camera ids outside 0..2^31-1. Each ends the program
// with 3 before its log opens, with the reason on its output, and takes no camera's lock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/testing/files.h"
#include "common/testing/test_support.h"
#include "stream/camera/exit_codes.h"
#include "stream/camera/testing/camera_harness.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using testing::CameraRun;

// Bounds a broken run only: the program ends at once.
constexpr int kEndLimitMs = 60000;
// The id the document is written with before its text is changed.
constexpr uint32_t kWrittenId = 424242;

TEST(TessalyDocument, UnreadableDocumentsAndIdsOutOfRangeEndWithThree) {
  enum class Spoil { folder, missing, readError, id };
  const struct {
    const char* name;
    Spoil spoil;
    const char* id;      // the id's text in the document (Spoil::id)
    const char* reason;  // on the program's output streams
  } cases[] = {
      {"a folder", Spoil::folder, nullptr, ": a folder, not a document"},
      {"missing", Spoil::missing, nullptr, ": No such file or directory"},
      // Invalid argument for root, Permission denied for anyone else: either is a reason.
      {"a read error", Spoil::readError, nullptr, ": "},
      {"id -1", Spoil::id, "-1", " is outside 0..2147483647."},
      {"id 2^32, which would wrap to camera 0", Spoil::id, "4294967296",
       " is outside 0..2147483647."},
  };
  int serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::CameraDocument document = testing::cameraDocument("GSTREAMER://videotestsrc", 1, 1);
    document.common.ID = kWrittenId;
    CameraRun run(qoks::testing::scratchDir() / ("document" + std::to_string(serial++)), document);
    const fs::path path = run.documentPath();
    switch (c.spoil) {
      case Spoil::folder:
        fs::remove(path);
        fs::create_directories(path);
        break;
      case Spoil::missing:
        fs::remove(path);
        break;
      case Spoil::readError:
        fs::remove(path);
        fs::create_symlink("/proc/self/clear_refs", path);
        break;
      case Spoil::id: {
        std::string text = qoks::testing::readFileBytes(path);
        const std::string written = "\"ID\":" + std::to_string(kWrittenId);
        const size_t at = text.find(written);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, written.size(), std::string("\"ID\":") + c.id);
        qoks::testing::writeFileBytes(path, text);
        break;
      }
    }
    run.start();
    EXPECT_EQ(run.process().wait(kEndLimitMs), kExitUnreadableDocument);
    const std::string said = run.process().output() + run.process().errors();
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    if (c.spoil != Spoil::id) {
      EXPECT_NE(said.find("[QOKS] loadCamera cannot read " + path.string() + ": "),
                std::string::npos)
          << said;
    }
    EXPECT_NE(said.find("Error read configurations dates."), std::string::npos) << said;
    EXPECT_EQ(said.find("Terminate handler"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(run.logPath())) << "the log opens after the document is read";
  }
}

}  // namespace
}  // namespace tessaly
